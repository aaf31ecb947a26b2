/*
 * Builds polygons from map points or coordinates and announces later changes of their points. Both
 * kinds of input end as an owned vector of map points in the base. The constructors stop there,
 * while resetPoints, which the setters go through, posts once the replacement has succeeded.
 */
#include "mapsdk/overlay/QRVPolygon.h"

#include <optional>
#include <vector>

QRVPolygon::QRVPolygon(const QRVMapPoint* points, std::uint64_t count) {
  replacePoints(points, count);
}

QRVPolygon::QRVPolygon(const korva::Coordinate* coordinates, std::uint64_t count) {
  replacePoints(coordinates, count);
}

std::shared_ptr<QRVPolygon> QRVPolygon::polygonWithPoints(const QRVMapPoint* points,
                                                          std::uint64_t count) {
  return std::make_shared<QRVPolygon>(points, count);
}

std::shared_ptr<QRVPolygon> QRVPolygon::polygonWithCoordinates(const korva::Coordinate* coordinates,
                                                               std::uint64_t count) {
  return std::make_shared<QRVPolygon>(coordinates, count);
}

bool QRVPolygon::resetPoints(const QRVMapPoint* points, std::uint64_t count) {
  // The points are copied before the old ones go, so the polygon's own points() may be passed.
  if (!replacePoints(points, count)) return false;
  postOverlayUpdateMessage();
  return true;
}

bool QRVPolygon::setPolygonWithCoordinates(const korva::Coordinate* coordinates,
                                           std::uint64_t count) {
  std::optional<std::vector<QRVMapPoint>> points = QRVMapPointsForCoordinates(coordinates, count);
  if (!points) return false;
  return resetPoints(points->data(), points->size());
}
