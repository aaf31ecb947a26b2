/*
 * Checks the state a device context carries and the lifetime of the objects selected into it.
 * Setters and select calls return the previous value or object, so many expectations read the old
 * state while installing the new one. Ownership follows selection: a context frees the defaults it
 * still holds, while an object swapped out of it is left to the caller. Tests therefore either
 * swap the defaults back before GDIDeleteDC or delete them themselves.
 */
#include "engine/gfx/raster/device_context.h"

#include <gtest/gtest.h>

#include "engine/gfx/raster/bitmap.h"

using namespace _korva_vi;

namespace {

const unsigned short kFace[] = {'M', 'S', 'Y', 'H', 0};

// Gives the selected pen itself, so writing through the result changes what the context draws
// with.
tagGDIPEN* Pen(void* dc) { return static_cast<tagGDIPEN*>(GDIGetCurrentPen(dc)); }
tagGDIBRUSH* Brush(void* dc) { return static_cast<tagGDIBRUSH*>(GDIGetCurrentBrush(dc)); }

}  // namespace

TEST(RasterDC, NewDeviceContextHoldsItsDefaults) {
  void* dc = GDICreateDC();
  ASSERT_NE(nullptr, dc);
  EXPECT_EQ(0xff000000ul, GDIGetTextColor(dc));
  EXPECT_EQ(0xfffffffful, GDIGetBkColor(dc));
  EXPECT_EQ(2, GDIGetBkMode(dc));
  EXPECT_EQ(2, GDISetTextRowExtra(dc, 5));
  // A negative spacing is refused with the smallest int. The next call returns 5, which shows that
  // the refused value was not stored.
  EXPECT_EQ(static_cast<int>(0x80000000u), GDISetTextRowExtra(dc, -1));
  EXPECT_EQ(5, GDISetTextRowExtra(dc, 5));
  EXPECT_EQ(0, GDISetTextCharacterExtra(dc, 1));
  EXPECT_EQ(1, GDISetROP2(dc, VR2_BLACK));
  EXPECT_EQ(1, GDISetSmoothMode(dc, VSMOOTH_NONE));
  EXPECT_EQ(VPEN_SOLID, Pen(dc)->style);
  EXPECT_EQ(1, Pen(dc)->width);
  EXPECT_EQ(0xff000000ul, Pen(dc)->colour);
  EXPECT_EQ(VBRUSH_SOLID, Brush(dc)->style);
  EXPECT_EQ(0xfffffffful, Brush(dc)->colour);
  const auto* font = static_cast<tagGDIFONT*>(GDIGetCurrentFont(dc));
  EXPECT_EQ(16, font->height);
  EXPECT_EQ(16, font->width);
  const auto* bitmap = static_cast<tagGDIBITMAP*>(GDIGetCurrentBitmap(dc));
  EXPECT_EQ(1, bitmap->width);
  EXPECT_EQ(32, bitmap->bitCount);
  // Each call returns the origin it replaces: (0, 0) before the set, (3, 4) before the offset, and
  // (3, 4) + (1, 1) = (4, 5) before the reset.
  EXPECT_EQ(CVPoint(0, 0), GDISetViewportOrg(dc, 3, 4));
  EXPECT_EQ(CVPoint(3, 4), GDIOffsetViewportOrg(dc, 1, 1));
  EXPECT_EQ(CVPoint(4, 5), GDISetViewportOrg(dc, 0, 0));
  EXPECT_EQ(1, GDIDeleteDC(dc));
}

