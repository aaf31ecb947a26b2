/*
 * Connects the engine's layer callback to the heat-map service. A cell request enters through the
 * static callback, is matched to an overlay by layer id, and is answered from the service's tile
 * cache. A miss queues the tile there and answers nothing, and a later request collects it. The
 * overlay list holds raw pointers, so an overlay has to leave it before it is destroyed.
 */
#include "mapsdk/overlay/QRHeatMapOverlay.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "mapsdk/view/QRMapViewManager.h"

namespace {

using _korva_framework::EEXTENSIONUPDATATYPE;
using _korva_vi::CVString;

// The registered overlays; made on the first registration. Main thread.
std::unique_ptr<std::vector<QRHeatMapOverlay*>>& overlayList() {
  static std::unique_ptr<std::vector<QRHeatMapOverlay*>> list;
  return list;
}

}  // namespace

std::shared_ptr<QRHeatMapOverlay> QRHeatMapOverlay::initWithMapView(
    const std::shared_ptr<MapView>& view) {
  return std::make_shared<QRHeatMapOverlay>(view);
}

QRHeatMapOverlay::QRHeatMapOverlay(const std::shared_ptr<MapView>& view)
    : BaseOverlay(view), heatMapService_(QRHeatMapService::create()) {
  // The layer is added before the overlay registers; without a map control the id stays 0 and the
  // callback skips this overlay.
  initHeatMapLayer();
  addObserverlayer(this);
}

// Removing an overlay that uninit already took out finds no match and changes nothing.
QRHeatMapOverlay::~QRHeatMapOverlay() { removeObserverLayer(this); }

IVMapbaseInterface* QRHeatMapOverlay::mapControl() const {
  const std::shared_ptr<MapView> view = mapView();
  if (view == nullptr) return nullptr;
  return QRMapViewManager::sharedInstance().getCMapControlWithMapView(view);
}

void QRHeatMapOverlay::initHeatMapLayer() {
  IVMapbaseInterface* control = mapControl();
  if (control == nullptr) return;
  uHeatMaplayerID_ = control->AddLayer(&QRHeatMapOverlay::GetHeatMapDataCallback,
                                       static_cast<EEXTENSIONUPDATATYPE>(kUpdateType),
                                       kUpdateInterval, CVString("tile"));
  // The layer stays hidden until updateHeatMapLayer or show turns it on.
  if (uHeatMaplayerID_ != 0) control->ShowLayers(uHeatMaplayerID_, 0);
}

void QRHeatMapOverlay::show(bool shown) {
  BaseOverlay::show(shown);
  IVMapbaseInterface* control = mapControl();
  if (control == nullptr) return;
  control->ShowLayers(uHeatMaplayerID_, shown ? 1 : 0);
  control->UpdataLayers(uHeatMaplayerID_);
}

// The engine keeps cell images by cell key across heat maps: a heat map the
// overlay has not shown yet first has the engine drop the previous one's.
void QRHeatMapOverlay::updateHeatMapLayer() {
  if (uHeatMaplayerID_ == 0) return;
  const std::uint64_t generation = heatMapService_->generation();
  // The service posts the same update for each finished tile, so the generation tells a new heat
  // map from more tiles of the current one. If three tiles of generation 5 finish, only the first
  // refresh clears the engine's images.
  if (generation != shownGeneration_) {
    shownGeneration_ = generation;
    if (IVMapbaseInterface* control = mapControl()) control->ClearHeatMapCache();
  }
  show(true);
}

void QRHeatMapOverlay::removeHeatMapLayer() {
  IVMapbaseInterface* control = mapControl();
  if (control != nullptr) control->ShowLayers(uHeatMaplayerID_, 0);
  // Also advances the service's generation, so builds and tiles still in progress are discarded
  // when they finish.
  heatMapService_->clearHeatMapData();
  if (control != nullptr) control->ClearHeatMapCache();
}

void QRHeatMapOverlay::heatMapNeedClean() {
  if (IVMapbaseInterface* control = mapControl()) control->ClearHeatMapCache();
  // The service's marks must go along with the engine's images: a delivered tile has left the
  // cache but its key is still marked, and getTileWithX would refuse to make it again.
  heatMapService_->heatMapNeedClean();
}

void QRHeatMapOverlay::uninit() { removeObserverLayer(this); }

bool QRHeatMapOverlay::getheatMapDataCallBackInter(CVBundle& bundle, LayerHandle /*layerId*/) {
  const int x = bundle.GetInt(CVString("x"));
  const int y = bundle.GetInt(CVString("y"));
  const int zoom = bundle.GetInt(CVString("zoom"));
  if (!heatMapService_->isDataBuildSuccess()) return false;
  // Null on the first request for a cell, which only queues the work. A tile that toBundle refuses
  // stays cached for another try.
  const std::shared_ptr<QRTile> tile = heatMapService_->getTileWithX(x, y, zoom);
  if (tile == nullptr || !tile->toBundle(bundle)) return false;
  // Every tile is handed over once.
  heatMapService_->removeTileWithX(x, y, zoom);
  return true;
}

int QRHeatMapOverlay::GetHeatMapDataCallback(CVBundle* bundle, LayerHandle layer, void**) {
  const auto& list = overlayList();
  if (list == nullptr || bundle == nullptr) return 0;
  // A copy: serving a request may not change the list, but a handler that
  // does must not invalidate this walk.
  const std::vector<QRHeatMapOverlay*> overlays = *list;
  bool answered = false;
  for (QRHeatMapOverlay* overlay : overlays) {
    // An overlay without an engine layer holds id 0, so a request for layer 0 must match nobody.
    if (overlay->uHeatMaplayerID_ != layer || layer == 0) continue;
    if (overlay->getheatMapDataCallBackInter(*bundle, layer)) answered = true;
  }
  return answered ? 1 : 0;
}

void QRHeatMapOverlay::addObserverlayer(QRHeatMapOverlay* overlay) {
  auto& list = overlayList();
  if (list == nullptr) list = std::make_unique<std::vector<QRHeatMapOverlay*>>();
  // Registering twice keeps a single entry, so one request is not served twice by the same
  // overlay.
  if (std::find(list->begin(), list->end(), overlay) == list->end()) list->push_back(overlay);
}

void QRHeatMapOverlay::removeObserverLayer(QRHeatMapOverlay* overlay) {
  auto& list = overlayList();
  if (list == nullptr) return;
  list->erase(std::remove(list->begin(), list->end(), overlay), list->end());
}

void QRHeatMapOverlay::removeObserverLayers() {
  if (auto& list = overlayList()) list->clear();
}
