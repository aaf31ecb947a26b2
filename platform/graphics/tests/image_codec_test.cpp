/*
 * Checks the codec's decoding, header reading and PNG writing against images that the fixtures
 * build with libpng and libjpeg. Most tests build the bytes in memory, pass them to DecodeImage or
 * ReadImageSize, and compare exact pixels, sizes or the presence of an error message. Damaged
 * inputs are made by patching or cutting a good file, so each case differs from a readable image
 * in a known way. Only the round-trip test touches the disk.
 */
#include "platform/graphics/image_codec.h"
#include "platform/graphics/tests/image_fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

using korva::testing::Bytes;
using korva::testing::MakeGreyJpeg;
using korva::testing::MakePng;
using korva::testing::MakeRawPng;
using korva::testing::PngGamma;

}  // namespace

TEST(ImageCodec, PngDecodesOntoTransparentWhiteWithPremultipliedAlpha) {
  // Opaque red, fully transparent green, half-transparent red.
  const Bytes png = MakePng(3, 1, {255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 128});
  auto image = korva::DecodeImage(png.data(), png.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(3, image->width);
  EXPECT_EQ(1, image->height);
  // Source-over adds the canvas times (1 - alpha) to the premultiplied colour. Half-transparent
  // red is 128, 0, 0 and gains 255 * 127 / 255 = 127 per colour channel, giving 255, 127, 127;
  // alpha gains nothing and stays 128.
  const Bytes expected = {255, 0, 0, 255, 255, 255, 255, 0, 255, 127, 127, 128};
  EXPECT_EQ(expected, image->pixels);
}

// 16-bit samples are sRGB-coded unless a chunk says otherwise, as 8-bit ones
// are: each file decodes as its 8-bit twin (every sample v written as v *
// 257) does, and an sRGB or 1/2.2 gAMA chunk changes nothing. A gAMA of 1.0
// (linear samples) is followed at both depths alike.
TEST(ImageCodec, SixteenBitPngSamplesAreSrgbCodedUnlessTheFileSaysOtherwise) {
  struct Type {
    const char* name;
    int type;
    std::vector<unsigned> samples;  // two pixels, 8-bit values
    Bytes opaque;                   // the first pixel, decoded
  } types[] = {
      {"grey", PNG_COLOR_TYPE_GRAY, {0x80, 200}, {128, 128, 128, 255}},
      {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, {0x80, 255, 200, 128}, {128, 128, 128, 255}},
      {"rgb", PNG_COLOR_TYPE_RGB, {200, 30, 40, 0x80, 0x80, 0x80}, {200, 30, 40, 255}},
      {"rgba",
       PNG_COLOR_TYPE_RGB_ALPHA,
       {200, 30, 40, 255, 0x80, 0x80, 0x80, 128},
       {200, 30, 40, 255}},
  };
  struct Chunk {
    const char* name;
    PngGamma gamma;
  } chunks[] = {{"no chunk", PngGamma::kNone},
                {"sRGB", PngGamma::kSrgb},
                {"gAMA 1/2.2", PngGamma::kGamma45455},
                {"gAMA 1.0", PngGamma::kLinear}};
  for (const Type& t : types) {
    for (const Chunk& c : chunks) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.name);
      std::vector<unsigned> wide;
      // Multiplying by 257 repeats the byte in both halves of the sample: 0x80 becomes 0x8080 and
      // 255 becomes 65535, so both depths stand for the same fraction of full scale.
      for (unsigned v : t.samples) wide.push_back(v * 257);
      const Bytes png8 = MakeRawPng(2, 1, 8, t.type, t.samples, c.gamma);
      const Bytes png16 = MakeRawPng(2, 1, 16, t.type, wide, c.gamma);
      auto narrow = korva::DecodeImage(png8.data(), png8.size());
      auto deep = korva::DecodeImage(png16.data(), png16.size());
      ASSERT_TRUE(narrow);
      ASSERT_TRUE(deep);
      ASSERT_EQ(8u, deep->pixels.size());
      // The first pixel is opaque in every type, so the canvas adds nothing and its bytes can be
      // written by hand. The second, partly transparent where there is alpha, is compared only
      // between depths.
      const Bytes first(deep->pixels.begin(), deep->pixels.begin() + 4);
      // Linear samples get brighter when coded as sRGB: grey 128 comes out near 188, well past the
      // margin of 20.
      if (c.gamma == PngGamma::kLinear) {
        // Brightened on the way to sRGB, within a step of the 8-bit twin
        // (whose gamma table has 8-bit steps).
        EXPECT_GT(first[1], t.opaque[1] + 20);
        for (std::size_t i = 0; i < 8; ++i)
          EXPECT_NEAR(narrow->pixels[i], deep->pixels[i], 1) << "byte " << i;
      } else {
        EXPECT_EQ(t.opaque, first);
        EXPECT_EQ(narrow->pixels, deep->pixels);
      }
    }
  }
}

