// Feeds arbitrary bytes to the image decoder: tile and icon images arrive from
// the network, so no input may crash it or make it take unbounded memory.
#include <cstddef>
#include <cstdint>

#include "platform/graphics/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = korva::DecodeImage(data, size);
  if (image && image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    __builtin_trap();
  return 0;
}
