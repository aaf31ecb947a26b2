/*
 * Turns a start, via and end point into the vertices of a circular arc, or of a three-point line
 * when they are exactly collinear, and draws them. Constructors and setters pass usable input on
 * to build, which finds the centre, radius and sweep and then samples the circle. build finishes
 * every test that can fail before it changes a member, so a refused rebuild keeps the old arc.
 * Only the setters announce a change, and only after build has succeeded.
 */
#include "mapsdk/overlay/QRVArcline.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/base/log.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

void logLine(const char* text) { korva::log::info("arcline", text); }

// The radius is rounded to float, so a point on the circle can give a ratio slightly over 1, for
// which acos would return NaN.
float clampedAcos(double value) {
  return std::acos(static_cast<float>(std::clamp(value, -1.0, 1.0)));
}

// The polar angle negated and brought into 0..2π.
float comparisonAngle(QRVMapPoint p, QRVMapPoint c, float r) {
  const float a = clampedAcos((p.x - c.x) / r);
  return p.y - c.y <= 0 ? a : kTwoPi - a;
}

struct Raised {
  float psi1, psi2, psi3;
};

// Adds whole turns until the angles rise in the order start, via, end, so that their differences
// measure the way round through the via point. 350°, 10°, 30° become 350°, 370°, 390°; the reverse
// run 30°, 10°, 350° becomes 30°, 370°, 710°.
Raised raisedAngles(const QRVMapPoint* points, QRVMapPoint c, float r) {
  Raised a{comparisonAngle(points[0], c, r), comparisonAngle(points[1], c, r),
           comparisonAngle(points[2], c, r)};
  while (a.psi2 < a.psi1) a.psi2 += kTwoPi;
  while (a.psi3 < a.psi2) a.psi3 += kTwoPi;
  return a;
}

bool collinear(double x1, double y1, double x2, double y2, double x3, double y3) {
  return (y1 - y3) * (x1 - x2) == (y1 - y2) * (x1 - x3);
}

QRVMapRect boxOf(const QRVMapPoint* p) {
  const double minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
  const double minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
  // A level or upright line would have no height or width, so each side is at least 1: points (10,
  // 5), (20, 5), (30, 5) give a box 20 wide and 1 high.
  return QRVMapRectMake(minX, minY, std::max(maxX - minX, 1.0), std::max(maxY - minY, 1.0));
}

template <class P, class X, class Y>
bool validate(const P* p, X x, Y y) {
  if (p == nullptr) return false;
  static const char* const kZero[] = {"弧线绘制失败,弧线起点无效", "弧线绘制失败,弧线途经点无效",
                                      "弧线绘制失败,弧线终点无效"};
  for (int k = 0; k < 3; ++k) {
    if (x(p[k]) == 0 || y(p[k]) == 0) {
      logLine(kZero[k]);
      return false;
    }
  }
  const auto same = [&](int a, int b) { return x(p[a]) == x(p[b]) && y(p[a]) == y(p[b]); };
  if (same(0, 1)) {
    logLine("弧线绘制失败,弧线的起点和途经点是同一个点");
    return false;
  }
  if (same(0, 2)) {
    logLine("弧线绘制失败,弧线的起点和终点是同一个点");
    return false;
  }
  if (same(1, 2)) {
    logLine("弧线绘制失败,弧线的途经点和终点是同一个点");
    return false;
  }
  return true;
}

}  // namespace

// ---- Validation and the circle ------------------------------------------------------

bool QRVArcline::validateInputPoints(const QRVMapPoint* points) {
  return validate(
      points, [](const QRVMapPoint& p) { return p.x; }, [](const QRVMapPoint& p) { return p.y; });
}

bool QRVArcline::validateInputCoordPoints(const korva::Coordinate* coordinates) {
  return validate(
      coordinates, [](const korva::Coordinate& c) { return c.latitude; },
      [](const korva::Coordinate& c) { return c.longitude; });
}

