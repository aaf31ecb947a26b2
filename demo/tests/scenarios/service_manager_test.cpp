// The service manager against the loopback gateway: starting without a
// name, a refused login, a real start with gathering whose packs are
// acknowledged, stopping twice, and fence alarms pushed by the gateway
// becoming notifications. Results are read as the service screen reads
// them: the notification each answer posts.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXPushMessage.h>
#include <KorvaTraceSDK/PNXTrackAction.h>

#include <mutex>

#include "demo/common/LUConst.h"
#include "demo/common/LUScreenAnswers.h"
#include "demo/service/LUServiceManager.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/notification_center.h"
#include "platform/device/device.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/application.h"
#include "tools/trace-service/messages.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

struct Posted {
  std::uint64_t type;
  std::string title, message;
  bool operator==(const Posted&) const = default;
};

// What the manager posts, as an observer of the result notification.
class Results {
 public:
  Results() {
    token_ = korva::NotificationCenter::defaultCenter().addObserver(
        this, LUServiceOperationResultNotification, nullptr, [this](const korva::Notification& n) {
          std::lock_guard lock(mutex_);
          posted_.push_back({static_cast<std::uint64_t>(n.userInfo.find("type")->toInteger()),
                             *n.userInfo.find("title")->ifText(),
                             *n.userInfo.find("message")->ifText()});
        });
  }
  ~Results() { korva::NotificationCenter::defaultCenter().removeObserver(token_); }
  // Waits for the next result and takes it.
  std::optional<Posted> next(DemoFixture& demo) {
    std::optional<Posted> taken;
    demo.driver().waitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          if (posted_.empty()) return false;
          taken = posted_.front();
          posted_.erase(posted_.begin());
          return true;
        },
        20s);
    return taken;
  }

 private:
  korva::NotificationCenter::Token token_ = 0;
  std::mutex mutex_;
  std::vector<Posted> posted_;
};

std::size_t cachedPoints() {
  struct Probe : PNXTrackDelegate {
    std::string answer;
    void onQueryTrackCacheInfo(korva::Data response) override {
      answer.assign(response.begin(), response.end());
    }
  };
  auto probe = std::make_shared<Probe>();
  const PNXQueryTrackCacheInfoRequest request(std::nullopt, 0, 1);
  PNXTrackAction::sharedInstance().queryTrackCacheInfoWith(&request, probe);
  std::size_t total = 0;
  if (auto summary = lu::decodeCacheSummary(probe->answer))
    for (const auto& e : summary->entries) total += static_cast<std::size_t>(std::stoll(e.total));
  return total;
}

std::shared_ptr<PNXPushMessage> alarmOfType(std::uint16_t type) {
  auto content = std::make_shared<PNXPushMessageFenceAlarmContent>();
  content->fenceName = "depot";
  content->monitoredObject = "van-17";
  content->actionType = 1;
  content->currentPoint = std::make_shared<PNXFenceAlarmLocationPoint>();
  content->currentPoint->loctime = 1700000000;
  auto message = std::make_shared<PNXPushMessage>();
  message->type = type;
  message->content = content;
  return message;
}

