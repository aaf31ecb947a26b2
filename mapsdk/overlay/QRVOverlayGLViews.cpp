/*
 * Draws overlay models in two ways: glRender hands map points and style to the render calls, while
 * drawMapRect strokes, and for polygons also fills, a path in a graphics context. The shared base
 * view holds the style, and its setters post an update only when a value changes. Each concrete
 * view casts the overlay back to its own model type whenever it needs the data, so rendering reads
 * the model's present points. The path is built from those points by createPath and then kept.
 */
#include "mapsdk/overlay/QRVOverlayGLViews.h"

#include <cmath>

#include "engine/system/QRVNotificationCenter.h"

// ---- The style ----------------------------------------------------------------------

void QRVOverlayGLBasicView::postOverlayUpdateMessage() {
  korva::NotificationObjects objects;
  // The lock yields nothing while no shared_ptr owns the view, as during construction; the message
  // is then posted without the view under its key.
  if (auto self = std::static_pointer_cast<QRVOverlayView>(weak_from_this().lock())) {
    objects.set<QRVOverlayView>(kQRVOverlayUpdateViewKey, std::move(self));
  }
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVNotificationUptateOverlays,
                                                               nullptr, {}, std::move(objects));
}

void QRVOverlayGLBasicView::setStrokeColor(const std::optional<Colour>& colour) {
  // An absent colour is ignored rather than stored, so this setter cannot clear a colour once set.
  // setFillColor follows the same rule.
  if (!colour || colour == strokeColor_) return;
  strokeColor_ = colour;
  postOverlayUpdateMessage();
}

void QRVOverlayGLBasicView::setFillColor(const std::optional<Colour>& colour) {
  if (!colour || colour == fillColor_) return;
  fillColor_ = colour;
  postOverlayUpdateMessage();
}

void QRVOverlayGLBasicView::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  postOverlayUpdateMessage();
}

void QRVOverlayGLBasicView::setLineDash(bool dash) {
  if (dash == lineDash_) return;
  lineDash_ = dash;
  postOverlayUpdateMessage();
}

void QRVOverlayGLBasicView::setTileTexture(bool tile) {
  if (tile == tileTexture_) return;
  tileTexture_ = tile;
  postOverlayUpdateMessage();
}

void QRVOverlayGLBasicView::setKeepScale(bool keep) {
  if (keep == keepScale_) return;
  keepScale_ = keep;
  // The new value is kept either way, but it posts only while the texture is tiled. Turning tiling
  // on later posts by itself, and that redraw picks up the stored value.
  if (tileTexture_) postOverlayUpdateMessage();
}

// Strokes the stored path, filling it first when `fill` is set so that the outline lies on top of
// the interior.
void QRVOverlayGLBasicView::drawPath(const QRVMapRect& mapRect, korva::ui::GraphicsContext& context,
                                     bool fill) {
  // Returning before saveGState keeps the save and restore calls paired.
  if (!path_) return;
  const double grow = lineWidth_;
  const korva::ui::Rect clip = rectForMapRect(mapRect);
  context.saveGState();
  // The clip grows by a full line width on each side, so a stroke running along the edge of the
  // rectangle is not cut. A width of 4 turns a clip 100 wide into one 108 wide that starts 4
  // earlier.
  context.clipToRect({clip.origin.x - grow, clip.origin.y - grow, clip.size.width + 2 * grow,
                      clip.size.height + 2 * grow});
  // Colours, width and joins are whatever the caller set on the context.
  if (fill) {
    context.beginPath();
    path_->addToContext(context);
    // Under the even-odd rule, an area that a self-crossing outline encloses twice stays unfilled.
    context.fillCurrentPath(korva::FillRule::kEvenOdd);
  }
  // The path is begun and added afresh, so the stroke does not depend on what the fill left in the
  // context.
  context.beginPath();
  path_->addToContext(context);
  context.strokeCurrentPath();
  context.restoreGState();
}

