/*
 * Runs a four-section form whose controls write into one shared parameter record. Controls, picker
 * rows and the record are each made on first request and then kept; building the record reads the
 * name field and both date pickers, so it makes those as well. The table callbacks translate an
 * index path into a picker row or the label above it, and the processing switch decides which rows
 * of the third section have any height. Saving refreshes the name, passes the record to the
 * handler and then queues the pop.
 */
#include "demo/history/LUHistoryTrackParamSetTableViewController.h"

#include <chrono>
#include <map>

#include "demo/common/LUConst.h"
#include "platform/base/clock.h"
#include "platform/base/dispatch.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/screen.h"

using namespace korva::ui;
using Self = LUHistoryTrackParamSetTableViewController;

namespace {

constexpr const char* kDefaultCell = "kHistoryTrackParamDefaultCellIdentifier";
constexpr const char* kPickerCell = "kHistoryTrackParamPickerViewCellIdentifier";
constexpr const char* kTextFieldCell = "kHistoryTrackParamTextFieldCellIdentifier";
constexpr const char* kSwitchCell = "kHistoryTrackParamUISwitchCellIdentifier";
constexpr const char* kStartTimeKey = "history_track_start_time";
constexpr const char* kEndTimeKey = "history_track_end_time";
constexpr double kInset = 20;
// Applies to the start picker when no start time is stored; the end picker uses a span of 0, which
// is the present moment.
constexpr std::int64_t kDefaultSpan = 43200;  // 12 hours

// The position in a table is the picker row, while value goes into the record, so the two may run
// in different orders: row 1 of the transport table stores 2, and row 2 of the supplement table
// stores 5.
struct OptionRow {
  const char* title;
  std::uint64_t value;
};
// The first row of each of the three tables carries the value set by withDefaultProcessing (0, 3
// and 1). A record built before a picker is touched therefore agrees with that first row; keep
// both in step when reordering.
const OptionRow kRadiusThresholds[] = {
    {"保留所有定位点", 0}, {"仅保留GPS定位点", 20}, {"保留GPS和Wi-Fi定位点", 100}};
const OptionRow kTransportModes[] = {{"步行", 3}, {"骑行", 2}, {"驾车", 1}};
const OptionRow kSupplementModes[] = {{"不进行里程补偿", 1},
                                      {"使用直线距离补充", 2},
                                      {"使用最短步行路线距离补充", 5},
                                      {"使用最短骑行路线距离补充", 4},
                                      {"使用最短驾车路线距离补充", 3}};

// N is deduced from the array itself, so the row count follows when a table gains or loses an
// entry.
template <std::size_t N>
std::pair<const OptionRow*, int> rows(const OptionRow (&table)[N]) {
  return {table, static_cast<int>(N)};
}

// An unknown tag yields a null table with count 0; the picker callbacks test the pointer before
// indexing.
std::pair<const OptionRow*, int> optionRows(int tag) {
  switch (tag) {
    case Self::kRadiusThreshold: return rows(kRadiusThresholds);
    case Self::kTransportMode: return rows(kTransportModes);
    case Self::kSupplementMode: return rows(kSupplementModes);
    default: return {nullptr, 0};
  }
}

double screenWidth() { return Screen::main().bounds().size.width; }

// Returns null once the screen is gone, which turns a late control callback into a no-op. The
// callbacks hold weak pointers because the screen owns the controls, and a strong one would close
// an ownership cycle.
std::shared_ptr<Self> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<Self>(weak.lock());
}

}  // namespace

// The constructor is private, which rules out make_shared. The object must be owned by a shared
// pointer before its controls are built, since their callbacks rely on weak_from_this().
std::shared_ptr<Self> Self::create() {
  return std::shared_ptr<Self>(new Self, korva::ui::DeleteOnMainThread{});
}

// The five empty slots match the five PickerRow values; pickerRow() indexes them with at(), so a
// further value needs a larger count here. Controls are not made at this point because
// weak_from_this() has no owner to refer to during construction.
Self::LUHistoryTrackParamSetTableViewController()
    : TableViewController(TableViewStyle::Grouped),
      sectionTitles_{"终端名称", "起止时间设置", "纠偏选项设置", "里程补偿方式设置"},
      pickerRows_(5) {}

