#include "demo/history/LUMultiColorPolyline.h"

// The points are given at construction, which posts no update: a segment is
// made before it is added to the map, and a track has thousands of them.
LUMultiColorPolyline::LUMultiColorPolyline(const korva::Coordinate* coordinates,
                                           korva::ui::Color color)
    : QRVPolyline(coordinates, 2), color(color) {}
