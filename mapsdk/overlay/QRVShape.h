// The base of the map SDK's model objects: QRVShape (title, subtitle and the
// object hash) and QRVMultiPoint (an owned array of map points with a cached
// bounding rectangle), under the polylines, polygons, circles, arcs and
// ground overlays.
//
// Models are reference objects, made by their class functions (which return
// a std::shared_ptr, as the map view keeps them) or by their constructors;
// copying one is refused. Main thread, except title and subtitle, which any
// thread may read and write.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRVObjectHash.h"
#include "mapsdk/view/QRVAnnotation.h"
#include "mapsdk/view/QRVGeometry.h"

class QRVShape : public virtual QRVAnnotation, public std::enable_shared_from_this<QRVShape> {
 public:
  QRVShape() = default;
  ~QRVShape() override = default;
  QRVShape(const QRVShape&) = delete;
  QRVShape& operator=(const QRVShape&) = delete;

  std::optional<std::string> title() const override;
  void setTitle(std::optional<std::string> title);
  std::optional<std::string> subtitle() const override;
  void setSubtitle(std::optional<std::string> subtitle);

  // (0, 0) for a bare shape; setting it does nothing.
  korva::Coordinate coordinate() const override { return {}; }
  void setCoordinate(korva::Coordinate) override {}
  bool respondsTo(QRVAnnotationMethod) const override { return true; }

  // Fixed for the object's life; equal objects (the same object) share it.
  std::uint64_t hash() const override { return hash_.value(); }
  bool isEqual(const QRVShape& other) const { return this == &other; }

 private:
  QRVObjectHash hash_;
  mutable std::mutex textMutex_;
  std::optional<std::string> title_;     // guarded by textMutex_
  std::optional<std::string> subtitle_;  // guarded by textMutex_
};

struct QRVRange {
  std::uint64_t location = 0;
  std::uint64_t length = 0;
};

class QRVMultiPoint : public QRVShape {
 public:
  QRVMultiPoint() = default;

  const std::vector<QRVMapPoint>& points() const { return points_; }
  std::uint64_t pointCount() const { return points_.size(); }

  // Writes the coordinates of the points from range.location up to the end
  // of the range or of the points, whichever comes first; nothing for a null
  // buffer, an empty range or a location at or past the last point.
  void getCoordinates(korva::Coordinate* coordinates, QRVRange range) const;

  // The centre of the bounding rectangle; (0, 0) without points.
  korva::Coordinate coordinate() const override;
  // The rectangle around every point, computed on first use after a change;
  // QRVMapRectNull() without points.
  virtual QRVMapRect boundingMapRect() const;

  // Posts QRVNotificationUptateOverlays for this model (QRVOverlay.h).
  void postOverlayUpdateMessage();

 protected:
  // Replaces the points by a copy of `count` points; false, with nothing
  // changed, for a null pointer, a count of 0 or one whose bytes would not fit
  // in memory.
  bool replacePoints(const QRVMapPoint* points, std::uint64_t count);
  // The same from coordinates in the SDK's coordinate type.
  bool replacePoints(const korva::Coordinate* coordinates, std::uint64_t count);
  void setPoints(std::vector<QRVMapPoint> points);
  void resetBoundingCache() { boundingCache_ = QRVMapRectNull(); }

 private:
  std::vector<QRVMapPoint> points_;
  mutable QRVMapRect boundingCache_ = QRVMapRectNull();
};

// A copy of `count` points; nothing for a null pointer, a count of 0 or one
// whose bytes would not fit in memory.
std::optional<std::vector<QRVMapPoint>> QRVCopyMapPoints(const QRVMapPoint* points,
                                                         std::uint64_t count);
// The map points of `count` coordinates, refused alike.
std::optional<std::vector<QRVMapPoint>> QRVMapPointsForCoordinates(
    const korva::Coordinate* coordinates, std::uint64_t count);
