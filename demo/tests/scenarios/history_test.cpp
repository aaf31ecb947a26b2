// The history screens against the trace simulator's seeded tracks: nothing
// sent on opening, the parameter screen's rows and the values it hands over,
// pages asked at once and answered in any order, processed and unprocessed
// headings, the drawn line and markers read back as pixels, the speed-
// coloured segments, playback on the virtual clock, stored times, and the
// answers that change nothing or end a query early.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "demo/common/LUConst.h"
#include "demo/history/LUHistoryTrackViewController.h"
#include "demo/history/LUMultiColorPolyline.h"
#include "demo/tests/demo_fixture.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVMapViewLocator.h"
#include "mapsdk/view/BundleUtil.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "platform/base/clock.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/navigation_controller.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ui = korva::ui;
namespace ts = korva::trace_service;
using korva::Coordinate;

ui::NavigationController& navigation(DemoFixture& demo) {
  return *dynamic_cast<ui::NavigationController*>(demo.app()->window()->rootViewController().get());
}

std::shared_ptr<LUHistoryTrackViewController> historyScreen(DemoFixture& demo) {
  for (const auto& screen : navigation(demo).viewControllers())
    if (auto h = std::dynamic_pointer_cast<LUHistoryTrackViewController>(screen)) return h;
  return nullptr;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             korva::Clock::wallNow().time_since_epoch())
      .count();
}

std::vector<ts::QueryRequest> trackRequests(DemoFixture& demo) {
  std::vector<ts::QueryRequest> found;
  for (auto& r : demo.queries().requests())
    if (r.path == "/track/gettrack") found.push_back(r);
  return found;
}

void seed(DemoFixture& demo, const std::string& entity, const std::vector<Coordinate>& path,
          std::uint64_t start, std::uint64_t step, double firstDirection = 0) {
  const auto service = static_cast<std::int64_t>(LUConst::serviceID());
  demo.queries().seed_entity(service, entity, "");
  for (std::size_t i = 0; i < path.size(); ++i) {
    ts::QueryServer::CustomPoint p;
    p.entity_name = entity;
    p.latitude = path[i].latitude;
    p.longitude = path[i].longitude;
    p.loc_time = start + i * step;
    p.direction = std::fmod(firstDirection + static_cast<double>(i), 360.0);
    demo.queries().seed_point(service, p);
  }
}

// `n` points from `a` to `b` evenly, `a` included, `b` not.
void leg(std::vector<Coordinate>& path, Coordinate a, Coordinate b, int n) {
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / n;
    path.push_back({a.latitude + t * (b.latitude - a.latitude),
                    a.longitude + t * (b.longitude - a.longitude)});
  }
}

std::string coordinateText(Coordinate c) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f,%.6f", c.latitude, c.longitude);
  return text;
}

std::vector<std::shared_ptr<QRVAnnotation>> titled(QRVMapView& map, const std::string& title) {
  std::vector<std::shared_ptr<QRVAnnotation>> found;
  for (const auto& a : map.annotations())
    if (a->title() == title) found.push_back(a);
  return found;
}

// A scenario whose map screens find the map SDK's resources.
ScenarioOptions withMapResources() {
  ScenarioOptions options;
  options.beforeLaunch = [] {
    namespace fs = std::filesystem;
    const fs::path installed = korva::paths::bundle(kQRVMapApiBundleName);
    fs::remove_all(installed);
    fs::create_directories(installed.parent_path());
    fs::copy(KORVA_SDK_BUNDLE_DIR, installed, fs::copy_options::recursive);
  };
  return options;
}

// Screens with a map view outlive the fixture: the map's data thread sleeps
// on the clock in force, so a map torn down while the driver's test clock
// stands still (the application's teardown inside the driver's) would wait
// for it forever. Once the driver is gone, the system clock wakes it.
// The map-view manager keeps its engine maps (and their data thread) for
// the next map view; the last scenario hands them back before the process
// ends, so no engine thread outlives the program's statics.
struct KeptScreens : std::vector<std::shared_ptr<LUHistoryTrackViewController>> {
  ~KeptScreens() {
    clear();
    // Work the map views queued for themselves goes, and with it their last
    // references.
    (void)korva::RunLoop::main()->runUntilIdle();
    QRMapViewManager::sharedInstance().resetForTesting();
  }
};

