// An entity's latest point opened from the list: the query with the
// screen's default processing options, the marker and accuracy circle on
// the map, a moved point replacing both, options saved (a new query at once)
// or dropped (none), failed answers and answers without a point kept off
// the map, and a screen without an entity name sending nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "demo/entity/LUTrackLatestPointViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/clock.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

std::vector<ts::QueryRequest> latestPointQueries(DemoFixture& demo) {
  return demo.queriesTo("/track/getlatestpoint");
}

std::string pointAnswer(double latitude, double longitude, double radius) {
  return R"({"status":0,"latest_point":{"latitude":)" + std::to_string(latitude) +
         R"(,"longitude":)" + std::to_string(longitude) + R"(,"radius":)" + std::to_string(radius) +
         R"(,"loc_time":1700000000}})";
}

// The one marker, titled with the entity, and the one circle stand at the
// point, the map centred.
void expectShown(LUTrackLatestPointViewController& screen, korva::Coordinate point, double radius) {
  expectLatestPointShown(screen, point, radius, "van-17");
}

TEST(DemoLatestPoint, MapOptionsAndFailures) {
  DemoFixture demo("latest-point");
  demo.seedPoint("van-17", 39.9061, 116.4092, korva::Clock::unixSeconds() - 60);
  auto& queries = demo.queries();
  const korva::Coordinate point{39.9061, 116.4092};

  // Opened from its row; the first answer has no radius, so the map around
  // the marker is bare for the blend checks that follow.
  queries.script_answer("/track/getlatestpoint", {pointAnswer(39.9061, 116.4092, 0), 1});
  auto opened = demo.run(
      "tap \"终端管理\"\n"
      "tap \"van-17\"\n"
      "expect text \"van-17 实时位置\"\n");
  ASSERT_TRUE(opened) << opened.error();
  auto screen = demo.topScreen<LUTrackLatestPointViewController>();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->entityName, "van-17");
  ASSERT_TRUE(demo.driver().waitUntil(
      [&] { return screen->mapView() && screen->mapView()->annotations().size() == 1; }, 5s));
  ASSERT_EQ(latestPointQueries(demo).size(), 1u);
  const auto first = latestPointQueries(demo)[0];
  EXPECT_EQ(first.param("entity_name"), "van-17");
  EXPECT_EQ(first.param("coord_type_output"), "kr09ll");
  EXPECT_EQ(first.param("process_option"), "radius_threshold=100,transport_mode=riding");
  // The marker's picture on the point, and the translucent green circle
  // over the map the bare picture shows.
  queries.script_answer("/track/getlatestpoint", {pointAnswer(39.9061, 116.4092, 80), 1});
  const std::string at = "39.9061,116.4092";
  auto drawn = demo.run(
      "wait 2s\n"
      "screenshot \"latest-point-bare.png\"\n"
      "bar item \"Refresh\"\n"
      "wait 3s\n"
      "expect pixel map at " +
      at +
      "+5,-11 #E91E63\n"
      "expect pixel map at " +
      at +
      "+-5,-11 #E91E63\n"
      "expect pixel map at " +
      at +
      "+0,-11 #FFFFFF\n"
      "expect pixel map at " +
      at +
      "+0,40 blend #00FF00 0.3\n"
      "expect pixel map at " +
      at +
      "+40,0 blend #00FF00 0.3\n"
      "screenshot \"latest-point.png\"\n");
  ASSERT_TRUE(drawn) << drawn.error();
  expectShown(*screen, point, 80);

  // A moved point replaces the marker and the circle.
  const korva::Coordinate moved{39.9075, 116.4110};
  queries.script_answer("/track/getlatestpoint", {pointAnswer(39.9075, 116.4110, 30), 1});
  ASSERT_TRUE(demo.run("bar item \"Refresh\"\n"));
  ASSERT_TRUE(demo.driver().waitUntil(
      [&] { return screen->locationPointAnnotation()->coordinate() == moved; }, 5s));
  ASSERT_TRUE(demo.run("wait 2s\n"));
  expectShown(*screen, moved, 30);

  // Options dropped with the back button: nothing sent. Saved: a query at
  // once with the saved options.
  const std::size_t before = latestPointQueries(demo).size();
  ASSERT_TRUE(
      demo.run("bar item \"settings\"\nexpect text \"纠偏选项设置\"\n"
               "switch \"是否将轨迹点绑定至道路\" on\nback\n"
               "expect text \"van-17 实时位置\"\nwait 2s\n"));
  EXPECT_EQ(latestPointQueries(demo).size(), before);
  auto saved = demo.run(
      "bar item \"settings\"\n"
      "expect text \"纠偏选项设置\"\n"
      "switch \"是否将轨迹点绑定至道路\" on\n"
      "pick \"仅保留GPS定位点\"\n"
      "bar item \"保存\"\n"
      "expect text \"van-17 实时位置\"\n");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return latestPointQueries(demo).size() == before + 1; }, 5s));
  EXPECT_EQ(latestPointQueries(demo).back().param("process_option"),
            "need_mapmatch=1,radius_threshold=20,transport_mode=walking");
  ASSERT_TRUE(demo.run("wait 2s\n"));

  // A failed query and an answer without a point: the alert, the map kept.
  const korva::Coordinate shown = screen->locationPointAnnotation()->coordinate();
  for (const char* answer : {R"({"status":3,"message":"参数错误"})", R"({"status":0})",
                             R"({"status":0,"latest_point":{"latitude":0,"longitude":0}})"}) {
    SCOPED_TRACE(answer);
    queries.script_answer("/track/getlatestpoint", {std::string(answer), 1});
    auto failed = demo.run(
        "bar item \"Refresh\"\n"
        "expect alert \"实时位置查询出错\" \"点击导航栏中的刷新按钮以重试\"\n"
        "alert action \"OK\"\n"
        "wait 1s\n");
    ASSERT_TRUE(failed) << failed.error();
    expectShown(*screen, shown, screen->locationAccuracyCircle()->radius());
  }

  // A screen without an entity name sends nothing.
  const std::size_t sent = latestPointQueries(demo).size();
  demo.navigation().pushViewController(std::make_shared<LUTrackLatestPointViewController>(), true);
  ASSERT_TRUE(
      demo.run("expect log \"未指定entityName，无法查询实时位置\"\n"
               "bar item \"Refresh\"\nwait 2s\n"));
  EXPECT_EQ(latestPointQueries(demo).size(), sent);

  // The maps go with their screens while the driver's clock still runs: the
  // map data thread sleeps on it.
  screen.reset();
  ASSERT_TRUE(
      demo.run("back\nexpect text \"van-17 实时位置\"\nback\nexpect text \"Entity列表\"\n"
               "back\nexpect text \"终端管理\"\nwait 1s\n"));
}

}  // namespace
}  // namespace demo_test
