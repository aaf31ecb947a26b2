/*
 * Checks the wrapper classes for pens, brushes, fonts, bitmaps and device contexts against the raw
 * handle functions beneath them. The main theme is ownership: a wrapper deletes a handle it
 * created but only lets go of one that was attached. The rest loads bitmaps from PNG and bitmap
 * data, in memory and from files written by the helpers, and compares drawing through a device
 * context with direct calls. Tests that select an object put the previous one back before the
 * wrappers are destroyed.
 */
#include "engine/gfx/raster/VGDI.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/gfx/CPngTranslate.h"
#include "engine/gfx/raster/surface.h"
#include "engine/gfx/raster/tests/bitmap_file.h"
#include "engine/gfx/raster/tests/canvas.h"
#include "platform/graphics/image_codec.h"

using namespace _korva_vi;
using raster_test::BitmapFile;
using raster_test::Canvas;

namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG bytes of premultiplied RGBA pixels.
Bytes MakePng(int w, int h, const Bytes& rgba) {
  // The encoder receives a bare pointer, so rgba must hold w * h * 4 bytes.
  return korva::EncodePng(rgba.data(), w, h).value();
}

// Uses KORVA_HOME when it is set and the system's temporary directory otherwise. Creating a
// directory that already exists is no error, so each call may repeat it.
std::filesystem::path Home() {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir = home != nullptr ? home : std::filesystem::temp_directory_path();
  dir /= "raster";
  std::filesystem::create_directories(dir);
  return dir;
}

// Widens byte by byte, which is right for ASCII paths. The cast to unsigned char stops a byte such
// as 0xe9 from being sign-extended to 0xffe9, and the closing 0 is the end mark the loaders need,
// since they get no length.
std::vector<unsigned short> Utf16(const std::filesystem::path& p) {
  std::vector<unsigned short> out;
  for (char c : p.string()) out.push_back(static_cast<unsigned char>(c));
  out.push_back(0);
  return out;
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before a loader opens the returned path. Callers may pass data() of the result directly, as the
// vector lives until their full expression ends.
std::vector<unsigned short> WriteFile(const std::string& name, const Bytes& bytes) {
  const auto path = Home() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return Utf16(path);
}

}  // namespace

TEST(RasterWrappers, OwnedHandlesAreKeptAttachedOnesHandedBack) {
  CVPen pen;
  ASSERT_EQ(1, pen.CreatePen(VPEN_SOLID, 2, 0xff0000ff));
  void* created = pen.GetHandle();
  // Detach gives back attached handles only. A created one stays with its wrapper, which remains
  // responsible for deleting it.
  EXPECT_EQ(nullptr, pen.Detach());
  EXPECT_EQ(created, pen.GetHandle());
  void* spare = GDICreatePen(1, 0, VPEN_SOLID);
  EXPECT_EQ(0, pen.Attach(spare));  // it already holds one
  // The refused Attach left the spare pen with the test, which has to delete it.
  EXPECT_EQ(1, GDIDeletePen(spare));
  EXPECT_EQ(1, pen.DeletePen());
  EXPECT_EQ(0, pen.DeletePen());

  void* foreign = GDICreatePen(1, 0, VPEN_SOLID);
  ASSERT_EQ(1, pen.Attach(foreign));
  // Deleting through the wrapper is refused for an attached pen, and the pen stays attached until
  // Detach.
  EXPECT_EQ(0, pen.DeletePen());
  EXPECT_EQ(foreign, pen.GetHandle());
  EXPECT_EQ(foreign, pen.Detach());
  EXPECT_EQ(nullptr, pen.GetHandle());
  EXPECT_EQ(0, pen.Attach(nullptr));
  EXPECT_EQ(1, GDIDeletePen(foreign));
}

