// One entity's latest point on a map: a marker titled with the entity's name
// and a circle as wide as the point's accuracy, the map centred on it. The
// screen asks once when it loads, again on the refresh button and after the
// processing options screen saves new options. A failed query, or an answer
// without a usable point, is explained in an alert and leaves the map as
// it was.
//
// Main thread, except the answer handler: it decodes on the SDK's answer
// queue and queues everything else on the main queue.
#pragma once

#include <KorvaTraceSDK/PNXQueryDelegate.h>
#include <KorvaTraceSDK/PNXTrackRequest.h>

#include <memory>
#include <optional>
#include <string>

#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/location/location.h"
#include "platform/ui/view_controller.h"

class LUTrackLatestPointViewController : public korva::ui::ViewController,
                                         public QRVMapViewDelegate,
                                         public PNXTrackDelegate {
 public:
  LUTrackLatestPointViewController() = default;
  ~LUTrackLatestPointViewController() override;

  // Set by the opener before the screen loads.
  std::optional<std::string> entityName;

  // Null when the map SDK refused to make a view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<korva::ui::BarButtonItem>& refreshButton();
  const std::shared_ptr<korva::ui::BarButtonItem>& processOptionSetupButton();
  const std::shared_ptr<QRVPointAnnotation>& locationPointAnnotation();
  const std::shared_ptr<QRVCircle>& locationAccuracyCircle();
  // The options every query sends; main thread.
  const std::shared_ptr<PNXQueryTrackProcessOption>& processOption();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void queryLatestPoint();
  void showProcessOptions();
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
  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<korva::ui::BarButtonItem> refreshButton_, processOptionSetupButton_;
  std::shared_ptr<QRVPointAnnotation> locationPointAnnotation_;
  std::shared_ptr<QRVCircle> locationAccuracyCircle_;
  std::shared_ptr<PNXQueryTrackProcessOption> processOption_;
};
