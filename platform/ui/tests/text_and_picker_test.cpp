/*
 * Checks text entry and the picking of values. Text fields take input through one first responder,
 * gained by a tap or becomeFirstResponder and given up with the delegate's consent or by force.
 * Pickers change along two routes, set by code or picked by the user, and the tests tell them
 * apart by which one reaches the delegate or the value-changed target. Date parsing is checked at
 * the limits of the clock's range, with the process time zone fixed for that test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;

// Logs the callbacks in order, with the text held when editing ends, so a test can compare the
// whole sequence at once.
class Editing : public TextFieldDelegate {
 public:
  std::vector<std::string> calls;
  bool allowEnd = true;
  void didBeginEditing(TextField&) override { calls.push_back("begin"); }
  bool shouldEndEditing(TextField&) override { return allowEnd; }
  void didEndEditing(TextField& f) override { calls.push_back("end " + f.text()); }
  bool shouldReturn(TextField& f) override {
    // Logged before resigning, so the end entry follows the return entry.
    calls.push_back("return");
    f.resignFirstResponder();
    return true;
  }
};

TEST(TextFields, TypingGoesToTheFirstResponderAndNumberPadsTakeDigitsOnly) {
  TestClock clock;
  auto window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  auto name = std::make_shared<TextField>(Rect{10, 10, 200, 30});
  auto count = std::make_shared<TextField>(Rect{10, 60, 200, 30});
  count->setKeyboardType(KeyboardType::NumberPad);
  name->setPlaceholder("实体名称");
  window->addSubview(name);
  window->addSubview(count);
  auto delegate = std::make_shared<Editing>();
  name->setDelegate(delegate);

  EXPECT_FALSE(name->insertText("x"));  // not editing
  testing::Fingers fingers(*window);
  fingers.tap({50, 20});
  EXPECT_TRUE(name->isFirstResponder());
  EXPECT_TRUE(name->insertText("demo-"));
  EXPECT_TRUE(name->insertText("1"));
  EXPECT_EQ(name->text(), "demo-1");
  EXPECT_TRUE(name->pressReturn());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"begin", "return", "end demo-1"}));
  EXPECT_EQ(TextField::firstResponder(), nullptr);

  ui::advance(clock, 1s);
  fingers.tap({50, 70});
  ASSERT_TRUE(count->isFirstResponder());
  // Refused as a whole: the 1 is not kept, as the text read below is just 30.
  EXPECT_FALSE(count->insertText("1a"));
  EXPECT_TRUE(count->insertText("30"));
  EXPECT_FALSE(count->hasReturnKey());
  EXPECT_FALSE(count->pressReturn());
  EXPECT_EQ(count->text(), "30");
  EXPECT_TRUE(count->deleteBackward());
  EXPECT_EQ(count->text(), "3");
  EXPECT_TRUE(endEditing(*window, false));
  EXPECT_FALSE(count->isFirstResponder());

  // A delegate that will not let go is overruled only by force.
  delegate->allowEnd = false;
  ASSERT_TRUE(name->becomeFirstResponder());
  EXPECT_FALSE(endEditing(*window, false));
  EXPECT_TRUE(endEditing(*window, true));
}

class Intervals : public PickerViewDataSource, public PickerViewDelegate {
 public:
  std::vector<int> picked;
  int numberOfComponents(PickerView&) override { return 1; }
  int numberOfRows(PickerView&, int) override { return 6; }
  std::string titleForRow(PickerView&, int row, int) override {
    // Rows 0 to 5 read 5 to 30 in steps of five; row 1 gives (1 + 1) * 5 = 10.
    return std::to_string((row + 1) * 5) + "秒";
  }
  void didSelectRow(PickerView&, int row, int) override { picked.push_back(row); }
};

TEST(Pickers, ProgrammaticSelectionIsSilentAndAUsersPickIsNot) {
  auto window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  auto picker = std::make_shared<PickerView>(Rect{0, 100, 320, 0});
  EXPECT_EQ(picker->frame().height(), kPickerHeight);
  auto rows = std::make_shared<Intervals>();
  picker->setDataSource(rows);
  picker->setDelegate(rows);
  picker->setTag(7);
  window->addSubview(picker);
  picker->selectRow(2, 0, true);
  EXPECT_EQ(picker->selectedRowInComponent(0), 2);
  EXPECT_TRUE(rows->picked.empty());
  EXPECT_EQ(picker->titleForRow(1, 0), "10秒");
  EXPECT_TRUE(picker->pickRow(1, 0));
  // The rows are 0 to 5; the refused pick also adds nothing to picked, which the comparison below
  // confirms.
  EXPECT_FALSE(picker->pickRow(9, 0));
  // A tap one row below the middle spins there.
  testing::Fingers fingers(*window);
  // Row 1 is in the middle after pickRow, so y 240, 32 points below y 208, selects row 2.
  fingers.tap({160, 100 + 108 + 32});
  EXPECT_EQ(rows->picked, (std::vector<int>{1, 2}));
  EXPECT_EQ(window->viewWithTag(7), picker.get());
}

TEST(Pickers, DatesSnapToTheMinuteIntervalAndOnlyUserChangesSendValueChanged) {
  DatePicker picker;
  picker.setMinuteInterval(10);
  picker.setMinuteInterval(7);  // not a divisor of 60: ignored
  EXPECT_EQ(picker.minuteInterval(), 10);
  int changes = 0;
  picker.addTarget([&](Control&) { ++changes; }, kControlEventValueChanged);
  const auto when = parseLocalDateTime("2024-03-05 08:37");
  ASSERT_TRUE(when);
  // Minutes go down to a multiple of ten, here 37 to 30, and a date set by code stays silent.
  picker.setDate(*when);
  EXPECT_EQ(picker.text(), "2024-03-05 08:30");
  EXPECT_EQ(changes, 0);
  // Also downwards: 23:59 becomes 23:50 and does not roll into the next day.
  picker.pickDate(*parseLocalDateTime("2024-03-05 23:59"));
  EXPECT_EQ(picker.text(), "2024-03-05 23:50");
  EXPECT_EQ(changes, 1);
  picker.setMode(DatePickerMode::Time);
  EXPECT_EQ(picker.text(), "23:50");
  // A month of 13, a missing time, a trailing character and a plain word: the text must match the
  // format entirely.
  for (const char* bad : {"2024-13-05 08:30", "2024-03-05", "2024-03-05 08:30x", "tomorrow"})
    EXPECT_FALSE(parseLocalDateTime(bad)) << bad;
}

// Sets the process's time zone for one test and puts the old one back.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    // Copied into a string, since setenv may invalidate the pointer getenv returned. An unset TZ
    // leaves saved_ without a value, which the destructor keeps apart from a TZ set to an empty
    // string.
    if (const char* before = std::getenv("TZ")) saved_ = before;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneForTest() {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The nanosecond time point holds 1677-09-21 00:12:43 to 2262-04-11 23:47:16
// (UTC); a date beyond is refused before it is converted, naming the range.
TEST(Pickers, DatesOutsideWhatTheClockCanHoldAreRefused) {
  // The limits are in UTC and the parser reads local time, so another zone would shift which
  // minutes fit.
  ZoneForTest utc("UTC");
  // Holds a minute on each side of both limits. At the upper one 23:47:00 comes before the last
  // moment, 23:47:16, and 23:48:00 after it; at the lower one 00:12:00 precedes the first moment,
  // 00:12:43, and 00:13:00 fits.
  const std::vector<std::pair<const char*, bool>> dates{
      {"2262-04-11 23:47", true},  {"2262-04-11 23:48", false}, {"9999-12-31 23:59", false},
      {"1677-09-21 00:13", true},  {"1677-09-21 00:12", false}, {"0000-01-01 00:00", false},
      {"-999-01-01 00:00", false}, {"1970-01-01 00:00", true},
  };
  for (const auto& [text, fits] : dates) {
    const auto date = parseLocalDateTime(text);
    EXPECT_EQ(date.ok(), fits) << text << ": " << date.error();
    if (!fits)
      EXPECT_EQ(date.error(), "\"" + std::string(text) +
                                  "\" is outside the dates the clock can hold "
                                  "(1677-09-21 00:13 to 2262-04-11 23:47)");
  }
  DatePicker picker;
  picker.pickDate(*parseLocalDateTime("2262-04-11 23:47"));
  EXPECT_EQ(picker.text(), "2262-04-11 23:47");
}

}  // namespace
}  // namespace korva::ui
