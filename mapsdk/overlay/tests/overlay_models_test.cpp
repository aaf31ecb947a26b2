// The overlay models: their points and bounding rectangles, the polyline's
// texture parts and intersection test, circles, ground overlays, the map
// points per metre, and which changes post a notification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/coord/coord_transform.h"
#include "mapsdk/overlay/QRVCircle.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVPolygon.h"
#include "mapsdk/overlay/QRVPolyline.h"
#include "mapsdk/overlay/tests/overlay_test_support.h"

namespace {

using korva::Coordinate;
using korva::Value;
using korva::ValueArray;

// Points on a straight slope, 100 apart in x and 50 in y, so neighbours differ in both axes. A
// shorter line is the start of a longer one: Line(3) holds the first three points of Line(5), so
// tests that swap one for the other see the change in the count and the parts, not in the leading
// points.
std::vector<QRVMapPoint> Line(int n) {
  std::vector<QRVMapPoint> points;
  for (int i = 0; i < n; ++i) points.push_back({20000000.0 + 100 * i, 40000000.0 + 50 * i});
  return points;
}

// EXPECT_DOUBLE_EQ allows a difference of four units in the last place, and a failure does not
// stop the test. Callers in loops therefore report every slot that differs, and the label says
// which one.
void ExpectSameCoordinate(const Coordinate& expected, const Coordinate& actual,
                          const std::string& label) {
  EXPECT_DOUBLE_EQ(expected.latitude, actual.latitude) << label;
  EXPECT_DOUBLE_EQ(expected.longitude, actual.longitude) << label;
}

TEST(MultiPoint, BoundingRectangleAndCentreFollowThePoints) {
  struct Case {
    std::string name;
    std::vector<QRVMapPoint> points;
    QRVMapRect expected;
  };
  const std::vector<Case> cases = {
      {"one point has a rectangle of size 0 there", {{5, 7}}, QRVMapRectMake(5, 7, 0, 0)},
      {"points in any order", {{30, 5}, {10, 40}, {20, -5}}, QRVMapRectMake(10, -5, 20, 45)},
      {"a vertical line", {{8, 1}, {8, 9}}, QRVMapRectMake(8, 1, 0, 8)},
  };
  for (const Case& c : cases) {
    QRVPolyline line(c.points.data(), c.points.size());
    EXPECT_EQ(c.expected, line.boundingMapRect()) << c.name;
    const QRVMapRect r = c.expected;
    // The centre is the middle of the bounding rectangle in map points, converted afterwards, not
    // the mean of the points. In the second case y runs from -5 to 40, so the middle is 17.5,
    // while the mean of 5, 40 and -5 would be about 13.3.
    ExpectSameCoordinate(QRVCoordinateForMapPointInternal(
                             {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}),
                         line.coordinate(), c.name);
  }
}

TEST(MultiPoint, EmptyShapesHaveNoPointsAndTheNullRectangle) {
  const QRVMapPoint point{1, 2};
  const Coordinate coordinate{39.9, 116.4};
  // Holding the shapes by their common base checks that they share one empty state, whether it
  // comes from a count of 0, from a null pointer with a count of 3, or from no points ever being
  // given. The null rectangle is not the zero-sized one that a single point has.
  const std::vector<std::pair<std::string, std::shared_ptr<QRVMultiPoint>>> shapes = {
      {"polyline of no points", QRVPolyline::polylineWithPoints(&point, 0)},
      {"polyline of a null pointer", QRVPolyline::polylineWithPoints(nullptr, 3)},
      {"polyline of null coordinates", QRVPolyline::polylineWithCoordinates(nullptr, 3)},
      {"polygon of no coordinates", QRVPolygon::polygonWithCoordinates(&coordinate, 0)},
      {"bare ground overlay", std::make_shared<QRVGroundOverlay>()},
  };
  for (const auto& [name, shape] : shapes) {
    EXPECT_EQ(0u, shape->pointCount()) << name;
    EXPECT_TRUE(QRVMapRectIsNull(shape->boundingMapRect())) << name;
    ExpectSameCoordinate({0, 0}, shape->coordinate(), name);
  }
}

TEST(MultiPoint, CoordinatesAreConvertedOnTheWayInAndOut) {
  const std::vector<Coordinate> coordinates = {{39.9, 116.4}, {31.2, 121.5}, {22.5, 114.1}};
  QRVPolygon polygon(coordinates.data(), coordinates.size());
  ASSERT_EQ(3u, polygon.pointCount());
  // Compared with exact equality, so the polygon must store just what the conversion function
  // returns for the coordinate, in the order given.
  for (std::size_t i = 0; i < coordinates.size(); ++i)
    EXPECT_EQ(QRVMapPointForCoordinateInternal(coordinates[i]), polygon.points()[i]);

  struct Case {
    std::string name;
    bool nullBuffer;
    QRVRange range;
    std::vector<std::size_t> written;  // point indexes written, in order
  };
  // Added to a location of 2 this wraps round to 1 in 64 bits, so an end computed as location plus
  // length would lie before the start. The length has to be limited against the points that
  // remain, here one.
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {"the whole list", false, {0, 3}, {0, 1, 2}},
      {"a middle slice", false, {1, 1}, {1}},
      {"a range past the end stops at the last point", false, {1, 10}, {1, 2}},
      {"a length that would overflow the end", false, {2, huge}, {2}},
      {"an empty range", false, {0, 0}, {}},
      {"a location at the count", false, {3, 1}, {}},
      {"a location far past the count", false, {huge, 1}, {}},
      {"no buffer", true, {0, 3}, {}},
  };
  for (const Case& c : cases) {
    // No converted point of this polygon comes near (-1, -1), so a slot that still holds it was
    // not written.
    const Coordinate sentinel{-1, -1};
    // One slot more than the polygon has points, so a write past the last point shows up as a
    // changed sentinel.
    std::vector<Coordinate> buffer(4, sentinel);
    polygon.getCoordinates(c.nullBuffer ? nullptr : buffer.data(), c.range);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      // Writing starts at slot 0 whatever the range's location is: for {1, 10} slot 0 gets point
      // 1, slot 1 gets point 2, and slots 2 and 3 keep the sentinel. With no buffer the vector is
      // never handed over, so that case checks that the call returns.
      const Coordinate expected =
          i < c.written.size() ? QRVCoordinateForMapPointInternal(polygon.points()[c.written[i]])
                               : sentinel;
      ExpectSameCoordinate(expected, buffer[i], c.name + " slot " + std::to_string(i));
    }
  }
}

