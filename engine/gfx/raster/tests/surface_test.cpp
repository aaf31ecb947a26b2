/*
 * Draws filled polygons, ellipses, rounded rectangles and flat rectangles on small in-memory
 * canvases and checks the pixels and return codes. Most tests build a polygon in whole pixels,
 * scale it to 24.8 fixed point, fill it through the canvas's device context and then read pixels
 * back or count those that left the background. Where exact values are hard to state, a second
 * canvas drawn another way serves as the reference. Refused calls return 0 and accepted ones
 * return 1.
 */
#include "engine/gfx/raster/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/gfx/raster/tests/canvas.h"

using namespace _korva_vi;
using raster_test::Canvas;

namespace {

// Serves as the background that Changed() counts against, so a fill that leaves exactly this value
// would not be counted as painted.
constexpr std::uint32_t kBlack = 0xff000000;

// Multiplies by 256 to get 24.8 fixed point, so 4 becomes 1024. Negative coordinates scale the
// same way. GDIPolygon and GDIEllipse take whole pixels and must not be given these values.
std::vector<_VPoint> Fixed(std::vector<_VPoint> pixels) {
  for (auto& p : pixels) p = {p.x * 256, p.y * 256};
  return pixels;
}

}  // namespace

TEST(RasterFill, SquareFillsExactlyItsPixelsWithTheColourValue) {
  Canvas canvas(6, 6, kBlack);
  const auto square = Fixed({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  // The right and bottom edges are exclusive: corners at 0 and 4 paint pixels 0 to 3. Opacity
  // comes from the last argument, and the colour's own top byte, 0x80, is stored as it is.
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), square.data(), 4, 0x80123456, 255));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(x < 4 && y < 4 ? 0x80123456u : kBlack, canvas.At(x, y)) << x << "," << y;

  // Either winding fills the same pixels.
  Canvas reversed(6, 6, kBlack);
  // The same corners in the opposite order turn the sign of the enclosed area around, which must
  // not affect the coverage.
  const auto backwards = Fixed({{0, 4}, {4, 4}, {4, 0}, {0, 0}});
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(reversed.dc(), backwards.data(), 4, 0x80123456, 255));
  EXPECT_EQ(canvas.Pixels(), reversed.Pixels());
}

TEST(RasterFill, AlphaWeighsTheColourAgainstThePixel) {
  Canvas canvas(4, 4, 0xff204060);
  const auto square = Fixed({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), square.data(), 4, 0x00ffffff, 128));
  // The weights are 255 - 128 = 127 for the old pixel and 128 for the white, but the sum is
  // divided by 256. For 0x20 that is (32 * 127 + 255 * 128) >> 8 = 36704 >> 8 = 143.
  const auto mix = [](std::uint32_t p) { return (p * 127 + 255 * 128) >> 8; };
  EXPECT_EQ(0xff000000u | mix(0x20) << 16 | mix(0x40) << 8 | mix(0x60), canvas.At(2, 2));
  // Alpha 0 paints nothing.
  Canvas none(4, 4, kBlack);
  // The return value says that the polygon was accepted, not that a pixel changed.
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(none.dc(), square.data(), 4, 0x00ffffff, 0));
  EXPECT_EQ(0, none.Changed(kBlack));
}

TEST(RasterFill, OverlappingWindingsStayFilled) {
  // The square traced twice: winding 2 everywhere inside.
  Canvas canvas(5, 5, kBlack);
  // An even-odd rule would leave this shape empty, and doubled coverage must be held at full
  // instead of wrapping. The step from the fourth point to the fifth has no length, since both are
  // (0, 4) to (0, 0) edges' ends of the two loops joined.
  const auto twice = Fixed({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}});
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), twice.data(), 8, 0xffffffff, 255));
  EXPECT_EQ(16, canvas.Changed(kBlack));
  EXPECT_EQ(0xffffffffu, canvas.At(2, 2));
}

