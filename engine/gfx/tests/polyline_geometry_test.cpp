// Thick polyline builders: vertex positions, texture rows, indices and
// colours for the joins, caps, origins, repeats and dashes that go wrong first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/gfx/polyline_geometry.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

// Collects what a builder appends. The texture array holds two floats a vertex, S then T, so
// vertex 3 has its S at t[6] and its T at t[7].
struct Out {
  VertexArrayF v;
  TexCoordArray t;
  IndexArray i;
  float T(int vertex) const { return t[2 * vertex + 1]; }
  float S(int vertex) const { return t[2 * vertex]; }
  std::vector<int> Indices() const {
    std::vector<int> r;
    for (int k = 0; k < i.GetSize(); ++k) r.push_back(i[k]);
    return r;
  }
};

// Compares x and y only; tests that care about the height check z themselves.
void ExpectAt(const _VPointF3& p, float x, float y) {
  EXPECT_NEAR(x, p.x, 1e-3);
  EXPECT_NEAR(y, p.y, 1e-3);
}

float Dist(const _VPointF3& a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

TEST(PolylineCropTest, TwoPointsWithCapsGiveCapStartEndCopyAndCapPairs) {
  Out o;
  const _VPointS3 pts[] = {{10, 20, 3}, {30, 20, 3}};
  QGLCreatePolyLineCropListS(o.v, o.t, o.i, pts, 2, 0, 2.0f, 1);
  ASSERT_EQ(10, o.v.GetSize());
  ASSERT_EQ(20, o.t.GetSize());
  ExpectAt(o.v[0], 9, 19);  // start cap, half a width behind
  ExpectAt(o.v[1], 9, 21);
  ExpectAt(o.v[2], 10, 19);  // start pair
  ExpectAt(o.v[3], 10, 21);
  ExpectAt(o.v[4], 30, 19);  // end pair
  ExpectAt(o.v[6], 30, 19);  // its copy
  ExpectAt(o.v[8], 31, 19);  // end cap
  ExpectAt(o.v[9], 31, 21);
  EXPECT_EQ(3.0f, o.v[9].z);
  // T runs from 1 at the cap's outer edge to 0.5 at the start and 0 at the end, then the end cap
  // goes from 0.5 back to 1. The end pair needs a copy because one vertex cannot carry both 0 and
  // 0.5.
  const float t[] = {1, 1, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 1, 1};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(t[k], o.T(k)) << k;
    EXPECT_EQ(k % 2 == 0 ? 0.0f : 1.0f, o.S(k)) << k;
  }
  // Three quads of two triangles. Vertices 4 and 5 close the body and 6 and 7 open the end cap; no
  // triangle links the two pairs, as they lie on the same spot.
  EXPECT_EQ((std::vector<int>{1, 0, 2, 1, 2, 3, 3, 2, 4, 3, 4, 5, 7, 6, 8, 7, 8, 9}), o.Indices());
}

