/*
 * Runs the track cache manager against the shared local store and checks both the answers it gives
 * and the rows it leaves. The fixture reloads the location table before each test, the test sends
 * one or more requests, and a recording delegate parses the JSON of each answer for inspection.
 * The tests wait for nothing, so an answer must arrive before the manager's call returns. The
 * store outlives a single test, so every test relies on the reset in SetUp.
 */
#include "trace/fence/PNXTrackCacheManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/value.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

// Keeps the parsed answers in arrival order, so a test can check how many came as well as what
// they say.
class Recorder : public PNXTrackDelegate {
 public:
  void onQueryTrackCacheInfo(korva::Data response) override { answers.push_back(parse(response)); }
  void onClearTrackCache(korva::Data response) override {
    answers.push_back(parse(response));
    // Answers come after the store access, so the store may be used here.
    EXPECT_TRUE(PNXSqliteManager::defaultManager()->inDatabase([](PNXDatabase&) {}));
  }
  // Reads the answer's bytes in place through a view, which is needed only while parsing. The
  // answer must be valid JSON, because the parse result is dereferenced directly.
  static korva::Value parse(const korva::Data& data) {
    return *korva::Value::fromJson(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  std::vector<korva::Value> answers;
};

class TrackCache : public testing::Test {
 protected:
  void SetUp() override {
    store_ = PNXSqliteManager::defaultManager();
    ASSERT_NE(store_, nullptr);
    store_->inDatabase([](PNXDatabase& db) {
      // Goes before the delete: the trigger refuses to delete rows of B, so one left behind by an
      // earlier test would block the reset.
      db.executeUpdate("drop trigger if exists refuse_b");
      db.executeUpdate("delete from location");
      // B's single row at 50 lies inside a range such as 0..200, so a clearing of A that ignored
      // the entity name would show up as a missing B row.
      for (auto [name, time] : std::vector<std::pair<const char*, int>>{
               {"A", 100}, {"A", 200}, {"A", 300}, {"B", 50}}) {
        // The insert names no columns, so the five values must follow the table's own column
        // order. The last two columns both get the row's time.
        db.executeUpdate("insert into location values(?,?,?,?,?)",
                         {korva::Value(), korva::Value(name), korva::Value(korva::Data{1}),
                          korva::Value(time), korva::Value(time)});
      }
    });
  }

  // Sorted by time so that the result can be compared with a literal list; an entity without rows
  // gives an empty one.
  std::vector<int> times(const char* entity) {
    std::vector<int> out;
    store_->inDatabase([&](PNXDatabase& db) {
      auto rows =
          db.executeQuery("select timestamp from location where entity_name = ? order by timestamp",
                          {korva::Value(entity)});
      for (std::size_t i = 0; i < rows->size(); ++i)
        out.push_back(static_cast<int>(rows->value(i, "timestamp").toInteger()));
    });
    return out;
  }

  // Clears with service id 0 and tag 9 and insists on exactly one answer. Without an answer the
  // expectation fails and an empty value is returned, so the answers are not indexed out of range.
  korva::Value clear(std::vector<std::shared_ptr<PNXClearTrackCacheOption>> options) {
    auto recorder = std::make_shared<Recorder>();
    PNXTrackCacheManager::defaultManager().clearTrackCacheWith(
        PNXClearTrackCacheRequest(std::move(options), 0, 9), recorder);
    EXPECT_EQ(recorder->answers.size(), 1u);
    return recorder->answers.empty() ? korva::Value() : recorder->answers[0];
  }

  PNXSqliteManager* store_ = nullptr;
};

// C has no rows and is left out of the result rather than reported with a total of 0, so asking
// for A and C gives one entry.
TEST_F(TrackCache, SummarisesEachEntityItIsAskedFor) {
  auto recorder = std::make_shared<Recorder>();
  PNXTrackCacheManager::defaultManager().queryTrackCacheInfoWith(
      PNXQueryTrackCacheInfoRequest(std::vector<std::string>{"A", "C"}, 0, 4), recorder);
  ASSERT_EQ(recorder->answers.size(), 1u);
  const korva::Value& answer = recorder->answers[0];
  EXPECT_EQ(answer.find("status")->toInteger(), 0);
  EXPECT_EQ(answer.find("message")->toText(), "查询客户端轨迹缓存信息成功");
  EXPECT_EQ(answer.find("tag")->toInteger(), 4);
  const korva::ValueArray& result = *answer.find("result")->ifArray();
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].find("entity_name")->toText(), "A");
  EXPECT_EQ(result[0].find("start_time")->toInteger(), 100);
  EXPECT_EQ(result[0].find("end_time")->toInteger(), 300);
  EXPECT_EQ(result[0].find("total")->toInteger(), 3);

