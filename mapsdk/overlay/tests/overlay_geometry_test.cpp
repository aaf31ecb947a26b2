// The overlay builders against hand-worked vertex tables, and the large
// inputs a day's track or a detailed area gives them.
#include "mapsdk/overlay/overlay_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using _korva_vi::_VPoint3;
using _korva_vi::_VPointF3;

// The bound is absolute, so it tightens as coordinates grow. Around 16 to 32 a float step is about
// 2e-6 and a few steps of rounding pass; at 1000 a step is about 6e-5, so a vertex there has to
// match exactly.
constexpr float kTolerance = 1e-5f;

template <class T, class A>
std::vector<T> Values(const _korva_vi::CVArray<T, A>& array) {
  // The braces pick vector's iterator-range constructor, because a pointer does not convert to the
  // float or uint32_t elements used here. An element type that a pointer converts to, such as
  // bool, would pick the initializer-list constructor and give two elements instead.
  return {array.GetData(), array.GetData() + array.GetSize()};
}

void ExpectVertices(const std::vector<_VPointF3>& expected, const OverlayVertexArray& actual,
                    const std::string& label) {
  // The size check comes first so that expected[i] stays in range in the loop. Inside a helper,
  // ASSERT_EQ returns from the helper only, so the calling test goes on to its next case.
  ASSERT_EQ(static_cast<int>(expected.size()), actual.GetSize()) << label;
  for (int i = 0; i < actual.GetSize(); ++i) {
    EXPECT_NEAR(expected[i].x, actual[i].x, kTolerance) << label << " vertex " << i;
    EXPECT_NEAR(expected[i].y, actual[i].y, kTolerance) << label << " vertex " << i;
    EXPECT_NEAR(expected[i].z, actual[i].z, kTolerance) << label << " vertex " << i;
  }
}

// In these tables a station is a pair of vertices, the one to the right of the direction of travel
// first, then the left. Travelling along +x with width 2 gives (0,-1) and then (0,1), so width is
// the full width and the offset is half of it.
TEST(ThickLineStrip, MatchesHandWorkedStations) {
  const float root = 1.0f / std::sqrt(2.0f);
  // Hairpin: the outgoing segment (10,0)->(0,0.5) has unit normal
  // (-0.5, -10) / |(-10, 0.5)|.
  const float hairLength = std::sqrt(100.25f);
  // Numerically hx is about -0.050 and hy about -0.999. The outgoing pair at (10,0) is therefore
  // about (10.05, 0.999) then (9.95, -0.999): the line has turned back, so the right-hand vertex,
  // still first, is now on top.
  const float hx = -0.5f / hairLength;
  const float hy = -10.0f / hairLength;
  struct Case {
    std::string name;
    std::vector<_VPointF3> points;
    bool closed;
    bool join;
    float width;
    std::vector<_VPointF3> expected;
  };
  // A mitred vertex lies half width / cos(turn / 2) from its point. The 90 degree turn gives 1 /
  // cos(45) = 1.414, which is the offset (1,-1) from (10,0) to (11,-1). For 45 degrees the shift
  // along the line is tan(22.5) = 0.414, where 0.3926991 is 22.5 degrees in radians; a left turn
  // moves the right-hand vertex forward and a right turn moves it back.
  const std::vector<Case> cases = {
      {"straight two points",
       {{0, 0, 3}, {10, 0, 3}},
       false,
       true,
       2,
       {{0, -1, 3}, {0, 1, 3}, {10, -1, 3}, {10, 1, 3}}},
      {"straight three points, middle mitred at the half width",
       {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}},
       false,
       true,
       2,
       {{0, -1, 0}, {0, 1, 0}, {5, -1, 0}, {5, 1, 0}, {10, -1, 0}, {10, 1, 0}}},
      {"left right angle",
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}},
       false,
       true,
       2,
       {{0, -1, 0}, {0, 1, 0}, {11, -1, 0}, {9, 1, 0}, {11, 10, 0}, {9, 10, 0}}},
      {"right 45 degree turn",
       {{0, 0, 0}, {10, 0, 0}, {20, -10, 0}},
       false,
       true,
       2,
       {{0, -1, 0},
        {0, 1, 0},
        {10 - std::tan(0.3926991f), -1, 0},
        {10 + std::tan(0.3926991f), 1, 0},
        {20 - root, -10 - root, 0},
        {20 + root, -10 + root, 0}}},
      {"diagonal mitre is half width over cos(pi/4)",
       {{0, 0, 0}, {10, 0, 0}, {20, 10, 0}},
       false,
       true,
       2,
       // Bisector of the 45° turn; the mitre is 1 / cos(22.5°) long.
       {{0, -1, 0},
        {0, 1, 0},
        {10 + std::tan(0.3926991f), -1, 0},
        {10 - std::tan(0.3926991f), 1, 0},
        {20 + root, 10 - root, 0},
        {20 - root, 10 + root, 0}}},
      {"hairpin gives two unmitred pairs",
       {{0, 0, 0}, {10, 0, 0}, {0, 0.5f, 0}},
       false,
       true,
       2,
       {{0, -1, 0},
        {0, 1, 0},
        {10, -1, 0},
        {10, 1, 0},
        {10 - hx, -hy, 0},
        {10 + hx, hy, 0},
        {0 - hx, 0.5f - hy, 0},
        {0 + hx, 0.5f + hy, 0}}},
      {"without joins every interior point has two pairs",
       {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}},
       false,
       false,
       2,
       {{0, -1, 0},
        {0, 1, 0},
        {5, -1, 0},
        {5, 1, 0},
        {5, -1, 0},
        {5, 1, 0},
        {10, -1, 0},
        {10, 1, 0}}},
  };
  for (const Case& c : cases) {
    OverlayVertexArray out;
    QGLCreatePolyLineCropFixedList2(&out, c.points.data(), static_cast<unsigned>(c.points.size()),
                                    c.closed, c.join, c.width);
    ExpectVertices(c.expected, out, c.name);
  }
}

