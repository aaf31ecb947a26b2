// The service screen: starting without a name, the parameters handed back,
// starting and gathering through its buttons with each result's alert and
// the buttons' titles, latest-point polling only while it is on top, the
// marker, accuracy circle and centring that follow each answer on the map,
// the stored latest location, and the answers that change nothing.
#include <gtest/gtest.h>

#include "demo/service/LUServiceManager.h"
#include "demo/service/LUServiceViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/location/location_manager.h"
#include "platform/location/position_source.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

std::size_t latestPointQueries(DemoFixture& demo) {
  const auto sent = demo.queriesTo("/track/getlatestpoint");
  for (const auto& r : sent) {
    EXPECT_EQ(r.param("entity_name"), "van-17");
    EXPECT_EQ(r.param("coord_type_output"), "kr09ll");
    EXPECT_EQ(r.count("process_option"), 0u);
  }
  return sent.size();
}

// The map shows the one marker and the one circle at `location`, and is
// centred there.
void expectMapShows(LUServiceViewController& screen, const korva::Location& location,
                    const std::optional<std::string>& title) {
  expectLatestPointShown(screen, location.coordinate, location.horizontalAccuracy, title);
}

std::optional<korva::Location> storedLocation() {
  return korva::unarchiveLocation(korva::UserDefaults::standard().dataForKey("latest_location"));
}

