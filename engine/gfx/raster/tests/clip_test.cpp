/*
 * Checks the clipping routines against one small box, from the outcode of a single point up to
 * lines, polylines and polygons. Inputs are chosen so that crossings can be worked out by hand,
 * and whole output arrays are compared, order and separators included. The array-returning calls
 * hand ownership to the test, which has to release the result or pass it to a call that does.
 */
#include "engine/gfx/raster/clip.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CVMem.h"

using namespace _korva_vi;

namespace {

// The right and bottom edges belong to the box: (0, 10) gets outcode 0, while (11, 5) is outside.
const _VRect kBox{0, 0, 10, 10};

std::vector<_VPoint> Points(const _VPoint* p, int n) { return std::vector<_VPoint>(p, p + n); }

}  // namespace

// The bits are 1 for left, 2 for right, 4 for y beyond the bottom and 8 for y before the top. They
// add up at corners: (-1, -1) gives 1 + 8 = 9 and (11, 11) gives 2 + 4 = 6.
TEST(RasterClip, OutcodesNameTheSidesAPointLiesBeyond) {
  struct Case {
    _VPoint p;
    int code;
  } cases[] = {{{5, 5}, 0},  {{0, 10}, 0}, {{-1, 5}, 1},  {{11, 5}, 2},
               {{5, 11}, 4}, {{5, -1}, 8}, {{-1, -1}, 9}, {{11, 11}, 6}};
  for (const auto& c : cases) {
    // Starts at a value that is no outcode, so an output left unwritten fails even where 0 is
    // expected.
    int out = -1;
    EXPECT_EQ(c.code, Encode(c.p, kBox, &out)) << c.p.x << "," << c.p.y;
    EXPECT_EQ(c.code, out);
    EXPECT_EQ(c.code,
              EncodeEx(_VPointF2{static_cast<float>(c.p.x), static_cast<float>(c.p.y)}, kBox));
  }
}

TEST(RasterClip, LineClippingMovesEndsOntoTheBoxOrRejects) {
  struct Case {
    _VPoint a, b;
    int result;
    _VPoint ca, cb;
  } cases[] = {
      {{2, 2}, {8, 8}, 1, {2, 2}, {8, 8}},
      {{-5, 5}, {15, 5}, 1, {0, 5}, {10, 5}},
      {{5, -5}, {5, 15}, 1, {5, 0}, {5, 10}},
      {{-10, 0}, {10, 20}, 1, {0, 10}, {0, 10}},
      {{-5, -5}, {-1, 20}, 0, {}, {}},
      {{20, 0}, {30, 5}, 0, {}, {}},
      // Steep: handled in floating point.
      {{5, -5000}, {6, 5000}, 1, {5, 0}, {5, 10}},
  };
  for (const auto& c : cases) {
    // GDIClipLine moves its arguments, so it gets copies and the case stays intact for the
    // message.
    _VPoint a = c.a, b = c.b;
    ASSERT_EQ(c.result, GDIClipLine(a, b, kBox)) << c.a.x << "," << c.a.y;
    if (c.result) {
      EXPECT_EQ(c.ca, a);
      EXPECT_EQ(c.cb, b);
    }
  }
  // 24.8 ends, rounded crossings.
  _VPoint a{-256, 128}, b{2816, 128};
  // In 24.8 one unit is 256, so this line runs from x = -1 to x = 11 at y = 0.5 and is cut at 0
  // and 10 (2560).
  EXPECT_EQ(1, GDIClipLineAGG(a, b, {0, 0, 2560, 2560}));
  EXPECT_EQ((_VPoint{0, 128}), a);
  EXPECT_EQ((_VPoint{2560, 128}), b);
}

TEST(RasterClip, PolylineLeavingAndReenteringGivesPairsAndASeparator) {
  // In, in, out (twice, so one segment is wholly outside), back in.
  const _VPoint line[5] = {{1, 1}, {5, 1}, {5, 20}, {8, 20}, {8, 5}};
  _VPoint out[10];
  const int n = GDIClipPolylineAGG(line, 5, kBox, out);
  // The leaving segment repeats its start, (5, 1), before its exit at (5, 10). The separator (-1,
  // -1) then marks the gap before the re-entry at (8, 10).
  const std::vector<_VPoint> expected = {{1, 1},   {5, 1},  {5, 1}, {5, 10},
                                         {-1, -1}, {8, 10}, {8, 5}};
  EXPECT_EQ(expected, Points(out, n));

  // An invisible first segment starts with the separator.
  const _VPoint late[3] = {{-5, -5}, {-1, -5}, {3, 3}};
  _VPoint* owned = nullptr;
  const int m = GDIClipPolylineAGG(late, 3, kBox, &owned);
  ASSERT_NE(nullptr, owned);
  // (-1, -5) to (3, 3) enters the box at (1.5, 0).
  EXPECT_EQ((std::vector<_VPoint>{{-1, -1}, {1, 0}, {3, 3}}), Points(owned, m));
  CVMem::Deallocate(owned);

  const _VPoint away[2] = {{20, 20}, {30, 30}};
  // A non-null start value proves that an empty result resets the pointer. It points at nothing,
  // so this call must not free what it finds there, unlike GDIClipPolygon.
  owned = reinterpret_cast<_VPoint*>(1);
  EXPECT_EQ(0, GDIClipPolylineAGG(away, 2, kBox, &owned));
  EXPECT_EQ(nullptr, owned);
  EXPECT_EQ(0, GDIClipPolylineAGG(away, 2, kBox, out));
}

TEST(RasterClip, PolygonClippingCutsAtEachSideAndReplacesTheOutput) {
  const _VPoint square[4] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
  // Has to start as null, because GDIClipPolygon frees the array it finds here.
  _VPoint* out = nullptr;
  int n = GDIClipPolygon(square, 4, kBox, &out);
  ASSERT_EQ(4, n);
  EXPECT_EQ((std::vector<_VPoint>{{0, 0}, {5, 0}, {5, 5}, {0, 5}}), Points(out, n));

  // A diagonal edge crosses x = 0 at y = 3.33, kept as 3; the cut corner
  // adds a point.
  const _VPoint triangle[3] = {{-3, 0}, {6, 0}, {6, 10}};
  n = GDIClipPolygon(triangle, 3, kBox, &out);  // frees the previous array
  ASSERT_EQ(4, n);
  EXPECT_EQ((std::vector<_VPoint>{{0, 3}, {0, 0}, {6, 0}, {6, 10}}), Points(out, n));

  const _VPoint outside[3] = {{20, 20}, {30, 20}, {30, 30}};
  EXPECT_EQ(0, GDIClipPolygon(outside, 3, kBox, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, GDIClipPolygon(outside, 2, kBox, &out));
}
