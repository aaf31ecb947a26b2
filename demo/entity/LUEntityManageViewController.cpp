/*
 * Drives the paged entity list from request to table. viewDidLoad asks for page one, and pulls or
 * the last row ask for more through loadEntityListWithRefreshCategory. onQueryEntity decodes the
 * answer where it arrives, then merges rows and updates the paging fields on the main queue.
 * refreshInProgress_ ties the steps together: a pull sets it, and the end of a load must clear it
 * or later pulls are refused. Deletions run apart from this, matched to their answers through
 * deletions_.
 */
#include "demo/entity/LUEntityManageViewController.h"

#include <KorvaTraceSDK/PNXEntityAction.h>

#include "demo/common/LUConst.h"
#include "demo/common/LUInterface.h"
#include "demo/entity/LUEntityAddViewController.h"
#include "demo/entity/LUEntityAnswers.h"
#include "demo/entity/LUTrackLatestPointViewController.h"
#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/ui/navigation_controller.h"

using namespace korva::ui;

namespace {

constexpr const char* kCellIdentifier = "kEntityListTableViewCellIdentifier";

// Gives null once the screen is gone, so a late button tap or queued block does nothing. The cast
// is needed because the weak pointer is held as the base class.
std::shared_ptr<LUEntityManageViewController> lock(const std::weak_ptr<ViewController>& weak) {
  return std::dynamic_pointer_cast<LUEntityManageViewController>(weak.lock());
}

// Borrows the bytes without copying them, so the view must not outlive the data. The answer
// handlers therefore decode before they queue their block, which takes only decoded values along.
std::string_view textOf(const korva::Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

LUEntityManageViewController::LUEntityManageViewController()
    : TableViewController(TableViewStyle::Plain) {
  entityInfoDataSource_.reserve(lu::kEntityPageSize);
}

const std::shared_ptr<BarButtonItem>& LUEntityManageViewController::addButton() {
  if (!addButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The screen owns the button and the button owns this closure; a strong capture would form a
    // cycle and keep both alive. The same holds for the other buttons and the refresh control.
    // Creating them on first use also matters, as weak_from_this is still empty in the
    // constructor.
    addButton_ = std::make_shared<BarButtonItem>(BarButtonSystemItem::Add, [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->addButtonTapped();
    });
  }
  return addButton_;
}

const std::shared_ptr<BarButtonItem>& LUEntityManageViewController::deleteButton() {
  if (!deleteButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    deleteButton_ =
        std::make_shared<BarButtonItem>(BarButtonSystemItem::Trash, [weak](BarButtonItem&) {
          if (auto self = lock(weak)) self->deleteButtonTapped();
        });
  }
  return deleteButton_;
}

const std::shared_ptr<BarButtonItem>& LUEntityManageViewController::doneButton() {
  if (!doneButton_) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    doneButton_ = std::make_shared<BarButtonItem>("完成", [weak](BarButtonItem&) {
      if (auto self = lock(weak)) self->doneButtonTapped();
    });
  }
  return doneButton_;
}

const std::shared_ptr<RefreshControl>& LUEntityManageViewController::myRefreshControl() {
  if (!myRefreshControl_) {
    myRefreshControl_ = std::make_shared<RefreshControl>();
    std::weak_ptr<ViewController> weak = weak_from_this();
    myRefreshControl_->addTarget(
        [weak](Control&) {
          if (auto self = lock(weak)) self->pullDown();
        },
        kControlEventValueChanged);
  }
  return myRefreshControl_;
}

void LUEntityManageViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setupUI();
  loadEntityListWithRefreshCategory(kReload);
}

void LUEntityManageViewController::setupUI() {
  setTitle("Entity列表");
  tableView()->setRefreshControl(myRefreshControl());
  navigationItem().rightItems = {addButton(), deleteButton()};
}

int LUEntityManageViewController::numberOfRows(TableView&, int section) {
  return section == 0 ? static_cast<int>(entityInfoDataSource_.size()) : 0;
}

std::shared_ptr<TableViewCell> LUEntityManageViewController::cellForRow(TableView& table,
                                                                        IndexPath p) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, kCellIdentifier);
  // An index beyond the rows gets a cell without new text instead of a read past the vector. The
  // sign is tested first, because a negative row cast to size_t would become a huge number.
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= entityInfoDataSource_.size()) return cell;
  const LUEntityInfo& info = entityInfoDataSource_[static_cast<std::size_t>(p.row)];
  cell->textLabel().setText(info.name);
  if (Label* detail = cell->detailTextLabel()) detail->setText(info.modityTime);
  return cell;
}

std::optional<double> LUEntityManageViewController::heightForHeader(TableView&, int section) {
  // The rows start below the bars, which lie over the table.
  return section == 0 ? lu::kBarsHeight : 0;
}

void LUEntityManageViewController::willDisplayCell(TableView& table, TableViewCell&, IndexPath p) {
  // With 100 rows, showing row 99 asks for the next page. An empty list never matches, since its
  // last index would be -1.
  if (p.row == numberOfRows(table, p.section) - 1 && !refreshInProgress_) pullUp();
}

void LUEntityManageViewController::didSelectRow(TableView&, IndexPath p) {
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= entityInfoDataSource_.size()) return;
  auto screen = korva::ui::makeViewController<LUTrackLatestPointViewController>();
  screen->entityName = entityInfoDataSource_[static_cast<std::size_t>(p.row)].name;
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(screen, true);
}

