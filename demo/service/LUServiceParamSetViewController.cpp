/*
 * Shows the service settings as a grouped table and passes the edited values to the block when the
 * user saves. The model, the pickers, the text field and the switch are all made on first use, and
 * the controls write into the model as the user changes them. In sections 0 and 2 a label row is
 * followed by its picker row, and a PickerTag ties that row to its option array and its slot in
 * pickers_. Saving needs an entity name; it passes the model on first and then pops the screen.
 */
#include "demo/service/LUServiceParamSetViewController.h"

#include <cmath>

#include "demo/common/LUConst.h"
#include "platform/base/dispatch.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

using namespace korva::ui;

namespace {

constexpr const char* kDefaultCell = "kServiceParamDefaultCellIdentifier";
constexpr const char* kPickerCell = "kServiceParamPickerViewCellIdentifier";
constexpr const char* kTextFieldCell = "kServiceParamTextFieldCellIdentifier";
constexpr const char* kSwitchCell = "kServiceParamUISwitchCellIdentifier";
constexpr double kHeaderHeight = 24;
constexpr double kInset = 20;

// A picker's row number is the index into its array, for the title and the stored value alike.
// Reordering or inserting entries therefore also changes what the initial rows in makePicker stand
// for.
const std::uint64_t kGatherIntervals[] = {2, 5, 10};
const std::uint64_t kPackIntervals[] = {10, 30, 60, 100};
struct ActivityRow {
  const char* title;
  std::int64_t value;
};
const ActivityRow kActivityTypes[] = {{"步行、骑行、跑步", kActivityTypeFitness},
                                      {"驾车", kActivityTypeAutomotiveNavigation},
                                      {"火车、飞机", kActivityTypeOtherNavigation},
                                      {"其他类型", kActivityTypeOther}};
struct AccuracyRow {
  const char* title;
  double value;
};
const AccuracyRow kAccuracies[] = {{"最高精度（插电才有效）", kLocationAccuracyBestForNavigation},
                                   {"米级", kLocationAccuracyBest},
                                   {"十米级别", kLocationAccuracyNearestTenMeters},
                                   {"百米级别", kLocationAccuracyHundredMeters},
                                   {"公里级别", kLocationAccuracyKilometer},
                                   {"最低精度", kLocationAccuracyThreeKilometers}};
const double kDistanceFilters[] = {1, 10, 100, 500};

// Takes the array by reference so that its length is deduced; a plain pointer would not compile.
template <class T, std::size_t N>
constexpr int count(const T (&)[N]) {
  return static_cast<int>(N);
}

// %g drops trailing zeros, so 100 gives "100" and 0.5 gives "0.5". It keeps six significant
// digits: 1000000 would come out as "1e+06".
std::string numberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

double screenWidth() { return Screen::main().bounds().size.width; }

}  // namespace

// The number of titles is the number of sections, so it must agree with the row counts in
// numberOfRows. pickers_ gets five empty slots, one for each tag.
LUServiceParamSetViewController::LUServiceParamSetViewController()
    : TableViewController(TableViewStyle::Grouped),
      sectionTitles_{"间隔设置", "Entity设置", "定位选项", "保活"},
      pickers_(5) {}

// Fills in the defaults on the first call and afterwards returns the same object, so edits build
// up in it. The intervals of 5 and 30 seconds and the driving activity match row 1 of their
// pickers, which is the row shown at the start. The entity name stays unset until editing ends or
// the user saves.
LUServiceParam& LUServiceParamSetViewController::paramInfo() {
  if (!paramInfo_) {
    LUServiceParam p;
    p.gatherInterval = 5;
    p.packInterval = 30;
    p.activityType = kActivityTypeAutomotiveNavigation;
    p.desiredAccuracy = kLocationAccuracyBest;
    p.distanceFilter = kDistanceFilterNone;
    paramInfo_ = p;
  }
  return *paramInfo_;
}

