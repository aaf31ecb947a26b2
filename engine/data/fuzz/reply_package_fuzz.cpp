// The vector reply package over arbitrary bytes arriving in arbitrary
// slices: each slice is appended to the body received so far (as the
// temporary store's receive buffer does) and the whole body is read again,
// followed by every query. Input: byte 0 × 2 gives the requested key count
// (0..510), the low nibble of byte 1 the number k of slice sizes that
// follow (each 1..256 bytes, used in turn); the rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/data/vector/CQVMDBinaryPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using _korva_vi::CQVDBID;
  const int keys = data[0] * 2;
  const std::size_t k = data[1] & 0x0F;
  if (size < 2 + k) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < k; ++i) pieces.push_back(std::size_t{data[2 + i]} + 1);
  if (pieces.empty()) pieces.push_back(size);
  const std::uint8_t* body = data + 2 + k;
  const std::size_t bodySize = size - 2 - k;

  _korva_vi::CQVMDBinaryPackage package;
  package.Init();
  for (int i = 0; i < keys; ++i) {
    CQVDBID key;
    key.kind = 1;
    key.block4 = static_cast<std::uint32_t>(i);
    package.m_arrReqID.Add(key);
  }
  package.m_nReqCount = keys;
  CQVDBID probe;
  probe.kind = 1;

  std::vector<char> received;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < bodySize; ++piece) {
    const std::size_t n = std::min(pieces[piece % pieces.size()], bodySize - at);
    // A fresh buffer of exactly the received size, so a read past it is caught.
    received.insert(received.end(), body + at, body + at + n);
    at += n;
    std::vector<char> copy(received);
    package.Read(copy.data(), static_cast<unsigned>(copy.size()));
    package.IsHaveReadedData();
    package.IsHaveInvalidIdx();
    package.IsHaveSendedData(&probe);
    package.IsHaveLoadedData(&probe);
    if (package.m_nLoadedCount > package.m_nReqCount || package.m_nLoadedCount > 500 ||
        package.m_nPrevLoadedCount > package.m_nLoadedCount) {
      __builtin_trap();
    }
    // Every complete record lies within the bytes received; its head is
    // only looked at there.
    for (int i = 0; i < package.m_nLoadedCount; ++i) {
      const int length = package.m_nRecordLength[i];
      if (length < 1) continue;
      const char* start = package.m_pRecord[i];
      if (start == nullptr ||
          static_cast<std::size_t>(start - copy.data()) + static_cast<std::size_t>(length) >
              copy.size()) {
        __builtin_trap();
      }
      const auto head = _korva_vi::VectorTileHead::Of(reinterpret_cast<const unsigned char*>(start),
                                                      static_cast<std::uint64_t>(length));
      if (head) head->Decodable(static_cast<std::uint64_t>(length));
    }
  }
  return 0;
}
