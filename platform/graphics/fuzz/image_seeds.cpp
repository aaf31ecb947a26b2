// Seeds for the image decoder's fuzzer: PNG files from our own encoder and
// JPEG files (baseline colour, greyscale, progressive) written through libjpeg.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>  // needs size_t and FILE first

#include "platform/graphics/image_codec.h"
#include "tools/fuzz-seeds/seed_writer.h"

namespace {

std::vector<std::uint8_t> Gradient(int width, int height, int channels) {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c)
        pixels.push_back(static_cast<std::uint8_t>(x * 29 + y * 13 + c * 71));
    }
  }
  return pixels;
}

std::string Png(int width, int height) {
  std::vector<std::uint8_t> rgba = Gradient(width, height, 4);
  // Premultiplied: no colour channel above its alpha.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c)
      rgba[i + c] = static_cast<std::uint8_t>(rgba[i + c] * rgba[i + 3] / 255);
  }
  auto png = korva::EncodePng(rgba.data(), width, height);
  if (!png) std::abort();
  return korva::fuzz_seeds::Bytes(*png);
}

std::string Jpeg(int width, int height, bool grey, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> pixels = Gradient(width, height, info.input_components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = pixels.data() +
                   static_cast<std::size_t>(info.next_scanline) * width * info.input_components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  return korva::fuzz_seeds::WriteSeeds(argc, argv,
                                       {
                                           {"gradient-8x8.png", Png(8, 8)},
                                           {"gradient-17x3.png", Png(17, 3)},
                                           {"pixel.png", Png(1, 1)},
                                           {"colour-16x16.jpg", Jpeg(16, 16, false, false)},
                                           {"grey-9x7.jpg", Jpeg(9, 7, true, false)},
                                           {"progressive-24x8.jpg", Jpeg(24, 8, false, true)},
                                       });
}