TEST(MultiPoint, CountsWhoseBytesCannotExistAreRefusedWithoutReading) {
  const QRVMapPoint point{1, 2};
  const Coordinate coordinate{39.9, 116.4};
  // At 16 bytes a point, max / 16 + 1 is 2^60 and its byte size 2^64 wraps to 0, so a check made
  // after multiplying would see nothing to copy. 2^59 points are 2^63 bytes, which fits an
  // unsigned 64-bit size but is one more than the largest signed one.
  const std::vector<std::uint64_t> counts = {
      std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::uint64_t>::max() / 16 + 1,  // bytes overflow
      std::uint64_t{1} << 60, std::uint64_t{1} << 59,      // beyond what a vector may hold
  };
  for (std::uint64_t count : counts) {
    // A new line for each count, so its three points can be checked after the refusals. The source
    // pointers below lead to a single element, so a call that began reading before it checked the
    // count would run past it.
    QRVPolyline line(Line(3).data(), 3);
    EXPECT_FALSE(line.resetPoints(&point, count)) << count;
    EXPECT_FALSE(line.setPolylineWithCoordinates(&coordinate, count)) << count;
    EXPECT_FALSE(line.initWithPoints(&point, count, ValueArray{Value(1)})) << count;
    EXPECT_EQ(3u, line.pointCount()) << count;
    // A refused factory returns a null pointer, whereas the polygon constructor below has no
    // result to refuse with and leaves a polygon without points.
    EXPECT_EQ(nullptr, QRVPolyline::polylineWithCoordinates(&coordinate, count, {Value(1)}));
    EXPECT_EQ(0u, QRVPolygon(&point, count).pointCount()) << count;
  }
}

