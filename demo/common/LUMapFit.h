// Fitting a map screen's map to a set of coordinates: the smallest
// latitude/longitude box around them, widened by 0.01 degree each way
// in all, set as the map's region, animated. Coordinates that are not
// numbers are skipped; with none left the map keeps its region.
// Main thread (the map view's).
#pragma once

#include <optional>
#include <vector>

#include "mapsdk/view/QRVGeometry.h"
#include "platform/location/location.h"

class QRVMapView;

namespace lu {

// The region, or nothing when no coordinate is a pair of numbers.
std::optional<QRVCoordinateRegion> regionFittingCoordinates(
    const std::vector<korva::Coordinate>& coordinates);

void mapViewFitForCoordinates(QRVMapView& mapView,
                              const std::vector<korva::Coordinate>& coordinates);

}  // namespace lu
