/*
 * Takes the shared Application through launch, activity, background and termination, and compares
 * the delegate calls and posted notifications with the expected order. It also covers the badge
 * set from a worker thread, the refusal of a state change there, and the screen's sizes, status
 * bar and key window. The application is one shared object, so the fixture ends it after each
 * test.
 */
#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace korva::ui {
namespace {

// Writes each delegate call down as one word, so that a whole run can be compared as a single
// list, order included.
class Recorder : public ApplicationDelegate {
 public:
  std::vector<std::string> calls;
  bool didFinishLaunching(Application&, const Value&) override {
    calls.push_back("launch");
    return true;
  }
  void didBecomeActive(Application&) override { calls.push_back("active"); }
  void willResignActive(Application&) override { calls.push_back("resign"); }
  void didEnterBackground(Application&) override { calls.push_back("background"); }
  void willEnterForeground(Application&) override { calls.push_back("foreground"); }
  void willTerminate(Application&) override { calls.push_back("terminate"); }
};

class ApplicationTest : public ::testing::Test {
 protected:
  // The fixture itself is the observer, so one removeObserver call in TearDown drops all five
  // registrations. Launching and terminating add nothing of their own to the list, as no such
  // names are observed.
  void SetUp() override {
    for (const char* name :
         {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
          kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
          kDeviceOrientationDidChangeNotification})
      NotificationCenter::defaultCenter().addObserver(
          this, name, nullptr, [this](const Notification& n) { posted.push_back(n.name); });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(this);
    // A running application refuses another launch, so it is ended here for the next test. The
    // observers go first, since their callbacks write into this fixture.
    Application::shared().terminate();
  }
  std::vector<std::string> posted;
};

TEST_F(ApplicationTest, StatesChangeInOrderWithTheirNotifications) {
  auto delegate = std::make_shared<Recorder>();
  Application& app = Application::shared();
  ASSERT_TRUE(app.launch(delegate));
  EXPECT_FALSE(app.launch(delegate));  // once
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  // Going to the background from the active state passes through inactive: the delegate hears
  // resign, then background.
  app.enterBackground();
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  // The way back has two steps as well, foreground and then active.
  app.becomeActive();
  app.resignActive();
  EXPECT_EQ(app.applicationState(), ApplicationState::Inactive);
  app.setDeviceOrientation(DeviceOrientation::LandscapeLeft);
  // Setting the orientation it already has posts nothing; the expected list holds a single
  // orientation change.
  app.setDeviceOrientation(DeviceOrientation::LandscapeLeft);
  // The application is already inactive here, so terminate adds no second resign.
  app.terminate();
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                      "active", "resign", "terminate"}));
  EXPECT_EQ(
      posted,
      (std::vector<std::string>{
          kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
          kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
          kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
          kDeviceOrientationDidChangeNotification}));
}

TEST_F(ApplicationTest, TheBadgeIsSetFromAWorkerButStateChangesAreNot) {
  Application& app = Application::shared();
  ASSERT_TRUE(app.launch(std::make_shared<Recorder>()));
  std::vector<long> seen;
  app.setBadgeObserver([&](long n) { seen.push_back(n); });
  // Has to exist before the worker starts, to catch the line that the refused enterBackground
  // logs.
  log::CapturedLines lines;
  std::thread([&] {
    app.setApplicationIconBadgeNumber(3);
    app.setApplicationIconBadgeNumber(3);
    app.enterBackground();
  }).join();
  // The observer holds a reference to the local list, so it is taken off before the test ends, and
  // before the badge is set back to 0 below.
  app.setBadgeObserver(nullptr);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
  // Two calls with the same number reach the observer once.
  EXPECT_EQ(seen, std::vector<long>{3});
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  EXPECT_TRUE(lines.contains("Application::enterBackground called off the main thread"));
  app.setApplicationIconBadgeNumber(0);
}

TEST_F(ApplicationTest, KeyWindowStatusBarAndScreen) {
  Screen::main().setBounds({375, 667});
  Screen::main().setScale(2);
  // Until it is set by itself, the native scale follows the scale.
  EXPECT_EQ(Screen::main().nativeScale(), 2);
  Screen::main().setNativeScale(2.608);
  // The pixel size goes by the scale, 375 × 2 = 750, while the native bounds go by the native
  // scale, 375 × 2.608 = 978.
  EXPECT_EQ(Screen::main().pixelSize(), (Size{750, 1334}));
  EXPECT_NEAR(Screen::main().nativeBounds().width(), 375 * 2.608, 1e-9);
  Application& app = Application::shared();
  ASSERT_TRUE(app.launch(nullptr));
  EXPECT_EQ(app.statusBarFrame(), (Rect{0, 0, 375, 20}));
  auto window = std::make_shared<Window>(Screen::main().bounds());
  window->makeKeyAndVisible();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(window->nextResponder(), &app);
}

}  // namespace
}  // namespace korva::ui