TEST(ImageCodec, JpegDecodesFlatBlocksToExactBytesTopRowFirst) {
  // 16 x 16: top 8 rows 0x20 | 0xE0, bottom 8 rows 0x80 | 0x40.
  std::vector<std::uint8_t> grey(16 * 16);
  // Each quadrant is one 8 x 8 JPEG block of a single value, which is what lets the bytes be
  // compared exactly. The four values differ, so a flipped or mirrored result fails.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      grey[y * 16 + x] = y < 8 ? (x < 8 ? 0x20 : 0xE0) : (x < 8 ? 0x80 : 0x40);
  const Bytes jpeg = MakeGreyJpeg(16, 16, grey);
  auto image = korva::DecodeImage(jpeg.data(), jpeg.size());
  ASSERT_TRUE(image);
  ASSERT_EQ(16, image->width);
  ASSERT_EQ(16, image->height);
  for (int i = 0; i < 256; ++i) {
    const Bytes px(image->pixels.begin() + 4 * i, image->pixels.begin() + 4 * i + 4);
    ASSERT_EQ((Bytes{grey[i], grey[i], grey[i], 255}), px) << "pixel " << i;
  }
}

TEST(ImageCodec, BadInputIsRefusedWithAMessage) {
  const Bytes png = MakePng(4, 4, Bytes(64, 200));
  const Bytes jpeg = MakeGreyJpeg(8, 8, std::vector<std::uint8_t>(64, 90));
  // A PNG header claiming 100000 x 100000 pixels, with a valid chunk CRC.
  Bytes huge = png;
  // Both sizes are big-endian: 0x000186A0 is 100000. Their product, 10^10, is far above
  // kMaxImagePixels.
  const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(&huge[16], dims, 8);
  // The IHDR type starts at byte 12, and its CRC covers 4 type bytes plus 13 data bytes, hence 17.
  // The CRC itself sits at byte 29, high byte first.
  const uLong crc = crc32(0, &huge[12], 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  Bytes corruptPng = png;
  // The first 33 bytes (signature and IHDR) and the closing 12-byte IEND stay whole, so the header
  // still reads and the damage is met later.
  for (std::size_t i = 40; i < corruptPng.size() - 12; ++i) corruptPng[i] ^= 0x5A;
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"not an image", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"truncated png", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"corrupt png data", corruptPng},
      {"oversized png", huge},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + 20)},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, so a message left by an earlier failure cannot pass for this
    // one.
    std::string error;
    EXPECT_FALSE(korva::DecodeImage(c.bytes.data(), c.bytes.size(), &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// Sizes come from the headers alone: a PNG declaring 100000 x 100000 pixels
// is measured without a pixel being decoded.
TEST(ImageCodec, SizesAreReadFromTheHeadersAlone) {
  // The same patched header that DecodeImage refuses as oversized must still be measured here: the
  // pixel limit belongs to decoding.
  Bytes huge = MakePng(4, 4, Bytes(64, 200));
  const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(&huge[16], dims, 8);
  const uLong crc = crc32(0, &huge[12], 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const Bytes jpeg = MakeGreyJpeg(24, 8, std::vector<std::uint8_t>(24 * 8, 90));
  struct Case {
    const char* name;
    Bytes bytes;
    // nullopt marks a header that must not read. The PNG cut at 20 bytes still holds its whole
    // width (bytes 16 to 19) but none of its height.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"png", MakePng(3, 2, Bytes(24, 1)), std::pair{3u, 2u}},
      {"png declaring 100000 x 100000", huge, std::pair{100000u, 100000u}},
      {"jpeg", jpeg, std::pair{24u, 8u}},
      {"jpeg cut inside its header", Bytes(jpeg.begin(), jpeg.begin() + 20), std::nullopt},
      {"png cut inside its header", Bytes(huge.begin(), huge.begin() + 20), std::nullopt},
      {"not an image", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size = korva::ReadImageSize(c.bytes.data(), c.bytes.size());
    // Once both sides agree on having a value, testing one of them is enough before dereferencing
    // both.
    ASSERT_EQ(c.size.has_value(), size.has_value()) << c.name;
    if (size) EXPECT_EQ(*c.size, std::pair(size->width, size->height)) << c.name;
  }
}

TEST(ImageCodec, PngFileRoundTripsAndAFailedWriteIsReported) {
  // Every alpha is 255, so converting to straight alpha and back loses nothing and the bytes must
  // match exactly.
  const Bytes pixels = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
  const char* home = std::getenv("KORVA_HOME");
  const std::filesystem::path dir = home != nullptr ? home : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "roundtrip.png").string();
  ASSERT_TRUE(korva::WritePngFile(path, pixels.data(), 2, 2));
  std::ifstream f(path, std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto image = korva::DecodeImage(file.data(), file.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(pixels, image->pixels);

  std::string error;
  // The "missing" directory is not created by this test, so the write has nowhere to put its file.
  EXPECT_FALSE(
      korva::WritePngFile((dir / "missing" / "x.png").string(), pixels.data(), 2, 2, &error));
  EXPECT_FALSE(error.empty());
  // A zero width is refused by the encoder itself, here without an error string to fill.
  EXPECT_FALSE(korva::EncodePng(pixels.data(), 0, 2));
}
