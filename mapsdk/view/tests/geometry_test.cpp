/*
 * Checks the conversions between coordinates, the engine's Mercator points and the map plane,
 * along with the rectangle, distance and nearest-point helpers built on them. The map plane has
 * its origin in the north-west corner and y growing southward, while Mercator y grows northward
 * from the centre, so the expected values flip y. Map-point conversions depend on a process-wide
 * coordinate type, which tests set through a scope object before they convert. Expected values
 * come from the engine's own projection, from hand-worked tables, or from GeographicLib for
 * distances.
 */
#include "mapsdk/view/QRVGeometry.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/coord/coord_transform.h"
#include "mapsdk/view/tests/view_test_support.h"

namespace {

using _korva_vi::_VDPoint;
using _korva_vi::_VPoint;
using _korva_vi::CVRect;

// Where the Mercator origin lies in the map plane: x = kWh + mx and y = kHh - my. They are half
// the world's width and height cut to whole units, as 40075452.739 / 2 = 20037726.37 gives
// 20037726.
constexpr std::int32_t kWh = 20037726;
constexpr std::int32_t kHh = 40683700;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Beijing and Shanghai, where GCJ-02 and kr09ll differ, and a point abroad.
const korva::Coordinate kBeijing{39.915, 116.404};
const korva::Coordinate kShanghai{31.2304, 121.4737};
const korva::Coordinate kParis{48.8566, 2.3522};

// The engine's point holds longitude in x and latitude in y, while a Coordinate starts with
// latitude, so the pair is swapped on the way in and again on the way out. A non-zero result fails
// the test.
korva::Coordinate krOfGcj(korva::Coordinate gcj) {
  _VDPoint out{};
  EXPECT_EQ(_korva_vi::gcjll_to_krll({gcj.longitude, gcj.latitude}, &out), 0);
  return {out.y, out.x};
}

TEST(WorldConstants, MatchTheEngineMercatorExtent) {
  EXPECT_NEAR(QRVMapSizeWorld().width, 40075452.73906938, 1e-6);
  EXPECT_NEAR(QRVMapSizeWorld().height, 81367400.5, 1e-6);
  EXPECT_EQ(QRVMapRectWorld(),
            QRVMapRectMake(0, 0, QRVMapSizeWorld().width, QRVMapSizeWorld().height));
  // The infinity check accepts either sign, so the sign is checked as well; an origin at minus
  // infinity would convert to the opposite corner.
  EXPECT_TRUE(std::isinf(QRVMapRectNull().origin.x) && QRVMapRectNull().origin.x > 0);
  EXPECT_TRUE(std::isinf(QRVMapRectNull().origin.y) && QRVMapRectNull().origin.y > 0);
  EXPECT_EQ(QRVMapRectNull().size, QRVMapSizeMake(0, 0));
  EXPECT_TRUE(QRVMapRectIsNull(QRVMapRectNull()));
  EXPECT_FALSE(QRVMapRectIsNull(QRVMapRectWorld()));
}

// Casting a double outside the int32 range, or a NaN, is undefined in C++, so the helper has to
// decide these cases before it casts. 2147483647.9 still truncates into the range, and
// 2147483648.0 is the first whole value beyond it; both give the maximum.
TEST(Truncation, SaturatesAndMapsNaNToZero) {
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {{1.9, 1},
               {-1.9, -1},
               {0.0, 0},
               {kNaN, 0},
               {kInf, kMax},
               {-kInf, kMin},
               {1e12, kMax},
               {-1e12, kMin},
               {2147483647.9, kMax},
               {-2147483648.9, kMin},
               {2147483648.0, kMax}};
  for (const Case& c : cases) EXPECT_EQ(QRVTruncToInt32(c.in), c.out) << c.in;
}

TEST(MapPlane, EnginePointsTable) {
  EXPECT_EQ(QRVMapPointForMctPoint({0, 0}), QRVMapPointMake(kWh, kHh));
  // Five units west lowers x by 5, and seven units north lowers y by 7, because map y grows
  // southward.
  EXPECT_EQ(QRVMapPointForMctPoint({-5, 7}), QRVMapPointMake(kWh - 5, kHh - 7));
  // Sums beyond 32 bits stay exact.
  EXPECT_EQ(QRVMapPointForMctPoint({kMax, kMin}),
            QRVMapPointMake(double(kWh) + kMax, double(kHh) - double(kMin)));

  // Truncation comes after the offset is taken away. For x = kWh - 1.9 the difference is -1.9,
  // which gives -1; cutting the map value first would give kWh - 2 and so -2. The null rectangle's
  // origin is infinite in both axes, and the y flip turns its second value into the minimum.
  struct Case {
    QRVMapPoint in;
    _VPoint out;
  } cases[] = {
      {{kWh, kHh}, {0, 0}},
      {{kWh + 1.9, kHh - 1.9}, {1, 1}},  // toward zero
      {{kWh - 1.9, kHh + 1.9}, {-1, -1}},
      {{0, 0}, {-kWh, kHh}},
      {{kNaN, kNaN}, {0, 0}},
      {{1e12, -1e12}, {kMax, kMax}},
      {{-1e12, 1e12}, {kMin, kMin}},
      {QRVMapRectNull().origin, {kMax, kMin}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MctPointForQRVMapPoint(c.in), c.out) << c.in.x << "," << c.in.y;
  }
}

TEST(MapPlane, CoordinatesFollowTheSdkCoordinateType) {
  for (korva::Coordinate c : {kBeijing, kShanghai, kParis}) {
    // Type 2 (and any other non-GCJ type): the engine's kr09 Mercator.
    for (std::int32_t type : {2, 5}) {
      ScopedCoordinateType scoped(type);
      // The projection takes longitude first, the reverse of the Coordinate's order.
      _VDPoint m = _korva_vi::ll2mc({c.longitude, c.latitude});
      QRVMapPoint p = QRVMapPointForCoordinateInternal(c);
      // The Mercator value is cut to a whole unit before the offset is added, so map points made
      // from coordinates are whole numbers.
      EXPECT_EQ(p, QRVMapPointMake(std::trunc(m.x) + kWh, kHh - std::trunc(m.y)));
      korva::Coordinate back = QRVCoordinateForMapPointInternal(p);
      // Cutting loses up to one unit. The world's width of about 40075452 units spans 360 degrees,
      // so a unit is about 0.000009 degrees of longitude, which the tolerance covers.
      EXPECT_NEAR(back.latitude, c.latitude, 2e-5);
      EXPECT_NEAR(back.longitude, c.longitude, 2e-5);
      // For the types other than 1 both helpers return their input unchanged, hence the exact
      // comparison.
      EXPECT_EQ(QRTransCoordinateToKorvaIfNeed(c), c);
      EXPECT_EQ(QRTransKorvaToCoordinateIfNeed(c), c);
    }
    // Type 1: GCJ-02 in and out, kr09 inside.
    ScopedCoordinateType scoped(1);
    korva::Coordinate kr = krOfGcj(c);
    _VDPoint m = _korva_vi::ll2mc({kr.longitude, kr.latitude});
    QRVMapPoint p = QRVMapPointForCoordinateInternal(c);
    EXPECT_EQ(p, QRVMapPointMake(std::trunc(m.x) + kWh, kHh - std::trunc(m.y)));
    korva::Coordinate back = QRVCoordinateForMapPointInternal(p);
    EXPECT_NEAR(back.latitude, c.latitude, 2e-5);
    EXPECT_NEAR(back.longitude, c.longitude, 2e-5);
    korva::Coordinate toKr = QRTransCoordinateToKorvaIfNeed(c);
    EXPECT_EQ(toKr, kr);
    korva::Coordinate toGcj = QRTransKorvaToCoordinateIfNeed(toKr);
    // The way back from kr09 is only approximate, so a full round trip is compared with a
    // tolerance, while the way in matches the engine exactly.
    EXPECT_NEAR(toGcj.latitude, c.latitude, 1e-6);
    EXPECT_NEAR(toGcj.longitude, c.longitude, 1e-6);
    // kr09 is never converted to GCJ-02.
    korva::Coordinate korva = QRKorvaCoordinateForMapPoint(p);
    // Type 1 is still in force here, yet the result is compared with the kr09 coordinate and not
    // with the GCJ-02 input.
    EXPECT_NEAR(korva.latitude, kr.latitude, 2e-5);
    EXPECT_NEAR(korva.longitude, kr.longitude, 2e-5);
  }
  // Inside China the two types give different map points.
  ScopedCoordinateType gcj(1);
  QRVMapPoint asGcj = QRVMapPointForCoordinateInternal(kBeijing);
  ScopedCoordinateType kr(2);
  // The inner scope object has replaced type 1 with type 2 by now, so the same numbers are read as
  // kr09. The gap of more than 100 units is far above the one unit lost to truncation.
  EXPECT_GT(std::fabs(QRVMapPointForCoordinateInternal(kBeijing).x - asGcj.x), 100);
}

TEST(MapPlane, UndefinedInputsGiveDefinedResults) {
  QRVMapPoint nan = QRVMapPointForCoordinateInternal({kNaN, kNaN});
  (void)nan;  // any value will do; the call must not be undefined behaviour
  // An infinite x saturates to the maximum, and kHh minus infinity to the minimum. The size is
  // zero, so both corners are equal and the two functions agree although they order top and bottom
  // differently.
  EXPECT_EQ(MctRectForQRVMapRect(QRVMapRectNull()), CVRect(kMax, kMin, kMax, kMin));
  EXPECT_EQ(MctRectForQRVMapRect2(QRVMapRectNull()), CVRect(kMax, kMin, kMax, kMin));
  // The corners lie 1e12 beyond the plane on every side: left and bottom saturate to the minimum,
  // right and top to the maximum.
  EXPECT_EQ(MctRectForQRVMapRect(QRVMapRectMake(-1e12, -1e12, 2e12, 2e12)),
            CVRect(kMin, kMax, kMax, kMin));
  QRVCoordinateRegion region = QRVCoordinateRegionForMapRectInternal(QRVMapRectNull());
  (void)region;
  // The null rectangle meets nothing, not even the world, and a NaN origin makes the test false
  // rather than true.
  EXPECT_FALSE(QRVMapRectIntersectsRectInternal(QRVMapRectNull(), QRVMapRectWorld()));
  EXPECT_FALSE(QRVMapRectContainsPointInternal(QRVMapRectNull(), {0, 0}));
  EXPECT_FALSE(QRVMapRectIntersectsRectInternal(QRVMapRectMake(kNaN, 0, 10, 10),
                                                QRVMapRectMake(0, 0, 10, 10)));
}

TEST(MapRects, EngineRectangles) {
  // Each edge is truncated by itself: top is 20.5, cut to 20, and bottom is 20.5 - 50 = -29.5, cut
  // to -29, so the height shrinks from 50 to 49.
  QRVMapRect r = QRVMapRectMake(kWh + 10.5, kHh - 20.5, 100, 50);
  // North-west corner first: top is the larger Mercator y.
  EXPECT_EQ(MctRectForQRVMapRect(r), CVRect(10, 20, 110, -29));
  // Same edges, but with the smaller y second and the larger one last.
  EXPECT_EQ(MctRectForQRVMapRect2(r), CVRect(10, -29, 110, 20));
  EXPECT_EQ(QRVMapRectForMctRect(CVRect(10, 20, 110, -30)),
            QRVMapRectMake(kWh + 10, kHh - 20, 100, 50));
  // The round trip is exact only because all four values are whole units; fractions are lost on
  // the way to the engine.
  EXPECT_EQ(QRVMapRectForMctRect(MctRectForQRVMapRect(QRVMapRectMake(kWh, kHh, 64, 32))),
            QRVMapRectMake(kWh, kHh, 64, 32));
}

TEST(MapRects, RegionConversions) {
  ScopedCoordinateType kr(2);
  // The spans are full extents: 0.2 degrees of latitude reaches 0.1 to each side of the centre,
  // and 0.4 of longitude reaches 0.2.
  QRVCoordinateRegion region{kBeijing, {0.2, 0.4}};
  QRVMapRect rect = QRVInternalMapRectForCoordinateRegion(region);
  _VDPoint nw = _korva_vi::ll2mc({kBeijing.longitude - 0.2, kBeijing.latitude + 0.1});
  _VDPoint se = _korva_vi::ll2mc({kBeijing.longitude + 0.2, kBeijing.latitude - 0.1});
  EXPECT_EQ(rect.origin, QRVMapPointMake(kWh + std::trunc(nw.x), kHh - std::trunc(nw.y)));
  // The size is the difference of the truncated corners, not the truncated difference, which could
  // be one unit off.
  EXPECT_EQ(rect.size, QRVMapSizeMake(std::trunc(se.x) - std::trunc(nw.x),
                                      std::trunc(nw.y) - std::trunc(se.y)));
  for (QRVCoordinateRegion back :
       {QRVInternalCoordinateRegionForMapRect(rect), QRVCoordinateRegionForMapRectInternal(rect)}) {
    EXPECT_NEAR(back.center.latitude, region.center.latitude, 1e-4);
    EXPECT_NEAR(back.center.longitude, region.center.longitude, 1e-4);
    EXPECT_NEAR(back.span.latitudeDelta, 0.2, 1e-4);
    EXPECT_NEAR(back.span.longitudeDelta, 0.4, 1e-4);
  }

  // With GCJ-02 the public region is GCJ-02; the internal one stays kr09ll.
  // The offset changes across the region, so centres agree less closely.
  ScopedCoordinateType gcj(1);
  // The newest scope object makes the type 1, so the same region is now read as GCJ-02 and shifted
  // to kr09 before it is projected.
  QRVMapRect gcjRect = QRVInternalMapRectForCoordinateRegion(region);
  QRVCoordinateRegion pub = QRVCoordinateRegionForMapRectInternal(gcjRect);
  EXPECT_NEAR(pub.center.latitude, region.center.latitude, 1e-3);
  EXPECT_NEAR(pub.center.longitude, region.center.longitude, 1e-3);
  QRVCoordinateRegion internal = QRVInternalCoordinateRegionForMapRect(gcjRect);
  korva::Coordinate kr09 = krOfGcj(region.center);
  EXPECT_NEAR(internal.center.latitude, kr09.latitude, 1e-3);
  EXPECT_NEAR(internal.center.longitude, kr09.longitude, 1e-3);
  // The two results must lie further apart than the tolerance above, otherwise a function
  // returning the wrong system could pass.
  EXPECT_GT(std::fabs(internal.center.longitude - pub.center.longitude), 1e-3);
}

TEST(MapRects, IntersectionContainmentAndUnion) {
  QRVMapRect a = QRVMapRectMake(0, 0, 10, 10);
  struct Case {
    QRVMapRect b;
    bool intersects;
  } cases[] = {
      {QRVMapRectMake(10, 0, 5, 5), false},    // shares the right edge
      {QRVMapRectMake(0, 10, 5, 5), false},    // shares the bottom edge
      {QRVMapRectMake(9, 9, 5, 5), true},      // overlaps by one unit
      {QRVMapRectMake(-5, -5, 5, 5), false},   // touches a corner
      {QRVMapRectMake(2, 2, 1, 1), true},      // inside
      {QRVMapRectMake(-5, -5, 30, 30), true},  // around
      {QRVMapRectMake(20, 20, 5, 5), false},
  };
  // Each pair is tested in both orders, since the answer must not depend on which rectangle comes
  // first.
  for (const Case& c : cases) {
    EXPECT_EQ(QRVMapRectIntersectsRectInternal(a, c.b), c.intersects) << c.b.origin.x;
    EXPECT_EQ(QRVMapRectIntersectsRectInternal(c.b, a), c.intersects) << c.b.origin.x;
  }

  QRVMapRect r = QRVMapRectMake(5, 7, 10, 20);
  // Left and top edges belong to the rectangle, right and bottom ones do not: x runs from 5 up to
  // but not including 15, and y from 7 up to 27. Neighbours that share an edge therefore never
  // both contain a point.
  struct Contains {
    QRVMapPoint p;
    bool inside;
  } points[] = {
      {{5, 7}, true}, {{15, 7}, false}, {{5, 27}, false}, {{14.9, 26.9}, true}, {{4.9, 10}, false}};
  for (const Contains& c : points) {
    EXPECT_EQ(QRVMapRectContainsPointInternal(r, c.p), c.inside) << c.p.x << "," << c.p.y;
  }

  // The left edge moves from 5 to 0 while the right one stays at 15, so the width is 15; the
  // bottom moves from 27 to 30 while the top stays at 7, so the height is 23.
  EXPECT_EQ(QRVMapRectUnionWithPoint(r, {0, 30}), QRVMapRectMake(0, 7, 15, 23));
  EXPECT_EQ(QRVMapRectUnionWithPoint(r, {8, 8}), r);
  // A rectangle without size still counts as its own point, so a union can be grown from a first
  // point: x from 1 to 3, y from 4 to 9.
  EXPECT_EQ(QRVMapRectUnionWithPoint(QRVMapRectMake(3, 4, 0, 0), {1, 9}),
            QRVMapRectMake(1, 4, 2, 5));
}

TEST(ControllerRecords, MakersAndQuadrangleBounds) {
  EXPECT_EQ(QRPointMake(1.5, -2), (QRPoint{1.5, -2}));
  // The arguments are the four edges in the order left, right, top, bottom, not an origin and a
  // size.
  QRRect r = QRRectMake(1, 2, 3, 4);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.bottom, 4);