TEST(Polyline, IntersectionTestsThinLinesByTheirWholeUnitExtent) {
  struct Case {
    std::string name;
    std::vector<QRVMapPoint> points;
    QRVMapRect query;
    bool expected;
  };
  // For vertical and horizontal lines, touching the query's edge counts, and the extent along the
  // line is cut to whole units first. A line starting at y 60.9 counts from 60, so it meets a
  // query that ends at 60.5; one ending at x 39.9 counts to 39 and misses a query that starts at
  // 39.5. A diagonal line has to overlap, so one that ends on the query's corner does not
  // intersect.
  const std::vector<Case> cases = {
      {"vertical line crossing the query",
       {{50, 0}, {50, 100}},
       QRVMapRectMake(40, 40, 20, 20),
       true},
      {"vertical line on the query's left edge",
       {{40, 0}, {40, 100}},
       QRVMapRectMake(40, 40, 20, 20),
       true},
      {"vertical line on the query's right edge",
       {{60, 0}, {60, 100}},
       QRVMapRectMake(40, 40, 20, 20),
       true},
      {"vertical line beside the query",
       {{61, 0}, {61, 100}},
       QRVMapRectMake(40, 40, 20, 20),
       false},
      // y range 10.2..19.7 is 10..19 in whole units.
      {"vertical line ending just below the query after truncation",
       {{50, 10.2}, {50, 19.7}},
       QRVMapRectMake(40, 19.5, 20, 20),
       false},
      {"vertical line reaching the query after truncation",
       {{50, 10.2}, {50, 19.7}},
       QRVMapRectMake(40, 19, 20, 20),
       true},
      {"vertical line starting past the query after truncation",
       {{50, 60.9}, {50, 90}},
       QRVMapRectMake(40, 40, 20, 20.5),
       true},
      {"a single point takes the vertical branch",
       {{50, 50}},
       QRVMapRectMake(40, 40, 20, 20),
       true},
      {"a single point outside", {{70, 50}}, QRVMapRectMake(40, 40, 20, 20), false},
      {"horizontal line crossing the query",
       {{0, 50}, {100, 50}},
       QRVMapRectMake(40, 40, 20, 20),
       true},
      {"horizontal line above the query",
       {{0, 39}, {100, 39}},
       QRVMapRectMake(40, 40, 20, 20),
       false},
      {"horizontal line ending before the query after truncation",
       {{0, 50}, {39.9, 50}},
       QRVMapRectMake(39.5, 40, 20, 20),
       false},
      {"diagonal line overlapping", {{0, 0}, {45, 45}}, QRVMapRectMake(40, 40, 20, 20), true},
      {"diagonal line only touching", {{0, 0}, {40, 40}}, QRVMapRectMake(40, 40, 20, 20), false},
      {"no points", {}, QRVMapRectMake(-1e9, -1e9, 2e9, 2e9), false},
  };
  for (const Case& c : cases) {
    QRVPolyline line(c.points.data(), c.points.size());
    // Asked of the line without points too: it still offers the test and answers false, even to a
    // query that surrounds the origin by 1e9 on each side.
    EXPECT_TRUE(line.respondsToIntersectsMapRect());
    EXPECT_EQ(c.expected, line.intersectsMapRect(c.query)) << c.name;
  }
  // A polygon does not offer a test of its own, so callers have to ask before they rely on
  // intersectsMapRect.
  EXPECT_FALSE(QRVPolygon().respondsToIntersectsMapRect());
}

// Parts as ranges of point indexes with the index each is drawn with.
struct Part {
  // Both ends are inclusive, and a part's last point is the first point of the next part: {0, 2}
  // is followed by {2, 4}.
  std::size_t first;
  std::size_t last;
  std::int64_t index;
  // Lets EXPECT_EQ compare whole vectors of parts, with the ranges and the indexes in one go.
  bool operator==(const Part&) const = default;
};

// The line keeps its parts as coordinates without point indexes, so the ranges are worked out from
// the part lengths. Lengths 3 and 3 give 0 to 2, then 2 to 4. This needs parts that are not empty
// and that were built from the current points, since it looks up points()[first + i] for each
// coordinate.
std::vector<Part> PartsOf(const QRVPolyline& line) {
  std::vector<Part> parts;
  // Not an ASSERT, because those need a function that returns void. The loop below still reads one
  // index for each part.
  EXPECT_EQ(line.partPoints().size(), line.textureIndexs().size());
  std::size_t first = 0;
  for (std::size_t k = 0; k < line.partPoints().size(); ++k) {
    const std::vector<Coordinate>& part = line.partPoints()[k];
    // Each part's coordinates are its points', in order.
    for (std::size_t i = 0; i < part.size(); ++i) {
      ExpectSameCoordinate(QRVCoordinateForMapPointInternal(line.points()[first + i]), part[i],
                           "part " + std::to_string(k));
    }
    parts.push_back({first, first + part.size() - 1, line.textureIndexs()[k].toInteger()});
    first += part.size() - 1;  // the boundary point is shared
  }
  return parts;
}

