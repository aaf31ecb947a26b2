// Arcs through three points: the circle, the sweep and its direction, the
// samples, the straight and horizontal boxes, the validation messages in
// their order, arcs below a degree and what the setters post.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRVArcline.h"
#include "mapsdk/overlay/tests/overlay_test_support.h"
#include "platform/base/log.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A point of the circle of radius 100 about (1000, 1000) at a polar angle in
// degrees (map y down).
QRVMapPoint onCircle(double degrees) {
  const double a = degrees * kPi / 180;
  return {1000 + 100 * std::cos(a), 1000 + 100 * std::sin(a)};
}

double polarDegrees(QRVMapPoint p) { return std::atan2(p.y - 1000, p.x - 1000) * 180 / kPi; }

TEST(ArclineTest, SweepDirectionAndSamplesOfThreePointsOnACircle) {
  struct Case {
    double start, via, end;
    bool you;
    double firstVertex, lastVertex;  // polar angles of the stored samples
  };
  const Case cases[] = {
      {-30, 40, 100, false, -30, 100},
      {100, 40, -30, true, -30, 100},
      // A start below the centre (y1 > Cy), and one level with it.
      {60, 120, 200, false, 60, -160},
      {0, 90, 150, false, 0, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.via) + " " +
                 std::to_string(c.end));
    const QRVMapPoint points[] = {onCircle(c.start), onCircle(c.via), onCircle(c.end)};
    QRVArcline arc(points, 3);
    double sweep = std::fmod(std::fabs(c.end - c.start) + 360, 360);
    if (c.start == 60) sweep = 140;
    const int m = static_cast<int>(std::floor(sweep + 1e-3));
    // One vertex per whole degree and one more; within a rounding of m.
    ASSERT_NEAR(m + 1, static_cast<double>(arc.pointCount()), 1);
    EXPECT_EQ(c.you, arc.isYouArc());
    const auto& v = arc.points();
    EXPECT_NEAR(c.firstVertex, polarDegrees(v.front()), 0.01);
    EXPECT_NEAR(c.lastVertex, polarDegrees(v.back()), 0.01);
    // Every sample on the circle, one step apart, one of them within a step
    // of the via point.
    double nearestVia = 1e9;
    for (std::size_t k = 0; k < v.size(); ++k) {
      EXPECT_NEAR(100, std::hypot(v[k].x - 1000, v[k].y - 1000), 0.01) << k;
      if (k > 0) {
        EXPECT_NEAR(sweep / (v.size() - 1) * kPi / 180 * 100,
                    std::hypot(v[k].x - v[k - 1].x, v[k].y - v[k - 1].y), 0.05)
            << k;
      }
      nearestVia = std::min(nearestVia, std::hypot(v[k].x - points[1].x, v[k].y - points[1].y));
    }
    EXPECT_LT(nearestVia, 100 * kPi / 180 * 1.01);
    // The square of the whole circle.
    const QRVMapRect box = arc.boundingMapRect();
    EXPECT_NEAR(900, box.origin.x, 0.01);
    EXPECT_NEAR(900, box.origin.y, 0.01);
    EXPECT_NEAR(200, box.size.width, 0.01);
    EXPECT_NEAR(200, box.size.height, 0.01);
    // Unlike a line's, an arc's coordinate is not the centre of its box.
    EXPECT_EQ(0.0, arc.coordinate().latitude);
    EXPECT_EQ(0.0, arc.coordinate().longitude);
  }
}

TEST(ArclineTest, CircleCentreAndSweepHelpers) {
  const QRVMapPoint points[] = {onCircle(-30), onCircle(40), onCircle(100)};
  const std::optional<QRVMapPoint> c = QRVArcline::calcArcCenterWithPoints(points);
  ASSERT_TRUE(c);
  EXPECT_NEAR(1000, c->x, 0.01);
  EXPECT_NEAR(1000, c->y, 0.01);
  EXPECT_NEAR(100, QRVArcline::calcArcRadiusWithArcPoint(points[0], *c), 0.01);
  EXPECT_NEAR(130 * kPi / 180, QRVArcline::calcArcWithArcPoint(points, *c, 100), 1e-4);
  // Horizontal start and via, and horizontal via and end, take the other
  // branches of the bisector intersection.
  const QRVMapPoint level[] = {{900, 1000}, {1100, 1000}, {1000, 900}};
  const auto c2 = QRVArcline::calcArcCenterWithPoints(level);
  ASSERT_TRUE(c2);
  EXPECT_NEAR(1000, c2->x, 1e-3);
  EXPECT_NEAR(1000, c2->y, 1e-3);
  const QRVMapPoint level2[] = {{1000, 900}, {900, 1000}, {1100, 1000}};
  const auto c3 = QRVArcline::calcArcCenterWithPoints(level2);
  ASSERT_TRUE(c3);
  EXPECT_NEAR(1000, c3->x, 1e-3);
  EXPECT_NEAR(1000, c3->y, 1e-3);
  // Three points on one horizontal line meet nowhere.
  korva::log::CapturedLines log;
  const QRVMapPoint flat[] = {{1, 5}, {2, 5}, {3, 5}};
  EXPECT_FALSE(QRVArcline::calcArcCenterWithPoints(flat));
  EXPECT_TRUE(log.contains(kQRVArclineNoCircle));
}

