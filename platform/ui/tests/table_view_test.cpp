/*
 * Drives a table view in a 320 by 480 window with synthetic fingers and a stepped clock. One
 * object is both data source and delegate: the table asks it for counts, cells and heights, and it
 * logs what the table reports back. Height changes are made on that object first and then
 * announced through reloadData or an update pair. Deletions run the other way, from a gesture
 * through the table to the delegate, which edits its rows and tells the table. Animated results
 * are read after the clock has been advanced.
 */
#include "platform/ui/table_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/compositor.h"
#include "platform/ui/screen.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;
using testing::Fingers;

class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::string> rows;
  std::map<int, double> heights;
  std::vector<int> displayed;
  std::vector<int> selected;
  // Empty leaves the header height to the table, which gives a plain table 28 points.
  std::optional<double> headerHeight;
  bool deletable = true;
  int created = 0;

  int numberOfRows(TableView&, int) override { return static_cast<int>(rows.size()); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath p) override {
    auto cell = table.dequeueReusableCell("row");
    if (!cell) {
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "row");
      // Counts constructions, not requests, so a reused cell leaves it unchanged.
      ++created;
    }
    cell->textLabel().setText(rows[p.row]);
    cell->detailTextLabel()->setText("detail");
    return cell;
  }
  std::optional<std::string> titleForHeader(TableView&, int) override { return "实体"; }
  std::optional<double> heightForHeader(TableView&, int) override { return headerHeight; }
  void commitEditing(TableView& table, TableViewCellEditingStyle, IndexPath p) override {
    // The model shrinks before the table is told, so numberOfRows already agrees if deleteRows
    // leads the table to ask again.
    rows.erase(rows.begin() + p.row);
    table.deleteRows({p}, true);
  }
  bool implementsCommitEditing() const override { return deletable; }
  std::optional<double> heightForRow(TableView&, IndexPath p) override {
    if (auto it = heights.find(p.row); it != heights.end()) return it->second;
    return std::nullopt;
  }
  void willDisplayCell(TableView&, TableViewCell&, IndexPath p) override {
    displayed.push_back(p.row);
  }
  void didSelectRow(TableView&, IndexPath p) override { selected.push_back(p.row); }
};

// The leading colons matter: inside korva::ui a bare testing names the helpers' namespace, not
// GoogleTest's.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::main().setBounds({320, 480});
    for (int i = 0; i < 300; ++i) rows->rows.push_back("row " + std::to_string(i));
    window->addSubview(table);
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->layoutIfNeeded();
  }
  // The visible texts of the table's cells, top to bottom.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& p : table->indexPathsForVisibleRows())
      out.push_back(table->cellForRow(p)->textLabel().text());
    return out;
  }
  // Declared first, so it is destroyed last, after the window and the table have let go.
  TestClock clock;
  std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 320, 480});
  std::shared_ptr<TableView> table =
      std::make_shared<TableView>(Rect{0, 0, 320, 480}, TableViewStyle::Plain);
  std::shared_ptr<Rows> rows = std::make_shared<Rows>();
  Fingers fingers{*window};
};

TEST_F(TableTest, OnlyVisibleRowsGetCellsAndScrollingReusesThem) {
  // 28-pt header, then 44-pt rows: rows 0..10 touch the first 480 points.
  EXPECT_EQ(table->indexPathsForVisibleRows().size(), 11u);
  EXPECT_EQ(rows->displayed.back(), 10);
  const int createdBefore = rows->created;
  auto t = fingers.down({100, 400});
  fingers.move(t, {100, 300});
  fingers.move(t, {100, 100});
  fingers.up(t);
  EXPECT_NEAR(table->contentOffset(), 300, 1e-9);
  // The view now spans 300 to 780; row 17 starts at 28 + 17 * 44 = 776 and row 18 at 820.
  EXPECT_EQ(rows->displayed.back(), 17);  // willDisplay as rows come into view
  // Rows 6 to 17 are twelve rows where eleven fitted before, so one more cell is allowed; the
  // others must be reused.
  EXPECT_LE(rows->created, createdBefore + 1);
  EXPECT_TRUE(rows->selected.empty());  // a drag selects nothing
  table->scrollToRow({0, 299});
  EXPECT_EQ(texts().back(), "row 299");
}

TEST_F(TableTest, AZeroHeightRowIsNotDrawnHitOrFound) {
  rows->heights[1] = 0;
  table->reloadData();
  EXPECT_FALSE(table->cellForRow({0, 1}));
  // Row 1 takes no space, so y 73 falls in row 2, which now spans 72 to 116.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 28 + 44 + 1})->row, 2);
  for (const auto& text : texts()) EXPECT_NE(text, "row 1");
  fingers.tap({100, 28 + 44 + 10});
  EXPECT_EQ(rows->selected, std::vector<int>{2});
  EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
  // Taken while the row is selected, to tell the fade's start from its end.
  const Color grey = *table->cellForRow({0, 2})->backgroundColor();
  table->deselectRow({0, 2}, true);
  EXPECT_FALSE(table->cellForRow({0, 2})->isSelected());
  EXPECT_EQ(*table->cellForRow({0, 2})->backgroundColor(), grey);  // the highlight fades first
  ui::advance(clock, 300ms);
  EXPECT_EQ(*table->cellForRow({0, 2})->backgroundColor(), (Color{1, 1, 1, 1}));
}

