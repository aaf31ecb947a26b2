// The request side that the reply packages of the map data engines share
// (vector tiles, traffic, indoor): the keys asked for, the record counts of
// the reply, and where each record starts in the caller's buffer and how
// long it is. The packages read their own formats into it; the vector and
// indoor replies share one layout, read by ReadLengthTable. Internal to the
// data engines; one thread at a time (the owning package's).
#pragma once

#include <algorithm>
#include <iterator>

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/data/le_fields.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

template <int kMax>
class ReplyRecords {
 public:
  static constexpr int kMaxRecords = kMax;

  CVArray<CQVDBID> m_arrReqID;  // the requested keys, in request order
  int m_nReqCount = 0;
  int m_nRecordCount = 0;
  int m_nLoadedCount = 0;
  int m_nPrevLoadedCount = 0;
  const char* m_pRecord[kMax] = {};
  int m_nRecordLength[kMax] = {};

 protected:
  // Reads the reply layout the vector and indoor services share from the
  // whole body received so far: a record count N (int32, taken from the
  // first bytes once it is positive), N table entries of a length (int32)
  // and four unread bytes, then the records of positive length back to
  // back. Nothing is read before 5 bytes, without requested keys (unless
  // `matchRequest` is 0), for an N outside 0..kMax, for an N above the
  // requested count (unless `matchRequest` is 0), or before the whole table
  // is in. Then each record's start (null when it starts beyond the bytes
  // received) and length are set and the number of leading records complete
  // within `length` is counted (a length below 1 takes no bytes); the
  // previous complete count is kept first. Sums are taken in 64 bits.
  void ReadLengthTableReply(const char* data, std::uint64_t length, bool matchRequest) {
    constexpr std::uint64_t kCountSize = 4;
    constexpr std::uint64_t kTableEntry = 8;
    if (data == nullptr || length <= kCountSize || (matchRequest && m_nReqCount <= 0)) return;
    if (m_nRecordCount <= 0) m_nRecordCount = le_fields::I32(data);
    const int count = m_nRecordCount;
    if (count < 0 || count > kMax) return;
    if (matchRequest && count > m_nReqCount) return;
    const std::uint64_t tableEnd = kCountSize + kTableEntry * static_cast<std::uint64_t>(count);
    if (tableEnd > length) return;

    std::uint64_t start = tableEnd;
    for (int i = 0; i < count; ++i) {
      const std::int32_t recordLength =
          le_fields::I32(data + kCountSize + kTableEntry * static_cast<unsigned>(i));
      m_nRecordLength[i] = recordLength;
      m_pRecord[i] = start <= length ? data + start : nullptr;
      if (recordLength > 0) start += static_cast<std::uint64_t>(recordLength);
    }
    m_nPrevLoadedCount = m_nLoadedCount;
    std::uint64_t end = tableEnd;
    for (int i = 0; i < count; ++i) {
      if (m_nRecordLength[i] >= 1) {
        end += static_cast<std::uint64_t>(m_nRecordLength[i]);
        if (end > length) break;
      }
      m_nLoadedCount = i + 1;
    }
  }

  // Reads the offset-table layout of the image services from the whole body
  // received so far: the start H of the data area (uint32 at 0), header
  // words, a record count N (int32 at `countAt`, taken once it is positive),
  // N table entries of an offset from H (int32; negative: no data) and a
  // length (int32), then the data area. Nothing is read without requested
  // keys, before H bytes are in, for an N outside 0..kMax or above the
  // requested count, or before the whole table is in. A record is complete
  // when its length is below 1, it has no data, it is longer than
  // `maxRecord` (the caller skips it) or its last byte has arrived; its start
  // is set only then (null without data or past `maxRecord`). Sums are
  // taken in 64 bits.
  void ReadOffsetTableReply(const char* data, std::uint64_t length, unsigned countAt,
                            std::int32_t maxRecord) {
    if (data == nullptr || m_nReqCount <= 0 || length < countAt + 4u) return;
    const std::uint64_t h = le_fields::U32(data);
    if (h > length) return;
    if (m_nRecordCount <= 0) m_nRecordCount = le_fields::I32(data + countAt);
    const int count = m_nRecordCount;
    if (count < 0 || count > kMax || count > m_nReqCount) return;
    const std::uint64_t table = countAt + 4u;
    if (table + 8u * static_cast<std::uint64_t>(count) > length) return;
    m_nPrevLoadedCount = m_nLoadedCount;
    bool leading = true;
    for (int i = 0; i < count; ++i) {
      const char* entry = data + table + 8u * static_cast<unsigned>(i);
      const std::int32_t offset = le_fields::I32(entry);
      const std::int32_t recordLength = le_fields::I32(entry + 4);
      m_nRecordLength[i] = recordLength;
      m_pRecord[i] = nullptr;
      bool complete = recordLength < 1 || offset < 0 || recordLength > maxRecord;
      if (!complete) {
        const std::uint64_t start = h + static_cast<std::uint64_t>(offset);
        complete = start + static_cast<std::uint64_t>(recordLength) <= length;
        if (complete) m_pRecord[i] = data + start;
      }
      if (leading && complete) {
        m_nLoadedCount = i + 1;
      } else {
        leading = false;
      }
    }
  }

  // Keys are requested, N ≥ 1 and the last read completed more records.
  bool CompletedMore() const {
    return m_nReqCount > 0 && m_nRecordCount > 0 && m_nLoadedCount > m_nPrevLoadedCount;
  }
  // Keys are requested and a complete record has a length below 1.
  bool HasEmptyCompleted() const {
    if (m_nReqCount <= 0) return false;
    for (int i = 0; i < m_nLoadedCount; ++i) {
      if (m_nRecordLength[i] < 1) return true;
    }
    return false;
  }
  // `same(requested key)` holds for one of the first `n` requested keys.
  template <class Same>
  bool AnyRequested(int n, Same&& same) const {
    n = std::min(n, m_arrReqID.GetSize());
    for (int i = 0; i < n; ++i) {
      if (same(m_arrReqID.GetAt(i))) return true;
    }
    return false;
  }

  // Whether `key` is the same tile, by `same` (one of CQVDBID's IsE...RID
  // tests), as a requested key / as the key of a completed record (never
  // while no key is requested).
  using SameTile = int (CQVDBID::*)(const CQVDBID*) const;
  int SameAsRequested(const CQVDBID* key, SameTile same) const {
    if (key == nullptr) return 0;
    return AnyRequested(m_nReqCount, [&](const CQVDBID& id) { return (id.*same)(key) != 0; }) ? 1
                                                                                              : 0;
  }
  int SameAsLoaded(const CQVDBID* key, SameTile same) const {
    if (key == nullptr || m_nReqCount <= 0) return 0;
    return AnyRequested(m_nLoadedCount, [&](const CQVDBID& id) { return (id.*same)(key) != 0; })
               ? 1
               : 0;
  }

  // Empties the keys and zeroes every count, start and length.
  void ClearRecords() {
    m_arrReqID.RemoveAll();
    m_nReqCount = 0;
    m_nRecordCount = 0;
    m_nLoadedCount = 0;
    m_nPrevLoadedCount = 0;
    std::fill(std::begin(m_pRecord), std::end(m_pRecord), nullptr);
    std::fill(std::begin(m_nRecordLength), std::end(m_nRecordLength), 0);
  }
};

}  // namespace _korva_vi
