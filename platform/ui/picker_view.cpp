/*
 * Keeps and draws the rows of a component picker and the single line of a date picker, and turns
 * local date text into a time point. The row picker stores just one selected row per component;
 * counts, titles and heights are asked of the weakly held source and delegate whenever they are
 * needed. A tap ends in pickRow, which tells the delegate, while selectRow changes the same state
 * silently. Every date the date picker stores has passed through snap, so it keeps to the interval
 * and the minimum.
 */
#include "platform/ui/picker_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/base/clock.h"

namespace korva::ui {
namespace {

// Falls back to 32 without a delegate or for a height of zero or less, because touchesEnded
// divides by the result.
double rowHeightOf(PickerViewDelegate* delegate, PickerView& picker, int component) {
  const double h = delegate ? delegate->rowHeight(picker, component) : 32;
  return h > 0 ? h : 32;
}

}  // namespace

// ---- PickerView -------------------------------------------------------------

PickerView::PickerView(Rect frame) : View({frame.origin, {frame.width(), kPickerHeight}}) {
  setBackgroundColor(Color{1, 1, 1, 1});
}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> source) {
  dataSource_ = std::move(source);
  reloadAllComponents();
}

void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> delegate) {
  delegate_ = std::move(delegate);
  setNeedsDisplay();
}

int PickerView::numberOfComponents() const {
  auto source = dataSource_.lock();
  return source ? std::max(0, source->numberOfComponents(const_cast<PickerView&>(*this))) : 0;
}

int PickerView::numberOfRows(int component) const {
  auto source = dataSource_.lock();
  if (!source || component < 0 || component >= numberOfComponents()) return 0;
  return std::max(0, source->numberOfRows(const_cast<PickerView&>(*this), component));
}

std::string PickerView::titleForRow(int row, int component) const {
  auto delegate = delegate_.lock();
  return delegate ? delegate->titleForRow(const_cast<PickerView&>(*this), row, component)
                  : std::string();
}

int PickerView::selectedRowInComponent(int component) const {
  if (component < 0 || component >= static_cast<int>(selected_.size())) return -1;
  return selected_[component];
}

// Keeps the selections that still fit: row 7 of a component that now has 5 rows becomes 4, and an
// empty component holds 0. It has to run when the source's component count changes, since draw and
// touchesEnded index selected_ by the live count.
void PickerView::reloadAllComponents() {
  const int components = numberOfComponents();
  selected_.resize(components, 0);
  for (int c = 0; c < components; ++c)
    selected_[c] = std::clamp(selected_[c], 0, std::max(0, numberOfRows(c) - 1));
  setNeedsDisplay();
}

void PickerView::selectRow(int row, int component, bool) {
  if (component < 0 || component >= static_cast<int>(selected_.size())) return;
  if (row < 0 || row >= numberOfRows(component)) return;
  selected_[component] = row;
  setNeedsDisplay();
}

// The row is stored before the delegate is called, so a delegate that reads the selection back
// finds the new one. Picking the row already selected still reports it.
bool PickerView::pickRow(int row, int component) {
  if (component < 0 || component >= static_cast<int>(selected_.size()) || row < 0 ||
      row >= numberOfRows(component))
    return false;
  selected_[component] = row;
  setNeedsDisplay();
  if (auto delegate = delegate_.lock()) delegate->didSelectRow(*this, row, component);
  return true;
}

void PickerView::touchesEnded(const TouchList& touches, const Event& event) {
  // A tap on a row above or below the middle spins it there.
  const int components = numberOfComponents();
  if (components > 0) {
    const Point p = touches.front()->locationInView(this);
    const Rect b = bounds();
    // The clamp covers a touch on the right edge: with three components across 300 points, x = 300
    // gives 3 and is taken as 2.
    const int component = std::clamp(static_cast<int>((p.x - b.minX()) / (b.width() / components)),
                                     0, components - 1);
    auto delegate = delegate_.lock();
    const double h = rowHeightOf(delegate.get(), *this, component);
    // Uses floor so that rows above the middle count as negative. In a 216-point picker with
    // 32-point rows the middle row starts at y = 92: a tap at 130 gives 1, and one at 80 gives
    // floor(-0.375) = -1, where a plain cast would give 0.
    const int offset = static_cast<int>(std::floor((p.y - (b.midY() - h / 2)) / h));
    const int row = selected_[component] + offset;
    if (offset != 0 && row >= 0 && row < numberOfRows(component)) pickRow(row, component);
  }
  View::touchesEnded(touches, event);
}

