/*
 * Adapts the shared reply reader to vector tiles and checks the head of a stored tile record.
 * After each Read the owner can ask which entries are complete. A record's head is parsed by Of,
 * and Decodable then tells whether its payload can be unpacked.
 */
#include "engine/data/vector/CQVMDBinaryPackage.h"

#include "engine/data/le_fields.h"

namespace _korva_vi {

int CQVMDBinaryPackage::Init() {
  Release();
  return 1;
}

void CQVMDBinaryPackage::Release() { ClearRecords(); }

unsigned CQVMDBinaryPackage::Read(const char* data, unsigned length) {
  ReadLengthTableReply(data, length, true);
  return length;
}

int CQVMDBinaryPackage::IsHaveReadedData() const { return CompletedMore() ? 1 : 0; }

int CQVMDBinaryPackage::IsHaveInvalidIdx() const { return HasEmptyCompleted() ? 1 : 0; }

int CQVMDBinaryPackage::IsHaveSendedData(const CQVDBID* key) const {
  return SameAsRequested(key, &CQVDBID::IsEMapRID);
}

int CQVMDBinaryPackage::IsHaveLoadedData(const CQVDBID* key) const {
  return SameAsLoaded(key, &CQVDBID::IsEMapRID);
}

std::optional<VectorTileHead> VectorTileHead::Of(const unsigned char* data, std::uint64_t length) {
  if (data == nullptr || length < kSize) return std::nullopt;
  VectorTileHead head;
  head.version = le_fields::I32(data);
  head.format = le_fields::I32(data + 4);
  head.rawLength = le_fields::U32(data + 8);
  head.packedLength = le_fields::U32(data + 12);
  return head;
}

bool VectorTileHead::Decodable(std::uint64_t recordLength) const {
  if (!KnownFormat() || rawLength == 0 || rawLength > kMaxRawLength) return false;
  if (packedLength != 0 && packedLength >= rawLength) return false;
  const std::uint64_t payload = packedLength != 0 ? packedLength : rawLength;
  // With raw length 1000 and packed length 600 a record needs at least 616 bytes; a longer one
  // passes too. Comparing with kSize first keeps the unsigned subtraction from wrapping on a short
  // record.
  return recordLength >= kSize && recordLength - kSize >= payload;
}

}  // namespace _korva_vi
