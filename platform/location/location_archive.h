// A location as a stored value: the keyed archive an app keeps in its user
// defaults ("latest_location"). The archive is a binary property list
// ("bplist00") holding one dictionary: "$class" naming the archived class
// ("CLLocation"), then "latitude", "longitude", "altitude",
// "horizontalAccuracy", "verticalAccuracy", "speed", "course" and
// "timestamp" as reals.
//
// The reader takes only that shape and checks every offset, count and size
// against the bytes it was given, so damaged or hostile data reads as
// nothing, never as a crash or a half-read location. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/location/location.h"

namespace korva {

std::vector<std::uint8_t> archiveLocation(const Location& location);

// Nothing unless the bytes are an archive of the shape above with a finite
// latitude and longitude; missing optional members keep Location's defaults.
std::optional<Location> unarchiveLocation(std::span<const std::uint8_t> bytes);

}  // namespace korva
