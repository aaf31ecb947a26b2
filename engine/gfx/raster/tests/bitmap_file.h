// Bitmap file images for the raster tests: a 14-byte file header (two magic
// bytes, the rest unused), the 72-byte information header, then the rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace raster_test {

struct BitmapFile {
  std::uint8_t magic[2] = {0x42, 0x4d};
  std::uint16_t bitCount = 32;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint64_t pixelOffset = 72;  // from the information header
  std::uint64_t coloursImportant = 0;
  std::vector<std::uint8_t> rows;  // bottom row first, stride-padded

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out(14 + 72, 0);
    out[0] = magic[0];
    out[1] = magic[1];
    std::uint8_t* h = out.data() + 14;
    std::memcpy(h + 0, &pixelOffset, 8);
    std::memcpy(h + 8, &width, 4);
    std::memcpy(h + 12, &height, 4);
    const std::uint16_t planes = 1;
    std::memcpy(h + 16, &planes, 2);
    std::memcpy(h + 18, &bitCount, 2);
    std::memcpy(h + 56, &coloursImportant, 8);
    if (pixelOffset > 72 && pixelOffset < 4096) out.resize(14 + pixelOffset, 0);
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
  }
};

}  // namespace raster_test
