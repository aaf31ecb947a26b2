// The owner of the internal map view's engine ground-image layer: the layer
// exists from the overlay's creation to its end, and the ground images of
// the public map view's ground overlays go into it through the overlay.
// Never drawn per frame. Main thread only.
#pragma once

#include <memory>

#include "mapsdk/view/BaseOverlay.h"
#include "mapsdk/view/QRVValueClasses.h"

class GroundOverlay final : public BaseOverlay {
 public:
  // Adds the ground layer to the map view.
  static std::shared_ptr<GroundOverlay> initWithMapView(const std::shared_ptr<MapView>& mapView);
  // Removes the ground layer.
  ~GroundOverlay() override;

  // The map view's answers (NO without a map view).
  bool addGroundData(const std::shared_ptr<GroundData>& data, bool isAdd);
  bool updateGroundData(const std::shared_ptr<GroundData>& data);
  bool removeGroundData(int imageId);

 private:
  explicit GroundOverlay(const std::shared_ptr<MapView>& mapView) : BaseOverlay(mapView) {}
};