void LUEntityManageViewController::commitEditing(TableView&, TableViewCellEditingStyle style,
                                                 IndexPath p) {
  if (style != TableViewCellEditingStyle::Delete) return;
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= entityInfoDataSource_.size()) return;
  // Copied, because the row may move or vanish before the answer comes. The row itself stays
  // visible until the service confirms the deletion.
  const std::string name = entityInfoDataSource_[static_cast<std::size_t>(p.row)].name;
  // Incremented before use, so the first deletion carries number 1 and each later one on this
  // screen a new number; two deletions of the same name stay distinct.
  const std::uint64_t number = ++lastDeletion_;
  deletions_[number] = name;
  // The strong pointer keeps the screen alive until the queued block has handed over the request.
  auto self = std::dynamic_pointer_cast<LUEntityManageViewController>(shared_from_this());
  korva::DispatchQueue::global()->async([self, name, number] {
    const PNXDeleteEntityRequest request(name, LUConst::serviceID(), number);
    PNXEntityAction::sharedInstance().deleteEntityWith(&request, self);
  });
}

void LUEntityManageViewController::addButtonTapped() {
  auto add = korva::ui::makeViewController<LUEntityAddViewController>();
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The handler runs on the SDK's answer queue; the screen is used (and
  // possibly released) on the main queue only.
  add->completionHandler = [weak] {
    korva::DispatchQueue::main()->async([weak] {
      if (auto self = lock(weak)) self->loadEntityListWithRefreshCategory(kReload);
    });
  };
  if (NavigationController* navigation = navigationController())
    navigation->pushViewController(add, true);
}

void LUEntityManageViewController::deleteButtonTapped() {
  tableView()->setEditing(true, true);
  // The done button takes the trash button's place while editing, and doneButtonTapped swaps them
  // back. Change the items together with the editing state, or the bar would offer the wrong
  // action.
  navigationItem().rightItems = {addButton(), doneButton()};
  if (NavigationController* navigation = navigationController()) navigation->updateBars();
}

void LUEntityManageViewController::doneButtonTapped() {
  tableView()->setEditing(false, true);
  navigationItem().rightItems = {addButton(), deleteButton()};
  if (NavigationController* navigation = navigationController()) navigation->updateBars();
}

void LUEntityManageViewController::pullDown() {
  if (refreshInProgress_) return;
  // Set before the load is queued, so that further pulls are dropped from here until finishLoad
  // clears it.
  refreshInProgress_ = true;
  loadEntityListWithRefreshCategory(kPullDown);
}

void LUEntityManageViewController::pullUp() {
  if (refreshInProgress_) return;
  refreshInProgress_ = true;
  loadEntityListWithRefreshCategory(kPullUp);
}

// Only kPullUp continues at nextPageToLoad_; kPullDown and kReload both ask for page 1. A reload
// leaves refreshInProgress_ as it is.
void LUEntityManageViewController::loadEntityListWithRefreshCategory(unsigned category) {
  std::uint64_t page = 1;
  if (category == kPullUp) {
    if (!hasMoreDataToLoad_) {
      korva::log::info("demo", "已经是最后一页");
      // No request goes out on this path, so no answer will clear the flag pullUp has set; it has
      // to be cleared here for later pulls to work.
      refreshInProgress_ = false;
      endRefreshing();
      return;
    }
    page = nextPageToLoad_;
  }
  auto self = std::dynamic_pointer_cast<LUEntityManageViewController>(shared_from_this());
  korva::DispatchQueue::main()->async([self, page] {
    // The page index rides in the tag, for the answer to name its page.
    const PNXQueryEntityRequest request(nullptr, 3, page, lu::kEntityPageSize, LUConst::serviceID(),
                                        page);
    PNXEntityAction::sharedInstance().queryEntityWith(&request, self);
  });
}

void LUEntityManageViewController::endRefreshing() {
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak] {
    if (auto self = lock(weak)) self->myRefreshControl()->endRefreshing();
  });
}

// Runs for failed and unreadable page answers as well; otherwise one bad answer would leave the
// flag set and block further pulls.
void LUEntityManageViewController::finishLoad() {
  refreshInProgress_ = false;
  myRefreshControl()->endRefreshing();
}

void LUEntityManageViewController::onQueryEntity(korva::Data response) {
  auto page = lu::decodeEntityList(textOf(response));
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, page = std::move(page)] {
    auto self = lock(weak);
    if (!self) return;
    // A failed load leaves the paging fields and rows untouched, so the next pull up asks for the
    // same page again.
    if (page && page->status == 0) {
      // With 250 entities, page 2 brings 100 and makes page 3 the next one; page 3 brings 50,
      // fewer than a full page, and ends the paging.
      if (page->leavesMorePages()) {
        self->hasMoreDataToLoad_ = true;
        self->nextPageToLoad_ = page->tag + 1;
      } else {
        self->hasMoreDataToLoad_ = false;
      }
      lu::mergeEntityRows(self->entityInfoDataSource_, page->entities);
    }
    // Must come before reloadData: showing the last row again may call pullUp, which would be
    // refused while the flag is still set.
    self->finishLoad();
    if (page && page->status == 0) self->tableView()->reloadData();
  });
}

void LUEntityManageViewController::onDeleteEntity(korva::Data response) {
  const auto answer = lu::decodePlainAnswer("Entity Delete", textOf(response));
  if (!answer) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  korva::DispatchQueue::main()->async([weak, answer = *answer] {
    auto self = lock(weak);
    if (!self) return;
    // The tag leads back to the name sent with the request. An answer whose number is not pending
    // changes nothing.
    const auto found = self->deletions_.find(answer.tag);
    if (found == self->deletions_.end()) return;
    // Copied before the erase, which destroys the string in the map.
    const std::string name = found->second;
    self->deletions_.erase(found);
    // A refused deletion keeps its row, but its number is already settled and removed.
    if (!answer.ok()) return;
    std::erase_if(self->entityInfoDataSource_,
                  [&](const LUEntityInfo& row) { return row.name == name; });
    self->tableView()->reloadData();
  });
}
