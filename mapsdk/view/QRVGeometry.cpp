/*
 * Converts between three spaces: public coordinates in degrees, the Mercator plane with y growing
 * north, and the map plane, whose origin is the world's north-west corner and whose y grows south.
 * The two planes differ by the truncated world halves and a flip of y, and their points are cut to
 * whole units on the way. The GCJ-02 step sits between degrees and Mercator and runs only when
 * that type is in use; the functions with Korva in their names for map points skip it. Distances
 * and the nearest-point search are built on these conversions.
 */
#include "mapsdk/view/QRVGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/coord/coord_transform.h"
#include "mapsdk/view/QRVCoordinateType.h"

using _korva_vi::_VDPoint;
using _korva_vi::_VPoint;
using _korva_vi::CVRect;

namespace {

// Truncated halves of the world, the offsets between the map plane and the
// Mercator plane.
struct WorldHalves {
  std::int64_t wh;
  std::int64_t hh;
};

// Both directions use the same whole-number offsets, so a whole Mercator unit survives the trip to
// the map plane and back unchanged.
WorldHalves halves() {
  const QRVMapSize& world = QRVMapSizeWorld();
  return {QRVTruncToInt32(world.width * 0.5), QRVTruncToInt32(world.height * 0.5)};
}

// The map point (wh + 100, hh + 50) gives Mercator (100, -50): east stays positive, south becomes
// negative.
_VDPoint mercatorOfMapPoint(QRVMapPoint point) {
  WorldHalves h = halves();
  return {static_cast<double>(QRVTruncToInt32(point.x - static_cast<double>(h.wh))),
          static_cast<double>(QRVTruncToInt32(static_cast<double>(h.hh) - point.y))};
}

// The engine's points carry longitude in x and latitude in y, the reverse of the order in
// Coordinate.
korva::Coordinate coordinateOf(_VDPoint ll) { return {ll.y, ll.x}; }
_VDPoint pointOf(korva::Coordinate c) { return {c.longitude, c.latitude}; }

}  // namespace

// Saturates instead of casting blindly, because converting an out-of-range double to an integer is
// undefined in C++. The limits are those of the truncated value, so -2147483648.5 still casts, to
// the minimum; NaN gives 0.
std::int32_t QRVTruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

QRPoint QRPointMake(double x, double y) { return {x, y}; }

QRRect QRRectMake(std::int64_t left, std::int64_t right, std::int64_t top, std::int64_t bottom) {
  return {left, right, top, bottom};
}

// Here top is the largest y and bottom the smallest. The edges are truncated towards zero, so a
// rightmost corner at x = 10.9 gives right = 10.
QRRect GetQRRect(const QRQuadrangle& quadrangle) {
  const QRPoint corners[] = {quadrangle.lb, quadrangle.lt, quadrangle.rt, quadrangle.rb};
  QRRect r;
  r.left = r.right = QRVTruncToInt32(corners[0].x);
  r.top = r.bottom = QRVTruncToInt32(corners[0].y);
  for (int i = 1; i < 4; ++i) {
    const QRPoint& p = corners[i];
    if (p.x < static_cast<double>(r.left)) r.left = QRVTruncToInt32(p.x);
    if (p.x > static_cast<double>(r.right)) r.right = QRVTruncToInt32(p.x);
    if (p.y > static_cast<double>(r.top)) r.top = QRVTruncToInt32(p.y);
    if (p.y < static_cast<double>(r.bottom)) r.bottom = QRVTruncToInt32(p.y);
  }
  return r;
}

QRVMapSize getMapSizeWorld() {
  _VDPoint ne = _korva_vi::ll2mc({180, 85});
  _VDPoint sw = _korva_vi::ll2mc({-180, -85});
  return {ne.x - sw.x, ne.y - sw.y};
}

// Computed on first use and then shared; initialising a function's static is thread-safe, so
// conversions may start on any thread.
const QRVMapSize& QRVMapSizeWorld() {
  static const QRVMapSize size = getMapSizeWorld();
  return size;
}

const QRVMapRect& QRVMapRectWorld() {
  static const QRVMapRect rect{{0, 0}, QRVMapSizeWorld()};
  return rect;
}

// The infinite origin marks the null rectangle, not the zero size: an empty rectangle at a finite
// origin is not null.
const QRVMapRect& QRVMapRectNull() {
  static const QRVMapRect rect{
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}, {0, 0}};
  return rect;
}

