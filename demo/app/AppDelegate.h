// The application delegate: at launch it asks for notification permission
// (system 10 and later), installs the notification handler, hands the
// service settings to the trace SDK and shows the function menu in a
// navigation controller. Becoming active clears the badge. It is also the
// map SDK's general delegate. Main thread.
#pragma once

#include <memory>

#include "demo/app/LUNotificationHandler.h"
#include "mapsdk/view/QRVMapManager.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

class AppDelegate : public korva::ui::ApplicationDelegate,
                    public QRVGeneralDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  bool didFinishLaunching(korva::ui::Application& application,
                          const korva::Value& options) override;
  void didBecomeActive(korva::ui::Application& application) override;

  const std::shared_ptr<korva::ui::Window>& window() const { return window_; }
  // Drops the window with its screens once the application has ended (the
  // map SDK keeps this delegate to the end of the process): a map view
  // still on a screen stops its engine threads here rather than while the
  // process's statics go.
  void dropWindow() { window_.reset(); }
  // Created on first use, then the same one.
  const std::shared_ptr<LUNotificationHandler>& notificationHandler();

 private:
  std::shared_ptr<korva::ui::Window> window_;
  std::shared_ptr<LUNotificationHandler> notificationHandler_;
};
