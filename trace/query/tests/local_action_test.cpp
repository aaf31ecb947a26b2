// The facade operations carried out on the device: the track cache and the
// client-side fences. They need no service, only the local store; every
// answer comes on the caller's thread before the call returns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "trace/query/tests/query_fixture.h"
#include "trace/store/PNXSqliteManager.h"

namespace querytest {
namespace {

using Fence = std::shared_ptr<PNXLocalCircleFence>;
using TrackMethod = PNXTrackDelegate::Method;
using FenceMethod = PNXFenceDelegate::Method;

Fence circle(double radius, std::optional<std::string> object = "car-9") {
  return std::make_shared<PNXLocalCircleFence>(korva::Coordinate{39.9, 116.4}, radius, 1, 0, "home",
                                               std::move(object));
}

struct DerivedLocalCircle : PNXLocalCircleFence {};

// What one facade call must answer.
struct Expected {
  const char* callback;
  std::int64_t status;
  std::string message;
  std::int64_t tag;
};

class LocalActionTest : public testing::Test {
 protected:
  void SetUp() override {
    store_ = PNXSqliteManager::defaultManager();
    ASSERT_NE(store_, nullptr);
    store_->inDatabase([](PNXDatabase& db) {
      db.executeUpdate("delete from fence_entity");
      db.executeUpdate("delete from location where entity_name like 'cache-%'");
      for (int time : {100, 200}) {
        db.executeUpdate("insert into location values(?,?,?,?,?)",
                         {korva::Value(), korva::Value("cache-a"), korva::Value(korva::Data{1}),
                          korva::Value(time), korva::Value(time)});
      }
    });
  }

  std::int64_t count(const std::string& sql) {
    std::int64_t n = -1;
    store_->inDatabase([&](PNXDatabase& db) {
      if (auto rows = db.executeQuery(sql, {})) n = rows->value(0, "n").toInteger();
    });
    return n;
  }
  std::int64_t fences() { return count("select count(*) as n from fence_entity"); }
  std::int64_t cachedRows() {
    return count("select count(*) as n from location where entity_name = 'cache-a'");
  }

  // Runs each call on a thread of its own and checks that it answered exactly
  // once, as expected, on that thread before returning.
  template <typename Log>
  void expectAnswers(Log& log,
                     const std::vector<std::pair<std::function<void()>, Expected>>& calls) {
    for (const auto& [call, expected] : calls) {
      SCOPED_TRACE(expected.message);
      const std::size_t before = log.answers().size();
      std::thread::id caller;
      std::thread([&, call = call] {
        caller = std::this_thread::get_id();
        call();
      }).join();
      auto answers = log.answers();
      ASSERT_EQ(answers.size(), before + 1);
      const Answer& answer = answers.back();
      EXPECT_EQ(answer.callback, expected.callback);
      EXPECT_EQ(answer.thread, caller);
      EXPECT_EQ(answer.json.find("status")->toInteger(-1), expected.status);
      EXPECT_EQ(text(answer.json, "message"), expected.message);
      EXPECT_EQ(answer.json.find("tag")->toInteger(-1), expected.tag);
    }
  }

