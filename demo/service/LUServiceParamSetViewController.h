// The service parameter screen: gather and pack intervals, the entity name,
// three location options and keep-alive, in a grouped table with inline
// pickers. Every opening starts from the defaults; only the entity name
// lasts between openings, through the user defaults ("entity_name"). Saving
// hands the values to the opener's block and pops the screen; going back
// hands nothing over. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/common/LUInterface.h"
#include "demo/service/LUServiceParam.h"
#include "platform/ui/control.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

class LUServiceParamSetViewController : public korva::ui::TableViewController,
                                        public korva::ui::PickerViewDataSource,
                                        public korva::ui::PickerViewDelegate,
                                        public korva::ui::TextFieldDelegate {
 public:
  // Picker tags.
  enum PickerTag {
    kGatherInterval = 1,
    kPackInterval,
    kActivityType,
    kDesiredAccuracy,
    kDistanceFilter
  };

  LUServiceParamSetViewController();

  // Called once with the values when a save succeeds (set by the opener).
  std::function<void(const LUServiceParam&)> block;

  LUServiceParam& paramInfo();
  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  const std::shared_ptr<korva::ui::BarButtonItem>& saveParamButton();
  const std::shared_ptr<korva::ui::TextField>& entityNameTextField();
  const std::shared_ptr<korva::ui::Switch>& keepAliveSwitch();
  // The picker with `tag` and its row.
  lu::InlinePickerRow& pickerRow(PickerTag tag);

  void viewDidLoad() override;
  void setupUI();
  void saveParam();
  void keepAliveSwitchValueChanged(korva::ui::Switch& control);

  // Table.
  int numberOfSections(korva::ui::TableView&) override;
  int numberOfRows(korva::ui::TableView&, int section) override;
  std::optional<std::string> titleForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForRow(korva::ui::TableView&,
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
  void didEndEditing(korva::ui::TextField& field) override;

  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

 private:
  // The picker row below a label row, if the row is a label row.
  std::optional<PickerTag> pickerBelow(korva::ui::IndexPath indexPath) const;
  std::optional<PickerTag> pickerAt(korva::ui::IndexPath indexPath) const;
  std::shared_ptr<korva::ui::PickerView> makePicker(PickerTag tag);

  std::vector<std::string> sectionTitles_;
  std::optional<LUServiceParam> paramInfo_;
  std::shared_ptr<korva::ui::BarButtonItem> saveParamButton_;
  std::shared_ptr<korva::ui::TextField> entityNameTextField_;
  std::shared_ptr<korva::ui::Switch> keepAliveSwitch_;
  std::vector<std::optional<lu::InlinePickerRow>> pickers_;  // by tag - 1
};