TEST(RasterFill, EdgesInsidePixelsGivePartialCoverage) {
  Canvas canvas(3, 3, kBlack);
  // A triangle over half of pixel (1, 1): the lower-left half.
  const auto triangle = Fixed({{1, 1}, {2, 2}, {1, 2}});
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), triangle.data(), 3, 0x00ffffff, 255));
  const std::uint32_t v = canvas.At(1, 1) & 0xff;
  // Half of 255 is about 127, or 0x7f; the bounds leave room for the rounding of the area.
  EXPECT_GE(v, 0x70u);
  EXPECT_LE(v, 0x90u);
  // The bottom and left edges lie exactly on pixel borders, so no neighbour may pick up coverage.
  EXPECT_EQ(1, canvas.Changed(kBlack));
}

TEST(RasterFill, PolygonsReachingPastTheBitmapAreClippedAndOutsideOnesRefused) {
  Canvas canvas(6, 5, kBlack);
  const auto huge = Fixed({{-100, -50}, {300, -40}, {200, 400}, {-80, 90}});
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), huge.data(), 4, 0xffffffff, 255));
  // The quadrilateral surrounds the whole canvas, so all 6 * 5 = 30 pixels are painted.
  EXPECT_EQ(30, canvas.Changed(kBlack));
  const auto outside = Fixed({{10, 10}, {20, 10}, {20, 20}});
  EXPECT_EQ(0, GDIFillPolygonSmoothAlpha(canvas.dc(), outside.data(), 3, 0, 255));
  // Two points enclose no area and are refused, even with coordinates that were accepted above.
  EXPECT_EQ(0, GDIFillPolygonSmoothAlpha(canvas.dc(), huge.data(), 2, 0, 255));
  EXPECT_EQ(0, GDIFillPolygonSmoothAlpha(nullptr, huge.data(), 4, 0, 255));
  // Coordinates near the limits of 24.8 neither crash nor overflow.
  const std::vector<_VPoint> extreme = {{INT32_MIN, INT32_MIN},
                                        {INT32_MAX, INT32_MIN},
                                        {INT32_MAX, INT32_MAX},
                                        {INT32_MIN + 7, INT32_MAX}};
  // The ends lie up to 2^32 - 1 apart, more than a signed 32-bit difference can hold. The return
  // value is what is checked here, not the pixels.
  EXPECT_EQ(1, GDIFillPolygonSmoothAlpha(canvas.dc(), extreme.data(), 4, 0xff00ff00, 255));
}

TEST(RasterFill, CellsOfOneRowAddUpToItsHeight) {
  // Sixteen cells are ample for the eight that the calls below produce.
  std::vector<tagCellEx> cells(16);
  tagCellEx* cursor = cells.data();
  unsigned count = 0;
  // From x 0.5 to 3.25 while the row goes from 0 to 1 pixel: four columns.
  render_hline(cursor, 128, 0, 832, 256, 0, count);
  // 128 / 256 = 0.5 and 832 / 256 = 3.25, so the segment touches columns 0 to 3 and makes one cell
  // in each.
  ASSERT_EQ(4u, count);
  int cover = 0;
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(static_cast<int>(i), cells[i].x);
    cover += cells[i].cover;
  }
  // The first half column's share is 128 * 256 / 704, about 46.5, so the columns cannot all be
  // exact. Their rounded covers must still sum to the full height of 256.
  EXPECT_EQ(256, cover);
  // Swapped ends negate; a segment with no height makes no cells.
  render_hline(cursor, 832, 0, 128, 256, 1, count);
  // Calls append: the count runs on from 4 to 8, and cells[4] is the first cell of the second
  // segment.
  EXPECT_EQ(8u, count);
  EXPECT_LT(cells[4].cover, 0);
  render_hline(cursor, 0, 100, 900, 100, 0, count);
  EXPECT_EQ(8u, count);
}

