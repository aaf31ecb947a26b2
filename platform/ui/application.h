// The application: its delegate, its active / inactive / background states
// and their notifications, the icon badge, the status bar and the key window.
//
// One per process. Everything but the badge runs on the main thread (calls
// from elsewhere are refused and logged); the badge may be set from any
// thread. State notifications are posted on NotificationCenter::defaultCenter()
// with the application as object.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/value.h"
#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

namespace korva::ui {

class Application;
class Window;

inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

enum class ApplicationState { Active, Inactive, Background };

enum class DeviceOrientation {
  Unknown,
  Portrait,
  PortraitUpsideDown,
  LandscapeLeft,
  LandscapeRight,
  FaceUp,
  FaceDown
};

// Height of the status bar in points.
inline constexpr double kStatusBarHeight = 20;

class ApplicationDelegate : public Responder {
 public:
  virtual bool didFinishLaunching(Application&, const Value& /*options*/) { return true; }
  virtual void didBecomeActive(Application&) {}
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void willTerminate(Application&) {}
};

class Application : public Responder {
 public:
  static Application& shared();

  // Launches (see launch) and then runs the main run loop until terminate().
  // Returns 0 after a normal end, 1 when launching was refused.
  int run(std::shared_ptr<ApplicationDelegate> delegate);
  // Launch without running the loop (tests and the driver pump it): the
  // delegate's didFinishLaunching, then becoming active. False when the
  // application is already running or the call is off the main thread.
  bool launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options = {});
  // Will-terminate to the delegate and observers; drops the delegate and the
  // windows and ends the main loop's run() when one is running. A later
  // launch starts afresh.
  void terminate();
  bool isLaunched() const { return launched_; }
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }

  ApplicationState applicationState() const { return state_; }
  // Active -> Inactive (will-resign-active).
  void resignActive();
  // Inactive or Background -> Active (will-enter-foreground from the
  // background, then did-become-active).
  void becomeActive();
  // -> Background (resigning active first when needed).
  void enterBackground();

  // The icon badge; any thread.
  long applicationIconBadgeNumber() const { return badge_.load(); }
  void setApplicationIconBadgeNumber(long number);
  // Called (on the setting thread) whenever the badge changes; the window's
  // title shows it.
  void setBadgeObserver(std::function<void(long)> observer);

  Rect statusBarFrame() const;
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }

  DeviceOrientation deviceOrientation() const { return orientation_; }
  // Sets the orientation and posts the orientation notification when it changed.
  void setDeviceOrientation(DeviceOrientation orientation);

  std::shared_ptr<Window> keyWindow() const { return keyWindow_; }
  const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
  void setKeyWindow(std::shared_ptr<Window> window);

  // Touches that no view took end here, with the delegate.
  Responder* nextResponder() const override;

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  Application() = default;
  void post(const char* name);

  std::shared_ptr<ApplicationDelegate> delegate_;
  bool launched_ = false;
  ApplicationState state_ = ApplicationState::Inactive;
  bool statusBarHidden_ = false;
  DeviceOrientation orientation_ = DeviceOrientation::Portrait;
  std::shared_ptr<Window> keyWindow_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::atomic<long> badge_{0};
  mutable std::mutex badgeMutex_;
  std::function<void(long)> badgeObserver_;  // guarded by badgeMutex_
};

}  // namespace korva::ui
