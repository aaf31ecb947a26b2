/*
 * Checks the raster's bitmap functions: creating, loading, copying, stretching, rotating,
 * selecting and clipping. Most copy tests take a source whose pixels encode their own coordinates,
 * draw it onto a small Canvas and read the canvas back, so a wrong pixel shows where it came from.
 * Expected colours are worked out by hand from the blend that divides by 256. Tests delete the
 * bitmaps they create and expect 1 from it, which also shows that no selection is left on them.
 */
#include "engine/gfx/raster/bitmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "engine/base/tests/allocation_watch.h"
#include "engine/gfx/raster/tests/bitmap_file.h"
#include "engine/gfx/raster/tests/canvas.h"

using namespace _korva_vi;
using raster_test::BitmapFile;
using raster_test::Canvas;

namespace {

// For 32-bit bitmaps only. It steps by the bitmap's own stride, so padded rows read correctly too.
std::uint32_t PixelOf(const tagGDIBITMAP* b, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, b->bits + static_cast<std::size_t>(y) * b->stride + x * 4, 4);
  return v;
}

// The 16-bit counterpart, two bytes per pixel.
std::uint16_t Pixel16(const tagGDIBITMAP* b, int x, int y) {
  std::uint16_t v;
  std::memcpy(&v, b->bits + static_cast<std::size_t>(y) * b->stride + x * 2, 2);
  return v;
}

// The loader is handed the data from the information header on, so the 14-byte file header is
// skipped. The bytes are gone when this returns; the pixel checks afterwards need a bitmap with
// rows of its own.
tagGDIBITMAP* Load(const BitmapFile& file) {
  const auto bytes = file.Bytes();
  return GDILoadBitmap(bytes.data() + 14, bytes.size() - 14);
}

// A bitmap whose pixel (x, y) is 0xff000000 | (y << 8) | x, for copy tests.
tagGDIBITMAP* Numbered(int w, int h, const std::vector<std::uint8_t>& alpha = {}) {
  // Rows are pushed top first. Coordinates must stay below 256 to keep x and y in separate bytes.
  std::vector<std::uint32_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px.push_back(0xff000000u | (y << 8) | x);
  return GDICreateBmpAlpha(w, h, 32, px.data(),
                           alpha.empty() ? nullptr : const_cast<std::uint8_t*>(alpha.data()));
}

}  // namespace

// Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which need four 32-bit words,
// so 16 bytes; 33 pixels of one bit need two words, so 8.
TEST(RasterBitmap, StrideIsRoundedUpToWholeWordsForEveryBitCount) {
  struct Case {
    int width, bits, stride;
  } cases[] = {{3, 16, 8}, {3, 24, 12}, {5, 24, 16}, {3, 32, 12}, {1, 1, 4}, {33, 1, 8}, {7, 8, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(c.stride, GDIBitmapStride(c.width, c.bits)) << c.width << "x" << c.bits;
}

TEST(RasterBitmap, CreatedBitmapsAre32BitWithTheirInfoBlockFilled) {
  // 16 bits are asked for, yet the result is 32-bit: this call ignores the bit count, unlike
  // GDICreateBmpAlpha below.
  tagGDIBITMAP* b = GDICreateBitmap(3, 2, 16, nullptr);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(32, b->bitCount);
  EXPECT_EQ(12, b->stride);
  // 1 is the count of a bitmap that no device context has selected; selecting raises it to 2.
  EXPECT_EQ(1, b->selectCount);
  EXPECT_EQ(nullptr, b->alpha);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(0u, PixelOf(b, x, y));
  tagVBITMAPINFO info;
  ASSERT_EQ(1, GDIGetBitmapInfo(b, &info));
  EXPECT_EQ(64u, info.headerSize);
  EXPECT_EQ(3, info.width);
  EXPECT_EQ(2, info.height);
  EXPECT_EQ(1, info.planes);
  EXPECT_EQ(32, info.bitCount);
  // Two rows of 12 bytes.
  EXPECT_EQ(24u, info.imageSize);
  EXPECT_EQ(0u, info.coloursImportant);
  EXPECT_EQ(0, GDIGetBitmapInfo(b, nullptr));
  EXPECT_EQ(0, GDIGetBitmapInfo(nullptr, &info));
  EXPECT_EQ(1, GDIDeleteBitmap(b));

  // With an alpha argument the plane is copied; the bit count is honoured.
  std::vector<std::uint8_t> alpha = {1, 2, 3, 4, 5, 6};
  b = GDICreateBmpAlpha(3, 2, 24, nullptr, alpha.data());
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(24, b->bitCount);
  // Three 24-bit pixels take 9 bytes, padded to 12. The alpha plane has one byte per pixel and no
  // padding, so 6 bytes in all.
  EXPECT_EQ(12, b->stride);
  ASSERT_NE(nullptr, b->alpha);
  EXPECT_EQ(alpha, std::vector<std::uint8_t>(b->alpha, b->alpha + 6));
  EXPECT_EQ(1, GDIDeleteBitmap(b));

  // The caller's rows stay the caller's.
  std::uint32_t rows[4] = {1, 2, 3, 4};
  b = GDICreateAttachBitmap(2, 2, 32, rows);
  ASSERT_NE(nullptr, b);
  // The bitmap points at the array itself. Deleting it must leave the rows alone, since they live
  // on the stack here.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(rows), b->bits);
  EXPECT_EQ(1, GDIDeleteBitmap(b));
}

TEST(RasterBitmap, CreationRefusesSizesTheRecordCannotHold) {
  EXPECT_EQ(nullptr, GDICreateBitmap(0, 5, 32, nullptr));
  EXPECT_EQ(nullptr, GDICreateBitmap(5, -1, 32, nullptr));
  EXPECT_EQ(nullptr, GDICreateBitmap(70000, 1, 32, nullptr));
  // 16384 pixels of 4 bytes need a stride of 65536, one more than the field holds.
  EXPECT_EQ(nullptr, GDICreateBitmap(16384, 1, 32, nullptr));
  // A bit count of 0 is refused, and so is attaching without rows.
  EXPECT_EQ(nullptr, GDICreateBmpAlpha(4, 4, 0, nullptr, nullptr));
  EXPECT_EQ(nullptr, GDICreateAttachBitmap(2, 2, 32, nullptr));
  EXPECT_EQ(0, GDIDeleteBitmap(nullptr));
}

// Red and green of a 5-5-5 pixel move up one bit while blue stays, giving 5-6-5 with the lowest
// green bit clear: 0x7fff becomes 0xffdf and 0x0400 becomes 0x0800.
TEST(RasterBitmap, LoadsSixteenBitRowsFlippedAndWidensGreen) {
  BitmapFile file;
  file.bitCount = 16;
  file.width = 2;
  file.height = 2;
  file.coloursImportant = 7;
  // Bottom row first: (0x7fff, 0x0001), then the top row (0x0400, 0x0020).
  const std::uint16_t px[4] = {0x7fff, 0x0001, 0x0400, 0x0020};
  file.rows.resize(8);
  std::memcpy(file.rows.data(), px, 8);
  tagGDIBITMAP* b = Load(file);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(16, b->bitCount);
  EXPECT_EQ(4, b->stride);
  // The file's second row comes first in memory, because files store the bottom row first.
  EXPECT_EQ(0x0800, Pixel16(b, 0, 0));
  EXPECT_EQ(0x0040, Pixel16(b, 1, 0));
  EXPECT_EQ(0xffdf, Pixel16(b, 0, 1));
  EXPECT_EQ(0x0001, Pixel16(b, 1, 1));
  // The field is carried over from the file header unchanged, while the image size is computed:
  // two rows of 4 bytes.
  EXPECT_EQ(7u, b->info->coloursImportant);
  EXPECT_EQ(8u, b->info->imageSize);
  EXPECT_EQ(1, GDIDeleteBitmap(b));
}

TEST(RasterBitmap, LoadsWideRowsFlippedFromWhereTheHeaderSaysTheyStart) {
  BitmapFile file;
  file.bitCount = 24;
  file.width = 1;
  file.height = 3;
  file.pixelOffset = 80;  // eight bytes of gap behind the header
  // Each row is one 3-byte pixel and a padding byte. A loader that ignored the offset would read
  // the zero gap as its first rows.
  file.rows = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0};
  tagGDIBITMAP* b = Load(file);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(3, b->bits[0]);
  EXPECT_EQ(2, b->bits[4]);
  EXPECT_EQ(1, b->bits[8]);
  EXPECT_EQ(1, GDIDeleteBitmap(b));
}

TEST(RasterBitmap, LoaderRefusesHeadersThatDoNotMatchTheirBytes) {
  BitmapFile good;
  good.width = 2;
  good.height = 2;
  // Two rows of 8 bytes, exactly what the header promises, so taking away one byte or adding one
  // row makes the data too short.
  good.rows.assign(16, 0xab);
  struct Case {
    const char* what;
    void (*change)(BitmapFile&);
  } cases[] = {
      {"palette bit count", [](BitmapFile& f) { f.bitCount = 8; }},
      {"bit count beyond the record", [](BitmapFile& f) { f.bitCount = 300; }},
      {"zero height", [](BitmapFile& f) { f.height = 0; }},
      {"top-down height", [](BitmapFile& f) { f.height = -2; }},
      {"negative width", [](BitmapFile& f) { f.width = -2; }},
      {"rows cut short", [](BitmapFile& f) { f.rows.resize(15); }},
      {"height beyond the rows", [](BitmapFile& f) { f.height = 3; }},
      {"offset beyond the data", [](BitmapFile& f) { f.pixelOffset = 1u << 20; }},
      {"offset that wraps", [](BitmapFile& f) { f.pixelOffset = ~std::uint64_t{0} - 8; }},
      {"width beyond the record", [](BitmapFile& f) { f.width = 1 << 20; }},
  };
  // The unchanged file must load first; otherwise the refusals below could have a cause other than
  // the one field each case alters.
  tagGDIBITMAP* b = Load(good);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1, GDIDeleteBitmap(b));
  for (const auto& c : cases) {
    BitmapFile f = good;
    c.change(f);
    EXPECT_EQ(nullptr, Load(f)) << c.what;
  }
  EXPECT_EQ(nullptr, GDILoadBitmap(nullptr, 100));
  const auto bytes = good.Bytes();
  // 40 bytes are fewer than the 72-byte information header.
  EXPECT_EQ(nullptr, GDILoadBitmap(bytes.data() + 14, 40));
}

