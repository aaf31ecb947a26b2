// Test images made with libpng and libjpeg themselves, so a decoder under test
// is never checked against bytes from its own encoder.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace korva::testing {

using Bytes = std::vector<std::uint8_t>;

// Straight-alpha RGBA rows, top row first.
inline Bytes MakePng(int w, int h, const Bytes& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// What a hand-made PNG says of its samples' coding.
enum class PngGamma { kNone, kSrgb, kGamma45455, kLinear };

// A PNG of `depth` (8 or 16) bits per sample and libpng colour type `type`;
// `samples` holds every channel of every pixel, top row first, in the file's
// own range (0..255 or 0..65535). Written through libpng's own writer with
// just the chunks `gamma` asks for.
inline Bytes MakeRawPng(int w, int h, int depth, int type, const std::vector<unsigned>& samples,
                        PngGamma gamma = PngGamma::kNone) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  const std::size_t perRow = samples.size() / h;
  const std::size_t bytesPerSample = depth == 16 ? 2 : 1;
  Bytes row(perRow * bytesPerSample);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  switch (gamma) {
    case PngGamma::kNone: break;
    case PngGamma::kSrgb: png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL); break;
    case PngGamma::kGamma45455: png_set_gAMA_fixed(png, info, 45455); break;
    case PngGamma::kLinear: png_set_gAMA_fixed(png, info, PNG_FP_1); break;
  }
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < perRow; ++i) {
      const unsigned v = samples[y * perRow + i];
      if (depth == 16) {
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);  // PNG samples are big-endian
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      } else {
        row[i] = static_cast<std::uint8_t>(v);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Grey JPEG without chroma subsampling at quality 100: flat 8x8 blocks decode
// to exactly their value.
inline Bytes MakeGreyJpeg(int w, int h, const std::vector<std::uint8_t>& grey) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  for (int i = 0; i < cinfo.num_components; ++i)
    cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(w * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < w; ++x)
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey[cinfo.next_scanline * w + x];
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + memSize);
  std::free(mem);
  return out;
}

}  // namespace korva::testing
