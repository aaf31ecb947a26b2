/*
 * Runs a seven-row form and turns its state into a request to clear cached tracks. The delete-all
 * switch picks one of two states: on, option_ is null and rows 1 to 6 fold to zero height; off, an
 * option exists and those rows offer an entity field and two pickers. clearCacheData() builds the
 * request, a main-queue block completes it and asks for confirmation, and the reply arrives in
 * onClearTrackCache(). Controls are built on first use and kept in members, so table reloads work
 * on the same switch, field and pickers.
 */
#include "demo/cache/LUCacheClearViewController.h"

#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/common/LUAnswer.h"
#include "demo/common/LUConst.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

// One reuse identifier per cell layout, so a cell that carries the switch or a picker is not
// handed out for a plain text row.
constexpr const char* kSwitchCell = "kClearCacheParamUISwitchCellIdentifier";
constexpr const char* kDefaultCell = "kClearCacheParamDefaultCellIdentifier";
constexpr const char* kTextFieldCell = "kClearCacheParamTextFieldCellIdentifier";
constexpr const char* kPickerCell = "kClearCacheParamPickerViewCellIdentifier";
constexpr double kInset = 20;

double screenWidth() { return Screen::main().bounds().size.width; }

}  // namespace

const std::shared_ptr<BarButtonItem>& LUCacheClearViewController::doneButton() {
  if (!doneButton_) {
    // The screen owns the button and the button owns this handler, so a strong capture would keep
    // the screen alive in a cycle. The screen must already be held by a shared_ptr: before that,
    // weak_from_this() is empty, and the button, built once, would do nothing from then on.
    std::weak_ptr<ViewController> weak = weak_from_this();
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak](BarButtonItem&) {
      if (auto self = std::dynamic_pointer_cast<LUCacheClearViewController>(weak.lock()))
        self->clearCacheData();
    });
  }
  return doneButton_;
}

const std::shared_ptr<Switch>& LUCacheClearViewController::isDeleteAllSwitch() {
  if (!isDeleteAllSwitch_) {
    isDeleteAllSwitch_ = std::make_shared<Switch>();
    // Set before the target is attached, so the starting value cannot run the change handler. On
    // agrees with option_ starting out null.
    isDeleteAllSwitch_->setOn(true);
    std::weak_ptr<ViewController> weak = weak_from_this();
    isDeleteAllSwitch_->addTarget(
        [weak](Control&) {
          if (auto self = std::dynamic_pointer_cast<LUCacheClearViewController>(weak.lock()))
            self->isDeleteAllSwitchChanged();
        },
        kControlEventValueChanged);
  }
  return isDeleteAllSwitch_;
}

const std::shared_ptr<TextField>& LUCacheClearViewController::entityNameTextField() {
  if (!entityNameTextField_)
    entityNameTextField_ = lu::makeEntityNameTextField(
        std::dynamic_pointer_cast<LUCacheClearViewController>(shared_from_this()));
  return entityNameTextField_;
}

std::shared_ptr<DatePicker> LUCacheClearViewController::makePicker(
    std::int64_t secondsBefore, void (LUCacheClearViewController::*action)()) {
  // Whole seconds, so the starting date carries no fraction. For example, 86400 before
  // 1700000000.7 gives 1699913600.
  const auto now = std::chrono::floor<std::chrono::seconds>(korva::Clock::wallNow());
  std::weak_ptr<ViewController> weak = weak_from_this();
  return lu::makeRowDatePicker(
      now - std::chrono::seconds(secondsBefore), [weak, action](DatePicker&) {
        if (auto self = std::dynamic_pointer_cast<LUCacheClearViewController>(weak.lock()))
          ((*self).*action)();
      });
}

// 2592000 seconds is 30 times 86400, so the start begins 30 days back and the end picker one day
// back, a default span of 29 days. Both count from the moment the picker is first built, not from
// when its row is opened.
const std::shared_ptr<DatePicker>& LUCacheClearViewController::startTimePicker() {
  if (!startTimePicker_)
    startTimePicker_ = makePicker(2592000, &LUCacheClearViewController::startTimeSetted);
  return startTimePicker_;
}

const std::shared_ptr<DatePicker>& LUCacheClearViewController::endTimePicker() {
  if (!endTimePicker_)
    endTimePicker_ = makePicker(86400, &LUCacheClearViewController::endTimeSetted);
  return endTimePicker_;
}

lu::InlinePickerRow& LUCacheClearViewController::startRow() {
  if (!startRow_) startRow_.emplace(startTimePicker());
  return *startRow_;
}

