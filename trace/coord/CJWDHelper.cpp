/*
 * Treats the ground around a position as flat: degree differences become metres through two radii,
 * one along the meridian and one along the parallel, which JWD computes once per position.
 */
#include "trace/coord/CJWDHelper.h"

#include <cmath>

namespace tracesdk {

namespace {
// The filter's pi, as written; its angles and radii depend on this value.
constexpr double kPi = 3.14159265;

double span(const JWD& from, const JWD& to) {
  double dLat = (from.rad_latitude - to.rad_latitude) * to.earth_radius;
  double dLng = (from.rad_longitude - to.rad_longitude) * to.parallel_radius;
  return std::sqrt(dLat * dLat + dLng * dLng);
}
}  // namespace

// The earth radius is 6378137 m at latitude 0 and 6356725 m at 90. The last two members use
// earlier ones, so their declaration order in the struct matters.
JWD::JWD(double lng, double lat)
    : longitude(lng),
      latitude(lat),
      rad_longitude(lng * kPi / 180),
      rad_latitude(lat * kPi / 180),
      earth_radius(6356725 + 21412 * (90 - lat) / 90),
      parallel_radius(earth_radius * std::cos(rad_latitude)) {}

double CJWDHelper::distance(double lng1, double lat1, double lng2, double lat2, double* bearing) {
  JWD a(lng1, lat1);
  JWD b(lng2, lat2);
  double dx = (b.rad_longitude - a.rad_longitude) * a.parallel_radius;
  double dy = (b.rad_latitude - a.rad_latitude) * a.earth_radius;
  if (bearing != nullptr) {
    // The base angle lies between 0 and 90, and the signs of the differences pick the quadrant.
    // Due east has dy of 0, so the base is 90 and the first branch gives 180 - 90 = 90.
    double base = std::atan(std::fabs(dx / dy)) * 180 / kPi;
    double dLng = lng2 - lng1;
    double dLat = lat2 - lat1;
    if (dLng > 0 && dLat <= 0) {
      *bearing = 180 - base;
    } else if (dLng <= 0 && dLat < 0) {
      *bearing = 180 + base;
    } else if (dLng < 0 && dLat >= 0) {
      *bearing = 360 - base;
    } else {
      *bearing = base;
    }
  }
  return std::sqrt(dx * dx + dy * dy);
}

double CJWDHelper::angle(const JWD& a, const JWD& b, const JWD& c) {
  double ab = span(a, b);
  double bc = span(b, c);
  double ac = span(a, c);
  // Law of cosines on the three sides.
  return std::acos((ab * ab + bc * bc - ac * ac) / (2 * ab * bc)) * 180 / kPi;
}

}  // namespace tracesdk
