// The bound search over the simulator's entities: the region the map opens
// with, the request a search sends, purple pins and the fitted region,
// "nothing found" and failures that leave the pins, the stored region
// restored, and the filter's active time.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "demo/entity/LUEntitySearchViewController.h"
#include "demo/tests/demo_fixture.h"
#include "mapsdk/view/QRVPinAnnotationView.h"
#include "platform/base/clock.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

std::vector<ts::QueryRequest> searches(DemoFixture& demo) {
  return demo.queriesTo("/entity/boundsearch");
}

// Opens the search screen from the menu and waits for its map to settle.
std::shared_ptr<LUEntitySearchViewController> open(DemoFixture& demo) {
  auto opened = demo.run("tap \"终端检索\"\nexpect text \"检索屏幕范围内的终端\"\nwait 2s\n");
  EXPECT_TRUE(opened) << opened.error();
  auto screen = demo.topScreen<LUEntitySearchViewController>();
  EXPECT_TRUE(screen && screen->mapView());
  return screen;
}

void leave(DemoFixture& demo) {
  auto left = demo.run("back\nexpect text \"终端检索\"\nwait 1s\n");
  EXPECT_TRUE(left) << left.error();
}

std::string corners(const QRVCoordinateRegion& r) {
  char text[160];
  std::snprintf(text, sizeof text, "%f,%f;%f,%f", r.center.latitude - r.span.latitudeDelta / 2,
                r.center.longitude - r.span.longitudeDelta / 2,
                r.center.latitude + r.span.latitudeDelta / 2,
                r.center.longitude + r.span.longitudeDelta / 2);
  return text;
}

std::uint64_t localTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<std::uint64_t>(std::mktime(&t));
}

