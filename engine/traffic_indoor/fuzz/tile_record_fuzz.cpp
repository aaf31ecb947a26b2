// Traffic tile records over arbitrary bytes. Input: a little-endian u16 n,
// then a shape record of n bytes (fewer when the input ends) and a state
// record of the rest. The shape record is decoded, then its own bytes and
// the state record are read as its state; each read works on a buffer of
// exactly its size so that a read past it is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/traffic_indoor/traffic/CQVIDDataTMPEntity.h"

namespace {

// What every decoded tile holds, whatever the input was.
void Check(const _korva_vi::CQVIDDataTMPEntity& tile) {
  for (const auto& element : tile.elements) {
    if (element.totalArcs == 0 || element.totalArcs > 0xFFFF ||
        element.totalArcs != element.arcs.size()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  std::size_t split = 2 + (data[0] | (data[1] << 8));
  if (split > size) split = size;
  const std::vector<char> shape(data + 2, data + split);
  const std::vector<char> state(data + split, data + size);
  _korva_vi::CQVIDDataTMPEntity tile;
  int error = 0;
  if (tile.ReadShape(shape.data(), static_cast<unsigned>(shape.size()), error) != 0) {
    if (error == 0 || !tile.elements.empty()) __builtin_trap();
    return 0;
  }
  Check(tile);
  _korva_vi::CQVIDDataTMPEntity own = tile;
  if (own.ReadState(shape.data(), static_cast<unsigned>(shape.size()), error) == 0) Check(own);
  if (tile.ReadState(state.data(), static_cast<unsigned>(state.size()), error) == 0) Check(tile);
  tile.IsDataExpired();
  return 0;
}
