// The server-side fence screen and editor against the simulator's query
// side: the list without an entity name, fence ids past 32 bits, a polygon
// that is not drawn, creating, changing and deleting through the service's
// requests, the three status answers, alarm lines, the service's message
// for a status 2 to the fence actions, and a list of polygons only.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXFenceAction.h>

#include <atomic>
#include <cstdlib>

#include "demo/common/LUConst.h"
#include "demo/fence/LUFenceModificationViewController.h"
#include "demo/fence/LUFenceViewController.h"
#include "demo/tests/demo_fixture.h"
#include "demo/tests/scenarios/fence_support.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ts = korva::trace_service;

constexpr std::uint64_t kWideId = (std::uint64_t{1} << 32) + 7;
const korva::Coordinate kGate{39.91, 116.405};
const korva::Coordinate kDepot{39.905, 116.412};

std::optional<ts::QueryRequest> last(DemoFixture& demo, const std::string& path) {
  std::optional<ts::QueryRequest> found;
  for (const auto& r : demo.queries().requests())
    if (r.path == path) found = r;
  return found;
}

std::size_t countOf(DemoFixture& demo, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : demo.queries().requests()) n += r.path == path;
  return n;
}

// The id of the pin at `where`, and the pin.
std::shared_ptr<QRVAnnotation> pinAt(LUFenceViewController& screen, korva::Coordinate where) {
  for (const auto& a : screen.mapView()->annotations())
    if (std::fabs(a->coordinate().latitude - where.latitude) < 1e-6 &&
        std::fabs(a->coordinate().longitude - where.longitude) < 1e-6)
      return a;
  return nullptr;
}