// Takes the name and times as the controls show them at first use; from then on the change
// handlers write into the same object. The switches are not read, because their starting states
// (processing off, denoise on, vacuate on, map matching off) equal the defaults. A change to
// either side must be made to both.
const std::shared_ptr<LUHistoryTrackParam>& Self::paramInfo() {
  if (!paramInfo_) {
    auto p = LUHistoryTrackParam::withDefaultProcessing();
    p->entityName = entityNameTextField()->text();
    p->startTime = static_cast<std::uint64_t>(lu::unixSeconds(startTimePicker()->date()));
    p->endTime = static_cast<std::uint64_t>(lu::unixSeconds(endTimePicker()->date()));
    paramInfo_ = std::move(p);
  }
  return paramInfo_;
}

const std::shared_ptr<BarButtonItem>& Self::saveParamButton() {
  if (!saveParamButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    saveParamButton_ = std::make_shared<BarButtonItem>("保存", [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->saveParam();
    });
  }
  return saveParamButton_;
}

const std::shared_ptr<TextField>& Self::entityNameTextField() {
  // shared_from_this() yields the base type, hence the cast. It needs an existing owner, so this
  // accessor cannot be used in the constructor.
  if (!entityNameTextField_)
    entityNameTextField_ =
        lu::makeEntityNameTextField(std::dynamic_pointer_cast<Self>(shared_from_this()));
  return entityNameTextField_;
}

// A stored 0 counts as no stored time. With nothing stored and the clock at 100000, the start
// picker opens at 56800 (100000 - 43200) and the end picker at 100000. The flag start is captured
// to choose the handler, as both pickers share this code.
std::shared_ptr<DatePicker> Self::makeDatePicker(const char* key, std::int64_t secondsBefore,
                                                 bool start) {
  const std::int64_t stored = korva::UserDefaults::standard().integerForKey(key);
  const auto now = std::chrono::floor<std::chrono::seconds>(korva::Clock::wallNow());
  std::weak_ptr<ViewController> weak = weak_from_this();
  return lu::makeRowDatePicker(stored != 0 ? DatePicker::TimePoint(std::chrono::seconds(stored))
                                           : now - std::chrono::seconds(secondsBefore),
                               [weak, start](DatePicker& date) {
                                 auto self = lock(weak);
                                 if (!self) return;
                                 if (start)
                                   self->startTimeSetted(date);
                                 else
                                   self->endTimeSetted(date);
                               });
}

const std::shared_ptr<DatePicker>& Self::startTimePicker() {
  if (!startTimePicker_) startTimePicker_ = makeDatePicker(kStartTimeKey, kDefaultSpan, true);
  return startTimePicker_;
}

const std::shared_ptr<DatePicker>& Self::endTimePicker() {
  if (!endTimePicker_) endTimePicker_ = makeDatePicker(kEndTimeKey, 0, false);
  return endTimePicker_;
}

// One adapter serves all four switches: the member pointer names the handler, and the cast
// recovers the Switch from the generic Control that the target receives. The starting state is set
// before the target is added, so it cannot reach the handler and build the record early.
std::shared_ptr<Switch> Self::makeSwitch(bool on, void (Self::*action)(Switch&)) {
  auto control = std::make_shared<Switch>();
  control->setOn(on);
  std::weak_ptr<ViewController> weak = weak_from_this();
  control->addTarget(
      [weak, action](Control& c) {
        auto self = lock(weak);
        if (auto* s = dynamic_cast<Switch*>(&c); self && s) ((*self).*action)(*s);
      },
      kControlEventValueChanged);
  return control;
}

const std::shared_ptr<Switch>& Self::isProcessSwitch() {
  if (!isProcessSwitch_) isProcessSwitch_ = makeSwitch(false, &Self::isProcessSwitchValueChanged);
  return isProcessSwitch_;
}

const std::shared_ptr<Switch>& Self::denoiseSwitch() {
  if (!denoiseSwitch_) denoiseSwitch_ = makeSwitch(true, &Self::denoiseSwitchValueChanged);
  return denoiseSwitch_;
}

