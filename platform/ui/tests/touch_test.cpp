/*
 * Sends synthetic touches through a window and checks who receives them: the hit view, the views
 * above it, and gesture recognizers. Views log the phases they see, and a recognizer may take a
 * sequence over, which the views learn of as a cancel. Time comes from a test clock, so tap gaps
 * and press durations are exact steps instead of real waiting. Phase logs are compared whole,
 * which checks their order too.
 */
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;
using testing::Fingers;
using testing::RecordingView;

class TouchTest : public ::testing::Test {
 protected:
  TestClock clock;
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  // Keeps a reference to the window, so it must be declared after it.
  Fingers fingers{*window};
};

TEST_F(TouchTest, TouchesGoToTheHitViewAndViewsWithoutHandlersPassThemUp) {
  auto handler = std::make_shared<RecordingView>(Rect{0, 0, 200, 200});
  auto plain = std::make_shared<View>(Rect{10, 10, 50, 50});
  handler->addSubview(plain);
  window->addSubview(handler);
  auto t = fingers.down({20, 20});
  // The touch belongs to the deepest view hit, even though that view has no handlers and the
  // phases end up in handler.
  EXPECT_EQ(t->view(), plain);
  EXPECT_EQ(t->locationInView(plain.get()), (Point{10, 10}));
  fingers.move(t, {30, 20});
  // A null view asks for window coordinates.
  EXPECT_EQ(t->previousLocationInView(nullptr), (Point{20, 20}));
  fingers.up(t);
  EXPECT_EQ(handler->seen, (std::vector<std::string>{"began", "moved", "ended"}));
}

TEST_F(TouchTest, TapsCountWithinAThirdOfASecondAndTwentyPoints) {
  auto target = std::make_shared<View>(Rect{0, 0, 320, 480});
  window->addSubview(target);
  struct Case {
    Duration gap;
    Point second;
    int expected;
  };
  // The cases bracket both limits: 350 ms still counts and 400 ms does not, and 15 points away
  // still counts while 25 does not.
  for (const Case& c : {Case{300ms, {100, 100}, 2}, Case{400ms, {100, 100}, 1},
                        Case{300ms, {125, 100}, 1}, Case{350ms, {115, 100}, 2}}) {
    ui::advance(clock, 1s);  // far from any earlier tap
    EXPECT_EQ(fingers.tap({100, 100})->tapCount(), 1);
    ui::advance(clock, c.gap);
    EXPECT_EQ(fingers.tap(c.second)->tapCount(), c.expected)
        << std::chrono::duration<double>(c.gap).count() << " s later at " << c.second.x;
  }
}

TEST_F(TouchTest, LongPressBeginsAtItsDurationNotBefore) {
  auto target = std::make_shared<View>(Rect{0, 0, 320, 480});
  window->addSubview(target);
  std::vector<GestureState> states;
  auto press = std::make_shared<LongPressGestureRecognizer>(
      [&](GestureRecognizer& r) { states.push_back(r.state()); });
  press->minimumPressDuration = 1.0;
  target->addGestureRecognizer(press);
  auto t = fingers.down({50, 50});
  // One millisecond short of the 1.0 s; the next step lands exactly on it.
  ui::advance(clock, 999ms);
  EXPECT_TRUE(states.empty());
  ui::advance(clock, 1ms);
  EXPECT_EQ(states, std::vector<GestureState>{GestureState::Began});
  // Thirty points of movement after the press has begun report a change and do not make it fail.
  fingers.move(t, {80, 50});
  fingers.up(t);
  EXPECT_EQ(states, (std::vector<GestureState>{GestureState::Began, GestureState::Changed,
                                               GestureState::Ended}));
  EXPECT_EQ(press->state(), GestureState::Possible);  // ready for the next press
  // Lifted early: nothing.
  states.clear();
  auto early = fingers.down({50, 50});
  ui::advance(clock, 500ms);
  fingers.up(early);
  // Takes the time to 1.5 s after the touch went down, past the full duration, so a timer left
  // running would show up.
  ui::advance(clock, 1s);
  EXPECT_TRUE(states.empty());
}

TEST_F(TouchTest, ASubviewsTapCancelsItsSuperviewsTouchesAndOnlyTheDeepestWins) {
  auto map = std::make_shared<RecordingView>(Rect{0, 0, 320, 480});
  auto pin = std::make_shared<View>(Rect{100, 100, 30, 40});
  map->addSubview(pin);
  window->addSubview(map);
  int pinTaps = 0, mapTaps = 0;
  pin->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++pinTaps; }));
  map->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++mapTaps; }));
  // The pin has no handlers, so its touches reach the map, which sees began and then the cancel
  // when the pin's tap is recognised.
  fingers.tap({110, 110});
  EXPECT_EQ(pinTaps, 1);
  EXPECT_EQ(mapTaps, 0);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "cancelled"}));
  // Off the pin the map's own recogniser wins, and the map still sees a cancel.
  map->seen.clear();
  ui::advance(clock, 1s);
  fingers.tap({10, 10});
  EXPECT_EQ(mapTaps, 1);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "cancelled"}));
  // A drag is no tap: the views see the whole sequence.
  map->seen.clear();
  auto t = fingers.down({110, 110});
  fingers.move(t, {200, 200});
  fingers.up(t);
  EXPECT_EQ(pinTaps, 1);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "moved", "ended"}));
}

TEST_F(TouchTest, ALongPressThatKeepsTouchesInTheViewPassesThemOn) {
  auto map = std::make_shared<RecordingView>(Rect{0, 0, 320, 480});
  window->addSubview(map);
  int began = 0;
  auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) {
    if (r.state() == GestureState::Began) ++began;
  });
  press->minimumPressDuration = 1.0;
  press->setCancelsTouchesInView(false);
  map->addGestureRecognizer(press);
  auto t = fingers.down({50, 50});
  // Past the 1.0 s duration, so the press does begin, yet the map still gets its normal end.
  ui::advance(clock, 1200ms);
  fingers.up(t);
  EXPECT_EQ(began, 1);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "ended"}));

  // With cancelling on, the view is told at the moment the press begins.
  map->seen.clear();
  press->setCancelsTouchesInView(true);
  t = fingers.down({50, 50});
  ui::advance(clock, 1s);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "cancelled"}));
  // The lift after a cancel adds nothing to the log.
  fingers.up(t);
  EXPECT_EQ(map->seen, (std::vector<std::string>{"began", "cancelled"}));
}

TEST_F(TouchTest, EveryEventHoldsAllFingersInOneOrder) {
  struct Counter : View {
    using View::View;
    std::vector<std::size_t> sizes;
    void touchesBegan(const TouchList&, const Event& e) override {
      sizes.push_back(e.allTouches().size());
    }
    void touchesEnded(const TouchList&, const Event& e) override {
      sizes.push_back(e.allTouches().size());
    }
  };
  auto view = std::make_shared<Counter>(Rect{0, 0, 320, 480});
  window->addSubview(view);
  auto a = fingers.down({10, 10});
  auto b = fingers.down({100, 100});
  b->setForce(2, 6);
  fingers.up(a);
  fingers.up(b);
  // One finger down, then two; lifting the first still counts it, since the driver drops a finger
  // after sending its ended event, and the last lift counts one.
  EXPECT_EQ(view->sizes, (std::vector<std::size_t>{1, 2, 2, 1}));
  EXPECT_EQ(b->maximumPossibleForce(), 6);
  EXPECT_GT(b->timestamp(), 0);
}

}  // namespace
}  // namespace korva::ui
