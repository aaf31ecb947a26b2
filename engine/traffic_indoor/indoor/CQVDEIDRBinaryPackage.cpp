/*
 * Adapts the shared length-table reader to indoor keys: Read takes in the reply so far, and the
 * queries then report on its records and keys.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRBinaryPackage.h"

namespace _korva_vi {

int CQVDEIDRBinaryPackage::Init() {
  Release();
  return 1;
}

void CQVDEIDRBinaryPackage::Release() { ClearRecords(); }

unsigned CQVDEIDRBinaryPackage::Read(const char* data, unsigned length, int force) {
  // The bounds of the table hold with or without `force`: only the match
  // with the request may be waived.
  ReadLengthTableReply(data, length, force == 0);
  return length;
}

int CQVDEIDRBinaryPackage::IsHaveReadedData() const { return CompletedMore() ? 1 : 0; }

int CQVDEIDRBinaryPackage::IsHaveInvalidIdx() const { return HasEmptyCompleted() ? 1 : 0; }

int CQVDEIDRBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  if (key == nullptr) return 0;
  // Compares all requested keys; IsHaveLoadedData stops at the loaded count, which works because
  // records follow request order.
  return AnyRequested(m_nReqCount, [key](const CQVDBID& id) { return id.IsEIDRRID(key) != 0; }) ? 1
                                                                                                : 0;
}

int CQVDEIDRBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  // A forced Read can load records without any requested key, so there would be no keys to
  // compare.
  if (key == nullptr || m_nReqCount <= 0) return 0;
  return AnyRequested(m_nLoadedCount, [key](const CQVDBID& id) { return id.IsEIDRRID(key) != 0; })
             ? 1
             : 0;
}

}  // namespace _korva_vi
