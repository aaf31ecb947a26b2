// A list of offline records and the queries on it: the records that cover a
// place, the versions a version request names, the bytes on the device.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/config/userdat_record.h"

namespace _korva_vi {

// A list of records: a snapshot (read only) or a writer's fresh copy.
class CQVDCUserdatList {
 public:
  CQVDCUserdatRecord* GetAt(int cityId);
  const CQVDCUserdatRecord* GetAt(int cityId) const;
  CQVDCUserdatRecord* GetAt(const CVString& packageName);
  const CQVDCUserdatRecord* GetAt(const CVString& packageName) const;
  // Appends to `out` the package names of the records that cover `rect` at
  // `level`; 1 when `out` is not empty afterwards.
  int Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const;
  // Extends each list ("," between elements) with every record's city id,
  // version, search version and data type; 1 when there is a record.
  int GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                  CVString& dataTypes) const;
  // Bytes on the device: records not installed count by their percent.
  std::int64_t GetDataSize() const;

  CVArray<CQVDCUserdatRecord> records;
};

}  // namespace _korva_vi
