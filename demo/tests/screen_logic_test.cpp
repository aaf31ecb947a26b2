// What the service and cache screens decide without a screen: the result
// table of every service call, fence-alarm texts, and the readings of their
// answers and fields.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXPushMessage.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "demo/cache/LUCacheManageViewController.h"
#include "demo/common/LUMapFit.h"
#include "demo/common/LUScreenAnswers.h"
#include "demo/service/LUServiceManager.h"

namespace {

using Op = LUServiceOperation;
// An empty value means the result leaves the flag as it was, which differs from false, which
// clears it.
constexpr std::optional<bool> kStays = std::nullopt;

// One row of the result table: the call and its code, then the three texts and the two flag
// changes expected for them.
struct ResultCase {
  Op op;
  std::uint64_t code;
  const char* log;
  const char* title;
  const char* message;
  std::optional<bool> service, gather;
};

TEST(DemoServiceResults, EveryCodeHasItsLineTitleMessageAndFlagChange) {
  // Codes have meaning only together with their operation. For example, 6 is a success for
  // StopGather but an unknown result for StopService and StartGather, and 10 is unknown for
  // StartService but means still stopping for StopService. Unknown codes share the title "通知" and
  // change neither flag.
  const ResultCase cases[] = {
      {Op::StartService, 0, "轨迹服务开启成功", "轨迹服务开启成功", "成功登录到服务端", true,
       kStays},
      // Not connected yet, but running: the service retries by itself.
      {Op::StartService, 1, "轨迹服务开启成功", "轨迹服务开启成功",
       "当前网络不畅，未登录到服务端。网络恢复后SDK会自动重试", true, kStays},
      {Op::StartService, 2, "轨迹服务开启失败", "轨迹服务开启失败",
       "参数错误,点击右上角设置按钮设置参数", kStays, kStays},
      {Op::StartService, 3, "轨迹服务开启失败", "轨迹服务开启失败", "SDK服务内部出现错误", false,
       kStays},
      {Op::StartService, 4, "轨迹服务开启失败", "轨迹服务开启失败", "网络异常", kStays, kStays},
      {Op::StartService, 5, "轨迹服务开启失败", "轨迹服务开启失败",
       "鉴权失败，请检查AK和MCODE等配置信息", false, kStays},
      {Op::StartService, 7, "轨迹服务开启失败", "轨迹服务开启失败",
       "已经成功开启服务，请勿重复开启", kStays, kStays},
      {Op::StartService, 10, "轨迹服务开启失败", "通知", "轨迹服务开启结果未知", kStays, kStays},
      {Op::StopService, 8, "轨迹服务停止成功", "轨迹服务停止成功", "SDK已停止工作", false, false},
      {Op::StopService, 9, "轨迹服务停止失败", "轨迹服务停止失败", "还没有开启服务，无法停止服务",
       false, kStays},
      {Op::StopService, 10, "轨迹服务停止失败", "轨迹服务停止失败", "正在停止服务，请稍后再试",
       kStays, kStays},
      {Op::StopService, 6, "轨迹服务停止失败", "通知", "轨迹服务停止结果未知", kStays, kStays},
      {Op::StartGather, 0, "开始采集成功", "开始采集成功", "开始采集成功", kStays, true},
      {Op::StartGather, 1, "开始采集失败", "开始采集失败", "已经在采集轨迹，请勿重复开始", kStays,
       true},
      {Op::StartGather, 2, "开始采集失败", "开始采集失败", "开始采集必须在开始服务之后调用", kStays,
       kStays},
      {Op::StartGather, 4, "开始采集失败", "开始采集失败", "没有开启后台定位权限", kStays, kStays},
      {Op::StartGather, 6, "开始采集失败", "通知", "开始采集轨迹的结果未知", kStays, kStays},
      {Op::StopGather, 6, "停止采集成功", "停止采集成功", "SDK停止采集本设备的轨迹信息", kStays,
       false},
      {Op::StopGather, 7, "停止采集失败", "停止采集失败", "还没有开始采集，无法停止", kStays,
       false},
      {Op::StopGather, 0, "停止采集失败", "通知", "停止采集轨迹的结果未知", kStays, kStays},
  };
  for (const ResultCase& c : cases) {
    // The checks below don't stop the loop, so the trace tells which row a failure belongs to.
    SCOPED_TRACE("operation " + std::to_string(static_cast<unsigned>(c.op)) + " code " +
                 std::to_string(c.code));
    const LUServiceResult r = serviceResultFor(c.op, c.code);
    EXPECT_EQ(r.logLine, c.log);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.message, c.message);
    // Comparing the optionals keeps "no change" apart from false: a result that clears a flag it
    // should leave alone fails here.
    EXPECT_EQ(r.serviceStarted, c.service);
    EXPECT_EQ(r.gatherStarted, c.gather);
  }
}