TEST(RasterWrappers, CreatorsLetGoOfAttachedHandlesInsteadOfDeletingThem) {
  void* foreign = GDICreatePen(1, 0, VPEN_SOLID);
  {
    // The inner scope runs the wrapper's destructor before the foreign pen is deleted below, so a
    // wrapper that wrongly deleted it would be caught there.
    CVPen pen;
    ASSERT_EQ(1, pen.Attach(foreign));
    // Creating over an attached pen succeeds: the wrapper drops the foreign handle and owns the
    // new one.
    ASSERT_EQ(1, pen.CreateNullPen());
    _VPen param{};
    ASSERT_EQ(1, pen.GetPenParam(&param));
    EXPECT_EQ(VPEN_NULL, param.style);
    EXPECT_EQ(1, param.width);
  }
  // Still ours to delete (AddressSanitizer would catch a double free).
  EXPECT_EQ(1, GDIDeletePen(foreign));

  void* brushHandle = GDICreateBrush(0, VBRUSH_SOLID);
  {
    CVBrush brush;
    ASSERT_EQ(1, brush.Attach(brushHandle));
    ASSERT_EQ(1, brush.CreateSolidBrush(0xff00ff00));
    // The foreign brush still exists at this point, so the new brush must have a different
    // address.
    EXPECT_NE(brushHandle, brush.GetHandle());
  }
  EXPECT_EQ(1, GDIDeleteBrush(brushHandle));

  CVFont font;
  EXPECT_EQ(0, font.CreateFontIndirect(nullptr));
  _VFont description{};
  description.height = 14;
  description.faceName[0] = 'A';
  ASSERT_EQ(1, font.CreateFontIndirect(&description));
  EXPECT_EQ(14, static_cast<tagGDIFONT*>(font.GetHandle())->height);
  const unsigned short face[] = {'B', 0};
  // With a font already held CreateFont returns 0, whereas CreateFontIndirect on the next line
  // succeeds.
  EXPECT_EQ(0, font.CreateFont(10, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face));
  EXPECT_EQ(1, font.CreateFontIndirect(&description));  // replaces an owned font
}

TEST(RasterWrappers, DeletingASelectedPenLetsTheWrapperGoWhileDeletionIsRefused) {
  CVDC dc;
  ASSERT_EQ(1, dc.CreateDC());
  EXPECT_EQ(0, dc.CreateDC());
  CVPen pen;
  pen.CreatePen(VPEN_SOLID, 1, 0);
  // The raw handle is saved because the wrapper forgets it below, and the test then has to delete
  // the pen itself.
  void* handle = pen.GetHandle();
  void* previous = dc.SelectObject(&pen);
  // The pen is still selected, so deletion fails and returns 0, yet the wrapper is empty
  // afterwards.
  EXPECT_EQ(0, pen.DeletePen());
  EXPECT_EQ(nullptr, pen.GetHandle());
  // Selecting the previous pen returns the one it displaces, which proves that the handle was
  // still selected. Only after this can it be deleted.
  EXPECT_EQ(handle, GDISelectPen(dc.GetHandle(), previous));
  EXPECT_EQ(1, GDIDeletePen(handle));
  // The cast chooses the pen overload, as a bare nullptr would fit several.
  EXPECT_EQ(nullptr, dc.SelectObject(static_cast<CVPen*>(nullptr)));
  EXPECT_EQ(1, dc.DeleteDC());
  // Deleting an empty device context wrapper reports 1, unlike the second DeletePen above, which
  // reports 0.
  EXPECT_EQ(1, dc.DeleteDC());
  EXPECT_EQ(0, dc.IsValid());

  void* foreign = GDICreateDC();
  ASSERT_EQ(1, dc.Attach(foreign));
  // An attached context is not deleted, but the wrapper does let go of it. An attached pen, by
  // contrast, stays in its wrapper after DeletePen.
  EXPECT_EQ(0, dc.DeleteDC());
  EXPECT_EQ(0, dc.IsValid());
  EXPECT_EQ(1, GDIDeleteDC(foreign));
}

