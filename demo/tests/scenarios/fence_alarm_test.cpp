// Fence alarms end to end: a client-side and a server-side fence made with
// the editors on the tour's middle street, the tour's route gathered across
// both, and each crossing shown as a banner of its kind; the client fence's
// screen then reads the device outside and lists both crossings.
#include <gtest/gtest.h>

#include <utility>
#include <cstdlib>
#include <ctime>

#include "demo/fence/LUFenceViewController.h"
#include "demo/service/LUServiceManager.h"
#include "demo/tests/demo_fixture.h"
#include "demo/tests/scenarios/fence_support.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"
#include "platform/notifications/user_notification_center.h"
#include "trace/coord/PNXCoordtrans.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;

// On the route's first leg, east along latitude 39.905: the fix of second 40
// is the first within 150 m of it, the fix of second 80 the first beyond.
const korva::Coordinate kOnRoute{39.905, 116.412};
constexpr std::uint8_t kWgs84 = 1, kKr09 = 3;

// Makes a fence with the editor opened from the fence screen `menuRow`,
// its centre tapped at `centre`.
korva::Result<void> makeFence(DemoFixture& demo, const std::string& menuRow,
                              const std::string& title, const std::string& name,
                              korva::Coordinate centre) {
  fence_support::storeEntityAndLocation("van-17", centre);
  const std::string at = fence_support::coordinate(centre.latitude, centre.longitude);
  return demo.run("tap \"" + menuRow +
                  "\"\n"
                  "alert action \"OK\"\n"
                  "expect text \"" +
                  title +
                  "\"\n"
                  "bar item \"Add\"\n"
                  "expect text \"新建圆形围栏\"\n"
                  "wait 1s\n"
                  "tap map at " +
                  at +
                  "\n"
                  "wait 1s\n"
                  "tap \"字母数字汉字下划线的组合\"\ntype \"" +
                  name +
                  "\"\nreturn\n"
                  "tap \"默认50米\"\ntype \"150\"\n"
                  "bar item \"完成\"\n"
                  "expect text \"" +
                  title +
                  "\"\n"
                  "expect no text \"新建圆形围栏\"\n"
                  "wait 1s\n"
                  "back\n"
                  "expect text \"LumatraSDK v3.0.4 DEMO\"\n");
}

TEST(DemoFenceAlarms, GatheringAcrossBothFencesShowsABannerOfEachKind) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  DemoFixture demo("fence-alarms");
  ASSERT_TRUE(demo.run("expect text \"客户端围栏\"\n"));

  // The SDK judges its own fences by the device's fixes taken into
  // kr09ll; the simulator keeps the fixes as they were sent. Each fence
  // sits where its judge sees the route.
  const korva::Coordinate localCentre = PNXCoordtrans::coordtrans(kOnRoute, kWgs84, kKr09);
  auto local = makeFence(demo, "客户端围栏", "客户端地理围栏", "depot", localCentre);
  ASSERT_TRUE(local) << local.error();
  auto server = makeFence(demo, "服务端围栏", "服务端地理围栏", "gate", kOnRoute);
  ASSERT_TRUE(server) << server.error();
  ASSERT_EQ(fence_support::localFences().size(), 1u);

  std::string error;
  auto route = korva::RouteFileSource::load(KORVA_TOUR_ROUTE, &error);
  ASSERT_TRUE(route) << error;
  korva::LocationManager::setPositionSource(route);
  auto& manager = *LUServiceManager::defaultManager();
  manager.startServiceWithOption(PNXStartServiceOption("van-17"));
  ASSERT_TRUE(demo.driver().waitUntil([&] { return manager.isServiceStarted(); }, 10s));
  manager.startGather();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return manager.isGatherStarted(); }, 10s));

  // In then out of each: the client fence's alarms come from the gathering
  // thread, the server fence's with the packs the gateway acknowledges;
  // each banner is delivered a tenth of a second after its log line.
  auto alarms = demo.run(
      "wait 130s\n"
      "expect log \"进入 客户端围栏「depot」\"\n"
      "expect log \"离开 客户端围栏「depot」\"\n"
      "expect log \"进入 服务端围栏「gate」\"\n"
      "expect log \"离开 服务端围栏「gate」\"\n"
      "expect notification \"客户端围栏 报警\"\n"
      "expect notification \"服务端围栏 报警\"\n"
      "wait 1s\n"
      "screenshot \"fence-alarms.png\"\n");
  ASSERT_TRUE(alarms) << alarms.error();
  const auto& delivered = korva::UserNotificationCenter::current().deliveredNotifications();
  std::vector<std::string> bodies;
  for (const auto& d : delivered) bodies.push_back(d.request.content.body);
  const auto shown = [&](const std::string& title, const std::string& tail) {
    for (const auto& d : delivered)
      if (d.request.content.title == title &&
          d.request.content.body.starts_with("终端 「van-17」 在 ") &&
          d.request.content.body.ends_with(tail))
        return true;
    return false;
  };
  for (const auto& [title, tail] : std::vector<std::pair<std::string, std::string>>{
           {"客户端围栏 报警", "进入 客户端围栏「depot」"},
           {"客户端围栏 报警", "离开 客户端围栏「depot」"},
           {"服务端围栏 报警", "进入 服务端围栏「gate」"},
           {"服务端围栏 报警", "离开 服务端围栏「gate」"}})
    EXPECT_TRUE(shown(title, tail)) << tail << " not among " << ::testing::PrintToString(bodies);

  // The client fence's screen: the device has left it, and both crossings
  // are its alarms.
  fence_support::storeEntityAndLocation("van-17", localCentre);
  ASSERT_TRUE(demo.run("tap \"客户端围栏\"\nexpect text \"客户端地理围栏\"\nwait 1s\n"));
  auto screen = fence_support::top<LUFenceViewController>(demo);
  ASSERT_TRUE(screen);
  auto map = screen->mapView();
  ASSERT_EQ(map->annotations().size(), 1u);
  const auto pin = map->annotations()[0];
  const std::string sheet =
      "选择对围栏ID: " + std::to_string(screen->annotationMapToFenceID().begin()->second) +
      " 的操作";
  ASSERT_TRUE(fence_support::openSheet(demo, *map, pin, sheet));
  auto status = demo.run(
      "alert action \"实时状态\"\n"
      "expect alert \"状态查询结果\" \"终端在围栏外\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(fence_support::openSheet(demo, *map, pin, sheet));
  ASSERT_TRUE(demo.run("alert action \"历史报警\"\nexpect alert \"历史报警查询结果\"\n"));
  const auto history = demo.driver().currentAlert();
  ASSERT_TRUE(history);
  const std::string lines = history->message.value_or("");
  const auto newline = lines.find('\n');
  ASSERT_NE(newline, std::string::npos) << lines;
  std::vector<std::string> read{lines.substr(0, newline), lines.substr(newline + 1)};
  if (read[0].find(" 进入 ") == std::string::npos) std::swap(read[0], read[1]);
  for (const auto& line : read) EXPECT_TRUE(line.starts_with("终端 「van-17」 在 ")) << lines;
  EXPECT_TRUE(read[0].ends_with(" 进入 围栏 「depot」")) << lines;
  EXPECT_TRUE(read[1].ends_with(" 离开 围栏 「depot」")) << lines;
  ASSERT_TRUE(demo.run("alert action \"OK\"\nwait 1s\nback\n"));

  manager.stopGather();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return !manager.isGatherStarted(); }, 10s));
  manager.stopService();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return !manager.isServiceStarted(); }, 30s));
  korva::LocationManager::setPositionSource(nullptr);
}

}  // namespace
}  // namespace demo_test