lu::InlinePickerRow& LUCacheClearViewController::endRow() {
  if (!endRow_) endRow_.emplace(endTimePicker());
  return *endRow_;
}

void LUCacheClearViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUCacheClearViewController::setupUI() {
  setTitle("清理缓存数据");
  navigationItem().rightItems = {doneButton()};
}

// Rows 4 and 6 come first because their height while shown belongs to their InlinePickerRow, which
// knows whether it is open. The other foldable rows give 0 with the switch on and nullopt with it
// off; row 0 gives nullopt in both states, so the switch stays reachable.
std::optional<double> LUCacheClearViewController::heightForRow(TableView&, IndexPath p) {
  if (p.row == 4) return deleteAll() ? 0 : startRow().rowHeight();
  if (p.row == 6) return deleteAll() ? 0 : endRow().rowHeight();
  if (p.row >= 1 && p.row <= 6 && deleteAll()) return 0.0;
  return std::nullopt;
}

std::optional<double> LUCacheClearViewController::heightForHeader(TableView&, int section) {
  return section == 0 ? lu::kBarsHeight : 0;
}

std::shared_ptr<TableViewCell> LUCacheClearViewController::cellForRow(TableView& table,
                                                                      IndexPath p) {
  const auto dequeue = [&](const char* identifier) {
    auto cell = table.dequeueReusableCell(identifier);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, identifier);
    return cell;
  };
  const double rowHeight = table.rowHeight();
  const bool all = deleteAll();
  // Rows 1-6 show nothing while the whole cache is to go, so a reused cell
  // is blank too.
  const auto showContent = [&](TableViewCell& cell, bool label) {
    for (const auto& v : cell.contentView().subviews()) v->setHidden(all);
    if (label) cell.textLabel().setHidden(all);
  };
  switch (p.row) {
    case 0: {
      auto cell = dequeue(kSwitchCell);
      cell->textLabel().setText("是否清空所有缓存");
      auto& control = isDeleteAllSwitch();
      const Size size = control->sizeThatFits({});
      // Right-aligned and vertically centred. With a 375 point screen, a 44 point row and a 51 by
      // 31 switch, x is 375 - 20 - 51 = 304 and y is (44 - 31) / 2 = 6.5.
      control->setFrame(Rect{screenWidth() - kInset - size.width, (rowHeight - size.height) / 2,
                             size.width, size.height});
      // There is one switch but the table may supply a different cell on a reload, so the switch
      // moves to the current cell and is left alone if it is already there.
      if (control->superview() != &cell->contentView()) cell->contentView().addSubview(control);
      return cell;
    }
    case 2: {
      auto cell = dequeue(kTextFieldCell);
      auto& field = entityNameTextField();
      const Rect f = field->frame();
      field->setFrame(Rect{kInset, (rowHeight - f.size.height) / 2, f.size.width, f.size.height});
      if (field->superview() != &cell->contentView()) cell->contentView().addSubview(field);
      // Must follow addSubview(), since the hiding loop covers just the subviews present at that
      // moment. This row sets no label text, so the label is left out.
      showContent(*cell, false);
      // A cell folded to zero height would otherwise still draw its content over its neighbours.
      cell->setClipsToBounds(true);
      return cell;
    }
    case 4:
    case 6: {
      auto cell = dequeue(kPickerCell);
      (p.row == 4 ? startRow() : endRow()).install(*cell, screenWidth());
      return cell;
    }
    default: {
      auto cell = dequeue(kDefaultCell);
      cell->textLabel().setText(p.row == 1   ? "设置要删除的缓存数据所属的Entity"
                                : p.row == 3 ? "点击设置待清除缓存的时间段 起点"
                                : p.row == 5 ? "点击设置待清除缓存的时间段 终点"
                                             : "");
      showContent(*cell, true);
      cell->setClipsToBounds(true);
      return cell;
    }
  }
}

// Rows 3 and 5 are the captions directly above picker rows 4 and 6, and a tap on one opens or
// closes the picker below it. Taps on other rows are just deselected.
void LUCacheClearViewController::didSelectRow(TableView& table, IndexPath p) {
  if (p.row == 3) startRow().toggle(table);
  if (p.row == 5) endRow().toggle(table);
  table.deselectRow(p, true);
}

// Switching on drops this screen's reference to the option, though a request already built keeps
// its own. Switching off creates a fresh option if there is none. The reload makes heightForRow()
// and cellForRow() read the new switch state.
void LUCacheClearViewController::isDeleteAllSwitchChanged() {
  if (isDeleteAllSwitch()->isOn())
    option_.reset();
  else if (!option_)
    option_ = std::make_shared<PNXClearTrackCacheOption>();
  tableView()->reloadData();
}