TEST_F(TableTest, AnEmptyUpdatePairAnimatesAHeightChange) {
  rows->heights[1] = 0;
  table->reloadData();
  rows->heights[1] = 216;
  // Nothing is inserted or deleted between the two calls; closing the pair is what makes the table
  // take up the new height.
  table->beginUpdates();
  table->endUpdates();
  auto cell = table->cellForRow({0, 1});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->frame().height(), 216);  // the model at once
  ui::advance(clock, 150ms);
  // Halfway through 300 ms the shown height is half of 216, while the frame above already holds
  // the final value.
  EXPECT_NEAR(cell->layer().presentation().bounds.size.height, 108, 1);
  ui::advance(clock, 150ms);
  EXPECT_NEAR(cell->layer().presentation().bounds.size.height, 216, 1e-6);
  EXPECT_EQ(table->cellForRow({0, 2})->frame().minY(), 28 + 44 + 216);
}

TEST_F(TableTest, RowsAreDeletedBySwipeAndInEditMode) {
  auto t = fingers.down({250, 28 + 22});
  fingers.move(t, {150, 28 + 22});
  fingers.up(t);
  auto cell = table->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  ui::advance(clock, 1s);
  fingers.tap({300, 28 + 22});  // the delete button at the right
  EXPECT_EQ(rows->rows.front(), "row 1");
  ui::advance(clock, 1s);
  EXPECT_EQ(table->cellForRow({0, 0})->textLabel().text(), "row 1");

  // One tap is enough here, without the swipe. It hits index 1, which is row 2 after the first
  // deletion, so row 3 moves up to index 1 and 298 of 300 rows remain.
  table->setEditing(true);
  fingers.tap({300, 28 + 44 + 22});
  EXPECT_EQ(rows->rows[1], "row 3");
  EXPECT_EQ(rows->rows.size(), 298u);
  // Without a commit answer nothing can be deleted.
  table->setEditing(false);
  // The same swipe and tap as before must now leave the count alone, because
  // implementsCommitEditing answers false.
  rows->deletable = false;
  ui::advance(clock, 1s);
  t = fingers.down({250, 28 + 22});
  fingers.move(t, {150, 28 + 22});
  fingers.up(t);
  ui::advance(clock, 1s);
  fingers.tap({300, 28 + 22});
  EXPECT_EQ(rows->rows.size(), 298u);
}

// A header taller than its title (the first one of a screen whose bars lie
// over the table) draws the title right above its first row, in the band a
// titled header has by default, not centred in the space the bars cover.
TEST_F(TableTest, ATallHeaderDrawsItsTitleRightAboveItsRows) {
  table->removeFromSuperview();
  rows->headerHeight = 64 + 28;
  const struct {
    TableViewStyle style;
    double band;
  } cases[] = {{TableViewStyle::Plain, 28}, {TableViewStyle::Grouped, 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style == TableViewStyle::Grouped ? "grouped" : "plain");
    auto tall = std::make_shared<TableView>(Rect{0, 0, 320, 480}, c.style);
    window->addSubview(tall);
    tall->setDataSource(rows);
    tall->setDelegate(rows);
    window->layoutIfNeeded();
    for (const auto& p : tall->indexPathsForVisibleRows()) tall->cellForRow(p)->setHidden(true);
    const double firstRow = tall->rectForRow({0, 0}).minY();
    // Rendered at two pixels per point, hence the doubled loop limit and the halved results.
    const RgbaImage shot = renderWindow(*window, 2);
    const testing::Rgba background = testing::pixelAt(shot, 1, 1);
    // Starts as an empty range: if no pixel differs, bottom stays -1 and the assertion below
    // reports it.
    int top = shot.height, bottom = -1;
    for (int y = 0; y < 2 * firstRow; ++y)
      for (int x = 0; x < shot.width; ++x)
        if (!testing::near(testing::pixelAt(shot, x, y), background, 8)) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    ASSERT_GE(bottom, 0) << "no title drawn";
    EXPECT_GE(top / 2.0, firstRow - c.band);
    EXPECT_LT(bottom / 2.0, firstRow);
    tall->removeFromSuperview();
  }
}

TEST_F(TableTest, PullingDownRefreshes) {
  auto refresh = std::make_shared<RefreshControl>();
  int refreshes = 0;
  refresh->addTarget([&](Control&) { ++refreshes; }, kControlEventValueChanged);
  table->setRefreshControl(refresh);
  auto t = fingers.down({100, 100});
  fingers.move(t, {100, 150});
  fingers.move(t, {100, 200});
  fingers.up(t);
  // The handler has run once by the time the finger is up, and the control is still in its
  // refreshing state then.
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(refresh->isRefreshing());
  refresh->endRefreshing();
  table->setContentOffset(0);
  EXPECT_EQ(table->contentOffset(), 0);
}

}  // namespace
}  // namespace korva::ui