TEST(RasterFill, PolygonFillsWithTheBrushAndOutlinesWithThePen) {
  // These are whole pixels, unscaled, unlike the points passed to the smooth fill.
  const _VPoint square[4] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
  Canvas filled(8, 8, kBlack);
  filled.SetPen(1, 0, VPEN_NULL);
  filled.SetBrush(0xff0000ff);
  EXPECT_EQ(1, GDIPolygon(filled.dc(), square, 4, 255));
  EXPECT_EQ(16, filled.Changed(kBlack));

  // The outline runs through row and column 5, which the fill leaves out. Its 16 pixels are the
  // border of a 5 x 5 block, 25 - 9, and match the fill's count by coincidence.
  Canvas outlined(8, 8, kBlack);
  outlined.SetPen(1, 0x00ffffff);
  outlined.SetBrush(0, VBRUSH_NULL);
  EXPECT_EQ(1, GDIPolygon(outlined.dc(), square, 4, 255));
  EXPECT_EQ(16, outlined.Changed(kBlack));  // the ring of 4 x 4 around (1..5)
  EXPECT_EQ(kBlack, outlined.At(3, 3));

  Canvas neither(8, 8, kBlack);
  neither.SetPen(1, 0, VPEN_NULL);
  neither.SetBrush(0, VBRUSH_NULL);
  // With neither pen nor brush there is nothing to draw, and the call reports 0.
  EXPECT_EQ(0, GDIPolygon(neither.dc(), square, 4, 255));
  EXPECT_EQ(0, GDIPolygon(filled.dc(), square, 2, 255));
}

TEST(RasterFill, SmallEllipsesAreDiamondsAndLargeOnesUseFiveHundredPoints) {
  // 4 x 4: rx + ry = 4 points, a diamond around the centre.
  Canvas ellipse(8, 8, kBlack);
  ellipse.SetPen(1, 0, VPEN_NULL);
  ellipse.SetBrush(0x00ffffff);
  EXPECT_EQ(1, GDIEllipse(ellipse.dc(), 2, 2, 6, 6, 255));
  Canvas diamond(8, 8, kBlack);
  // The ring starts at angle 0, the rightmost point, and goes on towards growing y.
  const auto points = Fixed({{6, 4}, {4, 6}, {2, 4}, {4, 2}});
  GDIFillPolygonSmoothAlpha(diamond.dc(), points.data(), 4, 0x00ffffff, 255);
  EXPECT_EQ(diamond.Pixels(), ellipse.Pixels());
  // Two blank canvases would also compare equal, so this makes sure something was drawn.
  EXPECT_GT(diamond.Changed(kBlack), 0);

  // 2000 x 2000: capped at 500 points. The top of the circle, seen close up.
  Canvas big(40, 40, kBlack);
  big.SetPen(1, 0, VPEN_NULL);
  big.SetBrush(0x00ffffff);
  // The box puts the centre at (20, 1000) with radius 1000, so the arc's highest point falls on
  // the canvas's top edge.
  EXPECT_EQ(1, GDIEllipse(big.dc(), -980, 0, 1020, 2000, 255));
  std::vector<_VPoint> ring;
  const int cx = 40 / 2 * 256, cy = 2000 / 2 * 256;
  ring.push_back({cx + 1000 * 256, cy});
  for (int i = 1; i < 500; ++i) {
    // The pixels are compared exactly, so the reference needs single precision and this order of
    // operations; another rounding could move a vertex by 1/256 of a pixel.
    const float phi = static_cast<float>(i) * 3.1415927f * 2.0f / 500.0f;
    ring.push_back({cx + static_cast<int>(std::cos(phi) * 1000.0f * 256.0f),
                    cy + static_cast<int>(std::sin(phi) * 1000.0f * 256.0f)});
  }
  Canvas reference(40, 40, kBlack);
  GDIFillPolygonSmoothAlpha(reference.dc(), ring.data(), 500, 0x00ffffff, 255);
  EXPECT_EQ(reference.Pixels(), big.Pixels());
  EXPECT_GT(big.Changed(kBlack), 0);

  // A box one pixel wide is refused.
  EXPECT_EQ(0, GDIEllipse(big.dc(), 3, 3, 4, 9, 255));
}

