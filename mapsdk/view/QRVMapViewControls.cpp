// The map view's switches (gestures, layers, indoor maps), its compass and
// scale bar, and the ground images of its ground overlays.
#include <algorithm>
#include <cmath>

#include "engine/system/QRVNotificationCenter.h"
#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/view/BaseMapScaleView.h"
#include "mapsdk/view/CompassOverlay.h"
#include "mapsdk/view/GroundOverlay.h"
#include "mapsdk/view/QRVMapView.h"

using korva::ui::EdgeInsets;
using korva::ui::Point;
using korva::ui::Rect;

// ---- Gesture switches ----------------------------------------------------------------

namespace {

// The touch view of the map's internal view, or null.
TapDetectingView* touchView(const std::shared_ptr<MapView>& mapView) {
  return mapView ? mapView->tapDectectView().get() : nullptr;
}

}  // namespace

void QRVMapView::setGesturesEnabled(bool enabled) {
  _gesturesEnabled = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enableGesture = enabled;
}

void QRVMapView::setZoomEnabled(bool enabled) {
  isZoomEnabled_ = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enableZoom = enabled;
}

void QRVMapView::setZoomEnabledWithTap(bool enabled) {
  isZoomEnabledWithTap_ = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enableZoomWithTap = enabled;
}

void QRVMapView::setOverlookEnabled(bool enabled) {
  isOverlookEnabled_ = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enterLookOverEnable = enabled;
}

void QRVMapView::setRotateEnabled(bool enabled) {
  isRotateEnabled_ = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enterRotateEnable = enabled;
}

void QRVMapView::setScrollEnabled(bool enabled) {
  isMoveEnabled = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->enterMoveEnable = enabled;
}

void QRVMapView::setForceTouchEnabled(bool enabled) {
  _forceTouchEnabled = enabled;
  if (TapDetectingView* touch = touchView(m_mapView)) touch->forceTouchEnable = enabled;
}

void QRVMapView::initMapControlSetting() {
  setZoomEnabled(true);
  setZoomEnabledWithTap(true);
  setScrollEnabled(true);
  setOverlookEnabled(true);
  setRotateEnabled(true);
  setGesturesEnabled(true);
}

// ---- Layer switches -------------------------------------------------------------------

void QRVMapView::setBuildingsEnabled(bool enabled) {
  if (enabled == isBuildingEnabled) return;
  isBuildingEnabled = enabled;
  if (m_mapView) m_mapView->enableBuildings(enabled);
}

void QRVMapView::setShowMapPoi(bool show) {
  if (show == _showMapPoi) return;
  _showMapPoi = show;
  if (m_mapView) m_mapView->showMapPoi(show);
}

void QRVMapView::setTrafficEnabled(bool enabled) {
  if (enabled == isTrafficEnabled_) return;
  isTrafficEnabled_ = enabled;
  if (m_mapView) m_mapView->showTraffic(enabled);
}

void QRVMapView::setKorvaHeatMapEnabled(bool enabled) {
  if (enabled == isHotMapEnabled_) return;
  isHotMapEnabled_ = enabled;
  if (m_mapView) m_mapView->showHotMap(enabled);
}

bool QRVMapView::isSurpportKorvaHeatMap() { return m_mapView && m_mapView->isSurpoortHeatMap(); }

// ---- Indoor maps ------------------------------------------------------------------------

void QRVMapView::setBaseIndoorMapEnabled(bool enabled) {
  if (enabled == _baseIndoorMapEnabled) return;
  _baseIndoorMapEnabled = enabled;
  // Another map type keeps only the flag; the type's change applies it.
  if (_mapType != QRVMapTypeStandard) return;
  showBaseIndoorMap(enabled);
  mapForceRefresh();
  indoorMapSceneChanged(enabled);
}

void QRVMapView::setShowIndoorMapPoi(bool show) {
  if (show == _showIndoorMapPoi) return;
  _showIndoorMapPoi = show;
  if (_baseIndoorMapEnabled && m_mapView) m_mapView->showBaseIndoorMapPoi(show);
}

int QRVMapView::switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                         const std::optional<std::string>& buildingId) {
  if (!floor || floor->empty() || !buildingId || buildingId->empty()) return 1;
  const std::shared_ptr<QRVBaseIndoorMapInfo> info = getFocusedBaseIndoorMapInfo();
  if (!info) return 2;
  const auto& floors = info->arrStrFloors;
  if (!floors || std::find(floors->begin(), floors->end(), *floor) == floors->end()) return 3;
  return m_mapView->switchBaseIndoorMapFloor(floor, buildingId) ? 0 : 1;
}

std::shared_ptr<QRVBaseIndoorMapInfo> QRVMapView::getFocusedBaseIndoorMapInfo() {
  return m_mapView ? m_mapView->getFocusedBaseIndoorMapInfo() : nullptr;
}

// ---- Compass ------------------------------------------------------------------------------

void QRVMapView::initCompass() {
  _compassLay = CompassOverlay::initWithMapView(m_mapView);
  _compassLay->show(false);
  if (m_mapView) m_mapView->addOverLay(_compassLay);
  isCompassExist = true;
}

void QRVMapView::uninitCompass() {
  if (m_mapView && _compassLay) m_mapView->removeOverLay(_compassLay);
  _compassLay.reset();
  isCompassExist = false;
}

void QRVMapView::setCompassPosition(Point position) {
  if (_compassLay) _compassLay->setCompassPosition(position);
}

Point QRVMapView::compassPosition() const {
  return _compassLay ? _compassLay->getCompassPosition() : Point{};
}

