/*
 * Edits one PNXQueryTrackProcessOption through a table of two switch sections followed by two
 * picker sections. Each control writes its change straight into the option returned by
 * processOption(), so saving only has to pass that object on. The controls are built lazily with
 * start values of their own, which have to agree with the option's defaults. Section numbers tie
 * the titles, row heights and cells together, while a picker's tag selects its table of choices.
 */
#include "demo/entity/LUTrackLatestPointProcessOptionViewController.h"

#include <array>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "platform/base/dispatch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;

namespace {

using Screen = LUTrackLatestPointProcessOptionViewController;

// Switch and picker rows use separate identifiers, so a cell holding label text and a cell set to
// clip are never recycled for each other.
constexpr const char* kSwitchCell = "kUISwitchCellIdentifier";
constexpr const char* kPickerCell = "kPickerViewCellIdentifier";
constexpr double kSwitchInset = 20;

// A row's position in the table is its picker row; the value is what goes into the option.
// Reordering rows therefore also changes which default makePicker selects.
struct Choice {
  const char* title;
  std::uint64_t value;
};
constexpr std::array<Choice, 3> kRadiusThresholds{{
    {"保留所有定位点", 0},
    {"仅保留GPS定位点", 20},
    {"保留GPS和Wi-Fi定位点", 100},
}};
constexpr std::array<Choice, 3> kTransportModes{{
    {"驾车", 1},
    {"骑行", 2},
    {"步行", 3},
}};

// The tag is the only link between a picker and its choices. An unknown tag gives null, which
// callers treat as no rows, an empty title or an ignored selection.
const std::array<Choice, 3>* choicesOf(const PickerView& picker) {
  switch (picker.tag()) {
    case Screen::kRadiusThreshold: return &kRadiusThresholds;
    case Screen::kTransportMode: return &kTransportModes;
    default: return nullptr;
  }
}

// Fully qualified because the alias above gives the plain name Screen to this view controller
// within this namespace.
double screenWidth() { return korva::ui::Screen::main().bounds().size.width; }

std::shared_ptr<Screen> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<Screen>(weak.lock());
}

}  // namespace

// The order of the titles is fixed by cellForRow: sections 0 and 1 hold the switches, 2 and 3 the
// pickers.
LUTrackLatestPointProcessOptionViewController::LUTrackLatestPointProcessOptionViewController()
    : TableViewController(TableViewStyle::Grouped),
      sectionTitles_{"去噪选项", "绑路选项", "定位精度过滤阀值", "选择交通方式"} {}

const std::shared_ptr<PNXQueryTrackProcessOption>&
LUTrackLatestPointProcessOptionViewController::processOption() {
  // These defaults have to match what the controls first show: denoise on, map matching off,
  // radius row 0 with value 0 and transport row 2 with value 3. A control reports only changes, so
  // a mismatch would save something other than what is displayed.
  if (!processOption_) {
    processOption_ = std::make_shared<PNXQueryTrackProcessOption>();
    processOption_->denoise = true;
    processOption_->mapMatch = false;
    processOption_->radiusThreshold = 0;
    processOption_->transportMode = 3;
  }
  return processOption_;
}

const std::shared_ptr<BarButtonItem>& LUTrackLatestPointProcessOptionViewController::saveButton() {
  if (!saveButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    saveButton_ = std::make_shared<BarButtonItem>("保存", [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->saveButtonTapped();
    });
  }
  return saveButton_;
}

std::shared_ptr<Switch> LUTrackLatestPointProcessOptionViewController::makeSwitch(
    bool on, void (LUTrackLatestPointProcessOptionViewController::*action)(Switch&)) {
  auto control = std::make_shared<Switch>();
  // Set before the target is attached, so the start value cannot trigger the action.
  control->setOn(on);
  std::weak_ptr<ViewController> weak = weak_from_this();
  control->addTarget(
      [weak, action](Control& sender) {
        // The action runs only if the screen still exists and the sender really is a Switch; the
        // member pointer is then called on the locked screen.
        auto self = lock(weak);
        if (auto* s = dynamic_cast<Switch*>(&sender); self && s) ((*self).*action)(*s);
      },
      kControlEventValueChanged);
  return control;
}

const std::shared_ptr<Switch>& LUTrackLatestPointProcessOptionViewController::denoiseSwitch() {
  if (!denoiseSwitch_)
    denoiseSwitch_ =
        makeSwitch(true, &LUTrackLatestPointProcessOptionViewController::denoiseSwitchValueChanged);
  return denoiseSwitch_;
}

const std::shared_ptr<Switch>& LUTrackLatestPointProcessOptionViewController::mapMatchSwitch() {
  if (!mapMatchSwitch_)
    mapMatchSwitch_ = makeSwitch(
        false, &LUTrackLatestPointProcessOptionViewController::mapMatchSwitchValueChanged);
  return mapMatchSwitch_;
}

std::shared_ptr<PickerView> LUTrackLatestPointProcessOptionViewController::makePicker(
    PickerTag tag, int selectedRow) {
  auto picker =
      std::make_shared<PickerView>(Rect{0, 0, screenWidth(), kTableViewCellPickerViewHeight});
  // The tag comes before the data source and delegate because their answers depend on it, and the
  // row is selected last, once the picker has a source for its rows.
  picker->setTag(tag);
  // shared_from_this needs a screen already owned by a shared_ptr, so pickers cannot be made in
  // the constructor. The picker receives weak pointers, as the screen owns it and strong ones
  // would form a cycle.
  auto self =
      std::dynamic_pointer_cast<LUTrackLatestPointProcessOptionViewController>(shared_from_this());
  picker->setDataSource(std::weak_ptr<PickerViewDataSource>(self));
  picker->setDelegate(std::weak_ptr<PickerViewDelegate>(self));
  picker->selectRow(selectedRow, 0, false);
  return picker;
}

