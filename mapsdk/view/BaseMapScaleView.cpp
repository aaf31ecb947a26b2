/*
 * Draws a map scale: a distance label above a bar whose length stands for that distance on screen.
 * The map overlay paints nothing itself; drawing it sends a selector to its delegate, the view,
 * which then recomputes the scale. That step measures metres per point at the map centre, picks a
 * round distance from a table and stores the bar frame and label. The drawing code reads only
 * these stored values, so they must be set before a redraw is requested.
 */
#include "mapsdk/view/BaseMapScaleView.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/coord/coord_transform.h"
#include "mapsdk/view/MapView.h"
#include "platform/ui/graphics_context.h"

using korva::ui::Point;
using korva::ui::Rect;

namespace {

constexpr std::string_view kUpdateScale = "updateScale";
// Metres per point are measured over this many points right of the centre.
constexpr double kProbeSpan = 50;
// A level change below this redraws nothing.
constexpr double kLevelEpsilon = 1e-6;

// The two fields must agree: metres sets the bar's length, while text is what the user reads
// beside it.
struct ScaleStep {
  int metres;
  const char* text;
};

// Indexed by the integer part of the level, from 1.
constexpr std::array<ScaleStep, 22> kSteps{{
    {10000000, "10000公里"},
    {5000000, "5000公里"},
    {2000000, "2000公里"},
    {1000000, "1000公里"},
    {500000, "500公里"},
    {200000, "200公里"},
    {100000, "100公里"},
    {50000, "50公里"},
    {25000, "25公里"},
    {20000, "20公里"},
    {10000, "10公里"},
    {5000, "5公里"},
    {2000, "2公里"},
    {1000, "1公里"},
    {500, "500米"},
    {200, "200米"},
    {100, "100米"},
    {50, "50米"},
    {20, "20米"},
    {10, "10米"},
    {5, "5米"},
    {2, "2米"},
}};

// Level 15 reads entry 14, 500 metres. Outside 1 to 22 the result is null, which the getters turn
// into 0 or an empty string.
const ScaleStep* stepAt(int index) {
  if (index < 1 || index > static_cast<int>(kSteps.size())) return nullptr;
  return &kSteps[static_cast<std::size_t>(index - 1)];
}

}  // namespace

BaseMapScaleView::BaseMapScaleView(const Rect& frame) : korva::ui::View(frame) {}

std::shared_ptr<BaseMapScaleView> BaseMapScaleView::initWithFrame(
    const Rect& frame, const std::shared_ptr<MapView>& mapView) {
  // A shared_ptr must own the view before initWithMapView runs, because that calls
  // shared_from_this; the constructor could not do this work.
  std::shared_ptr<BaseMapScaleView> view(new BaseMapScaleView(frame));
  view->initWithMapView(mapView);
  return view;
}

void BaseMapScaleView::initWithMapView(const std::shared_ptr<MapView>& mapView) {
  setBackgroundColor(std::nullopt);
  scaleFrame_ = frame();
  matchInternalMap_ = mapView;
  overlay_ = std::make_shared<MapScaleOverlay>(mapView);
  // The aliasing constructor shares the view's ownership count but points at its delegate base.
  overlay_->setDelegate(std::shared_ptr<BaseOverlayDelegate>(
      shared_from_this(), static_cast<BaseOverlayDelegate*>(this)));
  if (mapView) mapView->addOverLay(overlay_);
  overlay_->show(true);
  overlay_->draw();
}

BaseMapScaleView::~BaseMapScaleView() {
  if (const auto mapView = matchInternalMap()) mapView->removeOverLay(overlay_);
}

void BaseMapScaleView::setMapScaleShow(bool shown) { overlay_->show(shown); }

// The given width also becomes the bar length until the next scale update replaces it.
void BaseMapScaleView::setFrame(const Rect& frame) {
  korva::ui::View::setFrame(frame);
  scaleFrame_ = frame;
}

int BaseMapScaleView::getScaleDistance(int index) {
  const ScaleStep* step = stepAt(index);
  return step ? step->metres : 0;
}

std::string BaseMapScaleView::getScaleText(int index) {
  const ScaleStep* step = stepAt(index);
  return step ? step->text : "";
}

