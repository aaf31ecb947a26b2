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
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

using korva::testing::Bytes;
using korva::testing::MakeGreyJpeg;
using korva::testing::MakePng;

}  // namespace

TEST(ImageCodec, PngDecodesOntoTransparentWhiteWithPremultipliedAlpha) {
  // Opaque red, fully transparent green, half-transparent red.
  const Bytes png = MakePng(3, 1, {255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 128});
  auto image = korva::DecodeImage(png.data(), png.size());
  ASSERT_TRUE(image);
  EXPECT_EQ(3, image->width);
  EXPECT_EQ(1, image->height);
  const Bytes expected = {255, 0, 0, 255, 255, 255, 255, 0, 255, 127, 127, 128};
  EXPECT_EQ(expected, image->pixels);
}

TEST(ImageCodec, JpegDecodesFlatBlocksToExactBytesTopRowFirst) {
  // 16 x 16: top 8 rows 0x20 | 0xE0, bottom 8 rows 0x80 | 0x40.
  std::vector<std::uint8_t> grey(16 * 16);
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
  const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(&huge[16], dims, 8);
  const uLong crc = crc32(0, &huge[12], 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  Bytes corruptPng = png;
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
    std::string error;
    EXPECT_FALSE(korva::DecodeImage(c.bytes.data(), c.bytes.size(), &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// Sizes come from the headers alone: a PNG declaring 100000 x 100000 pixels
// is measured without a pixel being decoded.
TEST(ImageCodec, SizesAreReadFromTheHeadersAlone) {
  Bytes huge = MakePng(4, 4, Bytes(64, 200));
  const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
  std::memcpy(&huge[16], dims, 8);
  const uLong crc = crc32(0, &huge[12], 17);
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const Bytes jpeg = MakeGreyJpeg(24, 8, std::vector<std::uint8_t>(24 * 8, 90));
  struct Case {
    const char* name;
    Bytes bytes;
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
    ASSERT_EQ(c.size.has_value(), size.has_value()) << c.name;
    if (size) EXPECT_EQ(*c.size, std::pair(size->width, size->height)) << c.name;
  }
}

TEST(ImageCodec, PngFileRoundTripsAndAFailedWriteIsReported) {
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
  EXPECT_FALSE(
      korva::WritePngFile((dir / "missing" / "x.png").string(), pixels.data(), 2, 2, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(korva::EncodePng(pixels.data(), 0, 2));
}