TEST(DemoServiceScreen, ButtonsAlertsParametersAndPolling) {
  DemoFixture demo("service-screen");
  std::string error;
  auto route = korva::RouteFileSource::load(KORVA_TOUR_ROUTE, &error);
  ASSERT_TRUE(route) << error;
  korva::LocationManager::setPositionSource(route);

  // A fresh home: no name, the code-2 alert, the button stays, no login.
  auto fresh = demo.run(
      "tap \"轨迹服务\"\n"
      "bar item \"开启服务\"\n"
      "expect alert \"轨迹服务开启失败\" \"参数错误,点击右上角设置按钮设置参数\"\n"
      "alert action \"OK\"\n"
      "wait 100ms\n"
      "bar item \"开启服务\"\n"
      "expect alert \"轨迹服务开启失败\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(demo.gateway().journal().logins.empty());
  auto screen = demo.topScreen<LUServiceViewController>();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->serviceButton()->title(), "开启服务");
  EXPECT_EQ(screen->timerInterval(), 5.0);
  ASSERT_TRUE(screen->mapView());
  EXPECT_TRUE(screen->mapView()->annotations().empty());
  EXPECT_TRUE(screen->mapView()->overlays().empty());

  // The parameters come back: entity "van-17", gathering every 10 s.
  auto params = demo.run(
      "bar item \"settings\"\n"
      "tap \"点击设置采集周期\"\nwait 300ms\npick \"10秒\"\n"
      "tap \"输入entityName\"\ntype \"van-17\"\nreturn\n"
      "bar item \"保存\"\n"
      "expect text \"开启服务\"\nwait 1s\n");
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(screen->serviceBasicInfo().entityName, "van-17");
  EXPECT_EQ(screen->timerInterval(), 10.0);

  // A refused login: the code-5 alert and the not-started title.
  ts::Faults refuse;
  refuse.refuse_login = true;
  demo.gateway().set_faults(refuse);
  auto refused = demo.run(
      "bar item \"开启服务\"\n"
      "expect alert \"轨迹服务开启失败\" \"鉴权失败，请检查AK和MCODE等配置信息\"\n"
      "alert action \"OK\"\nwait 100ms\n");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(screen->serviceButton()->title(), "开启服务");
  demo.gateway().set_faults({});

  // Starting and gathering through the buttons.
  auto started = demo.run(
      "bar item \"开启服务\"\n"
      "expect alert \"轨迹服务开启成功\" \"成功登录到服务端\"\n"
      "alert action \"OK\"\n"
      "expect text \"停止服务\"\n"
      "bar item \"开始采集\"\n"
      "expect alert \"开始采集成功\" \"开始采集成功\"\n"
      "alert action \"OK\"\n"
      "expect text \"停止采集\"\n");
  ASSERT_TRUE(started) << started.error();
  ASSERT_FALSE(demo.gateway().journal().logins.empty());
  EXPECT_EQ(demo.gateway().journal().logins.back().request.entity_name, "van-17");

  // Polling every 10 s while on top, with the point stored and shown; none
  // while another screen covers it.
  ASSERT_TRUE(demo.run("wait 15s\n"));
  const std::size_t before = latestPointQueries(demo);
  ASSERT_TRUE(demo.run("wait 30s\n"));
  // A query still on its way when counting began may land inside the count.
  ASSERT_TRUE(demo.driver().waitUntil([&] { return latestPointQueries(demo) >= before + 3; }, 5s));
  EXPECT_LE(latestPointQueries(demo), before + 4);
  const auto stored = storedLocation();
  ASSERT_TRUE(stored);
  EXPECT_NEAR(stored->coordinate.latitude, 39.905, 0.02);
  EXPECT_NEAR(stored->coordinate.longitude, 116.408, 0.03);
  ASSERT_TRUE(demo.run("wait 2s\n"));
  expectMapShows(*screen, *storedLocation(), "van-17");
  ASSERT_TRUE(demo.run("bar item \"settings\"\nexpect text \"服务基础信息设置\"\n"));
  const std::size_t covered = latestPointQueries(demo);
  ASSERT_TRUE(demo.run("wait 35s\n"));
  EXPECT_LE(latestPointQueries(demo), covered + 1);  // at most the one on its way
  EXPECT_FALSE(screen->timerInterval());
  // Back without saving: the 10 s the screen holds stay.
  ASSERT_TRUE(demo.run("back\nexpect text \"停止服务\"\nwait 1s\n"));
  EXPECT_EQ(screen->timerInterval(), 10.0);

  // On the map: the marker's picture on the point, and the accuracy circle
  // blended over the picture the same point shows with no radius. Both
  // answers are queued for the next two polls, so the bare picture and the
  // blend are read in one script run.
  const std::string point = "39.9061,116.4092";
  demo.queries().script_answer(
      "/track/getlatestpoint",
      {R"({"status":0,"latest_point":{"latitude":39.9061,"longitude":116.4092,"radius":0,)"
       R"("loc_time":1700000000}})",
       1});
  demo.queries().script_answer(
      "/track/getlatestpoint",
      {R"({"status":0,"latest_point":{"latitude":39.9061,"longitude":116.4092,"radius":80,)"
       R"("loc_time":1700000010}})",
       1});
  ASSERT_TRUE(demo.driver().waitUntil(
      [&] { return storedLocation() && storedLocation()->coordinate.latitude == 39.9061; }, 15s));
  auto drawn = demo.run(
      "wait 2s\n"
      "screenshot \"service-map-bare.png\"\n"
      "wait 10s\n"
      "expect pixel map at " +
      point +
      "+5,-11 #E91E63\n"
      "expect pixel map at " +
      point +
      "+-5,-11 #E91E63\n"
      "expect pixel map at " +
      point +
      "+0,-11 #FFFFFF\n"
      "expect pixel map at " +
      point +
      "+0,40 blend #00FF00 0.3\n"
      "expect pixel map at " +
      point +
      "+-40,0 blend #00FF00 0.3\n"
      "screenshot \"service-map.png\"\n");
  ASSERT_TRUE(drawn) << drawn.error();
  ASSERT_TRUE(storedLocation());
  EXPECT_EQ(storedLocation()->horizontalAccuracy, 80);
  korva::Location shown = *storedLocation();
  EXPECT_EQ(shown.timestamp, 1700000010);
  expectMapShows(*screen, shown, "van-17");

  // Answers without a usable point, and a failed query, change nothing.
  const korva::Location kept = *storedLocation();
  demo.queries().script_answer("/track/getlatestpoint", {R"({"status":0,"message":"成功"})", 1});
  demo.queries().script_answer("/track/getlatestpoint",
                               {R"({"status":0,"latest_point":{"latitude":0,"longitude":0}})", 1});
  ts::QueryFault failing;
  failing.kind = ts::QueryFault::Kind::Status500;
  ASSERT_TRUE(demo.run("wait 20s\n"));
  ASSERT_TRUE(demo.driver().waitUntil(
      [&] {
        std::size_t lines = 0;
        for (const auto& l : demo.logLines())
          lines += l.find("实时位置查询返回错误") != std::string::npos;
        return lines >= 2;
      },
      5s));
  demo.queries().set_fault(failing);
  ASSERT_TRUE(demo.run("wait 10s\n"));
  demo.queries().set_fault({});
  EXPECT_EQ(storedLocation(), kept);
  expectMapShows(*screen, kept, "van-17");

  // Stopping: each result's alert, then the idle titles.
  auto stopped = demo.run(
      "bar item \"停止采集\"\n"
      "expect alert \"停止采集成功\" \"SDK停止采集本设备的轨迹信息\"\n"
      "alert action \"OK\"\n"
      "expect text \"开始采集\"\n"
      "bar item \"停止服务\"\n"
      "expect alert \"轨迹服务停止成功\" \"SDK已停止工作\"\n"
      "alert action \"OK\"\n"
      "expect text \"开启服务\"\n");
  ASSERT_TRUE(stopped) << stopped.error();

  // Reopened, the stored point shows before any query.
  const std::size_t queriesBefore = latestPointQueries(demo);
  auto reopened = demo.run("back\nexpect text \"缓存管理\"\nwait 1s\ntap \"轨迹服务\"\nwait 1s\n");
  ASSERT_TRUE(reopened) << reopened.error();
  auto again = demo.topScreen<LUServiceViewController>();
  ASSERT_TRUE(again);
  expectMapShows(*again, *storedLocation(), "van-17");
  EXPECT_EQ(latestPointQueries(demo), queriesBefore);
  korva::LocationManager::setPositionSource(nullptr);
}

}  // namespace
}  // namespace demo_test
