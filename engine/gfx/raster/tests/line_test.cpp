/*
 * Draws lines onto small black canvases and compares the pixels left behind. One-pixel lines are
 * checked pixel by pixel, including clipping, the viewport origin and dotted pens, while wide
 * lines are sampled inside, outside and at their caps. Return values are checked alongside the
 * pixels, because a refused line returns 0 and must paint nothing. The last test compares random
 * lines with their mirror images instead of with fixed results.
 */
#include "engine/gfx/raster/line.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

#include "engine/gfx/raster/surface.h"
#include "engine/gfx/raster/tests/canvas.h"

using namespace _korva_vi;
using raster_test::Canvas;

namespace {

constexpr std::uint32_t kBlack = 0xff000000;
constexpr std::uint32_t kFull = 0xffffffff;  // white painted at full coverage
// 255 * 512 / 1024 is 127.5, which is cut to 127, or 0x7f, in each colour byte.
constexpr std::uint32_t kHalf = 0xff7f7f7f;  // white at 512 of 1024 over black

// Every pixel that differs from the fill, by position.
std::map<std::pair<int, int>, std::uint32_t> Painted(const Canvas& c, std::uint32_t fill) {
  // Comparing whole maps catches stray pixels as well as missing ones. A pixel painted in the fill
  // colour itself would not show up.
  std::map<std::pair<int, int>, std::uint32_t> out;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (c.At(x, y) != fill) out[{x, y}] = c.At(x, y);
  return out;
}

}  // namespace

TEST(RasterLine, OnePixelLineSplitsCoverageBetweenNeighbours) {
  Canvas canvas(6, 4, kBlack);
  EXPECT_EQ(1, GDIDrawLineOneWidthSmooth(canvas.dc(), 0, 0, 4, 2, 0x00ffffff));
  // The line rises half a pixel per column. At x = 2 it is exactly on row 1, which gets full
  // coverage; at x = 1 it is at y = 0.5, so rows 0 and 1 get half each.
  const std::map<std::pair<int, int>, std::uint32_t> expected = {
      {{0, 0}, kFull}, {{2, 1}, kFull}, {{4, 2}, kFull}, {{1, 0}, kHalf},
      {{1, 1}, kHalf}, {{3, 1}, kHalf}, {{3, 2}, kHalf}};
  EXPECT_EQ(expected, Painted(canvas, kBlack));

  // The same line drawn right to left paints the same pixels.
  Canvas reversed(6, 4, kBlack);
  EXPECT_EQ(1, GDIDrawLineOneWidthSmooth(reversed.dc(), 4, 2, 0, 0, 0x00ffffff));
  EXPECT_EQ(expected, Painted(reversed, kBlack));
}

// Both ends are painted, so x from 1 to 6 makes 6 pixels and a line whose ends coincide makes 1.
TEST(RasterLine, AxisLinesPaintExactlyTheirPixels) {
  struct Case {
    int x1, y1, x2, y2, count;
  } cases[] = {{1, 2, 6, 2, 6}, {3, 3, 3, 3, 1}, {2, 0, 2, 4, 5}, {0, 4, 7, 4, 8}};
  for (const auto& c : cases) {
    Canvas canvas(8, 5, kBlack);
    EXPECT_EQ(1, GDIDrawLineOneWidthSmooth(canvas.dc(), c.x1, c.y1, c.x2, c.y2, 0x00123456));
    const auto painted = Painted(canvas, kBlack);
    EXPECT_EQ(static_cast<std::size_t>(c.count), painted.size());
    // The colour is passed with a zero top byte but the pixel comes out with 0xff there. An exact
    // match also shows that no coverage leaked into a neighbouring row or column.
    for (const auto& [at, value] : painted) EXPECT_EQ(0xff123456u, value);
  }
}

TEST(RasterLine, LinesAreClippedToTheBitmapAndRefusedOutsideIt) {
  Canvas canvas(5, 5, kBlack);
  // Columns -10 to 20 are cut to the five that exist. The line at y = -2 further down misses the
  // bitmap completely and returns 0.
  EXPECT_EQ(1, GDIDrawLineOneWidthSmooth(canvas.dc(), -10, 2, 20, 2, 0x00ffffff));
  EXPECT_EQ(5u, Painted(canvas, kBlack).size());
  EXPECT_EQ(0, GDIDrawLineOneWidthSmooth(canvas.dc(), -10, -2, 20, -2, 0x00ffffff));
  EXPECT_EQ(0, GDIDrawLineOneWidthSmooth(nullptr, 0, 0, 1, 1, 0));
}

