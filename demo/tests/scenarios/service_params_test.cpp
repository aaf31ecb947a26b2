// The service parameter screen as its opener uses it: pickers that open and
// close on their own, values handed over on saving, the entity name in the
// user defaults, the empty-name alert, and going back handing nothing over.
#include <gtest/gtest.h>

#include "demo/service/LUServiceParamSetViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/user_defaults.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/text_field.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ui = korva::ui;
using Screen = LUServiceParamSetViewController;

class ParamsScenario {
 public:
  explicit ParamsScenario(DemoFixture& demo) : demo_(demo) {}

  // Opens a new screen as the service screen does, recording what it hands back.
  std::shared_ptr<Screen> open() {
    auto screen = std::make_shared<Screen>();
    screen->block = [this](const LUServiceParam& p) { handed.push_back(p); };
    navigation().pushViewController(screen, false);
    EXPECT_TRUE(demo_.run("expect text \"服务基础信息设置\"\n"));
    return screen;
  }
  ui::NavigationController& navigation() {
    return *dynamic_cast<ui::NavigationController*>(
        demo_.app()->window()->rootViewController().get());
  }
  bool closed() {
    return demo_.driver().waitUntil(
        [&] {
          return navigation().viewControllers().size() == 1 && !navigation().isTransitioning();
        },
        5s);
  }

  std::vector<LUServiceParam> handed;

 private:
  DemoFixture& demo_;
};

std::string storedName() { return korva::UserDefaults::standard().stringForKey("entity_name"); }