  QRQuadrangle q{{1.9, 2.2}, {1.9, 5.5}, {3.7, 5.5}, {3.7, 2.2}};
  // Each extreme is truncated: x from 1.9 to 3.7 gives 1 and 3, y from 2.2 to 5.5 gives 2 and 5.
  // Top is the larger y.
  EXPECT_EQ(GetQRRect(q), QRRectMake(1, 3, 5, 2));
  // A turned view: corners in any order, negative values truncated toward 0.
  QRQuadrangle turned{{-3.5, 0.5}, {0.2, 4.8}, {4.9, 1.1}, {1.1, -3.9}};
  EXPECT_EQ(GetQRRect(turned), QRRectMake(-3, 4, 4, -3));
}

// GeographicLib on the same ellipsoid, with degrees widened the same way
// (single-precision pi), as the independent reference.
double referenceDistance(_VDPoint a, _VDPoint b) {
  constexpr double kF = 0.0033528106718309896;
  // The library wants the equatorial radius, which follows from the polar one and the flattening
  // as b / (1 - f).
  const double a0 = 6356752.3142 / (1 - kF);
  GeographicLib::Geodesic geodesic(a0, kF);
  // About 1.000000028. The library converts degrees with the full value of pi, so the degrees are
  // stretched beforehand to match the single-precision constant.
  constexpr double kScale = 3.1415927410125732 / M_PI;
  double s12 = 0;
  // Inverse takes latitude before longitude, so y comes first.
  geodesic.Inverse(a.y * kScale, a.x * kScale, b.y * kScale, b.x * kScale, s12);
  return s12;
}