// A later failed login leaves the service idle, so the flag a retrying
// start set earlier must drop.
TEST(DemoServiceResults, FlagsFollowTheAnswersInOrder) {
  // The manager is shared by the whole process, so it is reset first to keep flags left by other
  // tests out of this sequence.
  auto& manager = *LUServiceManager::defaultManager();
  manager.resetForLaunch();
  manager.onStartService(1);
  EXPECT_TRUE(manager.isServiceStarted());
  // Code 7 carries no flag change, so the true set by code 1 must survive it; code 5 then clears
  // it.
  manager.onStartService(7);
  EXPECT_TRUE(manager.isServiceStarted());
  manager.onStartService(5);
  EXPECT_FALSE(manager.isServiceStarted());
  manager.onStartService(0);
  // Both flags are raised again first, so that the stop has something to clear in each.
  manager.onStartGather(0);
  manager.onStopService(8);  // gathering ends with the service
  EXPECT_FALSE(manager.isServiceStarted());
  EXPECT_FALSE(manager.isGatherStarted());
}

// Builds a fence alarm with fixed names; the tests vary just the fence kind, the action and the
// time in seconds since 1970.
std::shared_ptr<PNXPushMessage> alarm(std::uint16_t type, std::uint64_t action,
                                      std::uint64_t loctime) {
  auto content = std::make_shared<PNXPushMessageFenceAlarmContent>();
  content->fenceName = "north-gate";
  content->monitoredObject = "van-17";
  content->actionType = action;
  content->currentPoint = std::make_shared<PNXFenceAlarmLocationPoint>();
  content->currentPoint->loctime = loctime;
  auto message = std::make_shared<PNXPushMessage>();
  message->type = type;
  message->content = content;
  return message;
}

TEST(DemoServiceResults, FenceAlarmTextsByKindActionAndZone) {
  const char* before = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer serves only to tell an unset TZ from an empty one.
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  auto server = fenceAlarmText(*alarm(3, 1, 1700000000));
  ASSERT_TRUE(server);
  EXPECT_EQ(server->title, "服务端围栏 报警");
  // Shanghai is eight hours ahead of UTC, so 22:13:20 on the 14th becomes 06:13:20 on the 15th. A
  // text formatted in UTC would show the wrong day as well.
  EXPECT_EQ(server->body, "终端 「van-17」 在 2023-11-15 06:13:20 进入 服务端围栏「north-gate」");
  auto local = fenceAlarmText(*alarm(4, 2, 1700000000));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->title, "客户端围栏 报警");
  EXPECT_EQ(local->body, "终端 「van-17」 在 2023-11-15 06:13:20 离开 客户端围栏「north-gate」");
  // Any action but 1 reads as leaving.
  EXPECT_NE(fenceAlarmText(*alarm(3, 7, 1700000000))->body.find(" 离开 "), std::string::npos);
  // The types on either side of 3 and 4 give no text at all, whatever their content.
  for (std::uint16_t other : {0, 1, 2, 5}) EXPECT_FALSE(fenceAlarmText(*alarm(other, 1, 0)));
  if (before)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(DemoCacheAnswers, SummaryLinesInAnswerOrderWithTheirCounts) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The first start time has a fraction, which must be dropped: 1700000000.9 reads as 22:13:20,
  // where rounding would give 22:13:21. The end is 600 seconds later, hence 22:23:20.
  auto summary = lu::decodeCacheSummary(
      R"({"status":0,"message":"查询客户端轨迹缓存信息成功","result":[
          {"entity_name":"van-17","start_time":1700000000.9,"end_time":1700000600,"total":61},
          {"entity_name":"bike-2","start_time":1700000100,"end_time":1700000100,"total":1}]})");
  ASSERT_TRUE(summary);
  // Lines are joined by a break with none after the last, and equal start and end times still make
  // a full line.
  EXPECT_EQ(
      cacheSummaryMessage(summary->entries),
      "终端 「van-17」 缓存了从 2023-11-14 22:13:20 到 2023-11-14 22:23:20 的轨迹数据共 「61」条\n"
      "终端 「bike-2」 缓存了从 2023-11-14 22:15:00 到 2023-11-14 22:15:00 的轨迹数据共 「1」条");
  // An empty result list is a valid answer with an empty message, unlike text that isn't JSON,
  // which gives no summary.
  auto empty = lu::decodeCacheSummary(R"({"status":0,"result":[]})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(cacheSummaryMessage(empty->entries), "");
  auto failed = lu::decodeCacheSummary(R"({"status":1,"message":"SDK缓存管理服务内部错误"})");
  // An error status still decodes, so the caller can read the status and its message.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 1);
  EXPECT_EQ(failed->message, "SDK缓存管理服务内部错误");
  EXPECT_FALSE(lu::decodeCacheSummary("{not json"));
}

