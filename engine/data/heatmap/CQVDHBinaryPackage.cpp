/*
 * Reads the 12-byte head of a heat-map reply and leaves the entries to the shared record reader.
 * Read answers `length` even when the head is incomplete or nothing was requested, so progress
 * shows in the counts alone.
 */
#include "engine/data/heatmap/CQVDHBinaryPackage.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

unsigned CQVDHBinaryPackage::Read(const char* data, unsigned length) {
  if (data == nullptr || length < 12 || m_nReqCount <= 0) return length;
  if (le_fields::U32(data) > length) return length;
  m_nVersion = le_fields::I32(data + 4);
  m_nTimeToLive = le_fields::I32(data + 8);
  ReadOffsetTableReply(data, length, 12, kMaxEntry);
  return length;
}

int CQVDHBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  return SameAsRequested(key, &CQVDBID::IsEDOMRID);
}

int CQVDHBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  return SameAsLoaded(key, &CQVDBID::IsEDOMRID);
}

}  // namespace _korva_vi
