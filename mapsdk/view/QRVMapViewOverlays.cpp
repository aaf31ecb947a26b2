// The overlay side of the public map view: the ordered overlay list, the
// overlay-view dictionary, the per-frame pass that creates, drops, places
// and draws the views, the polyline tap test and the conversions overlay
// views reach the map through.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "mapsdk/overlay/QRVGroundOverlay.h"
#include "mapsdk/overlay/QRVOverlay.h"
#include "mapsdk/overlay/QRVOverlayGLViews.h"
#include "mapsdk/overlay/QRVOverlayView.h"
#include "mapsdk/overlay/QRVPolyline.h"
#include "mapsdk/overlay/QRVTileLayer.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRVMapView.h"
#include "platform/base/run_loop.h"

// Overlap of two map rects: the larger of the two origins, then the smaller of the two far edges
// minus that origin. Spans 0 to 10 and 12 to 20 give a width of -2, hence the null rect. Spans
// that merely touch, 0 to 10 and 10 to 20, give width 0 and come back as a valid, empty rect.
QRVMapRect QRVMapRectIntersectionT(const QRVMapRect& a, const QRVMapRect& b) {
  const double x = std::max(a.origin.x, b.origin.x);
  const double y = std::max(a.origin.y, b.origin.y);
  const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - x;
  const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - y;
  if (w < 0 || h < 0) return QRVMapRectNull();
  return QRVMapRectMake(x, y, w, h);
}

// The decimal text of the overlay's hash is the key of _overlayViews, so two overlays with equal
// hashes share one entry. The 32 bytes hold the 20 digits of the largest 64-bit value and the
// terminator.
std::string QRVMapView::overlayKey(const QRVOverlay& overlay) {
  char key[32];
  std::snprintf(key, sizeof key, "%lu", static_cast<unsigned long>(overlay.hash()));
  return key;
}

// The list edits end here instead of touching views themselves: new views appear in a later
// checkOverlayViews pass. The manager is started even while there is no engine to flag.
void QRVMapView::requestOverlayRedraw() {
  if (m_mapView) m_mapView->setDrawFlag(true);
  QRMapViewManager::sharedInstance().drawStart();
  QRMapViewManager::sharedInstance().OnResume();
}

// ---- The list -------------------------------------------------------------------

void QRVMapView::addOverlay(const std::shared_ptr<QRVOverlay>& overlay) {
  if (!overlay) return;
  // Silently: the tile layer's own check says why.
  if (const auto tiles = std::dynamic_pointer_cast<QRVTileLayer>(overlay);
      tiles && !tiles->checkDataValid()) {
    return;
  }
  // The list stays unset until the first insertion. Nothing filters duplicates, so an overlay
  // added twice is listed twice.
  if (!_overlays) _overlays.emplace();
  _overlays->push_back(overlay);
  requestOverlayRedraw();
}

void QRVMapView::addOverlays(const std::vector<std::shared_ptr<QRVOverlay>>& overlays) {
  if (!_overlays) _overlays.emplace();
  for (const auto& overlay : overlays) {
    if (overlay) _overlays->push_back(overlay);
  }
  requestOverlayRedraw();
}

// An index past the end appends: 9 in a list of 3 inserts at 3. The comparison happens in 64 bits,
// before the cast to size_t could shorten the index.
void QRVMapView::insertOverlayAtIndex(const std::shared_ptr<QRVOverlay>& overlay,
                                      std::uint64_t index) {
  if (!overlay) return;
  if (!_overlays) _overlays.emplace();
  const std::size_t at =
      index > _overlays->size() ? _overlays->size() : static_cast<std::size_t>(index);
  _overlays->insert(_overlays->begin() + static_cast<std::ptrdiff_t>(at), overlay);
  requestOverlayRedraw();
}

// The new overlay goes directly after the first entry that is the same object as the sibling. If
// the sibling is not listed, the list stays as it was, though a redraw is still requested.
void QRVMapView::insertOverlayAboveOverlay(const std::shared_ptr<QRVOverlay>& overlay,
                                           const std::shared_ptr<QRVOverlay>& sibling) {
  if (!overlay || !sibling) return;
  if (_overlays) {
    const auto it = std::find(_overlays->begin(), _overlays->end(), sibling);
    if (it != _overlays->end()) _overlays->insert(it + 1, overlay);
  }
  requestOverlayRedraw();
}