TEST(PolylineCropTest, JoinsMitreUpToARightAngleAndSplitSharperTurns) {
  struct Case {
    const char* name;
    _VPointF3 third;
    int vertices;  // without caps
    float mitre;   // distance of the interior pair from the point; 0 = split
  };
  // At a right angle the mitre is half width / cos 45 deg = 1.414. Beyond that it would grow
  // without bound, so the corner gets two pairs instead of one. A segment that turns straight
  // back, or has no length and so no direction, is split the same way.
  const Case cases[] = {
      {"straight", {20, 0, 0}, 6, 1.0f},
      {"right angle left", {10, 10, 0}, 6, std::sqrt(2.0f)},
      {"right angle right", {10, -10, 0}, 6, std::sqrt(2.0f)},
      {"sharp turn", {0, 3, 0}, 8, 0},
      {"back onto itself", {0, 0, 0}, 8, 0},
      {"zero-length next segment", {10, 0, 0}, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out o;
    const _VPointF3 pts[] = {{0, 0, 0}, {10, 0, 0}, c.third};
    QGLCreatePolyLineCropListF(o.v, o.t, o.i, pts, 3, 0, 2.0f);
    ASSERT_EQ(c.vertices, o.v.GetSize());
    // Without caps T alternates between 0.1 and 0 from pair to pair. A split corner adds a pair
    // and so flips the value at the end of the line.
    EXPECT_EQ(0.1f, o.T(0));
    EXPECT_EQ(0.0f, o.T(2));  // first interior pair has an odd index
    if (c.mitre > 0) {
      EXPECT_NEAR(c.mitre, Dist(o.v[2], 10, 0), 1e-3);
      EXPECT_NEAR(c.mitre, Dist(o.v[3], 10, 0), 1e-3);
      EXPECT_EQ(0.1f, o.T(4));  // end pair, index 2
      EXPECT_EQ(12, o.i.GetSize());
    } else {
      ExpectAt(o.v[2], 10, -1);  // incoming normal
      EXPECT_EQ(0.1f, o.T(4));   // second pair gets the other value
      EXPECT_EQ(0.0f, o.T(6));   // end pair, index 3
      // The two pairs of a split corner are joined by a quad of their own: 3 quads * 6 = 18
      // indices, against 12 with a mitre.
      EXPECT_EQ(18, o.i.GetSize());
    }
    // A straight line keeps the mitre on the same side as the start pair.
    if (c.third.x == 20) ExpectAt(o.v[2], 10, -1);
  }
}

TEST(PolylineCropTest, FixedMembersStoreAnOriginOnceAndMeasureAgainstIt) {
  Out o;
  const _VPoint3 a[] = {{1000000, 2000000, 7}, {1000010, 2000000, 7}};
  QGLCreatePolyLineCropFixedList(o.v, o.t, o.i, a, 2, 0, 2.0f, 0);
  // One origin vertex and two pairs. The origin holds absolute coordinates and the others are
  // offsets from it, because a float near 2,000,000 has steps of 0.125 and would lose fine detail.
  ASSERT_EQ(5, o.v.GetSize());
  ExpectAt(o.v[0], 1000000, 2000000);
  // The origin also takes a texture entry, which keeps the texture array in step with the
  // vertices; the indices skip it and start at 1.
  EXPECT_EQ(0.0f, o.t[0]);
  EXPECT_EQ(0.0f, o.t[1]);
  ExpectAt(o.v[1], 0, -1);
  EXPECT_EQ(7.0f, o.v[1].z);  // z stays absolute
  ExpectAt(o.v[4], 10, 1);
  EXPECT_EQ((std::vector<int>{2, 1, 3, 2, 3, 4}), o.Indices());

  const _VPoint3 b[] = {{1000020, 2000005, 7}, {1000030, 2000005, 7}};
  QGLCreatePolyLineCropFixedList(o.v, o.t, o.i, b, 2, 0, 2.0f, 0);
  // The second call adds 4 vertices and no origin. Its points are measured from the first one:
  // 1000020 - 1000000 = 20, and 5 less the half width of 1 gives 4.
  ASSERT_EQ(9, o.v.GetSize());
  ExpectAt(o.v[5], 20, 4);

  Out ff;
  const _VPointF3 c[] = {{100, 100, 50}, {110, 100, 60}};
  QGLCreatePolyLineCropFixedListFF(ff.v, ff.t, ff.i, c, 2, 0, 2.0f, 0);
  EXPECT_EQ(0.0f, ff.v[1].z);
  EXPECT_EQ(10.0f, ff.v[3].z);  // z relative as well
}

TEST(PolylineCropTest, TooFewOrNoPointsAppendNothing) {
  Out o;
  const _VPointS3 s[] = {{0, 0, 0}};
  const _VPoint3 l[] = {{0, 0, 0}};
  // Not const, because the repeat builder writes shortened points back into its input.
  _VPoint3 m[] = {{0, 0, 0}};
  QGLCreatePolyLineCropListS(o.v, o.t, o.i, s, 1, 0, 2, 1);
  QGLCreatePolyLineCropListS(o.v, o.t, o.i, nullptr, 5, 0, 2, 1);
  QGLCreatePolyLineCropFixedList(o.v, o.t, o.i, l, 1, 0, 2, 1);
  CreatePolyLineTextrueFixedListS(o.v, o.t, o.i, l, 1, 10, 1);
  CreatePolyLineTextrueFixedListS(o.v, o.t, o.i, nullptr, 3, 10, 1);
  CreatePolyLineTextrueRepeatListS(o.v, o.t, o.i, m, 1, 10, 1);
  ColorArray colors;
  QGLCreatePolyLineRoundList(o.v, colors, s, 1, 0xFF0000FF, 4, 1);
  // Only null is tried here: this builder accepts a single point and gives a zero-length dash for
  // it.
  QGLCreatePolyLineStyleList(o.v, o.t, o.i, nullptr, 3, 0, 3, 4, 5);
  EXPECT_EQ(0, o.v.GetSize());
  EXPECT_EQ(0, o.t.GetSize());
  EXPECT_EQ(0, o.i.GetSize());
  EXPECT_EQ(0, colors.GetSize());
}

TEST(PolylineTexturedTest, DistanceAlongTheLineSetsTAndRestartsAfterEighty) {
  struct Case {
    int firstLength;
    float t[4];  // end of first segment, second pair there, end pair
  };
  // T is the distance divided by 10. A first segment of 500 ends at 50, and the next 400 carry on
  // to 90. One of 900 ends at 90, past the limit of 80, so the second pair at the corner starts
  // again at 0 and the line ends at 40.
  const Case cases[] = {{500, {50, 50, 90}}, {900, {90, 0, 40}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLength);
    Out o;
    const _VPoint3 pts[] = {
        {5000, 5000, 0}, {5000 + c.firstLength, 5000, 0}, {5000 + c.firstLength, 5400, 0}};
    CreatePolyLineTextrueFixedListS(o.v, o.t, o.i, pts, 3, 10.0f, 2.0f);
    ASSERT_EQ(9, o.v.GetSize());  // origin + 4 pairs
    EXPECT_EQ(0.0f, o.T(1));
    EXPECT_FLOAT_EQ(c.t[0], o.T(3));
    EXPECT_FLOAT_EQ(c.t[1], o.T(5));
    EXPECT_FLOAT_EQ(c.t[2], o.T(7));
    ExpectAt(o.v[1], 0, -2);                    // relative, half width 2
    ExpectAt(o.v[5], c.firstLength + 2.0f, 0);  // outgoing normal (-1, 0)
    // Standard quad, join wedge (Q = 5), standard quad.
    EXPECT_EQ((std::vector<int>{2, 1, 3, 2, 3, 4, 6, 3, 5, 6, 5, 4, 6, 5, 7, 6, 7, 8}),
              o.Indices());
  }
  Out f;
  const _VPointF3 pf[] = {{0, 0, 0}, {900, 0, 0}, {900, 400, 0}};
  CreatePolyLineTextrueFixedListF(f.v, f.t, f.i, pf, 3, 10.0f, 2.0f);
  EXPECT_FLOAT_EQ(90, f.T(5));  // never restarts
  EXPECT_FLOAT_EQ(130, f.T(7));
  // The integer form has 6, 3, 5 at this place, the start of its wedge; the float form begins a
  // quad with 4, 3.
  EXPECT_EQ(4, f.i[6]);  // standard quad at the join
  EXPECT_EQ(3, f.i[7]);
}

TEST(PolylineTexturedTest, FixedListWith32BitIndicesMatchesThe16BitFormAndNeverWraps) {
  // A zigzag of 20,000 points: 4 vertices a point, beyond 16-bit positions.
  std::vector<_VPoint3> pts;
  for (int k = 0; k < 20000; ++k) pts.push_back({k * 10, (k % 2) * 10, 0});
  VertexArrayF v16, v32;
  TexCoordArray t16, t32;
  IndexArray i16;
  IndexArray32 i32;
  CreatePolyLineTextrueFixedListS(v16, t16, i16, pts.data(), 20000, 10.0f, 2.0f);
  CreatePolyLineTextrueFixedListS(v32, t32, i32, pts.data(), 20000, 10.0f, 2.0f);
  // Each of the 19,999 segments has its own start and end pair, so with the origin there are 1 + 4
  // * 19,999 = 79,997 vertices.
  ASSERT_GT(v32.GetSize(), 65536);
  ASSERT_EQ(v16.GetSize(), v32.GetSize());
  ASSERT_EQ(i16.GetSize(), i32.GetSize());
  std::uint32_t largest = 0;
  for (int k = 0; k < i32.GetSize(); ++k) {
    // The 16-bit form keeps just the low half of the same index: 79,996 is stored as 79,996 -
    // 65,536 = 14,460.
    ASSERT_EQ(i16[k], i32[k] & 0xFFFFu) << k;
    ASSERT_LT(i32[k], static_cast<std::uint32_t>(v32.GetSize())) << k;
    largest = std::max(largest, i32[k]);
  }
  // Reaching the very last vertex shows that the range check above did not pass merely because
  // large indices had wrapped to small ones.
  EXPECT_EQ(static_cast<std::uint32_t>(v32.GetSize() - 1), largest);
  for (int k = 0; k < v32.GetSize(); ++k) {
    ASSERT_EQ(v16[k].x, v32[k].x);
    ASSERT_EQ(v16[k].y, v32[k].y);
  }
}

TEST(PolylineTexturedTest, RepeatListShortensSegmentsToWholeRepeatsAndWritesThemBack) {
  Out o;
  _VPoint3 pts[] = {{100, 100, 0}, {125, 100, 0}, {125, 137, 0}};
  CreatePolyLineTextrueRepeatListS(o.v, o.t, o.i, pts, 3, 10.0f, 1.0f);
  // 25 units hold two whole repeats of 10, so the segment is cut to 20 and its end moves from 125
  // to 120.
  EXPECT_EQ(120, pts[1].x);
  EXPECT_EQ(100, pts[1].y);
  // The next segment starts at the moved point: about 37.3 long, cut to 30.
  EXPECT_EQ(124, pts[2].x);
  // From (120, 100) to (125, 137) is 37.3 long. Cut to 30 the end falls at about (124.02, 129.73),
  // and the fractions are dropped when it is written back.
  EXPECT_EQ(129, pts[2].y);
  ASSERT_EQ(9, o.v.GetSize());
  // T counts repeats along the whole line: 2 after the first segment, then 2 + 3 = 5 at the end.
  EXPECT_FLOAT_EQ(2, o.T(3));
  EXPECT_FLOAT_EQ(2, o.T(5));
  EXPECT_NEAR(5, o.T(7), 1e-4);
  ExpectAt(o.v[3], 20, -1);
}

TEST(PolylineRoundTest, CapsulesCountTrianglesAndFadeTheRim) {
  struct Case {
    int points;
    int coreTriangles;
    int rimTriangles;
  };
  // Each further segment adds 5 core and 14 rim triangles. The triangles are not indexed, so two
  // points give 3 * (8 + 20) = 84 vertices.
  for (const Case& c : {Case{2, 8, 20}, Case{3, 13, 34}, Case{4, 18, 48}}) {
    SCOPED_TRACE(c.points);
    const _VPointS3 pts[] = {{0, 0, 5}, {100, 0, 5}, {100, 100, 5}, {0, 100, 5}};
    VertexArrayF v;
    ColorArray col;
    QGLCreatePolyLineRoundList(v, col, pts, c.points, 0x80332211u, 10.0f, 2.0f);
    ASSERT_EQ(3 * (c.coreTriangles + c.rimTriangles), v.GetSize());
    ASSERT_EQ(v.GetSize(), col.GetSize());
    int transparent = 0;
    for (int k = 0; k < col.GetSize(); ++k) {
      // The outer rim keeps the colour and drops only the alpha to 0, so blending across the rim
      // fades without shifting the hue.
      ASSERT_TRUE(col[k] == 0x80332211u || col[k] == 0x00332211u);
      if (col[k] == 0x00332211u) {
        ++transparent;
        if (c.points == 2) {
          // The rim lies on the full half width around the segment.
          const float along = std::clamp(v[k].x, 0.0f, 100.0f);
          EXPECT_NEAR(5.0f, std::hypot(v[k].x - along, v[k].y), 0.01f);
        }
      }
    }
    // Half of the rim vertices lie on the outer edge: for 20 triangles, 30 of 60.
    EXPECT_EQ(3 * c.rimTriangles / 2, transparent);
  }
  // The last segment's far cap: the core reaches w/2 - e beyond the end.
  const _VPointS3 two[] = {{0, 0, 0}, {100, 0, 0}};
  VertexArrayF v;
  ColorArray col;
  QGLCreatePolyLineRoundList(v, col, two, 2, 0xFF0000FFu, 10.0f, 2.0f);
  float maxCore = 0, maxRim = 0;
  for (int k = 0; k < v.GetSize(); ++k)
    (col[k] >> 24 ? maxCore : maxRim) = std::max(col[k] >> 24 ? maxCore : maxRim, v[k].x);
  // Width 10 and edge 2 put the core at 5 - 2 = 3 and the rim at 5 beyond the end at 100.
  EXPECT_FLOAT_EQ(103, maxCore);
  EXPECT_FLOAT_EQ(105, maxRim);
}

TEST(PolylineRoundTest, FixedListAddsAnUncolouredOriginAndHaloEmitsOnlyTheRim) {
  VertexArrayF v;
  ColorArray col;
  const _VPoint3 pts[] = {{700000, 800000, 9}, {700100, 800000, 9}};
  QGLCreatePolyLineRoundFixedList(v, col, pts, 2, 0xFFFFFFFFu, 10, 2);
  ASSERT_EQ(85, v.GetSize());
  // The origin has no colour, so from here on colour k belongs to vertex k + 1.
  EXPECT_EQ(84, col.GetSize());
  EXPECT_EQ(0.0f, v[0].z);
  ExpectAt(v[0], 700000, 800000);
  EXPECT_EQ(9.0f, v[1].z);
  ExpectAt(v[1], 100, -3);  // core fan centre I0 = end - rho*n

  VertexArrayF h;
  ColorArray hc;
  const _VPointS3 s[] = {{0, 0, 0}, {100, 0, 0}};
  QGLCreatePolyLineRoundHaloList(h, hc, s, 2, 0xFF00FF00u, 10, 30, 2);
  // These are the 20 rim triangles of a two-point line without its 8 core triangles. The outer
  // edge follows the second width: 100 + 30 / 2 = 115.
  ASSERT_EQ(60, h.GetSize());
  float maxX = 0;
  for (int k = 0; k < h.GetSize(); ++k) maxX = std::max(maxX, h[k].x);
  EXPECT_FLOAT_EQ(115, maxX);
}

struct Dash {
  float from;
  float to;
};

// Dashes of a straight line along x or y: each dash is a two-point crop list
// (4 vertices); returns their extents along the line.
std::vector<Dash> Dashes(const Out& o, bool alongY) {
  std::vector<Dash> r;
  // Both vertices of a pair share the coordinate along an axis-parallel line, so reading vertex k
  // for the start and k + 2 for the end is enough.
  for (int k = 0; k + 3 < o.v.GetSize(); k += 4) {
    r.push_back(alongY ? Dash{o.v[k].y, o.v[k + 2].y} : Dash{o.v[k].x, o.v[k + 2].x});
  }
  return r;
}

TEST(PolylineDashTest, PatternRunsAlternateDashAndGapAlongTheLine) {
  struct Case {
    const char* name;
    std::uint32_t pattern;
    unsigned bits;
    std::vector<Dash> dashes;
  };
  // Each bit stands for 5 units here. Pattern 3 of 4 bits is two set and two clear, so 10 of dash
  // and 10 of gap, and the last gap is cut off at 35. Only the lengths of the runs count: 0xC has
  // the same runs and gives the same dashes. With 16 equal bits the first run is 80 long, so one
  // dash covers the whole line.
  const Case cases[] = {
      {"two on two off", 3, 4, {{0, 10}, {20, 30}}},
      {"first run is a dash even when its bit is clear", 0xC, 4, {{0, 10}, {20, 30}}},
      {"length 1 dashes without gaps",
       0,
       1,
       {{0, 5}, {5, 10}, {10, 15}, {15, 20}, {20, 25}, {25, 30}, {30, 35}}},
      {"length above 32 is read as 32", 0x0000FFFF, 40, {{0, 35}}},
  };
  for (bool alongY : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (alongY ? " vertical" : " horizontal"));
      Out o;
      const _VPointS3 pts[] = {{0, 0, 0},
                               {static_cast<std::int16_t>(alongY ? 0 : 35),
                                static_cast<std::int16_t>(alongY ? 35 : 0), 0}};
      QGLCreatePolyLineStyleList(o.v, o.t, o.i, pts, 2, 0, c.pattern, c.bits, 5.0f);
      const std::vector<Dash> got = Dashes(o, alongY);
      ASSERT_EQ(c.dashes.size(), got.size());
      ASSERT_EQ(4 * static_cast<int>(got.size()), o.v.GetSize());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(c.dashes[k].from, got[k].from, 1e-3) << k;
        EXPECT_NEAR(c.dashes[k].to, got[k].to, 1e-3) << k;
      }
    }
  }
}

