// One position fix and the distance between two fixes.
//
// A fix carries what a satellite or network positioning source reports.
// Negative speed, course or accuracy means "unknown"; distances are geodesic
// on the WGS 84 ellipsoid (GeographicLib), never a flat-earth estimate.
#pragma once

#include <optional>

namespace korva {

struct Coordinate {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Coordinate&) const = default;
};

// True for latitudes in [-90, 90] and longitudes in [-180, 180].
bool isValidCoordinate(Coordinate coordinate);

struct Location {
  Coordinate coordinate;
  double altitude = 0;             // metres above sea level
  double speed = -1;               // metres per second; negative: unknown
  double course = -1;              // degrees clockwise from true north; negative: unknown
  double horizontalAccuracy = -1;  // metres; negative: the coordinate is invalid
  double verticalAccuracy = -1;    // metres; negative: the altitude is invalid
  double timestamp = 0;            // UNIX seconds of the fix
  bool operator==(const Location&) const = default;

  // Geodesic distance in metres; nothing when either coordinate is invalid.
  std::optional<double> distanceFrom(const Location& other) const;
};

// One compass reading. Negative accuracy: the reading is invalid; negative
// true heading: unknown (no location to correct the magnetic one).
struct Heading {
  double magneticHeading = 0;   // degrees clockwise from magnetic north
  double trueHeading = -1;      // degrees clockwise from true north
  double headingAccuracy = -1;  // degrees of possible error
  double timestamp = 0;         // UNIX seconds of the reading
  bool operator==(const Heading&) const = default;
};

// Geodesic distance in metres between two valid coordinates on WGS 84.
std::optional<double> geodesicDistance(Coordinate from, Coordinate to);

}  // namespace korva
