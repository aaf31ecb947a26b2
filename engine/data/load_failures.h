// What the map data downloads say when a service answers with something the
// map cannot use: one log line per origin, service and kind of failure, so a
// map left blank by a misbehaving server says why without flooding the log
// with one line per request. A line names the service, its origin (scheme,
// host and port only: never a path, a query, a key or a signature) and what
// was wrong. Any thread.
#pragma once

#include <string_view>

#include "engine/config/data_url_settings.h"

namespace _korva_vi::load_failures {

enum class Kind {
  kStatus,      // an answer with a status other than 200 or 206
  kUnreadable,  // an answer that does not parse as what was asked for
  kTooLarge,    // an answer refused for its size
};

// Logs the failure of `service` (for example "vector tiles") at `base`'s
// origin, unless this origin, service and kind were logged before.
// `status` is the answer's status for kStatus.
void Report(EDataUrlBase base, std::string_view service, Kind kind, int status = 0);

}  // namespace _korva_vi::load_failures
