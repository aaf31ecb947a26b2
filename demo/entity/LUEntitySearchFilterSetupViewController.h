// The bound search's filter: one date picker whose moment becomes the
// filter's active time (entities still active after it). Every opening
// starts seven days before the moment the picker is made; the done button
// hands the filter to the opener and pops the screen, the back button drops
// it. Main thread.
#pragma once

#include <KorvaTraceSDK/PNXEntityRequest.h>

#include <functional>
#include <memory>

#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"

class LUEntitySearchFilterSetupViewController : public korva::ui::TableViewController {
 public:
  LUEntitySearchFilterSetupViewController()
      : TableViewController(korva::ui::TableViewStyle::Grouped) {}

  // Called once with the filter when the user is done (set by the opener).
  std::function<void(std::shared_ptr<PNXQueryEntityFilterOption>)> completionHandler;

  const std::shared_ptr<PNXQueryEntityFilterOption>& filterOption();
  const std::shared_ptr<korva::ui::DatePicker>& activeTimeDatePicker();
  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();

  void viewDidLoad() override;
  void setupUI();
  void activeTimeSetted();
  void doneButtonTapped();

  int numberOfRows(korva::ui::TableView&, int) override { return 1; }
  std::optional<std::string> titleForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::optional<double> heightForRow(korva::ui::TableView&, korva::ui::IndexPath) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;

 private:
  std::shared_ptr<PNXQueryEntityFilterOption> filterOption_;
  std::shared_ptr<korva::ui::DatePicker> activeTimeDatePicker_;
  std::shared_ptr<korva::ui::BarButtonItem> doneButton_;
};