TEST(Polyline, TextureIndexesCutTheLineIntoPartsSharingTheirBoundaries) {
  struct Case {
    std::string name;
    int points;
    ValueArray indexes;
    std::vector<Part> parts;
  };
  // Index k belongs to the segment from point k to point k + 1, and neighbouring segments with
  // equal indexes join into one part. Six points have five segments, so {2, 2, 2, 7} is used as 2,
  // 2, 2, 7, 7 and gives points 0 to 3 and 3 to 5. The array {1.2, 1.8, 2.5} counts as 1, 1, 2. A
  // single point has no segment and takes the first index.
  const std::vector<Case> cases = {
      {"two indexes over five points", 5, {0, 0, 1, 1}, {{0, 2, 0}, {2, 4, 1}}},
      {"one index for any number of points", 7, {5}, {{0, 6, 5}}},
      {"the last index repeats past the end", 6, {2, 2, 2, 7}, {{0, 3, 2}, {3, 5, 7}}},
      {"every segment its own", 4, {1, 2, 3}, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}}},
      {"a return to an earlier index is a new part",
       5,
       {1, 2, 1, 1},
       {{0, 1, 1}, {1, 2, 2}, {2, 4, 1}}},
      {"indexes compare by their whole part", 4, {1.2, 1.8, 2.5}, {{0, 2, 1}, {2, 3, 2}}},
      {"a single point is one part", 1, {4, 9}, {{0, 0, 4}}},
  };
  for (const Case& c : cases) {
    const std::vector<QRVMapPoint> points = Line(c.points);
    auto line = QRVPolyline::polylineWithPoints(points.data(), points.size(), c.indexes);
    ASSERT_NE(nullptr, line) << c.name;
    EXPECT_EQ(points, line->points()) << c.name;
    EXPECT_EQ(c.parts, PartsOf(*line)) << c.name;
    ASSERT_TRUE(line->textureIndex().has_value()) << c.name;
    // Neither the repeated last index nor the cut to whole numbers reaches the stored array: 1.2
    // is still 1.2 here, although its part is drawn with 1.
    EXPECT_EQ(c.indexes, *line->textureIndex()) << c.name << ": the array as given, unpadded";
  }
}

TEST(Polyline, TextureIndexRefusalsChangeNothing) {
  const std::vector<QRVMapPoint> points = Line(4);
  // Three valid coordinates, so the refusal of an empty array below cannot be blamed on the
  // points.
  const std::vector<Coordinate> coordinates(3, Coordinate{39.9, 116.4});
  struct Case {
    std::string name;
    const QRVMapPoint* points;
    std::uint64_t count;
    ValueArray indexes;
  };
  const std::vector<Case> cases = {
      {"an empty index array", points.data(), 4, {}},
      {"a text element", points.data(), 4, {1, "2", 3}},
      {"a null element", points.data(), 4, {1, Value()}},
      {"an array element", points.data(), 4, {1, ValueArray{2}}},
      {"no points", nullptr, 4, {1}},
      {"a count of 0", points.data(), 0, {1}},
  };
  // Created before the lines, so it would also record a post made while they are built.
  OverlayNotificationLog log;
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, QRVPolyline::polylineWithPoints(c.points, c.count, c.indexes)) << c.name;
    // Two points with index 3 make the single part {0, 1, 3}. The refused call has to leave both
    // the points and that part alone, so its arguments must be checked before anything is
    // replaced.
    const std::vector<QRVMapPoint> before = Line(2);
    auto line = QRVPolyline::polylineWithPoints(before.data(), before.size(), {Value(3)});
    ASSERT_NE(nullptr, line);
    EXPECT_FALSE(line->setPolylineWithPoints(c.points, c.count, c.indexes)) << c.name;
    EXPECT_EQ(before, line->points()) << c.name;
    EXPECT_EQ((std::vector<Part>{{0, 1, 3}}), PartsOf(*line)) << c.name;
  }
  QRVPolyline line;
  EXPECT_FALSE(line.setPolylineWithCoordinates(coordinates.data(), 3, ValueArray{}));
  EXPECT_FALSE(line.setPolylineWithCoordinates(nullptr, 3, ValueArray{1}));
  EXPECT_FALSE(line.setPolylineWithCoordinates(coordinates.data(), 0, ValueArray{1}));
  EXPECT_EQ(nullptr, QRVPolyline::polylineWithCoordinates(nullptr, 3, {Value(1)}));
  EXPECT_EQ(0, static_cast<int>(log.entries().size())) << "refusals post nothing";
}

