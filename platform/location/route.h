// Route files: a recorded or planned trip that a position source replays.
//
// One fix per line, seven comma-separated decimal fields:
//   seconds offset, latitude, longitude, altitude (m), speed (m/s),
//   course (degrees), horizontal accuracy (m)
// The offset counts from the start of the replay and never decreases; a
// negative speed or course means unknown. Blank lines and lines starting with
// "#" are ignored. A file with any other line is refused as a whole, with the
// line number in the error, so a half-read route never plays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/location/location.h"

namespace korva {

struct RouteFix {
  double offset = 0;  // seconds after the replay started
  Location location;  // timestamp left 0; the replay stamps it
};

std::optional<std::vector<RouteFix>> parseRoute(std::string_view text, std::string* error);
std::optional<std::vector<RouteFix>> loadRoute(const std::filesystem::path& file,
                                               std::string* error);

}  // namespace korva
