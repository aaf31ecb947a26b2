// The client-side fence screen's pin after the list reloads: each time the
// screen appears it fits the map to the fences again, with the map already
// there; a tap on the map away from the pin must still close its callout,
// so that the pin can be selected again.
#include <gtest/gtest.h>

#include <string>

#include "demo/fence/LUFenceViewController.h"
#include "demo/tests/demo_fixture.h"
#include "demo/tests/scenarios/fence_support.h"

namespace demo_test {
namespace {

constexpr double kLat = 39.905, kLng = 116.412;

TEST(DemoLocalFenceCallout, ABlankTapClosesItAfterTheEditorAndBack) {
  DemoFixture demo("fence-local-callout");
  fence_support::storeEntityAndLocation("van-17", {kLat, kLng});
  auto created = demo.run(
      "tap \"客户端围栏\"\n"
      "expect alert \"还没有创建过客户端围栏\"\n"
      "alert action \"OK\"\n"
      "bar item \"Add\"\n"
      "expect text \"新建圆形围栏\"\n"
      "tap \"字母数字汉字下划线的组合\"\ntype \"depot\"\nreturn\n"
      "wait 1s\n"
      "tap map at " +
      fence_support::coordinate(kLat, kLng) +
      "\n"
      "wait 1s\n"
      "bar item \"完成\"\n"
      "expect text \"客户端地理围栏\"\n"
      "expect no text \"新建圆形围栏\"\n"
      "wait 2s\n");
  ASSERT_TRUE(created) << created.error();
  auto screen = fence_support::top<LUFenceViewController>(demo);
  ASSERT_TRUE(screen);
  auto map = screen->mapView();
  ASSERT_EQ(map->annotations().size(), 1u);
  const std::string sheet =
      "选择对围栏ID: " + std::to_string(screen->annotationMapToFenceID().begin()->second) +
      " 的操作";

  // The pin's sheet cancelled leaves the pin selected under its callout; a
  // tap on the map away from it closes the callout.
  const auto selectCancelAndTapBlank = [&]() -> korva::Result<void> {
    auto pin = map->annotations()[0];
    const auto blank = fence_support::pointOf(demo, pin->coordinate(), {0, 150});
    if (!blank) return korva::Error{"the map shows no point below the pin"};
    return demo.run("wait 1s\ntap " + fence_support::pinLocator(*map, pin) +
                    "\n"
                    "expect alert \"" +
                    sheet +
                    "\"\n"
                    "alert action \"取消\"\n"
                    "wait 1s\n"
                    "expect text \"名称: depot\"\n"
                    "tap at " +
                    std::to_string(static_cast<int>(blank->x)) + "," +
                    std::to_string(static_cast<int>(blank->y)) +
                    "\n"
                    "wait 1s\n"
                    "expect no text \"名称: depot\"\n");
  };
  auto first = selectCancelAndTapBlank();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(map->viewForAnnotation(map->annotations()[0])->isSelected());

  // To the editor and back without a change: the list reloads.
  auto trip = demo.run(
      "bar item \"Add\"\n"
      "expect text \"新建圆形围栏\"\n"
      "back\n"
      "expect text \"客户端地理围栏\"\n"
      "wait 2s\n");
  ASSERT_TRUE(trip) << trip.error();
  EXPECT_FALSE(map->isRegionChanging());
  auto again = selectCancelAndTapBlank();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(map->viewForAnnotation(map->annotations()[0])->isSelected());
}

}  // namespace
}  // namespace demo_test