  // An empty name list asks for all entities: A and B give two entries. The recorder is reused, so
  // this answer is the second one.
  PNXTrackCacheManager::defaultManager().queryTrackCacheInfoWith(
      PNXQueryTrackCacheInfoRequest({}, 0, 5), recorder);
  ASSERT_EQ(recorder->answers.size(), 2u);
  EXPECT_EQ(recorder->answers[1].find("result")->ifArray()->size(), 2u);
}

// A bound of 0 leaves that side open. 200..0 deletes 200 and 300 and leaves 100; 200..200 deletes
// just the row at 200; the reversed 300..100 matches nothing, yet still answers with status 0.
TEST_F(TrackCache, ClearingBoundsAreInclusive) {
  struct Case {
    std::uint64_t start, end;
    std::vector<int> left;
  } cases[] = {{200, 0, {100}},
               {0, 200, {300}},
               {0, 0, {}},
               {200, 200, {100, 300}},
               {300, 100, {100, 200, 300}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    // Earlier cases have deleted rows, so each case starts again from the full table.
    SetUp();
    korva::Value answer = clear({std::make_shared<PNXClearTrackCacheOption>("A", c.start, c.end)});
    EXPECT_EQ(answer.find("status")->toInteger(), 0);
    EXPECT_EQ(answer.find("message")->toText(), "清空客户端缓存数据成功");
    EXPECT_EQ(times("A"), c.left);
    EXPECT_EQ(times("B"), std::vector<int>{50});
  }
}

TEST_F(TrackCache, ClearingWithoutOptionsEmptiesEveryEntity) {
  korva::Value answer = clear({});
  EXPECT_EQ(answer.find("status")->toInteger(), 0);
  EXPECT_EQ(answer.find("tag")->toInteger(), 9);
  EXPECT_TRUE(times("A").empty());
  EXPECT_TRUE(times("B").empty());
}

// A is emptied, then B is refused, and A stays empty: the options are not undone as a group. The
// third option would expose a second answer given after the failure, since clear() accepts only
// one.
TEST_F(TrackCache, FailedDeletionAnswersOnceAndKeepsEarlierDeletions) {
  store_->inDatabase([](PNXDatabase& db) {
    // SQLite keeps a temp trigger with the connection that made it, so this works only while the
    // manager deletes through the store's same connection. The abort fails the delete statement
    // and undoes its changes.
    db.executeUpdate(
        "create temp trigger refuse_b before delete on location when old.entity_name = 'B' "
        "begin select raise(abort, 'refused'); end");
  });
  korva::Value answer = clear({std::make_shared<PNXClearTrackCacheOption>("A", 0, 0),
                               std::make_shared<PNXClearTrackCacheOption>("B", 0, 0),
                               std::make_shared<PNXClearTrackCacheOption>("A", 0, 0)});
  EXPECT_EQ(answer.find("status")->toInteger(), 1);
  EXPECT_EQ(answer.find("message")->toText(), "清空客户端缓存数据时出现服务内部错误");
  EXPECT_TRUE(times("A").empty());
  EXPECT_EQ(times("B"), std::vector<int>{50});
  store_->inDatabase([](PNXDatabase& db) { db.executeUpdate("drop trigger if exists refuse_b"); });
}

// An empty option list would otherwise clear every entity, so the three remaining rows of A show
// that the deletion was skipped, not just the answer.
TEST_F(TrackCache, DelegateWithoutTheCallbackGetsNothingDone) {
  // Still inherits a working callback, so an answer sent in spite of respondsTo would be recorded
  // and noticed.
  struct Silent : Recorder {
    bool respondsTo(Method method) const override { return method != Method::onClearTrackCache; }
  };
  auto silent = std::make_shared<Silent>();
  PNXTrackCacheManager::defaultManager().clearTrackCacheWith(PNXClearTrackCacheRequest({}, 0, 1),
                                                             silent);
  EXPECT_TRUE(silent->answers.empty());
  EXPECT_EQ(times("A").size(), 3u);
}

}  // namespace
