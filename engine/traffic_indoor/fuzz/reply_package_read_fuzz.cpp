// The indoor reply package over arbitrary bytes delivered in growing
// prefixes, each followed by the package's queries. Input: byte 0 gives the
// requested key count (0..255), byte 1 the prefix step, bit 0 of byte 2 the
// force flag; the rest is the body (see growing_prefixes.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEIDRBinaryPackage.h"
#include "engine/traffic_indoor/fuzz/growing_prefixes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  using _korva_vi::CQVDBID;
  const int keys = data[0];
  const std::size_t step = 1 + data[1];
  const int force = data[2] & 1;
  const std::vector<char> body(data + 3, data + size);
  _korva_vi::CQVDEIDRBinaryPackage package;
  package.Init();
  for (int i = 0; i < keys; ++i) {
    CQVDBID key;
    key.kind = 4112;
    key.block1 = static_cast<std::uint32_t>(i);
    package.m_arrReqID.Add(key);
  }
  package.m_nReqCount = keys;
  CQVDBID probe;
  probe.kind = 4112;
  traffic_indoor_fuzz::ForEachPrefix(body, step, [&](const std::vector<char>& prefix) {
    package.Read(prefix.data(), static_cast<unsigned>(prefix.size()), force);
    package.IsHaveReadedData();
    package.IsHaveInvalidIdx();
    package.IsHaveSendedData(&probe);
    package.IsHaveLoadedData(&probe);
    // Every loaded record lies within the bytes read.
    for (int i = 0; i < package.m_nLoadedCount; ++i) {
      const int length = package.m_nRecordLength[i];
      if (length < 1) continue;
      const char* start = package.m_pRecord[i];
      if (start == nullptr ||
          static_cast<std::size_t>(start - prefix.data()) + static_cast<std::size_t>(length) >
              prefix.size()) {
        __builtin_trap();
      }
    }
  });
  return 0;
}
