// The satellite and heat-map reply packages over arbitrary bytes arriving in
// arbitrary slices: each slice is appended to the body received so far (as
// the stores' receive buffers do) and the whole body is read again. Input:
// byte 0's low bit picks the package (0 satellite, 1 heat map) and the rest
// of it × 2 gives the requested key count (0..254), the low nibble of byte 1
// the number k of slice sizes that follow (each 1..256 bytes, used in
// turn); the rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/data/satellite/CQVDDBinaryPackage.h"
#include "engine/data/heatmap/CQVDHBinaryPackage.h"

namespace {

template <class Package>
void Run(int keys, const std::vector<std::size_t>& pieces, const std::uint8_t* body,
         std::size_t bodySize, std::int32_t maxEntry) {
  using _korva_vi::CQVDBID;
  Package package;
  for (int i = 0; i < keys; ++i) {
    CQVDBID key;
    key.kind = 256;
    key.column = static_cast<std::uint32_t>(i);
    package.m_arrReqID.Add(key);
  }
  package.m_nReqCount = keys;
  CQVDBID probe;
  probe.kind = 256;

  std::vector<char> received;
  std::size_t at = 0;
  for (std::size_t piece = 0; at < bodySize; ++piece) {
    const std::size_t n = std::min(pieces[piece % pieces.size()], bodySize - at);
    received.insert(received.end(), body + at, body + at + n);
    at += n;
    // A fresh buffer of exactly the received size, so a read past it is caught.
    std::vector<char> copy(received);
    package.Read(copy.data(), static_cast<unsigned>(copy.size()));
    package.IsHaveSendedData(&probe);
    package.IsHaveLoadedData(&probe);
    if (package.m_nLoadedCount > package.m_nReqCount || package.m_nLoadedCount > 500 ||
        package.m_nPrevLoadedCount > package.m_nLoadedCount) {
      __builtin_trap();
    }
    // Every complete entry with data lies within the bytes received.
    for (int i = 0; i < package.m_nLoadedCount; ++i) {
      const int length = package.m_nRecordLength[i];
      const char* start = package.m_pRecord[i];
      if (start == nullptr) continue;
      if (length < 1 || length > maxEntry || start < copy.data() ||
          static_cast<std::size_t>(start - copy.data()) + static_cast<std::size_t>(length) >
              copy.size()) {
        __builtin_trap();
      }
      volatile char last = start[length - 1];
      (void)last;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool heatMap = (data[0] & 1) != 0;
  const int keys = (data[0] >> 1) * 2;
  const std::size_t k = data[1] & 0x0F;
  if (size < 2 + k) return 0;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < k; ++i) pieces.push_back(std::size_t{data[2 + i]} + 1);
  if (pieces.empty()) pieces.push_back(size);
  const std::uint8_t* body = data + 2 + k;
  const std::size_t bodySize = size - 2 - k;
  if (heatMap) {
    Run<_korva_vi::CQVDHBinaryPackage>(keys, pieces, body, bodySize,
                                       _korva_vi::CQVDHBinaryPackage::kMaxEntry);
  } else {
    Run<_korva_vi::CQVDDBinaryPackage>(keys, pieces, body, bodySize,
                                       _korva_vi::CQVDDBinaryPackage::kMaxEntry);
  }
  return 0;
}
