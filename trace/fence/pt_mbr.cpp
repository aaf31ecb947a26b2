/*
 * Turns a radius in metres into spans of degrees on the WGS-84 ellipsoid; the Mercator variant
 * goes to degrees, uses the same calculation and converts the corners back.
 */
#include "trace/fence/pt_mbr.h"

#include <algorithm>
#include <cmath>

#include "common/coord/coord_transform.h"

namespace maps::utility {

int pt_mbr(const dpoint_t& center, double distance, dpoint_t* lowerLeft, dpoint_t* upperRight) {
  // The negated comparison refuses a NaN distance too, which distance <= 0 would let through.
  if (center.x > 180 || center.x < -180 || center.y > 90 || center.y < -90 || !(distance > 0))
    return -1;
  if (lowerLeft == nullptr || upperRight == nullptr) return -1;
  constexpr double k = 0.0174532925194;
  double phi = center.y * k;
  // The meridional radius of curvature of WGS-84, for both directions.
  const long double a = 6378137.0L;
  const long double e2 = 272331606110.28937L / (a * a);
  long double s = std::sin(static_cast<long double>(phi));
  long double m = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5L);
  double dLat = static_cast<double>(distance / (m * k));
  // A degree of longitude shrinks with the cosine of the latitude, so the span widens towards the
  // poles until the clamps below cut it to -180 and 180.
  double dLng = static_cast<double>(distance / (m * std::cos(phi) * k));
  *lowerLeft = {std::max(-180.0, center.x - dLng), std::max(-90.0, center.y - dLat)};
  *upperRight = {std::min(180.0, center.x + dLng), std::min(90.0, center.y + dLat)};
  return 0;
}

int pt_mbr_mc(const dpoint_t& center, double distance, dpoint_t* lowerLeft, dpoint_t* upperRight) {
  _korva_vi::_VDPoint ll = _korva_vi::mc2ll({center.x, center.y});
  // Local corners are needed because pt_mbr refuses null ones, while a caller here may leave
  // either out.
  dpoint_t low{0, 0};
  dpoint_t high{0, 0};
  int result = pt_mbr({ll.x, ll.y}, distance, &low, &high);
  if (result < 0) return result;
  if (lowerLeft != nullptr) {
    _korva_vi::_VDPoint mc = _korva_vi::ll2mc({low.x, low.y});
    *lowerLeft = {mc.x, mc.y};
  }
  if (upperRight != nullptr) {
    _korva_vi::_VDPoint mc = _korva_vi::ll2mc({high.x, high.y});
    *upperRight = {mc.x, mc.y};
  }
  return 0;
}

}  // namespace maps::utility