const std::shared_ptr<PickerView>&
LUTrackLatestPointProcessOptionViewController::radiusThresholdPicker() {
  if (!radiusThresholdPicker_) radiusThresholdPicker_ = makePicker(kRadiusThreshold, 0);
  return radiusThresholdPicker_;
}

const std::shared_ptr<PickerView>&
LUTrackLatestPointProcessOptionViewController::transportModePicker() {
  if (!transportModePicker_) transportModePicker_ = makePicker(kTransportMode, 2);
  return transportModePicker_;
}

void LUTrackLatestPointProcessOptionViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUTrackLatestPointProcessOptionViewController::setupUI() {
  setTitle("纠偏选项设置");
  navigationItem().rightItems = {saveButton()};
}

int LUTrackLatestPointProcessOptionViewController::numberOfSections(TableView&) {
  // Taken from the titles, so a title added there creates a section, which cellForRow would fill
  // with the transport picker.
  return static_cast<int>(sectionTitles_.size());
}

std::optional<std::string> LUTrackLatestPointProcessOptionViewController::titleForHeader(
    TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(sectionTitles_.size())) return std::nullopt;
  return sectionTitles_[static_cast<std::size_t>(section)];
}

std::optional<double> LUTrackLatestPointProcessOptionViewController::heightForHeader(TableView&,
                                                                                     int section) {
  // The first section starts below the bars, which lie over the table.
  return section == 0 ? lu::kBarsHeight + kHeightForHeaderInSection : kHeightForHeaderInSection;
}

std::optional<double> LUTrackLatestPointProcessOptionViewController::heightForRow(TableView&,
                                                                                  IndexPath p) {
  if (p.section >= 2) return kTableViewCellPickerViewHeight;
  // No value leaves the height of the switch rows to the table.
  return std::nullopt;
}

std::shared_ptr<TableViewCell> LUTrackLatestPointProcessOptionViewController::cellForRow(
    TableView& table, IndexPath p) {
  const char* identifier = p.section >= 2 ? kPickerCell : kSwitchCell;
  auto cell = table.dequeueReusableCell(identifier);
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, identifier);
  // A reused cell may still hold another row's control.
  for (auto subviews = cell->contentView().subviews(); const auto& v : subviews)
    if (v.get() != &cell->textLabel() && v.get() != &cell->imageView()) v->removeFromSuperview();
  if (p.section >= 2) {
    // Each picker is a single object kept by the screen, so its selection survives when its cell
    // is scrolled away and rebuilt.
    auto& picker = p.section == 2 ? radiusThresholdPicker() : transportModePicker();
    picker->setFrame(Rect{0, 0, screenWidth(), kTableViewCellPickerViewHeight});
    cell->contentView().addSubview(picker);
    cell->setClipsToBounds(true);
    return cell;
  }
  cell->textLabel().setText(p.section == 0 ? "是否去除明显的定位偏移点" : "是否将轨迹点绑定至道路");
  auto& control = p.section == 0 ? denoiseSwitch() : mapMatchSwitch();
  const Size size = control->sizeThatFits({});
  const double rowHeight = table.rowHeight();
  // Places the switch 20 from the right edge and centres it vertically. With a screen width of
  // 375, a row height of 44 and a switch of 51 by 31, x is 304 and y is 6.5.
  control->setFrame(Rect{screenWidth() - kSwitchInset - size.width, (rowHeight - size.height) / 2,
                         size.width, size.height});
  cell->contentView().addSubview(control);
  return cell;
}

int LUTrackLatestPointProcessOptionViewController::numberOfRows(PickerView& picker, int) {
  const auto* choices = choicesOf(picker);
  return choices ? static_cast<int>(choices->size()) : 0;
}

std::string LUTrackLatestPointProcessOptionViewController::titleForRow(PickerView& picker, int row,
                                                                       int) {
  const auto* choices = choicesOf(picker);
  if (!choices || row < 0 || row >= static_cast<int>(choices->size())) return {};
  return (*choices)[static_cast<std::size_t>(row)].title;
}

void LUTrackLatestPointProcessOptionViewController::didSelectRow(PickerView& picker, int row, int) {
  const auto* choices = choicesOf(picker);
  // A row outside the table changes nothing. Past this check the tag is one of the two known ones,
  // so the else branch below can only mean transport mode.
  if (!choices || row < 0 || row >= static_cast<int>(choices->size())) return;
  const std::uint64_t value = (*choices)[static_cast<std::size_t>(row)].value;
  if (picker.tag() == kRadiusThreshold)
    processOption()->radiusThreshold = value;
  else
    processOption()->transportMode = value;
}

void LUTrackLatestPointProcessOptionViewController::denoiseSwitchValueChanged(Switch& control) {
  processOption()->denoise = control.isOn();
}

void LUTrackLatestPointProcessOptionViewController::mapMatchSwitchValueChanged(Switch& control) {
  processOption()->mapMatch = control.isOn();
}

void LUTrackLatestPointProcessOptionViewController::saveButtonTapped() {
  // The handler runs first and synchronously, so the opener has the option before this screen
  // leaves.
  if (completionHandler) completionHandler(processOption());
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    NavigationController* navigation = self ? self->navigationController() : nullptr;
    // Pops only while this screen is on top. If two taps queue two pops, the second finds another
    // screen there and does not remove it as well.
    if (navigation && navigation->topViewController() == self) navigation->popViewController(true);
  });
}
