// Pickers: a picker of rows in components, and a date picker. Main thread
// only. Programmatic selection (selectRow, setDate) calls no delegate and
// sends no event; a user's pick does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/ui/control.h"

namespace korva::ui {

class PickerView;

inline constexpr double kPickerHeight = 216;

class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int numberOfComponents(PickerView&) = 0;
  virtual int numberOfRows(PickerView&, int component) = 0;
};

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::string titleForRow(PickerView&, int /*row*/, int /*component*/) { return "?"; }
  virtual void didSelectRow(PickerView&, int /*row*/, int /*component*/) {}
  virtual double rowHeight(PickerView&, int /*component*/) { return 32; }
};

class PickerView : public View {
 public:
  explicit PickerView(Rect frame = {});
  void setDataSource(std::weak_ptr<PickerViewDataSource> source);
  void setDelegate(std::weak_ptr<PickerViewDelegate> delegate);

  int numberOfComponents() const;
  int numberOfRows(int component) const;
  std::string titleForRow(int row, int component) const;
  int selectedRowInComponent(int component) const;
  // Moves the selection; no delegate call.
  void selectRow(int row, int component, bool animated);
  // What a user's spin to `row` does: selects it and tells the delegate.
  // False for a row that does not exist.
  bool pickRow(int row, int component);
  void reloadAllComponents();

  void touchesEnded(const TouchList& touches, const Event& event) override;
  void draw(GraphicsContext& context, const Rect& rect) override;

 private:
  std::weak_ptr<PickerViewDataSource> dataSource_;
  std::weak_ptr<PickerViewDelegate> delegate_;
  std::vector<int> selected_;
};

enum class DatePickerMode { Time, Date, DateAndTime };

// Dates are wall-clock time points shown in the local time zone; minutes
// snap down to the minute interval.
class DatePicker : public Control {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  explicit DatePicker(Rect frame = {});

  DatePickerMode mode() const { return mode_; }
  void setMode(DatePickerMode mode);
  int minuteInterval() const { return minuteInterval_; }
  // Divisors of 60 from 1 to 30; other values are ignored.
  void setMinuteInterval(int minutes);
  const std::string& locale() const { return locale_; }
  void setLocale(std::string locale) { locale_ = std::move(locale); }
  TimePoint date() const { return date_; }
  // Earlier dates (set or picked) become the minimum; none by default.
  const std::optional<TimePoint>& minimumDate() const { return minimumDate_; }
  void setMinimumDate(std::optional<TimePoint> date);
  // Snaps and shows the date; sends nothing.
  void setDate(TimePoint date, bool animated = false);
  // A user's choice: snapped, shown, and value-changed is sent.
  void pickDate(TimePoint date);
  // The shown text: "2024-03-05 08:30" (or its date or time part by mode).
  std::string text() const;

  void draw(GraphicsContext& context, const Rect& rect) override;

 private:
  TimePoint snap(TimePoint date) const;
  DatePickerMode mode_ = DatePickerMode::DateAndTime;
  int minuteInterval_ = 1;
  std::string locale_ = "zh_CN";
  TimePoint date_;
  std::optional<TimePoint> minimumDate_;
};

// Local-time "YYYY-MM-DD HH:MM" to a time point. Refused, with a message
// that says why: a malformed text, and a date outside what the time point
// can hold (about 1677 to 2262; the message gives the exact minutes).
Result<std::chrono::system_clock::time_point> parseLocalDateTime(const std::string& text);

}  // namespace korva::ui
