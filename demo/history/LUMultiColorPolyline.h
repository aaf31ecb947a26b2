// One segment of the speed-coloured track: a two-point polyline that carries
// the colour its view strokes it with. Main thread.
#pragma once

#include "mapsdk/overlay/QRVPolyline.h"
#include "platform/ui/layer.h"

class LUMultiColorPolyline : public QRVPolyline {
 public:
  // `coordinates` points at exactly two consecutive coordinates.
  LUMultiColorPolyline(const korva::Coordinate* coordinates, korva::ui::Color color);

  korva::ui::Color color;
};