// Regression: a header of a few bytes claiming a huge image made the loader
// allocate up to 2 GiB before it noticed the rows were missing.
TEST(RasterBitmap, LoaderAllocatesNothingForRowsThatAreNotThere) {
  if (!korva_test::AllocationWatch::Available()) {
    GTEST_SKIP() << "needs the sanitizer runtime's allocation hooks";
  }
  // The widths keep the stride within its field: 16383 * 4 = 65532 and 16384 * 3 = 49152. The
  // refusal must then come from the missing rows and not from the size limits.
  struct Case {
    const char* what;
    int width;
    int height;
    std::uint16_t bitCount;
  } cases[] = {
      {"2 GiB of 32-bit rows", 16383, 32767, 32},
      {"1.5 GiB of 24-bit rows", 16384, 32767, 24},
      {"one row short of a small image", 100, 101, 32},
  };
  for (const auto& c : cases) {
    BitmapFile f;
    f.width = c.width;
    f.height = c.height;
    f.bitCount = c.bitCount;
    // Every case gets the same 100 rows of 400 bytes. The small image claims 101 rows, so 40400
    // bytes against 40000 present.
    f.rows.assign(static_cast<std::size_t>(GDIBitmapStride(100, 32)) * 100, 0x11);
    const auto bytes = f.Bytes();
    tagGDIBITMAP* b = nullptr;
    std::size_t largest = 0;
    {
      // The watch lives only around the load, so the test's own vectors are not counted.
      korva_test::AllocationWatch watch;
      b = GDILoadBitmap(bytes.data() + 14, bytes.size() - 14);
      largest = watch.largest();
    }
    EXPECT_EQ(nullptr, b) << c.what;
    // Even the smallest case would fail here if the rows were allocated first: 40400 bytes exceed
    // the 40086 bytes of the whole file.
    EXPECT_LT(largest, bytes.size()) << c.what;
  }
}

