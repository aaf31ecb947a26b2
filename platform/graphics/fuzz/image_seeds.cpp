// Seeds for the image decoder's fuzzer: PNG and JPEG files from the fixture
// writer (tools/datagen) in a few sizes and qualities, and a GIF, which the
// decoder must refuse.
#include "tools/datagen/images.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;
using korva::fuzz_seeds::Bytes;

int main(int argc, char** argv) {
  return korva::fuzz_seeds::WriteSeeds(
      argc, argv,
      {
          {"pattern-8x8.png", Bytes(dg::encode_png(dg::pattern_image(8, 8)))},
          {"pattern-17x3.png", Bytes(dg::encode_png(dg::pattern_image(17, 3, 5)))},
          {"pixel.png", Bytes(dg::encode_png(dg::solid_image(1, 1, 9, 8, 7, 128)))},
          {"pattern-16x16.jpg", Bytes(dg::encode_jpeg(dg::pattern_image(16, 16)))},
          {"pattern-9x7-q30.jpg", Bytes(dg::encode_jpeg(dg::pattern_image(9, 7, 3), 30))},
          {"two-colour-4x4.gif", Bytes(dg::encode_gif(dg::pattern_image(4, 4)))},
      });
}
