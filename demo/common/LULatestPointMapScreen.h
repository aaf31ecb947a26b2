// A screen that follows one latest point on its map: the service screen
// (the device's own point) and an entity's latest point screen. It owns the
// map under the navigation bar, the one marker and the one accuracy circle
// that follow the point, the map's delegate answers for them, the settings
// button of the navigation bar, and the reading of a latest-point answer.
//
// A subclass calls the view life-cycle methods below from its own, names
// the marker's title and decides what a failed answer shows. The screen is
// the map's delegate only while visible.
//
// Main thread, except readLatestPoint and updateMapViewWithLocation, which
// run on the SDK's answer queue and queue every map change on the main one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KorvaTraceSDK/PNXQueryDelegate.h"
#include "demo/common/LUScreenAnswers.h"
#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVPointAnnotation.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/base/paths.h"
#include "platform/location/location.h"
#include "platform/ui/view_controller.h"

class LULatestPointMapScreen : public korva::ui::ViewController, public QRVMapViewDelegate {
 public:
  ~LULatestPointMapScreen() override;

  // Null when the map SDK refused to make a view.
  const std::shared_ptr<QRVMapView>& mapView();
  const std::shared_ptr<QRVPointAnnotation>& locationPointAnnotation();
  const std::shared_ptr<QRVCircle>& locationAccuracyCircle();

  // A white view the size of the screen, the map added to it on load.
  void loadView() override;
  void viewDidLoad() override;
  // After the base class's: the map resumes or pauses and the screen
  // becomes or stops being its delegate.
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Marker, circle, centring: queued on the main queue in that order, the
  // marker titled with markerTitle() as it is then.
  void updateMapViewWithLocation(const korva::Location& location);

  bool respondsTo(QRVMapViewDelegateMethod method) const override {
    return method == QRVMapViewDelegateMethod::mapViewViewForAnnotation ||
           method == QRVMapViewDelegateMethod::mapViewViewForOverlay;
  }
  // The marker drawn with "icon_center_point"; nothing for other annotations.
  std::shared_ptr<QRVAnnotationView> mapViewViewForAnnotation(
      QRVMapView& mapView, const std::shared_ptr<QRVAnnotation>& annotation) override;
  // A translucent green circle with no outline; nothing for other overlays.
  std::shared_ptr<QRVOverlayView> mapViewViewForOverlay(
      QRVMapView& mapView, const std::shared_ptr<QRVOverlay>& overlay) override;

 protected:
  LULatestPointMapScreen() = default;

  // The delegate a latest-point query is handed in place of the screen. The
  // SDK keeps its delegate until the answer comes, on the SDK's own thread;
  // had the screen left the navigation stack meanwhile, its last reference
  // would go there, while its views can only come down on the main thread.
  // This one holds the screen weakly and hands it the answer on the main
  // thread (the screen must be a PNXTrackDelegate).
  std::shared_ptr<PNXTrackDelegate> latestPointAnswersOnMainThread();

  // The marker's title at the moment a point is shown; main thread.
  virtual std::optional<std::string> markerTitle() = 0;

  // The navigation bar's settings button (image "settings"); a tap calls
  // `action` on the screen while it lives.
  template <class Screen>
  std::shared_ptr<korva::ui::BarButtonItem> makeSettingsButton(void (Screen::*action)()) {
    std::weak_ptr<korva::ui::ViewController> weak = weak_from_this();
    return settingsButtonCalling([weak, action] {
      if (auto self = std::dynamic_pointer_cast<Screen>(weak.lock())) ((*self).*action)();
    });
  }

  // A latest-point answer, an undecodable or failed one logged. `location`
  // (altitude 0, horizontal accuracy the radius, vertical accuracy 0, time
  // stamp the location time) holds the point only when `reading` is Point.
  struct LatestLocation {
    lu::LatestPointReading reading = lu::LatestPointReading::NotJson;
    korva::Location location;
  };
  static LatestLocation readLatestPoint(const korva::Data& response);

 private:
  std::shared_ptr<korva::ui::BarButtonItem> settingsButtonCalling(std::function<void()> tapped);

  std::shared_ptr<QRVMapView> mapView_;
  bool mapViewMade_ = false;
  std::shared_ptr<QRVPointAnnotation> locationPointAnnotation_;
  std::shared_ptr<QRVCircle> locationAccuracyCircle_;
};