const std::shared_ptr<Switch>& Self::vacuateSwitch() {
  if (!vacuateSwitch_) vacuateSwitch_ = makeSwitch(true, &Self::vacuateSwitchValueChanged);
  return vacuateSwitch_;
}

const std::shared_ptr<Switch>& Self::mapMatchSwitch() {
  if (!mapMatchSwitch_) mapMatchSwitch_ = makeSwitch(false, &Self::mapMatchSwitchValueChanged);
  return mapMatchSwitch_;
}

// The tag is what ties a picker to its option table later, since this screen is data source and
// delegate for all three option pickers.
std::shared_ptr<PickerView> Self::makePicker(PickerTag tag) {
  return lu::makeOptionPicker(std::dynamic_pointer_cast<Self>(shared_from_this()), tag, 0, true);
}

// Fills the slot on first request, then returns a reference into pickerRows_. That vector is never
// resized after construction, so the reference stays valid as long as the screen. The switch has
// to cover each PickerRow value, because the slot is dereferenced without a further test.
lu::InlinePickerRow& Self::pickerRow(PickerRow row) {
  auto& slot = pickerRows_.at(static_cast<std::size_t>(row));
  if (!slot) {
    switch (row) {
      case PickerRow::StartTime: slot.emplace(startTimePicker()); break;
      case PickerRow::EndTime: slot.emplace(endTimePicker()); break;
      case PickerRow::RadiusThreshold: slot.emplace(makePicker(kRadiusThreshold)); break;
      case PickerRow::TransportMode: slot.emplace(makePicker(kTransportMode)); break;
      case PickerRow::SupplementMode: slot.emplace(makePicker(kSupplementMode)); break;
    }
  }
  return *slot;
}

void Self::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void Self::setupUI() {
  setTitle("请求参数设置");
  navigationItem().rightItems = {saveParamButton()};
}

// Reads the member instead of the accessor, which is not const. A switch that has not been made
// yet counts as off, the state it would start in.
bool Self::processing() const { return isProcessSwitch_ && isProcessSwitch_->isOn(); }

int Self::numberOfSections(TableView&) { return static_cast<int>(sectionTitles_.size()); }

int Self::numberOfRows(TableView&, int section) {
  // Name field; two label and picker pairs; four switches plus two pairs; one pair. The counts do
  // not depend on the processing switch: hidden rows shrink to height 0 but keep their index, so
  // the fixed row numbers in the other callbacks hold.
  static constexpr int kRows[] = {1, 4, 8, 2};
  return section >= 0 && section < 4 ? kRows[section] : 0;
}

std::optional<std::string> Self::titleForHeader(TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(sectionTitles_.size())) return std::nullopt;
  return sectionTitles_[static_cast<std::size_t>(section)];
}

std::optional<double> Self::heightForHeader(TableView&, int section) {
  // The first section starts below the bars, which lie over the table.
  return section == 0 ? lu::kBarsHeight + kHeightForHeaderInSection : kHeightForHeaderInSection;
}

// The single map from position to picker. Height, cell and tap handling all go through it, so
// moving a picker means changing this, pickerBelow(), kRows and the label table together.
std::optional<Self::PickerRow> Self::pickerAt(IndexPath p) const {
  if (p.section == 1 && p.row == 1) return PickerRow::StartTime;
  if (p.section == 1 && p.row == 3) return PickerRow::EndTime;
  if (p.section == 2 && p.row == 5) return PickerRow::RadiusThreshold;
  if (p.section == 2 && p.row == 7) return PickerRow::TransportMode;
  if (p.section == 3 && p.row == 1) return PickerRow::SupplementMode;
  return std::nullopt;
}

// A picker sits directly under its label, so a tap on section 2, row 4 resolves to row 5, the
// radius picker. Other rows, the pickers included, toggle nothing.
std::optional<Self::PickerRow> Self::pickerBelow(IndexPath p) const {
  const bool label = (p.section == 1 && (p.row == 0 || p.row == 2)) ||
                     (p.section == 2 && (p.row == 4 || p.row == 6)) ||
                     (p.section == 3 && p.row == 0);
  if (!label) return std::nullopt;
  return pickerAt({p.section, p.row + 1});
}

