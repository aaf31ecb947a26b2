// Interface helpers every screen shares: OK alerts and action sheets
// presented from the main queue, the inline picker row of the parameter
// screens, the demo's date pickers, the time text and the unset-coordinate
// test.
//
// presentAlert and presentActionSheet may be called from any thread (they
// queue on the main queue); the rest is main thread only, except the pure
// functions formatTime and isUnsetCoordinate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/alert_controller.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

namespace lu {

// The status and navigation bars lie over a table screen's view, as on the
// phone where the table's inset keeps its rows clear of them; the table
// screens start their first section this far down.
inline constexpr double kBarsHeight = 64;

// An alert with `title`, `message` and one "OK" action (default style) that
// runs `onOK` when given, presented animated from `from` on the main queue.
// A screen that is gone or has left the window by then presents nothing.
void presentAlert(const std::shared_ptr<korva::ui::ViewController>& from,
                  std::optional<std::string> title, std::optional<std::string> message,
                  std::function<void()> onOK = nullptr);

// Choices about one item, as an action sheet whose last action is the cancel
// action "取消"; presented like presentAlert.
struct SheetAction {
  std::string title;
  std::function<void()> handler;
  korva::ui::AlertActionStyle style = korva::ui::AlertActionStyle::Default;
};
void presentActionSheet(const std::shared_ptr<korva::ui::ViewController>& from,
                        std::optional<std::string> title, std::optional<std::string> message,
                        std::vector<SheetAction> actions);

// "yyyy-MM-dd HH:mm:ss" of UNIX seconds in the device's time zone; "" for a
// time the calendar cannot show.
std::string formatTime(std::int64_t unixSeconds);

// A coordinate counts as not set when its latitude or longitude is smaller in
// magnitude than DBL_EPSILON; the same test serves for a zero radius.
bool isUnsetCoordinate(double latitude, double longitude);
bool isZero(double value);

// A date picker as the demo's screens use it: date and time, minute interval
// 10, the device's locale, and the UNIX epoch as its earliest date.
std::shared_ptr<korva::ui::DatePicker> makeDatePicker();
// A picked date as whole UNIX seconds, the fraction cut off.
std::int64_t unixSeconds(korva::ui::DatePicker::TimePoint date);

// The entity name field of the parameter screens: half the screen wide,
// holding the name stored under "entity_name" (also as its placeholder), or
// empty under the placeholder "输入entityName"; its return key says done.
std::shared_ptr<korva::ui::TextField> makeEntityNameTextField(
    const std::shared_ptr<korva::ui::TextFieldDelegate>& delegate);

// The pickers of a parameter screen's inline rows, as wide as the screen
// and as high as a picker row. A date picker (makeDatePicker) starts hidden
// at `date` and calls `changed` on each pick. An option picker has the one
// `owner` as data source and delegate and `tag` to tell it from the
// screen's others; it loads its rows and selects `row` without telling its
// delegate, so the screen's record keeps its own default until a pick.
std::shared_ptr<korva::ui::DatePicker> makeRowDatePicker(
    korva::ui::DatePicker::TimePoint date, std::function<void(korva::ui::DatePicker&)> changed);
std::shared_ptr<korva::ui::PickerView> makeOptionPicker(
    const std::shared_ptr<korva::ui::PickerViewDataSource>& dataSource,
    const std::shared_ptr<korva::ui::PickerViewDelegate>& delegate, int tag, int row,
    bool animated);
template <class Owner>
std::shared_ptr<korva::ui::PickerView> makeOptionPicker(const std::shared_ptr<Owner>& owner,
                                                        int tag, int row, bool animated) {
  return makeOptionPicker(std::shared_ptr<korva::ui::PickerViewDataSource>(owner),
                          std::shared_ptr<korva::ui::PickerViewDelegate>(owner), tag, row,
                          animated);
}

// A picker in a table row of its own, under a label row that toggles it.
// Hidden at first (row height 0). Showing unhides it at zero opacity, lets
// the row grow to kTableViewCellPickerViewHeight and fades it in over
// kTableViewCellAnimationShowDuration; hiding fades it out over
// kTableViewCellAnimationHideDuration, then hides it and lets the row shrink
// to 0. Several may be open at once.
class InlinePickerRow {
 public:
  explicit InlinePickerRow(std::shared_ptr<korva::ui::View> picker);
  const std::shared_ptr<korva::ui::View>& picker() const { return state_->picker; }
  bool isOpen() const { return state_->open; }
  double rowHeight() const;
  // The label row above was tapped.
  void toggle(korva::ui::TableView& table);
  // Puts the picker into `cell` (full width, the picker row's height) in
  // place of whatever a reused cell held, clipped to the row, which is
  // shorter than the picker while the row opens or closes.
  void install(korva::ui::TableViewCell& cell, double width);

 private:
  struct State {
    std::shared_ptr<korva::ui::View> picker;
    bool shown = false;            // where the last toggle is heading
    bool open = false;             // the row is expanded (until a hide's fade ends)
    std::uint64_t generation = 0;  // a hide's completion drops out after a newer show
  };
  // Shared with the hide animation's completion, which may outlive the row.
  std::shared_ptr<State> state_;
};

}  // namespace lu
