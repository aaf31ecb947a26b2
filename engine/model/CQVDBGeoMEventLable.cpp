/*
 * Fills an event label from a JSON object and gives it an ID derived from its contents. Read takes
 * the members in a fixed order, stops at the first one that is missing or of the wrong JSON type,
 * and builds the ID only when all are present. The ID joins cityCode with an MD5 digest of the
 * other fields, so equal events in one city get equal IDs. Read does not set cityCode or
 * pointCount, yet both go into the ID, so they must be right before the call.
 */
#include "engine/model/CQVDBGeoMEventLable.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/MD5.h"

namespace _korva_vi {

namespace {

constexpr std::size_t kGeoPartMax = 31;

// A member of another JSON type counts as absent, so a number given as a string is not accepted
// where a number is asked for.
const cJSON* Member(const cJSON* object, const char* name, int kind) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return item != nullptr && item->type == kind ? item : nullptr;
}

// A whole decimal text as an int; false when it is not one.
bool ParseInt(const std::string& text, int& out) {
  if (text.empty() || text.size() > kGeoPartMax) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The end pointer must have moved and must stand at the terminator, so "12a" fails. On failure
  // out keeps its value.
  if (end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// A decimal number rounded half away from zero into the int range.
bool ParseRounded(const std::string& text, int& out) {
  if (text.empty() || text.size() > kGeoPartMax) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  const double r = std::round(v);
  // The range is tested while the value is still a double, because casting one that does not fit
  // an int is undefined.
  if (r < INT_MIN || r > INT_MAX) return false;
  out = static_cast<int>(r);
  return true;
}

// "kind|x,y": only kind 1 is understood; anything else leaves x and y.
void ReadGeo(const char* geo, std::int32_t& x, std::int32_t& y) {
  const std::string text(geo);
  const std::size_t bar = text.find('|');
  if (bar == std::string::npos) return;
  int kind = 0;
  if (!ParseInt(text.substr(0, bar), kind) || kind != 1) return;
  const std::string rest = text.substr(bar + 1);
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return;
  int gx = 0;
  int gy = 0;
  // Both numbers are parsed before either is stored, so a bad y cannot leave a new x beside an old
  // y.
  if (!ParseRounded(rest.substr(0, comma), gx) || !ParseRounded(rest.substr(comma + 1), gy)) return;
  x = gx;
  y = gy;
}

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

}  // namespace

CQVDBGeoMEventLable::CQVDBGeoMEventLable(const CQVDBGeoMEventLable& other) : CQVDBGeoObj(other) {
  *this = other;
}

CQVDBGeoMEventLable& CQVDBGeoMEventLable::operator=(const CQVDBGeoMEventLable& other) {
  if (this == &other) return *this;
  CQVDBGeoObj::operator=(other);
  cityCode = other.cityCode;
  listTime = other.listTime;
  title = other.title;
  description = other.description;
  x = other.x;
  y = other.y;
  spare16 = other.spare16;
  pointCount = other.pointCount;
  points.reset();
  if (other.points != nullptr && other.pointCount > 0) {
    // Two ints per point, so 3 points take 24 bytes.
    points = std::make_unique<std::int32_t[]>(2u * other.pointCount);
    std::memcpy(points.get(), other.points.get(), sizeof(std::int32_t) * 2u * other.pointCount);
  } else {
    // Keeps the count at 0 when there is no array behind it.
    pointCount = 0;
  }
  eventType = other.eventType;
  style = other.style;
  startTime = other.startTime;
  endTime = other.endTime;
  std::memcpy(id, other.id, sizeof id);
  return *this;
}

// Resets cityCode too, so it has to be set again before the next Read. An eventType of -1 marks a
// cleared label, whereas Read stores 0 for a type text that is not a number.
int CQVDBGeoMEventLable::Release() {
  cityCode = listTime = 0;
  title.Empty();
  description.Empty();
  x = y = 0;
  spare16 = pointCount = 0;
  points.reset();
  eventType = -1;
  style = startTime = endTime = 0;
  std::memset(id, 0, sizeof id);
  return 0;
}

int CQVDBGeoMEventLable::Read(cJSON* event, int& error) {
  // Set up front so that each early return below reports it. Fields read before the faulty member
  // keep their new values, while id stays as it was.
  error = kErrorMalformed;
  if (event == nullptr || event->type != cJSON_Object) return -1;
  const cJSON* titleItem = Member(event, "title", cJSON_String);
  if (titleItem == nullptr) return -1;
  title = titleItem->valuestring;
  const cJSON* des = Member(event, "des", cJSON_String);
  if (des == nullptr) return -1;
  description = des->valuestring;
  const cJSON* geo = Member(event, "geo", cJSON_String);
  if (geo == nullptr) return -1;
  // Only a missing geo member fails the event; text that cannot be understood leaves x and y
  // unchanged.
  ReadGeo(geo->valuestring, x, y);
  const cJSON* typeItem = Member(event, "type", cJSON_String);
  if (typeItem == nullptr) return -1;
  int parsedType = 0;
  eventType = ParseInt(typeItem->valuestring, parsedType) ? parsedType : 0;
  const cJSON* styleItem = Member(event, "style", cJSON_Number);
  if (styleItem == nullptr) return -1;
  style = styleItem->valueint;
  const cJSON* start = Member(event, "starttime", cJSON_Number);
  if (start == nullptr) return -1;
  startTime = start->valueint;
  const cJSON* end = Member(event, "endtime", cJSON_Number);
  if (end == nullptr) return -1;
  endTime = end->valueint;

  CVString text;
  // The order and separators here are part of the ID: changing them, or adding a field, gives
  // every event a new one.
  text.Format(U(u"%d,%d,%d,%d,%d,%d,%d"), x, y, static_cast<int>(pointCount), eventType, style,
              startTime, endTime);
  text += title;
  text += description;
  std::vector<unsigned char> bytes;
  for (int i = 0; i < text.GetLength(); ++i) {
    // Low byte first whatever the machine's byte order, so the digest is the same everywhere:
    // 0x0041 becomes 41 00.
    bytes.push_back(static_cast<unsigned char>(text.GetAt(i) & 0xFF));
    bytes.push_back(static_cast<unsigned char>(text.GetAt(i) >> 8));
  }
  // Room for 32 hex digits and the terminator. The buffer starts zeroed, so if nothing is written
  // the length test below fails.
  unsigned char digest[33] = {};
  MD5::MD5Check(digest, bytes.data(), static_cast<unsigned>(bytes.size()));
  if (std::strlen(reinterpret_cast<const char*>(digest)) != 32) {
    error = kErrorNoDigest;
    return -1;
  }
  const std::string full =
      std::to_string(static_cast<int>(cityCode)) + "_" + reinterpret_cast<const char*>(digest);
  std::memset(id, 0, sizeof id);
  // Copies at most one byte less than id holds; with the clearing above, the text always ends in a
  // zero.
  std::memcpy(id, full.data(), full.size() < sizeof id - 1 ? full.size() : sizeof id - 1);
  error = 0;
  return 0;
}

}  // namespace _korva_vi