void LUCacheClearViewController::startTimeSetted() {
  // With the switch on there is no option to write to, so the change stays in the picker alone.
  if (option_)
    option_->startTime = static_cast<std::uint64_t>(lu::unixSeconds(startTimePicker()->date()));
}

void LUCacheClearViewController::endTimeSetted() {
  if (option_)
    option_->endTime = static_cast<std::uint64_t>(lu::unixSeconds(endTimePicker()->date()));
}

bool LUCacheClearViewController::shouldReturn(TextField& field) {
  return field.resignFirstResponder();
}

void LUCacheClearViewController::touchesBegan(const TouchList& touches, const Event& event) {
  // Tests the member rather than calling the accessor, so a touch does not build the field before
  // its row has been shown.
  if (entityNameTextField_) entityNameTextField_->resignFirstResponder();
  TableViewController::touchesBegan(touches, event);
}

void LUCacheClearViewController::clearCacheData() {
  // Shared because the request has to outlive this call: the main-queue block, the alert action
  // and the background block each hold it in turn.
  auto request = std::make_shared<PNXClearTrackCacheRequest>(std::nullopt, LUConst::serviceID(), 1);
  // While the switch is on, the request keeps its options unset, which stands for the whole cache.
  if (!deleteAll() && option_) {
    option_->entityName = entityNameTextField()->text();
    request->options = PNXClearTrackCacheRequest::Options{option_};
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, request] {
    auto self = std::dynamic_pointer_cast<LUCacheClearViewController>(weak.lock());
    if (!self) return;
    std::string message;
    if (auto option = self->option_) {
      // The times are read again here and travel with the request, which
      // holds this same option.
      option->startTime = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, lu::unixSeconds(self->startTimePicker()->date())));
      // Clamped before the unsigned cast, as is the start time. A date five seconds before 1970
      // gives 0 here; cast directly, -5 would wrap to 18446744073709551611.
      option->endTime = static_cast<std::uint64_t>(
          std::max<std::int64_t>(0, lu::unixSeconds(self->endTimePicker()->date())));
      message = "将要删除 「" + option->entityName.value_or("") + "」从 " +
                lu::formatTime(static_cast<std::int64_t>(option->startTime)) + " 到 " +
                lu::formatTime(static_cast<std::int64_t>(option->endTime)) + " 的缓存轨迹数据";
    } else {
      message = "将要删除本设备缓存的所有Entity的所有时间段的缓存轨迹数据";
    }
    auto alert = korva::ui::makeViewController<AlertController>("是否真的要删除数据", message,
                                                                AlertControllerStyle::Alert);
    // Weak while the alert waits, so the action does not keep the screen alive. Cancel has no
    // handler, so the request is simply released.
    std::weak_ptr<ViewController> weakSelf = self;
    alert->addAction(std::make_shared<AlertAction>(
        "删除", AlertActionStyle::Destructive, [weakSelf, request](AlertAction&) {
          auto screen = std::dynamic_pointer_cast<LUCacheClearViewController>(weakSelf.lock());
          if (!screen) return;
          // From here the block holds the screen strongly, so the delegate handed to the SDK
          // exists for the length of the call, as does the request behind the raw pointer.
          korva::DispatchQueue::global()->async([screen, request] {
            PNXTrackAction::sharedInstance().clearTrackCacheWith(request.get(), screen);
          });
        }));
    alert->addAction(std::make_shared<AlertAction>("取消", AlertActionStyle::Cancel));
    self->presentViewController(alert, true);
  });
}

void LUCacheClearViewController::onClearTrackCache(korva::Data response) {
  const auto answer = lu::decodeAnswer("Clear Cache Data", response);
  // An answer that cannot be parsed ends here without an alert; decodeAnswer() has logged it.
  if (!answer) return;
  auto self = shared_from_this();
  if (!answer->ok()) {
    lu::presentAlert(self, "清空缓存数据失败", answer->message);
    return;
  }
  std::weak_ptr<ViewController> weak = self;
  lu::presentAlert(self, "清空缓存数据成功", "清空缓存数据成功", [weak] {
    korva::DispatchQueue::main()->async([weak] {
      auto screen = weak.lock();
      NavigationController* navigation = screen ? screen->navigationController() : nullptr;
      // popViewController() removes whatever is on top. If the user has already gone back, or
      // another screen now covers this one, popping would close the wrong screen.
      if (navigation && navigation->topViewController() == screen)
        navigation->popViewController(true);
    });
  });
}
