// The entity list: the trace service's entities, 100 a page, the latest
// located first. The last row coming into view loads the next page, pulling
// down reloads the first; pages merge into the rows already shown. Rows open
// the entity's latest point screen, the add button the add entity screen;
// the trash button's edit mode and a swipe delete entities.
//
// The list and its paging values live on the main thread: answers arrive
// on the SDK's answer queue, are decoded there and applied in one block on
// the main queue. A page answer names its page by its tag; a deletion's
// answer names its entity through the deletion's number in the tag, so a
// list re-sorted in between loses the right row.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "demo/entity/LUEntityInfo.h"
#include "platform/ui/table_view.h"

class LUEntityManageViewController : public korva::ui::TableViewController,
                                     public PNXEntityDelegate {
 public:
  // Why a page is loaded.
  enum RefreshCategory : unsigned { kPullUp = 1, kPullDown = 2, kReload = 3 };

  LUEntityManageViewController();

  bool refreshInProgress() const { return refreshInProgress_; }
  bool hasMoreDataToLoad() const { return hasMoreDataToLoad_; }
  std::uint64_t nextPageToLoad() const { return nextPageToLoad_; }
  const std::vector<LUEntityInfo>& entityInfoDataSource() const { return entityInfoDataSource_; }
  const std::shared_ptr<korva::ui::BarButtonItem>& addButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& deleteButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& doneButton();
  const std::shared_ptr<korva::ui::RefreshControl>& myRefreshControl();

  void viewDidLoad() override;
  void setupUI();

  // Table.
  int numberOfRows(korva::ui::TableView&, int section) override;
  std::shared_ptr<korva::ui::TableViewCell> cellForRow(korva::ui::TableView& table,
                                                       korva::ui::IndexPath indexPath) override;
  std::optional<double> heightForHeader(korva::ui::TableView&, int section) override;
  void willDisplayCell(korva::ui::TableView& table, korva::ui::TableViewCell& cell,
                       korva::ui::IndexPath indexPath) override;
  void didSelectRow(korva::ui::TableView& table, korva::ui::IndexPath indexPath) override;
  void commitEditing(korva::ui::TableView& table, korva::ui::TableViewCellEditingStyle style,
                     korva::ui::IndexPath indexPath) override;
  bool implementsCommitEditing() const override { return true; }

  // Buttons.
  void addButtonTapped();
  void deleteButtonTapped();
  void doneButtonTapped();

  // Loading.
  void pullDown();
  void pullUp();
  void loadEntityListWithRefreshCategory(unsigned category);

  bool respondsTo(PNXEntityDelegate::Method method) const override {
    return method == PNXEntityDelegate::Method::onQueryEntity ||
           method == PNXEntityDelegate::Method::onDeleteEntity;
  }
  void onQueryEntity(korva::Data response) override;
  void onDeleteEntity(korva::Data response) override;

 private:
  // Main queue: a load ended, with or without a page to apply.
  void finishLoad();
  void endRefreshing();

  bool refreshInProgress_ = false;
  bool hasMoreDataToLoad_ = false;
  std::uint64_t nextPageToLoad_ = 1;
  std::vector<LUEntityInfo> entityInfoDataSource_;
  // Deletions under way: the number sent as the request's tag, and the
  // entity it deletes.
  std::map<std::uint64_t, std::string> deletions_;
  std::uint64_t lastDeletion_ = 0;
  std::shared_ptr<korva::ui::BarButtonItem> addButton_, deleteButton_, doneButton_;
  std::shared_ptr<korva::ui::RefreshControl> myRefreshControl_;
};
