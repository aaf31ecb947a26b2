// What the entity screens read of their answers and how the list merges
// pages, without a screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/entity/LUEntityAnswers.h"
#include "platform/base/log.h"

namespace {

using lu::decodeBoundSearch;
using lu::decodeEntityList;

// Leaves coordinate and accuracy at their defaults, so comparing a decoded row with this one also
// checks that those stayed unset.
LUEntityInfo row(std::string name, std::uint64_t loctime, std::string modified = "") {
  LUEntityInfo info;
  info.name = std::move(name);
  info.loctime = loctime;
  info.modityTime = std::move(modified);
  return info;
}

// Reduces rows to their names, so a failed comparison shows the order directly.
std::vector<std::string> names(const std::vector<LUEntityInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// Two merges into one vector: the first checks sorting within a page, the second checks replacing
// and inserting among rows already there.
TEST(DemoEntityList, PagesMergeByNameLatestFirstKeepingTheOrderOfEqualTimes) {
  std::vector<LUEntityInfo> rows;
  lu::mergeEntityRows(rows, {row("a", 10), row("b", 30), row("idle-1", 0), row("c", 20),
                             row("idle-2", 0), row("d", 20)});
  // The times read 30, 20, 20, 10, 0, 0. "c" stays ahead of "d" and "idle-1" ahead of "idle-2"
  // because they arrived in that order.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"b", "c", "d", "a", "idle-1", "idle-2"}));
  // A later page repeats "a" with a newer time and "b" twice: one row each,
  // the last data wins and takes its place by time.
  lu::mergeEntityRows(rows, {row("a", 40, "new"), row("b", 5), row("b", 25), row("e", 20)});
  // "a" rises to the top with 40, and "e" lands behind "c" and "d", which have the same time 20
  // but were there first.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"a", "b", "c", "d", "e", "idle-1", "idle-2"}));
  EXPECT_EQ(rows[0].modityTime, "new");
  // The second "b" of the page replaces the first, and 25 also replaces the earlier 30: the last
  // data counts even when its time is older.
  EXPECT_EQ(rows[1].loctime, 25u);
  // An empty page changes nothing; nothing is ever emptied.
  lu::mergeEntityRows(rows, {});
  EXPECT_EQ(rows.size(), 7u);
}

TEST(DemoEntityList, ReadsRowsAndThePagingRule) {
  const auto page = decodeEntityList(R"({"status":0,"size":3,"total":233,"tag":4,"entities":[
      {"entity_name":"van-1","modify_time":"2024-03-05 08:30:00",
       "latest_location":{"latitude":39.9,"longitude":116.4,"radius":12.5,"loc_time":1700000000}},
      {"entity_name":"van-2","modify_time":1700000123,
       "latest_location":{"latitude":"39.91","longitude":116.41,"loc_time":-5}},
      {"entity_name":"van-3","modify_time":1.5,
       "latest_location":{"loc_time":99999999999}},
      {"entity_name":"idle"}, 7]})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->tag, 4u);
  // The answer claims size 3 but carries five elements, and all five become rows: the count comes
  // from the array.
  ASSERT_EQ(page->entities.size(), 5u);
  const auto& e = page->entities;
  EXPECT_EQ(e[0].modityTime, "2024-03-05 08:30:00");
  EXPECT_EQ(e[0].coordinate, (korva::Coordinate{39.9, 116.4}));
  EXPECT_EQ(e[0].accuracy, 12.5);
  EXPECT_EQ(e[0].loctime, 1700000000u);
  EXPECT_EQ(e[1].modityTime, "1700000123");  // a number, as its decimal text
  // A latitude sent as text is accepted here, unlike in the bound search, which drops such an
  // entity.
  EXPECT_EQ(e[1].coordinate.latitude, 39.91);
  EXPECT_EQ(e[1].loctime, 0u);  // 32 bits, saturating: below 0 is 0
  EXPECT_EQ(e[2].modityTime, "1.5");
  // 99999999999 doesn't fit in 32 bits and is held at the maximum instead of wrapping.
  EXPECT_EQ(e[2].loctime, 4294967295u);
  EXPECT_EQ(e[3], row("idle", 0));  // no location: 0,0, radius 0, time 0
  // The bare 7 is no object, yet it still takes a place as a default row.
  EXPECT_EQ(e[4], LUEntityInfo{});

  // With 100 rows out of 233 more pages follow; 99 rows, or none, end the list although the total
  // is still 233.
  const struct {
    const char* answer;
    bool more;
  } paging[] = {
      {R"({"status":0,"size":100,"total":233})", true},
      {R"({"status":0,"size":99,"total":233})", false},
      {R"({"status":0,"size":0,"total":233})", false},
      // A service without entities still reads as "more to come".
      {R"({"status":0,"size":0,"total":0})", true},
  };
  for (const auto& c : paging) {
    // Puts the answer into the failure message, since the comparison alone would only show two
    // booleans.
    SCOPED_TRACE(c.answer);
    const auto p = decodeEntityList(c.answer);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->leavesMorePages(), c.more);
  }
}