void QRVMapView::insertOverlayBelowOverlay(const std::shared_ptr<QRVOverlay>& overlay,
                                           const std::shared_ptr<QRVOverlay>& sibling) {
  if (!overlay || !sibling) return;
  if (_overlays) {
    const auto it = std::find(_overlays->begin(), _overlays->end(), sibling);
    if (it != _overlays->end()) _overlays->insert(it, overlay);
  }
  requestOverlayRedraw();
}

void QRVMapView::exchangeOverlayAtIndex(std::uint64_t index1, std::uint64_t index2) {
  // Both indexes must lie inside the list; unlike insertion, an exchange is not clamped but
  // ignored.
  if (!_overlays || index1 >= _overlays->size() || index2 >= _overlays->size()) return;
  std::swap((*_overlays)[static_cast<std::size_t>(index1)],
            (*_overlays)[static_cast<std::size_t>(index2)]);
  requestOverlayRedraw();
}

void QRVMapView::removeOverlay(const std::shared_ptr<QRVOverlay>& overlay) {
  if (!overlay) return;
  removeSingleOverlayForArray(overlay);
  requestOverlayRedraw();
}

void QRVMapView::removeOverlays(const std::vector<std::shared_ptr<QRVOverlay>>& overlays) {
  // A copy: the caller may pass the list itself.
  const std::vector<std::shared_ptr<QRVOverlay>> doomed = overlays;
  for (const auto& overlay : doomed) {
    if (overlay) removeSingleOverlayForArray(overlay);
  }
  requestOverlayRedraw();
}

// Going through removeOverlays first also takes ground overlays and tile layers out of the engine,
// not just their views. The loop after it catches views whose overlay had already left the list.
// Resetting returns the list to its unset state, which overlays() reports as empty.
void QRVMapView::teardownOverlays() {
  if (_overlays) removeOverlays(*_overlays);
  _overlays.reset();
  for (const auto& [key, view] : _overlayViews) view->removeFromSuperview();
  _overlayViews.clear();
}

// The view goes first, then every entry for this object, so an overlay listed twice disappears
// entirely with one call.
void QRVMapView::removeSingleOverlayForArray(const std::shared_ptr<QRVOverlay>& overlay) {
  removeOverlayView(overlay);
  if (_overlays) std::erase(*_overlays, overlay);
}

std::vector<std::shared_ptr<QRVOverlay>> QRVMapView::overlays() const {
  return _overlays ? *_overlays : std::vector<std::shared_ptr<QRVOverlay>>{};
}

std::shared_ptr<QRVOverlayView> QRVMapView::viewForOverlay(
    const std::shared_ptr<QRVOverlay>& overlay) const {
  if (!overlay) return nullptr;
  const auto it = _overlayViews.find(overlayKey(*overlay));
  return it == _overlayViews.end() ? nullptr : it->second;
}

void QRVMapView::removeOverlayView(const std::shared_ptr<QRVOverlay>& overlay) {
  if (!overlay) return;
  const auto it = _overlayViews.find(overlayKey(*overlay));
  if (it == _overlayViews.end()) return;
  // This reference keeps the view alive while it is detached and its dictionary entry erased.
  const std::shared_ptr<QRVOverlayView> view = it->second;
  view->removeFromSuperview();
  _overlayViews.erase(it);
  // The engine is given the low 32 bits of the hash read as a signed number, so 0xFFFFFFFF becomes
  // -1.
  if (const auto ground = std::dynamic_pointer_cast<QRVGroundOverlay>(overlay))
    removeGround(static_cast<std::int32_t>(static_cast<std::uint32_t>(ground->hash())));
  if (const auto tiles = std::dynamic_pointer_cast<QRVTileLayer>(overlay)) removeTileLayer(tiles);
}

