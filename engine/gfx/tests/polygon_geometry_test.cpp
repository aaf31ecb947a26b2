// Polygon outlines to vertex data: surfaces tile the outline, walls skip the
// tile border and carry the shaded colour, light bytes per edge, and the
// convex split keeps every position in exactly the right parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/gfx/polygon_geometry.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

// Widens the indices to int so that a whole array can be compared with a literal list and printed
// on a mismatch.
std::vector<int> All(const IndexArray& a) {
  std::vector<int> r;
  for (int k = 0; k < a.GetSize(); ++k) r.push_back(a[k]);
  return r;
}

// A strip of n vertices gives n - 2 triangles, each starting one vertex later and with no swap of
// winding, so 4 vertices from 10 give (10, 11, 12) and (11, 12, 13). Positions are cut to 16 bits,
// which turns 65536 into 0, and 2 vertices give no triangle.
TEST(PolygonSurfaceTest, StripIndicesFollowStripOrderAndWrapAt65536) {
  IndexArray idx;
  AppendStripIndices(idx, 10, 4);
  EXPECT_EQ((std::vector<int>{10, 11, 12, 11, 12, 13}), All(idx));
  IndexArray wrap;
  AppendStripIndices(wrap, 65534, 3);
  EXPECT_EQ((std::vector<int>{65534, 65535, 0}), All(wrap));
  IndexArray none;
  AppendStripIndices(none, 0, 2);
  EXPECT_EQ(0, none.GetSize());
}

// Adds up absolute areas, so triangles of opposite winding do not cancel. Compared with the area
// of the outline this shows whether the triangles tile it: an overlap raises the sum and a gap
// lowers it. The differences are taken in double to keep rounding out of the comparison.
template <class V>
double TriangleAreaSum(const V& v, const IndexArray& idx) {
  double sum = 0;
  for (int k = 0; k + 2 < idx.GetSize(); k += 3) {
    const auto& a = v[idx[k]];
    const auto& b = v[idx[k + 1]];
    const auto& c = v[idx[k + 2]];
    sum += std::fabs((double(b.x) - a.x) * (double(c.y) - a.y) -
                     (double(c.x) - a.x) * (double(b.y) - a.y)) /
           2;
  }
  return sum;
}

TEST(PolygonSurfaceTest, AllVariantsCoverTheOutlineAtTheScaledFirstHeight) {
  // L shape: 60 x 20 plus 20 x 40, area 2000.
  const int xy[][2] = {{100, 100}, {160, 100}, {160, 120}, {120, 120}, {120, 160}, {100, 160}};
  struct Case {
    float scale;
    float height;  // first z is 31
  };
  // A scale of 0 acts like 1 and leaves the height at 31. With 1.5 the height is 46.5, which the
  // short and long forms cut to 46, while the float form keeps the fraction.
  for (const Case& c : {Case{1.0f, 31}, Case{0.0f, 31}, Case{1.5f, 46}}) {
    SCOPED_TRACE(c.scale);
    std::vector<_VPointS3> s;
    std::vector<_VPointF3> f;
    std::vector<_VPoint3> l;
    for (int k = 0; k < 6; ++k) {
      const int z = k == 0 ? 31 : 99;  // only the first height counts
      s.push_back({std::int16_t(xy[k][0]), std::int16_t(xy[k][1]), std::int16_t(z)});
      f.push_back({float(xy[k][0]), float(xy[k][1]), float(z)});
      l.push_back({xy[k][0], xy[k][1], z});
    }
    VertexArrayS vs;
    VertexArrayF vf, vl;
    IndexArray is, iff, il;
    // Only vs starts with a vertex in it. The new indices therefore have to begin at 1, and the
    // height loop for vs below skips entry 0.
    vs.Add(_VPointS3{0, 0, 0});  // appends after what is there
    QGLCreatePolySurfaceList(vs, is, s.data(), 6, 0, c.scale);
    QGLCreatePolySurfaceListF(vf, iff, f.data(), 6, 0, c.scale);
    QGLCreatePolySurfaceListLong(vl, il, l.data(), 6, 0, c.scale);
    EXPECT_NEAR(2000, TriangleAreaSum(vs, is), 1e-6);
    EXPECT_NEAR(2000, TriangleAreaSum(vf, iff), 1e-6);
    EXPECT_NEAR(2000, TriangleAreaSum(vl, il), 1e-6);
    for (int k = 0; k < is.GetSize(); ++k) EXPECT_GE(is[k], 1);
    for (int k = 1; k < vs.GetSize(); ++k) EXPECT_EQ(c.height, vs[k].z);
    for (int k = 0; k < vl.GetSize(); ++k) EXPECT_EQ(c.height, vl[k].z);
    const float fz = c.scale == 1.5f ? 31 * 1.5f : 31;
    for (int k = 0; k < vf.GetSize(); ++k) EXPECT_EQ(fz, vf[k].z);
  }
}