TEST(RasterFill, RoundRectCoversItsMiddleButNotItsCorners) {
  Canvas canvas(20, 12, kBlack);
  EXPECT_EQ(1, GDIFillRoundRect(canvas.dc(), 0, 0, 20, 12, 4, 0xffffffff, 255, 0, 0, 0, 0));
  EXPECT_EQ(0xffffffffu, canvas.At(10, 6));
  EXPECT_EQ(0xffffffffu, canvas.At(1, 6));
  EXPECT_EQ(0xffffffffu, canvas.At(10, 1));
  // With radius 4 the arc's centre is (4, 4). Even the nearest point of this pixel, (1, 1), is 3 *
  // 1.414 = 4.24 away, so the pixel gets no partial coverage.
  EXPECT_EQ(kBlack, canvas.At(0, 0));
  EXPECT_EQ(kBlack, canvas.At(19, 11));
  // A radius of 0 is refused, not drawn as a plain rectangle.
  EXPECT_EQ(0, GDIFillRoundRect(canvas.dc(), 0, 0, 20, 12, 0, 0, 255, 0, 0, 0, 0));
  EXPECT_EQ(0, GDIFillRoundRect(nullptr, 0, 0, 20, 12, 4, 0, 255, 0, 0, 0, 0));

  Canvas outlined(20, 12, kBlack);
  EXPECT_EQ(
      1, GDIFillRoundRect(outlined.dc(), 2, 2, 18, 10, 3, 0xffffffff, 255, 1, 2, 0xff0000ff, 255));
  EXPECT_EQ(0xffffffffu, outlined.At(10, 6));
  // Row 2 is the shape's top row, so it shows the outline's colour while the middle keeps the
  // fill's.
  EXPECT_EQ(0xff0000ffu, outlined.At(10, 2));
}

TEST(RasterFill, SetRectColorWritesWithoutBlendingInsideTheBitmap) {
  Canvas canvas(5, 4, kBlack);
  // The rectangle is cut to columns 3 and 4 and rows 2 and 3, which gives the four changed pixels.
  EXPECT_EQ(1, GDISetRectColor(canvas.dc(), 3, 2, 9, 9, 0x11223344));
  EXPECT_EQ(0x11223344u, canvas.At(4, 3));
  EXPECT_EQ(0x11223344u, canvas.At(3, 2));
  EXPECT_EQ(4, canvas.Changed(kBlack));
  EXPECT_EQ(0, GDISetRectColor(canvas.dc(), 6, 0, 9, 2, 0));
  EXPECT_EQ(0, GDISetRectColor(nullptr, 0, 0, 1, 1, 0));
}

TEST(RasterFill, ClippedFillsMatchTheSameFillSeenThroughAWindow) {
  // The fixed seed repeats the same polygons from run to run with the same standard library, so a
  // reported round can be reproduced. The range reaches 20 pixels past the canvas on each side.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(-20 * 256, 60 * 256), vertices(3, 8);
  for (int round = 0; round < 200; ++round) {
    std::vector<_VPoint> polygon(static_cast<std::size_t>(vertices(rng)));
    for (auto& p : polygon) p = {coord(rng), coord(rng)};
    Canvas whole(40, 40, kBlack);
    GDIFillPolygonSmoothAlpha(whole.dc(), polygon.data(), static_cast<int>(polygon.size()),
                              0x00ffffff, 255);
    // The window (15, 15)-(25, 25) drawn on its own, the polygon moved by whole pixels.
    std::vector<_VPoint> moved = polygon;
    // Moving by whole pixels keeps the fractions: 3900 becomes 3900 - 3840 = 60, and both lie
    // 60/256 into their pixel. Coverage should therefore agree.
    for (auto& p : moved) p = {p.x - 15 * 256, p.y - 15 * 256};
    Canvas window(10, 10, kBlack);
    GDIFillPolygonSmoothAlpha(window.dc(), moved.data(), static_cast<int>(moved.size()), 0x00ffffff,
                              255);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        // Cut points are rounded to 1/256 of a pixel, so edge pixels may differ by a step.
        const int a = static_cast<int>(whole.At(x + 15, y + 15) & 0xff);
        const int b = static_cast<int>(window.At(x, y) & 0xff);
        ASSERT_NEAR(a, b, 2) << "round " << round << " pixel " << x << "," << y;
      }
  }
}