// The answer for a null handle depends on the call: all bits set for colours, the smallest int for
// text spacing, -1 for the smooth mode, and 0 or null elsewhere. Callers can't test for one common
// error value.
TEST(RasterDC, NullHandlesGiveNeutralAnswers) {
  EXPECT_EQ(0xfffffffful, GDISetTextColor(nullptr, 1));
  EXPECT_EQ(0xfffffffful, GDIGetBkColor(nullptr));
  EXPECT_EQ(static_cast<int>(0x80000000u), GDISetTextCharacterExtra(nullptr, 1));
  EXPECT_EQ(0, GDISetBkMode(nullptr, 1));
  EXPECT_EQ(-1, GDISetSmoothMode(nullptr, VSMOOTH_NONE));
  EXPECT_EQ(CVPoint(0, 0), GDISetViewportOrg(nullptr, 1, 1));
  EXPECT_EQ(nullptr, GDIGetCurrentPen(nullptr));
  EXPECT_EQ(nullptr, GDISelectPen(nullptr, GDIGetCurrentPen(nullptr)));
  EXPECT_EQ(nullptr, GDICreateCompatibleDC(nullptr));
  EXPECT_EQ(nullptr, GDISelectStockObject(nullptr, 0));
  EXPECT_EQ(0, GDIDeleteDC(nullptr));
  EXPECT_EQ(0, GDIDeletePen(nullptr));
}

TEST(RasterDC, PenWidthZeroBecomesOneOnlyAtCreation) {
  void* pen = GDICreatePen(0, 0xff00ff00, VPEN_SOLID);
  EXPECT_EQ(1, GDIGetPenWidth(pen));
  // Returns the old width, 1, and stores 0 as given; the correction made at creation is not
  // repeated here.
  EXPECT_EQ(1, GDISetPenWidth(pen, 0));
  EXPECT_EQ(0, GDIGetPenWidth(pen));
  EXPECT_EQ(0xff00ff00ul, GDISetPenColor(pen, 1));
  EXPECT_EQ(VPEN_SOLID, GDISetPenStyle(pen, VPEN_DOT));
  EXPECT_EQ(1, GDIDeletePen(pen));
}

TEST(RasterDC, SelectedObjectsCannotBeDeletedUntilSwappedBack) {
  void* dc = GDICreateDC();
  void* pen = GDICreatePen(2, 0, VPEN_SOLID);
  void* brush = GDICreateBrush(0xff112233, VBRUSH_SOLID);
  void* font = GDICreateFont(12, 0, 0, 0, kFace);
  void* oldPen = GDISelectPen(dc, pen);
  void* oldBrush = GDISelectBrush(dc, brush);
  void* oldFont = GDISelectFont(dc, font);
  // A created pen counts 1 and selection adds 1. Deletion is refused at 2 and accepted again once
  // the pen is swapped out. The context's own default drops to 0 when it is displaced.
  EXPECT_EQ(2, static_cast<tagGDIPEN*>(pen)->selectCount);
  EXPECT_EQ(0, static_cast<tagGDIPEN*>(oldPen)->selectCount);
  EXPECT_EQ(0, GDIDeletePen(pen));
  EXPECT_EQ(0, GDIDeleteBrush(brush));
  EXPECT_EQ(0, GDIDeleteFont(font));
  // Selecting the default back returns the caller's pen and lowers its count, which is what lets
  // the deletes below succeed.
  EXPECT_EQ(pen, GDISelectPen(dc, oldPen));
  EXPECT_EQ(brush, GDISelectBrush(dc, oldBrush));
  EXPECT_EQ(font, GDISelectFont(dc, oldFont));
  EXPECT_EQ(1, GDIDeletePen(pen));
  EXPECT_EQ(1, GDIDeleteBrush(brush));
  EXPECT_EQ(1, GDIDeleteFont(font));
  // The defaults are back and the device context frees them (LeakSanitizer).
  EXPECT_EQ(1, GDIDeleteDC(dc));
}

