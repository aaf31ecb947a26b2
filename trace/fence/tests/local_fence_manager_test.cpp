/*
 * Runs the local fence manager against the real store and checks the JSON answers it gives.
 * Requests go through small helpers of the LocalFences fixture; a Recorder delegate parses and
 * keeps each answer, and because answers come synchronously the helper can return the newest one
 * at once. Status 0 is success, 1 an internal error and 2 a refused parameter. Where an answer
 * cannot show the effect, or a row must be damaged or backdated, the tests work on the tables
 * directly.
 */
#include "trace/fence/PNXLocalFenceManager.h"

#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXStaticData.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "trace/coord/PNXCoordtrans.h"
#include "trace/fence/tests/fence_store_fixture.h"
#include "trace/store/PNXSqliteManager.h"

namespace {

// Routes all seven fence callbacks into one list of parsed answers, so a test need not care which
// callback was used.
class Recorder : public PNXFenceDelegate {
 public:
  void onCreateLocalFence(korva::Data d) override { keep(d); }
  void onUpdateLocalFence(korva::Data d) override { keep(d); }
  void onDeleteLocalFence(korva::Data d) override { keep(d); }
  void onQueryLocalFence(korva::Data d) override { keep(d); }
  void onQueryLocalFenceStatus(korva::Data d) override { keep(d); }
  void onQueryLocalFenceStatusByCustomLocation(korva::Data d) override { keep(d); }
  void onQueryLocalFenceHistoryAlarm(korva::Data d) override { keep(d); }

  // The list is never cleared, so a request that gets no answer leaves the one before it as the
  // last.
  korva::Value last() const { return answers.empty() ? korva::Value() : answers.back(); }
  std::vector<korva::Value> answers;