TEST(RasterWrappers, PngLoadsIntoABitmapWhoseAlphaPlaneBlendsIt) {
  // Opaque red, then fully transparent.
  const Bytes png = MakePng(2, 1, {255, 0, 0, 255, 0, 0, 0, 0});
  CVBitmap bitmap;
  ASSERT_EQ(1, bitmap.LoadPng(png.data(), static_cast<int>(png.size())));
  EXPECT_EQ(CVSize(2, 1), bitmap.GetBitmapSize());
  const unsigned char* bits = bitmap.GetBits();
  // The bytes are in R, G, B, A order. The fully transparent pixel comes out white with alpha 0,
  // not black as it was encoded.
  EXPECT_EQ((Bytes{0xff, 0, 0, 0xff, 0xff, 0xff, 0xff, 0}), Bytes(bits, bits + 8));
  ASSERT_NE(nullptr, bitmap.GetHandle()->alpha);
  // The plane holds one byte per pixel, apart from the alpha in the pixel bytes.
  EXPECT_EQ((Bytes{255, 0}), Bytes(bitmap.GetHandle()->alpha, bitmap.GetHandle()->alpha + 2));
  EXPECT_EQ(32, bitmap.GetBitmapInfo()->bitCount);

  // A held bitmap is kept.
  const Bytes other = MakePng(3, 3, Bytes(36, 9));
  EXPECT_EQ(0, bitmap.LoadPng(other.data(), static_cast<int>(other.size())));
  EXPECT_EQ(CVSize(2, 1), bitmap.GetBitmapSize());

  // Copied into a canvas: the transparent pixel leaves the destination alone.
  Canvas canvas(2, 1, 0xff102030);
  EXPECT_EQ(1, GDIBitBlt(canvas.dc(), 0, 0, 2, 1, bitmap.GetHandle(), 0, 0, VSRCCOPY));
  // Even at alpha 255 the blend divides by 256: 255 * 255 >> 8 = 254, or 0xfe. Red is the low byte
  // of the word.
  EXPECT_EQ(0xff0000feu, canvas.At(0, 0));
  EXPECT_EQ(0xff102030u, canvas.At(1, 0));

  int length = static_cast<int>(png.size());
  tagGDIBITMAP* direct = TranslatePng2Bmp(png.data(), &length);
  ASSERT_NE(nullptr, direct);
  // The length goes in as the PNG's size and comes back as the size of the pixels, 2 * 1 * 4 = 8.
  // On failure, below, it keeps its value.
  EXPECT_EQ(8, length);
  // The translated bitmap belongs to the caller.
  EXPECT_EQ(1, GDIDeleteBitmap(direct));
  const Bytes junk = {1, 2, 3};
  length = 3;
  EXPECT_EQ(nullptr, TranslatePng2Bmp(junk.data(), &length));
  EXPECT_EQ(3, length);
  CVBitmap empty;
  EXPECT_EQ(0, empty.LoadPng(junk.data(), 3));
  EXPECT_EQ(CVSize(0, 0), empty.GetBitmapSize());
  EXPECT_EQ(nullptr, empty.GetBits());
}

TEST(RasterWrappers, PngAndBitmapFilesLoadFromPaths) {
  // All four channels are 200, which is valid premultiplied data because no colour exceeds its
  // alpha.
  const Bytes png = MakePng(1, 2, Bytes(8, 200));
  CVBitmap fromPng;
  EXPECT_EQ(1, fromPng.LoadPng(WriteFile("icon.png", png).data()));
  EXPECT_EQ(CVSize(1, 2), fromPng.GetBitmapSize());
  CVBitmap missing;
  EXPECT_EQ(0, missing.LoadPng(Utf16(Home() / "absent.png").data()));
  EXPECT_EQ(0, missing.LoadBitmap(Utf16(Home() / "absent.bmp").data()));
}