TEST(RasterDC, DeletingADeviceContextFreesOnlyItsOwnDefaults) {
  void* dc = GDICreateDC();
  void* pen = GDICreatePen(1, 0, VPEN_SOLID);
  tagGDIBITMAP* bitmap = GDICreateBitmap(4, 4, 32, nullptr);
  void* oldPen = GDISelectPen(dc, pen);
  void* oldBitmap = GDISelectBitmap(dc, bitmap);
  // The caller's pen and bitmap are still selected: they are let go, not freed.
  EXPECT_EQ(1, GDIDeleteDC(dc));
  // Deleting the context took back only the selection's share of the count, 2 to 1, so the pen is
  // still valid to read and to delete.
  EXPECT_EQ(1, static_cast<tagGDIPEN*>(pen)->selectCount);
  EXPECT_EQ(1, bitmap->selectCount);
  EXPECT_EQ(1, GDIDeletePen(pen));
  EXPECT_EQ(1, GDIDeleteBitmap(bitmap));
  // The swapped-out defaults are the caller's now.
  EXPECT_EQ(1, GDIDeletePen(oldPen));
  EXPECT_EQ(1, GDIDeleteBitmap(oldBitmap));
}

TEST(RasterDC, BitmapSelectionSetsTheBoundsAndRefusesOtherDepths) {
  void* dc = GDICreateDC();
  tagGDIBITMAP* wide = GDICreateBmpAlpha(5, 3, 24, nullptr, nullptr);
  // Only a 32-bit bitmap is accepted here. The refused 24-bit one keeps its count of 1, so it can
  // still be deleted at the end.
  EXPECT_EQ(nullptr, GDISelectBitmap(dc, wide));
  EXPECT_EQ(1, wide->selectCount);
  tagGDIBITMAP* b = GDICreateBitmap(5, 3, 32, nullptr);
  void* previous = GDISelectBitmap(dc, b);
  ASSERT_NE(nullptr, previous);
  // A reference into the context, so it has to be read before the next selection replaces the
  // bounds. Right and bottom equal the width and height, one past the last pixel.
  const _VRect& bounds = static_cast<tagGDIDC*>(dc)->bounds;
  EXPECT_EQ(0, bounds.left);
  EXPECT_EQ(5, bounds.right);
  EXPECT_EQ(3, bounds.bottom);
  EXPECT_EQ(b, GDISelectBitmap(dc, previous));
  EXPECT_EQ(1, GDIDeleteBitmap(b));
  EXPECT_EQ(1, GDIDeleteBitmap(wide));
  EXPECT_EQ(1, GDIDeleteDC(dc));
}

// Indexes 0 to 5 act on the brush and 6 to 8 on the pen.
TEST(RasterDC, StockObjectsChangeTheCurrentObjectAndReturnWhatItWas) {
  struct Case {
    int index;
    bool brush;
    unsigned long colour;  // expected afterwards (when the style stays)
    int style;
  } cases[] = {{0, true, 0xffffffff, VBRUSH_SOLID}, {1, true, 0xffc6c3c6, VBRUSH_SOLID},
               {2, true, 0xff848284, VBRUSH_SOLID}, {3, true, 0xff424142, VBRUSH_SOLID},
               {4, true, 0xff000000, VBRUSH_SOLID}, {5, true, 0x12345678, VBRUSH_NULL},
               {6, false, 0xffffffff, VPEN_SOLID},  {7, false, 0xff000000, VPEN_SOLID},
               {8, false, 0x12345678, VPEN_NULL}};
  for (const auto& c : cases) {
    void* dc = GDICreateDC();
    // A marker colour unlike any stock colour. The null styles, indexes 5 and 8, change only the
    // style, so the marker must survive there; in the other cases it must be replaced.
    Brush(dc)->colour = 0x12345678;
    Pen(dc)->colour = 0x12345678;
    // The result carries the former colour and style and belongs to the caller, so each branch
    // deletes it separately from the context.
    void* copy = GDISelectStockObject(dc, c.index);
    ASSERT_NE(nullptr, copy) << c.index;
    if (c.brush) {
      EXPECT_EQ(c.colour, Brush(dc)->colour) << c.index;
      EXPECT_EQ(c.style, Brush(dc)->style) << c.index;
      EXPECT_EQ(0x12345678ul, static_cast<tagGDIBRUSH*>(copy)->colour);
      EXPECT_EQ(VBRUSH_SOLID, static_cast<tagGDIBRUSH*>(copy)->style);
      EXPECT_EQ(1, GDIDeleteBrush(copy));
    } else {
      EXPECT_EQ(c.colour, Pen(dc)->colour) << c.index;
      EXPECT_EQ(c.style, Pen(dc)->style) << c.index;
      EXPECT_EQ(0x12345678ul, static_cast<tagGDIPEN*>(copy)->colour);
      EXPECT_EQ(1, GDIDeletePen(copy));
    }
    EXPECT_EQ(1, GDIDeleteDC(dc));
  }
  void* dc = GDICreateDC();
  // 9 and -1 lie just past either end of the valid indexes. Both give null and leave the default
  // brush colour alone.
  EXPECT_EQ(nullptr, GDISelectStockObject(dc, 9));
  EXPECT_EQ(nullptr, GDISelectStockObject(dc, -1));
  EXPECT_EQ(0xfffffffful, Brush(dc)->colour);
  EXPECT_EQ(1, GDIDeleteDC(dc));
}

