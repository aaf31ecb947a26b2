/*
 * Draws a filled and outlined circle on a clear background, falling back to the default colours at
 * draw time, so clearing a colour restores its default.
 */
#include "mapsdk/view/SingleCircleView.h"

#include "mapsdk/view/QRVAnnotationView.h"
#include "platform/ui/graphics_context.h"

using korva::ui::Rect;

SingleCircleView::SingleCircleView(Rect frame) : View(frame) {
  setBackgroundColor(korva::ui::Color{0, 0, 0, 0});
}

void SingleCircleView::draw(korva::ui::GraphicsContext& context, const Rect& rect) {
  // A 100 by 100 rect gives a 96 by 96 ellipse at (2, 2); the 1.6 wide stroke reaches 0.8 outside
  // it and stays unclipped.
  const Rect ellipse =
      rect.size.width > 4 ? rect.insetBy(2, 2) : Rect(0, 0, rect.size.width, rect.size.width);
  korva::StrokeStyle line;
  line.width = kLineWidth;
  // Filling ends the path: the stroke follows the same ellipse again.
  context.beginPath();
  context.addEllipseInRect(ellipse);
  context.fillPath(fillColor_.value_or(kDefaultFillColor));
  context.beginPath();
  context.addEllipseInRect(ellipse);
  context.strokePath(strokeColor_.value_or(kDefaultStrokeColor), line);
}

void SingleCircleView::update3DView(float rotation, float overlook) {
  QRVTiltViewWithMap(*this, rotation, overlook);
}
