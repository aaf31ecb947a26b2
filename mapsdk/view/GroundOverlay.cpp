/*
 * Ties the engine's ground-image layer to the overlay's lifetime and passes image changes on to
 * the internal map view.
 */
#include "mapsdk/view/GroundOverlay.h"

#include "mapsdk/view/MapView.h"

std::shared_ptr<GroundOverlay> GroundOverlay::initWithMapView(
    const std::shared_ptr<MapView>& mapView) {
  std::shared_ptr<GroundOverlay> overlay(new GroundOverlay(mapView));
  if (mapView) mapView->addGroundlayer();
  return overlay;
}

GroundOverlay::~GroundOverlay() {
  if (const auto view = mapView()) view->removeGroundlayer();
}

bool GroundOverlay::addGroundData(const std::shared_ptr<GroundData>& data, bool isAdd) {
  const auto view = mapView();
  // The null test comes first, so the view is called only when there is one; without it the answer
  // is false.
  return view && view->addGroundData(data, isAdd);
}

bool GroundOverlay::updateGroundData(const std::shared_ptr<GroundData>& data) {
  const auto view = mapView();
  return view && view->updateGroundData(data);
}

bool GroundOverlay::removeGroundData(int imageId) {
  const auto view = mapView();
  return view && view->removeGroundData(imageId);
}