std::optional<QRVMapPoint> QRVArcline::calcArcCenterWithPoints(const QRVMapPoint* p) {
  if (p == nullptr) return std::nullopt;
  const double x1 = p[0].x, y1 = p[0].y, x2 = p[1].x, y2 = p[1].y, x3 = p[2].x, y3 = p[2].y;
  const double m1x = (x1 + x2) / 2, m1y = (y1 + y2) / 2;
  const double m2x = (x2 + x3) / 2, m2y = (y2 + y3) / 2;
  std::optional<QRVMapPoint> c;
  // A level chord has a vertical bisector with no finite slope, so x comes from the chord's
  // midpoint and y from the other bisector. For (0, 0), (4, 0), (3, 3), k is -1/3 and the centre
  // is (2, 1).
  if (y1 == y2) {
    if (y3 != y2) {
      const float k = static_cast<float>((x3 - x2) / (y3 - y2));
      c = QRVMapPoint{m1x, m2y - (m1x - m2x) * k};
    }
  } else {
    const float s1 = static_cast<float>(-(x2 - x1) / (y2 - y1));
    if (y3 == y2) {
      c = QRVMapPoint{m2x, m1y + (m2x - m1x) * s1};
    } else {
      const float s2 = static_cast<float>(-(x3 - x2) / (y3 - y2));
      if (s1 != s2) {
        const float d = s1 - s2;
        // Each bisector is y = (x - mx) * s + my; setting the two equal and solving for x gives
        // this.
        const double cx = (m1x * s1 + (m2y - m1y) - m2x * s2) / d;
        c = QRVMapPoint{cx, (cx - m1x) * s1 + m1y};
      }
    }
  }
  // Near-equal slopes can put the centre at infinity or NaN: no circle.
  if (c && (!std::isfinite(c->x) || !std::isfinite(c->y))) c.reset();
  if (!c) logLine(kQRVArclineNoCircle);
  return c;
}

float QRVArcline::calcArcRadiusWithArcPoint(QRVMapPoint point, QRVMapPoint center) {
  return static_cast<float>(std::hypot(point.x - center.x, point.y - center.y));
}

float QRVArcline::calcArcWithArcPoint(const QRVMapPoint* points, QRVMapPoint center, float radius) {
  const Raised a = raisedAngles(points, center, radius);
  float d = (a.psi2 - a.psi1) + (a.psi3 - a.psi2);
  // Under a full turn, the arc runs in the rising direction and d is the sweep. Otherwise it runs
  // the other way: 30°, 10°, 350° spans 680°, which less one turn is 320°, and the sweep is 360° -
  // 320° = 40°.
  if (d < kTwoPi) return d;
  while (d > kTwoPi) d -= kTwoPi;
  return kTwoPi - d;
}

bool QRVArcline::isYouArcWithArcPoint(const QRVMapPoint* points, QRVMapPoint center, float radius) {
  const Raised a = raisedAngles(points, center, radius);
  isYouArc_ = a.psi3 - a.psi1 <= kTwoPi;
  return isYouArc_;
}

// ---- Building -------------------------------------------------------------------

