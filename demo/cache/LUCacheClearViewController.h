// The cache clearing screen: the whole local track cache (the default), or
// one entity's points within a span picked on two inline date pickers. A
// confirmation names what goes; the request goes out on a global queue and
// is answered on that thread; success pops the screen after its alert.
// Main thread otherwise.
//
// The option is shared with the request: the times the confirmation reads
// from the pickers are the ones sent.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

#include <memory>
#include <optional>

#include "demo/common/LUInterface.h"
#include "platform/ui/control.h"
#include "platform/ui/picker_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"

class LUCacheClearViewController : public korva::ui::TableViewController,
                                   public korva::ui::TextFieldDelegate,
                                   public PNXTrackDelegate {
 public:
  LUCacheClearViewController() = default;

  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();
  const std::shared_ptr<korva::ui::Switch>& isDeleteAllSwitch();
  const std::shared_ptr<korva::ui::TextField>& entityNameTextField();
  const std::shared_ptr<korva::ui::DatePicker>& startTimePicker();
  const std::shared_ptr<korva::ui::DatePicker>& endTimePicker();
  const std::shared_ptr<PNXClearTrackCacheOption>& option() const { return option_; }

  void viewDidLoad() override;
  void setupUI();
  void isDeleteAllSwitchChanged();
  void startTimeSetted();
  void endTimeSetted();
  void clearCacheData();

  int numberOfRows(korva::ui::TableView&, int) override { return 7; }
  std::optional<double> heightForRow(korva::ui::TableView&, korva::ui::IndexPath) override;
  // The rows start below the bars, which lie over the table.
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;
  void didSelectRow(korva::ui::TableView& table, korva::ui::IndexPath indexPath) override;

  bool shouldReturn(korva::ui::TextField& field) override;
  void touchesBegan(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onClearTrackCache;
  }
  void onClearTrackCache(korva::Data response) override;

 private:
  bool deleteAll() { return isDeleteAllSwitch()->isOn(); }
  lu::InlinePickerRow& startRow();
  lu::InlinePickerRow& endRow();
  std::shared_ptr<korva::ui::DatePicker> makePicker(std::int64_t secondsBefore,
                                                    void (LUCacheClearViewController::*action)());

  std::shared_ptr<korva::ui::BarButtonItem> doneButton_;
  std::shared_ptr<korva::ui::Switch> isDeleteAllSwitch_;
  std::shared_ptr<korva::ui::TextField> entityNameTextField_;
  std::shared_ptr<korva::ui::DatePicker> startTimePicker_, endTimePicker_;
  std::optional<lu::InlinePickerRow> startRow_, endRow_;
  std::shared_ptr<PNXClearTrackCacheOption> option_;
};
