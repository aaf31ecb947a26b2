// The ".dat" header of offline indoor packages over arbitrary bytes: the
// read, every level's entry and a copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEIDRInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so a read past the input is caught.
  const std::vector<char> bytes(data, data + size);
  _korva_vi::CQVDEIDRInfo info;
  if (info.Read(bytes.data(), static_cast<unsigned>(bytes.size())) == 0) return 0;
  const _korva_vi::CQVDEIDRInfo copy = info;
  std::uint16_t index = 0, start = 0, dataLevel = 0;
  for (unsigned level = 0; level <= 0xFFFF; level += level < 32 ? 1 : 4093) {
    if (copy.GetLayer(static_cast<std::uint16_t>(level), index, start, dataLevel) &&
        index >= copy.m_layers.size()) {
      __builtin_trap();
    }
  }
  return 0;
}