// The corners of the blocks the tracks run along.
const Coordinate kA{39.900, 116.400}, kB{39.900, 116.415}, kC{39.910, 116.415}, kD{39.910, 116.400};

TEST(DemoHistory, ParametersPagesLinesMarkersAndStoredTimes) {
  KeptScreens kept;
  DemoFixture demo("history", withMapResources());
  korva::ui::driver::registerMapViewLocator(demo.driver());
  const std::uint64_t now = static_cast<std::uint64_t>(nowSeconds());

  // "van-17": 2,350 points east from A to B, then north to C; its directions
  // are the service's own. "van-18" runs north from A to D, then east to C:
  // the same box, so the same fit.
  std::vector<Coordinate> east;
  leg(east, kA, kB, 1175);
  leg(east, kB, kC, 1174);
  east.push_back(kC);
  seed(demo, "van-17", east, now - 40000, 15, 5);
  std::vector<Coordinate> north;
  leg(north, kA, kD, 50);
  leg(north, kD, kC, 49);
  north.push_back(kC);
  seed(demo, "van-18", north, now - 30000, 15);

  // Opening sends nothing; play has no track; the segment does nothing.
  auto opened = demo.run(
      "tap \"历史轨迹\"\nexpect text \"查询历史轨迹\"\nwait 1s\n"
      "bar item \"Play\"\n"
      "expect alert \"没有轨迹可播放\" \"请先查询轨迹再播放\"\n"
      "alert action \"OK\"\n"
      "segment \"蚯蚓图\"\nwait 500ms\n");
  ASSERT_TRUE(opened) << opened.error();
  auto screen = historyScreen(demo);
  ASSERT_TRUE(screen);
  kept.push_back(screen);
  ASSERT_TRUE(screen->mapView());
  EXPECT_TRUE(trackRequests(demo).empty());
  EXPECT_TRUE(screen->mapView()->overlays().empty());

  // Pages 2 and 3 go out together; page 3 is answered first.
  demo.queries().script_answer("/track/gettrack",
                               {std::nullopt, 1, 1500ms, std::make_pair("page_index", "2")});
  demo.queries().script_answer("/track/gettrack",
                               {std::nullopt, 1, 200ms, std::make_pair("page_index", "3")});

  // The parameter screen: processing opens and collapses its rows; the
  // options and the name go with the save.
  auto params = demo.run(
      "bar item \"settings\"\nexpect text \"请求参数设置\"\n"
      "expect no text \"是否去除明显的定位偏移点\"\n"
      "switch \"是否返回纠偏后的轨迹\" on\n"
      "expect text \"是否去除明显的定位偏移点\"\nexpect text \"是否去处冗余的轨迹点\"\n"
      "expect text \"是否将轨迹点绑定至道路\"\nexpect text \"点击设置定位精度过滤阀值\"\n"
      "expect text \"点击设置交通方式\"\n"
      "expect no text \"保留所有定位点\"\nexpect no text \"步行\"\n"
      "switch \"是否返回纠偏后的轨迹\" off\n"
      "expect no text \"是否去除明显的定位偏移点\"\nexpect no text \"点击设置交通方式\"\n"
      "switch \"是否返回纠偏后的轨迹\" on\n"
      "tap \"点击设置定位精度过滤阀值\"\nwait 300ms\npick \"保留GPS和Wi-Fi定位点\"\n"
      "tap \"点击设置定位精度过滤阀值\"\nwait 300ms\n"
      "tap \"点击设置交通方式\"\nwait 300ms\npick \"驾车\"\n"
      "tap \"点击设置交通方式\"\nwait 300ms\n"
      "scroll to \"点击设置里程补偿方式\"\n"
      "tap \"点击设置里程补偿方式\"\nwait 300ms\npick \"使用直线距离补充\"\n"
      "scroll to \"输入entityName\"\n"
      "tap \"输入entityName\"\ntype \"van-17\"\nreturn\n"
      "bar item \"保存\"\nexpect text \"查询历史轨迹\"\n");
  ASSERT_TRUE(params) << params.error();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return screen->historyPoints().size() == 2350; }, 30s));

  const auto pages = trackRequests(demo);
  ASSERT_EQ(pages.size(), 3u);
  // Recorded as answered: page 3 came back before page 2, so both were out.
  EXPECT_EQ(pages[0].param("page_index"), "1");
  EXPECT_EQ(pages[1].param("page_index"), "3");
  EXPECT_EQ(pages[2].param("page_index"), "2");
  for (const auto& page : pages) {
    EXPECT_EQ(page.param("entity_name"), "van-17");
    EXPECT_EQ(page.param("is_processed"), "1");
    EXPECT_EQ(page.param("process_option"), "radius_threshold=100,transport_mode=driving");
    EXPECT_EQ(page.param("supplement_mode"), "straight");
    EXPECT_EQ(page.param("coord_type_output"), "kr09ll");
    EXPECT_EQ(page.param("sort_type"), "asc");
    EXPECT_EQ(page.param("page_size"), "1000");
    EXPECT_EQ(page.param("service_id"), std::to_string(LUConst::serviceID()));
    // Twelve hours back to now, as the pickers started (on their ten minutes).
    const auto start = std::stoull(page.param("start_time").value_or("0"));
    const auto end = std::stoull(page.param("end_time").value_or("0"));
    EXPECT_NEAR(static_cast<double>(end - start), 43200, 600);
    EXPECT_NEAR(static_cast<double>(end), static_cast<double>(now), 900);
  }

  // Every point in time order; a processed track keeps the service's headings.
  const auto& points = screen->historyPoints();
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(points[i].loctime, now - 40000 + i * 15) << i;
    ASSERT_EQ(points[i].direction, (5 + i) % 360) << i;
  }
  auto& map = *screen->mapView();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return map.overlays().size() == 1; }, 5s));
  const auto line = std::dynamic_pointer_cast<QRVPolyline>(map.overlays().front());
  ASSERT_TRUE(line);
  const QRVPolyline& plain = *line;
  EXPECT_EQ(typeid(plain), typeid(QRVPolyline));
  EXPECT_EQ(line->pointCount(), 2350u);
  ASSERT_EQ(titled(map, kStartPositionTitle).size(), 1u);
  EXPECT_EQ(titled(map, kStartPositionTitle).front()->coordinate(), kA);
  ASSERT_EQ(titled(map, kEndPositionTitle).size(), 1u);
  EXPECT_EQ(titled(map, kEndPositionTitle).front()->coordinate(), kC);
  auto markers = demo.run(
      "wait 2s\nscreenshot \"history-van-17.png\"\n"
      "expect pixel map at " +
      coordinateText(kA) +
      " #4CAF50\n"
      "expect pixel map at " +
      coordinateText(kC) + " #F44336\n");
  ASSERT_TRUE(markers) << markers.error();

  // Coloured by speed, then back to one colour.
  ASSERT_TRUE(demo.run("segment \"蚯蚓图\"\nwait 1s\n"));
  ASSERT_TRUE(demo.driver().waitUntil([&] { return map.overlays().size() > 1; }, 5s));
  for (const auto& o : map.overlays())
    EXPECT_TRUE(std::dynamic_pointer_cast<LUMultiColorPolyline>(o));
  EXPECT_EQ(map.overlays().size(), 2349u);
  ASSERT_TRUE(demo.run("segment \"单色图\"\nwait 2s\n"));
  EXPECT_EQ(map.overlays().size(), 1u);

  // A name typed after a switch is the one sent; the line of "van-18"
  // lies where "van-17" left the map bare.
  const std::size_t before = trackRequests(demo).size();
  auto renamed = demo.run(
      "screenshot \"history-van-17-again.png\"\n"
      "bar item \"settings\"\nexpect text \"请求参数设置\"\n"
      "switch \"是否返回纠偏后的轨迹\" on\n"
      "tap \"输入entityName\"\ntype \"van-18\"\nreturn\n"
      "bar item \"保存\"\nexpect text \"查询历史轨迹\"\n"
      "expect request \"/track/gettrack\" entity_name=van-18\n"
      "wait 3s\nwait 2s\n"
      "expect pixel map at 39.905000,116.400000 blend #FF0066 0.7\n"
      "screenshot \"history-van-18.png\"\n");
  ASSERT_TRUE(renamed) << renamed.error();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return screen->historyPoints().size() == 100; }, 20s));
  const auto sent = trackRequests(demo);
  ASSERT_GT(sent.size(), before);
  EXPECT_EQ(sent[before].param("entity_name"), "van-18");
  EXPECT_EQ(sent[before].param("process_option"), "transport_mode=walking");

  // Coloured by speed, read back mid-segment: "van-19" goes 600 m east in
  // five minutes, north in 100 s and west in a minute (about 2, 6 and
  // 10 m/s), so slow, middle and fast. The ends' markers lie 600 m apart.
  const Coordinate p0 = kA, p1{39.900, 116.40703}, p2{39.9054, 116.40703}, p3{39.9054, 116.400};
  const auto service = static_cast<std::int64_t>(LUConst::serviceID());
  demo.queries().seed_entity(service, "van-19", "");
  const std::uint64_t times[] = {now - 3000, now - 2700, now - 2600, now - 2540};
  const Coordinate corners[] = {p0, p1, p2, p3};
  for (std::size_t i = 0; i < 4; ++i) {
    ts::QueryServer::CustomPoint p;
    p.entity_name = "van-19";
    p.latitude = corners[i].latitude;
    p.longitude = corners[i].longitude;
    p.loc_time = times[i];
    demo.queries().seed_point(service, p);
  }
  screen->param()->entityName = "van-19";
  screen->queryHistoryTrack();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return screen->historyPoints().size() == 4; }, 20s));
  const auto middleOf = [](Coordinate a, Coordinate b) {
    return coordinateText({(a.latitude + b.latitude) / 2, (a.longitude + b.longitude) / 2});
  };
  auto coloured = demo.run(
      "wait 1s\nsegment \"蚯蚓图\"\nwait 2s\n"
      "screenshot \"history-van-19-speeds.png\"\n"
      "expect pixel map at " +
      middleOf(p0, p1) + " #FF142C\nexpect pixel map at " + middleOf(p1, p2) +
      " #FFD700\nexpect pixel map at " + middleOf(p2, p3) + " #00924E\n");
  ASSERT_TRUE(coloured) << coloured.error();
  EXPECT_EQ(map.overlays().size(), 3u);

  // A date change and back: nothing sent, yet stored, for this screen's
  // next query after a reopening and for a fresh read of the defaults file.
  std::time_t picked = static_cast<std::time_t>(now) - 6 * 3600;
  std::tm local{};
  localtime_r(&picked, &local);
  local.tm_min -= local.tm_min % 10;
  local.tm_sec = 0;
  picked = std::mktime(&local);
  char dateText[32];
  std::strftime(dateText, sizeof dateText, "%Y-%m-%d %H:%M", &local);
  const std::size_t beforeDate = trackRequests(demo).size();
  auto dated = demo.run(std::string("bar item \"settings\"\nexpect text \"请求参数设置\"\n") +
                        "tap \"点击设置起始时间\"\nwait 300ms\ndate \"" + dateText + "\"\n" +
                        "back\nexpect text \"查询历史轨迹\"\nwait 1s\n");
  ASSERT_TRUE(dated) << dated.error();
  EXPECT_EQ(trackRequests(demo).size(), beforeDate);
  EXPECT_EQ(korva::UserDefaults(korva::UserDefaults::standard().file())
                .integerForKey("history_track_start_time"),
            picked);
  (void)korva::UserDefaults::standard().setString("entity_name", "van-18");
  auto reopened = demo.run(
      "back\nexpect text \"历史轨迹\"\nwait 1s\n"
      "tap \"历史轨迹\"\nexpect text \"查询历史轨迹\"\nbar item \"Search\"\nwait 1s\n");
  ASSERT_TRUE(reopened) << reopened.error();
  kept.push_back(historyScreen(demo));
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return trackRequests(demo).size() > beforeDate; }, 10s));
  const auto fresh = trackRequests(demo)[beforeDate];
  EXPECT_EQ(fresh.param("start_time"), std::to_string(picked));
  EXPECT_EQ(fresh.param("entity_name"), "van-18");
  EXPECT_EQ(fresh.count("is_processed"), 0u);
  EXPECT_EQ(fresh.param("supplement_mode"), "no_supplement");
  auto left = demo.run("back\nexpect text \"历史轨迹\"\nwait 1s\n");
  ASSERT_TRUE(left) << left.error();
}

