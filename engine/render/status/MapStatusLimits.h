// The allowed ranges of level, tilt and centre for a map control mode, and
// the operation that brings a map status into them. A plain value: whoever
// shares one guards it (the map controller keeps its limits under its limits
// lock).
#pragma once

#include <cstdint>

#include "engine/render/status/CMapStatus.h"

namespace _korva_framework {

class MapStatusLimits {
 public:
  // The limits of mode 1, the mode the map controller runs in.
  MapStatusLimits() { Reset(1); }

  // Loads the limits of a map control mode: 2 (levels 18-20, tilt -180 to
  // -75), 4 (3-20), 5 (3-22), 6 (18-22), anything else 3-21; tilt -45 to 0
  // except in mode 2. The centre bounds are the same for every mode.
  void Reset(int mode);

  // Brings `status` into the limits in place: level, then tilt
  // (CalcOverlookingAngle), then rotation (one step of 360 each way), then
  // the centre. With `keepViewInside` non-zero the whole visible quadrangle
  // is kept inside the centre bounds, using the half extents of the view
  // formed from the corners in 64-bit integers (truncating towards zero), so
  // a corrupt status cannot overflow.
  void Limit(CMapStatus& status, int keepViewInside) const;

  // The tilt part of Limit. Below the lowest tilt: above level 20 the tilt
  // stops at -65 whatever the limits say; below level 16 it becomes the
  // lowest tilt; from 16 to 20 the allowed tilt deepens by 5 degrees a level.
  // Above the highest tilt it becomes the highest.
  void CalcOverlookingAngle(CMapStatus& status) const;

  float maxLevel = 0;
  float minLevel = 0;
  float maxOverlook = 0;
  float minOverlook = 0;
  std::int32_t maxX = 0;
  std::int32_t minX = 0;
  std::int32_t maxY = 0;
  std::int32_t minY = 0;
};

}  // namespace _korva_framework
