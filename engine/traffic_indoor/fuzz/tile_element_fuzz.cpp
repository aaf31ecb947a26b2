// One traffic tile element over arbitrary bytes and bit widths. Input: byte
// 0 gives the state's bits per value (any width, 0 to 15), bytes 1-2 a
// little-endian u16 n, then n bytes of element shape (fewer when the input
// ends) and the element state in the rest. Each read works on a buffer of
// exactly its size; a refused state leaves every style as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/traffic/CQVIDDataTMPEntity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const int bits = data[0] % 16;
  std::size_t split = 3 + (data[1] | (data[2] << 8));
  if (split > size) split = size;
  const std::vector<char> shape(data + 3, data + split);
  const std::vector<char> state(data + split, data + size);
  _korva_vi::CQVIDDataTMPElement element;
  int error = 0;
  if (element.ReadShape(shape.data(), static_cast<unsigned>(shape.size()), error) != 0) {
    if (!element.arcs.empty()) __builtin_trap();
    return 0;
  }
  if (element.arcs.size() != element.totalArcs || element.totalArcs > 0xFFFF) __builtin_trap();
  std::vector<std::int32_t> before;
  for (const auto& arc : element.arcs) before.push_back(arc.style);
  if (element.ReadState(state.data(), static_cast<unsigned>(state.size()), error, bits) != 0) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (element.arcs[i].style != before[i]) __builtin_trap();
    }
  } else if (bits != 2 && bits != 4 && !element.arcs.empty()) {
    __builtin_trap();
  }
  return 0;
}
