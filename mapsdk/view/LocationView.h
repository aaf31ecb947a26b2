// The user-location marker: the annotation view the public map view shows
// for the user's own location (its annotation is the map view's
// user-location record). The map view makes it on the first frame after the
// location is shown, chooses its image for the tracking mode and places it
// every frame; selection and callouts treat it like any annotation view.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapsdk/view/QRVAnnotationView.h"

class QRVMapView;

// The marker's first image, in the SDK bundle (no scale variant).
inline constexpr const char* kLocationViewImagePath = "images/icon_center_point.png";

class LocationView final : public QRVAnnotationView {
 public:
  // Enabled, tilted with the map, able to show a callout, with the bundle's
  // plain centre-point image.
  LocationView(std::shared_ptr<QRVAnnotation> annotation,
               std::optional<std::string> reuseIdentifier);

  // The map view that shows the marker (not owned).
  std::shared_ptr<QRVMapView> mapView() const { return mapView_.lock(); }
  void setMapView(const std::shared_ptr<QRVMapView>& mapView) { mapView_ = mapView; }

  // The end of every touch on the marker stays here: the map behind it
  // never hears of it.
  void touchesEnded(const korva::ui::TouchList& touches, const korva::ui::Event& event) override;

 private:
  std::weak_ptr<QRVMapView> mapView_;
};
