// Seeds for the bitmap loader's fuzzer: small valid file images of every bit
// count the loader reads, with the rows right behind the header or after a gap.
#include <cstdint>

#include "engine/gfx/raster/tests/bitmap_file.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace {

std::string Image(std::uint16_t bitCount, int width, int height, std::uint64_t pixelOffset) {
  raster_test::BitmapFile file;
  file.bitCount = bitCount;
  file.width = width;
  file.height = height;
  file.pixelOffset = pixelOffset;
  const int stride = ((width * bitCount + 31) / 32) * 4;
  for (int i = 0; i < stride * height; ++i)
    file.rows.push_back(static_cast<std::uint8_t>(i * 37 + bitCount));
  return korva::fuzz_seeds::Bytes(file.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {
                                           {"rgba-3x2.bmp", Image(32, 3, 2, 72)},
                                           {"rgb-5x3.bmp", Image(24, 5, 3, 72)},
                                           {"rgb565-4x4.bmp", Image(16, 4, 4, 72)},
                                           {"rgba-2x2-gap.bmp", Image(32, 2, 2, 80)},
                                           {"rgba-1x1.bmp", Image(32, 1, 1, 72)},
                                       });
}