// A copy pairs destination x + i with source sx + i and skips pairs where either is missing.
// Clipping one side must shift the other along with it, which these cases check one edge at a
// time.
TEST(RasterBitmap, CopyPairsEachPixelWithItsSourceWhereBothExist) {
  tagGDIBITMAP* src = Numbered(4, 4);
  Canvas canvas(12, 10, 0);
  // Starting 3 columns left of the source: column 0 lands at x + 3.
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 5, 2, 4, 1, src, -3, 0, VSRCCOPY));
  EXPECT_EQ(0xff000000u, canvas.At(8, 2));
  EXPECT_EQ(1, canvas.Changed(0));
  // Likewise 3 rows above: row 0 lands at y + 3.
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 1, 4, src, 1, -3, VSRCCOPY));
  EXPECT_EQ(0xff000001u, canvas.At(0, 3));
  // The count covers everything drawn so far, so each copy adds its own pixels: 1, then 2, then 4.
  EXPECT_EQ(2, canvas.Changed(0));
  // Destination partly left of the canvas.
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), -2, 6, 4, 1, src, 0, 1, VSRCCOPY));
  // Columns -2 and -1 fall off the canvas, so source columns 2 and 3 of row 1 are the first to
  // show.
  EXPECT_EQ(0xff000102u, canvas.At(0, 6));
  EXPECT_EQ(0xff000103u, canvas.At(1, 6));
  EXPECT_EQ(4, canvas.Changed(0));
  // Nothing overlaps: refused.
  EXPECT_EQ(0, GDIBitBlt(canvas.dc(), 20, 0, 4, 4, src, 0, 0, VSRCCOPY));
  EXPECT_EQ(0, GDIBitBlt(canvas.dc(), 0, 0, 4, 4, src, 4, 0, VSRCCOPY));
  EXPECT_EQ(0, GDIBitBlt(canvas.dc(), 0, 0, 0, 4, src, 0, 0, VSRCCOPY));
  EXPECT_EQ(0, GDIBitBlt(nullptr, 0, 0, 4, 4, src, 0, 0, VSRCCOPY));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, CopiesMatchAPixelByPixelReferenceForAnyPlacement) {
  tagGDIBITMAP* src = Numbered(5, 4);
  // A fixed seed repeats the same placements on each run. The positions reach past every side of
  // the 7x6 canvas and the 5x4 source.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(-8, 12), size(1, 10);
  for (int round = 0; round < 400; ++round) {
    Canvas canvas(7, 6, 0);
    const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng), sx = pos(rng),
              sy = pos(rng);
    // The reference starts from the untouched canvas, so pixels written outside the overlap are
    // caught as well.
    std::vector<std::uint32_t> expected = canvas.Pixels();
    bool any = false;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int dx = x + i, dy = y + j, px = sx + i, py = sy + j;
        if (dx < 0 || dy < 0 || dx >= 7 || dy >= 6 || px < 0 || py < 0 || px >= 5 || py >= 4)
          continue;
        expected[dy * 7 + dx] = PixelOf(src, px, py);
        any = true;
      }
    // The copy reports 1 exactly when at least one pixel pair exists.
    EXPECT_EQ(any ? 1 : 0, GDIBitBlt(canvas.dc(), x, y, w, h, src, sx, sy, VSRCCOPY));
    EXPECT_EQ(expected, canvas.Pixels())
        << x << "," << y << " " << w << "x" << h << " from " << sx << "," << sy;
    // Stretching the same rectangles must stay inside both bitmaps (ASan).
    GDIStretchBlt(canvas.dc(), x, y, w, h, src, sx, sy, size(rng), size(rng), VSRCCOPY);
  }
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, OtherRasterCodesLeavePlainCopiesAloneButStillStretch) {
  tagGDIBITMAP* src = Numbered(2, 2);
  Canvas canvas(4, 4, 0);
  // The plain copy reports 1 for a raster code other than VSRCCOPY but draws nothing, so the
  // result alone does not prove that pixels changed.
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 2, 2, src, 0, 0, 0x660046));
  EXPECT_EQ(0, canvas.Changed(0));
  // The stretched copy takes the same code and draws all the same, even at equal sizes.
  EXPECT_EQ(1, GDIStretchBlt(canvas.dc(), 0, 0, 2, 2, src, 0, 0, 2, 2, 0x660046));
  EXPECT_EQ(0xff000101u, canvas.At(1, 1));
  EXPECT_EQ(4, canvas.Changed(0));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, WholeBitmapCopyAndMismatchedDepths) {
  tagGDIBITMAP* src = Numbered(3, 2);
  Canvas canvas(3, 2, 0);
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 3, 2, src, 0, 0, VSRCCOPY));
  EXPECT_EQ(0xff000102u, canvas.At(2, 1));
  tagGDIBITMAP* wide = GDICreateBmpAlpha(3, 2, 24, nullptr, nullptr);
  // A 24-bit source is refused on a 32-bit canvas, even when the sizes match exactly.
  EXPECT_EQ(0, GDIBitBlt(canvas.dc(), 0, 0, 3, 2, wide, 0, 0, VSRCCOPY));
  // The stretched walk reads four bytes a pixel, so only 32-bit sources go.
  EXPECT_EQ(0, GDIStretchBlt(canvas.dc(), 0, 0, 3, 2, wide, 0, 0, 2, 2, VSRCCOPY));
  const auto before = canvas.Pixels();
  // The rotated copy treats the wrong depth differently: it reports 1 and leaves the canvas as it
  // was.
  EXPECT_EQ(1, GDIAlphaRotateBltPng(canvas.dc(), 1, 1, wide, 30, 255));
  EXPECT_EQ(before, canvas.Pixels());
  EXPECT_EQ(1, GDIDeleteBitmap(wide));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, AlphaPlaneBlendsAndSkipsTransparentPixels) {
  // One row: alpha 0, 255, 128; every source colour byte 255.
  const std::uint32_t white[3] = {0x00ffffff, 0x00ffffff, 0x00ffffff};
  std::uint8_t alpha[3] = {0, 255, 128};
  tagGDIBITMAP* src = GDICreateBmpAlpha(3, 1, 32, const_cast<std::uint32_t*>(white), alpha);
  Canvas canvas(3, 1, 0x00402010);
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 3, 1, src, 0, 0, VSRCCOPY));
  // Alpha 0 leaves the destination whole, its zero high byte included; a blended pixel would have
  // 0xff there.
  EXPECT_EQ(0x00402010u, canvas.At(0, 0));
  // Full alpha still goes through the division by 256, so white arrives as 255 * 255 >> 8 = 254,
  // which is 0xfe.
  EXPECT_EQ(0xfffefefeu, canvas.At(1, 0));
  // (d × 127 + 255 × 128) >> 8 per byte.
  const auto mix = [](std::uint32_t d) { return (d * 127 + 255 * 128) >> 8; };
  EXPECT_EQ(0xff000000u | mix(0x40) << 16 | mix(0x20) << 8 | mix(0x10), canvas.At(2, 0));

  // The stretched walk blends too, and darkens where alpha is 0.
  Canvas stretched(3, 1, 0x00402010);
  EXPECT_EQ(1, GDIStretchBlt(stretched.dc(), 0, 0, 3, 1, src, 0, 0, 3, 1, 0x660046));
  // Here the transparent pixel is blended with weight 0 instead of skipped, so each byte becomes d
  // * 255 >> 8: 0x40 turns into 0x3f, 0x20 into 0x1f and 0x10 into 0x0f.
  EXPECT_EQ(0xff3f1f0fu, stretched.At(0, 0));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, BareBufferCopiesBlendOnlyWhenTheImageSizeCarriesAPlane) {
  std::vector<std::uint8_t> buffer = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  tagVBITMAPINFO info{};
  info.width = 2;
  info.height = 1;
  info.bitCount = 32;
  // Two pixels of four bytes and nothing more, so the rows have no alpha plane behind them and are
  // copied as they are, high byte included.
  info.imageSize = 8;
  Canvas canvas(2, 1, 0);
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 2, 1, 0, 0, buffer.data(), &info));
  EXPECT_EQ(0x40302010u, canvas.At(0, 0));
  EXPECT_EQ(0x80706050u, canvas.At(1, 0));

  buffer.push_back(0);    // pixel 0 transparent
  buffer.push_back(255);  // pixel 1 opaque
  // Two bytes beyond the rows, one per pixel, mark an alpha plane directly behind them.
  info.imageSize = 10;
  Canvas blended(2, 1, 0);
  EXPECT_EQ(1, GDIBitBlt(blended.dc(), 0, 0, 2, 1, 0, 0, buffer.data(), &info));
  EXPECT_EQ(0u, blended.At(0, 0));
  // Opaque, but blended: 0x70 * 255 >> 8 is 0x6f, and the high byte is set to 0xff.
  EXPECT_EQ(0xff6f5f4fu, blended.At(1, 0));
  EXPECT_EQ(0, GDIBitBlt(blended.dc(), 0, 0, 2, 1, 0, 0, nullptr, &info));
}