  PNXSqliteManager* store_ = nullptr;
  PNXTrackAction& track_ = PNXTrackAction::sharedInstance();
  PNXFenceAction& fence_ = PNXFenceAction::sharedInstance();
  std::shared_ptr<TrackRecorder> trackDelegate_ = std::make_shared<TrackRecorder>();
  std::shared_ptr<FenceRecorder> fenceDelegate_ = std::make_shared<FenceRecorder>();
};

TEST_F(LocalActionTest, EachOperationReachesItsManagerAndAnswersOnTheCallersThread) {
  PNXCreateLocalFenceRequest create(circle(100), 11);
  fence_.createLocalFenceWith(&create, fenceDelegate_);
  ASSERT_EQ(fenceDelegate_->answers().size(), 1u);
  const korva::Value made = fenceDelegate_->answers()[0].json;
  EXPECT_EQ(text(made, "message"), "创建客户端圆形地理围栏成功");
  EXPECT_EQ(made.find("tag")->toInteger(), 11);
  const auto id = static_cast<std::uint64_t>(made.find("fence_id")->toInteger());
  ASSERT_GT(id, 0u);

  PNXUpdateLocalFenceRequest update(id, circle(250), 12);
  PNXQueryLocalFenceRequest list(std::string("car-9"), std::nullopt, 13);
  PNXQueryLocalFenceStatusRequest status(std::string("car-9"), PNXFenceIDList{id}, 14);
  PNXQueryLocalFenceStatusByCustomLocationRequest at(std::string("car-9"), {39.9, 116.4}, 1,
                                                     std::nullopt, 15);
  PNXQueryLocalFenceHistoryAlarmRequest alarms(std::string("car-9"), std::nullopt, 0, 0, 16);
  PNXDeleteLocalFenceRequest remove(std::string("car-9"), PNXFenceIDList{id}, 17);
  const char* located = "查询监控对象和客户端地理围栏的位置关系成功";
  expectAnswers(
      *fenceDelegate_,
      {
          {[&] { fence_.updateLocalFenceWith(&update, fenceDelegate_); },
           {"onUpdateLocalFence", 0, "更新客户端圆形地理围栏成功", 12}},
          {[&] { fence_.queryLocalFenceWith(&list, fenceDelegate_); },
           {"onQueryLocalFence", 0, "查询客户端地理围栏成功", 13}},
          {[&] { fence_.queryLocalFenceStatusWith(&status, fenceDelegate_); },
           {"onQueryLocalFenceStatus", 0, located, 14}},
          {[&] { fence_.queryLocalFenceStatusByCustomLocationWith(&at, fenceDelegate_); },
           {"onQueryLocalFenceStatusByCustomLocation", 0, located, 15}},
          {[&] { fence_.queryLocalFenceHistoryAlarmWith(&alarms, fenceDelegate_); },
           {"onQueryLocalFenceHistoryAlarm", 0, "查询客户端地理围栏的历史报警信息成功", 16}},
          {[&] { fence_.deleteLocalFenceWith(&remove, fenceDelegate_); },
           {"onDeleteLocalFence", 0, "删除客户端地理围栏成功", 17}},
      });
  auto answers = fenceDelegate_->answers();
  const korva::Value& listed = answers[2].json;
  ASSERT_EQ(listed.find("size")->toInteger(), 1);
  EXPECT_DOUBLE_EQ(listed.find("fences")->ifArray()->front().find("radius")->toDouble(), 250);
  const korva::Value& inside = answers[4].json.find("monitored_statuses")->ifArray()->front();
  EXPECT_EQ(inside.find("monitored_status")->toInteger(), 0);
  EXPECT_EQ(fences(), 0);

  PNXQueryTrackCacheInfoRequest info(std::vector<std::string>{"cache-a", "cache-b"}, 0, 18);
  PNXClearTrackCacheRequest clear(
      PNXClearTrackCacheRequest::Options{
          std::make_shared<PNXClearTrackCacheOption>("cache-a", 150, 0)},
      0, 19);
  expectAnswers(*trackDelegate_,
                {
                    {[&] { track_.queryTrackCacheInfoWith(&info, trackDelegate_); },
                     {"onQueryTrackCacheInfo", 0, "查询客户端轨迹缓存信息成功", 18}},
                    {[&] { track_.clearTrackCacheWith(&clear, trackDelegate_); },
                     {"onClearTrackCache", 0, "清空客户端缓存数据成功", 19}},
                });
  const korva::Value summary = trackDelegate_->answers()[0].json;
  const korva::ValueArray& entries = *summary.find("result")->ifArray();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].find("total")->toInteger(), 2);
  EXPECT_EQ(count("select min(timestamp) as n from location where entity_name = 'cache-a'"), 100);
  EXPECT_EQ(cachedRows(), 1);
}