// A size of zero or less is taken from the other one: (0, 12) becomes 12 by 12 and (-3, 7) becomes
// 7 by 7. Two positive sizes such as (9, 4) are kept as they are.
TEST(RasterDC, FontSizesStandInForEachOther) {
  struct Case {
    int height, width, wantHeight, wantWidth;
  } cases[] = {{0, 12, 12, 12}, {10, 0, 10, 10}, {-3, 7, 7, 7}, {9, 4, 9, 4}};
  for (const auto& c : cases) {
    auto* font = static_cast<tagGDIFONT*>(GDICreateFont(c.height, c.width, 0, 0, kFace));
    ASSERT_NE(nullptr, font);
    EXPECT_EQ(c.wantHeight, font->height);
    EXPECT_EQ(c.wantWidth, font->width);
    EXPECT_EQ(1, GDIDeleteFont(font));
  }
  EXPECT_EQ(nullptr, GDICreateFont(10, 10, 0, 0, nullptr));
}

// Red is bits 16 to 23, green 8 to 15 and blue 0 to 7. The top byte keeps its 0xff throughout.
TEST(RasterDC, ColourByteSettersTouchOnlyTheirByte) {
  unsigned long colour = 0xff000000;
  GDISetRValue(&colour, 0x12);
  EXPECT_EQ(0xff120000ul, colour);
  GDISetGValue(&colour, 0x34);
  GDISetBValue(&colour, 0x56);
  EXPECT_EQ(0xff123456ul, colour);
}

TEST(RasterDC, CompatibleContextTakesColoursAndModes) {
  void* dc = GDICreateDC();
  GDISetTextColor(dc, 0xff0000aa);
  GDISetBkColor(dc, 0xff00bb00);
  GDISetBkMode(dc, 1);
  GDISetTextRowExtra(dc, 7);
  void* twin = GDICreateCompatibleDC(dc);
  ASSERT_NE(nullptr, twin);
  // The text colour set on dc arrives as the twin's pen colour, and the background colour as its
  // brush colour.
  EXPECT_EQ(0xff0000aaul, Pen(twin)->colour);
  EXPECT_EQ(0xff00bb00ul, Brush(twin)->colour);
  EXPECT_EQ(1, GDIGetBkMode(twin));
  EXPECT_EQ(7, GDISetTextRowExtra(twin, 0));
  EXPECT_EQ(32, static_cast<tagGDIBITMAP*>(GDIGetCurrentBitmap(twin))->bitCount);
  EXPECT_EQ(1, GDIDeleteDC(twin));
  EXPECT_EQ(1, GDIDeleteDC(dc));
}