std::optional<double> Self::heightForRow(TableView&, IndexPath p) {
  // Rows 1 to 7 of the processing section show only with processing on.
  if (p.section == 2 && p.row >= 1 && !processing()) return 0.0;
  // Comes after the processing test, so a picker left open in that section still collapses to 0
  // when processing is turned off.
  if (auto picker = pickerAt(p)) return pickerRow(*picker).rowHeight();
  return std::nullopt;
}

// Chooses among four kinds of cell, each with its own reuse identifier. Picker positions are
// tested first because two of them lie in the processing section. The controls are single
// instances kept by the screen and placed into whichever cell now stands for their row.
std::shared_ptr<TableViewCell> Self::cellForRow(TableView& table, IndexPath p) {
  const auto dequeue = [&](const char* identifier) {
    auto cell = table.dequeueReusableCell(identifier);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, identifier);
    return cell;
  };
  const double rowHeight = table.rowHeight();
  // Puts a control in the cell's content, centred vertically, `inset` from
  // its left edge or (for a negative inset) its right edge.
  const auto place = [&](TableViewCell& cell, const std::shared_ptr<View>& control, double inset) {
    // A control without a width has not been sized yet and is asked for its fitting size;
    // afterwards its own frame supplies it.
    const Size size =
        control->frame().size.width > 0 ? control->frame().size : control->sizeThatFits({});
    // On a 400-point screen a 50-point switch with inset -20 lands at x = 330, leaving 20 points
    // on its right.
    const double x = inset >= 0 ? inset : screenWidth() + inset - size.width;
    control->setFrame(Rect{x, (rowHeight - size.height) / 2, size.width, size.height});
    if (control->superview() != &cell.contentView()) cell.contentView().addSubview(control);
  };

  if (auto picker = pickerAt(p)) {
    auto cell = dequeue(kPickerCell);
    // Set on both outcomes, because a reused picker cell may come from another section or from
    // before the switch changed.
    const bool shown = !(p.section == 2 && !processing());
    cell->contentView().setHidden(!shown);
    pickerRow(*picker).install(*cell, screenWidth());
    return cell;
  }
  if (p.section == 0) {
    auto cell = dequeue(kTextFieldCell);
    place(*cell, entityNameTextField(), kInset);
    return cell;
  }
  if (p.section == 2 && p.row <= 3) {
    auto cell = dequeue(kSwitchCell);
    static const char* const kTexts[] = {"是否返回纠偏后的轨迹", "是否去除明显的定位偏移点",
                                         "是否去处冗余的轨迹点", "是否将轨迹点绑定至道路"};
    // Row 0 holds the processing switch itself and has to stay visible, or processing could not be
    // turned on.
    if (p.row == 0 || processing()) {
      // Building this list creates all four switches, whichever row is asked for. The loop after
      // it walks a copy of the subview list, since removing a view alters the cell's own list.
      const std::shared_ptr<Switch>* controls[] = {&isProcessSwitch(), &denoiseSwitch(),
                                                   &vacuateSwitch(), &mapMatchSwitch()};
      // A reused cell may hold another row's switch.
      for (auto subviews = cell->contentView().subviews(); const auto& v : subviews)
        if (v != *controls[p.row] && std::dynamic_pointer_cast<Switch>(v)) v->removeFromSuperview();
      cell->textLabel().setText(kTexts[p.row]);
      place(*cell, *controls[p.row], -kInset);
      cell->textLabel().setHidden(false);
      // Undoes the hiding done by the other branch when the cell served a collapsed row.
      for (const auto& v : cell->contentView().subviews()) v->setHidden(false);
    } else {
      cell->textLabel().setHidden(true);
      for (const auto& v : cell->contentView().subviews()) v->setHidden(true);
    }
    return cell;
  }
  auto cell = dequeue(kDefaultCell);
  static const std::map<std::pair<int, int>, const char*> kLabels = {
      {{1, 0}, "点击设置起始时间"},
      {{1, 2}, "点击设置截止时间"},
      {{2, 4}, "点击设置定位精度过滤阀值"},
      {{2, 6}, "点击设置交通方式"},
      {{3, 0}, "点击设置里程补偿方式"}};
  const auto label = kLabels.find({p.section, p.row});
  // The text is set for an unlisted position too, so that a reused cell does not keep the label of
  // its previous row.
  cell->textLabel().setText(label != kLabels.end() ? label->second : "");
  const bool shown = !(p.section == 2 && !processing());
  cell->textLabel().setHidden(!shown);
  for (const auto& v : cell->contentView().subviews()) v->setHidden(!shown);
  return cell;
}