TEST_F(LocalActionTest, RefusalsAnswerAtOnceWithTheExactMessageAndLeaveTheStoreAlone) {
  const std::string noRequest = "request对象为空";
  const std::string noFence = "request对象或fence对象为空";
  const std::string noObject = "monitoredObject必须为非空字符串";
  PNXCreateLocalFenceRequest createBare(nullptr, 21);
  PNXUpdateLocalFenceRequest updateBare(1, nullptr, 22);
  PNXQueryLocalFenceStatusRequest statusAbsent(std::nullopt, std::nullopt, 23);
  PNXQueryLocalFenceStatusRequest statusEmpty(std::string(), PNXFenceIDList{1}, 24);
  PNXQueryLocalFenceStatusByCustomLocationRequest atAbsent(std::nullopt, {39.9, 116.4}, 1,
                                                           std::nullopt, 25);
  PNXQueryLocalFenceStatusByCustomLocationRequest atEmpty(std::string(), {39.9, 116.4}, 1,
                                                          std::nullopt, 26);
  auto& f = fence_;
  auto d = fenceDelegate_;
  expectAnswers(
      *fenceDelegate_,
      {
          {[&] { f.createLocalFenceWith(nullptr, d); }, {"onCreateLocalFence", 2, noFence, 0}},
          {[&] { f.updateLocalFenceWith(nullptr, d); }, {"onUpdateLocalFence", 2, noFence, 0}},
          {[&] { f.deleteLocalFenceWith(nullptr, d); }, {"onDeleteLocalFence", 2, noRequest, 0}},
          {[&] { f.queryLocalFenceWith(nullptr, d); }, {"onQueryLocalFence", 2, noRequest, 0}},
          {[&] { f.queryLocalFenceStatusWith(nullptr, d); },
           {"onQueryLocalFenceStatus", 2, noRequest, 0}},
          {[&] { f.queryLocalFenceStatusByCustomLocationWith(nullptr, d); },
           {"onQueryLocalFenceStatusByCustomLocation", 2, noRequest, 0}},
          {[&] { f.queryLocalFenceHistoryAlarmWith(nullptr, d); },
           {"onQueryLocalFenceHistoryAlarm", 2, noRequest, 0}},
          {[&] { f.createLocalFenceWith(&createBare, d); }, {"onCreateLocalFence", 2, noFence, 21}},
          {[&] { f.updateLocalFenceWith(&updateBare, d); }, {"onUpdateLocalFence", 2, noFence, 22}},
          {[&] { f.queryLocalFenceStatusWith(&statusAbsent, d); },
           {"onQueryLocalFenceStatus", 2, noObject, 23}},
          {[&] { f.queryLocalFenceStatusWith(&statusEmpty, d); },
           {"onQueryLocalFenceStatus", 2, noObject, 24}},
          {[&] { f.queryLocalFenceStatusByCustomLocationWith(&atAbsent, d); },
           {"onQueryLocalFenceStatusByCustomLocation", 2, noObject, 25}},
          {[&] { f.queryLocalFenceStatusByCustomLocationWith(&atEmpty, d); },
           {"onQueryLocalFenceStatusByCustomLocation", 2, noObject, 26}},
      });
  expectAnswers(*trackDelegate_,
                {
                    {[&] { track_.queryTrackCacheInfoWith(nullptr, trackDelegate_); },
                     {"onQueryTrackCacheInfo", 2, noRequest, 0}},
                    {[&] { track_.clearTrackCacheWith(nullptr, trackDelegate_); },
                     {"onClearTrackCache", 2, noRequest, 0}},
                });
  EXPECT_EQ(fences(), 0);
  EXPECT_EQ(cachedRows(), 2);
}

TEST_F(LocalActionTest, AMonitoredObjectOfBlanksPassesTheFacade) {
  PNXQueryLocalFenceStatusRequest status(std::string(" "), std::nullopt, 31);
  PNXQueryLocalFenceStatusByCustomLocationRequest at(std::string(" "), {39.9, 116.4}, 1,
                                                     std::nullopt, 32);
  const char* located = "查询监控对象和客户端地理围栏的位置关系成功";
  expectAnswers(*fenceDelegate_,
                {
                    {[&] { fence_.queryLocalFenceStatusWith(&status, fenceDelegate_); },
                     {"onQueryLocalFenceStatus", 0, located, 31}},
                    {[&] { fence_.queryLocalFenceStatusByCustomLocationWith(&at, fenceDelegate_); },
                     {"onQueryLocalFenceStatusByCustomLocation", 0, located, 32}},
                });
}

