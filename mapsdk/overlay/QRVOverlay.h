// The overlay protocol: a model the map view draws through an overlay view
// (polylines, polygons, circles, arcs, ground images, tile layers). It has a
// coordinate (from the annotation protocol), a bounding map rectangle the map
// view tests against the visible area, optionally its own intersection test,
// and the hash the map view keys its overlay views by.
//
// The change notifications models and overlay views post on the map SDK's
// private centre (QRVNotificationCenter::sharedInstance().defaultCenter()),
// with no posting object and the poster under a key of the notification's
// objects (korva::NotificationObjects):
// - QRVNotificationUptateOverlays: a model's shape changed, as a
//   std::shared_ptr<QRVOverlay> under "overlay"; an overlay view's style or
//   focus changed, under "overlayview".
// - QRVGroundOverlayUpdate: a ground overlay's image was replaced, as a
//   std::shared_ptr<QRVGroundOverlay> under "groundoverlay".
// A model that no shared_ptr owns (so no map view can hold it) posts with the
// key absent.
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "mapsdk/view/QRVAnnotation.h"
#include "mapsdk/view/QRVGeometry.h"

class QRVBaseView;

inline constexpr const char* QRVNotificationUptateOverlays = "QRVNotificationUptateOverlays";
inline constexpr const char* QRVGroundOverlayUpdate = "QRVGroundOverlayUpdate";
inline constexpr const char* kQRVOverlayUpdateOverlayKey = "overlay";
inline constexpr const char* kQRVOverlayUpdateViewKey = "overlayview";
inline constexpr const char* kQRVGroundOverlayUpdateKey = "groundoverlay";

class QRVOverlay : public virtual QRVAnnotation {
 public:
  ~QRVOverlay() override = default;

  virtual QRVMapRect boundingMapRect() const = 0;

  // Optional: the map view calls intersectsMapRect only on an overlay that
  // answers respondsToIntersectsMapRect, and tests the others with their
  // bounding rectangle.
  virtual bool respondsToIntersectsMapRect() const { return false; }
  virtual bool intersectsMapRect(const QRVMapRect& rect) const {
    return QRVMapRectIntersectsRectInternal(boundingMapRect(), rect);
  }

  // Low 32 bits non-zero and unique among live objects (QRVObjectHash.h).
  std::uint64_t hash() const override = 0;

  // The map view that made this overlay's view, set by the map view before
  // it asks its delegate for the view and read by the view to reach the map.
  // Never keeps the map view alive; empty for a model never shown.
  std::weak_ptr<QRVBaseView> overlayGeometryDelegate() const { return geometryDelegate_; }
  void setOverlayGeometryDelegate(std::weak_ptr<QRVBaseView> mapView) {
    geometryDelegate_ = std::move(mapView);
  }

 private:
  std::weak_ptr<QRVBaseView> geometryDelegate_;
};

// Map points per metre along the parallel at `latitude` (degrees), from the
// engine's Mercator x and great-circle distance of the points at longitudes 0
// and 10; 0 when the latitude's whole degrees lie outside -90..90 (NaN
// included), so a circle there collapses to its centre.
double QRVMapPointsPerMeterAtLatitude(double latitude);