TEST(RasterLine, ViewportOriginMovesOnlyOnePixelLines) {
  Canvas canvas(8, 8, kBlack);
  GDISetViewportOrg(canvas.dc(), 2, 3);
  // The line's (0, 0) is moved by the origin and lands on pixel (2, 3).
  EXPECT_EQ(1, GDIDrawLineOneWidthSmooth(canvas.dc(), 0, 0, 0, 0, 0x00ffffff));
  EXPECT_EQ(kFull, canvas.At(2, 3));
  EXPECT_EQ(1u, Painted(canvas, kBlack).size());
}

TEST(RasterLine, DottedLinesPaintEveryThirdStep) {
  Canvas across(8, 3, kBlack);
  across.SetPen(1, 0x00ffffff, VPEN_DOT);
  EXPECT_EQ(1, GDIDrawLine(across.dc(), 0, 1, 6, 1, 255));
  EXPECT_EQ((std::map<std::pair<int, int>, std::uint32_t>{
                {{0, 1}, kFull}, {{3, 1}, kFull}, {{6, 1}, kFull}}),
            Painted(across, kBlack));
  // Steep lines count from their far end.
  Canvas down(3, 9, kBlack);
  down.SetPen(1, 0x00ffffff, VPEN_DOT);
  EXPECT_EQ(1, GDIDrawLine(down.dc(), 1, 0, 1, 7, 255));
  // Counting starts at y = 7 and goes 7, 4, 1, so the line's first point, at y = 0, stays
  // unpainted.
  EXPECT_EQ((std::map<std::pair<int, int>, std::uint32_t>{
                {{1, 1}, kFull}, {{1, 4}, kFull}, {{1, 7}, kFull}}),
            Painted(down, kBlack));
}

TEST(RasterLine, PenDecidesWhetherAndHowALineIsDrawn) {
  struct Case {
    unsigned char style, width;
    int result;
  } cases[] = {{VPEN_SOLID, 1, 1}, {1, 1, 0},          {3, 1, 0},         {4, 1, 0},
               {VPEN_NULL, 1, 0},  {VPEN_SOLID, 0, 0}, {VPEN_SOLID, 3, 1}};
  for (const auto& c : cases) {
    Canvas canvas(8, 8, kBlack);
    // Writing the pen directly lets the width 0 case reach GDIDrawLine as 0.
    canvas.SetPen(c.width, 0x00ffffff, c.style);
    // The casts make the message print numbers; an unsigned char would be streamed as a character.
    EXPECT_EQ(c.result, GDIDrawLine(canvas.dc(), 1, 4, 6, 4, 255))
        << int(c.style) << "/" << int(c.width);
    EXPECT_EQ(c.result == 1, !Painted(canvas, kBlack).empty());
  }
  // A polyline with a one-pixel pen draws whatever the style.
  Canvas canvas(8, 8, kBlack);
  canvas.SetPen(1, 0x00ffffff, VPEN_NULL);
  const _VPoint points[3] = {{0, 0}, {5, 0}, {5, 5}};
  EXPECT_EQ(1, GDIPolyline(canvas.dc(), points, 3, 255));
  // Two segments of 6 pixels share the corner (5, 0), so 6 + 6 - 1 = 11 differ from the fill.
  EXPECT_EQ(11u, Painted(canvas, kBlack).size());
  EXPECT_EQ(0, GDIPolyline(canvas.dc(), points, 1, 255));
}

TEST(RasterLine, LineToMovesTheCurrentPositionOnlyWhenItDrew) {
  Canvas canvas(8, 8, kBlack);
  EXPECT_EQ(CVPoint(0, 0), GDIMoveTo(canvas.dc(), 1, 1));
  // The default pen is black on a black canvas, so only the return value and the position can show
  // that the line was drawn.
  EXPECT_EQ(1, GDILineTo(canvas.dc(), 5, 1, 0));
  EXPECT_EQ(CVPoint(5, 1), GDIGetCurrentPosition(canvas.dc()));
  canvas.SetPen(1, 0, VPEN_NULL);
  // The null pen refuses the line, so the position has to stay at (5, 1) instead of moving to (6,
  // 6).
  EXPECT_EQ(0, GDILineTo(canvas.dc(), 6, 6, 0));
  EXPECT_EQ(CVPoint(5, 1), GDIGetCurrentPosition(canvas.dc()));
  EXPECT_EQ(CVPoint(-1, -1), GDIMoveTo(nullptr, 1, 1));
  EXPECT_EQ(CVPoint(-1, -1), GDIGetCurrentPosition(nullptr));
}