// Rings: the strip starts with the first point's join as it leaves the point
// and ends with the whole join there, so it closes onto its first pair.
TEST(ThickLineStrip, ClosedRingsEndOnTheirFirstPair) {
  struct Case {
    std::string name;
    std::vector<_VPointF3> points;
    int expectedVertices;
  };
  // Both shapes come to seven pairs by different routes: the hexagon has six mitred corners plus
  // the close, the triangle 1 + 2 + 2 + 2. The repeated first point must not add a station, or the
  // second hexagon would give 16 vertices. The triangle's gentlest turn is about 104 degrees, at
  // (0,0), and it is split, while the 90 degree turn in the open-line table is still mitred.
  const std::vector<Case> cases = {
      {"hexagon, every corner mitred",
       {{0, 0, 0}, {10, 0, 0}, {15, 8, 0}, {10, 16, 0}, {0, 16, 0}, {-5, 8, 0}},
       2 * 7},
      {"same hexagon with its first point repeated",
       {{0, 0, 0}, {10, 0, 0}, {15, 8, 0}, {10, 16, 0}, {0, 16, 0}, {-5, 8, 0}, {0, 0, 0}},
       2 * 7},
      // Sharp corners: one pair leaving the first point, two at each of the
      // others and at the close.
      {"triangle, every corner sharp", {{0, 0, 0}, {10, 0, 0}, {2, 8, 0}}, 2 * 7},
  };
  for (const Case& c : cases) {
    OverlayVertexArray out;
    QGLCreatePolyLineCropFixedList2(&out, c.points.data(), static_cast<unsigned>(c.points.size()),
                                    true, true, 2);
    ASSERT_EQ(c.expectedVertices, out.GetSize()) << c.name;
    // Index of the first vertex of the closing pair, 12 when there are 14 vertices. The
    // comparisons below use exact equality, since even a rounding difference between the two pairs
    // would leave the ring not quite closed.
    const int last = out.GetSize() - 2;
    EXPECT_EQ(out[0].x, out[last].x) << c.name;
    EXPECT_EQ(out[0].y, out[last].y) << c.name;
    EXPECT_EQ(out[1].x, out[last + 1].x) << c.name;
    EXPECT_EQ(out[1].y, out[last + 1].y) << c.name;
    // Every pair straddles a ring point.
    for (int i = 0; i < out.GetSize(); i += 2) {
      // The two vertices of a pair are offset by equal and opposite amounts, mitred or not, so
      // their midpoint is the ring point itself. This checks the corners without tabulating their
      // mitres.
      const float mx = (out[i].x + out[i + 1].x) / 2;
      const float my = (out[i].y + out[i + 1].y) / 2;
      const bool onRing = std::any_of(c.points.begin(), c.points.end(), [&](const _VPointF3& p) {
        return std::abs(p.x - mx) < kTolerance && std::abs(p.y - my) < kTolerance;
      });
      EXPECT_TRUE(onRing) << c.name << " pair " << i / 2;
    }
  }
  // The triangle's close, exactly: the incoming side (2,8)->(0,0), then the
  // first pair again.
  const _VPointF3 triangle[] = {{0, 0, 0}, {10, 0, 0}, {2, 8, 0}};
  OverlayVertexArray out;
  QGLCreatePolyLineCropFixedList2(&out, triangle, 3, true, true, 2);
  // Length of the closing side, sqrt(2*2 + 8*8), about 8.246. Its direction is (-2,-8) / l and the
  // right-hand normal of (dx,dy) is (dy,-dx), which gives (-8,2) / l for vertex 10 and the
  // opposite for vertex 11.
  const float l = std::sqrt(68.0f);
  ASSERT_EQ(14, out.GetSize());
  EXPECT_NEAR(-8 / l, out[10].x, kTolerance);
  EXPECT_NEAR(2 / l, out[10].y, kTolerance);
  EXPECT_NEAR(8 / l, out[11].x, kTolerance);
  EXPECT_NEAR(-2 / l, out[11].y, kTolerance);
  EXPECT_NEAR(0, out[12].x, kTolerance);
  EXPECT_NEAR(-1, out[12].y, kTolerance);
}

