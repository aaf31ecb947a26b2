/*
 * Lets the user choose the moment a search filter starts from. filterOption holds the value
 * throughout: it is created with a default, gives the picker its first date, and is updated by
 * activeTimeSetted whenever the picker changes. doneButtonTapped passes that same object to the
 * completion handler and then leaves the screen. The option, picker and button are made on first
 * use, so the table may ask for its cell before setupUI has run.
 */
#include "demo/entity/LUEntitySearchFilterSetupViewController.h"

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

constexpr const char* kCellIdentifier = "kDatePickerCellIdentifier";
// Seven days in seconds: 7 * 24 * 3600.
constexpr std::uint64_t kOneWeek = 604800;

std::shared_ptr<LUEntitySearchFilterSetupViewController> lock(
    const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUEntitySearchFilterSetupViewController>(weak.lock());
}

}  // namespace

const std::shared_ptr<PNXQueryEntityFilterOption>&
LUEntitySearchFilterSetupViewController::filterOption() {
  if (!filterOption_) {
    filterOption_ = std::make_shared<PNXQueryEntityFilterOption>();
    const std::uint64_t now = korva::Clock::unixSeconds();
    // At 1700000000 the filter starts at 1699395200. The comparison guards the unsigned
    // subtraction, which would wrap to a huge time if the clock stood at less than a week.
    filterOption_->activeTime = now > kOneWeek ? now - kOneWeek : 0;
  }
  return filterOption_;
}

const std::shared_ptr<DatePicker>& LUEntitySearchFilterSetupViewController::activeTimeDatePicker() {
  if (!activeTimeDatePicker_) {
    activeTimeDatePicker_ = lu::makeDatePicker();
    activeTimeDatePicker_->setFrame(
        Rect{0, 0, Screen::main().bounds().size.width, kTableViewCellPickerViewHeight});
    // Asking filterOption for the date creates the option if needed, so picker and filter start
    // from the same moment.
    activeTimeDatePicker_->setDate(DatePicker::TimePoint{
        std::chrono::seconds(static_cast<std::int64_t>(filterOption()->activeTime))});
    // The picker belongs to the screen, so its target holds the screen weakly; a strong capture
    // would keep both alive in a cycle.
    std::weak_ptr<ViewController> weak = weak_from_this();
    activeTimeDatePicker_->addTarget(
        [weak](Control&) {
          if (auto self = lock(weak)) self->activeTimeSetted();
        },
        kControlEventValueChanged);
  }
  return activeTimeDatePicker_;
}

const std::shared_ptr<BarButtonItem>& LUEntitySearchFilterSetupViewController::doneButton() {
  if (!doneButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->doneButtonTapped();
    });
  }
  return doneButton_;
}

void LUEntitySearchFilterSetupViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUEntitySearchFilterSetupViewController::setupUI() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  setTitle("过滤条件设置");
  navigationItem().rightItems = {doneButton()};
  // The table asks for its cells as soon as it has its data source, so the
  // picker's cell may already hold it: taken back into the view, it would
  // lie over the header at the table's top instead of in its row.
  if (!activeTimeDatePicker()->superview()) view()->addSubview(activeTimeDatePicker());
}

std::optional<std::string> LUEntitySearchFilterSetupViewController::titleForHeader(TableView&,
                                                                                   int section) {
  if (section != 0) return std::nullopt;
  return "检索该时间点后仍然活跃的终端";
}

std::optional<double> LUEntitySearchFilterSetupViewController::heightForHeader(TableView&,
                                                                               int section) {
  // The section starts below the bars, which lie over the table.
  return section == 0 ? lu::kBarsHeight + kHeightForHeaderInSection : 0;
}

std::optional<double> LUEntitySearchFilterSetupViewController::heightForRow(TableView&, IndexPath) {
  // The same constant sets the picker's frame height, so the row fits it exactly; change both
  // together.
  return kTableViewCellPickerViewHeight;
}

std::shared_ptr<TableViewCell> LUEntitySearchFilterSetupViewController::cellForRow(TableView& table,
                                                                                   IndexPath) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, kCellIdentifier);
  auto& picker = activeTimeDatePicker();
  // There is a single picker for whichever cell is shown. It moves into this cell only if it is
  // not there yet, which makes repeated calls for the same cell harmless.
  if (picker->superview() != &cell->contentView()) cell->contentView().addSubview(picker);
  return cell;
}

void LUEntitySearchFilterSetupViewController::activeTimeSetted() {
  const std::int64_t seconds = lu::unixSeconds(activeTimeDatePicker()->date());
  // Moments before 1970 are negative and become 0; cast directly, -5 would turn into
  // 18446744073709551611.
  filterOption()->activeTime = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void LUEntitySearchFilterSetupViewController::doneButtonTapped() {
  // Runs first, while the screen is still in place, and is skipped if the opener set no handler.
  // The opener receives the shared option itself, not a copy.
  if (completionHandler) completionHandler(filterOption());
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    NavigationController* navigation = self ? self->navigationController() : nullptr;
    // By the time this block runs, the handler may have changed the navigation stack. Popping only
    // while this screen is on top avoids removing a different one.
    if (navigation && navigation->topViewController() == self) navigation->popViewController(true);
  });
}
