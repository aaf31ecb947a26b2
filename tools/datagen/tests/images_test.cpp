/*
 * These tests encode small generated images as PNG, JPEG and GIF and read them back by other means
 * than the encoder. PNG and JPEG go through libpng and libjpeg, and the GIF through a small
 * decoder written here. PNG must return identical pixels, JPEG may differ slightly, and GIF is
 * compared as a list of colour indices. The last test checks the rounding of alpha
 * premultiplication.
 */
#include "tools/datagen/images.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace korva::datagen {
namespace {

TEST(Images, PngKeepsEveryPixelAndChannel) {
  const Rgba img = pattern_image(37, 19, 3);
  const Bytes png = encode_png(img);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
  png_image read{};
  read.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&read, png.data(), png.size()));
  // The output format must be chosen before the buffer is sized, because PNG_IMAGE_SIZE depends on
  // it. The row stride of 0 passed below means tightly packed rows.
  read.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(read));
  ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
  EXPECT_EQ(read.width, 37u);
  EXPECT_EQ(read.height, 19u);
  EXPECT_EQ(pixels, img.pixels);
  // A 2 by 2 image needs 16 bytes, so a buffer of 3 is refused with an empty result.
  EXPECT_TRUE(encode_png(Rgba{2, 2, Bytes(3)}).empty());
}

TEST(Images, JpegDecodesToTheSameSizeAndNearlyTheSameColour) {
  const Bytes jpeg = encode_jpeg(solid_image(16, 8, 200, 40, 90));
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before the decompressor is created, since creation can
  // already report errors through it.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  jpeg_start_decompress(&d);
  EXPECT_EQ(d.output_width, 16u);
  EXPECT_EQ(d.output_height, 8u);
  Bytes row(d.output_width * d.output_components);
  JSAMPROW rows[1] = {row.data()};
  jpeg_read_scanlines(&d, rows, 1);
  // JPEG is lossy, so even a flat colour may come back a few steps off.
  EXPECT_NEAR(row[0], 200, 4);
  EXPECT_NEAR(row[1], 40, 4);
  EXPECT_NEAR(row[2], 90, 4);
  // One of the 8 rows was read, and finishing normally would be an error while rows remain, so
  // decoding is aborted before the object is destroyed.
  jpeg_abort_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// An LZW reader for the GIF's image data, independent of the writer.
std::vector<int> gif_indices(const Bytes& gif) {
  std::size_t at = 6 + 7 + 6 + 10;  // header, screen, 2-colour table, descriptor
  const int min_size = gif[at++];
  Bytes data;
  // The data comes in blocks with a length byte in front, and a length of 0 ends it. Joining them
  // first lets codes run across block borders.
  while (gif[at] != 0) {
    const std::size_t n = gif[at++];
    data.insert(data.end(), gif.begin() + static_cast<std::ptrdiff_t>(at),
                gif.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  const int clear = 1 << min_size, end = clear + 1;
  std::vector<std::vector<int>> table;
  const auto reset = [&] {
    table.clear();
    // The clear and end codes get placeholder entries, so that a code equals its index in the
    // table.
    for (int i = 0; i < clear + 2; ++i) table.push_back({i});
  };
  reset();
  int width = min_size + 1;
  std::size_t bit = 0;
  std::vector<int> out, prev;
  while (bit + static_cast<std::size_t>(width) <= data.size() * 8) {
    int code = 0;
    // Codes are packed starting from the lowest bit of each byte.
    for (int i = 0; i < width; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (code == clear) {
      reset();
      width = min_size + 1;
      prev.clear();
      continue;
    }
    if (code == end) break;
    std::vector<int> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[static_cast<std::size_t>(code)];
    } else {
      // A code may name the entry that is just about to be added. That entry is the previous
      // string plus its own first index.
      entry = prev;
      entry.push_back(prev.at(0));
    }
    if (!prev.empty()) {
      std::vector<int> added = prev;
      added.push_back(entry[0]);
      table.push_back(added);
      // The width grows once the table fills the current code range. With min_size 2 the table
      // starts at 6 entries and 3 bits; the first code adds nothing, so the third brings it to 8
      // and the next code has 4 bits.
      if (table.size() == (1u << width) && width < 12) ++width;
    }
    out.insert(out.end(), entry.begin(), entry.end());
    prev = entry;
  }
  return out;
}

TEST(Images, AMinimalGifHoldsItsPixelsAsTwoColours) {
  Rgba img = solid_image(5, 3, 0, 0, 0);
  for (std::size_t i : {1, 2, 7, 14}) {
    // Three channels are set and alpha is left alone, which turns the chosen pixels white. Pixel 7
    // is column 2 of the second row.
    for (std::size_t c = 0; c < 3; ++c) img.pixels[i * 4 + c] = 255;
  }
  const Bytes gif = encode_gif(img);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(gif[6], 5);
  EXPECT_EQ(gif[8], 3);
  EXPECT_EQ(gif.back(), 0x3B);
  const std::vector<int> expected = {0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(gif_indices(gif), expected);
}

TEST(Images, PremultipliedChannelsRoundToNearest) {
  Rgba img{3, 1, {127, 255, 10, 128, 200, 100, 50, 0, 9, 8, 7, 255}};
  const Bytes pre = premultiplied(img);
  // 127 × 128 / 255 = 63.75 rounds to 64, and 10 gives 5.02, so 5. Alpha 0 clears the colour and
  // alpha 255 leaves it unchanged.
  EXPECT_EQ(pre, (Bytes{64, 128, 5, 128, 0, 0, 0, 0, 9, 8, 7, 255}));
  // Undone as the custom tile engine does (c × 255 / a), the channel comes back.
  EXPECT_EQ(pre[0] * 255 / pre[3], 127);
}

}  // namespace
}  // namespace korva::datagen