// Without an engine the answer is false, which checkOverlayViews treats as a refusal and drops the
// layer from the list.
bool QRVMapView::addTileLayer(const std::shared_ptr<QRVTileLayer>& layer) {
  return m_mapView ? m_mapView->addTileLayer(layer) : false;
}

bool QRVMapView::removeTileLayer(const std::shared_ptr<QRVTileLayer>& layer) {
  return m_mapView ? m_mapView->removeTileLayer(layer) : false;
}

// ---- The pass ---------------------------------------------------------------------

void QRVMapView::setOverlayViewFrame(QRVOverlayView& view, const QRVMapRect& rect) {
  if (!m_mapView) {
    view.setFrame({});
    return;
  }
  const korva::ui::Rect r = view.rectForMapRect(rect);
  view.setFrame(m_mapView->convertRectFromView(r, &view));
}

// For each listed overlay: test visibility, drop the view if it is out of sight, otherwise find or
// ask for one, register it, then place and draw it. The delegate hears of all new views in one
// call at the end.
void QRVMapView::checkOverlayViews() {
  if (!_overlays || _overlays->empty()) return;
  const std::shared_ptr<QRVMapViewDelegate> d = _delegate.lock();
  const bool tellsAdded = d && d->respondsTo(QRVMapViewDelegateMethod::mapViewDidAddOverlayViews);
  const bool asksViews = d && d->respondsTo(QRVMapViewDelegateMethod::mapViewViewForOverlay);
  const QRVMapRect visible = visibleMapRect();
  std::vector<std::shared_ptr<QRVOverlayView>> added;
  // Tile layers the engine refused leave the list after the pass.
  std::vector<std::shared_ptr<QRVOverlay>> refused;
  const auto self = std::static_pointer_cast<QRVMapView>(shared_from_this());
  // A snapshot: what the delegate changes during the pass applies next frame.
  const std::vector<std::shared_ptr<QRVOverlay>> overlays = *_overlays;
  for (const std::shared_ptr<QRVOverlay>& o : overlays) {
    const bool ground = std::dynamic_pointer_cast<QRVGroundOverlay>(o) != nullptr;
    const auto tiles = std::dynamic_pointer_cast<QRVTileLayer>(o);
    // An overlay with its own intersection test decides for itself; the others are judged by their
    // bounding rect.
    const bool isVisible = o->respondsToIntersectsMapRect()
                               ? o->intersectsMapRect(visible)
                               : QRVMapRectIntersectsRectInternal(visible, o->boundingMapRect());
    const std::string key = overlayKey(*o);
    auto found = _overlayViews.find(key);
    if (!isVisible) {
      if (found != _overlayViews.end()) {
        found->second->removeFromSuperview();
        _overlayViews.erase(found);
      }
      continue;
    }
    std::shared_ptr<QRVOverlayView> view = found != _overlayViews.end() ? found->second : nullptr;
    if (!view) {
      if (asksViews) {
        // Set before the delegate is asked, so the overlay can already reach the map's conversions
        // while its view is being built.
        o->setOverlayGeometryDelegate(std::static_pointer_cast<QRVBaseView>(self));
        view = d->mapViewViewForOverlay(*this, o);
      }
      // Nothing is stored for an overlay without a view, so the delegate is asked again on the
      // next pass.
      if (!view) continue;
      if (tellsAdded) added.push_back(view);
      view->setOverlayGeometryDelegate(std::static_pointer_cast<QRVBaseView>(self));
      _overlayViews[key] = view;
      if (ground) {
        if (const auto groundView = std::dynamic_pointer_cast<QRVGroundOverlayView>(view))
          addGround(*groundView);
      }
      // A refusal undoes the steps above: the view just pushed is the last in added, and its entry
      // leaves the dictionary. The list itself is only edited after the loop.
      if (tiles && !addTileLayer(tiles)) {
        if (tellsAdded) added.pop_back();
        _overlayViews.erase(key);
        refused.push_back(o);
        continue;
      }
      if (!ground && !tiles && !view->respondsToGlRender() && _viewContainer) {
        // Overlays drawn by other means take up list places but no subview here, so the list index
        // can exceed the subview count. Index 4 with 2 subviews inserts at 2.
        const auto first = std::find(_overlays->begin(), _overlays->end(), o);
        const auto index = static_cast<std::size_t>(first - _overlays->begin());
        _viewContainer->insertSubview(view, std::min(index, _viewContainer->subviews().size()));
      }
    }
    // These were handed to the engine when their view was created; no frame or drawing is needed
    // here.
    if (ground || tiles) continue;
    if (!view->respondsToGlRender()) {
      // Only the part in sight is framed and drawn. An empty overlap or a non-finite bound
      // collapses the frame instead of reaching the conversions.
      const QRVMapRect r = QRVMapRectIntersectionT(visible, o->boundingMapRect());
      if (QRVMapRectIsNull(r) || !std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) ||
          !std::isfinite(r.size.width) || !std::isfinite(r.size.height)) {
        view->setFrame({});
        continue;
      }
      setOverlayViewFrame(*view, r);
      const double level = getIntenalMapStatus().level;
      // The scale follows the whole zoom level, with 18 as 1: level 16.7 gives z 16 and a scale of
      // 1 / 2^2 = 0.25.
      const auto z = static_cast<std::int32_t>(std::trunc(level));
      if (view->delegate()) view->delegate()->setZoomLevel(z);
      const auto scale = static_cast<float>(1.0 / std::exp2(18.0 - z));
      if (view->canDrawMapRect(r, scale)) view->setNeedsDisplayInMapRect(r);
    } else if (!QRMapViewManager::sharedInstance().isBackGround()) {
      view->glRender();
    }
  }
  for (const auto& o : refused) std::erase(*_overlays, o);
  // Views are collected only when the delegate implements the callback, so d is set here.
  if (!added.empty()) {
    d->mapViewDidAddOverlayViews(*this, added);
    // A timer of the main run loop, which runs the frames: it fires at its
    // time among them. The dispatch queue's delay thread would post it back
    // to the main queue only some time after its moment.
    std::weak_ptr<QRVMapView> weak = self;
    // The weak reference lets the map be destroyed before the 40 ms are up; the refresh is then
    // skipped.
    korva::RunLoop::main()->performAfter(std::chrono::milliseconds(40), [weak] {
      if (auto view = weak.lock()) view->mapForceRefresh();
    });
  }
}