TEST(DemoServiceAnswers, ALatestPointOnlyWithSetInRangeNumbers) {
  using R = lu::LatestPointReading;
  // The rows from the third on each spoil one thing: the point is absent, not an object, holds
  // text for a number, has a zero latitude, or lies outside 90 or 180 degrees. A non-zero status
  // gives Failed even though its point is usable.
  const struct {
    const char* answer;
    R reading;
  } cases[] = {
      {R"({"status":0,"latest_point":{"latitude":39.905,"longitude":116.408,"radius":12,"loc_time":1700000000}})",
       R::Point},
      {R"({"status":0,"latest_point":{"latitude":39.905,"longitude":116.408}})", R::Point},
      {R"({"status":0})", R::NoPoint},
      {R"({"status":0,"latest_point":[1,2]})", R::NoPoint},
      {R"({"status":0,"latest_point":{"latitude":"39.9","longitude":116.4}})", R::NoPoint},
      {R"({"status":0,"latest_point":{"latitude":0,"longitude":116.4}})", R::NoPoint},
      {R"({"status":0,"latest_point":{"latitude":91,"longitude":116.4}})", R::NoPoint},
      {R"({"status":0,"latest_point":{"latitude":39.9,"longitude":-180.5}})", R::NoPoint},
      {R"({"status":3003,"latest_point":{"latitude":39.9,"longitude":116.4}})", R::Failed},
      {"<html>", R::NotJson},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(lu::decodeLatestPoint(c.answer).reading, c.reading);
  }
  // These reads pick rows by index, so the first two rows must keep their places. Radius and time
  // are optional and read as 0 when absent.
  const auto bare = lu::decodeLatestPoint(cases[1].answer).point;
  EXPECT_EQ(bare.radius, 0);
  EXPECT_EQ(bare.locTime, 0);
  const auto full = lu::decodeLatestPoint(cases[0].answer).point;
  EXPECT_DOUBLE_EQ(full.latitude, 39.905);
  EXPECT_DOUBLE_EQ(full.radius, 12);
  EXPECT_DOUBLE_EQ(full.locTime, 1700000000);
}

TEST(DemoCacheAnswers, SizeFieldsReadAsThePlatformReadsIntegers) {
  // Reading skips leading blanks, accepts a sign and stops at the first other character, so "
  // 120abc" gives 120. Values beyond 32 bits are held at the nearest limit, and the size is that
  // held value with negatives turned into 0. Leading zeros don't count as overflow, however many
  // there are.
  const struct {
    const char* text;
    std::int32_t value;
    std::uint64_t size;
  } cases[] = {
      {"64", 64, 64},
      {"  120abc", 120, 120},
      {"+50", 50, 50},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-5", -5, 0},  // passed as 0, which the SDK refuses, never as 2^64 - 5
      {"99999999999", 2147483647, 2147483647},
      {"-99999999999", INT32_MIN, 0},
      {"000000000000000000000000064", 64, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lu::intValueOfText(c.text), c.value);
    EXPECT_EQ(lu::cacheSizeOfText(c.text), c.size);
  }
}

TEST(DemoMapFit, TheBoxAroundTheNumbersWithAHundredthToSpare) {
  // Non-finite numbers stand in for coordinates that can't be placed on a map.
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  auto region = lu::regionFittingCoordinates(
      {{39.90, 116.40}, {nan, 116.0}, {39.91, 116.42}, {0, inf}, {39.905, 116.41}});
  ASSERT_TRUE(region);
  // A pair with one bad number is dropped whole; keeping 116.0 or 0 would stretch the box. What
  // remains runs from 39.90 to 39.91 and from 116.40 to 116.42, so the centre is 39.905, 116.41.
  EXPECT_DOUBLE_EQ(region->center.latitude, 39.905);
  EXPECT_DOUBLE_EQ(region->center.longitude, 116.41);
  // The extents are 0.01 and 0.02, and each gains 0.01. The tolerance absorbs the rounding of the
  // subtraction.
  EXPECT_NEAR(region->span.latitudeDelta, 0.02, 1e-12);
  EXPECT_NEAR(region->span.longitudeDelta, 0.03, 1e-12);
  // One coordinate: a 0.01-degree square around it.
  region = lu::regionFittingCoordinates({{39.905, 116.408}});
  ASSERT_TRUE(region);
  // With a single coordinate the extent is exactly zero, so centre and span can be compared
  // without a tolerance.
  EXPECT_EQ(region->center, (korva::Coordinate{39.905, 116.408}));
  EXPECT_EQ(region->span, (QRVCoordinateSpan{0.01, 0.01}));
  // Nothing usable: no region, so the map keeps its own.
  EXPECT_FALSE(lu::regionFittingCoordinates({}));
  // Coordinates that are all dropped count the same as an empty list.
  EXPECT_FALSE(lu::regionFittingCoordinates({{nan, nan}, {inf, 1}}));
}

}  // namespace
