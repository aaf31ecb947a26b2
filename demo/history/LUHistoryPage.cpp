/*
 * Decodes an answer in two gates: bytes that do not parse give no page, and a non-zero status
 * gives a page whose other fields keep their defaults. Points and counters are read past both.
 */
#include "demo/history/LUHistoryPage.h"

#include "demo/common/LUAnswer.h"
#include "platform/base/log.h"

namespace lu {

std::optional<HistoryPage> decodeHistoryPage(std::string_view bytes) {
  auto root = parseAnswer(bytes);
  if (!root) {
    korva::log::info("demo", "HISTORY TRACK查询格式转换出错");
    return std::nullopt;
  }
  HistoryPage page;
  if (readInt32(&*root, "status") != 0) {
    korva::log::info("demo", "HISTORY TRACK查询返回错误");
    return page;
  }
  page.ok = true;
  // A null result from readArray leaves the list empty while ok stays true, so ok does not promise
  // points.
  if (const auto* points = readArray(&*root, "points")) {
    page.points.reserve(points->size());
    for (const auto& element : *points) {
      LUHistoryTrackPoint point;
      point.coordinate = {readDouble(&element, "latitude"), readDouble(&element, "longitude")};
      point.loctime = readUInt32(&element, "loc_time");
      point.direction = readUInt32(&element, "direction");
      page.points.push_back(point);
    }
  }
  page.tag = readUInt32(&*root, "tag");
  page.size = readUInt32(&*root, "size");
  page.total = readUInt32(&*root, "total");
  return page;
}

}  // namespace lu