// Without a map the result is 0, which updateScale takes as no reading; the return value is true
// either way.
bool BaseMapScaleView::GetScaleData(double* metresPerPoint) {
  const auto mapView = matchInternalMap();
  double metres = 0;
  if (mapView) {
    const Rect frame = mapView->frame();
    const Point centre{frame.width() / 2, frame.height() / 2};
    const QRPoint a = mapView->scrPtToGeoPoint(centre);
    const QRPoint b = mapView->scrPtToGeoPoint(Point{centre.x + kProbeSpan, centre.y});
    // If the two points lie 200 metres apart, this gives 200 / 50 = 4 metres per point.
    metres = _korva_vi::getDistanceByMC({a.x, a.y}, {b.x, b.y}) / kProbeSpan;
  }
  if (metresPerPoint != nullptr) *metresPerPoint = metres;
  return true;
}

void BaseMapScaleView::updateScale() {
  const auto mapView = matchInternalMap();
  if (!mapView) return;
  const auto level = static_cast<float>(mapView->getMapStatus().level);
  if (std::fabs(static_cast<double>(level) - lastLevel_) < kLevelEpsilon) return;
  int index = static_cast<int>(std::floor(level));
  double metres = 0;
  GetScaleData(&metres);
  // Leaving before lastLevel_ is stored lets the next call try again at the same level.
  if (metres <= 0) return;
  double bar = getScaleDistance(index) / metres;
  // One step finer shortens the bar: at 4 metres per point, level 15 gives 500 / 4 = 125 points
  // and level 16 gives 200 / 4 = 50.
  if (bar > kMaxBarLength) {
    ++index;
    bar = getScaleDistance(index) / metres;
  }
  // A NaN measurement passes both comparisons above, so it has to be caught here.
  if (std::isnan(bar)) bar = kFallbackBarLength;
  const Rect current = frame();
  scaleFrame_ = Rect(current.origin.x, current.origin.y, bar, current.height());
  setHidden(false);
  scaleText_ = getScaleText(index);
  const double textWidth = korva::MeasureText(scaleText_, korva::ui::systemFont(kFontSize)).width;
  // The view's own frame only: the bar keeps its length.
  korva::ui::View::setFrame(
      Rect(current.origin.x, current.origin.y, std::max(bar, textWidth), current.height()));
  lastLevel_ = level;
  setNeedsDisplay();
}

void BaseMapScaleView::draw(korva::ui::GraphicsContext& context, const Rect& /*rect*/) {
  drawInContext(context);
}

void BaseMapScaleView::drawInContext(korva::ui::GraphicsContext& context) {
  const double w = scaleFrame_.width(), h = scaleFrame_.height();
  korva::StrokeStyle line;
  line.width = 2;
  const korva::Colour black{0, 0, 0, 1};
  const auto stroke = [&](Point from, Point to) {
    context.beginPath();
    context.moveTo(from);
    context.addLineTo(to);
    context.strokePath(black, line);
  };
  stroke({0, h - 2}, {w, h - 2});
  // The stroke is 2 wide, so centring it 1 point in keeps it within the bar's edge.
  stroke({1, 10}, {1, h - 1});
  stroke({w - 1, 10}, {w - 1, h - 1});

  const double viewWidth = bounds().size.width;
  korva::TextLayout layout;
  layout.font = korva::ui::systemFont(korva::ui::fittingFontSize(
      scaleText_, korva::ui::systemFont(kFontSize), viewWidth, kMinimumFontSize));
  layout.lineBreak = korva::LineBreak::kWordWrap;
  // Capping the width at the view's keeps the centred left edge from going negative.
  const double textWidth = std::min(korva::MeasureText(scaleText_, layout.font).width, viewWidth);
  context.drawText(
      scaleText_,
      Rect((viewWidth - textWidth) / 2, 0, textWidth, korva::FontLineHeight(layout.font)), layout,
      black);
}

bool BaseMapScaleView::respondsTo(std::string_view selector) const {
  return selector == kUpdateScale;
}

void BaseMapScaleView::perform(std::string_view selector, const std::any& /*object*/) {
  if (selector == kUpdateScale) updateScale();
}

void MapScaleOverlay::draw() {
  if (const auto d = delegate(); d && d->respondsTo(kUpdateScale)) d->perform(kUpdateScale, {});
}
