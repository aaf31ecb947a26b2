// CQVIDBinaryPackage: reads the traffic server's answer to one tile request
// as it arrives. The owner fills the requested keys and count, then calls
// Read with the whole body received so far each time more arrives; complete
// records are counted and their city items feed the shared city stamps.
// Records point into the caller's buffer, which must stay valid while they
// are used. One thread at a time (the owner serialises).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"
#include "engine/data/reply_records.h"

namespace _korva_vi {

class CQVIDBinaryPackage : public ReplyRecords<400> {
 public:
  static constexpr std::uint16_t kVersion = 13;
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

  CQVIDBinaryPackage() = default;
  CQVIDBinaryPackage(const CQVIDBinaryPackage&) = delete;
  CQVIDBinaryPackage& operator=(const CQVIDBinaryPackage&) = delete;

  // Both empty the keys, counts, record table and changed-shape map; Init gives 1.
  int Init();
  void Release();

  // Takes what `data` holds so far; always answers `length`. A bad header
  // stores nothing and leaves the counts as they were.
  unsigned Read(const char* data, unsigned length);

  // New complete records came with the last Read.
  int IsHaveReadedData() const;
  // A loaded record is empty.
  int IsHaveInvalidIdx() const;
  // `key` names the same traffic tile as a requested key / a loaded record's key.
  int IsHaveSendedData(const CQVDBID* key) const;
  int IsHaveLoadedData(const CQVDBID* key) const;

  std::uint32_t m_nStateLength[kMaxRecords] = {};
  std::uint32_t m_nShapeLength[kMaxRecords] = {};
  std::uint16_t m_nVersion = 0;
  int m_nReserved = 0;
  CQVIDBCity2TimeStampMap m_city2TimeStamp;
  // City id -> shape stamp, for cities whose shape stamp changed.
  std::unordered_map<unsigned, unsigned> m_mapCityShapeStamp;

 private:
  int CountsAgree() const { return m_nReqCount > 0 && m_nReqCount == m_arrReqID.GetSize(); }
};

}  // namespace _korva_vi
