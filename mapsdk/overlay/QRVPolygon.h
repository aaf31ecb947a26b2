// Polygons: a filled area inside a ring of map points, drawn by a polygon
// view. Every change of the points posts QRVNotificationUptateOverlays
// (QRVOverlay.h); constructors post nothing. It has no intersection test of
// its own: the map view tests its bounding rectangle. Main thread.
#pragma once

#include <memory>

#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVShape.h"

class QRVPolygon : public QRVMultiPoint, public QRVOverlay {
 public:
  QRVPolygon() = default;
  // A copy of `count` points; empty for a null pointer or a count of 0.
  QRVPolygon(const QRVMapPoint* points, std::uint64_t count);
  // The map points of `count` coordinates; empty for a null pointer or 0.
  QRVPolygon(const korva::Coordinate* coordinates, std::uint64_t count);

  static std::shared_ptr<QRVPolygon> polygonWithPoints(const QRVMapPoint* points,
                                                       std::uint64_t count);
  static std::shared_ptr<QRVPolygon> polygonWithCoordinates(const korva::Coordinate* coordinates,
                                                            std::uint64_t count);

  // Replaces the points; false, with nothing changed, for a null pointer or
  // no points. Posts on success.
  bool resetPoints(const QRVMapPoint* points, std::uint64_t count);
  bool setPolygonWithPoints(const QRVMapPoint* points, std::uint64_t count) {
    return resetPoints(points, count);
  }
  bool setPolygonWithCoordinates(const korva::Coordinate* coordinates, std::uint64_t count);

  QRVMapRect boundingMapRect() const override { return QRVMultiPoint::boundingMapRect(); }
  std::uint64_t hash() const override { return QRVShape::hash(); }
};