// Sampling works inwards from both ends, so the first and last source columns are kept when
// shrinking: 4 to 2 takes columns 0 and 3. With an odd width the middle pixel goes with the left
// half, as in 2 to 5.
TEST(RasterBitmap, StretchSamplesSymmetricallyFromBothEnds) {
  struct Case {
    int srcW, dstW;
    std::vector<int> columns;
  } cases[] = {
      {2, 5, {0, 0, 0, 1, 1}}, {2, 4, {0, 0, 1, 1}}, {4, 2, {0, 3}},
      {3, 3, {0, 1, 2}},       {1, 3, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    tagGDIBITMAP* src = Numbered(c.srcW, 1);
    Canvas canvas(c.dstW, 1, 0);
    EXPECT_EQ(1, GDIStretchBlt(canvas.dc(), 0, 0, c.dstW, 1, src, 0, 0, c.srcW, 1, VSRCCOPY));
    std::vector<int> got;
    // The low byte of a Numbered pixel is its source column, so the list shows which column each
    // destination pixel was taken from.
    for (int x = 0; x < c.dstW; ++x) got.push_back(static_cast<int>(canvas.At(x, 0) & 0xff));
    EXPECT_EQ(c.columns, got) << c.srcW << " -> " << c.dstW;
    EXPECT_EQ(1, GDIDeleteBitmap(src));
  }
  // Rows walk the same way.
  tagGDIBITMAP* src = Numbered(1, 2);
  Canvas tall(1, 5, 0);
  EXPECT_EQ(1, GDIStretchBlt(tall.dc(), 0, 0, 1, 5, src, 0, 0, 1, 2, VSRCCOPY));
  std::vector<int> rows;
  // The second byte is the source row.
  for (int y = 0; y < 5; ++y) rows.push_back(static_cast<int>((tall.At(0, y) >> 8) & 0xff));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1}), rows);
  // An empty source rectangle has nothing to sample and is refused.
  EXPECT_EQ(0, GDIStretchBlt(tall.dc(), 0, 0, 1, 5, src, 0, 0, 0, 2, VSRCCOPY));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, RotationByZeroIsAnUnblendedCopyAroundTheCentre) {
  tagGDIBITMAP* src = Numbered(3, 2);
  Canvas canvas(6, 6, 0);
  // Alpha 128 does not matter at angle 0: no alpha plane, so a plain copy.
  EXPECT_EQ(1, GDIAlphaRotateBltPng(canvas.dc(), 3, 3, src, 0, 128));
  // The 3x2 source is centred on (3, 3), so its corner lands at 3 - 3 / 2 = 2 across and 3 - 2 / 2
  // = 2 down, and its last pixel (2, 1) at (4, 3).
  EXPECT_EQ(0xff000000u, canvas.At(2, 2));
  EXPECT_EQ(0xff000102u, canvas.At(4, 3));
  EXPECT_EQ(6, canvas.Changed(0));
  // Far away, at any angle: nothing drawn, nothing overflows.
  EXPECT_EQ(0, GDIAlphaRotateBltPng(canvas.dc(), INT32_MIN, INT32_MAX, src, 0, 255));
  EXPECT_EQ(1, GDIAlphaRotateBltPng(canvas.dc(), INT32_MIN, INT32_MAX, src, 30, 255));
  EXPECT_EQ(6, canvas.Changed(0));
  EXPECT_EQ(0, GDIAlphaRotateBltPng(nullptr, 3, 3, src, 10, 255));
  EXPECT_EQ(0, GDIAlphaRotateBltPng(canvas.dc(), 3, 3, nullptr, 10, 255));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

TEST(RasterBitmap, PositiveAnglesTurnClockwiseOnScreen) {
  // Left half blue (0x0000ff), right half red (0xff0000), all opaque.
  std::vector<std::uint32_t> px;
  // Two halves of different colour make the direction of the turn visible, which a single colour
  // could not.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) px.push_back(x < 5 ? 0xff0000ffu : 0xffff0000u);
  tagGDIBITMAP* src = GDICreateBitmap(10, 10, 32, px.data());
  Canvas canvas(30, 30, 0);
  EXPECT_EQ(1, GDIAlphaRotateBltPng(canvas.dc(), 15, 15, src, 90, 255));
  // The right half now lies below the centre, the left half above.
  EXPECT_GT(canvas.At(15, 18) & 0xff0000, 0xc00000u);
  EXPECT_GT(canvas.At(15, 12) & 0xff, 0xc0u);
  // The corners lie further from the centre than half the source's diagonal, about 7 pixels, so no
  // angle reaches them.
  EXPECT_EQ(0u, canvas.At(0, 0));
  EXPECT_EQ(0u, canvas.At(29, 29));

  // Half opacity blends over what is there.
  Canvas faint(30, 30, 0);
  EXPECT_EQ(1, GDIAlphaRotateBltPng(faint.dc(), 15, 15, src, 45, 128));
  const std::uint32_t centre = faint.At(15, 15);
  EXPECT_GT(centre & 0xff, 0x30u);
  // The limits are wide because the centre is where the two halves meet and the turned samples may
  // mix both colours.
  EXPECT_LT(centre & 0xff, 0xa0u);
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}

// Selecting adds to the bitmap's count, and deletion is refused while the count is above 1.
// Putting the previous bitmap back takes the selection away, after which the deletion succeeds.
TEST(RasterBitmap, SelectedBitmapCannotBeDeleted) {
  tagGDIBITMAP* b = GDICreateBitmap(2, 2, 32, nullptr);
  void* dc = GDICreateDC();
  void* previous = GDISelectBitmap(dc, b);
  EXPECT_EQ(2, b->selectCount);
  EXPECT_EQ(0, GDIDeleteBitmap(b));
  // Selecting returns the bitmap that was selected before, here b itself.
  EXPECT_EQ(b, GDISelectBitmap(dc, previous));
  EXPECT_EQ(1, b->selectCount);
  EXPECT_EQ(1, GDIDeleteBitmap(b));
  EXPECT_EQ(1, GDIDeleteDC(dc));
}

TEST(RasterBitmap, ClipRectKeepsTouchingRectanglesAsEmpty) {
  _VRect out{};
  EXPECT_EQ(1, GDIClipRect({0, 0, 10, 10}, {-5, 2, 5, 20}, &out));
  EXPECT_EQ(0, out.left);
  EXPECT_EQ(2, out.top);
  EXPECT_EQ(5, out.right);
  EXPECT_EQ(10, out.bottom);
  // Rectangles that only share the edge x = 10 count as clipped and give zero width, so a result
  // of 1 does not promise any pixels. One pixel further apart the answer is 0.
  EXPECT_EQ(1, GDIClipRect({0, 0, 10, 10}, {10, 0, 15, 5}, &out));
  EXPECT_EQ(out.left, out.right);
  EXPECT_EQ(0, GDIClipRect({0, 0, 10, 10}, {11, 0, 15, 5}, &out));
  EXPECT_EQ(0, GDIClipRect({0, 0, 10, 10}, {0, -9, 5, -1}, &out));
}

TEST(RasterBitmap, CopyWithinOneBitmapMovesRowsWithoutSmearing) {
  tagGDIBITMAP* src = Numbered(4, 4);
  Canvas canvas(4, 4, 0);
  ASSERT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 4, 4, src, 0, 0, VSRCCOPY));
  // Down by one row and right by one column, from the canvas onto itself.
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 1, 1, 3, 3, canvas.dc(), 0, 0, VSRCCOPY));
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x)
      EXPECT_EQ(PixelOf(src, x - 1, y - 1), canvas.At(x, y)) << x << "," << y;
  // The corner pixel (3, 0) lies outside the 3x3 target and must keep its first value.
  EXPECT_EQ(PixelOf(src, 3, 0), canvas.At(3, 0));
  EXPECT_EQ(1, GDIDeleteBitmap(src));
}
