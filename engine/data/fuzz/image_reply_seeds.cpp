// Writes the starting corpus of the image reply fuzzer into the folder given
// as the only argument: datagen satellite replies and heat-map packages of
// images, empty tiles and unanswered keys, in the fuzzer's layout (package
// bit and key count / 2, slice sizes, body).
#include "tools/datagen/images.h"
#include "tools/datagen/replies.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace dg = korva::datagen;

int main(int argc, char** argv) {
  const dg::Bytes png = dg::encode_png(dg::pattern_image(8, 8, 3));
  const dg::Bytes satellite =
      dg::SatelliteReply().image(png).no_image().code(-1).image(dg::Bytes(30, 9)).encode();
  const dg::Bytes heatMap =
      dg::HeatMapPackage(2, 600).image(png).empty_tile().code(-3).image(png).encode();
  dg::Bytes whole{4 << 1, 0};
  dg::append(whole, satellite);
  dg::Bytes slices{(4 << 1) | 1, 2, 6, 40};
  dg::append(slices, heatMap);
  dg::Bytes few{(1 << 1) | 1, 1, 0};
  dg::append(few, heatMap);
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {{"satellite", korva::fuzz_seeds::Bytes(whole)},
                                        {"heatmap-slices", korva::fuzz_seeds::Bytes(slices)},
                                        {"heatmap-few-keys", korva::fuzz_seeds::Bytes(few)}});
}