TEST(Polyline, ResettingATexturedLineRebuildsItsPartsAndThePlainPathKeepsThem) {
  const std::vector<QRVMapPoint> five = Line(5);
  auto line = QRVPolyline::polylineWithPoints(five.data(), 5, {0, 0, 1, 1});
  ASSERT_NE(nullptr, line);

  // With an index array: the parts follow the new points.
  const std::vector<QRVMapPoint> three = Line(3);
  // Three points have two segments, which take the first two indexes, 0 and 0, and make one part.
  // The unused 1, 1 must stay stored, because the reset to six points below needs them: its
  // segments get 0, 0, 1, 1, 1.
  ASSERT_TRUE(line->resetPoints(three.data(), 3));
  EXPECT_EQ((std::vector<Part>{{0, 2, 0}}), PartsOf(*line));
  const std::vector<QRVMapPoint> six = Line(6);
  ASSERT_TRUE(line->setPolylineWithPoints(six.data(), 6));
  EXPECT_EQ((std::vector<Part>{{0, 2, 0}, {2, 5, 1}}), PartsOf(*line));

  // setTextureIndex only stores; the plain path then leaves the old parts.
  line->setTextureIndex(std::nullopt);
  // The points have not changed yet, so the parts can still be matched against them.
  EXPECT_EQ((std::vector<Part>{{0, 2, 0}, {2, 5, 1}}), PartsOf(*line));
  ASSERT_TRUE(line->resetPoints(three.data(), 3));
  EXPECT_EQ(three, line->points());
  // Counted here instead of passed to PartsOf: the second part still runs to point 5 of the former
  // six, and looking that up in the three current points would read past their end.
  EXPECT_EQ(2u, line->partPoints().size()) << "stale parts stay";

  // settextureIndex rebuilds from the current points; nothing does nothing.
  line->settextureIndex(ValueArray{4, 8});
  EXPECT_EQ((std::vector<Part>{{0, 1, 4}, {1, 2, 8}}), PartsOf(*line));
  line->settextureIndex(std::nullopt);
  EXPECT_EQ((std::vector<Part>{{0, 1, 4}, {1, 2, 8}}), PartsOf(*line));
}

TEST(Circle, VertexCountGrowsWithTheRadius) {
  // The radii sit on both sides of the limits 30, 50, 100, 300 and 500. The whole part decides, so
  // 30.9 still counts as 30 and gets 30 vertices, while 31 gets 45.
  const std::vector<std::pair<double, int>> cases = {
      {0, 30},   {30, 30},  {30.9, 30}, {31, 45},   {50.5, 45}, {51, 60},    {100, 60},
      {101, 90}, {300, 90}, {301, 180}, {500, 180}, {501, 360}, {1000, 360},
  };
  for (const auto& [radius, steps] : cases) {
    EXPECT_EQ(steps, QRVCircle::getStepsWithRadius(radius)) << radius;
    QRVCircle circle(Coordinate{39.9, 116.4}, radius);
    EXPECT_EQ(static_cast<std::uint64_t>(steps), circle.pointCount()) << radius;
  }
}

TEST(Circle, CentreAndRadiusRingRunsFromOneStepPastEastThroughNorthToEast) {
  const Coordinate centre{39.9, 116.4};
  const double radius = 300;  // 90 steps
  QRVCircle circle(centre, radius);
  const QRVMapPoint c = QRVMapPointForCoordinateInternal(centre);
  // The radius is given in metres and the ring is in map points, so it is scaled by the factor for
  // the centre's latitude.
  const double r = QRVMapPointsPerMeterAtLatitude(centre.latitude) * radius;
  // The rectangle follows from the centre and radius, not from the vertices. With 90 steps of 4
  // degrees there are vertices at 88 and 92 degrees but none due north, so a rectangle around the
  // vertices would be slightly too low.
  EXPECT_EQ(QRVMapRectMake(c.x - r, c.y - r, 2 * r, 2 * r), circle.boundingMapRect());
  ExpectSameCoordinate(centre, circle.coordinate(), "centre as given");
  EXPECT_EQ(radius, circle.radius());
  const std::vector<QRVMapPoint>& ring = circle.points();
  ASSERT_EQ(90u, ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The angle is kept in single precision on purpose. At this radius, roughly 390 map points,
    // float rounding of the angle moves a vertex by up to about 1e-4, far more than the 1e-6
    // allowed below, so an angle computed in double would fail. Using i + 1 puts the first vertex
    // at 4 degrees and the last at the full turn.
    const double a = static_cast<float>(static_cast<float>(i + 1) * 6.2831855f / 90.0f);
    EXPECT_NEAR(c.x + r * std::cos(a), ring[i].x, 1e-6) << i;
    EXPECT_NEAR(c.y - r * std::sin(a), ring[i].y, 1e-6) << i;
    EXPECT_NEAR(r, std::hypot(ring[i].x - c.x, ring[i].y - c.y), 1e-6) << i;
  }
  EXPECT_LT(ring[0].y, c.y) << "the first step goes north (map y grows southward)";
  EXPECT_NEAR(c.x + r, ring.back().x, 1e-6);
  // Looser than for x: near the full turn a small angle error moves y in proportion, but x only by
  // its square.
  EXPECT_NEAR(c.y, ring.back().y, 1e-3);
  EXPECT_NE(ring.front(), ring.back()) << "not closed";
}