bool QRVMapRectIsNull(const QRVMapRect& rect) {
  return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

_VPoint MctPointForQRVMapPoint(QRVMapPoint point) {
  _VDPoint m = mercatorOfMapPoint(point);
  return {static_cast<int>(m.x), static_cast<int>(m.y)};
}

// The halves are 64-bit, so the sums cannot overflow even for extreme int inputs.
QRVMapPoint QRVMapPointForMctPoint(_VPoint point) {
  WorldHalves h = halves();
  return {static_cast<double>(h.wh + point.x), static_cast<double>(h.hh - point.y)};
}

QRVMapPoint QRVMapPointForCoordinateInternal(korva::Coordinate coordinate) {
  WorldHalves h = halves();
  _VDPoint m = QRTransCoordinateToMC(coordinate);
  return {static_cast<double>(std::int64_t{QRVTruncToInt32(m.x)} + h.wh),
          static_cast<double>(h.hh - QRVTruncToInt32(m.y))};
}

korva::Coordinate QRVCoordinateForMapPointInternal(QRVMapPoint point) {
  return QRTransMCToCoordinate(mercatorOfMapPoint(point));
}

// The result is kr09ll whatever type is in use, unlike QRVCoordinateForMapPointInternal.
korva::Coordinate QRKorvaCoordinateForMapPoint(QRVMapPoint point) {
  return coordinateOf(_korva_vi::mc2ll(mercatorOfMapPoint(point)));
}

_VDPoint QRTransCoordinateToMC(korva::Coordinate coordinate) {
  _VDPoint ll = pointOf(coordinate);
  if (QRVCoordinateTypeIsGCJ02()) {
    _VDPoint kr{};
    // A failed conversion projects the coordinate as it was given, so callers get no sign of the
    // failure.
    if (_korva_vi::gcjll_to_krll(ll, &kr) == 0) ll = kr;
  }
  return _korva_vi::ll2mc(ll);
}

// Undoes QRTransCoordinateToMC in reverse order: degrees first, then the shift to GCJ-02, which
// works on degrees.
korva::Coordinate QRTransMCToCoordinate(_VDPoint mercator) {
  _VDPoint ll = _korva_vi::mc2ll(mercator);
  if (QRVCoordinateTypeIsGCJ02()) {
    _VDPoint gcj{};
    if (_korva_vi::krll_to_gcjll(ll, &gcj) == 0) ll = gcj;
  }
  return coordinateOf(ll);
}

korva::Coordinate QRTransCoordinateToKorvaIfNeed(korva::Coordinate coordinate) {
  if (!QRVCoordinateTypeIsGCJ02()) return coordinate;
  _VDPoint out{};
  if (_korva_vi::gcjll_to_krll(pointOf(coordinate), &out) != 0) return coordinate;
  return coordinateOf(out);
}

korva::Coordinate QRTransKorvaToCoordinateIfNeed(korva::Coordinate coordinate) {
  if (!QRVCoordinateTypeIsGCJ02()) return coordinate;
  _VDPoint out{};
  if (_korva_vi::krll_to_gcjll(pointOf(coordinate), &out) != 0) return coordinate;
  return coordinateOf(out);
}

// The origin becomes left and top, with top above bottom in value. An origin of (wh - 100, hh -
// 50) and size 200 x 100 give left -100, top 50, right 100, bottom -50.
CVRect MctRectForQRVMapRect(const QRVMapRect& rect) {
  WorldHalves h = halves();
  double wh = static_cast<double>(h.wh);
  double hh = static_cast<double>(h.hh);
  const QRVMapPoint& o = rect.origin;
  return CVRect(QRVTruncToInt32(o.x - wh), QRVTruncToInt32(hh - o.y),
                QRVTruncToInt32(o.x + rect.size.width - wh),
                QRVTruncToInt32(hh - (o.y + rect.size.height)));
}

// The same rectangle with top as the smaller y: the example above becomes top -50, bottom 50.
CVRect MctRectForQRVMapRect2(const QRVMapRect& rect) {
  CVRect r = MctRectForQRVMapRect(rect);
  std::swap(r.top, r.bottom);
  return r;
}

// Expects top to be the larger y, as MctRectForQRVMapRect gives it; the swapped form would come
// out with a negative height.
QRVMapRect QRVMapRectForMctRect(const CVRect& rect) {
  WorldHalves h = halves();
  std::int64_t ox = h.wh + rect.left;
  std::int64_t oy = h.hh - rect.top;
  std::int64_t ex = h.wh + rect.right;
  std::int64_t ey = h.hh - rect.bottom;
  return {{static_cast<double>(ox), static_cast<double>(oy)},
          {static_cast<double>(ex - ox), static_cast<double>(ey - oy)}};
}

// Projects the north-west and south-east corners in the type in use. A centre of latitude 30,
// longitude 110 with spans 2 and 4 gives corners (31, 108) and (29, 112).
QRVMapRect QRVInternalMapRectForCoordinateRegion(const QRVCoordinateRegion& region) {
  const korva::Coordinate& c = region.center;
  double halfLat = region.span.latitudeDelta / 2;
  double halfLng = region.span.longitudeDelta / 2;
  _VDPoint nw = QRTransCoordinateToMC({c.latitude + halfLat, c.longitude - halfLng});
  _VDPoint se = QRTransCoordinateToMC({c.latitude - halfLat, c.longitude + halfLng});
  return QRVMapRectForMctRect(CVRect(QRVTruncToInt32(nw.x), QRVTruncToInt32(nw.y),
                                     QRVTruncToInt32(se.x), QRVTruncToInt32(se.y)));
}

// Works in kr09ll and takes the centre as the mean of the corner degrees.
QRVCoordinateRegion QRVInternalCoordinateRegionForMapRect(const QRVMapRect& rect) {
  korva::Coordinate c1 = QRKorvaCoordinateForMapPoint(rect.origin);
  korva::Coordinate c2 = QRKorvaCoordinateForMapPoint(
      {rect.origin.x + rect.size.width, rect.origin.y + rect.size.height});
  return {{(c1.latitude + c2.latitude) / 2, (c1.longitude + c2.longitude) / 2},
          {c1.latitude - c2.latitude, c2.longitude - c1.longitude}};
}

// Answers in the type in use, and projects the rectangle's own middle for the centre. Mercator
// stretches latitude, so this is generally not the mean of the north and south edges.
QRVCoordinateRegion QRVCoordinateRegionForMapRectInternal(const QRVMapRect& rect) {
  WorldHalves h = halves();
  double wh = static_cast<double>(h.wh);
  double hh = static_cast<double>(h.hh);
  const QRVMapPoint& o = rect.origin;
  const QRVMapSize& s = rect.size;
  auto at = [](double mx, double my) {
    return QRTransMCToCoordinate(
        {static_cast<double>(QRVTruncToInt32(mx)), static_cast<double>(QRVTruncToInt32(my))});
  };
  korva::Coordinate center = at(s.width * 0.5 + o.x - wh, hh - (s.height * 0.5 + o.y));
  korva::Coordinate nw = at(o.x - wh, hh - o.y);
  korva::Coordinate se = at(o.x + s.width - wh, hh - (o.y + s.height));
  return {center, {nw.latitude - se.latitude, se.longitude - nw.longitude}};
}

// Rectangles that merely share an edge have zero overlap and do not intersect. Nor does a null
// rectangle: the infinite origin makes the overlap minus infinity, or NaN against another null,
// and both fail the test.
bool QRVMapRectIntersectsRectInternal(const QRVMapRect& a, const QRVMapRect& b) {
  double width = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) -
                 std::max(a.origin.x, b.origin.x);
  double height = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) -
                  std::max(a.origin.y, b.origin.y);
  return width > 0 && height > 0;
}

