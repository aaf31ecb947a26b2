/*
 * Builds one line of text that names successive steps and the time each took. A mark ends the
 * running step and opens the next, and a dump ends the last. After a dump, the next mark starts a
 * new line.
 */
#include "trace/threads/CostTimeMarker.h"

#include <chrono>
#include <cstdio>

namespace tracesdk {

CostTimeMarker::CostTimeMarker(std::uint64_t id, std::string name, Clock now)
    : clock_(std::move(now)), id_(id), text_(std::move(name)) {
  start_ = last_ = _now();
}

CostTimeMarker::~CostTimeMarker() { dump(); }

// In microseconds; a supplied clock must count in them too, as duration assumes.
std::uint64_t CostTimeMarker::_now() const {
  if (clock_) return clock_();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::string CostTimeMarker::duration(std::uint64_t d) {
  char text[16];
  if (d <= 1000) {
    std::snprintf(text, sizeof text, "%llu(us)", static_cast<unsigned long long>(d));
  } else {
    float ms = static_cast<float>(d) / 1000;
    // 2500000 gives 2500 ms, so 2.5000(s); exactly 1000000 stays 1000.0000(ms).
    if (ms > 1000) {
      std::snprintf(text, sizeof text, "%.4f(s)", ms / 1000);
    } else {
      std::snprintf(text, sizeof text, "%.4f(ms)", ms);
    }
  }
  return text;
}

void CostTimeMarker::mark(const std::string& label) {
  std::uint64_t now = _now();
  if (dumped_) {
    start_ = last_ = now;
    text_ = label;
    dumped_ = false;
    return;
  }
  // The cost belongs to the step before label: "a" marked "b" after 500 us reads "a
  // cost[500(us)],b".
  text_ += " cost[" + duration(now - last_) + "]," + label;
  last_ = now;
}

void CostTimeMarker::dump() {
  // Keeps the destructor from adding a second cost after an explicit dump.
  if (dumped_) return;
  text_ += " cost[" + duration(_now() - last_) + "]";
  dumped_ = true;
}

void CostTimeMarker::mark_and_dump(const std::string& label) {
  mark(label);
  dump();
}

}  // namespace tracesdk
