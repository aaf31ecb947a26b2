/*
 * Loads the level, tilt and centre ranges for a control mode and clamps a map status to them in
 * place. Limit settles the level first, because the tilt range that CalcOverlookingAngle applies
 * depends on it, then the rotation and the centre. The view's half height depends in turn on the
 * settled tilt, so the centre has to come after the tilt.
 */
#include "engine/render/status/MapStatusLimits.h"

#include <algorithm>
#include <cmath>

namespace _korva_framework {

void MapStatusLimits::Reset(int mode) {
  maxX = 20037320;
  minX = -20037028;
  maxY = 19454486;
  minY = -15955043;
  maxOverlook = 0;
  minOverlook = -45;
  switch (mode) {
    case 2:
      maxLevel = 20;
      minLevel = 18;
      maxOverlook = -75;
      minOverlook = -180;
      break;
    case 4:
      maxLevel = 20;
      minLevel = 3;
      break;
    case 5:
      maxLevel = 22;
      minLevel = 3;
      break;
    case 6:
      maxLevel = 22;
      minLevel = 18;
      break;
    default:
      maxLevel = 21;
      minLevel = 3;
      break;
  }
}

void MapStatusLimits::CalcOverlookingAngle(CMapStatus& status) const {
  if (status.overlook < minOverlook) {
    if (status.level > 20) {
      if (status.overlook < -65) status.overlook = -65;
    } else if (status.level < 16) {
      status.overlook = minOverlook;
    } else {
      // At level 18 with a lowest tilt of -45 the bound is -45 - 5 * 2 = -55, so -60 becomes -55
      // while -50 stays.
      const double bound = minOverlook - 5.0 * (status.level - 16);
      if (status.overlook < bound) status.overlook = static_cast<float>(bound);
    }
  } else if (status.overlook > maxOverlook) {
    status.overlook = maxOverlook;
  }
}

namespace {

// Keeps a centre coordinate so that the view's half extent `half` stays
// inside [low, high]; a view wider than the bounds is held in the band
// between high - half and low + half.
double keepInside(double centre, std::int64_t half, std::int64_t low, std::int64_t high) {
  const double upper = static_cast<double>(high - half);
  const double lower = static_cast<double>(low + half);
  // With half 25000000 and bounds -20037028 to 20037320, upper is -4962680 and lower is 4962972,
  // so the two have changed order. The ordinary clamp below would then return upper whatever the
  // centre; this one lets the centre move between them.
  if (2 * half > high - low) return std::max(upper, std::min(lower, centre));
  return std::min(upper, std::max(lower, centre));
}

}  // namespace

void MapStatusLimits::Limit(CMapStatus& status, int keepViewInside) const {
  if (minLevel > status.level) {
    status.level = minLevel;
  } else if (status.level > maxLevel) {
    status.level = maxLevel;
  }
  CalcOverlookingAngle(status);
  if (status.rotation > 360) {
    status.rotation -= 360;
  } else if (status.rotation < 0) {
    status.rotation += 360;
  }
  if (keepViewInside == 0) {
    status.centerX = std::min<double>(maxX, std::max<double>(minX, status.centerX));
    status.centerY = std::min<double>(maxY, std::max<double>(minY, status.centerY));
    return;
  }
  // The right corners minus the left ones give twice the width, so a quarter of that is the
  // average half width. Widening the first operand makes the whole sum 64-bit.
  const std::int64_t hx = (std::int64_t{status.cornerRT.x} + status.cornerRB.x - status.cornerLB.x -
                           status.cornerLT.x) /
                          4;
  std::int64_t hy = (std::int64_t{status.cornerLT.y} + status.cornerRT.y - status.cornerLB.y -
                     status.cornerRB.y) /
                    4;
  // A tilted view's far edge is foreshortened; the integer product truncates
  // as the half extents do.
  if (std::fabs(status.overlook) > 0.00001) hy = static_cast<std::int64_t>(hy * 0.7071067811865475);
  status.centerX = keepInside(status.centerX, hx, minX, maxX);
  status.centerY = keepInside(status.centerY, hy, minY, maxY);
}

}  // namespace _korva_framework
