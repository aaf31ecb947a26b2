/*
 * Splits a reply into its records and tells which of the requested blocks have arrived. The data
 * is a 4-byte record count, a table of 8-byte entries that start with a record's length, and then
 * the records back to back. Read starts from the head of the buffer on each call, so it can run
 * again as more bytes come in, and the query methods compare its counters with the request list.
 */
#include "engine/traffic_indoor/CQVDEIDRBinaryPackage.h"

#include <algorithm>

#include "engine/traffic_indoor/le_fields.h"

namespace _korva_vi {

namespace {

constexpr std::uint64_t kCountSize = 4;
constexpr std::uint64_t kTableEntry = 8;

using le_fields::I32;

}  // namespace

int CQVDEIDRBinaryPackage::Init() {
  Release();
  return 1;
}

void CQVDEIDRBinaryPackage::Release() { ClearRecords(); }

unsigned CQVDEIDRBinaryPackage::Read(const char* data, unsigned length, int force) {
  if (data == nullptr || length <= kCountSize || (m_nReqCount <= 0 && force == 0)) return length;
  // The count is taken once and kept until it is reset, so later calls on a longer buffer use the
  // same table size.
  if (m_nRecordCount <= 0) m_nRecordCount = I32(data);
  const int count = m_nRecordCount;
  // The bounds of the table hold with or without `force`: only the match
  // with the request may be waived.
  if (count < 0 || count > kMaxRecords) return length;
  if (force == 0 && count > m_nReqCount) return length;
  // Three records end the table at 4 + 8 * 3 = 28; nothing in it is read before the buffer is
  // known to reach that far.
  const std::uint64_t tableEnd = kCountSize + kTableEntry * static_cast<std::uint64_t>(count);
  if (tableEnd > length) return length;

  std::uint64_t start = tableEnd;
  for (int i = 0; i < count; ++i) {
    const std::int32_t recordLength =
        I32(data + kCountSize + kTableEntry * static_cast<unsigned>(i));
    m_nRecordLength[i] = recordLength;
    // A pointer may be set for a record that has arrived only in part; m_nLoadedCount tells which
    // ones are whole.
    m_pRecord[i] = start <= length ? data + start : nullptr;
    if (recordLength > 0) start += static_cast<std::uint64_t>(recordLength);
  }

  m_nPrevLoadedCount = m_nLoadedCount;
  std::uint64_t end = tableEnd;
  // Counts the leading records that fit. With lengths 10 and 20 the table ends at 20 and the
  // records at 30 and 50, so a 45-byte buffer has one loaded. Lengths below 1 take no space and
  // count as loaded.
  for (int i = 0; i < count; ++i) {
    if (m_nRecordLength[i] >= 1) {
      end += static_cast<std::uint64_t>(m_nRecordLength[i]);
      if (end > length) break;
    }
    m_nLoadedCount = i + 1;
  }
  return length;
}

int CQVDEIDRBinaryPackage::IsHaveReadedData() const {
  return m_nReqCount > 0 && m_nRecordCount > 0 && m_nLoadedCount > m_nPrevLoadedCount ? 1 : 0;
}

int CQVDEIDRBinaryPackage::IsHaveInvalidIdx() const {
  if (m_nReqCount <= 0) return 0;
  for (int i = 0; i < m_nLoadedCount; ++i) {
    if (m_nRecordLength[i] < 1) return 1;
  }
  return 0;
}

int CQVDEIDRBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  if (key == nullptr) return 0;
  const int n = std::min(m_nReqCount, m_arrReqID.GetSize());
  for (int i = 0; i < n; ++i) {
    if (m_arrReqID.GetAt(i).IsEIDRRID(key)) return 1;
  }
  return 0;
}

int CQVDEIDRBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  if (key == nullptr || m_nReqCount <= 0) return 0;
  // Records answer requests by position, so the first m_nLoadedCount request IDs are the loaded
  // ones.
  const int n = std::min(m_nLoadedCount, m_arrReqID.GetSize());
  for (int i = 0; i < n; ++i) {
    if (m_arrReqID.GetAt(i).IsEIDRRID(key)) return 1;
  }
  return 0;
}

}  // namespace _korva_vi
