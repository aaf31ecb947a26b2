// Adding entities from the list: the empty name refused on the screen, a
// name the simulator refuses with its message and the input kept, and an
// added entity with its first track point at the stored latest location,
// or without one when nothing is stored; the list reloads and shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "demo/common/LUConst.h"
#include "demo/entity/LUEntityAddViewController.h"
#include "demo/entity/LUEntityManageViewController.h"
#include "demo/tests/demo_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/run_loop.h"
#include "platform/base/user_defaults.h"
#include "platform/location/location_archive.h"
#include "platform/ui/navigation_controller.h"

namespace demo_test {
namespace {

using namespace std::chrono_literals;
namespace ui = korva::ui;

ui::NavigationController& navigation(DemoFixture& demo) {
  return *dynamic_cast<ui::NavigationController*>(demo.app()->window()->rootViewController().get());
}

std::size_t count(DemoFixture& demo, const std::string& path) {
  const auto all = demo.queries().requests();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; }));
}

bool listed(LUEntityManageViewController& screen, const std::string& name) {
  const auto& rows = screen.entityInfoDataSource();
  return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
}

TEST(DemoEntityAdd, RefusalsFirstPointAndReload) {
  DemoFixture demo("entity-add");
  demo.queries().seed_entity(static_cast<std::int64_t>(LUConst::serviceID()), "van-1", "");
  ASSERT_TRUE(demo.run("tap \"终端管理\"\nexpect text \"van-1\"\n"));
  auto list =
      std::dynamic_pointer_cast<LUEntityManageViewController>(navigation(demo).topViewController());
  ASSERT_TRUE(list);

  // No name: the screen's own alert, nothing sent.
  auto empty = demo.run(
      "bar item \"Add\"\n"
      "expect text \"新建一个终端实体\"\n"
      "bar item \"完成\"\n"
      "expect alert \"name必须设置\" \"创建Entity必须指定名称\"\n"
      "alert action \"OK\"\n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(count(demo, "/entity/add"), 0u);

  // A name the service has: its message, the screen and its input stay.
  auto duplicate = demo.run(
      "tap \"字母数字汉字下划线的组合\"\ntype \"van-1\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect alert \"创建Entity失败\" \"entity已存在\"\n"
      "alert action \"OK\"\n"
      "expect text \"van-1\"\n");
  ASSERT_TRUE(duplicate) << duplicate.error();
  auto add =
      std::dynamic_pointer_cast<LUEntityAddViewController>(navigation(demo).topViewController());
  ASSERT_TRUE(add);
  EXPECT_EQ(add->entityNameTextField()->text(), "van-1");
  EXPECT_EQ(count(demo, "/entity/add"), 1u);

  // Nothing stored yet: the entity is added without a first point.
  add->entityNameTextField()->setText("van-300");
  auto bare = demo.run(
      "bar item \"完成\"\n"
      "expect text \"Entity列表\"\n"
      "expect log \"没有保存的最新位置\"\n"
      "expect text \"van-300\"\n"
      "wait 1s\n");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(count(demo, "/track/addpoint"), 0u);

  // With a stored latest location: the point follows the addition.
  korva::Location stored;
  stored.coordinate = {39.9061, 116.4092};
  stored.horizontalAccuracy = 15;
  stored.timestamp = 1700000000;
  auto& defaults = korva::UserDefaults::standard();
  ASSERT_TRUE(defaults.setData("latest_location", korva::archiveLocation(stored)));
  const std::size_t listsBefore = count(demo, "/entity/list");
  auto added = demo.run(
      "bar item \"Add\"\n"
      "tap \"字母数字汉字下划线的组合\"\ntype \"van-301\"\n"
      "tap \"对终端实体的文本描述\"\ntype \"冷链车\"\nreturn\n"
      "bar item \"完成\"\n"
      "expect text \"Entity列表\"\n"
      "expect log \"Add Custom Point 成功,我们为新建的Entity上传了一个自定义轨迹点\"\n");
  ASSERT_TRUE(added) << added.error();
  const std::uint64_t now = korva::Clock::unixSeconds();
  const auto requests = demo.queries().requests();
  const auto addition = std::find_if(requests.rbegin(), requests.rend(),
                                     [](const auto& r) { return r.path == "/entity/add"; });
  ASSERT_NE(addition, requests.rend());
  EXPECT_EQ(addition->param("entity_name"), "van-301");
  EXPECT_EQ(addition->param("entity_desc"), "冷链车");
  const auto point = std::find_if(requests.begin(), requests.end(),
                                  [](const auto& r) { return r.path == "/track/addpoint"; });
  ASSERT_NE(point, requests.end());
  EXPECT_EQ(point->param("entity_name"), "van-301");
  EXPECT_EQ(point->param("latitude"), "39.9061");
  EXPECT_EQ(point->param("longitude"), "116.4092");
  EXPECT_EQ(point->param("coord_type_input"), "kr09ll");
  EXPECT_EQ(point->param("height"), "50");
  EXPECT_EQ(point->param("radius"), "20");
  EXPECT_EQ(point->param("speed"), "1");
  EXPECT_EQ(point->count("direction"), 0u);  // 0 is not sent
  const std::uint64_t sent = std::stoull(point->param("loc_time").value_or("0"));
  EXPECT_LE(sent, now);
  EXPECT_GE(sent + 5, now);
  ASSERT_TRUE(demo.driver().waitUntil([&] { return listed(*list, "van-301"); }, 5s));
  EXPECT_GT(count(demo, "/entity/list"), listsBefore);
  ASSERT_TRUE(demo.run("expect text \"van-301\"\n"));
  EXPECT_EQ(count(demo, "/track/addpoint"), 1u);

  // A person is quick: the name typed and done tapped while the add screen
  // still slides in, then back, which waits for that slide. The answer comes
  // before the slide ends, so the screen's own return waits too: the add
  // screen leaves once and the list stays, with the new entity.
  auto& nav = navigation(demo);
  korva::trace_service::ScriptedAnswer slow;
  slow.delay = 300ms;
  demo.queries().script_answer("/entity/add", slow);
  const std::size_t listed = count(demo, "/entity/list");
  auto pushed = demo.run("bar item \"Add\"\n");
  ASSERT_TRUE(pushed) << pushed.error();
  ASSERT_TRUE(nav.isTransitioning());
  std::weak_ptr<ui::ViewController> leaving = nav.viewControllers().back();
  {
    // The form's own controls, since the driver's steps wait for the slide.
    auto add = std::dynamic_pointer_cast<LUEntityAddViewController>(leaving.lock());
    ASSERT_TRUE(add);
    add->entityNameTextField()->setText("e1");
    add->addEntity();
  }
  auto backed = demo.run("tap at 30,42\n");
  ASSERT_TRUE(backed) << backed.error();
  ASSERT_TRUE(nav.isTransitioning());
  // The answer comes in real time; the driver's waits would move the clock
  // while the loop idles (ending the slide first), so the loop is drained
  // here with the clock held where it is.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count(demo, "/entity/list") == listed && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
    korva::RunLoop::main()->runUntilIdle();
  }
  ASSERT_GT(count(demo, "/entity/list"), listed);
  korva::RunLoop::main()->runUntilIdle();
  ASSERT_TRUE(demo.driver().waitUntil([&] { return !nav.isTransitioning(); }, 5s));
  ASSERT_EQ(nav.viewControllers().size(), 2u);
  EXPECT_EQ(nav.topViewController(), list);
  auto shown = demo.run("expect text \"e1\"\nback\nexpect text \"LumatraSDK v3.0.4 DEMO\"\n");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(demo.driver().waitUntil([&] { return leaving.expired(); }, 10s));
}

}  // namespace
}  // namespace demo_test
