/*
 * Checks coordinates and measures the geodesic between two of them on the WGS 84 ellipsoid, giving
 * an empty result when either is out of range or not finite.
 */
#include "platform/location/location.h"

#include <GeographicLib/Geodesic.hpp>

#include <cmath>

namespace korva {

bool isValidCoordinate(Coordinate c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90 &&
         c.latitude <= 90 && c.longitude >= -180 && c.longitude <= 180;
}

std::optional<double> geodesicDistance(Coordinate from, Coordinate to) {
  if (!isValidCoordinate(from) || !isValidCoordinate(to)) return std::nullopt;
  double metres = 0;
  // Inverse takes degrees and writes the length into its last argument.
  GeographicLib::Geodesic::WGS84().Inverse(from.latitude, from.longitude, to.latitude, to.longitude,
                                           metres);
  return metres;
}

std::optional<double> Location::distanceFrom(const Location& other) const {
  return geodesicDistance(coordinate, other.coordinate);
}

}  // namespace korva
