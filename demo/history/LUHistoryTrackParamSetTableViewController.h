// The history parameter screen: the entity, the time span, whether and how
// the service processes the track, and how it supplements gaps, in a
// grouped table with inline pickers. Each opening starts from the defaults
// (the entity name and the two times from the user defaults); saving hands
// the record to the opener's handler and pops the screen; going back hands
// nothing over. The two times are written to the user defaults at every
// change of their pickers, saved or not. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/common/LUInterface.h"
#include "demo/history/LUHistoryTrackParam.h"
#include "platform/ui/control.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

class LUHistoryTrackParamSetTableViewController : public korva::ui::TableViewController,
                                                  public korva::ui::PickerViewDataSource,
                                                  public korva::ui::PickerViewDelegate,
                                                  public korva::ui::TextFieldDelegate {
 public:
  // Tags of the three option pickers.
  enum PickerTag { kRadiusThreshold = 1, kTransportMode = 2, kSupplementMode = 3 };
  // The five inline picker rows.
  enum class PickerRow { StartTime, EndTime, RadiusThreshold, TransportMode, SupplementMode };

  static std::shared_ptr<LUHistoryTrackParamSetTableViewController> create();

  // Called with the record each time "保存" is tapped (set by the opener).
  std::function<void(const std::shared_ptr<LUHistoryTrackParam>&)> completionHandler;

  // Built on first use: a switch, picker or date change, or a save.
  const std::shared_ptr<LUHistoryTrackParam>& paramInfo();
  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  const std::shared_ptr<korva::ui::BarButtonItem>& saveParamButton();
  const std::shared_ptr<korva::ui::TextField>& entityNameTextField();
  const std::shared_ptr<korva::ui::DatePicker>& startTimePicker();
  const std::shared_ptr<korva::ui::DatePicker>& endTimePicker();
  const std::shared_ptr<korva::ui::Switch>& isProcessSwitch();
  const std::shared_ptr<korva::ui::Switch>& denoiseSwitch();
  const std::shared_ptr<korva::ui::Switch>& vacuateSwitch();
  const std::shared_ptr<korva::ui::Switch>& mapMatchSwitch();
  lu::InlinePickerRow& pickerRow(PickerRow row);

  void viewDidLoad() override;
  void setupUI();
  void saveParam();

  void startTimeSetted(korva::ui::DatePicker& picker);
  void endTimeSetted(korva::ui::DatePicker& picker);
  void isProcessSwitchValueChanged(korva::ui::Switch& control);
  void denoiseSwitchValueChanged(korva::ui::Switch& control);
  void vacuateSwitchValueChanged(korva::ui::Switch& control);
  void mapMatchSwitchValueChanged(korva::ui::Switch& control);

  // Table.
  int numberOfSections(korva::ui::TableView&) override;
  int numberOfRows(korva::ui::TableView&, int section) override;
  std::optional<std::string> titleForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForRow(korva::ui::TableView& table,
                                     korva::ui::IndexPath indexPath) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;
  void didSelectRow(korva::ui::TableView& table, korva::ui::IndexPath indexPath) override;

  // Pickers.
  int numberOfComponents(korva::ui::PickerView&) override { return 1; }
  int numberOfRows(korva::ui::PickerView& picker, int component) override;
  std::string titleForRow(korva::ui::PickerView& picker, int row, int component) override;
  void didSelectRow(korva::ui::PickerView& picker, int row, int component) override;

  // Entity name field.
  bool shouldReturn(korva::ui::TextField& field) override;

  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

 private:
  LUHistoryTrackParamSetTableViewController();
  std::shared_ptr<korva::ui::DatePicker> makeDatePicker(const char* key, std::int64_t secondsBefore,
                                                        bool start);
  std::shared_ptr<korva::ui::PickerView> makePicker(PickerTag tag);
  std::shared_ptr<korva::ui::Switch> makeSwitch(
      bool on, void (LUHistoryTrackParamSetTableViewController::*action)(korva::ui::Switch&));
  // The picker row shown at `indexPath`, and the one a tap on it toggles.
  std::optional<PickerRow> pickerAt(korva::ui::IndexPath indexPath) const;
  std::optional<PickerRow> pickerBelow(korva::ui::IndexPath indexPath) const;
  bool processing() const;

  std::vector<std::string> sectionTitles_;
  std::shared_ptr<LUHistoryTrackParam> paramInfo_;
  std::shared_ptr<korva::ui::BarButtonItem> saveParamButton_;
  std::shared_ptr<korva::ui::TextField> entityNameTextField_;
  std::shared_ptr<korva::ui::DatePicker> startTimePicker_, endTimePicker_;
  std::shared_ptr<korva::ui::Switch> isProcessSwitch_, denoiseSwitch_, vacuateSwitch_,
      mapMatchSwitch_;
  std::vector<std::optional<lu::InlinePickerRow>> pickerRows_;  // by PickerRow
};
