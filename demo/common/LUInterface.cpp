/*
 * Builds the alerts, pickers and inline picker rows that screens use. Alerts and sheets are
 * assembled on the calling thread, then pass through presentFromMain, which holds the screen
 * weakly while its block waits on the main queue. Both row pickers share one frame size, and an
 * InlinePickerRow can wrap either. That row keeps its condition in a State shared with its running
 * animations, and toggle changes the State that rowHeight reads before it has the table update.
 */
#include "demo/common/LUInterface.h"

#include <cfloat>
#include <cmath>
#include <ctime>

#include "demo/common/LUConst.h"
#include "platform/base/dispatch.h"
#include "platform/base/user_defaults.h"
#include "platform/device/device.h"
#include "platform/ui/screen.h"

namespace lu {

using namespace korva::ui;

namespace {

void presentFromMain(const std::shared_ptr<ViewController>& from,
                     std::shared_ptr<AlertController> alert) {
  // The queued block owns the alert but not the screen, so a waiting alert does not keep a closed
  // screen alive; a null `from` also ends with nothing presented.
  std::weak_ptr<ViewController> weak = from;
  korva::DispatchQueue::main()->async([weak, alert = std::move(alert)] {
    if (auto screen = weak.lock()) screen->presentViewController(alert, true);
  });
}

}  // namespace

void presentAlert(const std::shared_ptr<ViewController>& from, std::optional<std::string> title,
                  std::optional<std::string> message, std::function<void()> onOK) {
  auto alert = korva::ui::makeViewController<AlertController>(std::move(title), std::move(message),
                                                              AlertControllerStyle::Alert);
  AlertAction::Handler handler;
  // Without onOK the handler stays empty, since a wrapper around an empty std::function would
  // throw std::bad_function_call when run.
  if (onOK) handler = [onOK = std::move(onOK)](AlertAction&) { onOK(); };
  alert->addAction(std::make_shared<AlertAction>("OK", AlertActionStyle::Default, handler));
  presentFromMain(from, std::move(alert));
}

void presentActionSheet(const std::shared_ptr<ViewController>& from,
                        std::optional<std::string> title, std::optional<std::string> message,
                        std::vector<SheetAction> actions) {
  auto sheet = korva::ui::makeViewController<AlertController>(std::move(title), std::move(message),
                                                              AlertControllerStyle::ActionSheet);
  for (auto& a : actions) {
    AlertAction::Handler handler;
    if (a.handler) handler = [h = std::move(a.handler)](AlertAction&) { h(); };
    sheet->addAction(std::make_shared<AlertAction>(a.title, a.style, handler));
  }
  sheet->addAction(std::make_shared<AlertAction>("取消", AlertActionStyle::Cancel));
  presentFromMain(from, std::move(sheet));
}

std::string formatTime(std::int64_t unixSeconds) {
  // The bounds, about 2.1e12 seconds or 68,000 years either side of 1970, turn away extreme values
  // before the C calendar functions see them.
  if (unixSeconds < INT32_MIN * 1000LL || unixSeconds > INT32_MAX * 1000LL) return {};
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return text;
}

// NaN compares false here, so it does not count as zero.
bool isZero(double value) { return std::fabs(value) < DBL_EPSILON; }

bool isUnsetCoordinate(double latitude, double longitude) {
  return isZero(latitude) || isZero(longitude);
}

std::shared_ptr<DatePicker> makeDatePicker() {
  auto picker = std::make_shared<DatePicker>();
  picker->setMode(DatePickerMode::DateAndTime);
  picker->setMinuteInterval(10);
  const auto languages = korva::Device::current().preferredLanguages();
  if (!languages.empty()) {
    std::string locale = languages.front();
    // A language tag such as zh-Hans-CN becomes the locale name zh_Hans_CN.
    for (char& c : locale)
      if (c == '-') c = '_';
    picker->setLocale(locale);
  }
  // Dates before 1970 have no UNIX seconds the queries could carry.
  picker->setMinimumDate(DatePicker::TimePoint{});
  return picker;
}

std::int64_t unixSeconds(DatePicker::TimePoint date) {
  // floor rounds towards the past: 1.9 s gives 1 and -0.5 s gives -1, where duration_cast would
  // give 0.
  return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

std::shared_ptr<TextField> makeEntityNameTextField(
    const std::shared_ptr<TextFieldDelegate>& delegate) {
  auto field = std::make_shared<TextField>(Rect{0, 0, Screen::main().bounds().size.width / 2, 30});
  const std::string stored = korva::UserDefaults::standard().stringForKey("entity_name");
  if (!stored.empty()) {
    field->setText(stored);
    field->setPlaceholder(stored);
  } else {
    field->setPlaceholder("输入entityName");
  }
  field->setReturnKeyType(ReturnKeyType::Done);
  field->setDelegate(delegate);
  return field;
}

std::shared_ptr<DatePicker> makeRowDatePicker(DatePicker::TimePoint date,
                                              std::function<void(DatePicker&)> changed) {
  auto picker = makeDatePicker();
  picker->setFrame(Rect{0, 0, Screen::main().bounds().size.width, kTableViewCellPickerViewHeight});
  picker->setHidden(true);
  picker->setDate(date);
  picker->addTarget(
      [changed = std::move(changed)](Control& control) {
        if (auto* picked = dynamic_cast<DatePicker*>(&control)) changed(*picked);
      },
      kControlEventValueChanged);
  return picker;
}

std::shared_ptr<PickerView> makeOptionPicker(
    const std::shared_ptr<PickerViewDataSource>& dataSource,
    const std::shared_ptr<PickerViewDelegate>& delegate, int tag, int row, bool animated) {
  auto picker = std::make_shared<PickerView>(
      Rect{0, 0, Screen::main().bounds().size.width, kTableViewCellPickerViewHeight});
  picker->setTag(tag);
  picker->setDataSource(dataSource);
  picker->setDelegate(delegate);
  picker->reloadAllComponents();
  // Selected after the reload, so that the index refers to rows already loaded.
  picker->selectRow(row, 0, animated);
  return picker;
}

// The picker must not be null: the constructor, toggle and install use it without a check.
InlinePickerRow::InlinePickerRow(std::shared_ptr<View> picker) : state_(std::make_shared<State>()) {
  state_->picker = std::move(picker);
  state_->picker->setHidden(true);
}

double InlinePickerRow::rowHeight() const {
  return state_->open ? kTableViewCellPickerViewHeight : 0;
}

void InlinePickerRow::install(TableViewCell& cell, double width) {
  // The subview list is held in a local of its own, because removing a view changes the cell's
  // list during the loop.
  for (auto subviews = cell.contentView().subviews(); const auto& v : subviews)
    v->removeFromSuperview();
  state_->picker->setFrame(Rect{0, 0, width, kTableViewCellPickerViewHeight});
  cell.contentView().addSubview(state_->picker);
  cell.setClipsToBounds(true);
}

void InlinePickerRow::toggle(TableView& table) {
  auto state = state_;
  // Each toggle takes a new number. Show, hide, show in quick succession gives 1, 2, 3; the hide's
  // completion still holds 2, finds 3 and leaves the reopened row alone.
  const std::uint64_t generation = ++state->generation;
  if (!state->shown) {
    state->shown = true;
    // Set before the update pair below, so that rowHeight already answers 216 when the table
    // updates.
    state->open = true;
    state->picker->setHidden(false);
    state->picker->setAlpha(0);
    table.beginUpdates();
    table.endUpdates();
    View::animate(kTableViewCellAnimationShowDuration, [state] { state->picker->setAlpha(1); });
    return;
  }
  // Only `shown` changes now: a tap during the fade takes the opening branch above, while
  // rowHeight still answers 216.
  state->shown = false;
  std::weak_ptr<View> weakTable = table.weak_from_this();
  View::animate(
      kTableViewCellAnimationHideDuration, [state] { state->picker->setAlpha(0); },
      [state, generation, weakTable](bool) {
        if (state->generation != generation) return;
        state->picker->setHidden(true);
        state->open = false;
        auto view = weakTable.lock();
        // Null when the table is gone; the State has still been set to hidden and closed by then.
        if (auto* t = dynamic_cast<TableView*>(view.get())) {
          t->beginUpdates();
          t->endUpdates();
        }
      });
}

}  // namespace lu