TEST(Circle, MapRectangleRingIsClosedAndRunsTheOtherWay) {
  struct Case {
    QRVMapRect rect;
    double radius;
    std::size_t vertices;
  };
  // The radius is half the longer side, so 20 by 700 gives 350. The vertices are the step count
  // for that number plus one that closes the ring: 30 gives 30 + 1, 50 gives 45 + 1 and 350 gives
  // 180 + 1.
  const std::vector<Case> cases = {
      {QRVMapRectMake(20000000, 40000000, 60, 20), 30, 31},
      {QRVMapRectMake(20000000, 40000000, 100, 40), 50, 46},
      {QRVMapRectMake(20001000, 40002000, 20, 700), 350, 181},
  };
  for (const Case& c : cases) {
    auto circle = QRVCircle::circleWithMapRect(c.rect);
    EXPECT_EQ(c.radius, circle->radius());
    EXPECT_EQ(QRVMapRectMake(c.rect.origin.x, c.rect.origin.y, 2 * c.radius, 2 * c.radius),
              circle->boundingMapRect());
    // The circle's square starts at the rectangle's origin, so its centre is one radius right of
    // and below that corner. For 60 by 20 that is 30 and 30, while the rectangle's own middle is
    // at 30 and 10.
    const QRVMapPoint centre{c.rect.origin.x + c.radius, c.rect.origin.y + c.radius};
    ExpectSameCoordinate(QRVCoordinateForMapPointInternal(centre), circle->coordinate(), "centre");
    const std::vector<QRVMapPoint>& ring = circle->points();
    ASSERT_EQ(c.vertices, ring.size());
    // Exact, because this ring starts at angle 0; the closing vertex is reached by a rounded full
    // turn and needs a tolerance.
    EXPECT_EQ((QRVMapPoint{centre.x + c.radius, centre.y}), ring.front());
    EXPECT_NEAR(ring.front().x, ring.back().x, 1e-5);
    EXPECT_NEAR(ring.front().y, ring.back().y, 1e-4);
    EXPECT_GT(ring[1].y, centre.y) << "the first step goes south";
    for (const QRVMapPoint& p : ring)
      EXPECT_NEAR(c.radius, std::hypot(p.x - centre.x, p.y - centre.y), 1e-6);
  }
}