TEST(DemoServiceManager, StartsStopsGathersAndTurnsAlarmsIntoNotifications) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  DemoFixture demo("service-manager");
  std::string error;
  auto route = korva::RouteFileSource::load(KORVA_TOUR_ROUTE, &error);
  ASSERT_TRUE(route) << error;
  korva::LocationManager::setPositionSource(route);
  auto& manager = *LUServiceManager::defaultManager();
  Results results;
  ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));

  // No entity name: refused at once, nothing reaches the gateway.
  manager.startServiceWithOption(PNXStartServiceOption(std::nullopt));
  EXPECT_EQ(results.next(demo),
            (Posted{0, "轨迹服务开启失败", "参数错误,点击右上角设置按钮设置参数"}));
  EXPECT_FALSE(manager.isServiceStarted());
  EXPECT_TRUE(demo.gateway().journal().logins.empty());

  // A refused login leaves the service idle.
  ts::Faults refuse;
  refuse.refuse_login = true;
  demo.gateway().set_faults(refuse);
  manager.startServiceWithOption(PNXStartServiceOption("van-17"));
  EXPECT_EQ(results.next(demo),
            (Posted{0, "轨迹服务开启失败", "鉴权失败，请检查AK和MCODE等配置信息"}));
  EXPECT_FALSE(manager.isServiceStarted());
  demo.gateway().set_faults({});

  // A real start, then gathering: the route's fixes are packed and
  // acknowledged.
  manager.startServiceWithOption(PNXStartServiceOption("van-17"));
  EXPECT_EQ(results.next(demo), (Posted{0, "轨迹服务开启成功", "成功登录到服务端"}));
  EXPECT_TRUE(manager.isServiceStarted());
  const auto logins = demo.gateway().journal().logins;
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back().request.entity_name, "van-17");
  EXPECT_TRUE(logins.back().accepted);
  manager.startGather();
  EXPECT_EQ(results.next(demo), (Posted{2, "开始采集成功", "开始采集成功"}));
  EXPECT_TRUE(manager.isGatherStarted());
  manager.startGather();
  EXPECT_EQ(results.next(demo), (Posted{2, "开始采集失败", "已经在采集轨迹，请勿重复开始"}));
  EXPECT_TRUE(manager.isGatherStarted());
  demo.driver().advance(95s);
  ASSERT_TRUE(demo.gateway().wait_for([](const ts::Journal& j) {
    std::size_t stored = 0;
    for (const auto& p : j.packs) stored += p.ack == "sent" ? p.stored : 0;
    return stored >= 6;
  }));

  // A server fence alarm: its log line, a banner with the body, the badge;
  // becoming active clears the badge.
  ts::FenceAlarm alarm;
  alarm.fence_id = 5;
  alarm.fence = "north-gate";
  alarm.monitored_person = "van-17";
  alarm.action = 2;
  alarm.point.latitude = 39.91;
  alarm.point.longitude = 116.41;
  alarm.point.time = 1700000000;  // 2023-11-15 06:13:20 in Shanghai
  ts::Push push;
  push.info_type = 3;
  push.content = alarm.to_json();
  ASSERT_TRUE(demo.gateway().send_push(push));
  const std::string body = "终端 「van-17」 在 2023-11-15 06:13:20 离开 服务端围栏「north-gate」";
  auto banner = demo.run("expect log \"推送消息: " + body +
                         "\"\n"
                         "expect notification \"服务端围栏 报警\"\n"
                         "expect text \"" +
                         body +
                         "\"\n"
                         "screenshot \"fence-alarm.png\"\n"
                         "expect badge 1\n"
                         "app inactive\n"
                         "app active\n"
                         "expect badge 0\n");
  ASSERT_TRUE(banner) << banner.error();
  auto& center = korva::UserNotificationCenter::current();
  ASSERT_EQ(center.deliveredNotifications().size(), 1u);
  EXPECT_EQ(center.deliveredNotifications()[0].request.identifier,
            std::string(kPushMessageNotificationIdentifier) + body);
  EXPECT_EQ(center.deliveredNotifications()[0].request.content.body, body);

  // Two alarms with one body share one notification.
  center.removeAllDeliveredNotifications();
  ASSERT_TRUE(demo.gateway().send_push(push));
  ASSERT_TRUE(demo.gateway().send_push(push));
  ASSERT_TRUE(
      demo.gateway().wait_for([](const ts::Journal& j) { return j.push_acks.size() >= 3; }));
  ASSERT_TRUE(demo.run("wait 1s\n"));
  EXPECT_TRUE(demo.driver().waitUntil(
      [] { return korva::UserNotificationCenter::current().deliveredNotifications().size() == 1; },
      2s));
  ASSERT_TRUE(demo.run("wait 1s\n"));
  EXPECT_EQ(center.deliveredNotifications().size(), 1u);

  // Other push types say nothing; before system 10 only the line is written.
  const auto linesBefore = demo.logLines().size();
  manager.onGetPushMessage(alarmOfType(5));
  EXPECT_EQ(demo.logLines().size(), linesBefore);
  center.removeAllDeliveredNotifications();
  korva::Device::current().setSystemVersion("9.3");
  manager.onGetPushMessage(alarmOfType(4));
  korva::Device::current().setSystemVersion("10.0");
  ASSERT_TRUE(
      demo.run("expect log \"推送消息: 终端 「van-17」 在 2023-11-15 06:13:20 进入 "
               "客户端围栏「depot」\"\nwait 1s\n"));
  // (A repeated north-gate push may still land meanwhile: only the depot
  // alarm's banner must be missing.)
  const auto isDepot = [](const std::string& text) {
    return text.find("客户端围栏「depot」") != std::string::npos;
  };
  for (const auto& delivered : center.deliveredNotifications())
    EXPECT_FALSE(isDepot(delivered.request.content.body));
  for (const auto& pending : center.pendingNotificationRequests())
    EXPECT_FALSE(isDepot(pending.content.body));

  // Stopping gathering, the service, and the service again.
  manager.stopGather();
  EXPECT_EQ(results.next(demo), (Posted{3, "停止采集成功", "SDK停止采集本设备的轨迹信息"}));
  EXPECT_FALSE(manager.isGatherStarted());
  manager.stopGather();
  EXPECT_EQ(results.next(demo), (Posted{3, "停止采集失败", "还没有开始采集，无法停止"}));
  // What was gathered last goes out with the next pack: nothing stays cached.
  EXPECT_TRUE(demo.driver().waitUntil([] { return cachedPoints() == 0; }, 60s));
  manager.stopService();
  EXPECT_EQ(results.next(demo), (Posted{1, "轨迹服务停止成功", "SDK已停止工作"}));
  EXPECT_FALSE(manager.isServiceStarted());
  manager.stopService();
  EXPECT_EQ(results.next(demo), (Posted{1, "轨迹服务停止失败", "还没有开启服务，无法停止服务"}));
  EXPECT_FALSE(manager.isServiceStarted());
  EXPECT_FALSE(manager.isGatherStarted());
  korva::LocationManager::setPositionSource(nullptr);
}

}  // namespace
}  // namespace demo_test
