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

#include "demo/service/LUServiceParam.h"
#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/base/notification_center.h"
#include "platform/base/run_loop.h"
#include "platform/location/location.h"
#include "platform/ui/view_controller.h"

class LUServiceViewController : public korva::ui::ViewController,
                                public QRVMapViewDelegate,
                                public PNXTrackDelegate {
 public:
  static std::shared_ptr<LUServiceViewController> create();
  ~LUServiceViewController() override;

  LUServiceParam& serviceBasicInfo();
  const std::shared_ptr<korva::ui::BarButtonItem>& configurationSetUpButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& serviceButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& gatherButton();
  // The polling period now in force; nothing while the screen is hidden.
  std::optional<double> timerInterval() const;
  // Null when the map SDK refused to make a view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<QRVPointAnnotation>& locationPointAnnotation();
  const std::shared_ptr<QRVCircle>& locationAccuracyCircle();

  void loadView() override;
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
  void updateMapViewWithLocation(const korva::Location& location);

  bool respondsTo(QRVMapViewDelegateMethod method) const override {
    return method == QRVMapViewDelegateMethod::mapViewViewForAnnotation ||
           method == QRVMapViewDelegateMethod::mapViewViewForOverlay;
  }
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& mapView, const std::shared_ptr<QRVOverlay>& overlay) override;

  bool respondsTo(PNXTrackDelegate::Method method) const override {
    return method == PNXTrackDelegate::Method::onQueryTrackLatestPoint;
  }
  void onQueryTrackLatestPoint(korva::Data response) override;

 private:
  LUServiceViewController() = default;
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
  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<QRVPointAnnotation> locationPointAnnotation_;
  std::shared_ptr<QRVCircle> locationAccuracyCircle_;
  korva::NotificationCenter::Token observer_ = 0;
};
