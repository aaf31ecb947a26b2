// Fence-alarm notifications in the demo: a banner in the foreground, opening
// one clears the badge and every delivered notification, becoming active
// clears only the badge.
#include <gtest/gtest.h>

#include "demo/tests/demo_fixture.h"
#include "platform/notifications/user_notification_center.h"
#include "platform/ui/application.h"

namespace demo_test {
namespace {

using korva::UserNotificationCenter;

void schedule(const std::string& id, const std::string& title, double seconds) {
  korva::NotificationRequest request;
  request.identifier = id;
  request.content.title = title;
  request.content.body = "围栏 depot 报警";
  request.content.defaultSound = true;
  request.triggerInterval = seconds;
  UserNotificationCenter::current().add(request);
  korva::ui::Application::shared().setApplicationIconBadgeNumber(
      korva::ui::Application::shared().applicationIconBadgeNumber() + 1);
}

TEST(DemoNotifications, ForegroundBannerOpeningClearsAllAndBecomingActiveOnlyTheBadge) {
  DemoFixture demo("notifications");
  ASSERT_TRUE(demo.run("expect text \"轨迹服务\"\n"));

  // In the foreground the handler asks for a banner with sound.
  schedule("alarm-1", "进入围栏", 1);
  auto banner = demo.run(
      "expect notification \"进入围栏\"\n"
      "expect text \"进入围栏\"\n"
      "screenshot \"banner.png\"\n"
      "expect badge 1\n");
  EXPECT_TRUE(banner) << banner.error();
  EXPECT_EQ(UserNotificationCenter::current().visibleBanners().size(), 1u);

  // Becoming active again clears the badge and leaves the list alone.
  schedule("alarm-2", "离开围栏", 1);
  auto active = demo.run(
      "app background\n"
      "wait 2s\n"
      "expect badge 2\n"
      "app active\n"
      "expect badge 0\n");
  EXPECT_TRUE(active) << active.error();
  EXPECT_EQ(UserNotificationCenter::current().deliveredNotifications().size(), 2u);

  // Opening one clears the badge and every delivered notification.
  schedule("alarm-3", "再次进入", 1);
  auto opened = demo.run(
      "wait 2s\n"
      "expect badge 1\n"
      "open notification \"再次进入\"\n"
      "expect badge 0\n");
  EXPECT_TRUE(opened) << opened.error();
  EXPECT_TRUE(UserNotificationCenter::current().deliveredNotifications().empty());
}

}  // namespace
}  // namespace demo_test