TEST(ThickLineStrip, RefusesNullArraysAndSinglePoints) {
  const _VPointF3 points[] = {{0, 0, 0}, {1, 0, 0}};
  // The calls below that take an output share this array, so the single size check at the end
  // covers them together. The call with a null output only has to return.
  OverlayVertexArray out;
  QGLCreatePolyLineCropFixedList2(nullptr, points, 2, false, true, 2);
  QGLCreatePolyLineCropFixedList2(&out, nullptr, 2, false, true, 2);
  QGLCreatePolyLineCropFixedList2(&out, points, 1, false, true, 2);
  // A ring of one point repeated is a single point too.
  const _VPointF3 dot[] = {{4, 4, 0}, {4, 4, 0}};
  // As a closed ring, the second point merely repeats the first; once it is dropped one point is
  // left, with no direction to offset from.
  QGLCreatePolyLineCropFixedList2(&out, dot, 2, true, true, 2);
  EXPECT_EQ(0, out.GetSize());
}

TEST(RoundCap, RimFacesAwayFromTheNeighbourAndRunsSideToSide) {
  struct Case {
    std::string name;
    _VPointF3 end;
    _VPointF3 neighbour;
    float startAngle;  // the rim starts at the side offset at this angle
  };
  const float pi = 3.14159265f;
  // The start angle is the direction to the neighbour plus 90 degrees, and the rim runs
  // counter-clockwise for half a turn from there. With the neighbour to the east it goes from 90
  // through 180 to 270 degrees, bulging west. For the west case 180 + 90 = 270 is written as -pi /
  // 2.
  const std::vector<Case> cases = {
      {"neighbour to the east", {0, 0, 0}, {1, 0, 0}, pi / 2},
      {"neighbour to the west", {5, 5, 0}, {-3, 5, 0}, -pi / 2},
      {"neighbour straight north (dx floored)", {0, 0, 0}, {0, 1, 0}, pi},
      {"neighbour to the north-east", {1, 1, 0}, {2, 2, 0}, pi / 4 + pi / 2},
  };
  const float halfWidth = 3;
  // One degree in radians. Half a turn in such steps has 181 vertices counting both ends, and the
  // size checks allow one fewer or one more for rounding at the last step.
  const float step = 0.017453292f;
  for (const Case& c : cases) {
    OverlayVertexArray rim;
    CreateRoundHatPoints(&rim, c.end, c.neighbour, 2 * halfWidth);
    ASSERT_GE(rim.GetSize(), 180) << c.name;
    ASSERT_LE(rim.GetSize(), 182) << c.name;
    // First vertex on one side offset, last within one step of the other.
    EXPECT_NEAR(halfWidth * std::cos(c.startAngle), rim[0].x, 1e-4) << c.name;
    EXPECT_NEAR(halfWidth * std::sin(c.startAngle), rim[0].y, 1e-4) << c.name;
    const _VPointF3 last = rim[rim.GetUpperBound()];
    const float lastAngle = std::atan2(last.y, last.x);
    const float otherSide = c.startAngle + pi;
    // atan2 answers within -pi to pi while otherSide can reach 2 * pi, as it does for the north
    // case, so the difference is brought back to the nearest turn. A negative gap would mean that
    // the rim ran past the other side.
    const float gap = std::remainder(otherSide - lastAngle, 2 * pi);
    EXPECT_GE(gap, -1e-5f) << c.name;
    EXPECT_LE(gap, step + 1e-5f) << c.name;
    // Every rim vertex lies on the half-width circle, on the far side.
    const float dx = c.neighbour.x - c.end.x;
    const float dy = c.neighbour.y - c.end.y;
    for (int i = 0; i < rim.GetSize(); ++i) {
      EXPECT_NEAR(halfWidth, std::hypot(rim[i].x, rim[i].y), 1e-4) << c.name << " " << i;
      // A dot product of zero or less means the vertex is not on the neighbour's side of the cap.
      // The two ends of the rim are at right angles to that direction, so their product is about 0
      // and needs the small allowance.
      EXPECT_LE(rim[i].x * dx + rim[i].y * dy, 1e-3f) << c.name << " " << i;
      EXPECT_EQ(0, rim[i].z);
    }
  }
}