TEST(PolygonSurfaceTest, HeightFilterAndTooFewPointsProduceNothing) {
  const _VPointS3 sq[] = {{0, 0, 20}, {10, 0, 20}, {10, 10, 20}, {0, 10, 20}};
  struct Case {
    const _VPointS3* poly;
    unsigned count;
    unsigned minHeight;
    bool output;
  };
  // The limit is inclusive: a height of 20 passes a minimum of 20 and fails 21. Two points enclose
  // no area, and a null outline is refused whatever its count says.
  const Case cases[] = {{sq, 4, 21, false},
                        {sq, 4, 20, true},
                        {sq, 4, 0, true},
                        {sq, 2, 0, false},
                        {nullptr, 4, 0, false}};
  for (const Case& c : cases) {
    VertexArrayS v;
    IndexArray i;
    QGLCreatePolySurfaceList(v, i, c.poly, c.count, c.minHeight, 1.0f);
    EXPECT_EQ(c.output, v.GetSize() > 0) << c.count << " " << c.minHeight;
  }
  // A negative height reads as a large unsigned value and passes the filter.
  const _VPointF3 neg[] = {{0, 0, -5}, {10, 0, -5}, {10, 10, -5}};
  VertexArrayF v;
  IndexArray i;
  QGLCreatePolySurfaceListF(v, i, neg, 3, 10, 1.0f);
  EXPECT_EQ(3, v.GetSize());
}

TEST(PolygonWallTest, EdgesOnTheTileBorderGetNoWalls) {
  struct Case {
    int lo;
    int hi;
    int walls;
  };
  // The border lies at 0 and 1024. The square from 0 to 1024 has all four edges on it, the one
  // from 100 to 200 has none there, and the one from 0 to 200 loses its edges at x = 0 and y = 0,
  // which leaves 2 walls.
  for (const Case& c : {Case{0, 1024, 0}, Case{100, 200, 4}, Case{0, 200, 2}}) {
    SCOPED_TRACE(c.hi);
    const std::int16_t lo = std::int16_t(c.lo), hi = std::int16_t(c.hi);
    const _VPointS3 s[] = {{lo, lo, 30}, {hi, lo, 30}, {hi, hi, 30}, {lo, hi, 30}};
    // The float corners sit slightly off the whole values, and the wall counts must still match
    // the short form. For the full tile, 0.4 has to count as 0 and 1023.8 as 1024; plain
    // truncation would make the latter 1023 and produce a wall.
    const _VPointF3 f[] = {{c.lo + 0.4f, c.lo + 0.3f, 30},
                           {c.hi - 0.2f, float(c.lo), 30},
                           {float(c.hi), float(c.hi), 30},
                           {float(c.lo), float(c.hi), 30}};
    VertexArrayS vs;
    VertexArrayF vf;
    ColorArray cs, cf;
    QGLCreatePolyHouseSideList(vs, cs, s, 4, 0xFF808080u, 0, 1.0f);
    QGLCreatePolyHouseSideListF(vf, cf, f, 4, 0xFF808080u, 0, 1.0f);
    // A wall is two separate triangles, so it has 6 vertices, each with its own colour.
    EXPECT_EQ(6 * c.walls, vs.GetSize());
    EXPECT_EQ(6 * c.walls, cs.GetSize());
    EXPECT_EQ(6 * c.walls, vf.GetSize());
    EXPECT_EQ(6 * c.walls, cf.GetSize());
  }
}