// Separates two outcomes: unreadable text gives no value, while an error status gives a value that
// keeps its tag.
TEST(DemoEntityList, FailuresCarryNoRowsAndWriteTheirLines) {
  // Has to exist before the first decode, so that the lines of all four calls are caught.
  korva::log::CapturedLines captured;
  EXPECT_FALSE(decodeEntityList("<html>"));
  const auto failed = decodeEntityList(R"({"status":1,"message":"SDK服务内部错误","tag":2,
      "size":100,"entities":[{"entity_name":"x"}]})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->tag, 2u);
  // The row "x" in the failed answer is dropped, so a caller can't merge data from an error.
  EXPECT_TRUE(failed->entities.empty());
  EXPECT_FALSE(lu::decodePlainAnswer("Entity Delete", "{"));
  const auto refused = lu::decodePlainAnswer("Entity Delete", R"({"status":3003,"tag":7})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok());
  EXPECT_EQ(refused->tag, 7u);
  // One text per call, in call order. The size check below must stop the test on a mismatch,
  // because the loop indexes this list by the captured lines.
  const std::vector<std::string> expected{"Entity List查询格式转换出错", "Entity List查询返回错误",
                                          "Entity Delete格式转换出错", "Entity Delete返回错误"};
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

// Of six entities two remain. Dropped are a latitude sent as text, 90.5 beyond the 90 limit,
// -180.5 beyond -180, and one with no location.
TEST(DemoEntitySearch, KeepsEntitiesWithNumericCoordinatesInRange) {
  const auto found = decodeBoundSearch(R"({"status":0,"size":6,"entities":[
      {"entity_name":"a","latest_location":{"latitude":39.9,"longitude":116.4,"loc_time":1700000000}},
      {"entity_name":"text","latest_location":{"latitude":"39.9","longitude":116.4}},
      {"entity_name":"north","latest_location":{"latitude":90.5,"longitude":116.4}},
      {"entity_name":"east","latest_location":{"latitude":39.9,"longitude":-180.5}},
      {"entity_name":"none"},
      {"entity_name":"b","latest_location":{"latitude":-33.9,"longitude":151.2}}]})");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->entities.size(), 2u);
  EXPECT_EQ(found->entities[0].name, "a");
  EXPECT_EQ(found->entities[0].locTime, 1700000000u);
  EXPECT_EQ(found->entities[1].coordinate, (korva::Coordinate{-33.9, 151.2}));

  // Status 3003 still decodes to a value, so finding nothing can be told from an unreadable
  // answer; the entity it carries is ignored.
  const auto none = decodeBoundSearch(R"({"status":3003,"entities":[{"entity_name":"a",
      "latest_location":{"latitude":39.9,"longitude":116.4}}]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, lu::kStatusNoEntityFound);
  EXPECT_TRUE(none->entities.empty());
  const auto failed = decodeBoundSearch(R"({"status":1,"message":"SDK服务内部错误"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "SDK服务内部错误");
  EXPECT_FALSE(decodeBoundSearch("[1,"));
}

}  // namespace
