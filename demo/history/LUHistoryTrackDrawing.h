// What the history track screen draws, worked out from the points alone:
// the coordinates of the single-colour line and the kept points and
// segment colours of the speed-coloured one. Pure functions (any thread);
// the screen turns their results into map objects on the main thread.
#pragma once

#include <vector>

#include "demo/history/LUHistoryTrackPoint.h"
#include "platform/ui/layer.h"

namespace lu {

// The single-colour line's coordinates in order: every point whose latitude
// or longitude lies within 0.0001 degree of zero is left out.
std::vector<korva::Coordinate> singleColourCoordinates(
    const std::vector<LUHistoryTrackPoint>& points);

// Slow, middle and fast colours of the speed-coloured line.
inline constexpr korva::ui::Color kSlowColour{255 / 255.0, 20 / 255.0, 44 / 255.0, 1};
inline constexpr korva::ui::Color kMiddleColour{255 / 255.0, 215 / 255.0, 0, 1};
inline constexpr korva::ui::Color kFastColour{0, 146 / 255.0, 78 / 255.0, 1};

struct SpeedColouredTrack {
  // The first point, then every point that ends a segment with a speed.
  std::vector<LUHistoryTrackPoint> kept;
  // One per segment: colours[j] is drawn from kept[j] to kept[j + 1].
  std::vector<korva::ui::Color> colours;
  std::vector<double> speeds;  // metres per second, in step with colours
};

// Each point is compared with the one before it in the given list (not with
// the last kept point): a point at no distance, with nothing carried, is
// skipped; points in the same second carry their distance to the next
// point with time between; the others end a segment whose speed is the
// distance over the time. Colours run from slow through middle to fast
// between the lowest and highest speed; where the middle equals an end the
// segment takes the middle colour. Positions without a geodesic distance
// (not valid coordinates) are skipped like a point at no distance.
// No points give no kept points.
SpeedColouredTrack speedColouredTrack(const std::vector<LUHistoryTrackPoint>& points);

}  // namespace lu