// The left and top edges belong to the rectangle, the right and bottom do not, so neighbours never
// both claim a point and an empty rectangle contains none.
bool QRVMapRectContainsPointInternal(const QRVMapRect& rect, QRVMapPoint point) {
  return rect.origin.x <= point.x && point.x < rect.origin.x + rect.size.width &&
         rect.origin.y <= point.y && point.y < rect.origin.y + rect.size.height;
}

// Start from a finite rectangle, such as the first point with zero size; from the null one the
// extent comes out infinite.
QRVMapRect QRVMapRectUnionWithPoint(const QRVMapRect& rect, QRVMapPoint point) {
  QRVMapPoint origin{std::min(rect.origin.x, point.x), std::min(rect.origin.y, point.y)};
  double right = std::max(rect.origin.x + rect.size.width, point.x);
  double bottom = std::max(rect.origin.y + rect.size.height, point.y);
  return {origin, {right - origin.x, bottom - origin.y}};
}

// Vincenty's inverse formula on an ellipsoid: x is longitude and y latitude, in degrees, and the
// result is in metres.
double distance_between_internal(_VDPoint from, _VDPoint to) {
  constexpr double kB = 6356752.3142;
  constexpr double kF = 0.0033528106718309896;
  constexpr double kOneMinusF = 0.996647189328169;
  constexpr double kSecondEccentricitySquared = 0.006739496756586903;
  // The single-precision value of pi, widened: distances match what the
  // engine's float-based callers have always been given.
  constexpr double kPi = 3.1415927410125732;
  auto radians = [](double degrees) { return degrees * kPi / 180; };

  double L = radians(to.x) - radians(from.x);
  // Reduced latitudes carry the ellipsoid's points onto an auxiliary sphere, where the loop
  // refines the longitude difference lambda.
  double u1 = std::atan(kOneMinusF * std::tan(radians(from.y)));
  double u2 = std::atan(kOneMinusF * std::tan(radians(to.y)));
  double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
  double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

  double lambda = L;
  double sinSigma = 0, cosSigma = 1, sigma = 0, cos2Alpha = 1, cos2SigmaM = 0;
  // Nearly opposite points may not settle, so the passes are capped and the last estimate is used.
  for (int pass = 0; pass < 20; ++pass) {
    double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    double t1 = cosU2 * sinLambda;
    double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    // Equal points have sinSigma 0; the guard avoids 0 / 0 and the distance comes out as 0.
    double sinAlpha = sinSigma == 0 ? 0 : cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // Along the equator cos2Alpha is 0, and the term is set to 0 instead of dividing by it.
    cos2SigmaM = cos2Alpha == 0 ? 0 : cosSigma - 2 * sinU1 * sinU2 / cos2Alpha;
    double c = kF / 16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
    double previous = lambda;
    lambda = L + (1 - c) * kF * sinAlpha *
                     (sigma + c * sinSigma *
                                  (cos2SigmaM + c * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    if (std::fabs(lambda - previous) < 1e-12) break;
  }
  double uSq = cos2Alpha * kSecondEccentricitySquared;
  double a = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
  double b = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
  double deltaSigma = b * sinSigma *
                      (cos2SigmaM + b / 4 *
                                        (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                         b / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                             (-3 + 4 * cos2SigmaM * cos2SigmaM)));
  return kB * a * (sigma - deltaSigma);
}

// Measured in kr09ll, so the same two map points are equally far apart whichever coordinate type
// is in use.
double QRVMetersBetweenMapPointsInternal(QRVMapPoint a, QRVMapPoint b) {
  return distance_between_internal(pointOf(QRKorvaCoordinateForMapPoint(a)),
                                   pointOf(QRKorvaCoordinateForMapPoint(b)));
}

QRVMapPoint QRVGetNearestMapPointFromPolylineInternal(const QRVMapPoint* points, int count,
                                                      QRVMapPoint point) {
  // This (0, 0) is also a valid map point, so callers must check the count themselves to tell the
  // cases apart.
  if (points == nullptr || count < 2) return {0, 0};
  korva::Coordinate q = QRVCoordinateForMapPointInternal(point);
  QRVMapPoint best{0, 0};
  double bestDistance = 0;
  for (int i = 0; i + 1 < count; ++i) {
    const QRVMapPoint& pa = points[i];
    const QRVMapPoint& pb = points[i + 1];
    korva::Coordinate a = QRVCoordinateForMapPointInternal(pa);
    korva::Coordinate b = QRVCoordinateForMapPointInternal(pb);
    double dLat = b.latitude - a.latitude;
    double dLng = b.longitude - a.longitude;
    double length2 = dLat * dLat + dLng * dLng;
    // Stands for a segment whose ends coincide, where t would divide by zero.
    QRVMapPoint candidate = pa;
    if (length2 > 0) {
      // The foot's position along the segment, 0 at a and 1 at b, in plain degrees. With a = (0,
      // 0), b = (0, 4) and q = (1, 1), t = 4 / 16 = 0.25 and the foot is (0, 1).
      double t = ((q.latitude - a.latitude) * dLat + (q.longitude - a.longitude) * dLng) / length2;
      // Whether the foot lies on the segment is decided by t, before the foot
      // goes back to whole map units: that conversion can move it one unit
      // off, which would put the foot of every north-south or east-west
      // segment outside its own zero-width extent.
      if (t >= 0 && t <= 1) {
        candidate =
            QRVMapPointForCoordinateInternal({a.latitude + t * dLat, a.longitude + t * dLng});
      } else {
        // Beyond the ends the nearer one in metres wins; a tie goes to pb.
        double toA = QRVMetersBetweenMapPointsInternal(pa, point);
        double toB = QRVMetersBetweenMapPointsInternal(pb, point);
        candidate = toA < toB ? pa : pb;
      }
    }
    double d = QRVMetersBetweenMapPointsInternal(candidate, point);
    // The first segment seeds the best; later ones must be strictly closer, so the earliest wins a
    // tie.
    if (i == 0 || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}