korva::ui::Size QRVMapView::compassSize() const {
  return _compassLay ? _compassLay->getCompassSize() : korva::ui::Size{};
}

void QRVMapView::setCompassImage(const std::shared_ptr<korva::ui::Image>& image) {
  if (image && _compassLay) _compassLay->setCompassImage(image);
}

// The compass and the scale bar keep their places relative to the padded
// area: (x − from.left) · sx + to.left, likewise in y.
void QRVMapView::moveWithPaddedArea(const EdgeInsets& from, const EdgeInsets& to, double sx,
                                    double sy) {
  const auto moved = [&](Point p) {
    return Point{(p.x - from.left) * sx + to.left, (p.y - from.top) * sy + to.top};
  };
  setCompassPosition(moved(compassPosition()));
  setMapScaleBarPosition(moved(mapScaleBarPosition()));
}

// ---- Scale bar ------------------------------------------------------------------------------

void QRVMapView::hideScaleView() {
  _scaleView->setMapScaleShow(false);
  _scaleView->setAlpha(0);
  _scaleView->setHidden(true);
}

void QRVMapView::setShowMapScaleBar(bool show) {
  if (!show) {
    if (_scaleView) hideScaleView();
    return;
  }
  if (!_scaleView) {
    _scaleView = BaseMapScaleView::initWithFrame(
        Rect(BaseMapScaleView::kLeft, viewRect.height() - BaseMapScaleView::kAboveBottom,
             BaseMapScaleView::kWidth, BaseMapScaleView::kHeight),
        m_mapView);
    if (m_mapView) m_mapView->addSubview(_scaleView);
    hideScaleView();
  }
  _scaleView->setMapScaleShow(true);
  _scaleView->setAlpha(1);
  _scaleView->setHidden(false);
}

bool QRVMapView::showMapScaleBar() const { return _scaleView && !_scaleView->isHidden(); }

void QRVMapView::setMapScaleBarPosition(Point position) {
  if (!_scaleView) return;
  Rect frame = _scaleView->frame();
  frame.origin = position;
  _scaleView->setFrame(frame);
}

Point QRVMapView::mapScaleBarPosition() const {
  return _scaleView ? _scaleView->frame().origin : Point{};
}

korva::ui::Size QRVMapView::mapScaleBarSize() const {
  return _scaleView ? _scaleView->frame().size : korva::ui::Size{};
}

// ---- Ground images -------------------------------------------------------------------------

namespace {

// The engine image id of a ground overlay: its hash's low 32 bits, which are
// never 0 and unique among live overlays.
std::int32_t groundImageId(const QRVGroundOverlay& overlay) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(overlay.hash()));
}

// The image with its alpha and its placement at the overlay's point (with
// its anchor and level) or over its bounds, in Mercator units. A replaced
// image keeps the overlay's alpha too: the layer applies the alpha of every
// image it is handed, and 0 would make the new image invisible.
std::shared_ptr<GroundData> placedGround(const QRVGroundOverlay& o) {
  auto g = std::make_shared<GroundData>();
  g->img = o.icon();
  g->alpha = o.alpha();
  if (o.isCenterPt()) {
    const _korva_vi::_VDPoint mc = QRTransCoordinateToMC(o.pt());
    g->ptx = static_cast<std::int32_t>(mc.x);
    g->pty = static_cast<std::int32_t>(mc.y);
    g->anchor = o.anchor();
    g->level = o.zoomLevel();
  } else {
    const _korva_vi::_VDPoint sw = QRTransCoordinateToMC(o.bound().southWest);
    const _korva_vi::_VDPoint ne = QRTransCoordinateToMC(o.bound().northEast);
    g->leftbottomX = sw.x;
    g->leftbottomY = sw.y;
    g->rightTopX = ne.x;
    g->rightTopY = ne.y;
  }
  g->isCenter = o.isCenterPt();
  g->ID = groundImageId(o);
  return g;
}

// What an add hands the layer: the placed image and the overlay's stored
// corner.
std::shared_ptr<GroundData> addedGround(const QRVGroundOverlay& o) {
  std::shared_ptr<GroundData> g = placedGround(o);
  g->left = o.left();
  g->bottom = o.bottom();
  return g;
}

}  // namespace

void QRVMapView::addGround(const QRVGroundOverlayView& view) {
  const std::shared_ptr<QRVGroundOverlay> o = view.groundOverlay();
  if (!o || !_groundOverlay) return;
  const std::shared_ptr<GroundData> g = addedGround(*o);
  _groundOverlay->addGroundData(g, false);
  // A placement by bounds has no point and no size here: it writes zeros.
  o->setLeft(g->ptx);
  o->setBottom(g->pty);
  o->setWidth(g->width);
  o->setHeight(g->height);
}

void QRVMapView::reAddGround(const QRVGroundOverlayView& view) {
  const std::shared_ptr<QRVGroundOverlay> o = view.groundOverlay();
  if (!o || !_groundOverlay) return;
  // From what the first add wrote back into the overlay.
  const std::shared_ptr<GroundData> g = addedGround(*o);
  if (o->isCenterPt()) {
    g->ptx = o->left();
    g->pty = o->bottom();
  } else {
    g->width = o->width();
    g->height = o->height();
  }
  _groundOverlay->addGroundData(g, true);
}

void QRVMapView::removeGround(std::int32_t imageId) {
  if (_groundOverlay) _groundOverlay->removeGroundData(imageId);
}

void QRVMapView::updateGround(const korva::Notification& notification) {
  const auto o = notification.objects.get<QRVGroundOverlay>(kQRVGroundOverlayUpdateKey);
  if (!o || !_groundOverlay) return;
  _groundOverlay->updateGroundData(placedGround(*o));
}
