// The latest point's processing options: denoise and map matching switches,
// the accuracy radius and the means of transport on two pickers always in
// view. Every opening starts from this screen's own defaults, not from the
// opener's option; saving hands the option to the completion handler and
// pops the screen, going back hands nothing over. Main thread.
#pragma once

#include <KorvaTraceSDK/PNXTrackRequest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"

class LUTrackLatestPointProcessOptionViewController : public korva::ui::TableViewController,
                                                      public korva::ui::PickerViewDataSource,
                                                      public korva::ui::PickerViewDelegate {
 public:
  enum PickerTag { kRadiusThreshold = 1, kTransportMode = 2 };

  LUTrackLatestPointProcessOptionViewController();

  // Called once with the option when the user saves (set by the opener).
  std::function<void(std::shared_ptr<PNXQueryTrackProcessOption>)> completionHandler;

  const std::shared_ptr<PNXQueryTrackProcessOption>& processOption();
  const std::vector<std::string>& sectionTitles() const { return sectionTitles_; }
  const std::shared_ptr<korva::ui::BarButtonItem>& saveButton();
  const std::shared_ptr<korva::ui::Switch>& denoiseSwitch();
  const std::shared_ptr<korva::ui::Switch>& mapMatchSwitch();
  const std::shared_ptr<korva::ui::PickerView>& radiusThresholdPicker();
  const std::shared_ptr<korva::ui::PickerView>& transportModePicker();

  void viewDidLoad() override;
  void setupUI();
  void saveButtonTapped();
  void denoiseSwitchValueChanged(korva::ui::Switch& control);
  void mapMatchSwitchValueChanged(korva::ui::Switch& control);

  // Table.
  int numberOfSections(korva::ui::TableView&) override;
  int numberOfRows(korva::ui::TableView&, int) override { return 1; }
  std::optional<std::string> titleForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForRow(korva::ui::TableView&,
                                     korva::ui::IndexPath indexPath) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;

  // Pickers.
  using korva::ui::TableViewDelegate::didSelectRow;
  int numberOfComponents(korva::ui::PickerView&) override { return 1; }
  int numberOfRows(korva::ui::PickerView& picker, int component) override;
  std::string titleForRow(korva::ui::PickerView& picker, int row, int component) override;
  void didSelectRow(korva::ui::PickerView& picker, int row, int component) override;

 private:
  std::shared_ptr<korva::ui::Switch> makeSwitch(
      bool on, void (LUTrackLatestPointProcessOptionViewController::*action)(korva::ui::Switch&));
  std::shared_ptr<korva::ui::PickerView> makePicker(PickerTag tag, int selectedRow);

  std::vector<std::string> sectionTitles_;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption_;
  std::shared_ptr<korva::ui::BarButtonItem> saveButton_;
  std::shared_ptr<korva::ui::Switch> denoiseSwitch_, mapMatchSwitch_;
  std::shared_ptr<korva::ui::PickerView> radiusThresholdPicker_, transportModePicker_;
};
