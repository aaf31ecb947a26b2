/*
 * Shows a three-row menu, two rows of which push another screen while the middle one fetches a
 * cache summary. That query names this screen as its delegate; the reply is decoded in
 * onQueryTrackCacheInfo() and worded by cacheSummaryMessage(). The titles list sets the row count
 * and the labels, but the accessories and didSelectRow() go by fixed row numbers, so reordering
 * the menu means changing all three together.
 */
#include "demo/cache/LUCacheManageViewController.h"

#include <KorvaTraceSDK/PNXTrackAction.h>

#include "demo/cache/LUCacheClearViewController.h"
#include "demo/cache/LUCacheVolumnViewController.h"
#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "platform/base/dispatch.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"

using namespace korva::ui;

namespace {
constexpr const char* kCellIdentifier = "kCacheInfoCellIdentifier";
constexpr double kRowHeight = 60;
}  // namespace

std::string cacheSummaryMessage(const std::vector<lu::CacheSummaryEntry>& entries) {
  std::string message;
  for (const auto& e : entries) {
    // The newline goes in front of the second and later entries, so none trails: two entries give
    // one newline, and an empty list gives an empty message.
    if (!message.empty()) message += "\n";
    message += "终端 「" + e.entityName + "」 缓存了从 " + lu::formatTime(e.startTime) + " 到 " +
               lu::formatTime(e.endTime) + " 的轨迹数据共 「" + e.total + "」条";
  }
  return message;
}

const std::vector<std::string>& LUCacheManageViewController::titles() {
  // Filled on the first call and not replaced afterwards, so the returned reference holds for the
  // life of the screen.
  if (!titles_)
    titles_ = std::vector<std::string>{"设置缓存容量上限", "查询缓存信息概要", "清空缓存信息"};
  return *titles_;
}

void LUCacheManageViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
}

void LUCacheManageViewController::setupUI() {
  setTitle("缓存设置");
  navigationItem().backBarButtonItem = std::make_shared<BarButtonItem>("返回");
}

int LUCacheManageViewController::numberOfRows(TableView&, int) {
  return static_cast<int>(titles().size());
}

std::optional<double> LUCacheManageViewController::heightForRow(TableView&, IndexPath) {
  return kRowHeight;
}

std::optional<double> LUCacheManageViewController::heightForHeader(TableView&, int section) {
  return section == 0 ? lu::kBarsHeight : 0;
}

std::shared_ptr<TableViewCell> LUCacheManageViewController::cellForRow(TableView& table,
                                                                       IndexPath indexPath) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, kCellIdentifier);
    // Set once at creation; a reused cell already has the font.
    cell->textLabel().setFont({22, korva::FontStyle::kBold});
  }
  const auto& rows = titles();
  // The sign is tested before the cast, because -1 as a size_t would become a huge index.
  if (indexPath.row < 0 || static_cast<std::size_t>(indexPath.row) >= rows.size()) return cell;
  cell->textLabel().setText(rows[static_cast<std::size_t>(indexPath.row)]);
  // The summary row stays on this screen; the stand-in's cells have no
  // detail button, so it shows no accessory.
  cell->setAccessoryType(indexPath.row == 1 ? TableViewCellAccessory::None
                                            : TableViewCellAccessory::DisclosureIndicator);
  return cell;
}

void LUCacheManageViewController::didSelectRow(TableView& table, IndexPath indexPath) {
  table.deselectRow(indexPath, true);
  // Null when the screen is not inside a navigation controller. Rows 0 and 2 then do nothing,
  // while the query still runs.
  NavigationController* navigation = navigationController();
  switch (indexPath.row) {
    case 0:
      if (navigation)
        navigation->pushViewController(korva::ui::makeViewController<LUCacheVolumnViewController>(),
                                       true);
      break;
    case 1: queryTrackCacheInfo(); break;
    case 2:
      if (navigation)
        navigation->pushViewController(korva::ui::makeViewController<LUCacheClearViewController>(),
                                       true);
      break;
    default: break;
  }
}

void LUCacheManageViewController::queryTrackCacheInfo() {
  // A strong reference, so the screen stays alive as delegate even if it is popped while the query
  // runs. The request is local to the block, so its pointer is good just for the length of the
  // call.
  auto self = std::dynamic_pointer_cast<LUCacheManageViewController>(shared_from_this());
  korva::DispatchQueue::global()->async([self] {
    const PNXQueryTrackCacheInfoRequest request(std::nullopt, LUConst::serviceID(), 1);
    PNXTrackAction::sharedInstance().queryTrackCacheInfoWith(&request, self);
  });
}

void LUCacheManageViewController::onQueryTrackCacheInfo(korva::Data response) {
  // Views the response bytes in place without copying them, so the view must not outlive this
  // call.
  const auto summary = lu::decodeCacheSummary(
      std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  if (!summary) return;
  auto self = shared_from_this();
  // Nonzero status means failure, and the answer's own message is shown instead of the entries.
  if (summary->status != 0) {
    lu::presentAlert(self, "查询缓存信息失败", summary->message);
    return;
  }
  lu::presentAlert(self, "缓存信息查询结果", cacheSummaryMessage(summary->entries));
}