bool sameTurn(const korva::ui::AffineTransform& t, double degrees) {
  const auto want = korva::ui::AffineTransform::rotation(degrees * M_PI / 180);
  return std::fabs(t.a - want.a) < 1e-9 && std::fabs(t.b - want.b) < 1e-9 &&
         std::fabs(t.c - want.c) < 1e-9 && std::fabs(t.d - want.d) < 1e-9;
}

std::size_t logged(DemoFixture& demo, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : demo.logLines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(DemoHistory, PlaybackHeadingsAndAnswersThatEndAQueryEarly) {
  KeptScreens kept;
  DemoFixture demo("history-playback", withMapResources());
  korva::ui::driver::registerMapViewLocator(demo.driver());
  auto& driver = demo.driver();
  const std::uint64_t now = static_cast<std::uint64_t>(nowSeconds());
  // North, east, south and west, a minute apart; the last point's
  // direction (45) is the service's.
  const std::vector<Coordinate> square = {{39.900, 116.420},
                                          {39.903, 116.420},
                                          {39.903, 116.424},
                                          {39.900, 116.424},
                                          {39.900, 116.421}};
  seed(demo, "van-20", square, now - 3000, 60, 41);
  // The standard defaults are the process's, made in the first scenario's
  // home: a start time stored by an earlier scenario would cut "van-21"
  // below. This one asks the screen's own span, the last day.
  auto& defaults = korva::UserDefaults::standard();
  ASSERT_TRUE(defaults.removeValue("history_track_start_time"));
  ASSERT_TRUE(defaults.removeValue("history_track_end_time"));
  ASSERT_TRUE(defaults.setString("entity_name", "van-20"));

  auto opened = demo.run("tap \"历史轨迹\"\nexpect text \"查询历史轨迹\"\nbar item \"Search\"\n");
  ASSERT_TRUE(opened) << opened.error();
  auto screen = historyScreen(demo);
  ASSERT_TRUE(screen);
  kept.push_back(screen);
  ASSERT_TRUE(driver.waitUntil([&] { return screen->historyPoints().size() == 5; }, 20s));
  // Unprocessed: bearings to the next point, truncated. Along a parallel
  // the great circle east starts a hair north of east, so 89.
  const std::uint64_t headings[] = {0, 89, 180, 270, 45};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(screen->historyPoints()[i].direction, headings[i]);
  auto& map = *screen->mapView();

  // Each step takes 0.02 of the recorded minute: point k is reached at
  // k × 1.2 s, the arrow turned by the heading of the point it leaves.
  screen->playHistoryAnnimation();
  ASSERT_EQ(titled(map, kArrowTitle).size(), 1u);
  ASSERT_TRUE(screen->arrowAnnotationView());
  EXPECT_EQ(screen->index(), 1u);
  EXPECT_TRUE(sameTurn(screen->arrowAnnotationView()->imageView()->transform(), 0));
  driver.advance(1150ms);
  for (std::uint64_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(screen->index(), k) << "still on the way to point " << k;
    driver.advance(100ms);
    if (k == 4) break;
    EXPECT_EQ(screen->index(), k + 1) << "point " << k << " reached";
    EXPECT_TRUE(sameTurn(screen->arrowAnnotationView()->imageView()->transform(),
                         static_cast<double>(headings[k])))
        << k;
    driver.advance(1100ms);
  }
  driver.advance(2s);
  EXPECT_EQ(screen->index(), 4u);
  EXPECT_FALSE(screen->isPlaying());
  EXPECT_EQ(titled(map, kArrowTitle).front()->coordinate(), square[4]);

  // Play twice: one arrow, which ends on the last point (the finished
  // playback's arrow goes too).
  screen->playHistoryAnnimation();
  driver.advance(2s);
  screen->playHistoryAnnimation();
  EXPECT_EQ(titled(map, kArrowTitle).size(), 1u);
  driver.advance(7s);
  ASSERT_EQ(titled(map, kArrowTitle).size(), 1u);
  EXPECT_EQ(titled(map, kArrowTitle).front()->coordinate(), square[4]);
  EXPECT_EQ(screen->index(), 4u);

  // A new query during playback ends it: "van-22" has ten minutes between
  // its points, so the new points come while the arrow is on its way.
  std::vector<Coordinate> slow = square;
  seed(demo, "van-22", slow, now - 5000, 600);
  screen->param()->entityName = "van-22";
  screen->queryHistoryTrack();
  ASSERT_TRUE(
      driver.waitUntil([&] { return screen->historyPoints().front().loctime == now - 5000; }, 20s));
  screen->playHistoryAnnimation();
  driver.advance(1300ms);
  screen->queryHistoryTrack();
  ASSERT_TRUE(driver.waitUntil([&] { return titled(map, kArrowTitle).empty(); }, 20s));
  EXPECT_FALSE(screen->isPlaying());
  const std::uint64_t stopped = screen->index();
  EXPECT_LT(stopped, 4u);
  // Past the end of the step that was running: an unstopped chain would
  // have moved on.
  driver.advance(13s);
  EXPECT_EQ(screen->index(), stopped);
  EXPECT_TRUE(titled(map, kArrowTitle).empty());
  ASSERT_TRUE(driver.waitUntil([&] { return map.overlays().size() == 1; }, 5s));

  // A first page that fails is only logged: the map keeps its line.
  const auto line = map.overlays().front();
  const std::size_t failures = logged(demo, "HISTORY TRACK查询返回错误");
  ts::QueryFault failing;
  failing.kind = ts::QueryFault::Kind::Status500;
  demo.queries().set_fault(failing);
  screen->queryHistoryTrack();
  ASSERT_TRUE(
      driver.waitUntil([&] { return logged(demo, "HISTORY TRACK查询返回错误") > failures; }, 20s));
  demo.queries().set_fault({});
  driver.advance(1s);
  ASSERT_EQ(map.overlays().size(), 1u);
  EXPECT_EQ(map.overlays().front(), line);
  EXPECT_EQ(screen->historyPoints().size(), 5u);

  // Page 3 failing: the points of pages 1 and 2.
  std::vector<Coordinate> long_;
  leg(long_, kA, kB, 2350);
  seed(demo, "van-21", long_, now - 40000, 10);
  screen->param()->entityName = "van-21";
  demo.queries().script_answer("/track/gettrack",
                               {std::string(R"({"status":1,"message":"服务内部错误"})"), 1, 0ms,
                                std::make_pair("page_index", "3")});
  screen->queryHistoryTrack();
  ASSERT_TRUE(driver.waitUntil([&] { return screen->historyPoints().size() == 2000; }, 30s))
      << screen->historyPoints().size();
  EXPECT_EQ(screen->historyPoints().back().loctime, now - 40000 + 1999 * 10);

  // "size" 0 with a "total": nothing more asked, the map cleared, its
  // region kept.
  driver.advance(2s);
  const QRVCoordinateRegion region = map.region();
  const std::size_t asked = trackRequests(demo).size();
  demo.queries().script_answer(
      "/track/gettrack", {std::string(R"({"status":0,"size":0,"total":5,"points":[]})"), 1, 0ms,
                          std::make_pair("page_index", "1")});
  screen->queryHistoryTrack();
  ASSERT_TRUE(driver.waitUntil([&] { return screen->historyPoints().empty(); }, 20s));
  driver.advance(1s);
  EXPECT_TRUE(map.overlays().empty());
  EXPECT_TRUE(map.annotations().empty());
  EXPECT_NEAR(map.region().center.latitude, region.center.latitude, 1e-9);
  EXPECT_NEAR(map.region().center.longitude, region.center.longitude, 1e-9);
  EXPECT_NEAR(map.region().span.latitudeDelta, region.span.latitudeDelta, 1e-9);
  EXPECT_EQ(trackRequests(demo).size(), asked + 1);
  auto nothing =
      demo.run("bar item \"Play\"\nexpect alert \"没有轨迹可播放\"\nalert action \"OK\"\n");
  ASSERT_TRUE(nothing) << nothing.error();

  // A "total" of 10^9 in pages of 1: 200 further pages and a log line.
  const std::size_t start = trackRequests(demo).size();
  demo.queries().script_answer(
      "/track/gettrack",
      {std::string(R"({"status":0,"size":1,"total":1000000000,"points":[)"
                   R"({"latitude":39.9,"longitude":116.4,"loc_time":1,"direction":0}]})"),
       1, 0ms, std::make_pair("page_index", "1")});
  screen->queryHistoryTrack();
  // Pages 2 and 3 hold the 1,350 points after the first thousand of van-21.
  ASSERT_TRUE(driver.waitUntil([&] { return screen->historyPoints().size() == 1351; }, 120s));
  EXPECT_EQ(trackRequests(demo).size(), start + 201);
  EXPECT_EQ(logged(demo, "只再请求200页"), 1u);
  // A second copy of the no-track alert has been seen here once; take down
  // whatever is shown before leaving.
  for (int i = 0; i < 3 && driver.currentAlert(); ++i) (void)driver.alertAction("OK");
  navigation(demo).popToRootViewController(false);
  driver.advance(1s);
  EXPECT_FALSE(historyScreen(demo));
}

}  // namespace
}  // namespace demo_test
