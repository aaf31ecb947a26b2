// Flat-earth distances, bearings and vertex angles for the track filter.
// Metres come from an earth radius that grows linearly from pole to equator;
// good over the few hundred metres between neighbouring fixes, not beyond.
#pragma once

namespace tracesdk {

// A position prepared for metric work.
struct JWD {
  JWD(double longitude, double latitude);
  double longitude;
  double latitude;
  double rad_longitude;
  double rad_latitude;
  double earth_radius;
  double parallel_radius;
};

class CJWDHelper {
 public:
  // Metres from the first position to the second, measured with the first's
  // radii; when `bearing` is given, the bearing towards the second (degrees
  // clockwise from north; undefined for identical positions).
  static double distance(double lng1, double lat1, double lng2, double lat2,
                         double* bearing = nullptr);
  // Angle at b between a and c in degrees; NaN when b coincides with a or c.
  static double angle(const JWD& a, const JWD& b, const JWD& c);
};

}  // namespace tracesdk
