// One page of a history-track answer as the history view model reads it: a
// pure function of the answer's bytes (any thread, no view touched), so the
// demo's fuzz target covers it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "demo/history/LUHistoryTrackPoint.h"

namespace lu {

struct HistoryPage {
  bool ok = false;  // "status" 0
  // On success: one point per element of "points", in the answer's order;
  // "loc_time" and "direction" read as unsigned 32-bit integers.
  std::vector<LUHistoryTrackPoint> points;
  std::uint32_t tag = 0;
  std::uint32_t size = 0;
  std::uint32_t total = 0;
};

// Nothing, with the log line "HISTORY TRACK查询格式转换出错", when the bytes
// are not JSON; a page that is not ok when "status" is not 0, with the log
// line "HISTORY TRACK查询返回错误".
std::optional<HistoryPage> decodeHistoryPage(std::string_view bytes);

}  // namespace lu
