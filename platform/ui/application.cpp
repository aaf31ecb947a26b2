/*
 * Takes the one application object through launch, activity, background and termination, and keeps
 * its badge, orientation and windows. At each lifecycle step the delegate is called first and the
 * matching notification posted after it, so observers run once the delegate has reacted. State
 * changes are confined to the main thread; the badge has its own lock instead.
 */
#include "platform/ui/application.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

namespace korva::ui {

Application& Application::shared() {
  static Application* app = new Application;  // lives as long as the process
  return *app;
}

void Application::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

int Application::run(std::shared_ptr<ApplicationDelegate> delegate) {
  if (!launch(std::move(delegate))) return 1;
  RunLoop::main()->run();
  return 0;
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const Value& options) {
  if (!requireMainThread("Application::launch")) return false;
  if (launched_) {
    log::error("ui", "the application is already running");
    return false;
  }
  // Set before the delegate is called, so a launch from inside didFinishLaunching is refused.
  launched_ = true;
  delegate_ = std::move(delegate);
  // Starting from Inactive lets becomeActive go ahead without announcing a return from the
  // background.
  state_ = ApplicationState::Inactive;
  if (delegate_) delegate_->didFinishLaunching(*this, options);
  post(kApplicationDidFinishLaunchingNotification);
  becomeActive();
  return true;
}

void Application::terminate() {
  if (!requireMainThread("Application::terminate") || !launched_) return;
  if (delegate_) delegate_->willTerminate(*this);
  post(kApplicationWillTerminateNotification);
  launched_ = false;
  delegate_.reset();
  keyWindow_.reset();
  // The list is emptied before the windows are released, so code run by their destruction finds no
  // windows here.
  auto windows = std::move(windows_);
  windows_.clear();
  windows.clear();
  state_ = ApplicationState::Inactive;
  // Only a running loop (run()) is ended; a stop with none running would end
  // the next pump of a test or driver at once.
  if (RunLoop::main()->isRunning()) RunLoop::main()->stop();
}

void Application::resignActive() {
  if (!requireMainThread("Application::resignActive") || state_ != ApplicationState::Active) return;
  if (delegate_) delegate_->willResignActive(*this);
  post(kApplicationWillResignActiveNotification);
  // Changed last, so during the "will" calls the state still reads Active; becomeActive sets
  // Active before its "did" calls.
  state_ = ApplicationState::Inactive;
}

void Application::becomeActive() {
  if (!requireMainThread("Application::becomeActive") || state_ == ApplicationState::Active) return;
  if (state_ == ApplicationState::Background) {
    if (delegate_) delegate_->willEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Inactive;
  }
  state_ = ApplicationState::Active;
  if (delegate_) delegate_->didBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  if (!requireMainThread("Application::enterBackground") || state_ == ApplicationState::Background)
    return;
  // Does nothing when already Inactive, so the resign calls are not repeated.
  resignActive();
  state_ = ApplicationState::Background;
  if (delegate_) delegate_->didEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::setApplicationIconBadgeNumber(long number) {
  std::function<void(long)> observer;
  {
    std::lock_guard<std::mutex> lock(badgeMutex_);
    // exchange returns the old number: setting 3 over 3 stops here and the observer isn't called.
    if (badge_.exchange(number) == number) return;
    observer = badgeObserver_;
  }
  // Called on a copy, after the lock is released, so the observer may itself set the badge or
  // replace the observer without a deadlock.
  if (observer) observer(number);
}

void Application::setBadgeObserver(std::function<void(long)> observer) {
  std::lock_guard<std::mutex> lock(badgeMutex_);
  badgeObserver_ = std::move(observer);
}

Rect Application::statusBarFrame() const {
  if (statusBarHidden_) return {};
  return {0, 0, Screen::main().bounds().width(), kStatusBarHeight};
}

void Application::setDeviceOrientation(DeviceOrientation orientation) {
  if (!requireMainThread("Application::setDeviceOrientation") || orientation == orientation_)
    return;
  orientation_ = orientation;
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, nullptr);
}

void Application::setKeyWindow(std::shared_ptr<Window> window) {
  if (!requireMainThread("Application::setKeyWindow")) return;
  // A window joins the list once, however often it becomes key. Null clears the key window and
  // leaves the list as it is.
  if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
    windows_.push_back(window);
  keyWindow_ = std::move(window);
}

// Null when there is no delegate, which ends the chain here.
Responder* Application::nextResponder() const { return delegate_.get(); }

}  // namespace korva::ui
