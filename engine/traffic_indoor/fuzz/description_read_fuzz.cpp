// Building description records over arbitrary bytes, plain and packed.
// Input: byte 0 picks the form. Even: the rest is the record as it is. Odd:
// the rest is a 16-byte head and a payload; the payload is packed with zlib
// and the head's stored size becomes the packed size, so the decoder runs
// over arbitrary inflated payloads. Bit 1 of byte 0 keeps the head's payload
// size as given (sizes that disagree with the inflation); else it becomes
// the true size. Every record is copied to an exact-size buffer so a read
// past it is caught, then the description is copied and its links queried.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"

namespace {

void PutLe32(std::vector<char>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

bool Pack(const std::uint8_t* data, std::size_t size, bool keepSize, std::vector<char>& record) {
  constexpr std::size_t kHead = 16;
  if (size < kHead) return false;
  const std::size_t payload = size - kHead;
  uLongf packed = compressBound(static_cast<uLong>(payload));
  record.assign(kHead + packed, 0);
  if (compress(reinterpret_cast<Bytef*>(record.data() + kHead), &packed, data + kHead,
               static_cast<uLong>(payload)) != Z_OK) {
    return false;
  }
  record.resize(kHead + packed);
  for (std::size_t i = 0; i < kHead; ++i) record[i] = static_cast<char>(data[i]);
  PutLe32(record, 8, static_cast<std::uint32_t>(packed));
  if (!keepSize) PutLe32(record, 12, static_cast<std::uint32_t>(payload));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  std::vector<char> record;
  if ((mode & 1) == 0) {
    record.assign(data + 1, data + size);
  } else if (!Pack(data + 1, size - 1, (mode & 2) != 0, record)) {
    return 0;
  }
  _korva_vi::CQVDEBaseIDRDes des;
  if (des.Read(record.data(), static_cast<unsigned>(record.size())) == 0) return 0;
  _korva_vi::CQVDEBaseIDRDes copy(des);
  copy = des;
  _korva_vi::CVArray<_korva_vi::CVString> links;
  for (int i = 0; i < des.m_arrFloorNames.GetSize(); ++i) {
    _korva_vi::CVString key = des.m_strBuildingId;
    key += "|";
    key += des.m_arrFloorNames[i];
    des.GetFloorLinks(key, links);
  }
  return 0;
}