// Output of the textured-line builder: two texture floats go with one vertex, and the indices form
// a triangle list. Build appends, so calling it again on the same object puts a further line into
// the same arrays.
struct TexturedLine {
  OverlayVertexArray vertices;
  OverlayTexCoordArray tex;
  OverlayIndexArray indices;

  void Build(const std::vector<_VPoint3>& points, float textureLength, float width,
             bool square = false) {
    CreatePolyLineTextrueRepeatListS2(&vertices, &tex, &indices, points.data(),
                                      static_cast<unsigned>(points.size()), textureLength, width,
                                      square);
  }
};

TEST(TexturedLine, MatchesHandWorkedTables) {
  struct Case {
    std::string name;
    std::vector<_VPoint3> points;
    float textureLength;
    float width;
    bool square;
    std::vector<_VPointF3> vertices;
    std::vector<float> tex;
    std::vector<std::uint32_t> indices;
  };
  // Vertex 0 is the first point in map coordinates; it takes a texture slot but no index uses it.
  // The later vertices are relative to it. The t coordinate is the distance so far over the repeat
  // length: 100 / 50 = 2, and in the turn case 30 / 10 = 3 and then 70 / 10 = 7. With a square
  // texture the repeat length is the width, so 100 / 20 = 5 and the 50 is not used.
  const std::vector<Case> cases = {
      {"length 100 over texture 50",
       {{0, 0, 0}, {100, 0, 0}},
       50,
       2,
       false,
       {{0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {100, 1, 0}, {100, -1, 0}},
       {0, 0, 0, 0, 1, 0, 0, 2, 1, 2},
       {2, 1, 3, 2, 3, 4}},
      {"length 90 over texture 30, away from the origin",
       {{1000, 2000, 5}, {1000, 2090, 5}},
       30,
       2,
       false,
       {{1000, 2000, 5}, {-1, 0, 0}, {1, 0, 0}, {-1, 90, 0}, {1, 90, 0}},
       {0, 0, 0, 0, 1, 0, 0, 3, 1, 3},
       {2, 1, 3, 2, 3, 4}},
      {"square texture repeats every width",
       {{0, 0, 0}, {100, 0, 0}},
       50,
       20,
       true,
       {{0, 0, 0}, {0, 10, 0}, {0, -10, 0}, {100, 10, 0}, {100, -10, 0}},
       {0, 0, 0, 0, 1, 0, 0, 5, 1, 5},
       {2, 1, 3, 2, 3, 4}},
      {"a turn adds the incoming and the outgoing pair at the same t",
       {{0, 0, 0}, {30, 0, 0}, {30, 40, 0}},
       10,
       2,
       false,
       {{0, 0, 0},
        {0, 1, 0},
        {0, -1, 0},
        {30, 1, 0},
        {30, -1, 0},
        {29, 0, 0},
        {31, 0, 0},
        {29, 40, 0},
        {31, 40, 0}},
       {0, 0, 0, 0, 1, 0, 0, 3, 1, 3, 0, 3, 1, 3, 0, 7, 1, 7},
       {2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7, 6, 7, 8}},
      // The offset's side follows the quadrant: dx·dy < 0 offsets left.
      {"a falling diagonal offsets to its left first",
       {{0, 0, 0}, {3, -4, 0}},
       5,
       10,
       false,
       {{0, 0, 0}, {-4, -3, 0}, {4, 3, 0}, {-1, -7, 0}, {7, -1, 0}},
       {0, 0, 0, 0, 1, 0, 0, 1, 1, 1},
       {2, 1, 3, 2, 3, 4}},
      {"a rising diagonal offsets to its right first",
       {{0, 0, 0}, {3, 4, 0}},
       5,
       10,
       false,
       {{0, 0, 0}, {-4, 3, 0}, {4, -3, 0}, {-1, 7, 0}, {7, 1, 0}},
       {0, 0, 0, 0, 1, 0, 0, 1, 1, 1},
       {2, 1, 3, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TexturedLine line;
    line.Build(c.points, c.textureLength, c.width, c.square);
    ExpectVertices(c.vertices, line.vertices, c.name);
    const std::vector<float> tex = Values(line.tex);
    // A size mismatch stops the test here, before the loop reads c.tex by an index taken from the
    // actual array.
    ASSERT_EQ(c.tex.size(), tex.size()) << c.name;
    for (std::size_t i = 0; i < tex.size(); ++i)
      EXPECT_NEAR(c.tex[i], tex[i], kTolerance) << c.name;
    EXPECT_EQ(c.indices, Values(line.indices)) << c.name;
  }
}

TEST(TexturedLine, ASecondLineIsRelativeToTheFirstOriginAndIndexesOnlyItsOwnVertices) {
  TexturedLine line;
  line.Build({{100, 100, 0}, {200, 100, 0}}, 10, 2);
  const int before = line.vertices.GetSize();
  const int indicesBefore = line.indices.GetSize();
  line.Build({{100, 300, 0}, {100, 400, 0}}, 10, 2);
  // The first line left five vertices, its origin included; the second adds its two pairs only.
  ASSERT_EQ(before + 4, line.vertices.GetSize());
  // No second origin; relative to (100, 100).
  EXPECT_NEAR(-1, line.vertices[before].x, kTolerance);
  // 300 - 100 = 200 along y, and the half width of 1 puts the first vertex at x = -1.
  EXPECT_NEAR(200, line.vertices[before].y, kTolerance);
  // An index below the old vertex count would stretch a triangle from the first line to the
  // second.
  for (int i = indicesBefore; i < line.indices.GetSize(); ++i) {
    EXPECT_GE(line.indices[i], static_cast<std::uint32_t>(before));
    EXPECT_LT(line.indices[i], static_cast<std::uint32_t>(line.vertices.GetSize()));
  }
}

TEST(TexturedLine, RefusesWhatWouldGiveNoLineOrEndlessTexture) {
  const std::vector<_VPoint3> two = {{0, 0, 0}, {10, 0, 0}};
  struct Case {
    std::string name;
    std::vector<_VPoint3> points;
    float textureLength;
    float width;
    bool square;
  };
  // The repeat length is a divisor, so it has to be a positive number. NaN compares false with
  // everything, which means a plain "<= 0" test would let it through. In the last case the texture
  // length of 10 is valid, but a square texture repeats by its width, which is 0.
  const std::vector<Case> cases = {
      {"one point", {{0, 0, 0}}, 10, 2, false},
      {"texture length 0", two, 0, 2, false},
      {"negative texture length", two, -5, 2, false},
      {"NaN texture length", two, std::nanf(""), 2, false},
      {"square texture of a zero width", two, 10, 0, true},
  };
  for (const Case& c : cases) {
    TexturedLine line;
    line.Build(c.points, c.textureLength, c.width, c.square);
    EXPECT_EQ(0, line.vertices.GetSize()) << c.name;
    EXPECT_EQ(0, line.tex.GetSize()) << c.name;
    EXPECT_EQ(0, line.indices.GetSize()) << c.name;
  }
  OverlayVertexArray v;
  OverlayTexCoordArray t;
  OverlayIndexArray i;
  CreatePolyLineTextrueRepeatListS2(&v, &t, &i, nullptr, 2, 10, 2, false);
  // The vertex and index arrays are valid here and only the texture array is null; the vertices
  // must still stay empty, so that the arrays cannot get out of step.
  CreatePolyLineTextrueRepeatListS2(&v, nullptr, &i, two.data(), 2, 10, 2, false);
  EXPECT_EQ(0, v.GetSize());
}

TEST(TexturedLine, FarApartPointsDoNotOverflowTheirDifferences) {
  TexturedLine line;
  // The points are 4,000,000,000 apart, beyond the signed 32-bit maximum of 2,147,483,647.
  line.Build({{-2000000000, 0, 0}, {2000000000, 0, 0}}, 1e9f, 2);
  ASSERT_EQ(5, line.vertices.GetSize());
  // Floats near 4e9 are 256 apart, hence the wide tolerance of 1e3. Below, tex[7] is the t of the
  // same vertex 3, at 2 * 3 + 1: 4e9 / 1e9 = 4.
  EXPECT_NEAR(4e9, line.vertices[3].x, 1e3);
  EXPECT_NEAR(4.0f, line.tex[7], kTolerance);
}

TEST(TexturedLine, SeventyThousandPointsIndexPastSixteenBitsWithoutWrapping) {
  std::vector<_VPoint3> track;
  // The sawtooth mixes straight runs with sharp drops: points 0 to 6 lie on one slope, then y
  // falls from 18 to 0. The counts below hold for both, so an interior point gets two pairs even
  // where the line goes straight on.
  for (int i = 0; i < 70000; ++i) track.push_back({i * 10, (i % 7) * 3, 0});
  TexturedLine line;
  line.Build(track, 40, 6);
  const int n = static_cast<int>(track.size());
  // One origin, two vertices at each end and four at an interior point: 1 + 4 + 4 * (n - 2) = 4n -
  // 3, here 279,997, well past 65,535. That is 2n - 2 pairs, and the 2n - 3 gaps between them take
  // six indices each.
  ASSERT_EQ(4 * n - 3, line.vertices.GetSize());
  ASSERT_EQ(6 * (2 * n - 3), line.indices.GetSize());
  const std::vector<std::uint32_t> indices = Values(line.indices);
  EXPECT_EQ(static_cast<std::uint32_t>(line.vertices.GetSize() - 1),
            *std::max_element(indices.begin(), indices.end()));
  // Index 0 is the origin vertex, which belongs to no triangle.
  EXPECT_EQ(1u, *std::min_element(indices.begin(), indices.end()));
  // The last triangles join the last two pairs, as they would on a short line.
  const int g = line.vertices.GetSize() - 2;
  // With g as the first vertex of the last pair, the pattern is that of the short tables: g = 3
  // gives 2, 1, 3 and 2, 3, 4.
  const std::vector<std::uint32_t> tail(indices.end() - 6, indices.end());
  EXPECT_EQ((std::vector<std::uint32_t>{
                static_cast<std::uint32_t>(g - 1), static_cast<std::uint32_t>(g - 2),
                static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(g - 1),
                static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(g + 1)}),
            tail);
}

// Output of the polygon builder, with triangles read back through the indices. Build appends here
// too, so one object can hold several outlines.
struct Surface {
  OverlayVertexArray vertices;
  OverlayIndexArray indices;

  void Build(const std::vector<_VPointF3>& outline) {
    CreatePolySurfaceList(&vertices, &indices, outline.data(),
                          static_cast<unsigned>(outline.size()));
  }
  // Returns the area of triangle t and writes its centroid to cx and cy. t must be below a third
  // of the index count.
  double TriangleArea(int t, double* cx, double* cy) const {
    const _VPointF3& a = vertices[static_cast<int>(indices[3 * t])];
    const _VPointF3& b = vertices[static_cast<int>(indices[3 * t + 1])];
    const _VPointF3& c = vertices[static_cast<int>(indices[3 * t + 2])];
    *cx = (a.x + b.x + c.x) / 3.0;
    *cy = (a.y + b.y + c.y) / 3.0;
    // Half the cross product of two sides. The absolute value drops the winding, so triangles
    // wound in opposite ways add up instead of cancelling.
    return std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
  }
};

TEST(PolygonSurface, SquareGivesTwoTrianglesAtTheFirstPointsWholeHeight) {
  Surface s;
  s.Build({{0, 0, 2.7f}, {10, 0, 9}, {10, 10, 9}, {0, 10, 9}});
  ASSERT_EQ(6, s.indices.GetSize());
  double area = 0;
  for (int t = 0; t < 2; ++t) {
    double cx = 0;
    double cy = 0;
    area += s.TriangleArea(t, &cx, &cy);
  }
  EXPECT_NEAR(100, area, 1e-4);
  // The first point's 2.7 becomes 2 for the whole surface; the 9 of the other corners has no
  // effect.
  for (int i = 0; i < s.vertices.GetSize(); ++i) EXPECT_EQ(2.0f, s.vertices[i].z);
  // Strip by strip: each index names a vertex of its own three.
  for (int i = 0; i < s.indices.GetSize(); ++i)
    EXPECT_EQ(static_cast<std::uint32_t>(i), s.indices[i]);
}

TEST(PolygonSurface, ConcaveLShapeIsCoveredExactlyAndOnlyInside) {
  // 30 x 30 with the 20 x 20 upper-right square cut away: area 500.
  const std::vector<_VPointF3> outline = {{0, 0, 0},   {30, 0, 0},  {30, 10, 0},
                                          {10, 10, 0}, {10, 30, 0}, {0, 30, 0}};
  Surface s;
  s.Build(outline);
  ASSERT_GT(s.indices.GetSize(), 0);
  ASSERT_EQ(0, s.indices.GetSize() % 3);
  double area = 0;
  for (int t = 0; t < s.indices.GetSize() / 3; ++t) {
    double cx = 0;
    double cy = 0;
    area += s.TriangleArea(t, &cx, &cy);
    // The L is the union of a 30 x 10 strip and a 10 x 30 strip. A triangle bridging the notch,
    // such as (30,10), (10,10), (10,30), has its centroid near (16.7, 16.7) and fails here.
    const bool inside = cx > 0 && cy > 0 && ((cx < 30 && cy < 10) || (cx < 10 && cy < 30));
    EXPECT_TRUE(inside) << "triangle " << t << " centroid (" << cx << ", " << cy << ")";
  }
  // The area and the centroid test work together: a gap lowers the sum below 500 and an overlap
  // raises it.
  EXPECT_NEAR(500, area, 1e-3);
}

TEST(PolygonSurface, BowTieAndDegenerateOutlinesReturnSafely) {
  Surface bowTie;
  // The sides (0,0)-(10,10) and (10,0)-(0,10) cross at (5,5). No particular covering is expected
  // of such an outline, only whole triangles whose indices stay within the vertices.
  bowTie.Build({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}});
  EXPECT_EQ(0, bowTie.indices.GetSize() % 3);
  for (int i = 0; i < bowTie.indices.GetSize(); ++i)
    EXPECT_LT(bowTie.indices[i], static_cast<std::uint32_t>(bowTie.vertices.GetSize()));

  Surface line;
  // Three points on one line enclose no area, so no triangle may come out.
  line.Build({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
  EXPECT_EQ(0, line.indices.GetSize());

  Surface two;
  two.Build({{0, 0, 0}, {5, 0, 0}});
  EXPECT_EQ(0, two.vertices.GetSize());
  OverlayIndexArray indices;
  CreatePolySurfaceList(nullptr, &indices, nullptr, 4);
  EXPECT_EQ(0, indices.GetSize());
}

TEST(PolygonSurface, AppendsAfterExistingVertices) {
  Surface s;
  s.Build({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  const int before = s.vertices.GetSize();
  const int indicesBefore = s.indices.GetSize();
  s.Build({{20, 0, 0}, {30, 0, 0}, {30, 10, 0}});
  // A triangular outline adds one triangle. Its indices must start from the vertices already
  // present, or it would be drawn with the square's corners.
  ASSERT_EQ(indicesBefore + 3, s.indices.GetSize());
  for (int i = indicesBefore; i < s.indices.GetSize(); ++i)
    EXPECT_GE(s.indices[i], static_cast<std::uint32_t>(before));
}

}  // namespace