const std::shared_ptr<BarButtonItem>& LUServiceParamSetViewController::saveParamButton() {
  if (!saveParamButton_) {
    // The controller owns the button and the button owns this closure, so a strong reference here
    // would be a cycle that keeps the screen alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    saveParamButton_ = std::make_shared<BarButtonItem>("保存", [weak](BarButtonItem&) {
      if (auto self = std::static_pointer_cast<LUServiceParamSetViewController>(weak.lock()))
        self->saveParam();
    });
  }
  return saveParamButton_;
}

const std::shared_ptr<TextField>& LUServiceParamSetViewController::entityNameTextField() {
  // Needs a shared_ptr that already owns the controller, so it can't be called from the
  // constructor.
  if (!entityNameTextField_)
    entityNameTextField_ = lu::makeEntityNameTextField(
        std::static_pointer_cast<LUServiceParamSetViewController>(shared_from_this()));
  return entityNameTextField_;
}

const std::shared_ptr<Switch>& LUServiceParamSetViewController::keepAliveSwitch() {
  if (!keepAliveSwitch_) {
    keepAliveSwitch_ = std::make_shared<Switch>();
    // Weak for the same reason as in the save button: the controller owns the switch, which holds
    // the closure.
    std::weak_ptr<ViewController> weak = weak_from_this();
    keepAliveSwitch_->addTarget(
        [weak](Control& control) {
          auto self = std::static_pointer_cast<LUServiceParamSetViewController>(weak.lock());
          if (auto* s = dynamic_cast<Switch*>(&control); self && s)
            self->keepAliveSwitchValueChanged(*s);
        },
        kControlEventValueChanged);
  }
  return keepAliveSwitch_;
}

std::shared_ptr<PickerView> LUServiceParamSetViewController::makePicker(PickerTag tag) {
  // Shown at creation without writing the model: the accuracy and distance
  // rows show 0 while the model keeps "best" and "none" until a pick.
  static constexpr int kInitialRow[] = {1, 1, 1, 0, 0};
  return lu::makeOptionPicker(
      std::static_pointer_cast<LUServiceParamSetViewController>(shared_from_this()), tag,
      kInitialRow[tag - 1], false);
}

// Builds the picker on first use and then returns the same object, so the row's height, its cell
// and its open or closed state come from one place. Tags count from 1, hence the subtraction; at()
// throws for a tag outside 1 to 5.
lu::InlinePickerRow& LUServiceParamSetViewController::pickerRow(PickerTag tag) {
  auto& slot = pickers_.at(static_cast<std::size_t>(tag - 1));
  if (!slot) slot.emplace(makePicker(tag));
  return *slot;
}

void LUServiceParamSetViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUServiceParamSetViewController::setupUI() {
  setTitle("服务基础信息设置");
  navigationItem().rightItems = {saveParamButton()};
}

int LUServiceParamSetViewController::numberOfSections(TableView&) {
  return static_cast<int>(sectionTitles_.size());
}

int LUServiceParamSetViewController::numberOfRows(TableView&, int section) {
  // Section 0 has two pairs of label and picker, section 1 the entity name field, section 2 three
  // pairs and section 3 the switch. Picker rows are counted whether open or closed. A change here
  // must be matched in pickerAt and in the labels of cellForRow.
  static constexpr int kRows[] = {4, 1, 6, 1};
  return section >= 0 && section < 4 ? kRows[section] : 0;
}

std::optional<std::string> LUServiceParamSetViewController::titleForHeader(TableView&,
                                                                           int section) {
  if (section < 0 || section >= static_cast<int>(sectionTitles_.size())) return std::nullopt;
  return sectionTitles_[static_cast<std::size_t>(section)];
}

std::optional<double> LUServiceParamSetViewController::heightForHeader(TableView&, int section) {
  // The first section starts below the bars, which lie over the table.
  return section == 0 ? lu::kBarsHeight + kHeaderHeight : kHeaderHeight;
}

std::optional<LUServiceParamSetViewController::PickerTag> LUServiceParamSetViewController::pickerAt(
    IndexPath p) const {
  if (p.section == 0 && p.row == 1) return kGatherInterval;
  if (p.section == 0 && p.row == 3) return kPackInterval;
  if (p.section == 2 && p.row == 1) return kActivityType;
  if (p.section == 2 && p.row == 3) return kDesiredAccuracy;
  if (p.section == 2 && p.row == 5) return kDistanceFilter;
  return std::nullopt;
}

