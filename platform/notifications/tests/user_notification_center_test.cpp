/*
 * Runs the notification centre on a test clock: tests add requests, advance time in exact steps
 * past triggers and banner lifetimes, and compare the pending, delivered and banner lists.
 * Completions are different, since they come from the centre's own queue in real time and are
 * waited for with a time limit. The centre is shared by the whole process, so the fixture empties
 * it before and after each test.
 */
#include "platform/notifications/user_notification_center.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/application.h"
#include "platform/ui/compositor.h"
#include "platform/ui/screen.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/window.h"

namespace korva {
namespace {

using namespace std::chrono_literals;

// Approves sound and alert at once, so a delivery in the foreground leads to a banner, and records
// which notifications were opened.
class Presenter : public UserNotificationCenterDelegate {
 public:
  std::vector<std::string> received;
  void willPresent(UserNotificationCenter&, const DeliveredNotification&,
                   std::function<void(unsigned)> completion) override {
    completion(kPresentationSound | kPresentationAlert);
  }
  void didReceive(UserNotificationCenter&, const DeliveredNotification& n,
                  std::function<void()> done) override {
    received.push_back(n.request.identifier);
    done();
  }
};

NotificationRequest alarm(std::string id, std::string body) {
  NotificationRequest r;
  r.identifier = std::move(id);
  r.content.title = "服务端围栏 报警";
  r.content.body = std::move(body);
  r.content.defaultSound = true;
  r.triggerInterval = 0.1;
  return r;
}

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    centre.reset();
    ui::Screen::main().setBounds({375, 667});
    ui::Screen::main().setScale(2);
    ASSERT_TRUE(ui::Application::shared().launch(nullptr));
    window->setBackgroundColor(ui::Color{0, 0, 0, 1});
    window->makeKeyAndVisible();
    // The centre holds the delegate weakly; the fixture's own pointer keeps it alive during the
    // test.
    centre.setDelegate(presenter);
  }
  void TearDown() override {
    centre.reset();
    ui::Application::shared().terminate();
  }
  // Waits (real time, bounded) for the centre's queue to answer.
  bool answered(const std::atomic<int>& count, int expected) {
    // The counts are atomic because completions run on the centre's queue while this loop reads
    // them.
    return RunLoop::main()->runUntil([&] { return count.load() >= expected; },
                                     std::chrono::seconds(5));
  }
  TestClock clock;
  UserNotificationCenter& centre = UserNotificationCenter::current();
  std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
  std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::Rect{0, 0, 375, 667});
};

TEST_F(NotificationsTest, DeliveredAtTheTriggerAndShownAsABanner) {
  std::atomic<int> done{0};
  centre.add(alarm("a", "进入「围栏」"), [&](const std::optional<std::string>& error) {
    EXPECT_FALSE(error);
    ui::Application::shared().setApplicationIconBadgeNumber(
        ui::Application::shared().applicationIconBadgeNumber() + 1);
    // Counted last, so the badge has already changed when the waiting test sees the count.
    ++done;
  });
  ASSERT_TRUE(answered(done, 1));
  EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 1);
  // The trigger is 0.1 s, so at 99 ms nothing is delivered and the next millisecond brings it.
  ui::advance(clock, 99ms);
  EXPECT_TRUE(centre.deliveredNotifications().empty());
  ui::advance(clock, 1ms);
  ASSERT_EQ(centre.deliveredNotifications().size(), 1u);
  ASSERT_EQ(centre.visibleBanners().size(), 1u);
  auto shot = ui::screenshot();
  ASSERT_TRUE(shot);
  // The banner is light over the black window near the top, not further down.
  const auto at = [&](int x, int y) {
    return shot->pixels[(static_cast<std::size_t>(y) * shot->width + x) * 4];
  };
  // The first banner spans 8 to 78 points from the top, so row 30 falls inside it and row 400
  // below it. Its 0.96 grey is about 245 of 255, well above the limit of 200.
  EXPECT_GT(at(40, 30), 200);
  EXPECT_LT(at(40, 400), 10);
  EXPECT_TRUE(centre.open("a"));
  // The delegate hears of the opening through the main run loop, which has to run before the
  // record is read.
  ui::runUntilIdle();
  EXPECT_EQ(presenter->received, std::vector<std::string>{"a"});
  EXPECT_TRUE(centre.visibleBanners().empty());
  ui::advance(clock, 5s);
  EXPECT_FALSE(centre.open("missing"));
  ui::Application::shared().setApplicationIconBadgeNumber(0);
}

TEST_F(NotificationsTest, TheSameIdentifierReplacesAndABannerLeavesAfterFourSeconds) {
  centre.add(alarm("same", "first"));
  centre.add(alarm("same", "second"));
  EXPECT_EQ(centre.pendingNotificationRequests().size(), 1u);
  ui::advance(clock, 200ms);
  ASSERT_EQ(centre.deliveredNotifications().size(), 1u);
  EXPECT_EQ(centre.deliveredNotifications()[0].request.content.body, "second");
  // This brings the time to 3.7 s. The banner appeared between 0.1 and 0.2 s, so it ends by 4.2 s,
  // which the following 500 ms step reaches; the end moment itself already counts as hidden.
  ui::advance(clock, 3500ms);
  EXPECT_EQ(centre.visibleBanners().size(), 1u);
  ui::advance(clock, 500ms);
  EXPECT_TRUE(centre.visibleBanners().empty());
  centre.removeAllDeliveredNotifications();
  EXPECT_TRUE(centre.deliveredNotifications().empty());
}

TEST_F(NotificationsTest, DeniedPermissionAcceptsButNeverShowsAndAddCanBeMadeToFail) {
  centre.setPermissionGranted(false);
  std::atomic<int> answers{0};
  bool granted = true;
  centre.requestAuthorization(
      kAuthorizationBadge | kAuthorizationSound | kAuthorizationAlert,
      [&](bool g, const std::optional<std::string>&) { granted = g, ++answers; });
  // Starts with a value, so finding it empty later proves the completion ran and reported no
  // error.
  std::optional<std::string> accepted = "unset";
  centre.add(alarm("x", "body"),
             [&](const std::optional<std::string>& e) { accepted = e, ++answers; });
  ASSERT_TRUE(answered(answers, 2));
  EXPECT_FALSE(granted);
  EXPECT_FALSE(accepted);
  // Well past the trigger: the request has left the pending list without being delivered.
  ui::advance(clock, 1s);
  EXPECT_TRUE(centre.deliveredNotifications().empty());
  EXPECT_TRUE(centre.visibleBanners().empty());

  centre.failNextAdd("refused by the test");
  std::optional<std::string> error;
  centre.add(alarm("y", "body"),
             [&](const std::optional<std::string>& e) { error = e, ++answers; });
  ASSERT_TRUE(answered(answers, 3));
  EXPECT_EQ(error, "refused by the test");
  // The first request was used up at its trigger and the refused one never entered the list.
  EXPECT_TRUE(centre.pendingNotificationRequests().empty());
}

TEST_F(NotificationsTest, InTheBackgroundTheBannerShowsWithoutAskingTheDelegate) {
  ui::Application::shared().enterBackground();
  // With no delegate, a foreground delivery would show nothing, so a banner here can only come
  // from the background path.
  centre.setDelegate({});
  centre.add(alarm("bg", "body"));
  ui::advance(clock, 100ms);
  EXPECT_EQ(centre.visibleBanners().size(), 1u);
}

}  // namespace
}  // namespace korva
