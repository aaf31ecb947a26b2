/*
 * Derives drawable data from track points without touching a view. One function filters
 * coordinates for a plain line; the other first measures segment speeds, then colours them in a
 * second pass, since the scale needs the lowest and highest speed of the whole track.
 */
#include "demo/history/LUHistoryTrackDrawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lu {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

korva::ui::Color mix(const korva::ui::Color& from, const korva::ui::Color& to, double t) {
  return {from.r + t * (to.r - from.r), from.g + t * (to.g - from.g), from.b + t * (to.b - from.b),
          1};
}

}  // namespace

std::vector<korva::Coordinate> singleColourCoordinates(
    const std::vector<LUHistoryTrackPoint>& points) {
  std::vector<korva::Coordinate> kept;
  kept.reserve(points.size());
  for (const auto& p : points) {
    if (std::fabs(p.coordinate.latitude) < 0.0001 || std::fabs(p.coordinate.longitude) < 0.0001)
      continue;
    kept.push_back(p.coordinate);
  }
  return kept;
}

SpeedColouredTrack speedColouredTrack(const std::vector<LUHistoryTrackPoint>& points) {
  SpeedColouredTrack track;
  if (points.empty()) return track;
  track.kept.push_back(points.front());
  double lowest = std::numeric_limits<double>::max();
  double highest = 0;
  double carried = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto step = korva::geodesicDistance(points[i - 1].coordinate, points[i].coordinate);
    if (!step || !std::isfinite(*step)) continue;
    const double d = *step + carried;
    if (std::fabs(d) < kEpsilon) continue;
    const double dt =
        static_cast<double>(points[i].loctime) - static_cast<double>(points[i - 1].loctime);
    // Example: 5 m within one second, then 15 m over 2 s, gives one segment of 20 m at 10 m/s; the
    // middle point is not kept.
    if (std::fabs(dt) < kEpsilon) {
      carried = d;
      continue;
    }
    carried = 0;
    // The absolute value keeps the speed positive when a point is older than its predecessor.
    const double speed = d / std::fabs(dt);
    if (!std::isfinite(speed)) continue;
    lowest = std::min(lowest, speed);
    highest = std::max(highest, speed);
    track.speeds.push_back(speed);
    track.kept.push_back(points[i]);
  }
  // Speeds 2, 6 and 10 give a middle of 6: pure slow, middle and fast colours. Without speeds this
  // value goes unused.
  const double middle = (lowest + highest) / 2;
  for (const double s : track.speeds) {
    if (s < middle) {
      const double span = middle - lowest;
      track.colours.push_back(mix(kSlowColour, kMiddleColour, span > 0 ? (s - lowest) / span : 0));
    } else {
      const double span = highest - middle;
      track.colours.push_back(mix(kMiddleColour, kFastColour, span > 0 ? (s - middle) / span : 0));
    }
  }
  return track;
}

}  // namespace lu