// Label rows are the even ones, with their picker one row further down. Row 4 of section 2 leads
// to row 5, the distance filter; a tap on a picker row itself, or in sections 1 and 3, gives
// nothing.
std::optional<LUServiceParamSetViewController::PickerTag>
LUServiceParamSetViewController::pickerBelow(IndexPath p) const {
  if ((p.section == 0 || p.section == 2) && p.row % 2 == 0) return pickerAt({p.section, p.row + 1});
  return std::nullopt;
}

std::optional<double> LUServiceParamSetViewController::heightForRow(TableView&, IndexPath p) {
  // Asking for the height already creates the picker, so this can run before the row's cell
  // exists.
  if (auto tag = pickerAt(p)) return pickerRow(*tag).rowHeight();
  return std::nullopt;
}

std::shared_ptr<TableViewCell> LUServiceParamSetViewController::cellForRow(TableView& table,
                                                                           IndexPath p) {
  // The four kinds of row use separate identifiers, so a recycled cell doesn't bring along another
  // kind's control. A new cell gets the same identifier so that it can be reused later.
  const auto dequeue = [&](const char* identifier) {
    auto cell = table.dequeueReusableCell(identifier);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, identifier);
    return cell;
  };
  if (auto tag = pickerAt(p)) {
    auto cell = dequeue(kPickerCell);
    pickerRow(*tag).install(*cell, screenWidth());
    return cell;
  }
  const double rowHeight = table.rowHeight();
  if (p.section == 1) {
    auto cell = dequeue(kTextFieldCell);
    auto& field = entityNameTextField();
    const Rect f = field->frame();
    // Keeps the field's own size and centres it vertically: a row of 44 and a field of 30 give y =
    // 7.
    field->setFrame(Rect{kInset, (rowHeight - f.size.height) / 2, f.size.width, f.size.height});
    // There is one text field for the whole screen. If the table supplies a different cell, the
    // field moves there with its text; if it already sits in this one, it isn't added again.
    if (field->superview() != &cell->contentView()) cell->contentView().addSubview(field);
    return cell;
  }
  if (p.section == 3) {
    auto cell = dequeue(kSwitchCell);
    cell->textLabel().setText("开启保活后，将始终访问位置");
    auto& control = keepAliveSwitch();
    const Size size = control->sizeThatFits({});
    // Right-aligned with the inset: a screen 375 wide and a switch 51 wide give x = 375 - 20 - 51
    // = 304.
    control->setFrame(Rect{screenWidth() - kInset - size.width, (rowHeight - size.height) / 2,
                           size.width, size.height});
    if (control->superview() != &cell->contentView()) cell->contentView().addSubview(control);
    return cell;
  }
  auto cell = dequeue(kDefaultCell);
  static const std::map<std::pair<int, int>, const char*> kLabels = {
      {{0, 0}, "点击设置采集周期"},
      {{0, 2}, "点击设置上传周期"},
      {{2, 0}, "点击设置活动类型"},
      {{2, 2}, "点击设置定位精度"},
      {{2, 4}, "点击设置触发定位的距离阀值"}};
  const auto label = kLabels.find({p.section, p.row});
  // Set even when no label is found, so a recycled cell can't keep its old text.
  cell->textLabel().setText(label != kLabels.end() ? label->second : "");
  return cell;
}

void LUServiceParamSetViewController::didSelectRow(TableView& table, IndexPath p) {
  if (auto tag = pickerBelow(p)) pickerRow(*tag).toggle(table);
  // Runs for rows without a picker too, so the highlight doesn't stay on.
  table.deselectRow(p, true);
}

int LUServiceParamSetViewController::numberOfRows(PickerView& picker, int) {
  switch (picker.tag()) {
    case kGatherInterval: return count(kGatherIntervals);
    case kPackInterval: return count(kPackIntervals);
    case kActivityType: return count(kActivityTypes);
    case kDesiredAccuracy: return count(kAccuracies);
    case kDistanceFilter: return count(kDistanceFilters);
    // Zero rows for an unknown tag makes the range checks in titleForRow and didSelectRow turn
    // down any row.
    default: return 0;
  }
}

