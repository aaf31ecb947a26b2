// The client-side fence screen and editor over the trace SDK's own fence
// store: the editor's checks in their order, the marker and preview circle
// of a map tap, a fence created, drawn (pin, disc, subtitle, region),
// selected, asked about, changed by name alone and deleted, with the map
// and the screen's fence maps emptied before the no-fences alert.
#include <gtest/gtest.h>

#include <KorvaTraceSDK/PNXFenceAction.h>

#include <cmath>
#include <mutex>

#include "demo/fence/LUFenceModificationViewController.h"
#include "demo/fence/LUFenceViewController.h"
#include "demo/tests/demo_fixture.h"
#include "demo/tests/scenarios/fence_support.h"
#include "mapsdk/view/QRVPinAnnotationView.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;

constexpr double kLat = 39.905, kLng = 116.412;

TEST(DemoLocalFence, EditorChecksCreateDrawSelectChangeAndDelete) {
  DemoFixture demo("fence-local");
  fence_support::storeEntityAndLocation("van-17", {kLat, kLng});

  // No fence yet: the empty list's alert.
  auto opened = demo.run(
      "tap \"客户端围栏\"\n"
      "expect alert \"还没有创建过客户端围栏\" \"点击导航栏上的 + 号创建围栏\"\n"
      "alert action \"OK\"\n"
      "expect text \"客户端地理围栏\"\n");
  ASSERT_TRUE(opened) << opened.error();
  auto screen = fence_support::top<LUFenceViewController>(demo);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->policy().kind(), lu::FenceKind::Local);

  // The editor's checks: the name first (the radius field stays empty),
  // then the radius default, then the centre.
  auto checks = demo.run(
      "bar item \"Add\"\n"
      "expect text \"新建圆形围栏\"\n"
      "bar item \"完成\"\n"
      "expect alert \"未设置围栏的名称\" "
      "\"请设置围栏的名称，围栏的查询结果和报警推送中，会使用围栏名称区分不同的围栏\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(checks) << checks.error();
  auto editor = fence_support::top<LUFenceModificationViewController>(demo);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->radiusTextField()->text(), "");
  EXPECT_EQ(editor->mapCenter().latitude, screen->mapView()->region().center.latitude);
  auto noCentre = demo.run(
      "tap \"字母数字汉字下划线的组合\"\ntype \"depot\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect alert \"圆心必须设置\" \"请点击地图空白处以设置圆形围栏的圆心\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(noCentre) << noCentre.error();
  EXPECT_EQ(editor->radiusTextField()->text(), "50");
  EXPECT_TRUE(fence_support::logged(demo, "没有设置客户端圆形围栏的圆心"));

  // A tap at the map's centre: the marker and a translucent blue preview.
  editor->radiusTextField()->setText("");
  const std::string at = fence_support::coordinate(kLat, kLng);
  auto tapped = demo.run(
      "wait 1s\n"
      "screenshot \"editor-before-tap.png\"\n"
      "tap map at " +
      at +
      "\n"
      "expect pixel map at " +
      at +
      " +40,40 blend #0000FF 0.3\n"
      "expect pixel map at " +
      at + " +-40,40 blend #0000FF 0.3\n");
  ASSERT_TRUE(tapped) << tapped.error();
  EXPECT_NEAR(editor->circleCenter().latitude, kLat, 1e-4);
  ASSERT_EQ(editor->mapView()->annotations().size(), 1u);
  EXPECT_EQ(editor->mapView()->annotations()[0]->title(), "圆心");
  ASSERT_EQ(editor->mapView()->overlays().size(), 1u);

  // A centre within DBL_EPSILON of latitude 0 shows, but is no centre.
  editor->mapViewOnClickedMapBlank(*editor->mapView(), {1e-17, kLng});
  auto nearZero = demo.run(
      "wait 1s\n"
      "bar item \"完成\"\n"
      "expect alert \"圆心必须设置\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(nearZero) << nearZero.error();
  EXPECT_EQ(editor->mapView()->annotations().size(), 1u);
  EXPECT_TRUE(fence_support::localFences().empty());
  editor->mapViewOnClickedMapBlank(*editor->mapView(), {kLat, kLng});

  // Created: the editor pops; the list shows a purple pin and the disc.
  editor->radiusTextField()->setText("80.9");
  auto created = demo.run(
      "tap \"默认0米\"\ntype \"5\"\n"
      "bar item \"完成\"\n"
      "expect text \"客户端地理围栏\"\n"
      "expect no text \"新建圆形围栏\"\n"
      "wait 2s\n"
      "screenshot \"local-fence.png\"\n");
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(screen->annotationMapToFenceID().size(), 1u);
  const std::uint64_t id = screen->annotationMapToFenceID().begin()->second;
  const auto fence = screen->annotationMapToFenceObject().begin()->second;
  EXPECT_EQ(fence->fenceName, "depot");
  EXPECT_EQ(fence->monitoredObject, "van-17");
  EXPECT_DOUBLE_EQ(fence->radius, 80.9);
  EXPECT_EQ(fence->denoiseAccuracy, 5u);
  auto map = screen->mapView();
  ASSERT_EQ(map->annotations().size(), 1u);
  auto pin = map->annotations()[0];
  EXPECT_EQ(pin->subtitle(), "半径: 80米; 去噪精度: 5米");
  EXPECT_EQ(pin->title(), "名称: depot");
  auto pinView = std::dynamic_pointer_cast<QRVPinAnnotationView>(map->viewForAnnotation(pin));
  ASSERT_TRUE(pinView);
  EXPECT_EQ(pinView->pinColor(), QRVPinAnnotationColorPurple);
  ASSERT_EQ(map->overlays().size(), 1u);
  const QRVCoordinateRegion region = map->region();
  EXPECT_NEAR(region.center.latitude, pin->coordinate().latitude, 1e-4);
  EXPECT_NEAR(region.center.longitude, pin->coordinate().longitude, 1e-4);
  EXPECT_GE(std::min(region.span.latitudeDelta, region.span.longitudeDelta), 0.0099);
  const auto withDisc = demo.driver().screenshot();
  ASSERT_TRUE(withDisc);

  // Selecting the pin: the sheet titled with the id; the status of a new
  // fence is not known; no alarms yet.
  const std::string sheet = "选择对围栏ID: " + std::to_string(id) + " 的操作";
  const auto sheetThen = [&](const std::string& steps) -> korva::Result<void> {
    if (auto opened = fence_support::openSheet(demo, *map, pin, sheet); !opened) return opened;
    return demo.run(steps);
  };
  auto status = sheetThen(
      "alert action \"实时状态\"\n"
      "expect alert \"状态查询结果\" \"终端和围栏的位置关系未知\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(status) << status.error();
  auto alarms = sheetThen(
      "alert action \"历史报警\"\n"
      "expect alert \"历史报警查询结果\" \"过去24小时内没有报警信息\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(alarms) << alarms.error();

  // Changing only the name keeps the stored radius, centre and denoise.
  auto changed = sheetThen(
      "alert action \"更改\"\n"
      "expect text \"修改圆形围栏\"\n"
      "tap \"字母数字汉字下划线的组合\"\ntype \"depot-east\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect text \"客户端地理围栏\"\n"
      "expect no text \"修改圆形围栏\"\n"
      "wait 1s\n");
  ASSERT_TRUE(changed) << changed.error();
  const auto stored = fence_support::localFences();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "depot-east");
  EXPECT_DOUBLE_EQ(stored[0].radius, 80.9);
  EXPECT_EQ(stored[0].denoise, 5u);
  EXPECT_NEAR(stored[0].latitude, pin->coordinate().latitude, 1e-9);
  EXPECT_NEAR(stored[0].longitude, pin->coordinate().longitude, 1e-9);

  // Deleting: no confirmation, the list reloads and finds nothing; the pin
  // and the disc are gone before the alert.
  ASSERT_EQ(map->annotations().size(), 1u);
  pin = map->annotations()[0];
  auto deleted = sheetThen(
      "alert action \"删除\"\n"
      "expect alert \"还没有创建过客户端围栏\" \"点击导航栏上的 + 号创建围栏\"\n");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_TRUE(screen->annotationMapToFenceID().empty());
  EXPECT_TRUE(screen->annotationMapToFenceObject().empty());
  ASSERT_TRUE(demo.run("alert action \"OK\"\nwait 1s\n"));
  const auto withoutDisc = demo.driver().screenshot();
  ASSERT_TRUE(withoutDisc);
  // Off the pin, inside the disc: the pixel was the blue blend over the
  // bare map's.
  for (const korva::ui::Point offset : {korva::ui::Point{25, 20}, korva::ui::Point{-25, 20}}) {
    const auto point = fence_support::pointOf(demo, pin->coordinate(), offset);
    ASSERT_TRUE(point);
    EXPECT_TRUE(fence_support::isBlueBlend(*withDisc, *withoutDisc, *point))
        << offset.x << "," << offset.y;
  }
  EXPECT_TRUE(fence_support::localFences().empty());
}

}  // namespace
}  // namespace demo_test