void PickerView::draw(GraphicsContext& context, const Rect& rect) {
  const int components = numberOfComponents();
  if (components == 0) return;
  auto delegate = delegate_.lock();
  const double width = rect.width() / components;
  for (int c = 0; c < components; ++c) {
    const double h = rowHeightOf(delegate.get(), *this, c);
    const int rows = numberOfRows(c);
    const double middle = rect.midY() - h / 2;
    // Four rows either side are enough at the default height: nine rows of 32 points cover 288,
    // more than the picker's 216.
    for (int r = std::max(0, selected_[c] - 4); r < std::min(rows, selected_[c] + 5); ++r) {
      const Rect rowRect{rect.minX() + c * width, middle + (r - selected_[c]) * h, width, h};
      TextLayout layout;
      layout.font = systemFont(r == selected_[c] ? 21 : 17);
      layout.alignment = TextAlignment::kCenter;
      context.drawText(titleForRow(r, c), rowRect, layout,
                       r == selected_[c] ? Color{0, 0, 0, 1} : Color{0.6, 0.6, 0.6, 1});
    }
  }
  StrokeStyle line;
  line.width = 0.5;
  const double h = rowHeightOf(delegate.get(), *this, 0);
  for (double y : {rect.midY() - h / 2, rect.midY() + h / 2}) {
    context.beginPath();
    context.moveTo({rect.minX(), y});
    context.addLineTo({rect.maxX(), y});
    context.strokePath({0.8, 0.8, 0.8, 1}, line);
  }
}

// ---- DatePicker -------------------------------------------------------------

DatePicker::DatePicker(Rect frame) : Control({frame.origin, {frame.width(), kPickerHeight}}) {
  setBackgroundColor(Color{1, 1, 1, 1});
  date_ = snap(Clock::wallNow());
}

void DatePicker::setMode(DatePickerMode mode) {
  mode_ = mode;
  setNeedsDisplay();
}

void DatePicker::setMinuteInterval(int minutes) {
  if (minutes < 1 || minutes > 30 || 60 % minutes != 0) return;
  minuteInterval_ = minutes;
  date_ = snap(date_);
  setNeedsDisplay();
}

void DatePicker::setMinimumDate(std::optional<TimePoint> date) {
  minimumDate_ = date;
  date_ = snap(date_);
  setNeedsDisplay();
}

// Lifts the date to the minimum, drops the seconds, rounds down to the interval counted in minutes
// from the epoch, and goes up one step if that undercut the minimum. With a minimum of 08:03 and
// an interval of 10, 08:00 is tried first and 08:10 returned.
DatePicker::TimePoint DatePicker::snap(TimePoint date) const {
  if (minimumDate_ && date < *minimumDate_) date = *minimumDate_;
  const auto minutes = std::chrono::floor<std::chrono::minutes>(date);
  const auto count = minutes.time_since_epoch().count();
  // The double remainder rounds downward before 1970 too: for -7 and an interval of 10 it is 3,
  // giving -10, where a single % would give 0.
  auto snapped = count - ((count % minuteInterval_) + minuteInterval_) % minuteInterval_;
  // Snapping down must not leave a minimum that is not on the interval.
  if (minimumDate_ && TimePoint(std::chrono::minutes(snapped)) < *minimumDate_)
    snapped += minuteInterval_;
  return TimePoint(std::chrono::minutes(snapped));
}

void DatePicker::setDate(TimePoint date, bool) {
  date_ = snap(date);
  setNeedsDisplay();
}

void DatePicker::pickDate(TimePoint date) {
  setDate(date);
  sendActionsForControlEvents(kControlEventValueChanged);
}

std::string DatePicker::text() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(date_);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  const char* format = mode_ == DatePickerMode::Date   ? "%Y-%m-%d"
                       : mode_ == DatePickerMode::Time ? "%H:%M"
                                                       : "%Y-%m-%d %H:%M";
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

void DatePicker::draw(GraphicsContext& context, const Rect& rect) {
  TextLayout layout;
  layout.font = systemFont(21);
  layout.alignment = TextAlignment::kCenter;
  context.drawText(text(), rect, layout, {0, 0, 0, 1});
}

namespace {

using SystemTime = std::chrono::system_clock::time_point;

// The whole minutes a time point holds, in seconds since the epoch: what a
// far date is checked against before it is converted, since the conversion
// itself would overflow.
constexpr std::time_t kFirstMinute =
    std::chrono::ceil<std::chrono::minutes>(SystemTime::min()).time_since_epoch().count() * 60;
// Rounded down here and up for the first minute, so both limits themselves lie inside what the
// clock holds.
constexpr std::time_t kLastMinute =
    std::chrono::floor<std::chrono::minutes>(SystemTime::max()).time_since_epoch().count() * 60;

std::string localMinute(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return buffer;
}

}  // namespace

Result<SystemTime> parseLocalDateTime(const std::string& text) {
  const Error malformed{"not a date and time (YYYY-MM-DD HH:MM): \"" + text + "\""};
  std::tm local{};
  int consumed = 0;
  // %n records how much was read without counting as a match, so text left over after the five
  // numbers is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%n", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &consumed) != 5 ||
      consumed != static_cast<int>(text.size()))
    return malformed;
  if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59)
    return malformed;
  // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // Lets mktime work out daylight saving for the date; 0 would declare standard time and shift
  // summer dates in zones that observe it.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  // mktime answers -1 when it cannot convert; no whole minute of a zone whose
  // offset is whole minutes falls on it.
  if (t == static_cast<std::time_t>(-1) || t < kFirstMinute || t > kLastMinute) {
    return Error{"\"" + text + "\" is outside the dates the clock can hold (" +
                 localMinute(kFirstMinute) + " to " + localMinute(kLastMinute) + ")"};
  }
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace korva::ui
