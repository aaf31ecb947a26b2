/*
 * Reads a satellite reply through the shared offset-table reader, where the entry count follows
 * the 4-byte data offset, and answers by IsEDOMRID, the satellite identity of a key, whether a
 * tile was requested or has already arrived.
 */
#include "engine/data/satellite/CQVDDBinaryPackage.h"

namespace _korva_vi {

int CQVDDBinaryPackage::Init() {
  Release();
  return 1;
}

void CQVDDBinaryPackage::Release() { ClearRecords(); }

unsigned CQVDDBinaryPackage::Read(const char* data, unsigned length) {
  ReadOffsetTableReply(data, length, 4, kMaxEntry);
  return length;
}

int CQVDDBinaryPackage::IsHaveReadedData() const { return CompletedMore() ? 1 : 0; }

int CQVDDBinaryPackage::IsHaveInvalidIdx() const { return HasEmptyCompleted() ? 1 : 0; }

int CQVDDBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  return SameAsRequested(key, &CQVDBID::IsEDOMRID);
}

int CQVDDBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  return SameAsLoaded(key, &CQVDBID::IsEDOMRID);
}

}  // namespace _korva_vi
