/*
 * Turns raw answer bytes and text field contents into plain values for the screens. The two
 * decoders parse the JSON first, then look at the status, and read the payload only on success.
 * The two text readers build on each other: cacheSizeOfText clamps what intValueOfText returns.
 */
#include "demo/common/LUScreenAnswers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "platform/base/log.h"

namespace lu {

std::optional<CacheSummary> decodeCacheSummary(std::string_view bytes) {
  auto answer = decodeAnswer("Query Cache Info", bytes);
  if (!answer) return std::nullopt;
  CacheSummary summary;
  summary.status = answer->status;
  summary.message = answer->message;
  if (!answer->ok()) return summary;
  // A success without a "result" array is still a summary, one with no entries.
  if (const auto* result = readArray(&answer->root, "result")) {
    for (const auto& element : *result) {
      CacheSummaryEntry entry;
      entry.entityName = readString(&element, "entity_name");
      entry.startTime = wholeSeconds(readDouble(&element, "start_time"));
      entry.endTime = wholeSeconds(readDouble(&element, "end_time"));
      entry.total = std::to_string(readInt64(&element, "total"));
      summary.entries.push_back(std::move(entry));
    }
  }
  return summary;
}

// The reading starts at NotJson and moves on as the tests pass, so each early return already
// carries the right outcome.
LatestPointAnswer decodeLatestPoint(std::string_view bytes) {
  LatestPointAnswer out;
  auto answer = parseAnswer(bytes);
  if (!answer) return out;
  if (readInt32(&*answer, "status") != 0) {
    out.reading = LatestPointReading::Failed;
    return out;
  }
  out.reading = LatestPointReading::NoPoint;
  const Value* point = readObject(&*answer, "latest_point");
  if (!point) return out;
  const Value* latitude = point->find("latitude");
  const Value* longitude = point->find("longitude");
  if (!latitude || !longitude || !latitude->isNumber() || !longitude->isNumber()) return out;
  const double lat = doubleOf(latitude), lng = doubleOf(longitude);
  // A latitude or longitude within about 2.2e-16 of 0 counts as not set, so 0,0 gives NoPoint.
  if (!std::isfinite(lat) || !std::isfinite(lng) || std::fabs(lat) > 90 || std::fabs(lng) > 180 ||
      std::fabs(lat) < std::numeric_limits<double>::epsilon() ||
      std::fabs(lng) < std::numeric_limits<double>::epsilon()) {
    return out;
  }
  out.reading = LatestPointReading::Point;
  out.point.latitude = lat;
  out.point.longitude = lng;
  const double radius = readDouble(point, "radius");
  const double time = readDouble(point, "loc_time");
  out.point.radius = std::isfinite(radius) ? radius : 0;
  out.point.locTime = std::isfinite(time) ? time : 0;
  return out;
}

// For " -12ab" the blank is skipped, the sign noted, 12 read and the rest ignored, which gives
// -12.
std::int32_t intValueOfText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Digits gather in 64 bits: from the cap of 2^40 one more step gives about 1.1e13, which cannot
  // overflow, and the range tests below still see a value that is too big.
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;  // past either limit; stops growth
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = std::min(kCap, value * 10 + (text[i] - '0'));
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::uint64_t cacheSizeOfText(std::string_view text) {
  const std::int32_t value = intValueOfText(text);
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace lu