// Row 0 of the gather interval reads "2秒" and row 2 of the distance filter "100米"; a row out of
// range gives an empty title.
std::string LUServiceParamSetViewController::titleForRow(PickerView& picker, int row, int) {
  if (row < 0 || row >= numberOfRows(picker, 0)) return {};
  const auto r = static_cast<std::size_t>(row);
  switch (picker.tag()) {
    case kGatherInterval: return std::to_string(kGatherIntervals[r]) + "秒";
    case kPackInterval: return std::to_string(kPackIntervals[r]) + "秒";
    case kActivityType: return kActivityTypes[r].title;
    case kDesiredAccuracy: return kAccuracies[r].title;
    case kDistanceFilter: return numberText(kDistanceFilters[r]) + "米";
    default: return {};
  }
}

void LUServiceParamSetViewController::didSelectRow(PickerView& picker, int row, int) {
  // Must come before the array accesses below, which have no check of their own.
  if (row < 0 || row >= numberOfRows(picker, 0)) return;
  const auto r = static_cast<std::size_t>(row);
  LUServiceParam& p = paramInfo();
  switch (picker.tag()) {
    case kGatherInterval: p.gatherInterval = kGatherIntervals[r]; break;
    case kPackInterval: p.packInterval = kPackIntervals[r]; break;
    case kActivityType: p.activityType = kActivityTypes[r].value; break;
    // Stores the value behind the title: row 2, "十米级别", stores 10.
    case kDesiredAccuracy: p.desiredAccuracy = kAccuracies[r].value; break;
    case kDistanceFilter: p.distanceFilter = kDistanceFilters[r]; break;
    default: break;
  }
}

bool LUServiceParamSetViewController::shouldReturn(TextField& field) {
  // Giving up the keyboard focus ends the editing, which is when didEndEditing stores the name.
  return field.resignFirstResponder();
}

// Stores the name as soon as editing ends, so it is kept in the user defaults even if the screen
// is left without saving.
void LUServiceParamSetViewController::didEndEditing(TextField& field) {
  paramInfo().entityName = field.text();
  auto& defaults = korva::UserDefaults::standard();
  (void)defaults.setString("entity_name", field.text());
  (void)defaults.synchronize();
}

void LUServiceParamSetViewController::keepAliveSwitchValueChanged(Switch& control) {
  paramInfo().keepAlive = control.isOn();
}

void LUServiceParamSetViewController::touchesBegan(const TouchList& touches, const Event& event) {
  // Tests the member instead of calling the accessor, so a touch doesn't create the field.
  if (entityNameTextField_) entityNameTextField_->resignFirstResponder();
  TableViewController::touchesBegan(touches, event);
}

void LUServiceParamSetViewController::saveParam() {
  // Read straight from the field, because the user can tap save while still typing, before
  // didEndEditing has run.
  const std::string name = entityNameTextField()->text();
  paramInfo().entityName = name;
  // Without a name the screen stays open after the alert; neither the defaults nor the block are
  // reached.
  if (name.empty()) {
    lu::presentAlert(shared_from_this(), "entityName必须设置",
                     "LumatraSDK以此entityName的名义登录到服务端，SDK采集到的轨迹信息也算在此"
                     "entityName的名下");
    return;
  }
  auto& defaults = korva::UserDefaults::standard();
  (void)defaults.setString("entity_name", name);
  (void)defaults.synchronize();
  if (auto window = Application::shared().keyWindow()) endEditing(*window, true);
  // Called before the pop, while the controller is still on screen; an unset block is skipped.
  if (block) block(paramInfo());
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The pop waits for a later turn of the main queue. The weak reference lets the screen go away
  // in the meantime, and without a controller or a navigation controller nothing is popped.
  korva::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (NavigationController* navigation = self ? self->navigationController() : nullptr)
      navigation->popViewController(true);
  });
}