TEST(MapPointsPerMeter, MatchesTheEngineConversionsAndIsZeroOffTheGlobe) {
  for (double latitude : {0.0, 22.5, 39.9, -33.9, 60.0, 74.0, 80.0, 89.99, 90.0, -90.0, 90.7}) {
    const _korva_vi::_VDPoint a{0, latitude};
    const _korva_vi::_VDPoint b{10, latitude};
    // The factor is the Mercator width of ten degrees of longitude over their length on the
    // ground. The width is the same at each latitude while the ground length shrinks, to about
    // half at 60 degrees, which is why the factor nears 2 there.
    const double expected =
        (_korva_vi::ll2mc(b).x - _korva_vi::ll2mc(a).x) / _korva_vi::getDistanceByLL(a, b);
    EXPECT_DOUBLE_EQ(expected, QRVMapPointsPerMeterAtLatitude(latitude)) << latitude;
    // Checks the expected value itself, since EXPECT_DOUBLE_EQ would accept two equal infinities.
    EXPECT_TRUE(std::isfinite(expected) && expected > 0) << latitude;
  }
  // About one Mercator unit per metre on the equator, more towards the poles.
  EXPECT_NEAR(1.0, QRVMapPointsPerMeterAtLatitude(0), 0.01);
  EXPECT_GT(QRVMapPointsPerMeterAtLatitude(60), 1.9);
  for (double latitude :
       {91.0, -91.0, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(0, QRVMapPointsPerMeterAtLatitude(latitude)) << latitude;
  }
  // A circle there collapses to its centre.
  QRVCircle circle(Coordinate{91, 10}, 500);
  for (const QRVMapPoint& p : circle.points())
    EXPECT_EQ(QRVMapPointForCoordinateInternal({91, 10}), p);
}

TEST(GroundOverlay, PlacedByBoundsSpansTheCornersAndByPositionHasNone) {
  // The first corner is the north-east one and the second the south-west one. The points are
  // expected from the north-west corner on, going down the west side, along the south and up the
  // east.
  const QRVCoordinateBounds bounds{{40.0, 117.0}, {39.0, 116.0}};
  auto byBounds = QRVGroundOverlay::groundOverlayWithBounds(bounds, nullptr);
  EXPECT_FALSE(byBounds->isCenterPt());
  EXPECT_EQ(bounds, byBounds->bound());
  const std::vector<Coordinate> corners = {{40, 116}, {39, 116}, {39, 117}, {40, 117}};
  ASSERT_EQ(4u, byBounds->pointCount());
  // Starts as a rectangle of size 0 at the first corner, so the union grows from a real point.
  QRVMapRect spanned = {byBounds->points()[0], {0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(QRVMapPointForCoordinateInternal(corners[i]), byBounds->points()[i]) << i;
    spanned = QRVMapRectUnionWithPoint(spanned, byBounds->points()[i]);
  }
  EXPECT_EQ(spanned, byBounds->boundingMapRect());

  auto icon = korva::ui::Image::fromPixels(korva::RgbaImage{2, 2, std::vector<std::uint8_t>(16)});
  auto byPosition =
      QRVGroundOverlay::groundOverlayWithPosition({39.5, 116.5}, 15.5f, {0.5, 1}, icon);
  EXPECT_TRUE(byPosition->isCenterPt());
  EXPECT_EQ(icon, byPosition->icon());
  EXPECT_EQ(15.5f, byPosition->zoomLevel());
  EXPECT_EQ((korva::ui::Point{0.5, 1}), byPosition->anchor());
  ExpectSameCoordinate({39.5, 116.5}, byPosition->pt(), "position");
  EXPECT_EQ(0u, byPosition->pointCount());
  EXPECT_TRUE(QRVMapRectIsNull(byPosition->boundingMapRect()));
  EXPECT_TRUE(byPosition->respondsToIntersectsMapRect());
  // True although this overlay's bounding rectangle is null, so the answer cannot come from
  // comparing rectangles.
  EXPECT_TRUE(byPosition->intersectsMapRect(QRVMapRectMake(0, 0, 1, 1)));
  EXPECT_TRUE(byBounds->intersectsMapRect(QRVMapRectMake(0, 0, 1, 1)));
  EXPECT_EQ(1.0f, byPosition->alpha());
}

TEST(GroundOverlay, AlphaIsClampedToOpacities) {
  // NaN needs care of its own: comparisons with it are false, so a plain clamp to 0 and 1 would
  // let it through instead of storing 0.
  const std::vector<std::pair<float, float>> cases = {{-0.5f, 0}, {2, 1}, {0.25f, 0.25f},
                                                      {0, 0},     {1, 1}, {std::nanf(""), 0}};
  QRVGroundOverlay ground;
  for (const auto& [given, stored] : cases) {
    ground.setAlpha(given);
    EXPECT_EQ(stored, ground.alpha()) << given;
  }
}

TEST(Notifications, InitialisersPostNothingAndEveryChangingSetterPostsOnce) {
  OverlayNotificationLog log;
  const std::vector<QRVMapPoint> points = Line(4);
  const std::vector<Coordinate> coordinates = {{39.9, 116.4}, {39.95, 116.45}};
  const Coordinate centre{39.9, 116.4};

  // Made in every way: nothing.
  auto line = QRVPolyline::polylineWithPoints(points.data(), points.size());
  auto textured = QRVPolyline::polylineWithPoints(points.data(), points.size(), {1, 2});
  auto fromCoordinates = QRVPolyline::polylineWithCoordinates(coordinates.data(), 2, {1});
  auto polygon = QRVPolygon::polygonWithCoordinates(coordinates.data(), 2);
  auto circle = QRVCircle::circleWithCenterCoordinate(centre, 200);
  auto rectCircle = QRVCircle::circleWithMapRect(QRVMapRectMake(1, 2, 30, 40));
  QRVPolyline onStack(points.data(), points.size());
  ASSERT_TRUE(onStack.initWithPoints(points.data(), points.size(), {3}));
  auto icon = korva::ui::Image::fromPixels(korva::RgbaImage{1, 1, std::vector<std::uint8_t>(4)});
  auto ground = QRVGroundOverlay::groundOverlayWithPosition(centre, 16, {0.5, 0.5}, icon);
  auto boundsGround = QRVGroundOverlay::groundOverlayWithBounds({{40, 117}, {39, 116}}, icon);
  EXPECT_TRUE(log.entries().empty());

  struct Step {
    std::string name;
    std::function<void()> run;
    // Also null for the line on the stack: it does post, but no shared pointer owns it, so the
    // entry carries no model. The count in posts tells that step apart from a silent one.
    const QRVOverlay* poster;  // the model expected under "overlay", or none
    int posts;
  };
  // The steps share their models and run in order. "Texture index applied" passes the same {9}
  // that the step before stored, and still posts, because applying rebuilds the parts without
  // asking whether the array is new. The circle's setters do compare: its radius is 20, half of
  // the longer side 40, so setting 20 is silent and 80 posts.
  const std::vector<Step> steps = {
      {"polyline reset", [&] { line->resetPoints(points.data(), 2); }, line.get(), 1},
      {"polyline from coordinates",
       [&] { line->setPolylineWithCoordinates(coordinates.data(), 2); }, line.get(), 1},
      {"polyline refused", [&] { line->resetPoints(nullptr, 2); }, nullptr, 0},
      {"textured reset", [&] { textured->resetPoints(points.data(), 3); }, textured.get(), 1},
      {"texture index set with points",
       [&] { textured->setPolylineWithPoints(points.data(), 4, {7}); }, textured.get(), 1},
      {"texture index stored only", [&] { textured->setTextureIndex(ValueArray{9}); }, nullptr, 0},
      {"texture index applied", [&] { textured->settextureIndex(ValueArray{9}); }, textured.get(),
       1},
      {"texture index from coordinates",
       [&] { fromCoordinates->setPolylineWithCoordinates(coordinates.data(), 2, {4}); },
       fromCoordinates.get(), 1},
      {"polygon reset", [&] { polygon->setPolygonWithPoints(points.data(), 3); }, polygon.get(), 1},
      {"polygon refused", [&] { polygon->setPolygonWithCoordinates(coordinates.data(), 0); },
       nullptr, 0},
      {"circle rebuilt", [&] { circle->setCircleWithCenterCoordinate(centre, 300); }, circle.get(),
       1},
      {"circle from a rectangle", [&] { circle->setCircleWithMapRect(QRVMapRectMake(5, 5, 8, 8)); },
       circle.get(), 1},
      {"circle centre unchanged", [&] { rectCircle->setCoordinate(rectCircle->coordinate()); },
       nullptr, 0},
      {"circle longitude changed",
       [&] {
         Coordinate moved = rectCircle->coordinate();
         // Latitude stays as it was, so the setter has to compare both parts of the coordinate.
         moved.longitude += 0.001;
         rectCircle->setCoordinate(moved);
       },
       rectCircle.get(), 1},
      {"circle radius unchanged", [&] { rectCircle->setRadius(rectCircle->radius()); }, nullptr, 0},
      {"circle radius changed", [&] { rectCircle->setRadius(80); }, rectCircle.get(), 1},
      {"a line no shared pointer owns still posts", [&] { onStack.resetPoints(points.data(), 2); },
       nullptr, 1},
  };
  for (const Step& step : steps) {
    log.clear();
    step.run();
    // Stops the test at a wrong count, since later steps build on what this one left behind.
    ASSERT_EQ(step.posts, static_cast<int>(log.entries().size())) << step.name;
    for (const auto& entry : log.entries()) {
      EXPECT_EQ(QRVNotificationUptateOverlays, entry.name) << step.name;
      EXPECT_EQ(nullptr, entry.object) << step.name;
      EXPECT_EQ(step.poster, entry.overlay) << step.name;
    }
  }

  // The ground overlay's image: posted only when a different one replaces it.
  auto other = korva::ui::Image::fromPixels(korva::RgbaImage{1, 1, std::vector<std::uint8_t>(4)});
  log.clear();
  ground->setIcon(icon);
  EXPECT_TRUE(log.entries().empty()) << "the same image again";
  // Both images are one pixel of the same zero bytes, so the post shows that images are told apart
  // by identity and not by content.
  ground->setIcon(other);
  ASSERT_EQ(1u, log.entries().size());
  EXPECT_EQ(QRVGroundOverlayUpdate, log.entries()[0].name);
  EXPECT_EQ(ground.get(), log.entries()[0].ground);
  EXPECT_EQ(other, ground->icon());
  log.clear();
  // Has no image yet, so setting one replaces nothing and stays silent, unlike the swap above.
  auto fresh = std::make_shared<QRVGroundOverlay>();
  fresh->setIcon(icon);
  fresh->setAlpha(0.5f);
  fresh->setPt(centre);
  fresh->setAnchor({0, 0});
  fresh->setBound({{1, 1}, {0, 0}});
  EXPECT_TRUE(log.entries().empty()) << "a first image and the plain setters";
}

}  // namespace
