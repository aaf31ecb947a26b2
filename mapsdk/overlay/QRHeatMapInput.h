// The public map view's check and conversion of an application heat map
// (its checkInputValid:), here so that the view only hands the result to its
// heat-map service.
//
// Rules, in order, each logging one fixed line on failure: mRadius in
// [10, 50], mGradient set, mOpacity in [0, 1], mData set and not empty.
// Then every node is examined once, in order, and removed from the
// application's own mData: an intensity below 1 or not finite (logging
// "intensity should >= 1" each time), or a position outside latitude 0.37532..54.562495 or
// longitude 72.508319..135.942198 (bounds inclusive; silently). The rest is
// converted to engine Mercator (y in the latitude field, x in the longitude
// field) with the same intensity; radius, gradient and opacity are copied.
// An input whose nodes were all removed still passes, with no data.
//
// Main thread.
#pragma once

#include <memory>

#include "mapsdk/overlay/QRVHeatMap.h"

// True with the converted heat map in `converted`; false (nothing written)
// when a rule is broken.
bool QRCheckHeatMapInput(QRVHeatMap& heatMap, std::shared_ptr<QRVHeatMap>& converted);