bool QRVArcline::build(const QRVMapPoint* p, std::optional<bool> straight) {
  if (!straight) straight = collinear(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
  if (*straight) {
    setPoints({p[0], p[1], p[2]});
    boundingRect_ = boxOf(p);
    return true;
  }
  const std::optional<QRVMapPoint> c = calcArcCenterWithPoints(p);
  if (!c) return false;
  const float r = calcArcRadiusWithArcPoint(p[0], *c);
  if (!(r > 0) || !std::isfinite(r)) return false;
  const float sweep = calcArcWithArcPoint(p, *c, r);
  const float steps = (360.0f * sweep) / kTwoPi;
  // Written as a negated test so that NaN is refused too.
  if (!(steps >= 1)) return false;
  // The fraction is dropped and spread over the steps: a sweep of 90.7° gives 90 steps of about
  // 1.008° and 91 vertices.
  const int m = static_cast<int>(std::min(steps, 360.0f));
  // The start's polar angle; a start level with the centre takes +acos.
  const float phi1 =
      p[0].y < c->y ? -clampedAcos((p[0].x - c->x) / r) : clampedAcos((p[0].x - c->x) / r);
  // Called only after the last refusal, because it stores its answer in isYouArc_.
  const bool you = isYouArcWithArcPoint(p, *c, r);
  std::vector<QRVMapPoint> vertices(static_cast<std::size_t>(m) + 1);
  for (int i = 0; i <= m; ++i) {
    float t = 0;
    // The last sample takes the sweep itself, so rounding in the division cannot shift it.
    if (i == m) {
      t = sweep;
    } else if (i > 0) {
      t = static_cast<float>(i) * sweep / static_cast<float>(m);
    }
    // The start lies at phi1. When the polar angle falls along the arc, the end lies at phi1 -
    // sweep, so t = 0 gives the end and t = sweep the start.
    const float angle = you ? phi1 + t - sweep : phi1 + t;
    vertices[static_cast<std::size_t>(i)] = {c->x + r * std::cos(static_cast<double>(angle)),
                                             c->y + r * std::sin(static_cast<double>(angle))};
  }
  const float side = 2 * r;
  boundingRect_ = QRVMapRectMake(c->x - r, c->y - r, side, side);
  setPoints(std::move(vertices));
  return true;
}

QRVArcline::QRVArcline(const QRVMapPoint* points, std::uint64_t count) {
  // Only the first three points are used. A refused build leaves the object without vertices, and
  // the constructor reports nothing to the caller.
  if (points == nullptr || count < 3) return;
  build(points, std::nullopt);
}

QRVArcline::QRVArcline(const korva::Coordinate* coordinates, std::uint64_t count) {
  if (coordinates == nullptr || count == 0) return;
  if (count < 3) {
    logLine(kQRVArclineNeedsThree);
    return;
  }
  // The straight-line test on the coordinates, latitude as x.
  const bool straight =
      collinear(coordinates[0].latitude, coordinates[0].longitude, coordinates[1].latitude,
                coordinates[1].longitude, coordinates[2].latitude, coordinates[2].longitude);
  const QRVMapPoint points[] = {QRVMapPointForCoordinateInternal(coordinates[0]),
                                QRVMapPointForCoordinateInternal(coordinates[1]),
                                QRVMapPointForCoordinateInternal(coordinates[2])};
  build(points, straight);
}

std::shared_ptr<QRVArcline> QRVArcline::arclineWithPoints(const QRVMapPoint* points) {
  if (!validateInputPoints(points)) return std::make_shared<QRVArcline>();
  return std::make_shared<QRVArcline>(points, 3);
}

std::shared_ptr<QRVArcline> QRVArcline::arclineWithCoordinates(
    const korva::Coordinate* coordinates) {
  if (!validateInputCoordPoints(coordinates)) {
    return std::make_shared<QRVArcline>();
  }
  return std::make_shared<QRVArcline>(coordinates, 3);
}

bool QRVArcline::setArclineWithPoints(const QRVMapPoint* points) {
  if (points == nullptr || !validateInputPoints(points)) return false;
  if (!build(points, std::nullopt)) return false;
  postOverlayUpdateMessage();
  return true;
}

bool QRVArcline::setArclineWithCoordinates(const korva::Coordinate* coordinates) {
  if (coordinates == nullptr || !validateInputCoordPoints(coordinates)) return false;
  const QRVMapPoint points[] = {QRVMapPointForCoordinateInternal(coordinates[0]),
                                QRVMapPointForCoordinateInternal(coordinates[1]),
                                QRVMapPointForCoordinateInternal(coordinates[2])};
  // setArclineWithPoints validates the converted points again and posts the one update, so nothing
  // is posted here. The straight-line test is then made on map points, not on the coordinates.
  return setArclineWithPoints(points);
}

// ---- View -----------------------------------------------------------------------

QRVArclineView::QRVArclineView(std::shared_ptr<QRVArcline> arcline)
    : QRVOverlayGLBasicView(std::move(arcline)) {}

std::shared_ptr<QRVArclineView> QRVArclineView::create(const std::shared_ptr<QRVOverlay>& overlay) {
  auto arc = std::dynamic_pointer_cast<QRVArcline>(overlay);
  if (!arc) return nullptr;
  return std::make_shared<QRVArclineView>(std::move(arc));
}

std::shared_ptr<QRVArcline> QRVArclineView::arcline() const {
  return std::dynamic_pointer_cast<QRVArcline>(overlay());
}

void QRVArclineView::glRender() {
  // Held locally so that the arc and its vertex array outlive the draw call.
  const std::shared_ptr<QRVArcline> arc = arcline();
  if (!arc) return;
  renderTexturedLines(arc->points().data(), arc->pointCount(), lineWidth(), strokeTextureID(),
                      strokeColor(), false, tileTexture(), keepScale());
}
