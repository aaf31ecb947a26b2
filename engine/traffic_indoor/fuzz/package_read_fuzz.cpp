// The traffic package reader over arbitrary bytes delivered in growing
// prefixes, each followed by the reader's queries. Input: byte 0 gives the
// requested key count (1..64), byte 1 the prefix step; the rest is the body
// (see growing_prefixes.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/traffic/CQVIDBinaryPackage.h"
#include "engine/traffic_indoor/fuzz/growing_prefixes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using _korva_vi::CQVDBID;
  const int keys = 1 + data[0] % 64;
  const std::size_t step = 1 + data[1];
  const std::vector<char> body(data + 2, data + size);
  _korva_vi::CQVIDBinaryPackage package;
  package.Init();
  for (int i = 0; i < keys; ++i) {
    CQVDBID key;
    key.kind = 16;
    key.column = static_cast<std::uint32_t>(i);
    package.m_arrReqID.Add(key);
  }
  package.m_nReqCount = keys;
  CQVDBID probe;
  probe.kind = 16;
  traffic_indoor_fuzz::ForEachPrefix(body, step, [&](const std::vector<char>& prefix) {
    package.Read(prefix.data(), static_cast<unsigned>(prefix.size()));
    package.IsHaveReadedData();
    package.IsHaveInvalidIdx();
    package.IsHaveSendedData(&probe);
    package.IsHaveLoadedData(&probe);
  });
  return 0;
}