TEST(DemoServiceParams, PickersFieldsSavingAndGoingBack) {
  DemoFixture demo("service-params");
  ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));
  ParamsScenario scenario(demo);

  // Pickers open and close on their own: 216 points after the 0.25 s fade
  // in, 0 once the 0.1 s fade out has ended.
  auto screen = scenario.open();
  auto& gather = screen->pickerRow(Screen::kGatherInterval);
  auto& pack = screen->pickerRow(Screen::kPackInterval);
  auto& table = *screen->tableView();
  const auto height = [&](int section, int row) {
    return screen->heightForRow(table, {section, row}).value_or(-1);
  };
  ASSERT_TRUE(demo.run("tap \"点击设置采集周期\"\n"));
  EXPECT_EQ(height(0, 1), 216);
  EXPECT_FALSE(gather.picker()->isHidden());
  ASSERT_TRUE(demo.run("wait 250ms\ntap \"点击设置上传周期\"\nwait 250ms\n"));
  EXPECT_EQ(gather.picker()->alpha(), 1);
  EXPECT_EQ(height(0, 3), 216);
  ASSERT_TRUE(demo.run("tap \"点击设置采集周期\"\nwait 50ms\n"));
  EXPECT_EQ(height(0, 1), 216);  // still fading out
  ASSERT_TRUE(demo.run("wait 60ms\n"));
  EXPECT_EQ(height(0, 1), 0);
  EXPECT_TRUE(gather.picker()->isHidden());
  EXPECT_EQ(height(0, 3), 216);
  EXPECT_TRUE(pack.isOpen());

  // The creation rows show without writing the model.
  EXPECT_EQ(screen->paramInfo().desiredAccuracy, kLocationAccuracyBest);
  const auto* accuracy =
      dynamic_cast<ui::PickerView*>(screen->pickerRow(Screen::kDesiredAccuracy).picker().get());
  EXPECT_EQ(accuracy->selectedRowInComponent(0), 0);

  // Picks, the name and keep-alive; saving hands them over and pops.
  auto picked = demo.run(
      "tap \"点击设置上传周期\"\nwait 200ms\n"
      "tap \"点击设置采集周期\"\nwait 300ms\n"
      "pick \"10秒\"\n"
      "tap \"点击设置采集周期\"\nwait 200ms\n"
      "tap \"点击设置活动类型\"\nwait 300ms\npick \"其他类型\"\n"
      "tap \"点击设置活动类型\"\nwait 200ms\n"
      "tap \"输入entityName\"\ntype \"van-17\"\nreturn\n"
      "switch \"开启保活后，将始终访问位置\" on\n");
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(storedName(), "van-17");  // stored when editing ended
  EXPECT_TRUE(scenario.handed.empty());
  ASSERT_TRUE(demo.run("bar item \"保存\"\n"));
  ASSERT_TRUE(scenario.closed());
  ASSERT_EQ(scenario.handed.size(), 1u);
  const LUServiceParam& saved = scenario.handed[0];
  EXPECT_EQ(saved.gatherInterval, 10u);
  EXPECT_EQ(saved.packInterval, 30u);
  EXPECT_EQ(saved.entityName, "van-17");
  EXPECT_EQ(saved.activityType, kActivityTypeOther);
  EXPECT_EQ(saved.desiredAccuracy, kLocationAccuracyBest);
  EXPECT_EQ(saved.distanceFilter, kDistanceFilterNone);
  EXPECT_TRUE(saved.keepAlive);

  // Each opening starts from the defaults; the other pickers' values.
  screen = scenario.open();
  EXPECT_EQ(screen->entityNameTextField()->text(), "van-17");
  EXPECT_EQ(screen->entityNameTextField()->placeholder(), "van-17");
  EXPECT_FALSE(screen->keepAliveSwitch()->isOn());
  auto more = demo.run(
      "tap \"点击设置定位精度\"\nwait 300ms\npick \"最低精度\"\n"
      "tap \"点击设置定位精度\"\nwait 200ms\n"
      "tap \"点击设置触发定位的距离阀值\"\nwait 300ms\npick \"500米\"\n"
      "bar item \"保存\"\n");
  ASSERT_TRUE(more) << more.error();
  ASSERT_TRUE(scenario.closed());
  ASSERT_EQ(scenario.handed.size(), 2u);
  EXPECT_EQ(scenario.handed[1].gatherInterval, 5u);
  EXPECT_EQ(scenario.handed[1].activityType, kActivityTypeAutomotiveNavigation);
  EXPECT_EQ(scenario.handed[1].desiredAccuracy, kLocationAccuracyThreeKilometers);
  EXPECT_EQ(scenario.handed[1].distanceFilter, 500);
  EXPECT_FALSE(scenario.handed[1].keepAlive);

  // An emptied field: the alert, nothing handed over, "" stored once
  // editing has ended; the screen stays.
  screen = scenario.open();
  ASSERT_TRUE(demo.run("tap \"van-17\"\n"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(screen->entityNameTextField()->deleteBackward());
  auto emptied = demo.run(
      "return\n"
      "bar item \"保存\"\n"
      "expect alert \"entityName必须设置\" \"LumatraSDK以此entityName的名义登录到服务端，"
      "SDK采集到的轨迹信息也算在此entityName的名下\"\n"
      "alert action \"OK\"\n"
      "expect text \"服务基础信息设置\"\n");
  ASSERT_TRUE(emptied) << emptied.error();
  EXPECT_EQ(storedName(), "");
  EXPECT_EQ(scenario.handed.size(), 2u);
  EXPECT_EQ(scenario.navigation().topViewController(), screen);

  // A name of blanks only is taken as it is. (The emptied field shows the
  // placeholder it was built with, the name stored then.)
  auto blanks = demo.run("tap \"van-17\"\ntype \"   \"\nbar item \"保存\"\n");
  ASSERT_TRUE(blanks) << blanks.error();
  ASSERT_TRUE(scenario.closed());
  ASSERT_EQ(scenario.handed.size(), 3u);
  EXPECT_EQ(scenario.handed[2].entityName, "   ");
  EXPECT_EQ(storedName(), "   ");

  // Going back hands nothing over.
  EXPECT_EQ(scenario.open()->entityNameTextField()->placeholder(), "   ");
  auto back = demo.run("tap \"点击设置采集周期\"\nwait 300ms\npick \"2秒\"\nback\n");
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(scenario.closed());
  EXPECT_EQ(scenario.handed.size(), 3u);
}

}  // namespace
}  // namespace demo_test
