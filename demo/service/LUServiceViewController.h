// The service screen: starts and stops the trace service and gathering
// through the service manager, shows every result in an alert, opens the
// parameter screen, and while visible asks for the device's latest point
// once per gather interval, keeping it under "latest_location".
//
// The map under the navigation bar shows the point as a marker with an
// accuracy circle and follows it; the screen is the map's delegate only
// while visible.
//
// Made with create() (it registers for the result notification). Main
// thread, except the answer and result handlers, which only read their
// input and queue their work on the main queue.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>

#include <memory>
#include <optional>

#include "demo/common/LULatestPointMapScreen.h"
#include "demo/service/LUServiceParam.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"

class LUServiceViewController : public LULatestPointMapScreen, public PNXTrackDelegate {
 public:
  static std::shared_ptr<LUServiceViewController> create();
  ~LUServiceViewController() override;

  LUServiceParam& serviceBasicInfo();
  const std::shared_ptr<korva::ui::BarButtonItem>& configurationSetUpButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& serviceButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& gatherButton();
  // The polling period now in force; nothing while the screen is hidden.
  std::optional<double> timerInterval() const;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void setupUI();

  void serviceButtonTapped();
  void gatherButtonTapped();
  void showParamSettings();
  void queryLatestPosition();
  void updateServiceButtonStyle();
  void updateGatherButtonStyle();

  using LULatestPointMapScreen::respondsTo;
  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onQueryTrackLatestPoint;
  }
  void onQueryTrackLatestPoint(korva::Data response) override;

 private:
  LUServiceViewController() = default;
  // The marker is titled with the parameters' entity name.
  std::optional<std::string> markerTitle() override { return serviceBasicInfo().entityName; }
  void serviceOperationResultHandler(const korva::Notification& notification);
  void showResult(unsigned type, const std::string& title, const std::string& message);
  void resumeTimer();
  void pauseTimer();
  // Still on the navigation stack: a screen the user has left shows
  // nothing, though the SDK may hold it until an answer arrives.
  bool isOnStack() const { return navigationController() != nullptr; }

  std::optional<LUServiceParam> serviceBasicInfo_;
  std::shared_ptr<korva::ui::BarButtonItem> configurationSetUpButton_, serviceButton_,
      gatherButton_;
  std::shared_ptr<korva::Timer> timer_;
  korva::NotificationCenter::Token observer_ = 0;
};
