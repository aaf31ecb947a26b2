// CQVDBGeoMEventLable: a traffic event shown as a label, read from one event
// object of the traffic service's JSON. Its identifier (city code, then an
// MD5 digest of the event's numbers and texts) is how the traffic layer finds
// an event again.
// Data thread only; copies are deep.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CVString.h"
#include "engine/base/cJSON.h"
#include "engine/model/CQVDBGeoObj.h"

namespace _korva_vi {

class CQVDBGeoMEventLable : public CQVDBGeoObj {
 public:
  static constexpr int kErrorMalformed = 3;
  static constexpr int kErrorNoDigest = 102;

  CQVDBGeoMEventLable() { type = QVDB_GEO_EVENT_LABLE; }
  CQVDBGeoMEventLable(const CQVDBGeoMEventLable& other);
  CQVDBGeoMEventLable& operator=(const CQVDBGeoMEventLable& other);
  ~CQVDBGeoMEventLable() override = default;

  int Init() {
    Release();
    return 1;
  }
  // Every field back to its default; answers 0.
  int Release();

  // Reads "title", "des", "geo", "type", "style", "starttime" and "endtime"
  // and makes the identifier. 0, or -1 with `error` 3 (a member missing or of
  // the wrong kind; what was read stays) or 102 (no digest).
  int Read(cJSON* event, int& error);
  using CQVDBGeoObj::Read;

  std::uint32_t cityCode = 0;
  std::uint32_t listTime = 0;
  CVString title;
  CVString description;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint16_t spare16 = 0;
  std::uint16_t pointCount = 0;
  // pointCount pairs of int (x, y); nothing here fills it.
  std::unique_ptr<std::int32_t[]> points;
  std::int32_t eventType = -1;
  std::int32_t style = 0;
  std::int32_t startTime = 0;
  std::int32_t endTime = 0;
  char id[32] = {};
};

}  // namespace _korva_vi