// ---- Polyline -----------------------------------------------------------------------

QRVPolylineView::QRVPolylineView(std::shared_ptr<QRVPolyline> polyline)
    : QRVOverlayGLBasicView(std::move(polyline)) {}

std::shared_ptr<QRVPolylineView> QRVPolylineView::create(
    const std::shared_ptr<QRVOverlay>& overlay) {
  // A null overlay and one of another kind both cast to null, so either gives no view. The other
  // create functions work the same way.
  auto polyline = std::dynamic_pointer_cast<QRVPolyline>(overlay);
  if (!polyline) return nullptr;
  return std::make_shared<QRVPolylineView>(std::move(polyline));
}

std::shared_ptr<QRVPolyline> QRVPolylineView::polyline() const {
  return std::dynamic_pointer_cast<QRVPolyline>(overlay());
}

// Only the branch of glRender that draws separate parts reads the focus, yet a change posts for
// any polyline.
void QRVPolylineView::setIsFocus(bool focus) {
  if (focus == isFocus_) return;
  isFocus_ = focus;
  postOverlayUpdateMessage();
}

void QRVPolylineView::glRender() {
  // This shared pointer keeps the model alive while its raw point data is in use below.
  const std::shared_ptr<QRVPolyline> line = polyline();
  if (!line) return;
  // Drawing by parts needs both the parts and their texture indexes; if either is empty, the whole
  // line is drawn with the single stroke texture and colour.
  if (!line->partPoints().empty() && !line->textureIndexs().empty()) {
    renderTexturedLinesWithPartPoints(line->partPoints(), lineWidth(), line->textureIndexs(),
                                      isFocus_, tileTexture(), keepScale());
    return;
  }
  renderTexturedLines(line->points().data(), line->pointCount(), lineWidth(), strokeTextureID(),
                      strokeColor(), false, tileTexture(), keepScale());
}

// With no points, no path is stored, so drawPath draws nothing and the next drawMapRect tries
// again. A single point gives a path that has a start but no segment.
void QRVPolylineView::createPath() {
  const std::shared_ptr<QRVPolyline> line = polyline();
  if (!line || line->pointCount() == 0) return;
  QRVPath path;
  path.moveTo(pointForMapPoint(line->points()[0]));
  for (std::size_t k = 1; k < line->points().size(); ++k) {
    path.addLineTo(pointForMapPoint(line->points()[k]));
  }
  setPath(std::move(path));
}

void QRVPolylineView::drawMapRect(const QRVMapRect& mapRect, float,
                                  korva::ui::GraphicsContext& context) {
  // The path is built on the first draw and reused for as long as one is stored, so changed points
  // show here only after the old path is dropped.
  if (!path()) createPath();
  drawPath(mapRect, context, false);
}

// ---- Polygon ------------------------------------------------------------------------

QRVPolygonView::QRVPolygonView(std::shared_ptr<QRVPolygon> polygon)
    : QRVOverlayGLBasicView(std::move(polygon)) {}

std::shared_ptr<QRVPolygonView> QRVPolygonView::create(const std::shared_ptr<QRVOverlay>& overlay) {
  auto polygon = std::dynamic_pointer_cast<QRVPolygon>(overlay);
  if (!polygon) return nullptr;
  return std::make_shared<QRVPolygonView>(std::move(polygon));
}

std::shared_ptr<QRVPolygon> QRVPolygonView::polygon() const {
  return std::dynamic_pointer_cast<QRVPolygon>(overlay());
}

void QRVPolygonView::glRender() {
  const std::shared_ptr<QRVPolygon> shape = polygon();
  if (!shape) return;
  // The interior is submitted before the outline, the same order drawPath keeps.
  renderATRegion(shape->points().data(), shape->pointCount(), fillColor(), true);
  renderTexturedLines(shape->points().data(), shape->pointCount(), lineWidth(), strokeTextureID(),
                      strokeColor(), true, tileTexture(), keepScale());
}

