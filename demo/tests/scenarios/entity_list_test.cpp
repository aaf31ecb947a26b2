// The entity list over the simulator's entities: pages latest first with
// the unlocated last, the service's time texts as the rows' subtitles,
// paging to the end, refreshes that never skip a page, pulls refused while
// one is under way, deletions that find their row by name after a re-sort,
// failed deletions, and the edit mode's bar items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "demo/common/LUConst.h"
#include "demo/entity/LUEntityManageViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/clock.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

std::vector<std::string> listPages(DemoFixture& demo) {
  std::vector<std::string> pages;
  for (const auto& r : demo.queriesTo("/entity/list")) {
    pages.push_back(r.param("page_index").value_or("?"));
    EXPECT_EQ(r.param("page_size"), "100");
    EXPECT_EQ(r.param("coord_type_output"), "kr09ll");
    EXPECT_EQ(r.count("filter"), 0u);
  }
  return pages;
}

std::vector<std::string> rowNames(const LUEntityManageViewController& screen) {
  std::vector<std::string> names;
  for (const auto& row : screen.entityInfoDataSource()) names.push_back(row.name);
  return names;
}

std::size_t indexOf(const LUEntityManageViewController& screen, const std::string& name) {
  const auto names = rowNames(screen);
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

std::vector<std::string> rightItems(LUEntityManageViewController& screen) {
  std::vector<std::string> texts;
  for (const auto& item : screen.navigationItem().rightItems) texts.push_back(item->displayText());
  return texts;
}

// Answers the simulator holds back in real time: waits for them in steps
// of virtual time, with a real-time bound as the hang guard.
bool eventually(DemoFixture& demo, const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (demo.driver().waitUntil(condition, 1s)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The service's text form of a time, "YYYY-MM-DD HH:MM:SS".
bool isServiceTimeText(const std::string& text) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_match(text, form);
}

TEST(DemoEntityList, PagingRefreshingAndDeleting) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  DemoFixture demo("entity-list");
  const auto service = static_cast<std::int64_t>(LUConst::serviceID());
  auto& queries = demo.queries();
  const std::uint64_t base = korva::Clock::unixSeconds() - 86400;
  for (int i = 1; i <= 229; ++i)
    demo.seedPoint("van-" + std::to_string(i), 39.90 + i * 1e-4, 116.40,
                   base + static_cast<std::uint64_t>(i) * 10);
  // The latest entity is known only by the point it uploaded to the
  // gateway, which took it at 1700000000 (2023-11-14 22:13:20 UTC).
  ts::LocationRecord uploaded;
  uploaded.position = ts::Position{};
  uploaded.position->latitude = static_cast<std::int32_t>((39.90 + 230 * 1e-4) * 600000);
  uploaded.position->longitude = static_cast<std::int32_t>(116.40 * 600000);
  uploaded.time = static_cast<std::uint32_t>(base + 2300);
  uploaded.raw = {0x23, 0x00};
  std::string error;
  ASSERT_TRUE(demo.gateway().store().add(service, "van-230", {uploaded}, 1, 1700000000, error))
      << error;
  for (int i = 1; i <= 3; ++i) queries.seed_entity(service, "idle-" + std::to_string(i), "");

  // The first page: latest first, the three without a location last.
  ASSERT_TRUE(demo.run("tap \"终端管理\"\nexpect text \"Entity列表\"\n"));
  auto screen = demo.topScreen<LUEntityManageViewController>();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(eventually(demo, [&] { return screen->entityInfoDataSource().size() == 100; }));
  EXPECT_EQ(rightItems(*screen), (std::vector<std::string>{"Add", "Trash"}));
  const auto& rows = screen->entityInfoDataSource();
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.begin() + 97,
                             [](const auto& a, const auto& b) { return a.loctime > b.loctime; }));
  EXPECT_EQ(rowNames(*screen).back(), "idle-3");
  EXPECT_EQ(rows[96].loctime > 0, true);
  EXPECT_EQ(rows[97].loctime, 0u);
  EXPECT_TRUE(screen->hasMoreDataToLoad());
  EXPECT_EQ(screen->nextPageToLoad(), 2u);
  // Every row's subtitle is the time text the service sent, unchanged.
  for (const auto& row : rows) EXPECT_TRUE(isServiceTimeText(row.modityTime)) << row.name;
  const auto visible = screen->tableView()->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  for (const auto& path : visible) {
    auto cell = screen->tableView()->cellForRow(path);
    ASSERT_TRUE(cell && cell->detailTextLabel());
    EXPECT_EQ(cell->detailTextLabel()->text(), rows[static_cast<std::size_t>(path.row)].modityTime);
  }

  // Scrolling to the last row asks the next page, twice; the third ends the
  // paging, and the next pull-up only logs.
  ASSERT_TRUE(demo.run("scroll to \"idle-3\"\n"));
  ASSERT_TRUE(eventually(demo, [&] { return screen->entityInfoDataSource().size() == 200; }));
  ASSERT_TRUE(demo.run("scroll to \"" + rowNames(*screen).back() + "\"\n"));
  ASSERT_TRUE(eventually(demo, [&] { return screen->entityInfoDataSource().size() == 233; }));
  EXPECT_FALSE(screen->hasMoreDataToLoad());
  std::vector<std::string> expected;
  for (int i = 230; i >= 1; --i) expected.push_back("van-" + std::to_string(i));
  for (int i = 1; i <= 3; ++i) expected.push_back("idle-" + std::to_string(i));
  EXPECT_EQ(rowNames(*screen), expected);
  EXPECT_EQ(listPages(demo), (std::vector<std::string>{"1", "2", "3"}));
  for (const auto& row : rows) EXPECT_TRUE(isServiceTimeText(row.modityTime)) << row.name;
  EXPECT_EQ(rows.front().modityTime, "2023-11-15 06:13:20");  // "van-230"
  ASSERT_TRUE(demo.run("scroll to \"idle-3\"\nexpect log \"已经是最后一页\"\nwait 1s\n"));
  EXPECT_EQ(listPages(demo).size(), 3u);
  EXPECT_FALSE(screen->refreshInProgress());

  // A refresh asks page 1; the pull-up after it asks page 2, the page after
  // the last one answered. While the refresh is held back, neither a pull
  // nor a pull-up sends anything.
  queries.script_answer("/entity/list", {std::nullopt, 1, 10000ms});
  screen->tableView()->setContentOffset(0);
  ASSERT_TRUE(demo.run("pull\n"));
  EXPECT_TRUE(screen->refreshInProgress());
  ASSERT_TRUE(demo.run("pull\n"));
  screen->pullUp();
  ASSERT_TRUE(eventually(demo, [&] { return !screen->refreshInProgress(); }));
  // The held answer is recorded as it leaves, after anything sent meanwhile.
  EXPECT_EQ(listPages(demo), (std::vector<std::string>{"1", "2", "3", "1"}));
  EXPECT_EQ(screen->nextPageToLoad(), 2u);
  EXPECT_EQ(screen->entityInfoDataSource().size(), 233u);  // merged, never emptied
  ASSERT_TRUE(demo.run("scroll to \"idle-3\"\n"));
  ASSERT_TRUE(eventually(demo, [&] { return listPages(demo).size() == 5; }));
  EXPECT_EQ(listPages(demo).back(), "2");
  ASSERT_TRUE(eventually(demo, [&] { return !screen->refreshInProgress(); }));

  // "van-88" is deleted while a refresh moves "van-10" to the top: the
  // deletion's answer, held back, removes "van-88" wherever it is now, and
  // the row that took its old place stays.
  const std::size_t oldIndex = indexOf(*screen, "van-88");
  demo.seedPoint("van-10", 39.95, 116.45, base + 10000);
  queries.script_answer("/entity/delete", {std::nullopt, 1, 12000ms});
  ASSERT_TRUE(demo.run("scroll to \"van-88\"\nswipe delete \"van-88\"\n"));
  screen->tableView()->setContentOffset(0);
  ASSERT_TRUE(demo.run("pull\n"));
  ASSERT_TRUE(eventually(demo, [&] { return rowNames(*screen).front() == "van-10"; }));
  ASSERT_EQ(indexOf(*screen, "van-88"), oldIndex + 1);  // its answer is still held back
  const std::string nowAtOldIndex = rowNames(*screen)[oldIndex];
  EXPECT_EQ(nowAtOldIndex, "van-89");
  ASSERT_TRUE(eventually(demo, [&] { return screen->entityInfoDataSource().size() == 232; }));
  EXPECT_EQ(indexOf(*screen, "van-88"), 232u);  // gone
  EXPECT_EQ(rowNames(*screen)[oldIndex], nowAtOldIndex);
  const auto deletes = demo.queriesTo("/entity/delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].param("entity_name"), "van-88");

  // A refused deletion keeps the row; the trash and done buttons switch the
  // edit mode and the bar items.
  queries.script_answer("/entity/delete", {R"({"status":3003,"message":"entity不存在"})", 1});
  auto refused = demo.run(
      "scroll to \"van-87\"\nswipe delete \"van-87\"\nexpect log \"Entity Delete返回错误\"\n"
      "wait 1s\nexpect text \"van-87\"\n");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(screen->entityInfoDataSource().size(), 232u);
  ASSERT_TRUE(demo.run("bar item \"Trash\"\n"));
  EXPECT_TRUE(screen->tableView()->isEditing());
  EXPECT_EQ(rightItems(*screen), (std::vector<std::string>{"Add", "完成"}));
  ASSERT_TRUE(demo.run("bar item \"完成\"\n"));
  EXPECT_FALSE(screen->tableView()->isEditing());
  EXPECT_EQ(rightItems(*screen), (std::vector<std::string>{"Add", "Trash"}));
}

}  // namespace
}  // namespace demo_test
