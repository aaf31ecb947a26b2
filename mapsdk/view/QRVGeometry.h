// The map SDK's coordinate functions: the public map plane (QRVMapPoint,
// QRVMapRect) with its world constants, the conversions between that plane,
// the engine's kr09 Mercator points and latitude/longitude coordinates in the
// SDK's coordinate type (QRVCoordinateType.h), region and rectangle tests, the
// geodesic distance between map points and the nearest point of a polyline,
// and the controller's plain records QRPoint, QRRect and QRQuadrangle.
//
// The map plane has its origin at the world's north-west corner, x growing
// eastward and y southward: x = Mercator x + Wh, y = Hh - Mercator y, with Wh
// and Hh the world's halves truncated to whole units.
//
// Pure functions, safe on any thread. Every double that becomes a 32-bit
// engine integer goes through QRVTruncToInt32, so the null rectangle's
// infinite origin, NaN and values beyond the plane give defined (saturated)
// integers instead of undefined behaviour.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"
#include "platform/location/location.h"

struct QRVMapPoint {
  double x = 0;
  double y = 0;
  bool operator==(const QRVMapPoint&) const = default;
};

struct QRVMapSize {
  double width = 0;
  double height = 0;
  bool operator==(const QRVMapSize&) const = default;
};

// origin is the north-west corner.
struct QRVMapRect {
  QRVMapPoint origin;
  QRVMapSize size;
  bool operator==(const QRVMapRect&) const = default;
};

struct QRVCoordinateSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
  bool operator==(const QRVCoordinateSpan&) const = default;
};

struct QRVCoordinateRegion {
  korva::Coordinate center;
  QRVCoordinateSpan span;
  bool operator==(const QRVCoordinateRegion&) const = default;
};

// A latitude/longitude box: its north-east and south-west corners.
struct QRVCoordinateBounds {
  korva::Coordinate northEast;
  korva::Coordinate southWest;
  bool operator==(const QRVCoordinateBounds&) const = default;
};

inline QRVMapPoint QRVMapPointMake(double x, double y) { return {x, y}; }
inline QRVMapSize QRVMapSizeMake(double width, double height) { return {width, height}; }
inline QRVMapRect QRVMapRectMake(double x, double y, double width, double height) {
  return {{x, y}, {width, height}};
}

// Records of the map controller's view-side status.
struct QRPoint {
  double x = 0;
  double y = 0;
  bool operator==(const QRPoint&) const = default;
};

// Engine integers widened to 64 bits; in map units top is the larger y.
struct QRRect {
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  bool operator==(const QRRect&) const = default;
};

// The four screen corners as map points.
struct QRQuadrangle {
  QRPoint lb;
  QRPoint lt;
  QRPoint rt;
  QRPoint rb;
  bool operator==(const QRQuadrangle&) const = default;
};

QRPoint QRPointMake(double x, double y);
QRRect QRRectMake(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom);
// left = least x, right = greatest x, top = greatest y, bottom = least y, each
// truncated toward zero.
QRRect GetQRRect(const QRQuadrangle& quadrangle);

// Toward zero; NaN gives 0, values beyond the int32 range (infinities
// included) give the nearest limit.
std::int32_t QRVTruncToInt32(double value);

// World constants, computed on first use from the engine's Mercator
// conversion and never changed.
QRVMapSize getMapSizeWorld();
const QRVMapSize& QRVMapSizeWorld();
const QRVMapRect& QRVMapRectWorld();
// Origin (+inf, +inf), size 0 x 0: "no rectangle".
const QRVMapRect& QRVMapRectNull();
bool QRVMapRectIsNull(const QRVMapRect& rect);

// Map plane and engine points.
_korva_vi::_VPoint MctPointForQRVMapPoint(QRVMapPoint point);
QRVMapPoint QRVMapPointForMctPoint(_korva_vi::_VPoint point);
QRVMapPoint QRVMapPointForCoordinateInternal(korva::Coordinate coordinate);
korva::Coordinate QRVCoordinateForMapPointInternal(QRVMapPoint point);
// Always kr09ll, whatever the SDK's coordinate type.
korva::Coordinate QRKorvaCoordinateForMapPoint(QRVMapPoint point);
// Coordinate in the SDK's type to kr09 Mercator (x east, y north) and back.
_korva_vi::_VDPoint QRTransCoordinateToMC(korva::Coordinate coordinate);
korva::Coordinate QRTransMCToCoordinate(_korva_vi::_VDPoint mercator);
// GCJ-02 to kr09ll and back when the SDK's type is GCJ-02; otherwise, or when
// the conversion fails, the input unchanged.
korva::Coordinate QRTransCoordinateToKorvaIfNeed(korva::Coordinate coordinate);
korva::Coordinate QRTransKorvaToCoordinateIfNeed(korva::Coordinate coordinate);

// Rectangles and regions.
// Top-left is the north-west corner (top is the larger Mercator y).
_korva_vi::CVRect MctRectForQRVMapRect(const QRVMapRect& rect);
// Same x edges; top is the smaller (southern) Mercator y.
_korva_vi::CVRect MctRectForQRVMapRect2(const QRVMapRect& rect);
QRVMapRect QRVMapRectForMctRect(const _korva_vi::CVRect& rect);
QRVMapRect QRVInternalMapRectForCoordinateRegion(const QRVCoordinateRegion& region);
// In kr09ll, never converted: its callers convert.
QRVCoordinateRegion QRVInternalCoordinateRegionForMapRect(const QRVMapRect& rect);
// In the SDK's coordinate type.
QRVCoordinateRegion QRVCoordinateRegionForMapRectInternal(const QRVMapRect& rect);
// Rectangles that only touch do not intersect.
bool QRVMapRectIntersectsRectInternal(const QRVMapRect& a, const QRVMapRect& b);
// Left and top edges inside, right and bottom edges outside.
bool QRVMapRectContainsPointInternal(const QRVMapRect& rect, QRVMapPoint point);
QRVMapRect QRVMapRectUnionWithPoint(const QRVMapRect& rect, QRVMapPoint point);

// Distances and lines.
// Geodesic metres on WGS-84 (Vincenty's inverse) between (longitude,
// latitude) points in degrees.
double distance_between_internal(_korva_vi::_VDPoint from, _korva_vi::_VDPoint to);
double QRVMetersBetweenMapPointsInternal(QRVMapPoint a, QRVMapPoint b);
// The point of the polyline nearest to `point`; (0, 0) for a missing array or
// fewer than two points.
QRVMapPoint QRVGetNearestMapPointFromPolylineInternal(const QRVMapPoint* points, int count,
                                                      QRVMapPoint point);