TEST(PolygonWallTest, WallVerticesRiseToTheScaledTopAndCarryTheShade) {
  struct Case {
    float scale;
    int top;
  };
  for (const Case& c : {Case{1.5f, 30}, Case{1.0f, 20}, Case{0.0f, 20}}) {
    SCOPED_TRACE(c.scale);
    const _VPointS3 s[] = {{100, 100, 20}, {200, 100, 20}};
    const _VPointF3 f[] = {{100, 100, 20}, {200, 100, 20}};
    VertexArrayS vs;
    VertexArrayF vf;
    ColorArray cs, cf;
    QGLCreatePolyHouseSideList(vs, cs, s, 2, 0x7F808080u, 0, c.scale);
    QGLCreatePolyHouseSideListF(vf, cf, f, 2, 0x7F808080u, 0, c.scale);
    // The outline is closed from the last point back to the first, so even two points give two
    // walls, there and back: 2 * 6 = 12 vertices.
    ASSERT_EQ(12, vs.GetSize());
    // The first triangle is start bottom, end bottom, start top; the second is end top, start top,
    // end bottom. The bottom stays at 0 whatever the scale.
    const int expect[6][3] = {{100, 100, 0},     {200, 100, 0},     {100, 100, c.top},
                              {200, 100, c.top}, {100, 100, c.top}, {200, 100, 0}};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(expect[k][0], vs[k].x);
      EXPECT_EQ(expect[k][2], vs[k].z);
      EXPECT_EQ(float(expect[k][2]), vf[k].z);
    }
    EXPECT_EQ(0x7F6E6E6Eu, cs[0]);  // 128 * cos 30 deg = 110
    // 0xAD is brighter than the 0x80 passed in, which no factor up to 1 could produce. The float
    // form shades its own grey and takes only the alpha, 0x7F, from the argument.
    EXPECT_EQ(0x7FADADADu, cf[0]);  // grey 200 * cos 30 deg = 173
    EXPECT_EQ(0x7F6E6E6Eu, cs[6]);  // the closing wall runs along -x: |cos 150 deg|
  }
}

TEST(PolygonWallTest, LightColourUsesTheAngleFromThirtyDegreesWithAFloor) {
  struct Case {
    _VPointS3 b;
    std::uint32_t color;
    std::uint32_t expected;
  };
  // The factor is |cos(angle - 30 deg)|, raised to the last argument, here 0.8, when it is
  // smaller. Channels are truncated: at 90 degrees 128 * 0.8 = 102.4 becomes 102, or 0x66. That is
  // also why a factor just under 1 turns 0x10 into 0x0F. Alpha is not shaded.
  const Case cases[] = {
      {{100, 0, 0}, 0xFF808080u, 0xFF6E6E6Eu},  // 0 deg: 0.866
      {{0, 100, 0}, 0xFF808080u, 0xFF666666u},  // 90 deg: 0.5 raised to 0.8
      // Nearly 30 deg (factor just below 1): the colour stays, less a unit of rounding.
      {{87, 50, 0}, 0x40102030u, 0x400F1F2Fu},
      {{-87, -50, 0}, 0x00FF00FFu, 0x00FE00FEu},  // opposite direction, alpha 0 kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CalculateLightColor(c.color, _VPointS3{0, 0, 0}, c.b, 0.8f)) << c.b.x;
  }
}