TEST(ArclineTest, StraightPointsGiveThemselvesInABoxOfAtLeastOne) {
  struct Case {
    QRVMapPoint p[3];
    QRVMapRect box;
  };
  const Case cases[] = {
      {{{10, 20}, {30, 60}, {20, 40}}, QRVMapRectMake(10, 20, 20, 40)},
      {{{10, 5}, {40, 5}, {25, 5}}, QRVMapRectMake(10, 5, 30, 1)},
      {{{7, 50}, {7, 10}, {7, 30}}, QRVMapRectMake(7, 10, 1, 40)},
  };
  for (const Case& c : cases) {
    QRVArcline arc(c.p, 3);
    ASSERT_EQ(3u, arc.pointCount());
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.p[k], arc.points()[k]);
    EXPECT_EQ(c.box, arc.boundingMapRect());
  }
  // The coordinate form tests the coordinates before their conversion.
  const korva::Coordinate line[] = {{30, 110}, {31, 111}, {32, 112}};
  QRVArcline fromCoordinates(line, 3);
  EXPECT_EQ(3u, fromCoordinates.pointCount());
}

TEST(ArclineTest, ValidationLogsTheFirstFailureInOrder) {
  struct Case {
    QRVMapPoint p[3];
    const char* message;
  };
  const Case cases[] = {
      {{{0, 1}, {0, 0}, {0, 0}}, "弧线绘制失败,弧线起点无效"},
      {{{1, 1}, {2, 0}, {0, 0}}, "弧线绘制失败,弧线途经点无效"},
      {{{1, 1}, {2, 2}, {3, 0}}, "弧线绘制失败,弧线终点无效"},
      {{{1, 1}, {1, 1}, {1, 1}}, "弧线绘制失败,弧线的起点和途经点是同一个点"},
      {{{1, 1}, {2, 2}, {1, 1}}, "弧线绘制失败,弧线的起点和终点是同一个点"},
      {{{1, 1}, {2, 2}, {2, 2}}, "弧线绘制失败,弧线的途经点和终点是同一个点"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    korva::log::CapturedLines log;
    EXPECT_FALSE(QRVArcline::validateInputPoints(c.p));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_TRUE(log.contains(c.message));
    const korva::Coordinate coords[] = {
        {c.p[0].x, c.p[0].y}, {c.p[1].x, c.p[1].y}, {c.p[2].x, c.p[2].y}};
    EXPECT_FALSE(QRVArcline::validateInputCoordPoints(coords));
    // The class constructor answers an arc without vertices.
    EXPECT_EQ(0u, QRVArcline::arclineWithPoints(c.p)->pointCount());
  }
  EXPECT_FALSE(QRVArcline::validateInputPoints(nullptr));
  const QRVMapPoint fine[] = {onCircle(-30), onCircle(40), onCircle(100)};
  EXPECT_TRUE(QRVArcline::validateInputPoints(fine));
}

TEST(ArclineTest, ArcsBelowADegreeAndShortInputGiveNoVertices) {
  // Three points spanning half a degree of a circle of radius 100.
  const QRVMapPoint tiny[] = {onCircle(10), onCircle(10.25), onCircle(10.5)};
  QRVArcline arc(tiny, 3);
  EXPECT_EQ(0u, arc.pointCount());
  const QRVMapPoint good[] = {onCircle(-30), onCircle(40), onCircle(100)};
  auto kept = QRVArcline::arclineWithPoints(good);
  const std::vector<QRVMapPoint> before = kept->points();
  OverlayNotificationLog posts;
  EXPECT_FALSE(kept->setArclineWithPoints(tiny));
  EXPECT_EQ(before, kept->points());
  EXPECT_EQ(0, posts.count(QRVNotificationUptateOverlays));

  korva::log::CapturedLines log;
  const korva::Coordinate two[] = {{30, 110}, {31, 111}};
  EXPECT_EQ(0u, QRVArcline(two, 2).pointCount());
  EXPECT_TRUE(log.contains(kQRVArclineNeedsThree));
  EXPECT_EQ(0u, QRVArcline(static_cast<const korva::Coordinate*>(nullptr), 3).pointCount());
  EXPECT_EQ(0u, QRVArcline(good, 2).pointCount());
}

TEST(ArclineTest, SettersPostOnceAndInitialisersNever) {
  const QRVMapPoint arcPoints[] = {onCircle(-30), onCircle(40), onCircle(100)};
  const QRVMapPoint straight[] = {{10, 20}, {30, 60}, {20, 40}};
  OverlayNotificationLog posts;
  auto arc = QRVArcline::arclineWithPoints(arcPoints);
  QRVArcline plain(arcPoints, 3);
  EXPECT_EQ(0, posts.count(QRVNotificationUptateOverlays));
  EXPECT_TRUE(arc->setArclineWithPoints(straight));
  EXPECT_EQ(1, posts.count(QRVNotificationUptateOverlays));
  EXPECT_EQ(arc.get(), posts.entries().back().overlay);
  EXPECT_EQ(3u, arc->pointCount());
  EXPECT_TRUE(arc->setArclineWithPoints(arcPoints));
  EXPECT_EQ(2, posts.count(QRVNotificationUptateOverlays));
  EXPECT_FALSE(arc->setArclineWithPoints(nullptr));
  const korva::Coordinate coords[] = {{30, 110}, {31, 112}, {30, 114}};
  EXPECT_TRUE(arc->setArclineWithCoordinates(coords));
  EXPECT_EQ(3, posts.count(QRVNotificationUptateOverlays));
  EXPECT_GT(arc->pointCount(), 3u);
}

TEST(ArclineTest, ViewTakesOnlyArcs) {
  const QRVMapPoint arcPoints[] = {onCircle(-30), onCircle(40), onCircle(100)};
  auto arc = QRVArcline::arclineWithPoints(arcPoints);
  EXPECT_TRUE(QRVArclineView::create(arc));
  EXPECT_EQ(arc, QRVArclineView::create(arc)->arcline());
  const QRVMapPoint line[] = {{1, 1}, {2, 2}};
  EXPECT_FALSE(QRVArclineView::create(QRVPolyline::polylineWithPoints(line, 2)));
}

}  // namespace
