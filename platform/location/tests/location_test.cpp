/*
 * Checks the distance function against known lengths on the ellipsoid, and its empty result for
 * coordinates out of range.
 */
#include "platform/location/location.h"

#include <gtest/gtest.h>

#include <limits>

namespace korva {
namespace {

TEST(LocationTest, DistancesAreGeodesicOnWgs84) {
  struct Case {
    Coordinate from, to;
    double metres;
    double tolerance;
  } cases[] = {
      {{0, 0}, {0, 1}, 111319.491, 0.01},  // one degree along the equator
      {{0, 0}, {1, 0}, 110574.389, 0.01},  // one degree along a meridian
      {{39.9042, 116.4074}, {39.9042, 116.4074}, 0, 1e-9},
      {{0, 0}, {0, 180}, 20003931.459, 0.01},  // antipodal on the equator: half a meridian
  };
  for (const auto& c : cases) {
    auto metres = geodesicDistance(c.from, c.to);
    ASSERT_TRUE(metres);
    EXPECT_NEAR(*metres, c.metres, c.tolerance);
  }
}

TEST(LocationTest, InvalidCoordinatesHaveNoDistance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Latitude 91, longitude -180.5 and a NaN each break the range. Each is tried as start and as
  // end, so both arguments have to be checked.
  for (Coordinate bad : {Coordinate{91, 0}, Coordinate{0, -180.5}, Coordinate{nan, 0}}) {
    EXPECT_FALSE(geodesicDistance(bad, {0, 0}));
    EXPECT_FALSE(geodesicDistance({0, 0}, bad));
  }
  Location a, b;
  b.coordinate = {0, 0.001};
  // A thousandth of the equatorial degree used above: 111319.491 / 1000 is about 111.319 m.
  EXPECT_NEAR(*a.distanceFrom(b), 111.319, 0.001);
}

}  // namespace
}  // namespace korva