TEST(DemoEntitySearch, RegionPinsFailuresAndFilter) {
  DemoFixture demo("entity-search");
  const std::uint64_t now = korva::Clock::unixSeconds();
  demo.seedPoint("van-17", 39.9061, 116.4092, now - 60);
  demo.seedPoint("van-18", 39.9030, 116.4020, now - 8 * 86400);  // inactive for more than a week
  demo.seedPoint("far", 39.9500, 116.5000, now - 60);

  // Nothing stored: the map's initial view at level 19, far below 0.05°.
  auto screen = open(demo);
  ASSERT_TRUE(screen);
  EXPECT_LT(screen->mapView()->region().span.latitudeDelta, 0.01);
  leave(demo);

  // A stored latest location: opened there with a 0.05° span.
  korva::Location stored;
  stored.coordinate = {39.9061, 116.4092};
  stored.horizontalAccuracy = 10;
  auto& defaults = korva::UserDefaults::standard();
  ASSERT_TRUE(defaults.setData("latest_location", korva::archiveLocation(stored)));
  screen = open(demo);
  ASSERT_TRUE(screen);
  auto& map = *screen->mapView();
  EXPECT_NEAR(map.region().center.latitude, 39.9061, 1e-4);
  EXPECT_NEAR(map.region().center.longitude, 116.4092, 1e-4);
  // The map widens one side to the screen's shape.
  EXPECT_NEAR(std::min(map.region().span.latitudeDelta, map.region().span.longitudeDelta), 0.05,
              0.01);

  // One search over the region on screen, its corners as bounds, kr09ll both
  // ways, page 1 of 1000, no filter; a purple pin at each entity found.
  map.setRegion(QRVCoordinateRegion{{39.9050, 116.4080}, {0.010, 0.020}}, false);
  ASSERT_TRUE(demo.run("wait 1s\n"));
  const QRVCoordinateRegion searched = map.region();
  // Within a pixel of what was set.
  EXPECT_NEAR(searched.center.latitude, 39.9050, 1e-4);
  EXPECT_NEAR(searched.center.longitude, 116.4080, 1e-4);
  ASSERT_TRUE(demo.run("bar item \"Search\"\n"));
  ASSERT_TRUE(demo.driver().waitUntil([&] { return map.annotations().size() == 2; }, 5s));
  ASSERT_EQ(searches(demo).size(), 1u);
  const auto request = searches(demo)[0];
  EXPECT_EQ(request.param("bounds"), corners(searched));
  EXPECT_EQ(request.param("coord_type_input"), "kr09ll");
  EXPECT_EQ(request.param("coord_type_output"), "kr09ll");
  EXPECT_EQ(request.param("page_index"), "1");
  EXPECT_EQ(request.param("page_size"), "1000");
  EXPECT_EQ(request.count("filter"), 0u);
  for (const auto& annotation : map.annotations()) {
    auto pin = std::dynamic_pointer_cast<QRVPinAnnotationView>(map.viewForAnnotation(annotation));
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->pinColor(), QRVPinAnnotationColorPurple);
  }
  // Fitted: the two entities' box widened by 0.01°.
  ASSERT_TRUE(demo.run("wait 2s\n"));
  EXPECT_NEAR(map.region().center.latitude, (39.9061 + 39.9030) / 2, 1e-4);
  EXPECT_NEAR(map.region().center.longitude, (116.4092 + 116.4020) / 2, 1e-4);
  auto pins = demo.run(
      "expect pixel map at 39.9061,116.4092+4,-23 #8C3CBE\n"
      "expect pixel map at 39.9030,116.4020+4,-23 #8C3CBE\n"
      "screenshot \"entity-search.png\"\n");
  ASSERT_TRUE(pins) << pins.error();

  // Nothing in the rectangle (3003) and a failed search: alerts, pins kept.
  map.setRegion(QRVCoordinateRegion{{39.8000, 116.2000}, {0.010, 0.010}}, false);
  auto none = demo.run(
      "wait 1s\nbar item \"Search\"\n"
      "expect alert \"没有检索结果\" \"当前屏幕范围内没有符合条件的终端实体\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(map.annotations().size(), 2u);
  ts::QueryFault failing;
  failing.kind = ts::QueryFault::Kind::Status500;
  demo.queries().set_fault(failing);
  auto failed = demo.run(
      "bar item \"Search\"\n"
      "expect alert \"检索终端失败\" \"SDK服务内部错误\"\n"
      "alert action \"OK\"\n"
      "expect log \"Entity Search返回错误\"\n");
  demo.queries().set_fault({});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(map.annotations().size(), 2u);
  EXPECT_NEAR(map.region().center.latitude, 39.8000, 1e-4);

  // The filter: back sends nothing; done at once filters on the moment the
  // picker was made less a week, and searches over the region on screen.
  map.setRegion(QRVCoordinateRegion{{39.9050, 116.4080}, {0.010, 0.020}}, false);
  ASSERT_TRUE(demo.run("wait 1s\n"));
  const std::size_t before = searches(demo).size();
  ASSERT_TRUE(
      demo.run("bar item \"settings\"\nexpect text \"过滤条件设置\"\n"
               "expect text \"检索该时间点后仍然活跃的终端\"\nback\nwait 1s\n"));
  EXPECT_EQ(searches(demo).size(), before);
  const std::uint64_t opened = korva::Clock::unixSeconds();
  ASSERT_TRUE(
      demo.run("bar item \"settings\"\nbar item \"完成\"\n"
               "expect text \"检索屏幕范围内的终端\"\n"));
  ASSERT_TRUE(demo.driver().waitUntil([&] { return map.annotations().size() == 1; }, 5s));
  ASSERT_EQ(searches(demo).size(), before + 1);
  const std::string filter = searches(demo).back().param("filter").value_or("");
  ASSERT_EQ(filter.rfind("active_time:", 0), 0u) << filter;
  const std::uint64_t active = std::stoull(filter.substr(12));
  EXPECT_LE(active, opened - 604800 + 1);
  EXPECT_GE(active + 5, opened - 604800);
  EXPECT_EQ(map.annotations()[0]->title(), "van-17");
  // One entity: centred on it with a 0.01° span. The answer may still be on
  // its way (the pin count held before it), so the wait gives it real time.
  EXPECT_TRUE(demo.driver().waitUntil(
      [&] { return std::abs(map.region().center.latitude - 39.9061) < 1e-4; }, 5s));
  ASSERT_TRUE(demo.run("wait 2s\n"));
  EXPECT_NEAR(map.region().center.latitude, 39.9061, 1e-4);
  EXPECT_NEAR(std::min(map.region().span.latitudeDelta, map.region().span.longitudeDelta), 0.01,
              0.002);
  // A picked moment: whole seconds, the minutes in steps of 10.
  ASSERT_TRUE(
      demo.run("bar item \"settings\"\ndate \"2024-03-05 08:37\"\nbar item \"完成\"\n"
               "expect text \"检索屏幕范围内的终端\"\n"));
  ASSERT_TRUE(demo.driver().waitUntil([&] { return searches(demo).size() == before + 2; }, 5s));
  const std::string picked = searches(demo).back().param("filter").value_or("");
  const std::uint64_t pickedTime = std::stoull(picked.substr(picked.find(':') + 1));
  EXPECT_TRUE(pickedTime == localTime(2024, 3, 5, 8, 30) ||
              pickedTime == localTime(2024, 3, 5, 8, 40))
      << picked;
  ASSERT_TRUE(demo.run("wait 2s\n"));

  // Reopened: the searched region comes back; a stored region with a 0 falls
  // back to the latest location.
  const QRVCoordinateRegion last{{defaults.doubleForKey("kLastSearchBoundCenterLatitude"),
                                  defaults.doubleForKey("kLastSearchBoundCenterLongitude")},
                                 {defaults.doubleForKey("kLastSearchBoundSpanLatitudeDelta"),
                                  defaults.doubleForKey("kLastSearchBoundSpanLongitudeDelta")}};
  leave(demo);
  screen = open(demo);
  ASSERT_TRUE(screen);
  EXPECT_NEAR(screen->mapView()->region().center.latitude, last.center.latitude, 1e-4);
  EXPECT_NEAR(screen->mapView()->region().center.longitude, last.center.longitude, 1e-4);
  EXPECT_NEAR(screen->mapView()->region().span.latitudeDelta, last.span.latitudeDelta, 1e-4);
  leave(demo);
  ASSERT_TRUE(defaults.setDouble("kLastSearchBoundSpanLongitudeDelta", 0));
  screen = open(demo);
  ASSERT_TRUE(screen);
  EXPECT_NEAR(screen->mapView()->region().center.latitude, 39.9061, 1e-4);
  EXPECT_NEAR(screen->mapView()->region().center.longitude, 116.4092, 1e-4);

  // The map goes with its screen while the driver's clock still runs: the
  // map data thread sleeps on it.
  screen.reset();
  leave(demo);
}

}  // namespace
}  // namespace demo_test
