/*
 * Turns the bytes of the service's answers into plain values, through parseAnswer and the typed
 * readers. The three decoders share one path: bytes that do not parse give nullopt, a failed
 * status comes back inside the value, and entity elements are read only after status 0.
 * mergeEntityRows then folds a decoded page into the rows a screen holds. Nothing here keeps state
 * between calls.
 */
#include "demo/entity/LUEntityAnswers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "demo/common/LUAnswer.h"
#include "platform/base/log.h"

namespace lu {

namespace {

void logLine(std::string_view query, std::string_view what) {
  korva::log::info("demo", std::string(query) + std::string(what));
}

// "modify_time" as the service sent it: a text unchanged, a number as its
// decimal text (whole numbers without a fraction).
std::string timeText(const Value* value) {
  // A missing field gives an empty text, as does a value that is neither text nor number.
  if (!value) return {};
  if (const auto* text = value->ifText()) return *text;
  if (const auto* i = value->ifInteger()) return std::to_string(*i);
  if (const auto* u = value->ifUnsigned()) return std::to_string(*u);
  if (const auto* d = value->ifDouble()) {
    if (!std::isfinite(*d)) return {};
    // The limit lies below 2^53, so the cast is exact and cannot overflow: 1700000000.0 becomes
    // "1700000000". Fractions such as 12.5 and larger values take the shortest text from to_chars
    // instead.
    if (*d == std::trunc(*d) && std::fabs(*d) < 9.0e15)
      return std::to_string(static_cast<std::int64_t>(*d));
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return std::string(buffer, end.ptr);
  }
  return {};
}

LUEntityInfo entityOf(const Value& element) {
  LUEntityInfo info;
  info.name = readString(&element, "entity_name");
  info.modityTime = timeText(element.find("modify_time"));
  const Value* location = readObject(&element, "latest_location");
  info.coordinate = {readDouble(location, "latitude"), readDouble(location, "longitude")};
  info.accuracy = readDouble(location, "radius");
  info.loctime = readUInt32(location, "loc_time");
  return info;
}

}  // namespace

std::optional<EntityListPage> decodeEntityList(std::string_view bytes) {
  auto root = parseAnswer(bytes);
  if (!root) {
    logLine("Entity List查询", "格式转换出错");
    return std::nullopt;
  }
  EntityListPage page;
  page.status = readInt32(&*root, "status");
  // Read before the status check, so a failed page still carries its tag.
  page.tag = readUInt64(&*root, "tag");
  if (page.status != 0) {
    logLine("Entity List查询", "返回错误");
    return page;
  }
  page.size = readUInt32(&*root, "size");
  page.total = readUInt32(&*root, "total");
  if (const auto* entities = readArray(&*root, "entities"))
    for (const auto& element : *entities) page.entities.push_back(entityOf(element));
  return page;
}

// Rows A at 10 and B at 20 merged with a page holding A at 30: the old A goes, the new one joins
// behind B, and the sort gives A, B. If a name occurs twice in a page, the later element wins. The
// sort must be stable to keep rows of equal time in place.
void mergeEntityRows(std::vector<LUEntityInfo>& rows, const std::vector<LUEntityInfo>& page) {
  for (const auto& entity : page) {
    std::erase_if(rows, [&](const LUEntityInfo& row) { return row.name == entity.name; });
    rows.push_back(entity);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const LUEntityInfo& a, const LUEntityInfo& b) {
    return a.loctime > b.loctime;
  });
}

std::optional<PlainAnswer> decodePlainAnswer(std::string_view query, std::string_view bytes) {
  auto root = parseAnswer(bytes);
  if (!root) {
    logLine(query, "格式转换出错");
    return std::nullopt;
  }
  PlainAnswer answer;
  answer.status = readInt32(&*root, "status");
  answer.message = readString(&*root, "message");
  // Filled for failures too: onDeleteEntity needs the tag to settle a refused deletion.
  answer.tag = readUInt64(&*root, "tag");
  if (!answer.ok()) logLine(query, "返回错误");
  return answer;
}

std::optional<BoundSearchAnswer> decodeBoundSearch(std::string_view bytes) {
  auto root = parseAnswer(bytes);
  if (!root) {
    logLine("Entity Search查询", "格式转换出错");
    return std::nullopt;
  }
  BoundSearchAnswer answer;
  answer.status = readInt32(&*root, "status");
  answer.message = readString(&*root, "message");
  // Tested ahead of the general failure so that it gets its own log line; the caller still sees
  // 3003 in the status.
  if (answer.status == kStatusNoEntityFound) {
    logLine("Entity Search", "没有符合条件的Entity");
    return answer;
  }
  if (answer.status != 0) {
    logLine("Entity Search", "返回错误");
    return answer;
  }
  const auto* entities = readArray(&*root, "entities");
  if (!entities) return answer;
  for (const auto& element : *entities) {
    const Value* location = readObject(&element, "latest_location");
    const Value* latitude = location ? location->find("latitude") : nullptr;
    const Value* longitude = location ? location->find("longitude") : nullptr;
    // An entity without a usable position is left out by itself; the remaining elements are still
    // read.
    if (!latitude || !longitude || !latitude->isNumber() || !longitude->isNumber()) continue;
    const korva::Coordinate coordinate{doubleOf(latitude), doubleOf(longitude)};
    if (!std::isfinite(latitude->toDouble()) || !std::isfinite(longitude->toDouble()) ||
        !korva::isValidCoordinate(coordinate))
      continue;
    answer.entities.push_back(
        {readString(&element, "entity_name"), coordinate, readUInt32(location, "loc_time")});
  }
  return answer;
}

}  // namespace lu
