// The track cache menu: the cache size screen, a summary of the trace SDK's
// local track cache in an alert, and the cache clearing screen. The summary
// query goes out on a global queue and is answered on that thread; alerts
// are queued on the main queue. Main thread otherwise.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <optional>
#include <string>
#include <vector>

#include "demo/common/LUScreenAnswers.h"
#include "platform/ui/table_view.h"

// The summary alert's message: one line per entity, joined by newlines.
std::string cacheSummaryMessage(const std::vector<lu::CacheSummaryEntry>& entries);

class LUCacheManageViewController : public korva::ui::TableViewController, public PNXTrackDelegate {
 public:
  LUCacheManageViewController() = default;

  const std::vector<std::string>& titles();

  void viewDidLoad() override;
  void setupUI();
  void queryTrackCacheInfo();

  int numberOfRows(korva::ui::TableView&, int) override;
  std::optional<double> heightForRow(korva::ui::TableView&, korva::ui::IndexPath) override;
  // The rows start below the bars, which lie over the table.
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;
  void didSelectRow(korva::ui::TableView& table, korva::ui::IndexPath indexPath) override;

  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onQueryTrackCacheInfo;
  }
  void onQueryTrackCacheInfo(korva::Data response) override;

 private:
  std::optional<std::vector<std::string>> titles_;
};