// ---- Taps on polylines -----------------------------------------------------------

bool QRVMapView::onRespondClickMapOverlayView(korva::ui::Point point) {
  const std::shared_ptr<QRVMapViewDelegate> d = _delegate.lock();
  if (!d || !d->respondsTo(QRVMapViewDelegateMethod::mapViewOnClickedQRVOverlayView)) return false;
  if (!_overlays || _overlays->empty() || !m_mapView) return false;
  const QRVMapPoint tap = QRVMapPointForCoordinateInternal(convertPoint(point, m_mapView.get()));
  const std::vector<std::shared_ptr<QRVOverlay>> overlays = *_overlays;
  // Backwards, so that of several lines within reach the one latest in the list wins.
  for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
    const auto line = std::dynamic_pointer_cast<QRVPolyline>(*it);
    if (!line) continue;
    // The count is capped at the largest int before the cast, as a larger one would not fit.
    const QRVMapPoint nearest = QRVGetNearestMapPointFromPolylineInternal(
        line->points().data(),
        static_cast<int>(std::min<std::uint64_t>(line->pointCount(), 0x7FFFFFFF)), tap);
    // The nearest point is taken back to view coordinates so that the reach is the same at every
    // zoom. An offset of (6, 7) is about 9.2 and hits; (6, 8) is exactly 10 and misses.
    const korva::ui::Point p =
        convertCoordinate(QRVCoordinateForMapPointInternal(nearest), m_mapView.get());
    if (std::hypot(p.x - point.x, p.y - point.y) < 10) {
      // The view passed may be null, since a listed line has none until a pass has created it.
      d->mapViewOnClickedQRVOverlayView(*this, viewForOverlay(line));
      return true;
    }
  }
  return false;
}
