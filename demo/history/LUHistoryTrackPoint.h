// One point of a history track as the demo draws it: where (kr09ll, the
// map's coordinates), when (UNIX seconds) and the heading in whole degrees
// clockwise from north (0 to 359). A plain value.
#pragma once

#include <cstdint>

#include "platform/location/location.h"

struct LUHistoryTrackPoint {
  korva::Coordinate coordinate;
  std::uint64_t loctime = 0;
  std::uint64_t direction = 0;
  bool operator==(const LUHistoryTrackPoint&) const = default;
};