TEST(Distance, AgreesWithGeodesicInverse) {
  struct Case {
    _VDPoint a, b;
  } cases[] = {
      {{116.404, 39.915}, {121.4737, 31.2304}},  // Beijing - Shanghai
      {{116.404, 39.915}, {116.405, 39.915}},    // about 85 m east
      {{0, 0}, {0, 1}},                          // along a meridian
      {{0, 0}, {90, 0}},                         // along the equator
      {{-74.006, 40.7128}, {2.3522, 48.8566}},   // across the Atlantic
      {{151.2093, -33.8688}, {-0.1278, 51.5074}},
  };
  for (const Case& c : cases) {
    double expected = referenceDistance(c.a, c.b);
    double got = distance_between_internal(c.a, c.b);
    // The tolerance is relative: 85 metres may differ by less than a tenth of a millimetre, and
    // 10,000 kilometres by 10 metres.
    EXPECT_NEAR(got, expected, expected * 1e-6) << c.a.x << "," << c.a.y;
    EXPECT_NEAR(distance_between_internal(c.b, c.a), expected, expected * 1e-6);
  }
  // Equal points must give exactly zero and not a NaN, for raw coordinates as for map points.
  EXPECT_EQ(distance_between_internal({116.4, 39.9}, {116.4, 39.9}), 0);
  QRVMapPoint p = QRVMapPointForCoordinateInternal(kBeijing);
  EXPECT_EQ(QRVMetersBetweenMapPointsInternal(p, p), 0);
  // The map-point distance goes through kr09ll coordinates.
  QRVMapPoint q{p.x + 1000, p.y};
  korva::Coordinate cp = QRKorvaCoordinateForMapPoint(p);
  korva::Coordinate cq = QRKorvaCoordinateForMapPoint(q);
  double expected = referenceDistance({cp.longitude, cp.latitude}, {cq.longitude, cq.latitude});
  EXPECT_NEAR(QRVMetersBetweenMapPointsInternal(p, q), expected, expected * 1e-6);
}