void Self::didSelectRow(TableView& table, IndexPath p) {
  // For a label row this opens or closes the picker beneath it; a row without one is just
  // deselected.
  if (auto picker = pickerBelow(p)) pickerRow(*picker).toggle(table);
  table.deselectRow(p, true);
}

int Self::numberOfRows(PickerView& picker, int) {
  const auto [table, count] = optionRows(picker.tag());
  // An unknown tag gets one row, for which titleForRow() returns an empty title.
  return table ? count : 1;
}

std::string Self::titleForRow(PickerView& picker, int row, int) {
  const auto [table, count] = optionRows(picker.tag());
  if (!table || row < 0 || row >= count) return {};
  return table[row].title;
}

void Self::didSelectRow(PickerView& picker, int row, int) {
  const auto [table, count] = optionRows(picker.tag());
  // Guards the table access below, as well as keeping an out-of-range row from building the
  // record.
  if (!table || row < 0 || row >= count) return;
  const std::uint64_t value = table[row].value;
  const auto& p = paramInfo();
  switch (picker.tag()) {
    // processOption can be used without a null test because withDefaultProcessing() creates it
    // along with the record.
    case kRadiusThreshold: p->processOption->radiusThreshold = value; break;
    case kTransportMode: p->processOption->transportMode = value; break;
    case kSupplementMode: p->supplementMode = value; break;
    default: break;
  }
}

void Self::startTimeSetted(DatePicker& picker) {
  const std::int64_t seconds = lu::unixSeconds(picker.date());
  (void)korva::UserDefaults::standard().setInteger(kStartTimeKey, seconds);
  paramInfo()->startTime = static_cast<std::uint64_t>(seconds);
}

void Self::endTimeSetted(DatePicker& picker) {
  const std::int64_t seconds = lu::unixSeconds(picker.date());
  (void)korva::UserDefaults::standard().setInteger(kEndTimeKey, seconds);
  paramInfo()->endTime = static_cast<std::uint64_t>(seconds);
}

void Self::isProcessSwitchValueChanged(Switch& control) {
  paramInfo()->isProcessed = control.isOn();
  // Row heights and hidden flags in the processing section are worked out from the switch when the
  // table asks, so the table has to ask again.
  tableView()->reloadData();
}

void Self::denoiseSwitchValueChanged(Switch& control) {
  paramInfo()->processOption->denoise = control.isOn();
}

void Self::vacuateSwitchValueChanged(Switch& control) {
  paramInfo()->processOption->vacuate = control.isOn();
}

void Self::mapMatchSwitchValueChanged(Switch& control) {
  paramInfo()->processOption->mapMatch = control.isOn();
}

bool Self::shouldReturn(TextField& field) { return field.resignFirstResponder(); }

void Self::touchesBegan(const TouchList& touches, const Event& event) {
  // Uses the member, not the accessor, so that a touch does not create the field merely to dismiss
  // its keyboard.
  if (entityNameTextField_) entityNameTextField_->resignFirstResponder();
  TableViewController::touchesBegan(touches, event);
}

void Self::saveParam() {
  const auto& record = paramInfo();
  // The name as the field holds it now, whenever the record was first built.
  record->entityName = entityNameTextField()->text();
  // The handler receives the very object this screen edits, not a copy. The test matters because
  // calling an empty std::function throws.
  if (completionHandler) completionHandler(record);
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The pop waits for a later turn of the main queue, after the handler and the button's action
  // have returned. The weak pointer lets it lapse if the screen has gone by then.
  korva::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    if (NavigationController* navigation = self ? self->navigationController() : nullptr)
      navigation->popViewController(true);
  });
}
