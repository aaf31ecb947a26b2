/*
 * Checks that encoded PNG and JPEG bytes decode to 32-bit RGBA buffers and that a raw pixel buffer
 * can be saved as a PNG. The decode tests build their input in memory with the image fixtures,
 * while the save test writes under the directory from Home and decodes the file again. In the
 * translate functions the length argument works both ways, encoded size going in and pixel bytes
 * coming out, so it is set again before it is reused. The buffers they return are released with
 * CVMem::Deallocate.
 */
#include "engine/gfx/CPngTranslate.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

#include "engine/base/CVMem.h"
#include "platform/graphics/image_codec.h"
#include "platform/graphics/tests/image_fixtures.h"

using namespace _korva_vi;

namespace {

using korva::testing::Bytes;
using korva::testing::MakeGreyJpeg;
using korva::testing::MakePng;

// The pointer refers to the bytes of b without copying them, so b has to outlive its use.
const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }

std::filesystem::path Home() {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir = home != nullptr ? home : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  return dir;
}

// Each byte becomes one 16-bit unit. The step through unsigned char stops a negative char from
// sign-extending: byte 0xE9 gives 0x00E9, not 0xFFE9.
CVString Path(const std::filesystem::path& p) {
  CVString s;
  for (char c : p.string()) s += static_cast<unsigned short>(static_cast<unsigned char>(c));
  return s;
}

}  // namespace

TEST(PngTranslate, DecodesToPremultipliedRgbaOnTransparentWhite) {
  const Bytes png = MakePng(2, 1, {255, 0, 0, 255, 0, 0, 255, 0});
  int length = static_cast<int>(png.size());
  unsigned w = 0, h = 0;
  int bits = 0;
  unsigned char* px = TranslatePng2PngData(C(png), &length, &w, &h, &bits);
  ASSERT_NE(nullptr, px);
  EXPECT_EQ((Bytes{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}), Bytes(px, px + 8));
  EXPECT_EQ(2u, w);
  EXPECT_EQ(1u, h);
  EXPECT_EQ(32, bits);
  EXPECT_EQ(8, length);
  CVMem::Deallocate(px);

  // Without a width pointer: buffer, length and depth, but no sizes.
  length = static_cast<int>(png.size());
  // A sentinel: without a width pointer the height is not written either, so 99 has to survive the
  // call.
  h = 99;
  px = TranslatePng2PngData(C(png), &length, nullptr, &h, &bits);
  ASSERT_NE(nullptr, px);
  EXPECT_EQ(99u, h);
  EXPECT_EQ(8, length);
  CVMem::Deallocate(px);

  int size = 0;
  length = static_cast<int>(png.size());
  px = TranslatePng2PngDataEx(C(png), &length, &w, &h, &bits, &size);
  ASSERT_NE(nullptr, px);
  EXPECT_EQ(8, size);
  CVMem::Deallocate(px);
}

TEST(PngTranslate, FailuresTouchNothing) {
  // Five is the size of junk below, and the 7s are sentinels that a failed call must leave alone.
  int length = 5;
  unsigned w = 7, h = 7;
  int bits = 7;
  EXPECT_EQ(nullptr, TranslatePng2PngData(nullptr, &length, &w, &h, &bits));
  EXPECT_EQ(5, length);
  const Bytes junk = {1, 2, 3, 4, 5};
  EXPECT_EQ(nullptr, TranslatePng2PngData(C(junk), &length, &w, &h, &bits));
  EXPECT_EQ(5, length);
  EXPECT_EQ(7u, w);
  EXPECT_EQ(7, bits);
  EXPECT_EQ(nullptr, TranslatePng2PngData(C(junk), nullptr, &w, &h, &bits));
  const Bytes png = MakePng(4, 4, Bytes(64, 100));
  int truncated = static_cast<int>(png.size()) - 20;
  EXPECT_EQ(nullptr, TranslateJpeg2BmpData(C(png), &truncated, &w, &h, &bits));
  int negative = -1;
  EXPECT_EQ(nullptr, TranslateJpeg2BmpData(C(png), &negative, &w, &h, &bits));
  // length is still 5 here, fewer bytes than the 8-byte PNG signature.
  EXPECT_EQ(nullptr, TranslatePng2BmpData(C(png), &length));
}

TEST(PngTranslate, HolderOfAJpegReportsItsPixelBytes) {
  const Bytes jpeg = MakeGreyJpeg(3, 2, Bytes(6, 0x80));
  int length = static_cast<int>(jpeg.size());
  unsigned w = 0, h = 0;
  int bits = 0;
  CPngTranslate holder(C(jpeg), &length, &w, &h, &bits, 1);
  int size = 0;
  unsigned char* px = holder.GetData(&size);
  ASSERT_NE(nullptr, px);
  // Grey is expanded to RGBA, so 3 x 2 pixels take 3 * 2 * 4 = 24 bytes.
  EXPECT_EQ(24, size);
  EXPECT_EQ(3u, w);
  EXPECT_EQ(2u, h);
  EXPECT_EQ((Bytes{0x80, 0x80, 0x80, 0xFF}), Bytes(px, px + 4));

  const Bytes png = MakePng(2, 2, Bytes(16, 0xFF));
  length = static_cast<int>(png.size());
  CPngTranslate pngHolder(C(png), &length, &w, &h, &bits, 2);
  EXPECT_NE(nullptr, pngHolder.GetData(&size));
  EXPECT_EQ(16, size);

  // Kinds 1 and 2 gave data above; 7 gives none, and size is set from 16 to 0 rather than left as
  // it was.
  CPngTranslate broken(C(png), &length, &w, &h, &bits, 7);
  EXPECT_EQ(nullptr, broken.GetData(&size));
  EXPECT_EQ(0, size);
}

TEST(PngTranslate, SavedBufferIsFlippedIntoAPngAndFailuresAreReported) {
  // Two rows, bottom row first as GL reads back: red at the bottom.
  const Bytes rows = {255, 0, 0, 255, 0, 0, 255, 255};
  const auto dir = Home();
  CVString path = Path(dir / "saved.png");
  ASSERT_EQ(1, SaveBufferBmp2Png(C(rows), 1, 2, 32, path));
  std::ifstream f(dir / "saved.png", std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto image = korva::DecodeImage(file.data(), file.size());
  ASSERT_TRUE(image);
  // Decoded rows run from the top down, so the blue row, second in the buffer, now comes first.
  EXPECT_EQ((Bytes{0, 0, 255, 255, 255, 0, 0, 255}), image->pixels);

  CVString other = Path(dir / "saved24.png");
  EXPECT_EQ(0, SaveBufferBmp2Png(C(rows), 1, 2, 24, other));
  EXPECT_FALSE(std::filesystem::exists(dir / "saved24.png"));
  CVString missing = Path(dir / "no-such-folder" / "x.png");
  EXPECT_EQ(0, SaveBufferBmp2Png(C(rows), 1, 2, 32, missing));
  EXPECT_EQ(0, SaveBmp2Png(C(rows), 1, 2, 32, path));
}
