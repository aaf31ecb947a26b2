/*
 * Computes the bounding box of the finite coordinates and hands it to the map as a centre and a
 * span.
 */
#include "demo/common/LUMapFit.h"

#include <algorithm>
#include <cmath>

#include "mapsdk/view/QRVMapView.h"

namespace lu {

std::optional<QRVCoordinateRegion> regionFittingCoordinates(
    const std::vector<korva::Coordinate>& coordinates) {
  // The limits start inverted, so the first valid point replaces all four.
  double lowLat = 90, highLat = -90, lowLng = 180, highLng = -180;
  bool any = false;
  for (const korva::Coordinate& c : coordinates) {
    if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) continue;
    any = true;
    lowLat = std::min(lowLat, c.latitude);
    highLat = std::max(highLat, c.latitude);
    lowLng = std::min(lowLng, c.longitude);
    highLng = std::max(highLng, c.longitude);
  }
  if (!any) return std::nullopt;
  QRVCoordinateRegion region;
  region.center = {(lowLat + highLat) * 0.5, (lowLng + highLng) * 0.5};
  // Latitudes 39.90 and 39.94 give centre 39.92 and span 0.05; a single point gets 0.01 instead of
  // an empty span.
  region.span = {highLat - lowLat + 0.01, highLng - lowLng + 0.01};
  return region;
}

void mapViewFitForCoordinates(QRVMapView& mapView,
                              const std::vector<korva::Coordinate>& coordinates) {
  if (auto region = regionFittingCoordinates(coordinates)) mapView.setRegion(*region, true);
}

}  // namespace lu