TEST(RasterWrappers, BitmapFileSignaturesDecideWhatLoads) {
  // Each row pairs two signature bytes with a depth and the expected result. The same depth can
  // load under one signature and fail under another: 24 bits is accepted with 0x51 0x51 but not
  // with 0x42 0x4d.
  struct Case {
    std::uint8_t magic0, magic1;
    std::uint16_t bitCount;
    int loads;
  } cases[] = {
      {0x42, 0x4d, 32, 1}, {0x42, 0x4d, 24, 0},  {0x51, 0x51, 24, 1}, {0x51, 0x51, 16, 1},
      {0x42, 0x45, 24, 0}, {0x42, 0x45, 300, 0}, {0x51, 0x51, 8, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    BitmapFile file;
    file.magic[0] = c.magic0;
    file.magic[1] = c.magic1;
    file.bitCount = c.bitCount;
    file.width = 1;
    file.height = 2;
    const int stride = GDIBitmapStride(1, c.bitCount);
    // Each row is filled with its own number, 1 then 2, so the order of the rows can be read from
    // the first byte of each.
    for (int row = 0; row < 2; ++row)
      for (int i = 0; i < stride; ++i) file.rows.push_back(static_cast<std::uint8_t>(row + 1));
    CVBitmap bitmap;
    const auto path = WriteFile("image" + std::to_string(n++) + ".bmp", file.Bytes());
    // The message names the second signature byte and the depth, which together identify the
    // failing entry.
    EXPECT_EQ(c.loads, bitmap.LoadBitmap(path.data())) << int(c.magic1) << "/" << c.bitCount;
    if (c.loads && c.bitCount == 24) {
      EXPECT_EQ(24, bitmap.GetHandle()->bitCount);
      EXPECT_EQ(2, bitmap.GetBits()[0]);  // the file's last row is the top row
      EXPECT_EQ(1, bitmap.GetBits()[stride]);
    }
  }
  // A file cut inside its rows, and one too short for a header.
  BitmapFile file;
  file.rows.assign(3, 0);
  CVBitmap bitmap;
  EXPECT_EQ(0, bitmap.LoadBitmap(WriteFile("short.bmp", file.Bytes()).data()));
  EXPECT_EQ(0, bitmap.LoadBitmap(WriteFile("tiny.bmp", Bytes{0x42, 0x4d, 0}).data()));
}

TEST(RasterWrappers, BitmapFromMemorySkipsTheFileHeaderUnchecked) {
  BitmapFile file;
  file.magic[0] = 0x42;
  file.magic[1] = 0x4d;
  file.bitCount = 24;  // a path load would refuse this signature with 24 bits
  file.rows.assign(4, 7);
  const Bytes bytes = file.Bytes();
  CVBitmap bitmap;
  ASSERT_EQ(1, bitmap.LoadBitmap(bytes.data(), static_cast<int>(bytes.size())));
  // The bitmap already holds an image, so even valid data is refused.
  EXPECT_EQ(0, bitmap.LoadBitmap(bytes.data(), static_cast<int>(bytes.size())));
  CVBitmap shorter;
  // Dropping one byte leaves the last row incomplete, and the load fails instead of accepting part
  // of an image.
  EXPECT_EQ(0, shorter.LoadBitmap(bytes.data(), static_cast<int>(bytes.size()) - 1));
  EXPECT_EQ(0, shorter.LoadBitmap(bytes.data(), 10));
  EXPECT_EQ(0, shorter.LoadBitmap(nullptr, 100));
}

TEST(RasterWrappers, BitmapCreatorsRefuseWhileHolding) {
  CVBitmap bitmap;
  ASSERT_EQ(1, bitmap.CreateCompatibleBitmap(CVSize(3, 2)));
  EXPECT_EQ(0, bitmap.CreateBitmap(1, 1, 0, 32, nullptr));
  EXPECT_EQ(CVSize(3, 2), bitmap.GetBitmapSize());
  // Byte 23 is the last of 3 * 2 * 4 = 24, so the new bitmap is expected to be cleared to its end.
  EXPECT_EQ(0, bitmap.GetBits()[23]);
  EXPECT_EQ(1, bitmap.DeleteBitmap());
  std::uint32_t rows[2] = {5, 6};
  EXPECT_EQ(0, bitmap.CreateAttachBitmap(2, 1, 0, 32, nullptr));
  ASSERT_EQ(1, bitmap.CreateAttachBitmap(2, 1, 0, 32, rows));
  // The rows are used in place and not copied, so the caller's array must outlive the use of the
  // bits.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(rows), bitmap.GetBits());
}

TEST(RasterWrappers, RectangleIsTheFourCornerPolygon) {
  CVDC dc;
  dc.CreateDC();
  CVBitmap target;
  target.CreateCompatibleBitmap(CVSize(10, 10));
  void* previous = dc.SelectObject(&target);
  // Takes a position and a size: 2 + 4 = 6 and 3 + 5 = 8 give the right and bottom corners used
  // below. Pen and brush are those the context starts with.
  EXPECT_EQ(1, dc.Rectangle(2, 3, 4, 5, 255));

  // The background is 0 here, not black, to match the cleared bitmap it is compared with.
  Canvas reference(10, 10, 0);
  const _VPoint corners[4] = {{2, 3}, {6, 3}, {6, 8}, {2, 8}};
  EXPECT_EQ(1, GDIPolygon(reference.dc(), corners, 4, 255));
  const auto* bits = reinterpret_cast<const std::uint32_t*>(target.GetBits());
  EXPECT_EQ(reference.Pixels(), std::vector<std::uint32_t>(bits, bits + 100));
  EXPECT_GT(reference.Changed(0), 0);

  // The other forms name the same rectangle.
  for (int form = 0; form < 3; ++form) {
    // Clears all 10 * 10 * 4 = 400 bytes, as pixels left from the previous form would hide one
    // that draws nothing.
    std::fill(target.GetBits(), target.GetBits() + 400, 0);
    if (form == 0) dc.Rectangle(_VPoint{2, 3}, _VPoint{6, 8}, 255);
    if (form == 1) dc.Rectangle(_VPoint{2, 3}, CVSize(4, 5), 255);
    if (form == 2) dc.Rectangle(CVRect(2, 3, 6, 8), 255);
    EXPECT_EQ(reference.Pixels(), std::vector<std::uint32_t>(bits, bits + 100)) << form;
  }
  dc.SelectObject(static_cast<CVBitmap*>(nullptr));
  // The target is declared after the context and so destroyed before it; it must no longer be
  // selected by then.
  GDISelectBitmap(dc.GetHandle(), previous);
}

TEST(RasterWrappers, TextDrawsNothingAndEraseRestoresTheBackground) {
  CVDC dc;
  dc.CreateDC();
  CVBitmap target;
  target.CreateCompatibleBitmap(CVSize(4, 4));
  void* previous = dc.SelectObject(&target);
  const unsigned short text[] = {'h', 'i', 0};
  _VRect box{0, 0, 4, 4};
  EXPECT_EQ(0, dc.DrawText(text, 2, &box, 0));
  EXPECT_EQ(0, dc.DrawTextFat(CVString(text), &box, 0));
  EXPECT_EQ(CVSize(0, 0), dc.GetTextExtent(text, 2));
  EXPECT_EQ(CVSize(0, 0), dc.GetTextExtent(CVString(text), 1));
  // Checks all 4 * 4 * 4 = 64 bytes, so the text calls left no mark anywhere.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, target.GetBits()[i]);

  dc.SetBkColor(0xff111111);
  // The call returns the colour it was given, and the background colour set before it is still in
  // place afterwards.
  EXPECT_EQ(0xff222222ul, dc.EraseBackgrond(CVRect(1, 1, 3, 3), 0xff222222));
  EXPECT_EQ(0xff111111ul, dc.GetBkColor());
  const auto* bits = reinterpret_cast<const std::uint32_t*>(target.GetBits());
  EXPECT_EQ(0xff222222u, bits[1 * 4 + 1]);
  EXPECT_EQ(0u, bits[0]);
  GDISelectBitmap(dc.GetHandle(), previous);
}

TEST(RasterWrappers, DeviceContextCopiesForwardToTheHandleFunctions) {
  CVDC source, target;
  source.CreateDC();
  target.CreateDC();
  CVBitmap from, to;
  std::uint32_t px[4] = {0xff000001, 0xff000002, 0xff000003, 0xff000004};
  from.CreateBitmap(2, 2, 0, 32, px);
  to.CreateCompatibleBitmap(CVSize(4, 4));
  void* oldSource = source.SelectObject(&from);
  void* oldTarget = target.SelectObject(&to);
  EXPECT_EQ(1, target.BitBlt(1, 1, 2, 2, &source, 0, 0, VROP_SRCCOPY));
  EXPECT_EQ(0, target.BitBlt(1, 1, 2, 2, static_cast<CVDC*>(nullptr), 0, 0, VROP_SRCCOPY));
  // Stretching two pixels to four covers the whole target, so the earlier copy at (1, 1) no longer
  // shows. The corners hold the first and last source pixels.
  EXPECT_EQ(1, target.StretchBlt(0, 0, 4, 4, from.GetHandle(), 0, 0, 2, 2, VSRCCOPY));
  const auto* bits = reinterpret_cast<const std::uint32_t*>(to.GetBits());
  EXPECT_EQ(0xff000001u, bits[0]);
  EXPECT_EQ(0xff000004u, bits[15]);
  tagVBITMAPINFO info{};
  info.width = 2;
  info.height = 2;
  info.bitCount = 32;
  // Two rows of two 4-byte pixels make 16 bytes.
  info.imageSize = 16;
  EXPECT_EQ(1, target.SetDIBitsToDevice(2, 2, 2, 2, 0, 0, px, &info));
  // The stretch had left the last source pixel, 0xff000004, here, so finding the first one proves
  // that the write took place and that the first row goes on top.
  EXPECT_EQ(0xff000001u, bits[2 * 4 + 2]);
  // A width of all one bits is refused instead of being cut to the target.
  EXPECT_EQ(0, target.SetDIBitsToDevice(0, 0, ~0ul, 2, 0, 0, px, &info));
  EXPECT_EQ(1, target.AlphaRotateBltPng(target.GetHandle(), 2, 2, from.GetHandle(), 0, 255));
  GDISelectBitmap(source.GetHandle(), oldSource);
  GDISelectBitmap(target.GetHandle(), oldTarget);
}