TEST(DemoServerFence, ListsCreatesChangesAsksAndDeletesThroughTheService) {
  DemoFixture demo("fence-server");
  const auto service = static_cast<std::int64_t>(LUConst::serviceID());
  demo.queries().seed_circle_fence(service, "north-gate", "van-17", kGate.latitude, kGate.longitude,
                                   120, 7);
  fence_support::storeEntityAndLocation(std::nullopt, kGate);

  // No entity name: no monitored person is asked for, and the status 2
  // answer shows the guidance.
  auto unnamed = demo.run(
      "tap \"服务端围栏\"\n"
      "expect alert \"围栏查询失败\" "
      "\"请到轨迹追踪设置页面，设置当前设备的终端名称，DEMO中的围栏均以该名称作为监控对象\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(unnamed) << unnamed.error();
  auto listed = last(demo, "/fence/list");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->count("monitored_person"), 0u);
  EXPECT_EQ(listed->param("coord_type_output"), "kr09ll");
  EXPECT_TRUE(fence_support::logged(demo, "服务端地理围栏查询返回错误"));
  auto screen = fence_support::top<LUFenceViewController>(demo);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->mapView()->annotations().empty());

  // A polygon of the same entity is listed by the service, but not drawn.
  ASSERT_TRUE(korva::UserDefaults::standard().setString("entity_name", "van-17"));
  struct Created : PNXFenceDelegate {
    std::atomic<bool> done{false};
    void onCreateServerFence(korva::Data) override { done = true; }
  };
  auto polygon = std::make_shared<Created>();
  const PNXCreateServerFenceRequest polygonRequest(
      std::make_shared<PNXServerPolygonFence>(
          PNXVertexList{{39.90, 116.40}, {39.90, 116.41}, {39.91, 116.41}}, 3, 0, "yard", "van-17"),
      LUConst::serviceID(), 1);
  PNXFenceAction::sharedInstance().createServerFenceWith(&polygonRequest, polygon);
  ASSERT_TRUE(demo.driver().waitUntil([&] { return polygon->done.load(); }, 10s));
  demo.queries().set_next_fence_id(kWideId);
  ASSERT_TRUE(demo.run("bar item \"Refresh\"\nwait 1s\n"));
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return screen->annotationMapToFenceID().size() == 1; }, 5s));
  EXPECT_EQ(screen->annotationMapToFenceID().begin()->second, 7u);
  EXPECT_EQ(last(demo, "/fence/list")->param("monitored_person"), "van-17");

  // The server editor's checks and texts.
  auto checks = demo.run(
      "bar item \"Add\"\n"
      "expect text \"新建圆形围栏\"\n"
      "bar item \"完成\"\n"
      "expect alert \"name必须设置\" \"请设置围栏的名称\"\n"
      "alert action \"OK\"\n"
      "tap \"字母数字汉字下划线的组合\"\ntype \"depot\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect alert \"圆心必须设置\" \"请点击地图空白处以设置圆形围栏的圆心\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(checks) << checks.error();
  auto editor = fence_support::top<LUFenceModificationViewController>(demo);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->radiusTextField()->text(), "50");
  EXPECT_TRUE(fence_support::logged(demo, "没有设置服务端圆形围栏的半径，我们默认50米"));
  // Its first row sits 20 points and the status bar below the bar.
  EXPECT_DOUBLE_EQ(editor->nameLabel()->frame().minY(), 44 + 20 + 20);
  const std::size_t createsBefore = countOf(demo, "/fence/createcirclefence");
  editor->mapViewOnClickedMapBlank(*editor->mapView(), kDepot);
  editor->radiusTextField()->setText("80.9");
  auto created = demo.run(
      "tap \"默认0米\"\ntype \"5\"\n"
      "bar item \"完成\"\n"
      "expect text \"服务端地理围栏\"\n"
      "expect no text \"新建圆形围栏\"\n"
      "wait 1s\n");
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(countOf(demo, "/fence/createcirclefence"), createsBefore + 1);
  const auto create = last(demo, "/fence/createcirclefence");
  EXPECT_EQ(create->param("fence_name"), "depot");
  EXPECT_EQ(create->param("monitored_person"), "van-17");
  EXPECT_NEAR(std::atof(create->param("latitude").value_or("0").c_str()), kDepot.latitude, 1e-9);
  EXPECT_NEAR(std::atof(create->param("longitude").value_or("0").c_str()), kDepot.longitude, 1e-9);
  EXPECT_EQ(create->param("radius"), "80.9");
  EXPECT_EQ(create->param("coord_type"), "kr09ll");
  EXPECT_EQ(create->param("denoise"), "5");
  EXPECT_EQ(create->param("service_id"), std::to_string(LUConst::serviceID()));

  // The new fence's id is past 32 bits, in the sheet and in every request.
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return screen->annotationMapToFenceID().size() == 2; }, 5s));
  auto map = screen->mapView();
  const auto depot = pinAt(*screen, kDepot);
  ASSERT_TRUE(depot);
  EXPECT_EQ(screen->annotationMapToFenceID().at(depot.get()), kWideId);
  EXPECT_EQ(depot->subtitle(), "半径: 80米; 去噪精度: 5米");
  const std::string sheet = "选择对围栏ID: 4294967303 的操作";
  // Opens the sheet of the depot's pin, then runs `steps`.
  const auto sheetThen = [&](const std::string& steps) -> korva::Result<void> {
    if (auto opened = fence_support::openSheet(demo, *map, pinAt(*screen, kDepot), sheet); !opened)
      return opened;
    return demo.run(steps);
  };

  // Status: the service's "in", "out" and anything else.
  const struct {
    const char* answer;
    const char* text;
  } statuses[] = {
      {"in", "终端在围栏内"}, {"out", "终端在围栏外"}, {"unknown", "终端和围栏的位置关系未知"}};
  for (const auto& s : statuses) {
    demo.queries().script_answer(
        "/fence/querystatus",
        {std::string(R"({"status":0,"size":1,"monitored_statuses":[{"fence_id":4294967303,)") +
             R"("monitored_status":")" + s.answer + R"("}]})",
         1});
    auto asked =
        sheetThen(std::string("alert action \"实时状态\"\n") + "expect alert \"状态查询结果\" \"" +
                  s.text + "\"\n" + "alert action \"OK\"\n");
    ASSERT_TRUE(asked) << s.answer << ": " << asked.error();
    const auto request = last(demo, "/fence/querystatus");
    EXPECT_EQ(request->param("fence_ids"), "4294967303");
    EXPECT_EQ(request->param("monitored_person"), "van-17");
  }

  // Alarms: none yet, then a line naming the alarm's monitored person.
  auto none = sheetThen(std::string("alert action \"历史报警\"\n") +
                        "expect alert \"历史报警查询结果\" \"过去24小时内没有报警信息\"\n" +
                        "alert action \"OK\"\n");
  ASSERT_TRUE(none) << none.error();
  const auto alarms = last(demo, "/fence/historyalarm");
  ASSERT_TRUE(alarms);
  EXPECT_EQ(alarms->param("fence_ids"), "4294967303");
  EXPECT_EQ(std::stoull(*alarms->param("end_time")) - std::stoull(*alarms->param("start_time")),
            86400u);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  demo.queries().script_answer(
      "/fence/historyalarm",
      {R"({"status":0,"size":2,"alarms":[)"
       R"({"fence_name":"depot","monitored_person":"van-9","action":"enter",)"
       R"("alarm_point":{"loc_time":1700000000}},)"
       R"({"fence_name":"depot","monitored_person":"van-9","action":"stay",)"
       R"("alarm_point":{"loc_time":1700000060}}]})",
       1});
  auto lines =
      sheetThen(std::string("alert action \"历史报警\"\n") + "expect alert \"历史报警查询结果\"\n");
  ASSERT_TRUE(lines) << lines.error();
  ASSERT_TRUE(demo.driver().currentAlert());
  EXPECT_EQ(demo.driver().currentAlert()->message,
            "终端 「van-9」 在 2023-11-15 06:13:20 进入 围栏 「depot」\n"
            "终端 「van-9」 在 2023-11-15 06:14:20  围栏 「depot」");
  ASSERT_TRUE(demo.run("alert action \"OK\"\n"));

  // A status 2 to delete, status or alarms shows the service's message.
  const struct {
    const char* path;
    const char* action;
    const char* title;
  } refusals[] = {{"/fence/delete", "删除", "围栏删除失败"},
                  {"/fence/querystatus", "实时状态", "状态查询失败"},
                  {"/fence/historyalarm", "历史报警", "历史报警查询失败"}};
  for (const auto& r : refusals) {
    demo.queries().script_answer(r.path, {R"({"status":2,"message":"参数错误: 监控对象"})", 1});
    auto refused =
        sheetThen(std::string("alert action \"") + r.action + "\"\n" + "expect alert \"" + r.title +
                  "\" \"参数错误: 监控对象\"\n" + "alert action \"OK\"\n");
    ASSERT_TRUE(refused) << r.path << ": " << refused.error();
  }
  ASSERT_EQ(screen->annotationMapToFenceID().size(), 2u);

  // Changing: the editor opens at the list map's region, not at the fence;
  // the update names the fence and leaves out an empty denoise.
  const korva::Coordinate listCentre = map->region().center;
  auto change =
      sheetThen(std::string("alert action \"更改\"\n") + "expect text \"修改圆形围栏\"\n");
  ASSERT_TRUE(change) << change.error();
  auto changer = fence_support::top<LUFenceModificationViewController>(demo);
  ASSERT_TRUE(changer);
  EXPECT_EQ(changer->mapCenter().latitude, listCentre.latitude);
  EXPECT_EQ(changer->mapCenter().longitude, listCentre.longitude);
  EXPECT_EQ(changer->fenceID(), kWideId);
  auto changed = demo.run(
      "tap \"字母数字汉字下划线的组合\"\ntype \"depot-east\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect text \"服务端地理围栏\"\n"
      "expect no text \"修改圆形围栏\"\n");
  ASSERT_TRUE(changed) << changed.error();
  const auto update = last(demo, "/fence/updatecirclefence");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->param("fence_id"), "4294967303");
  EXPECT_EQ(update->param("fence_name"), "depot-east");
  EXPECT_EQ(update->param("radius"), "80.9");
  EXPECT_EQ(update->count("denoise"), 0u);

  // Deleting sends the wide id; the seeded fence 7 stays.
  ASSERT_TRUE(demo.driver().waitUntil(
      [&] { return screen->annotationMapToFenceID().size() == 2 && pinAt(*screen, kDepot); }, 5s));
  auto deleted = sheetThen(std::string("alert action \"删除\"\nwait 1s\n"));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(last(demo, "/fence/delete")->param("fence_ids"), "4294967303");
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return screen->annotationMapToFenceID().size() == 1; }, 5s));
  EXPECT_EQ(screen->annotationMapToFenceID().begin()->second, 7u);

  // A list of polygons only clears the map and keeps the region. The region
  // is read once the reload after the delete has finished moving the map.
  ASSERT_TRUE(demo.run("wait 2s\n"));
  const QRVCoordinateRegion before = map->region();
  demo.queries().script_answer(
      "/fence/list",
      {R"({"status":0,"size":1,"fences":[{"fence_id":12,"shape":"polygon","fence_name":"yard"}]})",
       1});
  ASSERT_TRUE(demo.run("bar item \"Refresh\"\nwait 1s\n"));
  ASSERT_TRUE(
      demo.driver().waitUntil([&] { return screen->annotationMapToFenceID().empty(); }, 5s));
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_NEAR(map->region().center.latitude, before.center.latitude, 1e-9);
  EXPECT_NEAR(map->region().center.longitude, before.center.longitude, 1e-9);
  EXPECT_FALSE(demo.driver().currentAlert());
}

}  // namespace
}  // namespace demo_test
