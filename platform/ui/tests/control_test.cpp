/*
 * Sends simulated finger touches to a button, a switch and a segmented control in a 320 × 480
 * window and checks the events, states and titles that result. The fixture's recorder turns
 * control events into strings in one shared list, which the button test compares in order and
 * clears between gestures. A control has to be in the window before a finger can reach it. The
 * last test uses no touches: it sets button states from code and checks the per-state lookups.
 */
#include "platform/ui/control.h"

#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;
using testing::Fingers;

class ControlTest : public ::testing::Test {
 protected:
  TestClock clock;
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  // Built from *window, so it has to stay declared after it: members are initialised in
  // declaration order.
  Fingers fingers{*window};
  std::vector<std::string> events;
  // Registers one handler per event, so the position of a name in the list tells when it fired.
  // Events outside the table leave no entry.
  void record(Control& control) {
    const std::pair<unsigned, const char*> names[] = {{kControlEventTouchDown, "down"},
                                                      {kControlEventTouchUpInside, "up inside"},
                                                      {kControlEventTouchUpOutside, "up outside"},
                                                      {kControlEventValueChanged, "changed"}};
    for (auto [event, name] : names)
      control.addTarget([this, name = std::string(name)](Control&) { events.push_back(name); },
                        event);
  }
};

TEST_F(ControlTest, TouchDownAndTouchUpInsideOrOutside) {
  auto button = std::make_shared<Button>(ButtonType::System, Rect{10, 10, 100, 44});
  button->setTitle("保存", kControlStateNormal);
  window->addSubview(button);
  record(*button);
  auto t = fingers.down({50, 30});
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_EQ(events, std::vector<std::string>{"down"});
  fingers.up(t);
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));
  EXPECT_FALSE(button->isHighlighted());
  events.clear();
  t = fingers.down({50, 30});
  // Still in the window but well outside the button, which ends at x = 110, y = 54. The touch
  // stays with the button, hence "up outside".
  fingers.move(t, {300, 300});
  EXPECT_FALSE(button->isHighlighted());
  fingers.up(t);
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up outside"}));
  // Disabled: touches go past it.
  events.clear();
  button->setEnabled(false);
  ui::advance(clock, 1s);
  fingers.tap({50, 30});
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(button->currentTitle(), "保存");  // normal is the fallback
}

TEST_F(ControlTest, ValueChangedOnlyForTheUsersChanges) {
  // The empty size is replaced by the switch's own 51 × 31, so the tap at (30, 110) lands on it.
  auto toggle = std::make_shared<Switch>(Rect{10, 100, 0, 0});
  EXPECT_EQ(toggle->frame().size, (Size{51, 31}));
  auto segments = std::make_shared<SegmentedControl>(std::vector<std::string>{"蚯蚓图", "轨迹"},
                                                     Rect{10, 200, 200, 30});
  window->addSubview(toggle);
  window->addSubview(segments);
  int switchChanges = 0, segmentChanges = 0;
  toggle->addTarget([&](Control&) { ++switchChanges; }, kControlEventValueChanged);
  segments->addTarget([&](Control&) { ++segmentChanges; }, kControlEventValueChanged);
  toggle->setOn(true);
  segments->setSelectedSegmentIndex(0);
  // Changes made from code are silent, so the counts of 1 below come from taps alone.
  EXPECT_EQ(switchChanges + segmentChanges, 0);
  fingers.tap({30, 110});
  EXPECT_FALSE(toggle->isOn());
  EXPECT_EQ(switchChanges, 1);
  ui::advance(clock, 1s);
  fingers.tap({150, 210});
  EXPECT_EQ(segments->selectedSegmentIndex(), 1);
  ui::advance(clock, 1s);
  fingers.tap({150, 210});  // the selected one again: no change
  EXPECT_EQ(segmentChanges, 1);
  EXPECT_EQ(segments->titleForSegment(0), "蚯蚓图");
}

TEST_F(ControlTest, ButtonStatesFallBackToNormal) {
  Button button(ButtonType::Custom);
  auto pressed = Image::fromPixels([] {
    RgbaImage p;
    p.width = p.height = 2;
    p.pixels.assign(16, 255);
    return p;
  }());
  button.setTitle("开始", kControlStateNormal);
  button.setTitle("停止", kControlStateSelected);
  button.setBackgroundImage(pressed, kControlStateHighlighted);
  EXPECT_EQ(button.currentTitle(), "开始");
  button.setSelected(true);
  EXPECT_EQ(button.currentTitle(), "停止");
  button.setHighlighted(true);
  EXPECT_EQ(button.currentTitle(), "停止");  // highlighted + selected -> selected
  EXPECT_EQ(button.backgroundImageForState(kControlStateHighlighted), pressed);
  // The fallback runs one way only: normal does not borrow the highlighted image.
  EXPECT_EQ(button.backgroundImageForState(kControlStateNormal), nullptr);
  button.setEnabled(false);
  // Selected and highlighted were both set before, yet the state equals disabled alone.
  EXPECT_EQ(button.state(), kControlStateDisabled);
}

}  // namespace
}  // namespace korva::ui