void QRVPolygonView::createPath() {
  const std::shared_ptr<QRVPolygon> shape = polygon();
  // Without points the stored path is left untouched, as in the polyline's version.
  if (!shape || shape->pointCount() == 0) return;
  std::vector<korva::ui::Point> points;
  for (const QRVMapPoint& p : shape->points()) points.push_back(pointForMapPoint(p));
  QRVPath path;
  path.addPolygon(points);
  setPath(std::move(path));
}

void QRVPolygonView::drawMapRect(const QRVMapRect& mapRect, float,
                                 korva::ui::GraphicsContext& context) {
  if (!path()) createPath();
  drawPath(mapRect, context, true);
}

// ---- Circle -------------------------------------------------------------------------

QRVCircleView::QRVCircleView(std::shared_ptr<QRVCircle> circle)
    : QRVOverlayGLBasicView(std::move(circle)) {}

std::shared_ptr<QRVCircleView> QRVCircleView::create(const std::shared_ptr<QRVOverlay>& overlay) {
  auto circle = std::dynamic_pointer_cast<QRVCircle>(overlay);
  if (!circle) return nullptr;
  return std::make_shared<QRVCircleView>(std::move(circle));
}

std::shared_ptr<QRVCircle> QRVCircleView::circle() const {
  return std::dynamic_pointer_cast<QRVCircle>(overlay());
}

void QRVCircleView::glRender() {
  const std::shared_ptr<QRVCircle> shape = circle();
  if (!shape) return;
  renderRegion(shape->points().data(), shape->pointCount(), fillColor(), true);
  renderTexturedLines(shape->points().data(), shape->pointCount(), lineWidth(), strokeTextureID(),
                      strokeColor(), true, tileTexture(), keepScale());
}

// Differs from the polyline and polygon versions in calling setPath even without a circle or
// vertices, with a path made from an empty list.
void QRVCircleView::createPath() {
  const std::shared_ptr<QRVCircle> shape = circle();
  std::vector<korva::ui::Point> points;
  if (shape) {
    for (const QRVMapPoint& p : shape->points()) points.push_back(pointForMapPoint(p));
  }
  QRVPath path;
  path.addPolygon(points);
  setPath(std::move(path));
}

// Tilts the view's layer about the x axis by `overlook` degrees, negated and converted to radians:
// 45 gives about -0.785. `rotation` counts only in the test for a flat view and never turns the
// layer.
void QRVCircleView::update3DView(double rotation, double overlook) {
  // Absolute values are summed so that opposite angles, such as 30 and -30, do not cancel and pass
  // for flat.
  if (std::fabs(rotation) + std::fabs(overlook) < 1e-6) {
    setLayerTransform(korva::ui::Transform3D::identity());
    return;
  }
  // The flat case returns before this, so going back to flat leaves interaction enabled.
  setUserInteractionEnabled(true);
  setLayerTransform(
      korva::ui::rotate(korva::ui::Transform3D::identity(), -overlook * M_PI / 180, 1, 0, 0));
}

// ---- Ground overlay -----------------------------------------------------------------

QRVGroundOverlayView::QRVGroundOverlayView(std::shared_ptr<QRVGroundOverlay> groundOverlay)
    : QRVOverlayGLBasicView(std::move(groundOverlay)) {}

std::shared_ptr<QRVGroundOverlayView> QRVGroundOverlayView::create(
    const std::shared_ptr<QRVOverlay>& overlay) {
  auto ground = std::dynamic_pointer_cast<QRVGroundOverlay>(overlay);
  if (!ground) return nullptr;
  return std::make_shared<QRVGroundOverlayView>(std::move(ground));
}

// The typed model is recovered by a cast on each call, so callers must be ready for null.
std::shared_ptr<QRVGroundOverlay> QRVGroundOverlayView::groundOverlay() const {
  return std::dynamic_pointer_cast<QRVGroundOverlay>(overlay());
}
