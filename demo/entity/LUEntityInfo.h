// One row of the entity list: an entity of the trace service with its latest
// location, as the list's answer describes it. A plain value; the list is its
// only user.
#pragma once

#include <cstdint>
#include <string>

#include "platform/location/location.h"

struct LUEntityInfo {
  std::string name;        // the row's title and the key rows are merged by
  std::string modityTime;  // the row's subtitle, as the service sent it
  korva::Coordinate coordinate;
  double accuracy = 0;        // metres
  std::uint64_t loctime = 0;  // UNIX seconds of the latest location; the sort key
  bool operator==(const LUEntityInfo&) const = default;
};