TEST(NearestPoint, OnAPolyline) {
  ScopedCoordinateType kr(2);
  QRVMapPoint o = QRVMapPointForCoordinateInternal(kBeijing);
  // An L of two segments: 10000 units east from the start, then 10000 units south.
  QRVMapPoint line[] = {{o.x, o.y}, {o.x + 10000, o.y}, {o.x + 10000, o.y + 10000}};

  // Without a line, or with fewer than two points, the result is (0, 0). That is also the
  // north-west corner of the world, so a caller cannot tell the two apart by the value.
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(nullptr, 3, o), QRVMapPointMake(0, 0));
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(line, 1, o), QRVMapPointMake(0, 0));
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(line, 0, o), QRVMapPointMake(0, 0));

  // Beyond the start of a straight two-point line: that end.
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(line, 2, {o.x - 5000, o.y + 10}), line[0]);
  // Beyond the far end of the last segment.
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(line, 3, {o.x + 10000, o.y + 15000}),
            line[2]);
  // Beside the second segment, which runs due south: the foot on it (whole
  // map units may move it by one).
  QRVMapPoint foot = QRVGetNearestMapPointFromPolylineInternal(line, 3, {o.x + 12000, o.y + 4000});
  EXPECT_NEAR(foot.x, o.x + 10000, 1.5);
  EXPECT_NEAR(foot.y, o.y + 4000, 30);
  // Nearer the first segment than the second: the first one's foot.
  QRVMapPoint first = QRVGetNearestMapPointFromPolylineInternal(line, 3, {o.x + 3000, o.y - 500});
  EXPECT_NEAR(first.x, o.x + 3000, 30);
  EXPECT_NEAR(first.y, o.y, 1.5);

  // A zero-length segment offers its point.
  QRVMapPoint stuck[] = {{o.x, o.y}, {o.x, o.y}};
  EXPECT_EQ(QRVGetNearestMapPointFromPolylineInternal(stuck, 2, {o.x + 700, o.y + 300}), stuck[0]);
  QRVMapPoint withStop[] = {{o.x + 5000, o.y}, {o.x + 5000, o.y}, {o.x, o.y}};
  // The point lies 100 units north of the repeated point, where the zero-length segment and the
  // start of the next one offer the same place, so the comparison can be exact.
  QRVMapPoint got = QRVGetNearestMapPointFromPolylineInternal(withStop, 3, {o.x + 5000, o.y - 100});
  EXPECT_EQ(got, withStop[0]);
}

}  // namespace