TEST(PolylineDashTest, DashesFollowCornersAndASinglePointGivesAZeroLengthDash) {
  Out o;
  // 8 along x then up: the first dash (10) bends round the corner.
  const _VPointS3 pts[] = {{0, 0, 0}, {8, 0, 0}, {8, 0, 0}, {8, 30, 0}};
  // The repeated point (8, 0) adds no vertices. The final 5.0f sets both the bit length and the
  // width, which is why the dashes are 10 long and the offsets below are 2.5.
  QGLCreatePolyLineStyleList(o.v, o.t, o.i, pts, 4, 0, 3, 4, 5.0f);
  // Dash 1: (0,0) (8,0) (8,2) -> 6 vertices; dash 2: (8,12) (8,22) -> 4.
  ASSERT_EQ(10, o.v.GetSize());
  ExpectAt(o.v[4], 8 + 2.5f, 2);
  ExpectAt(o.v[6], 8 + 2.5f, 12);
  ExpectAt(o.v[8], 8 + 2.5f, 22);

  Out one;
  const _VPointS3 p[] = {{7, 9, 0}};
  QGLCreatePolyLineStyleList(one.v, one.t, one.i, p, 1, 0, 3, 4, 5.0f);
  ASSERT_EQ(4, one.v.GetSize());
  // A single point gives no direction to offset along, so all four vertices fall on it.
  for (int k = 0; k < 4; ++k) ExpectAt(one.v[k], 7, 9);

  Out none;
  // With 0 as the last argument the runs would have no length, and nothing is appended.
  QGLCreatePolyLineStyleList(none.v, none.t, none.i, pts, 4, 0, 3, 4, 0.0f);
  EXPECT_EQ(0, none.v.GetSize());
}

}  // namespace
