/*
 * Turns a centre and radius, or a map rectangle, into the ring of map points that outlines a
 * circle. Every parameterised constructor and every setter ends in one of two builders, which
 * replace the centre, radius, bounding rectangle and vertices together so that these agree. The
 * setters that take a centre, a radius or a rectangle post the overlay update after the builder
 * returns, so listeners find the finished ring.
 */
#include "mapsdk/overlay/QRVCircle.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The ring's angles are single precision, as the drawn circles were tuned.
constexpr float kTwoPi = 6.2831855f;

// `value` rounded to single precision; beyond its range, unchanged.
double ToSingle(double value) {
  if (std::isnan(value)) return value;
  // Converting a double beyond float's range is undefined behaviour, so such a value has to return
  // before the cast.
  if (std::abs(value) > std::numeric_limits<float>::max()) return value;
  return static_cast<float>(value);
}

// The division is done in float and only the result is widened. With 30 steps, k = 1 gives about
// 0.209 radians, or 12 degrees.
double StepAngle(std::int32_t k, std::int32_t steps) {
  return static_cast<double>(static_cast<float>(k) * kTwoPi / static_cast<float>(steps));
}

}  // namespace

QRVCircle::QRVCircle(korva::Coordinate center, double radius) { buildFromCenter(center, radius); }

QRVCircle::QRVCircle(const QRVMapRect& rect) { buildFromMapRect(rect); }

std::shared_ptr<QRVCircle> QRVCircle::circleWithCenterCoordinate(korva::Coordinate center,
                                                                 double radius) {
  return std::make_shared<QRVCircle>(center, radius);
}

std::shared_ptr<QRVCircle> QRVCircle::circleWithMapRect(const QRVMapRect& rect) {
  return std::make_shared<QRVCircle>(rect);
}

bool QRVCircle::setCircleWithCenterCoordinate(korva::Coordinate center, double radius) {
  buildFromCenter(center, radius);
  postOverlayUpdateMessage();
  return true;
}

bool QRVCircle::setCircleWithMapRect(const QRVMapRect& rect) {
  buildFromMapRect(rect);
  postOverlayUpdateMessage();
  return true;
}

void QRVCircle::setCoordinate(korva::Coordinate center) {
  // NaN never equals itself, so a centre holding one rebuilds and posts on each call.
  if (center.latitude == center_.latitude && center.longitude == center_.longitude) return;
  setCircleWithCenterCoordinate(center, radius_);
}

void QRVCircle::setRadius(double radius) {
  if (radius == radius_) return;
  setCircleWithCenterCoordinate(center_, radius);
}

// The unit of `radius` follows the builder: metres from a centre, map points from a rectangle.
// Zero and negative values take 30 steps; NaN fails every test and takes 360.
std::int32_t QRVCircle::getStepsWithRadius(double radius) {
  if (radius < 31) return 30;
  if (radius < 51) return 45;
  if (radius < 101) return 60;
  if (radius < 301) return 90;
  if (radius < 501) return 180;
  return 360;
}

void QRVCircle::buildFromCenter(korva::Coordinate center, double radius) {
  center_ = center;
  radius_ = radius;
  const std::int32_t steps = getStepsWithRadius(radius);
  // Metres become map points here; a factor of 0 puts all vertices on the centre.
  const double r = QRVMapPointsPerMeterAtLatitude(center.latitude) * radius;
  const QRVMapPoint c = QRVMapPointForCoordinateInternal(center);
  boundingRect_ = QRVMapRectMake(c.x - r, c.y - r, 2 * r, 2 * r);
  std::vector<QRVMapPoint> ring(static_cast<std::size_t>(steps));
  for (std::int32_t k = 1; k <= steps; ++k) {
    const double a = StepAngle(k, steps);
    // With 30 steps, ring[0] lies 12 degrees north of east and ring[29], at the full turn, lies
    // east.
    ring[static_cast<std::size_t>(k - 1)] = {c.x + r * std::cos(a), c.y - r * std::sin(a)};
  }
  setPoints(std::move(ring));
}

void QRVCircle::buildFromMapRect(const QRVMapRect& rect) {
  // A 40 by 100 rectangle at (0, 0) gives radius 50, a bounding square of side 100 and the centre
  // (50, 50).
  const double radius = std::max(rect.size.width, rect.size.height) / 2;
  radius_ = radius;
  boundingRect_ = QRVMapRectMake(rect.origin.x, rect.origin.y, 2 * radius, 2 * radius);
  const QRVMapPoint c{rect.origin.x + radius, rect.origin.y + radius};
  center_ = QRVCoordinateForMapPointInternal(c);
  const std::int32_t steps = getStepsWithRadius(radius);
  const double g = ToSingle(radius);
  // The extra slot holds the starting east vertex, written before the loop: radius 50 takes 45
  // steps and so 46 vertices.
  std::vector<QRVMapPoint> ring(static_cast<std::size_t>(steps) + 1);
  ring[0] = {c.x + g, c.y};
  for (std::int32_t k = 1; k <= steps; ++k) {
    const double a = StepAngle(k, steps);
    ring[static_cast<std::size_t>(k)] = {c.x + g * std::cos(a), c.y + g * std::sin(a)};
  }
  setPoints(std::move(ring));
}
