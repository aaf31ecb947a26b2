/*
 * Logs a data service failure the first time its combination of origin, service and kind occurs,
 * and drops repeats for the life of the process.
 */
#include "engine/data/load_failures.h"

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/base/log.h"

namespace _korva_vi::load_failures {
namespace {

std::string What(Kind kind, int status) {
  switch (kind) {
    case Kind::kStatus: return "answered status " + std::to_string(status);
    case Kind::kUnreadable: return "sent a reply that does not parse";
    case Kind::kTooLarge: return "sent a reply too large to take, which was refused";
  }
  return {};
}

}  // namespace

void Report(EDataUrlBase base, std::string_view service, Kind kind, int status) {
  const std::string origin = DataUrlOrigin(base);
  static std::mutex mutex;
  // Never deleted, so a thread still reporting during shutdown does not meet a destroyed set.
  static auto* said = new std::set<std::tuple<std::string, std::string, Kind>>;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Test and insertion are one step under the lock. The status is not part of the entry: after a
    // 404, a 500 from the same service stays silent.
    if (!said->emplace(origin, std::string(service), kind).second) return;
  }
  korva::log::error("map.data", "the " + std::string(service) + " service at " + origin + " " +
                                    What(kind, status) +
                                    "; the map stays empty where it needed that data (said once "
                                    "per server and kind)");
}

}  // namespace _korva_vi::load_failures