TEST(PolygonLightTest, EdgeBytesFollowTheLightAngle) {
  const _VPointS3 sq[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  // The 9s are sentinels, so the zeros expected below must really have been written.
  unsigned char out[4] = {9, 9, 9, 9};
  QGLGetLighttingValue(sq, out, 4, 0);
  // The edges run at 0, 90, 180 and 270 degrees, the last one closing the outline. What counts is
  // edge angle minus light angle: 90 gives 102, 270 gives 204, and 0 or 180 gives 0. Turning the
  // light to 90 degrees shifts the same values one edge along, as the next check shows.
  EXPECT_EQ((std::vector<int>{0, 102, 0, 204}), (std::vector<int>{out[0], out[1], out[2], out[3]}));
  QGLGetLighttingValue(sq, out, 4, 90);
  EXPECT_EQ((std::vector<int>{204, 0, 102, 0}), (std::vector<int>{out[0], out[1], out[2], out[3]}));
  // A missing output or a count of 0 has to be tolerated; returning normally is the whole check.
  QGLGetLighttingValue(sq, nullptr, 4, 0);
  QGLGetLighttingValue(sq, out, 0, 0);
}

// Copies the vertex positions out of the list, so the result stays valid after QGLReleasePolyList.
// The list stores pointers to its pieces, hence the double dereference.
std::vector<std::vector<int>> Pieces(const tagPolyList* list) {
  std::vector<std::vector<int>> r;
  for (int i = 0; i < list->GetSize(); ++i) {
    std::vector<int> piece;
    for (int k = 0; k < (*list)[i]->GetSize(); ++k) piece.push_back((*(*list)[i])[k]);
    r.push_back(piece);
  }
  return r;
}

TEST(PolygonDecomposeTest, ConvexOutlinesStayWholeAndReflexCornersSplit) {
  const _VPointS3 square[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  tagPolyList* one = QGLCreatePolyList(square, 5);  // closing point dropped
  ASSERT_NE(nullptr, one);
  EXPECT_EQ((std::vector<std::vector<int>>{{0, 1, 2, 3}}), Pieces(one));
  QGLReleasePolyList(one);

  // L shape, counter-clockwise; the reflex corner is position 3.
  const _VPointS3 l[] = {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}};
  tagPolyList* two = QGLCreatePolyList(l, 6);
  ASSERT_NE(nullptr, two);
  const auto pieces = Pieces(two);
  ASSERT_EQ(2u, pieces.size());
  std::set<int> covered;
  for (const auto& p : pieces) {
    // The cut runs from corner 3 to corner 0, and both parts keep its two ends: 6 corners + 2
    // repeated = 8, or 4 each.
    EXPECT_EQ(4u, p.size());
    EXPECT_NE(p.end(), std::find(p.begin(), p.end(), 3));  // both hold the diagonal's reflex end
    covered.insert(p.begin(), p.end());
    tagPolyIndex piece;
    for (int k : p) piece.Add(std::int16_t(k));
    // A piece holds positions in l, not coordinates, so the outline is passed along with it. The
    // result -1 means that no reflex corner is left.
    EXPECT_EQ(-1, GetNotMarkConvex(l, piece));
  }
  EXPECT_EQ(6u, covered.size());
  QGLReleasePolyList(two);

  EXPECT_EQ(nullptr, QGLCreatePolyList(nullptr, 4));
  QGLReleasePolyList(nullptr);
}

TEST(PolygonDecomposeTest, SplitTakesBothArcsIncludingTheDiagonal) {
  tagPolyIndex poly;
  for (int k = 0; k < 6; ++k) poly.Add(std::int16_t(10 + k));
  tagPolyIndex first, second;
  // 1 and 4 are positions within poly, where the values are 11 and 14. The first part runs from
  // position 4 past the end round to 1, the second from 1 to 4.
  ASSERT_EQ(1, Split(poly, 1, 4, first, second));
  std::vector<int> a, b;
  for (int k = 0; k < first.GetSize(); ++k) a.push_back(first[k]);
  for (int k = 0; k < second.GetSize(); ++k) b.push_back(second[k]);
  EXPECT_EQ((std::vector<int>{14, 15, 10, 11}), a);
  EXPECT_EQ((std::vector<int>{11, 12, 13, 14}), b);
  tagPolyIndex x, y;
  // Six entries end at position 5, so 6 is refused and nothing is put into the outputs.
  EXPECT_EQ(0, Split(poly, 1, 6, x, y));
  EXPECT_EQ(0, x.GetSize());
}

TEST(PolygonGeometryTest, GLErrorNames) {
  const std::pair<unsigned, const char*> cases[] = {
      {0, "GL_NO_ERROR"},
      {0x500, "GL_INVALID_ENUM"},
      {0x501, "GL_INVALID_VALUE"},
      {0x502, "GL_INVALID_OPERATION"},
      {0x505, "(ERROR: Unknown Error Enum)"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(text, GetGLErrorString(code));
}

}  // namespace
