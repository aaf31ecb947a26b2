// Arcs: the circular arc through a start point, a point it passes (the via
// point) and an end point, sampled at one vertex per whole degree of sweep
// and drawn by an arc view as an open line. Three points on one straight
// line give that three-point line instead.
//
// Angles are single precision (2π as 6.2831855), as the drawn arcs were
// tuned. In map-point space (y down) the polar angle of P about the centre C
// runs from +x toward +y; `isYouArc` is YES when the arc runs from the start
// to the end with decreasing polar angle, and then the samples run from the
// end back to the start.
//
// The setters post QRVNotificationUptateOverlays (QRVOverlay.h); the
// initialisers post nothing. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/QRVShape.h"

// Logged when the three points leave no centre.
inline constexpr const char* kQRVArclineNoCircle = "三点共线，无法构成一个圆!";
// Logged by the coordinate initialiser for fewer than three coordinates.
inline constexpr const char* kQRVArclineNeedsThree = "需传入三个坐标点，才能唯一确定一个圆弧";

class QRVArcline : public QRVMultiPoint, public QRVOverlay {
 public:
  QRVArcline() = default;
  // The arc of three map points (start, via, end); without vertices for a
  // null pointer, a count below 3, no centre or a sweep below a degree.
  QRVArcline(const QRVMapPoint* points, std::uint64_t count);
  // The same from coordinates; logs kQRVArclineNeedsThree for a count of 1
  // or 2.
  QRVArcline(const korva::Coordinate* coordinates, std::uint64_t count);

  // Validated first: an arc without vertices when the validation fails.
  static std::shared_ptr<QRVArcline> arclineWithPoints(const QRVMapPoint* points);
  static std::shared_ptr<QRVArcline> arclineWithCoordinates(const korva::Coordinate* coordinates);

  // Rebuild and post; false, with nothing changed or posted, for a null
  // array, a failed validation, no centre or a sweep below a degree.
  bool setArclineWithPoints(const QRVMapPoint* points);
  bool setArclineWithCoordinates(const korva::Coordinate* coordinates);

  // The first failing test of the three entries logs its message and
  // answers false: a zero component of the start, via or end point, then
  // start = via, start = end, via = end.
  static bool validateInputPoints(const QRVMapPoint* points);
  static bool validateInputCoordPoints(const korva::Coordinate* coordinates);

  // The centre of the circle through the three points; none (logged) when
  // the perpendicular bisectors do not meet or meet at no finite point.
  static std::optional<QRVMapPoint> calcArcCenterWithPoints(const QRVMapPoint* points);
  static float calcArcRadiusWithArcPoint(QRVMapPoint point, QRVMapPoint center);
  // The sweep from the start through the via point to the end, radians.
  static float calcArcWithArcPoint(const QRVMapPoint* points, QRVMapPoint center, float radius);
  // Also stores the answer in isYouArc.
  bool isYouArcWithArcPoint(const QRVMapPoint* points, QRVMapPoint center, float radius);
  bool isYouArc() const { return isYouArc_; }

  // (0, 0), as for a bare shape: the centre of the arc's box, which is the
  // whole circle's, is not a point of the arc.
  korva::Coordinate coordinate() const override { return QRVShape::coordinate(); }
  QRVMapRect boundingMapRect() const override { return boundingRect_; }
  std::uint64_t hash() const override { return QRVShape::hash(); }

 private:
  // Builds from three map points; false (nothing changed) without a centre
  // or for a sweep below a degree. `collinear` is the straight-line test's
  // answer when the caller made it already.
  bool build(const QRVMapPoint* points, std::optional<bool> collinear);

  QRVMapRect boundingRect_ = QRVMapRectNull();
  bool isYouArc_ = false;
};

class QRVArclineView : public QRVOverlayGLBasicView {
 public:
  explicit QRVArclineView(std::shared_ptr<QRVArcline> arcline);
  static std::shared_ptr<QRVArclineView> create(const std::shared_ptr<QRVOverlay>& overlay);

  std::shared_ptr<QRVArcline> arcline() const;
  // The arc as an open line with the textured pass.
  void glRender() override;
};
