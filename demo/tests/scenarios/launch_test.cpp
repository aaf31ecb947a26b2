// Launching the demo: the notification permission by system version, the
// menu with its title and icons, opening a screen from the table, and a
// row whose screen is not there.
#include <gtest/gtest.h>

#include <fstream>

#include "demo/app/LUScreens.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/paths.h"
#include "platform/graphics/image_codec.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"

namespace demo_test {
namespace {

using korva::UserNotificationCenter;

TEST(DemoLaunch, SystemTenAsksForBadgeSoundAndAlertAndShowsTheMenu) {
  DemoFixture demo("launch-10");
  EXPECT_EQ(UserNotificationCenter::current().authorizationRequests(), std::vector<unsigned>{7});
  auto shown = demo.run(
      "expect text \"LumatraSDK v3.0.4 DEMO\"\n"
      "expect log \"已经获取通知权限\"\n"
      "expect text \"轨迹服务\"\n"
      "expect text \"缓存管理\"\n"
      "screenshot \"menu.png\"\n");
  EXPECT_TRUE(shown) << shown.error();
  EXPECT_TRUE(demo.secretsKeptOut());
  // With credentials the trace SDK took its settings and the map SDK its key.
  for (const auto& line : demo.logLines()) {
    EXPECT_EQ(line.find("refused its settings"), std::string::npos) << line;
    EXPECT_EQ(line.find("map SDK did not start"), std::string::npos) << line;
  }
}

TEST(DemoLaunch, SystemNineAsksNothingAndStillShowsTheMenu) {
  ScenarioOptions older;
  older.systemVersion = "9.3";
  DemoFixture demo("launch-9", older);
  auto shown = demo.run("expect text \"轨迹服务\"\nwait 1s\n");
  EXPECT_TRUE(shown) << shown.error();
  EXPECT_TRUE(UserNotificationCenter::current().authorizationRequests().empty());
  for (const auto& line : demo.logLines())
    EXPECT_EQ(line.find("已经获取通知权限"), std::string::npos);
}

// Icons of 16 and 512 pixels both fill exactly the 40 x 40 points left of
// their row's title.
TEST(DemoLaunch, SmallAndLargeIconsBothShowAtFortyPoints) {
  // A flat square of one colour with a white middle fifth.
  const auto write = [](const std::string& name, std::uint32_t rgb, int side) {
    std::vector<std::uint8_t> pixels;
    const int mark = side / 5, from = (side - mark) / 2;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const bool middle = x >= from && x < from + mark && y >= from && y < from + mark;
        const std::uint32_t c = middle ? 0xFFFFFF : rgb;
        pixels.insert(pixels.end(),
                      {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                       static_cast<std::uint8_t>(c), 0xFF});
      }
    ASSERT_TRUE(korva::WritePngFile((korva::paths::bundle() / (name + ".png")).string(),
                                    pixels.data(), side, side));
  };
  DemoFixture demo("launch-icons", {.beforeLaunch = [&] {
                     write("tiny", 0x112233, 16);
                     write("huge", 0xCC8844, 512);
                     std::ofstream(korva::paths::bundle() / "functionName.json")
                         << R"([{"icon":"tiny","title":"Tiny","detail":"16 px",
                                                  "className":"LUServiceViewController"},
                                                 {"icon":"huge","title":"Huge","detail":"512 px",
                                                  "className":"LUEntityManageViewController"}])";
                   }});
  // Rows start at 64 points and are 60 high; the icon sits 10 points in.
  auto checked = demo.run(
      "expect text \"Tiny\"\n"
      "expect pixel at 15.5,74.5 #112233\n"
      "expect pixel at 54.5,113.5 #112233\n"
      "expect pixel at 56.5,94 #FFFFFF\n"
      "expect pixel at 35,94 #FFFFFF\n"  // the centre marker
      "expect pixel at 15.5,134.5 #CC8844\n"
      "expect pixel at 54.5,173.5 #CC8844\n"
      "expect pixel at 15.5,175.5 #FFFFFF\n");
  EXPECT_TRUE(checked) << checked.error();
}

class ProbeScreen : public korva::ui::ViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<korva::ui::View>(korva::ui::Rect{0, 0, 375, 667});
    root->setBackgroundColor(korva::ui::Color{1, 1, 1, 1});
    auto label = std::make_shared<korva::ui::Label>(korva::ui::Rect{20, 200, 300, 30});
    label->setText("probe screen");
    root->addSubview(label);
    setView(root);
  }
};

TEST(DemoLaunch, ARowPushesItsScreenUnanimatedTitledByTheRowAndAnUnknownOneOnlyLogs) {
  DemoFixture demo("launch-push");
  ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));
  auto* navigation = dynamic_cast<korva::ui::NavigationController*>(
      demo.app()->window()->rootViewController().get());
  ASSERT_NE(navigation, nullptr);

  // A key without a screen: one log line, nothing pushed.
  LUScreens::shared().set("LUServerFenceViewController", nullptr);
  ASSERT_TRUE(demo.driver().tap(korva::ui::driver::Locator::byText("服务端围栏")));
  EXPECT_TRUE(demo.driver().logContains("no screen is built for LUServerFenceViewController"));
  EXPECT_EQ(navigation->viewControllers().size(), 1u);

  LUScreens::shared().set("LUServiceViewController",
                          [] { return std::make_shared<ProbeScreen>(); });
  ASSERT_TRUE(demo.driver().tap(korva::ui::driver::Locator::byText("轨迹服务")));
  // No slide: the screen is on top at once.
  ASSERT_EQ(navigation->viewControllers().size(), 2u);
  EXPECT_FALSE(navigation->isTransitioning());
  auto top = navigation->topViewController();
  EXPECT_NE(dynamic_cast<ProbeScreen*>(top.get()), nullptr);
  EXPECT_EQ(top->title(), "轨迹服务");
  EXPECT_EQ(navigation->backButtonTitle(), "返回");
  auto back = demo.run(
      "expect text \"probe screen\"\nexpect text \"返回\"\nback\n"
      "expect text \"LumatraSDK v3.0.4 DEMO\"\n");
  EXPECT_TRUE(back) << back.error();
  LUScreens::shared().set("LUServiceViewController", nullptr);
}

}  // namespace
}  // namespace demo_test