TEST(RasterLine, WideLinesAreFilledOutlinesWithCaps) {
  // The filler writes a fully covered pixel's colour value as it is.
  Canvas canvas(12, 10, kBlack);
  // The top byte is set here, unlike for one-pixel lines, because the pixel checks below compare
  // all four bytes.
  canvas.SetPen(3, 0xffffffff);
  // Half width 2: rows 3 to 6 are inside the band, caps reach 2 beyond the ends.
  EXPECT_EQ(1, GDIDrawLine(canvas.dc(), 3, 5, 8, 5, 255));
  for (int y = 3; y <= 6; ++y) EXPECT_EQ(0xffffffffu, canvas.At(5, y)) << y;
  EXPECT_EQ(kBlack, canvas.At(5, 2));
  EXPECT_EQ(kBlack, canvas.At(5, 7));
  EXPECT_EQ(kBlack, canvas.At(11, 5));
  // The right cap reaches x = 8 + 2 = 10, so pixel 9, spanning 9 to 10, is painted while pixel 11
  // is beyond it.
  EXPECT_NE(kBlack, canvas.At(9, 5));
  // Octagonal caps only partly cover the corners of their box.
  EXPECT_NE(kFull, canvas.At(1, 3));
  EXPECT_NE(kFull, canvas.At(9, 6));

  // Points that all round to one pixel draw nothing, and that is no failure.
  Canvas same(6, 6, kBlack);
  same.SetPen(4, 0x00ffffff);
  const _VPoint points[3] = {{2, 2}, {2, 2}, {2, 2}};
  EXPECT_EQ(1, GDIPolylineAGG(same.dc(), points, 3, 255));
  EXPECT_TRUE(Painted(same, kBlack).empty());
}

TEST(RasterLine, WidePolylineJoinsItsSegments) {
  Canvas canvas(20, 20, kBlack);
  canvas.SetPen(4, 0xffffffff);
  const _VPoint corner[3] = {{3, 3}, {15, 3}, {15, 15}};
  EXPECT_EQ(1, GDIPolyline(canvas.dc(), corner, 3, 255));
  EXPECT_EQ(kFull, canvas.At(9, 3));
  EXPECT_EQ(kFull, canvas.At(15, 9));
  // The shared corner must be fully covered, which shows that the join leaves no gap. (9, 9) lies
  // inside the bend and stays black, so the open polyline is not filled like a polygon.
  EXPECT_EQ(kFull, canvas.At(15, 3));
  EXPECT_EQ(kBlack, canvas.At(9, 9));
}

// Row y becomes 11 - y, so a line from row 2 to row 8 is compared with one from row 9 to row 3.
// This catches rounding that depends on the vertical direction.
TEST(RasterLine, UpwardLinesMirrorTheirDownwardTwins) {
  // A fixed seed repeats the same lines on each run, so a failure can be reproduced.
  std::mt19937 rng(3);
  // The ranges match the 16 by 12 canvas, so both ends always lie inside it and clipping can't
  // cause a difference.
  std::uniform_int_distribution<int> x(0, 15), y(0, 11);
  for (int round = 0; round < 300; ++round) {
    const int x1 = x(rng), y1 = y(rng), x2 = x(rng), y2 = y(rng);
    Canvas down(16, 12, kBlack), up(16, 12, kBlack);
    GDIDrawLineOneWidthSmooth(down.dc(), x1, y1, x2, y2, 0x00ffffff);
    GDIDrawLineOneWidthSmooth(up.dc(), x1, 11 - y1, x2, 11 - y2, 0x00ffffff);
    for (int py = 0; py < 12; ++py)
      for (int px = 0; px < 16; ++px)
        ASSERT_EQ(down.At(px, py), up.At(px, 11 - py))
            << "(" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ") at " << px << "," << py;
  }
}
