// What the service and cache screens read of the trace SDK's answers and of
// their own text fields, as pure functions of the bytes or text: any thread,
// no view touched, so one fuzz target covers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/common/LUAnswer.h"

namespace lu {

// One entity's share of the local track cache.
struct CacheSummaryEntry {
  std::string entityName;
  std::int64_t startTime = 0;  // UNIX seconds, whole (the fraction cut off)
  std::int64_t endTime = 0;
  std::string total;  // the count as plain decimal text
};

// A cache summary answer: status and message, and on success one entry per
// element of "result" in the answer's order (elements that are not objects
// read as empty entries, as missing members read 0 or "").
struct CacheSummary {
  std::int32_t status = 0;
  std::string message;
  std::vector<CacheSummaryEntry> entries;
};
// Nothing (and the log line "Query Cache Info 格式转换出错") when the bytes
// are not JSON; a non-zero status writes "Query Cache Info 返回错误".
std::optional<CacheSummary> decodeCacheSummary(std::string_view bytes);

// A latest-point answer as the service screen takes it: a point only when
// "status" is 0 and "latest_point" holds numeric "latitude" and
// "longitude" that are set and in range; a missing radius or time reads 0.
struct LatestPoint {
  double latitude = 0, longitude = 0;
  double radius = 0;   // metres
  double locTime = 0;  // UNIX seconds
};
enum class LatestPointReading { NotJson, Failed, NoPoint, Point };
struct LatestPointAnswer {
  LatestPointReading reading = LatestPointReading::NotJson;
  LatestPoint point;
};
LatestPointAnswer decodeLatestPoint(std::string_view bytes);

// A decimal text's integer value as the platform reads one: leading blanks
// skipped, an optional sign, then the leading digits; 0 without digits;
// beyond the signed 32-bit range the nearest limit.
std::int32_t intValueOfText(std::string_view text);

// The cache ceiling a size field asks for: its integer value, a negative
// one as 0 (which the SDK refuses as too small) rather than a wrapped
// 64-bit size.
std::uint64_t cacheSizeOfText(std::string_view text);

}  // namespace lu
