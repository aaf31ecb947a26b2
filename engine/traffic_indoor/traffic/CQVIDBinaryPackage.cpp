/*
 * Each Read parses the whole body again from its first byte and moves the loaded count up to the
 * last record of the unbroken complete run. The body is a 38-byte header, a table of 4-byte
 * offsets, and records made of a 48-byte head, 14-byte city items and two optional blocks. The
 * queries compare the counts Read leaves behind and match keys by position, so keys and request
 * count must be set before the first Read.
 */
#include "engine/traffic_indoor/traffic/CQVIDBinaryPackage.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/data/le_fields.h"

namespace _korva_vi {

namespace {

constexpr unsigned kHeader = 38;
constexpr unsigned kMagicWidth = 32;
constexpr std::uint64_t kRecordHead = 48;
constexpr std::uint64_t kCityItem = 14;

using le_fields::U16;
using le_fields::U32;

// Compared as a NUL-terminated text within its 32 bytes.
bool MagicMatches(const char* p) {
  // strnlen stops at 32 bytes, so a field without a NUL is not overrun; a longer text starting
  // with the same five letters fails on length.
  return strnlen(p, kMagicWidth) == 5 && std::memcmp(p, "KORVA", 5) == 0;
}

}  // namespace

int CQVIDBinaryPackage::Init() {
  Release();
  return 1;
}

void CQVIDBinaryPackage::Release() {
  ClearRecords();
  std::fill(std::begin(m_nStateLength), std::end(m_nStateLength), 0u);
  std::fill(std::begin(m_nShapeLength), std::end(m_nShapeLength), 0u);
  m_nVersion = 0;
  m_nReserved = 0;
  m_mapCityShapeStamp.clear();
}

unsigned CQVIDBinaryPackage::Read(const char* data, unsigned length) {
  if (data == nullptr || length < kHeader || m_nReqCount <= 0) return length;
  if (!MagicMatches(data)) return length;
  m_nVersion = U16(data + 32);
  if (m_nVersion != kVersion) return length;
  m_nReserved = static_cast<std::int16_t>(U16(data + 34));
  // Read as signed, so 0xFFFF becomes -1 and is refused below.
  const int count = static_cast<std::int16_t>(U16(data + 36));
  // A negative count is ignored like one above the request.
  if (count < 0 || count > m_nReqCount || count > kMaxRecords) return length;
  // The whole offset table must have arrived: 3 records need 38 + 12 = 50 bytes.
  if (kHeader + 4 * static_cast<std::uint64_t>(count) > length) return length;
  m_nRecordCount = count;
  for (int i = 0; i < count; ++i) {
    const std::int32_t offset =
        static_cast<std::int32_t>(U32(data + kHeader + 4 * static_cast<unsigned>(i)));
    // Rebuilt on every call, as the caller's buffer may have moved; an offset past the bytes
    // received so far gives null until more arrive.
    m_pRecord[i] =
        offset >= 0 && static_cast<std::uint64_t>(offset) < length ? data + offset : nullptr;
  }
  m_nPrevLoadedCount = m_nLoadedCount;
  for (int i = 0; i < count; ++i) {
    const char* r = m_pRecord[i];
    // Stops instead of skipping, so the loaded count always describes a run without gaps from
    // record 0.
    if (r == nullptr) break;
    const std::uint64_t start = static_cast<std::uint64_t>(r - data);
    if (start + kRecordHead > length) break;
    const std::uint64_t items = U16(r + 42);
    if (start + kRecordHead + kCityItem * items > length) break;
    for (std::uint64_t k = 0; k < items; ++k) {
      const char* item = r + kRecordHead + kCityItem * k;
      const unsigned city = static_cast<unsigned>(static_cast<std::int16_t>(U16(item)));
      m_city2TimeStamp.UpdateCity2TimeStamp(city, U32(item + 2));
      const std::uint32_t shapeStamp = U32(item + 10);
      // Items are taken before the record's blocks are complete, and again on later Reads. The
      // repeat answers 0, but the entry made the first time remains in the map.
      if (m_city2TimeStamp.UpdateCity2ShapeTimeStamp(city, shapeStamp) == 1) {
        m_mapCityShapeStamp[city] = shapeStamp;
      }
    }
    const std::uint32_t t = U32(r + 32);
    const std::uint32_t s = U32(r + 36);
    m_nStateLength[i] = t;
    m_nShapeLength[i] = s;
    // An absent block adds nothing: 2 items, a 100-byte state block and no shape block make 48 +
    // 28 + 100 = 176.
    const std::uint64_t total =
        kRecordHead + kCityItem * items + (t == kAbsent ? 0 : t) + (s == kAbsent ? 0 : s);
    m_nRecordLength[i] = static_cast<int>(std::min<std::uint64_t>(total, 0x7FFFFFFF));
    if (start + total > length) break;
    // max keeps a rescan from record 0 from lowering the count.
    m_nLoadedCount = std::max(m_nLoadedCount, i + 1);
  }
  return length;
}

int CQVIDBinaryPackage::IsHaveReadedData() const {
  return CountsAgree() && m_nLoadedCount > m_nPrevLoadedCount ? 1 : 0;
}

int CQVIDBinaryPackage::IsHaveInvalidIdx() const {
  if (!CountsAgree()) return 0;
  for (int i = 0; i < m_nLoadedCount; ++i) {
    if (m_nRecordLength[i] < 1) return 1;
  }
  return 0;
}

int CQVIDBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  if (key == nullptr) return 0;
  for (int i = 0; i < m_arrReqID.GetSize(); ++i) {
    if (m_arrReqID.GetAt(i).IsEITSRID(key)) return 1;
  }
  return 0;
}

int CQVIDBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  if (key == nullptr) return 0;
  const int n = std::min(m_nLoadedCount, m_arrReqID.GetSize());
  for (int i = 0; i < n; ++i) {
    if (m_arrReqID.GetAt(i).IsEITSRID(key)) return 1;
  }
  return 0;
}

}  // namespace _korva_vi