 private:
  void keep(const korva::Data& d) {
    answers.push_back(*korva::Value::fromJson(
        std::string_view(reinterpret_cast<const char*>(d.data()), d.size())));
    // Answers come after the store access: the store may be used again here.
    EXPECT_TRUE(PNXSqliteManager::defaultManager()->inDatabase([](PNXDatabase&) {}));
  }
};

using Fence = std::shared_ptr<PNXLocalCircleFence>;

// Builds a fence from defaults that pass the checks, so that a case spells out only what it is
// about. Name and object are optional so that an absent value and an empty string can be tested
// separately.
Fence circle(korva::Coordinate centre, double radius, std::uint8_t type = 1,
             std::uint64_t denoise = 0, std::optional<std::string> object = "car-7",
             std::optional<std::string> name = "home") {
  return std::make_shared<PNXLocalCircleFence>(centre, radius, type, denoise, std::move(name),
                                               std::move(object));
}

// Each helper sends one request with a fixed or given tag and returns the newest recorded answer.
class LocalFences : public FenceStoreTest {
 protected:
  korva::Value create(const Fence& fence, std::uint64_t tag = 1) {
    manager().createLocalCircleFenceWith(PNXCreateLocalFenceRequest(fence, tag), recorder_);
    return recorder_->last();
  }
  korva::Value update(std::uint64_t id, const Fence& fence) {
    manager().updateLocalCircleFenceWith(PNXUpdateLocalFenceRequest(id, fence, 2), recorder_);
    return recorder_->last();
  }
  // Without ids and object the listing covers all fences in the store, which the tests use to see
  // what a request left behind.
  korva::Value list(std::optional<PNXFenceIDList> ids = {},
                    std::optional<std::string> object = {}) {
    manager().queryLocalFenceWith(PNXQueryLocalFenceRequest(std::move(object), std::move(ids), 3),
                                  recorder_);
    return recorder_->last();
  }
  // Asks for car-7 without a choice of fences; a zero start or end leaves that limit unspecified.
  korva::Value history(std::uint64_t start, std::uint64_t end) {
    manager().queryLocalFenceHistoryAlarmWith(
        PNXQueryLocalFenceHistoryAlarmRequest("car-7", {}, start, end, 4), recorder_);
    return recorder_->last();
  }
  static PNXLocalFenceManager& manager() { return PNXLocalFenceManager::defaultManager(); }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

void expectAnswer(const korva::Value& answer, std::int64_t status, const std::string& message) {
  // Returns from this helper when the status is missing, so that the next line does not follow a
  // null pointer. ASSERT needs a function returning void for this.
  ASSERT_NE(answer.find("status"), nullptr);
  EXPECT_EQ(answer.find("status")->toInteger(), status);
  EXPECT_EQ(answer.find("message")->toText(), message);
}

// The order of the checks is visible in the message: the fence with radius -1 also has an empty
// object, yet the radius is what gets reported. A NaN radius is not below zero, so it passes that
// check and ends as an internal error with status 1 instead.
TEST_F(LocalFences, CreateChecksStopAtTheFirstFailure) {
  struct Case {
    Fence fence;
    std::int64_t status;
    std::string message;
  } cases[] = {
      {circle({90.000001, 0}, 10), 2, "圆心坐标的经纬度范围错误"},
      {circle({0, -180.5}, 10), 2, "圆心坐标的经纬度范围错误"},
      {circle({30, 120}, -1, 1, 0, ""), 2, "radius不能为负数"},
      {circle({30, 120}, 5, 1, 0, ""), 2,
       "客户端围栏的被监控对象，monitoredObject属性必须为非空字符串"},
      {circle({30, 120}, 5, 1, 0, std::nullopt), 2,
       "客户端围栏的被监控对象，monitoredObject属性必须为非空字符串"},
      {circle({30, 120}, 5, 4), 2, "客户端围栏的坐标类型不合法"},
      {circle({30, 120}, 5, 0), 2, "客户端围栏的坐标类型不合法"},
      {circle({30, 120}, NAN), 1, "SDK地理围栏服务内部错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    korva::Value answer = create(c.fence, 77);
    expectAnswer(answer, c.status, c.message);
    // The request's tag comes back in refusals too, so a caller can match them.
    EXPECT_EQ(answer.find("tag")->toInteger(), 77);
  }
  EXPECT_EQ(list().find("size")->toInteger(), 0);

  // The limits themselves are allowed: latitude 90, longitude 180 and radius 0.
  korva::Value made = create(circle({90, 180}, 0));
  expectAnswer(made, 0, "创建客户端圆形地理围栏成功");
  EXPECT_GT(made.find("fence_id")->toInteger(), 0);
}

// The fence is created with WGS-84 coordinates, type 1, but listed in kr09. The listing carries no
// status; that takes the separate status query, which gives 2 as long as nothing has been
// evaluated.
TEST_F(LocalFences, NewFenceListsInKr09AndReadsUnknownUntilEvaluated) {
  std::int64_t id = create(circle({39.915, 116.404}, 150, 1, 30)).find("fence_id")->toInteger();
  // Id and object are given together, and the fence matches both.
  korva::Value answer = list({{static_cast<std::uint64_t>(id)}}, "car-7");
  expectAnswer(answer, 0, "查询客户端地理围栏成功");
  ASSERT_EQ(answer.find("size")->toInteger(), 1);
  // Refers into the named answer, which has to outlive it.
  const korva::Value& fence = (*answer.find("fences")->ifArray())[0];
  korva::Coordinate kr = PNXCoordtrans::coordtrans({39.915, 116.404}, 1, 3);
  EXPECT_DOUBLE_EQ(fence.find("latitude")->toDouble(), kr.latitude);
  EXPECT_DOUBLE_EQ(fence.find("longitude")->toDouble(), kr.longitude);
  EXPECT_EQ(fence.find("radius")->toDouble(), 150);
  EXPECT_EQ(fence.find("denoise_accuracy")->toDouble(), 30);
  EXPECT_EQ(fence.find("name")->toText(), "home");
  EXPECT_EQ(fence.find("shape")->toInteger(), 0);
  EXPECT_EQ(fence.find("monitored_object")->toText(), "car-7");
  EXPECT_EQ(fence.find("status"), nullptr);

  manager().queryLocalFenceStatusWith(PNXQueryLocalFenceStatusRequest("car-7", {}, 5), recorder_);
  expectAnswer(recorder_->last(), 0, "查询监控对象和客户端地理围栏的位置关系成功");
  EXPECT_EQ((*recorder_->last().find("monitored_statuses")->ifArray())[0]
                .find("monitored_status")
                ->toInteger(),
            2);

  // Ids of another object's fences select nothing.
  manager().queryLocalFenceStatusWith(
      PNXQueryLocalFenceStatusRequest("bus-1", PNXFenceIDList{static_cast<std::uint64_t>(id)}, 5),
      recorder_);
  EXPECT_EQ(recorder_->last().find("size")->toInteger(), 0);
  // An empty object is refused with status 2, unlike an unknown one, which succeeds with no
  // entries.
  manager().queryLocalFenceStatusWith(PNXQueryLocalFenceStatusRequest("", {}, 5), recorder_);
  expectAnswer(recorder_->last(), 2,
               "查询被监控对象与客户端地理围栏的位置关系，必须指定monitoredObject属性");
}

// Walks from refused updates, through one that gives nothing, to one that gives only a radius,
// comparing the listed fence with its first state. Refusals come first so that any change they
// made would show up in the comparison.
TEST_F(LocalFences, UpdateReplacesOnlyWhatIsGiven) {
  std::int64_t id = create(circle({39.915, 116.404}, 150, 1, 30)).find("fence_id")->toInteger();
  // Copies the entry, since the listing it comes from is a temporary that ends with this
  // statement.
  korva::Value before = (*list().find("fences")->ifArray())[0];

  struct Case {
    Fence fence;
    std::int64_t status;
    std::string message;
  } refusals[] = {
      {circle({30, 120}, -1), 2, "圆形地理围栏的半径radius不能为负数"},
      {circle({91, 120}, 5), 2, "圆形地理围栏的经纬度范围错误"},
      {circle({30, 120}, 5, 9), 2, "客户端围栏的坐标类型不合法"},
  };
  for (const Case& c : refusals)
    expectAnswer(update(static_cast<std::uint64_t>(id), c.fence), c.status, c.message);
  // The message repeats the id that was asked for.
  expectAnswer(update(42, circle({30, 120}, 5)), 2, "fenceID为 42 的客户端地理围栏不存在");

  // Centre 0,0, radius 0, denoise 0 and empty strings each count as not given. The update succeeds
  // and every listed value stays as it was.
  expectAnswer(update(static_cast<std::uint64_t>(id), circle({0, 0}, 0, 1, 0, "", "")), 0,
               "更新客户端圆形地理围栏成功");
  korva::Value unchanged = (*list().find("fences")->ifArray())[0];
  for (const char* key :
       {"latitude", "longitude", "radius", "denoise_accuracy", "name", "monitored_object"}) {
    EXPECT_EQ(*unchanged.find(key), *before.find(key)) << key;
  }

  // Only the radius is given here; absent name and object behave like the empty ones above. The
  // radius goes from 150 to 400, while the centre and the denoise value of 30 remain.
  expectAnswer(
      update(static_cast<std::uint64_t>(id), circle({0, 0}, 400, 1, 0, std::nullopt, std::nullopt)),
      0, "更新客户端圆形地理围栏成功");
  korva::Value wider = (*list().find("fences")->ifArray())[0];
  EXPECT_EQ(wider.find("radius")->toDouble(), 400);
  EXPECT_EQ(*wider.find("latitude"), *before.find("latitude"));
  EXPECT_EQ(wider.find("denoise_accuracy")->toDouble(), 30);

  // A row of another shape keeps its shape.
  store_->inDatabase(
      [](PNXDatabase& db) { db.executeUpdate("update fence_entity set shape = 1"); });
  // The centre and radius are valid here, so it is the stored shape 1 that makes a circle update
  // fail.
  expectAnswer(update(static_cast<std::uint64_t>(id), circle({30, 120}, 5)), 2,
               "客户端地理围栏的形状不能改变");
}

// Shows the evaluation that follows an update. The first one settles the fence from 2 to inside,
// which it must do before leaving can count as an exit; the second moves the centre instead of the
// device. Its radius of 0 means not given, so the 600 m stay in force against a distance of about
// 5 km.
TEST_F(LocalFences, UpdateThatMovesTheBoundaryPastTheDeviceAlarmsAtOnce) {
  std::int64_t id = create(circle({39.915, 116.404}, 500)).find("fence_id")->toInteger();
  // Both positions must be set, because a fence stays at status 2 while there is no previous one.
  PNXStaticData::setCurrentLocation({39.915, 116.404, 0, 0, 0, 10, 100});
  PNXStaticData::setPreviousLocation({39.9151, 116.404, 0, 0, 0, 10, 90});
  // The answer to this update evaluates: 2 -> inside, no alarm.
  update(static_cast<std::uint64_t>(id), circle({0, 0}, 600));
  // Moving the centre 5 km away leaves the device outside: an exit alarm.
  expectAnswer(update(static_cast<std::uint64_t>(id), circle({39.96, 116.404}, 0)), 0,
               "更新客户端圆形地理围栏成功");
  korva::Value alarms = history(0, 0);
  expectAnswer(alarms, 0, "查询客户端地理围栏的历史报警信息成功");
  // The evaluation stamps alarms with gather times; 100 is long ago.
  EXPECT_EQ(alarms.find("size")->toInteger(), 0);
  std::int64_t count = 0;
  // The alarm is stamped 100, far outside the window of the history query, so the table itself has
  // to be counted.
  store_->inDatabase([&](PNXDatabase& db) {
    count = db.executeQuery("select count(*) as n from local_fence_alarm where action = 'exit'")
                ->value(0, "n")
                .toInteger();
  });
  EXPECT_EQ(count, 1);
}

// The two fences belong to different objects, so an empty list can only result if a request
// without object and ids is not limited to the current entity.
TEST_F(LocalFences, DeleteWithoutSelectionRemovesEveryFence) {
  create(circle({30, 120}, 5));
  create(circle({31, 121}, 5, 1, 0, "bus-1"));
  manager().deleteLocalFenceWith(PNXDeleteLocalFenceRequest({}, {}, 6), recorder_);
  expectAnswer(recorder_->last(), 0, "删除客户端地理围栏成功");
  EXPECT_EQ(list().find("size")->toInteger(), 0);
}

// Centre and radius are kept in the info blob. Once that no longer parses, neither the listing nor
// the computed relation can be given, and the whole answer becomes status 1.
TEST_F(LocalFences, UnreadableFenceInfoIsAnInternalError) {
  create(circle({30, 120}, 5));
  store_->inDatabase(
      [](PNXDatabase& db) { db.executeUpdate("update fence_entity set info = X'7b7b'"); });
  expectAnswer(list(), 1, "SDK地理围栏服务内部错误");
  manager().queryLocalFenceStatusByCustomLocationWith(
      PNXQueryLocalFenceStatusByCustomLocationRequest("car-7", {30, 120}, 1, {}, 8), recorder_);
  expectAnswer(recorder_->last(), 1, "SDK地理围栏服务内部错误");
}

// Tries the fence centre, a point about 3.9 km north of it that lies outside the 500 m radius, and
// two refused inputs. A relation of -1 marks the cases whose answer has no entry to look at.
TEST_F(LocalFences, StatusAtACustomLocationIsComputedWithoutStoringIt) {
  std::int64_t id = create(circle({39.915, 116.404}, 500)).find("fence_id")->toInteger();
  struct Case {
    korva::Coordinate where;
    std::uint8_t type;
    std::int64_t status;
    std::string message;
    std::int64_t relation;
  } cases[] = {
      {{39.915, 116.404}, 1, 0, "查询监控对象和客户端地理围栏的位置关系成功", 0},
      {{39.95, 116.404}, 1, 0, "查询监控对象和客户端地理围栏的位置关系成功", 1},
      {{-91, 116.404}, 1, 2, "自定义位置坐标的经纬度范围错误", -1},
      {{39.915, 116.404}, 4, 2, "自定义位置坐标的坐标类型不合法", -1},
  };
  for (const Case& c : cases) {
    manager().queryLocalFenceStatusByCustomLocationWith(
        PNXQueryLocalFenceStatusByCustomLocationRequest("car-7", c.where, c.type, {}, 8),
        recorder_);
    expectAnswer(recorder_->last(), c.status, c.message);
    if (c.relation >= 0) {
      // Keeps a copy alive, because last() returns by value and the entry below refers into it.
      const korva::Value answer = recorder_->last();
      const korva::Value& entry = (*answer.find("monitored_statuses")->ifArray())[0];
      EXPECT_EQ(entry.find("fence_id")->toInteger(), id);
      EXPECT_EQ(entry.find("monitored_status")->toInteger(), c.relation);
    }
  }
  // Leaving the object out is refused even though the location is valid.
  manager().queryLocalFenceStatusByCustomLocationWith(
      PNXQueryLocalFenceStatusByCustomLocationRequest({}, {39.915, 116.404}, 1, {}, 8), recorder_);
  expectAnswer(
      recorder_->last(), 2,
      "根据指定的位置，查询被监控对象与客户端地理围栏的位置关系，必须指定monitoredObject属性");
}

// Checks which alarms fall into the queried window and which windows are refused. A start more
// than seven days back, an end in the future and an end before the start each give status 2.
TEST_F(LocalFences, AlarmHistoryWindowsAndTheirChecks) {
  const std::uint64_t now = korva::Clock::unixSeconds();
  const std::uint64_t day = 86400;
  // Writes an alarm with a chosen time. The first blob is an empty JSON object and becomes the
  // alarm point; the second is not JSON and becomes the previous point.
  auto addAlarm = [this](std::uint64_t time, const char* object) {
    store_->inDatabase([&](PNXDatabase& db) {
      db.executeUpdate("insert into local_fence_alarm values(?,?,?,?,?,?,?,?)",
                       {korva::Value(), korva::Value(1), korva::Value("home"), korva::Value(object),
                        korva::Value("enter"), korva::Value(time),
                        korva::Value(korva::Data{'{', '}'}), korva::Value(korva::Data{'x'})});
    });
  };
  // Three alarms for car-7, at 100 seconds, 5 days and 9 days ago, and one for another object that
  // must not appear in any count.
  addAlarm(now - 100, "car-7");
  addAlarm(now - 5 * day, "car-7");
  addAlarm(now - 9 * day, "car-7");
  addAlarm(now - 100, "bus-1");

  struct Case {
    std::uint64_t start, end;
    std::int64_t status;
    std::string message;
    std::int64_t size;
  } cases[] = {
      {now - 8 * day, 0, 2,
       "查询客户端地理围栏的历史报警信息，若指定startTime，该时间戳必须在7天前到当前时间的范围内",
       0},
      {0, now + 100, 2,
       "查询客户端地理围栏的历史报警信息，若指定endTime，该时间戳必须在7天前到当前时间的范围内", 0},
      {now - day, now - 2 * day, 2,
       "查询客户端地理围栏的历史报警信息，endTime的值不能小于startTime的值", 0},
      {0, 0, 0, "查询客户端地理围栏的历史报警信息成功", 2},
      {0, now - 3 * day, 0, "查询客户端地理围栏的历史报警信息成功", 2},
      {now - 100, now - 100, 0, "查询客户端地理围栏的历史报警信息成功", 1},
  };
  // With neither limit, the 100-second and 5-day alarms are found and the 9-day one is not. With
  // only an end 3 days ago, the 5-day and 9-day alarms make two, so the lower limit is then not
  // seven days before now. Equal start and end still find the alarm at that second, so both limits
  // are inclusive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    korva::Value answer = history(c.start, c.end);
    expectAnswer(answer, c.status, c.message);
    if (c.status == 0) {
      EXPECT_EQ(answer.find("size")->toInteger(), c.size);
    }
  }
  // A start 200 seconds ago leaves only the newest car-7 alarm, so entry 0 is known.
  korva::Value answer = history(now - 200, 0);
  const korva::Value& entry = (*answer.find("alarms")->ifArray())[0];
  EXPECT_EQ(entry.find("action")->toText(), "enter");
  EXPECT_NE(entry.find("alarm_point"), nullptr);
  EXPECT_EQ(entry.find("pre_point"), nullptr);  // not JSON: left out

  manager().queryLocalFenceHistoryAlarmWith(PNXQueryLocalFenceHistoryAlarmRequest("", {}, 0, 0, 4),
                                            recorder_);
  expectAnswer(recorder_->last(), 2,
               "查询客户端地理围栏的历史报警信息，必须指定monitoredObject属性");
}

}  // namespace
