/*
 * Paints an overlay's path into a 2-D graphics context with the view's fill and stroke style. A
 * draw call reaches drawMapRect, which asks createPath for a shape when none is stored, puts the
 * style on the context, clips, then fills and strokes. The path is a cache:
 * setNeedsDisplayInMapRect drops it, and the next draw builds it again. The line width also sets
 * the margin around the shape, so the clip, the redraw rectangle and the view's bounds grow by the
 * same amount.
 */
#include "mapsdk/overlay/QRVOverlayPathView.h"

#include <utility>

namespace {

// Any value other than round or square becomes a butt cap, so an unknown 7 draws like 0.
korva::LineCap capFor(std::int32_t cap) {
  switch (cap) {
    case QRVOverlayPathView::kLineCapRound: return korva::LineCap::kRound;
    case QRVOverlayPathView::kLineCapSquare: return korva::LineCap::kSquare;
    default: return korva::LineCap::kButt;
  }
}

korva::LineJoin joinFor(std::int32_t join) {
  switch (join) {
    case QRVOverlayPathView::kLineJoinRound: return korva::LineJoin::kRound;
    case QRVOverlayPathView::kLineJoinBevel: return korva::LineJoin::kBevel;
    default: return korva::LineJoin::kMiter;
  }
}

}  // namespace

// The getters return copies made under the lock, so no reference to a field escapes it. The mutex
// is not recursive: code holding it must not call another accessor. Two getters called in a row
// may see values from different moments.
#define KORVA_PATH_VIEW_PROPERTY(Type, getter, setter, field) \
  Type QRVOverlayPathView::getter() const {                   \
    std::lock_guard<std::mutex> hold(mutex_);                 \
    return field;                                             \
  }                                                           \
  void QRVOverlayPathView::setter(Type value) {               \
    std::lock_guard<std::mutex> hold(mutex_);                 \
    field = std::move(value);                                 \
  }

KORVA_PATH_VIEW_PROPERTY(std::optional<QRVOverlayView::Colour>, fillColor, setFillColor, fillColor_)
KORVA_PATH_VIEW_PROPERTY(std::optional<QRVOverlayView::Colour>, strokeColor, setStrokeColor,
                         strokeColor_)
KORVA_PATH_VIEW_PROPERTY(double, lineWidth, setLineWidth, lineWidth_)
KORVA_PATH_VIEW_PROPERTY(std::int32_t, lineJoin, setLineJoin, lineJoin_)
KORVA_PATH_VIEW_PROPERTY(std::int32_t, lineCap, setLineCap, lineCap_)
KORVA_PATH_VIEW_PROPERTY(double, miterLimit, setMiterLimit, miterLimit_)
KORVA_PATH_VIEW_PROPERTY(double, lineDashPhase, setLineDashPhase, lineDashPhase_)
KORVA_PATH_VIEW_PROPERTY(std::optional<std::vector<double>>, lineDashPattern, setLineDashPattern,
                         lineDashPattern_)
KORVA_PATH_VIEW_PROPERTY(std::optional<QRVPath>, path, setPath, path_)

#undef KORVA_PATH_VIEW_PROPERTY

void QRVOverlayPathView::invalidatePath() { setPath(std::nullopt); }

void QRVOverlayPathView::applyStrokePropertiesToContext(korva::ui::GraphicsContext& context,
                                                        float) {
  if (const auto colour = strokeColor()) context.setStrokeColor(*colour);
  context.setLineWidth(lineWidth());
  context.setLineCap(capFor(lineCap()));
  context.setLineJoin(joinFor(lineJoin()));
  context.setMiterLimit(miterLimit());
  std::vector<double> dash;
  if (const auto pattern = lineDashPattern()) {
    // Read as single-precision lengths, then widened.
    for (const double length : *pattern) dash.push_back(static_cast<float>(length));
  }
  // Also set when the dash is empty, so a pattern already on the context does not carry over into
  // a solid stroke.
  context.setLineDash(lineDashPhase(), std::move(dash));
}

void QRVOverlayPathView::applyFillPropertiesToContext(korva::ui::GraphicsContext& context, float) {
  if (const auto colour = fillColor()) context.setFillColor(*colour);
}

void QRVOverlayPathView::strokePath(const QRVPath& path, korva::ui::GraphicsContext& context) {
  // The colour is only tested here; the context must already hold it from
  // applyStrokePropertiesToContext.
  if (!strokeColor()) return;
  context.beginPath();
  path.addToContext(context);
  context.strokeCurrentPath();
}

void QRVOverlayPathView::fillPath(const QRVPath& path, korva::ui::GraphicsContext& context) {
  if (!fillColor()) return;
  context.beginPath();
  path.addToContext(context);
  context.fillCurrentPath(korva::FillRule::kNonZero);
}

bool QRVOverlayPathView::canDrawMapRect(const QRVMapRect&, float) { return true; }

void QRVOverlayPathView::drawMapRect(const QRVMapRect& mapRect, float zoomScale,
                                     korva::ui::GraphicsContext& context) {
  if (!path()) createPath();
  // A local copy: a setPath during the draw does not change the shape being painted.
  const std::optional<QRVPath> shape = path();
  if (!shape) return;
  applyStrokePropertiesToContext(context, zoomScale);
  applyFillPropertiesToContext(context, zoomScale);
  const double grow = lineWidth();
  const korva::ui::Rect r = rectForMapRect(mapRect);
  // A stroke reaches half its width outside the path, so the whole width leaves room. With width
  // 4, a 100 x 50 rectangle at (10, 10) clips to 108 x 58 at (6, 6).
  context.clipToRect(
      {r.origin.x - grow, r.origin.y - grow, r.size.width + 2 * grow, r.size.height + 2 * grow});
  // Whatever colours are set: a missing one leaves the context's own.
  context.beginPath();
  shape->addToContext(context);
  context.fillCurrentPath(korva::FillRule::kNonZero);
  context.beginPath();
  // Added again for the stroke, which therefore does not depend on the fill leaving a current path
  // behind.
  shape->addToContext(context);
  context.strokeCurrentPath();
}

void QRVOverlayPathView::setNeedsDisplayInMapRect(const QRVMapRect& mapRect) {
  const korva::ui::Rect r = rectForMapRect(mapRect);
  const double grow = lineWidth();
  // Starts at -grow, the origin that setFrame gives the bounds.
  setNeedsDisplayInRect({-grow, -grow, r.size.width + 2 * grow, r.size.height + 2 * grow});
  invalidatePath();
}

void QRVOverlayPathView::setFrame(const korva::ui::Rect& frame) {
  // The base goes first, so the bounds set below are the last word. They use the line width of
  // this moment; a later setLineWidth shows in them only after the next setFrame.
  QRVOverlayView::setFrame(frame);
  const double grow = lineWidth();
  setBounds({-grow, -grow, frame.size.width + 2 * grow, frame.size.height + 2 * grow});
}
