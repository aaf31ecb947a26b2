// Binds one heat-map service to one internal map view's engine: adds the
// engine's heat-map layer (tag "tile", update type 6 every 500 ms) with a
// callback that serves the layer's cell requests from the service, and
// shows, refreshes, hides and clears that layer. The public map view makes
// one with its internal view, answers "QRVNotificationHeatMapUpdate" with
// updateHeatMapLayer and engine message 999 with heatMapNeedClean, and calls
// uninit when it goes.
//
// The layer is named by the opaque id AddLayer answered; the callback finds
// the overlay through the process-wide list of registered overlays.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVBundle.h"
#include "engine/render/status/MapTypes.h"
#include "mapsdk/overlay/QRHeatMapService.h"
#include "mapsdk/view/BaseOverlay.h"
#include "mapsdk/view/MapView.h"

class QRHeatMapOverlay : public BaseOverlay {
  using CVBundle = _korva_vi::CVBundle;
  using LayerHandle = _korva_framework::LayerHandle;

 public:
  static constexpr int kUpdateType = 6;
  static constexpr unsigned kUpdateInterval = 500;

  // Makes the service, adds the hidden engine layer and registers.
  static std::shared_ptr<QRHeatMapOverlay> initWithMapView(const std::shared_ptr<MapView>& view);
  explicit QRHeatMapOverlay(const std::shared_ptr<MapView>& view);
  // Leaves the list (when uninit did not) and drops the service.
  ~QRHeatMapOverlay() override;

  const std::shared_ptr<QRHeatMapService>& heatMapService() const { return heatMapService_; }
  LayerHandle uHeatMaplayerID() const { return uHeatMaplayerID_; }

  // Shows and refreshes the layer, when there is one; the first time for a
  // new heat map of the service, the engine's images of the previous one are
  // dropped first.
  void updateHeatMapLayer();
  // Stores the flag, then shows or hides and refreshes the layer.
  void show(bool shown);
  // Hides the layer, clears the service and the engine's heat-map cache.
  void removeHeatMapLayer();
  // Engine message 999: the engine's cache is cleared and every tile may be
  // made again.
  void heatMapNeedClean();
  // Leaves the callback's list.
  void uninit();

  // Serves one layer request for this overlay: true when the bundle now
  // carries a tile (which leaves the cache).
  bool getheatMapDataCallBackInter(CVBundle& bundle, LayerHandle layerId);

  // The engine layer's callback.
  static int GetHeatMapDataCallback(CVBundle* bundle, LayerHandle layer, void** unused);
  static void addObserverlayer(QRHeatMapOverlay* overlay);
  static void removeObserverLayer(QRHeatMapOverlay* overlay);
  static void removeObserverLayers();

 private:
  void initHeatMapLayer();
  IVMapbaseInterface* mapControl() const;

  std::shared_ptr<QRHeatMapService> heatMapService_;
  LayerHandle uHeatMaplayerID_ = 0;
  std::uint64_t shownGeneration_ = 0;
};