TEST_F(LocalActionTest, CreateAndUpdateDropFencesThatAreNotExactlyALocalCircle) {
  PNXCreateLocalFenceRequest create(circle(100), 41);
  fence_.createLocalFenceWith(&create, fenceDelegate_);
  ASSERT_EQ(fenceDelegate_->answers().size(), 1u);
  const auto id =
      static_cast<std::uint64_t>(fenceDelegate_->answers()[0].json.find("fence_id")->toInteger());

  auto server = std::make_shared<PNXServerCircleFence>(korva::Coordinate{39.9, 116.4}, 300, 1, 0,
                                                       "far", std::string("car-9"));
  auto derived = std::make_shared<DerivedLocalCircle>();
  derived->center = {39.9, 116.4};
  derived->radius = 300;
  derived->coordType = 1;
  derived->monitoredObject = "car-9";
  for (const std::shared_ptr<PNXBaseFence>& foreign :
       {std::shared_ptr<PNXBaseFence>(server), std::shared_ptr<PNXBaseFence>(derived)}) {
    PNXCreateLocalFenceRequest createForeign(foreign, 42);
    PNXUpdateLocalFenceRequest updateForeign(id, foreign, 43);
    fence_.createLocalFenceWith(&createForeign, fenceDelegate_);
    fence_.updateLocalFenceWith(&updateForeign, fenceDelegate_);
  }
  EXPECT_EQ(fenceDelegate_->answers().size(), 1u);
  EXPECT_EQ(fences(), 1);
  PNXQueryLocalFenceRequest list(std::nullopt, std::nullopt, 44);
  fence_.queryLocalFenceWith(&list, fenceDelegate_);
  ASSERT_EQ(fenceDelegate_->answers().size(), 2u);
  const korva::Value listed = fenceDelegate_->answers()[1].json;
  EXPECT_DOUBLE_EQ(listed.find("fences")->ifArray()->front().find("radius")->toDouble(), 100);
}

TEST_F(LocalActionTest, ADelegateWithoutTheCallbackGetsNothingAndNothingIsDone) {
  fenceDelegate_->declined = {FenceMethod::onCreateLocalFence,
                              FenceMethod::onDeleteLocalFence,
                              FenceMethod::onUpdateLocalFence,
                              FenceMethod::onQueryLocalFence,
                              FenceMethod::onQueryLocalFenceStatus,
                              FenceMethod::onQueryLocalFenceStatusByCustomLocation,
                              FenceMethod::onQueryLocalFenceHistoryAlarm};
  trackDelegate_->declined = {TrackMethod::onQueryTrackCacheInfo, TrackMethod::onClearTrackCache};
  PNXCreateLocalFenceRequest create(circle(100), 51);
  PNXUpdateLocalFenceRequest update(1, nullptr, 52);
  PNXQueryLocalFenceStatusRequest status(std::string(), std::nullopt, 53);
  PNXClearTrackCacheRequest clear(std::nullopt, 0, 54);
  for (const std::shared_ptr<FenceRecorder>& d :
       {fenceDelegate_, std::shared_ptr<FenceRecorder>()}) {
    fence_.createLocalFenceWith(&create, d);
    fence_.createLocalFenceWith(nullptr, d);
    fence_.updateLocalFenceWith(&update, d);
    fence_.deleteLocalFenceWith(nullptr, d);
    fence_.queryLocalFenceWith(nullptr, d);
    fence_.queryLocalFenceStatusWith(&status, d);
    fence_.queryLocalFenceStatusByCustomLocationWith(nullptr, d);
    fence_.queryLocalFenceHistoryAlarmWith(nullptr, d);
  }
  for (const std::shared_ptr<TrackRecorder>& d :
       {trackDelegate_, std::shared_ptr<TrackRecorder>()}) {
    track_.clearTrackCacheWith(&clear, d);
    track_.queryTrackCacheInfoWith(nullptr, d);
  }
  EXPECT_TRUE(fenceDelegate_->answers().empty());
  EXPECT_TRUE(trackDelegate_->answers().empty());
  EXPECT_EQ(fences(), 0);
  EXPECT_EQ(cachedRows(), 2);
}

}  // namespace
}  // namespace querytest
