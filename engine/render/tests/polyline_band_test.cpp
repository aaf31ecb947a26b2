// The band builders against worked examples (every vertex, texture
// coordinate and index), and seeded random polylines against the invariants
// their callers draw with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/CShapeAlgorithm.h"
#include "engine/render/GridDrawLineSets.h"

namespace _korva_framework {
namespace {

using VertexArrayF = _korva_vi::vi_map::VertexArrayF;
using TexCoordArray = _korva_vi::vi_map::TexCoordArray;
using IndexArray = _korva_vi::vi_map::IndexArray;

// One tolerance serves positions and texture coordinates alike. The worked examples reach x of
// about 100, where neighbouring floats lie about 7.6e-6 apart, so examples with much larger
// coordinates would need a wider tolerance.
constexpr float kTolerance = 1e-5f;

// One expected vertex: position and texture coordinates.
struct V {
  // u is 0 on the right of the direction of travel and 1 on the left, with y pointing up: along +x
  // the vertex at y = -w has u = 0. The closing repeat of a strip breaks this, as it sits on the
  // left with u = 0.
  float x, y, u, v;
};

// Compares want.size() vertices from vertex `from` on, with a trace naming `what`.
void ExpectAt(const VertexArrayF& vertices, const TexCoordArray& texCoords,
              const std::vector<V>& want, const std::string& what, int from) {
  SCOPED_TRACE(what);
  // Fatal, because the loop below indexes the arrays without any other bound. The return leaves
  // only this helper, so a caller that indexes the array itself needs its own ASSERT.
  ASSERT_LE(from + static_cast<int>(want.size()), vertices.GetSize());
  // Texture coordinates are a flat float array, two per vertex, so vertex j owns entries 2j and 2j
  // + 1.
  ASSERT_EQ(2 * vertices.GetSize(), texCoords.GetSize());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int j = from + static_cast<int>(i);
    EXPECT_NEAR(want[i].x, vertices[j].x, kTolerance) << "vertex " << j;
    EXPECT_NEAR(want[i].y, vertices[j].y, kTolerance) << "vertex " << j;
    EXPECT_NEAR(want[i].u, texCoords[2 * j], kTolerance) << "vertex " << j;
    EXPECT_NEAR(want[i].v, texCoords[2 * j + 1], kTolerance) << "vertex " << j;
  }
}

// The same for every vertex from `from` to the end of the array.
void ExpectVertices(const VertexArrayF& vertices, const TexCoordArray& texCoords,
                    const std::vector<V>& want, const std::string& what, int from = 0) {
  // Not fatal, so an array of the wrong size still has its vertices compared. If it is too short,
  // the ASSERT in ExpectAt stops before reading past the end.
  EXPECT_EQ(from + static_cast<int>(want.size()), vertices.GetSize()) << what;
  ExpectAt(vertices, texCoords, want, what, from);
}

// Copies into a std::vector so that gtest can compare the whole list with a literal and print both
// on a mismatch.
std::vector<int> Indices(const IndexArray& indices) {
  std::vector<int> out;
  for (int i = 0; i < indices.GetSize(); ++i) out.push_back(indices[i]);
  return out;
}

// The six vertices of a two-point repeated band of half width 2 starting at
// the origin along x, ending at x = end with v = ve.
std::vector<V> TwoPointBand(float end, float ve) {
  // Strip order: the first vertex doubled, then a right and left pair per end, then the last
  // position again. The doubled ends make triangles without area, so strips appended to one array
  // draw nothing between them.
  return {{0, -2, 0, 0},    {0, -2, 0, 0},   {0, 2, 1, 0},
          {end, -2, 0, ve}, {end, 2, 1, ve}, {end, 2, 0, ve}};
}

// With R = 4 the line of length 10 ends at v = 10 / 4 = 2.5. Whole repeats drop the half, giving x
// = 8 and v = 2. Stretching ends at v = 1 whatever R is. An empty want means that the call must
// add nothing.
TEST(ShapeAlgorithmTest, RepeatedBandWorkedExamples) {
  const _VPointF3 ten[] = {{0, 0, 0}, {10, 0, 0}};
  const _VPointF3 short802[] = {{0, 0, 0}, {8.02f, 0, 0}};
  struct Case {
    const char* what;
    const _VPointF3* points;
    float repeat;
    int whole, stretch;
    std::vector<V> want;
  } cases[] = {
      {"plain: v = length / R", ten, 4, 0, 0, TwoPointBand(10, 2.5f)},
      {"whole repeats: cut back to x = 8", ten, 4, 1, 0, TwoPointBand(8, 2)},
      {"whole repeats, line shorter than R", ten, 11, 1, 0, {}},
      {"whole repeats, 0.005 past a repeat is kept", short802, 4, 1, 0,
       TwoPointBand(8.02f, 2.005f)},
      {"stretch, R = 4", ten, 4, 0, 1, TwoPointBand(10, 1)},
      {"stretch, R = 3", ten, 3, 0, 1, TwoPointBand(10, 1)},
  };
  for (const Case& c : cases) {
    // Fresh arrays per case, because the builder appends and want describes the arrays from vertex
    // 0.
    VertexArrayF vertices;
    TexCoordArray texCoords;
    CShapeAlgorithm::GetPolyLineShape(c.points, 2, 2, c.repeat, vertices, texCoords, c.whole,
                                      c.stretch);
    ExpectVertices(vertices, texCoords, c.want, c.what);
  }
}

TEST(ShapeAlgorithmTest, RepeatedBandTurnsWithoutMiterAndCutsBackItsLastSegment) {
  const _VPointF3 points[] = {{0, 0, 0}, {4, 0, 2}, {4, 3, 4}};
  VertexArrayF vertices;
  TexCoordArray texCoords;
  CShapeAlgorithm::GetPolyLineShape(points, 3, 1, 2, vertices, texCoords, 0, 0);
  // The joint at (4, 0) takes two pairs, one offset by the normal of each segment: (4, -1), (4, 1)
  // and then (5, 0), (3, 0). Both pairs carry v = 4 / 2 = 2, so the texture runs on through the
  // corner. The end has v = (4 + 3) / 2 = 3.5.
  ExpectVertices(vertices, texCoords,
                 {{0, -1, 0, 0},
                  {0, -1, 0, 0},
                  {0, 1, 1, 0},
                  {4, -1, 0, 2},
                  {4, 1, 1, 2},
                  {5, 0, 0, 2},
                  {3, 0, 1, 2},
                  {5, 3, 0, 3.5f},
                  {3, 3, 1, 3.5f},
                  {3, 3, 0, 3.5f}},
                 "plain");
  // Vertex 3 is the first one at the joint, whose point has z = 2.
  EXPECT_FLOAT_EQ(2, vertices[3].z) << "a vertex keeps the z of its point";

  // With whole repeats 7 / 2 = 3.5: the last segment loses half a repeat and
  // its end lies on it, z included.
  vertices.RemoveAll();
  // Both arrays have to be emptied together, or the rule of two texture floats per vertex is lost
  // for what is appended next.
  texCoords.RemoveAll();
  CShapeAlgorithm::GetPolyLineShape(points, 3, 1, 2, vertices, texCoords, 1, 0);
  // Cutting back shortens the last segment without removing a vertex, so the count equals the
  // plain band's. The check also guards the read of vertices[9] below.
  ASSERT_EQ(10, vertices.GetSize());
  // The total of 7 shrinks to 6, which is three repeats of 2. The last segment keeps 2 of its 3
  // units, so its closing three vertices move from y = 3 to y = 2 with v = 3.
  ExpectAt(vertices, texCoords, {{5, 2, 0, 3}, {3, 2, 1, 3}, {3, 2, 0, 3}}, "whole repeats", 7);
  // The last segment climbs from z = 2 to z = 4. Two thirds of it remain, so the end lies at 2 + 2
  // * 2 / 3, about 3.33.
  EXPECT_NEAR(2 + 2 * 2.0f / 3, vertices[9].z, kTolerance);
}

// The band without a repeat length: v is .5 along the line and 1 at the outer edge of a cap. A
// mitred joint takes one pair and a bevelled joint two, so the vertex count alone shows which join
// was chosen.
TEST(ShapeAlgorithmTest, OffsetBandWorkedExamples) {
  const _VPointF3 straight[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  const _VPointF3 rightAngle[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const _VPointF3 sharp[] = {{0, 0, 0}, {10, 0, 0}, {0, 1, 0}};
  const _VPointF3 capped[] = {{0, 0, 0}, {10, 0, 0}};
  // A repeated point after a miter: its incoming length is the exact 0, the
  // angle undefined, so a bevel; the bevel's clamped length then makes the
  // next joint a miter across the repeated point.
  const _VPointF3 repeated[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 0, 0}, {30, 0, 0}};
  // The second segment of the sharp line runs along (-10, 1), which has length sqrt(101). Its
  // right-hand normal is therefore (1, 10) / sqrt(101) = (s, c), and the left-hand one is its
  // negative.
  const float s = 0.0995037f, c = 0.995037f;  // 1 / sqrt(101), 10 / sqrt(101)
  struct Case {
    const char* what;
    const _VPointF3* points;
    unsigned count;
    // Half the band's width: w = 1 puts the edges at y = -1 and y = 1.
    float w;
    // Non-zero adds a pair beyond either end, moved outwards by w. With w = 2 the line from 0 to
    // 10 gains pairs at x = -2 and x = 12, so 6 strip vertices become 10.
    int caps;
    std::vector<V> want;
  } cases[] = {
      {"straight: mitred like the pair",
       straight,
       3,
       1,
       0,
       {{0, -1, 0, .5f},
        {0, -1, 0, .5f},
        {0, 1, 1, .5f},
        {10, -1, 0, .5f},
        {10, 1, 1, .5f},
        {20, -1, 0, .5f},
        {20, 1, 1, .5f},
        {20, 1, 0, .5f}}},
      {"right angle: one miter pair",
       rightAngle,
       3,
       1,
       0,
       {{0, -1, 0, .5f},
        {0, -1, 0, .5f},
        {0, 1, 1, .5f},
        {11, -1, 0, .5f},
        {9, 1, 1, .5f},
        {11, 10, 0, .5f},
        {9, 10, 1, .5f},
        {9, 10, 0, .5f}}},
      {"sharper than a right angle: bevel",
       sharp,
       3,
       1,
       0,
       {{0, -1, 0, .5f},
        {0, -1, 0, .5f},
        {0, 1, 1, .5f},
        {10, -1, 0, .5f},
        {10, 1, 1, .5f},
        {10 + s, c, 0, .5f},
        {10 - s, -c, 1, .5f},
        {s, 1 + c, 0, .5f},
        {-s, 1 - c, 1, .5f},
        {-s, 1 - c, 0, .5f}}},
      {"end caps",
       capped,
       2,
       2,
       1,
       {{-2, -2, 0, 1},
        {-2, -2, 0, 1},
        {-2, 2, 1, 1},
        {0, -2, 0, .5f},
        {0, 2, 1, .5f},
        {10, -2, 0, .5f},
        {10, 2, 1, .5f},
        {12, -2, 0, 1},
        {12, 2, 1, 1},
        {12, 2, 0, 1}}},
      {"repeated point after a miter",
       repeated,
       5,
       1,
       0,
       {{0, -1, 0, .5f},
        {0, -1, 0, .5f},
        {0, 1, 1, .5f},
        {10, -1, 0, .5f},
        {10, 1, 1, .5f},
        {20, -1, 0, .5f},
        {20, 1, 1, .5f},
        {20, 0, 0, .5f},
        {20, 0, 1, .5f},
        {19, -1, 0, .5f},
        {21, 1, 1, .5f},
        {30, -1, 0, .5f},
        {30, 1, 1, .5f},
        {30, 1, 0, .5f}}},
  };
  for (const Case& k : cases) {
    VertexArrayF vertices;
    TexCoordArray texCoords;
    // The overload without a repeat length; its last argument switches the end caps, where the
    // other overload takes its whole and stretch flags.
    CShapeAlgorithm::GetPolyLineShape(k.points, k.count, k.w, vertices, texCoords, k.caps);
    ExpectVertices(vertices, texCoords, k.want, k.what);
  }
}

TEST(ShapeAlgorithmTest, TooFewPointsOrNoRepeatLengthAddNothing) {
  const _VPointF3 points[] = {{0, 0, 0}, {10, 0, 0}};
  VertexArrayF vertices;
  TexCoordArray texCoords;
  // A null pointer has to be refused even though the count of 2 would be enough, and a single
  // point has to be refused even with caps requested.
  CShapeAlgorithm::GetPolyLineShape(nullptr, 2, 1, vertices, texCoords, 1);
  CShapeAlgorithm::GetPolyLineShape(points, 1, 1, vertices, texCoords, 1);
  CShapeAlgorithm::GetPolyLineShape(nullptr, 2, 1, 4, vertices, texCoords, 0, 0);
  CShapeAlgorithm::GetPolyLineShape(points, 1, 1, 4, vertices, texCoords, 0, 0);
  // NaN stands beside zero and the negative length because every ordered comparison with it is
  // false: a guard written as repeat <= 0 would let it through to the division.
  for (float repeat : {0.0f, -4.0f, std::nanf("")})
    CShapeAlgorithm::GetPolyLineShape(points, 2, 1, repeat, vertices, texCoords, 0, 0);
  // The seven calls share these arrays, so one check of the sizes covers them all.
  EXPECT_EQ(0, vertices.GetSize());
  EXPECT_EQ(0, texCoords.GetSize());
}

// The tile draw object's builders.

TEST(GridDrawLineSetsTest, OffsetBandWorkedExamples) {
  // The two ends differ in z, so the checks below can tell which point a vertex took its height
  // from.
  const _VPointS3 straightS[] = {{0, 0, 3}, {10, 0, 5}};
  const _VPointF3 straightF[] = {{0, 0, 3}, {10, 0, 5}};
  GridDrawLineSets sets;
  // The reference is held across ReleaseData and all later calls, so the test relies on a set
  // staying at its address while its arrays are emptied and refilled.
  GridLineArrays& set0 = sets.Set(0);

  sets.CreatePolyLineCropListSVBO(straightS, 2, 1, 0, 0);
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{0, -1, 0, .5f},
                  {0, -1, 0, .5f},
                  {0, 1, 1, .5f},
                  {10, -1, 0, .5f},
                  {10, 1, 1, .5f},
                  {10, 1, 0, .5f}},
                 "strip of short points");
  EXPECT_EQ(12, set0.texCoords.GetSize());
  // A strip is drawn in array order, so the SVBO and FVBO forms leave the index array alone.
  EXPECT_EQ(0, set0.indices.GetSize());
  EXPECT_FLOAT_EQ(3, set0.vertices[0].z);
  // Vertex 5 is the closing repeat and takes the z of the last point, like the vertex it copies.
  EXPECT_FLOAT_EQ(5, set0.vertices[5].z);

  // Empties vertices, texture coordinates and indices together; the next expectations count from 0
  // again.
  sets.ReleaseData();
  sets.CreatePolyLineCropListS(straightS, 2, 1, 0, 0);
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{0, -1, 0, .5f}, {0, 1, 1, .5f}, {10, -1, 0, .5f}, {10, 1, 1, .5f}},
                 "indexed short points");
  // The four corners make triangles (1, 0, 2) and (1, 2, 3), which share the diagonal from vertex
  // 1 to vertex 2.
  EXPECT_EQ((std::vector<int>{1, 0, 2, 1, 2, 3}), Indices(set0.indices));

  // Appended behind what the set holds, with caps: indices count from the
  // start of the array, caps join like every other pair.
  sets.CreatePolyLineCropListF(straightF, 2, 1, 1, 0);
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{-1, -1, 0, 1},
                  {-1, 1, 1, 1},
                  {0, -1, 0, .5f},
                  {0, 1, 1, .5f},
                  {10, -1, 0, .5f},
                  {10, 1, 1, .5f},
                  {11, -1, 0, 1},
                  {11, 1, 1, 1}},
                 "indexed float points with caps", 4);
  // The first six indices are those of the earlier call, unchanged. The new call's four pairs,
  // vertices 4 to 11, make three quads of six indices, the first and last of them being the caps.
  EXPECT_EQ(
      (std::vector<int>{1, 0, 2, 1, 2, 3, 5, 4, 6, 5, 6, 7, 7, 6, 8, 7, 8, 9, 9, 8, 10, 9, 10, 11}),
      Indices(set0.indices));

  // Set 1 is written alone; set 2 and -1 name no set.
  sets.CreatePolyLineCropListFVBO(straightF, 2, 1, 1, 1);
  // Six strip vertices for two points plus four for the caps.
  EXPECT_EQ(10, sets.Set(1).vertices.GetSize());
  EXPECT_EQ(12, set0.vertices.GetSize());
  // All four forms have to reject a bad set number by themselves; the counts of both sets
  // afterwards show that nothing was written elsewhere instead.
  for (int bad : {2, -1}) {
    sets.CreatePolyLineCropListS(straightS, 2, 1, 1, bad);
    sets.CreatePolyLineCropListSVBO(straightS, 2, 1, 1, bad);
    sets.CreatePolyLineCropListF(straightF, 2, 1, 1, bad);
    sets.CreatePolyLineCropListFVBO(straightF, 2, 1, 1, bad);
  }
  EXPECT_EQ(12, set0.vertices.GetSize());
  EXPECT_EQ(10, sets.Set(1).vertices.GetSize());
}

TEST(GridDrawLineSetsTest, JoinsMitreUpToARightAngleAndBevelBeyond) {
  const float w = 1.5f;
  const _VPointS3 right[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  // A turn of 170 degrees: back almost the way it came.
  const double turn = 170 * M_PI / 180;
  // The third point lies 50 units from the corner at 170 degrees, so the line folds back with its
  // two legs only 10 degrees apart. A miter there would reach far beyond the corner.
  const _VPointF3 uTurn[] = {
      {0, 0, 0},
      {100, 0, 0},
      {100 + 50 * static_cast<float>(std::cos(turn)), 50 * static_cast<float>(std::sin(turn)), 0}};
  GridDrawLineSets sets;
  GridLineArrays& set0 = sets.Set(0);

  sets.CreatePolyLineCropListSVBO(right, 3, w, 0, 0);
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{11.5f, -1.5f, 0, .5f},
                  {8.5f, 1.5f, 1, .5f},
                  {11.5f, 10, 0, .5f},
                  {8.5f, 10, 1, .5f},
                  {8.5f, 10, 0, .5f}},
                 "right angle end", 3);
  // A miter on a right angle reaches w * sqrt(2) from the point: here the corner is offset by
  // (1.5, -1.5), about 2.12 long.
  const float dx = set0.vertices[3].x - 10, dy = set0.vertices[3].y;
  EXPECT_NEAR(w * std::sqrt(2.0f), std::sqrt(dx * dx + dy * dy), kTolerance);

  sets.ReleaseData();
  sets.CreatePolyLineCropListFVBO(uTurn, 3, w, 0, 0);
  // Three opening vertices, four at the bevel and three at the end. A miter would give 8.
  ASSERT_EQ(10, set0.vertices.GetSize()) << "two pairs at the turning point";
  // (ox, oy) is the left-hand normal (-sin, cos) of the second leg, scaled by w. The right-hand
  // vertex subtracts it and the left-hand one adds it.
  const float ox = -w * static_cast<float>(std::sin(turn)),
              oy = w * static_cast<float>(std::cos(turn));
  ExpectAt(set0.vertices, set0.texCoords,
           {{100, -w, 0, .5f}, {100, w, 1, .5f}, {100 - ox, -oy, 0, .5f}, {100 + ox, oy, 1, .5f}},
           "170 degree bevel", 3);
}

TEST(GridDrawLineSetsTest, RepeatedPointsDivideByTheMinimumLength) {
  const _VPointS3 same[] = {{7, 7, 1}, {7, 7, 1}};
  // A repeated point clamps every length: joints before and after it mitre.
  const _VPointF3 repeated[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 0, 0}, {30, 0, 0}};
  GridDrawLineSets sets;
  GridLineArrays& set0 = sets.Set(0);
  sets.CreatePolyLineCropListSVBO(same, 2, 2, 1, 0);
  // Caps are on, hence ten vertices. The line has no direction, so offsets and cap extensions are
  // zero and every vertex falls on (7, 7) instead of becoming NaN.
  ASSERT_EQ(10, set0.vertices.GetSize());
  for (int i = 0; i < 10; ++i) {
    EXPECT_FLOAT_EQ(7, set0.vertices[i].x);
    EXPECT_FLOAT_EQ(7, set0.vertices[i].y);
  }
  sets.ReleaseData();
  sets.CreatePolyLineCropListFVBO(repeated, 5, 1, 0, 0);
  // At x = 20 the joint into the repeated point gives the pair at 21 and 19, and the joint out of
  // it the pair at 19 and 21. That makes 12 vertices, where CShapeAlgorithm bevels the first of
  // these joints and makes 14.
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{0, -1, 0, .5f},
                  {0, -1, 0, .5f},
                  {0, 1, 1, .5f},
                  {10, -1, 0, .5f},
                  {10, 1, 1, .5f},
                  {21, -1, 0, .5f},
                  {19, 1, 1, .5f},
                  {19, -1, 0, .5f},
                  {21, 1, 1, .5f},
                  {30, -1, 0, .5f},
                  {30, 1, 1, .5f},
                  {30, 1, 0, .5f}},
                 "repeated point");
}

// A short remainder past a whole repeat is held back at that repeat, while a longer one runs on:
// 24 / 10 = 2.4 ends at v = 2, but 26 / 10 = 2.6 stays 2.6. Only the end is held, so a joint keeps
// its true value, such as 1.2.
TEST(GridDrawLineSetsTest, RepeatedBandStartsNoPartialRepeat) {
  struct Case {
    const char* what;
    std::vector<_VPointS3> points;
    std::vector<float> v;  // of the strip
  } cases[] = {
      {"2.4 R ends at 2", {{0, 0, 0}, {24, 0, 0}}, {0, 0, 0, 2, 2, 2}},
      {"2.6 R ends at 2.6", {{0, 0, 0}, {26, 0, 0}}, {0, 0, 0, 2.6f, 2.6f, 2.6f}},
      // 12 + 12: the joint at 1.2, the end held at 2.
      {"2.4 R in two",
       {{0, 0, 0}, {12, 0, 0}, {24, 0, 0}},
       {0, 0, 0, 1.2f, 1.2f, 1.2f, 1.2f, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridDrawLineSets sets;
    const GridLineArrays& set0 = sets.Set(0);
    // The arrow forms take the repeat length before the half width and have no set argument; they
    // write set 0, which is why set 1 is checked to be empty below.
    sets.CreatePolyLineCropArrowListSVBO(c.points.data(), static_cast<unsigned>(c.points.size()),
                                         10, 1);
    ASSERT_EQ(static_cast<int>(c.v.size()), set0.vertices.GetSize());
    for (std::size_t i = 0; i < c.v.size(); ++i)
      EXPECT_NEAR(c.v[i], set0.texCoords[2 * static_cast<int>(i) + 1], kTolerance) << i;
    EXPECT_TRUE(sets.Set(1).vertices.IsEmpty());
  }

  // Indexed: the same without the repeats; whole lengths are the offsets'
  // divisors (sqrt 2 is stored as 1, so this offset is sqrt 2 long).
  const _VPointS3 diagonal[] = {{0, 0, 0}, {1, 1, 0}};
  GridDrawLineSets sets;
  const GridLineArrays& set0 = sets.Set(0);
  sets.CreatePolyLineCropArrowListS(diagonal, 2, 10, 1);
  // The end has v = 0 because the line covers only about a tenth of a repeat of 10, and that
  // remainder is held back to no repeats at all.
  ExpectVertices(set0.vertices, set0.texCoords,
                 {{1, -1, 0, 0}, {-1, 1, 1, 0}, {2, 0, 0, 0}, {0, 2, 1, 0}}, "indexed");
  EXPECT_EQ((std::vector<int>{1, 0, 2, 1, 2, 3}), Indices(set0.indices));

  const _VPointS3 line[] = {{0, 0, 0}, {24, 0, 0}};
  for (float repeat : {0.0f, -1.0f}) {
    sets.CreatePolyLineCropArrowListS(line, 2, repeat, 1);
    sets.CreatePolyLineCropArrowListSVBO(line, 2, repeat, 1);
  }
  sets.CreatePolyLineCropArrowListS(nullptr, 2, 10, 1);
  sets.CreatePolyLineCropArrowListSVBO(line, 1, 10, 1);
  // The four vertices are those of the diagonal: none of the six refused calls added to them.
  EXPECT_EQ(4, set0.vertices.GetSize());
}

TEST(GridDrawLineSetsTest, IndexedFormsNeverWrapTheirIndices) {
  const _VPointS3 line[] = {{0, 0, 0}, {10, 0, 0}};
  GridDrawLineSets sets;
  GridLineArrays& set0 = sets.Set(0);
  // Leaves room for exactly four more vertices, 65532 to 65535, which is what one two-point
  // indexed band needs.
  set0.vertices.SetSize(65532);
  // Grown along with the vertices, since the builders append to both arrays and vertex j reads
  // entries 2j and 2j + 1.
  set0.texCoords.SetSize(2 * 65532);
  sets.CreatePolyLineCropListS(line, 2, 1, 0, 0);
  EXPECT_EQ((std::vector<int>{65533, 65532, 65534, 65533, 65534, 65535}), Indices(set0.indices))
      << "vertex 65535 is the last one an index reaches";
  // Another band would start at vertex 65536, which a 16-bit index would store as 0. Both indexed
  // builders have to refuse the whole call, adding neither vertices nor indices.
  sets.CreatePolyLineCropListS(line, 2, 1, 0, 0);
  sets.CreatePolyLineCropArrowListS(line, 2, 4, 1);
  EXPECT_EQ(65536, set0.vertices.GetSize());
  EXPECT_EQ(2 * 65536, set0.texCoords.GetSize());
  EXPECT_EQ(6, set0.indices.GetSize());
  // Strips have no indices to wrap.
  sets.CreatePolyLineCropListSVBO(line, 2, 1, 0, 0);
  EXPECT_EQ(65542, set0.vertices.GetSize());
}

// Random polylines with the shapes that break band builders: repeated points,
// U-turns, collinear runs, and plain wandering.
std::vector<_VPointS3> RandomPolyline(std::mt19937& rng) {
  // Fresh points stay within 300 of the origin, but a collinear step can leave that range. The
  // count starts at 2, so a line has at least one segment, though it may have zero length.
  std::uniform_int_distribution<int> coordinate(-300, 300), count(2, 12), kind(0, 3);
  std::vector<_VPointS3> points{{static_cast<std::int16_t>(coordinate(rng)),
                                 static_cast<std::int16_t>(coordinate(rng)),
                                 static_cast<std::int16_t>(coordinate(rng) / 10)}};
  const int n = count(rng);
  while (static_cast<int>(points.size()) < n) {
    const _VPointS3 last = points.back();
    // Drawn before the switch even when the case replaces it, so each added point uses up the same
    // draws. Later points copy the z of earlier ones, which keeps a line at one height.
    _VPointS3 next{static_cast<std::int16_t>(coordinate(rng)),
                   static_cast<std::int16_t>(coordinate(rng)), last.z};
    switch (kind(rng)) {
      case 0: next = last; break;  // zero-length segment
      case 1:                      // U-turn
        // Going back needs a point before the last one. With a single point so far, the fresh
        // random point is kept instead, as in the collinear case.
        if (points.size() >= 2) next = points[points.size() - 2];
        break;
      case 2:  // collinear run
        if (points.size() >= 2) {
          // A reference into the vector, fine only because it goes out of scope before push_back
          // can move the elements.
          const _VPointS3& before = points[points.size() - 2];
          next = {static_cast<std::int16_t>(2 * last.x - before.x),
                  static_cast<std::int16_t>(2 * last.y - before.y), last.z};
        }
        break;
      default: break;
    }
    points.push_back(next);
  }
  return points;
}

// A 16-bit integer converts to float exactly, so both forms describe the same line.
std::vector<_VPointF3> ToFloat(const std::vector<_VPointS3>& points) {
  std::vector<_VPointF3> out;
  for (const _VPointS3& p : points)
    out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  return out;
}

// Dividing by the length of a zero-length segment would show up here as an infinity or NaN.
bool Finite(const VertexArrayF& vertices, const TexCoordArray& texCoords) {
  for (int i = 0; i < vertices.GetSize(); ++i) {
    if (!std::isfinite(vertices[i].x) || !std::isfinite(vertices[i].y) ||
        !std::isfinite(vertices[i].z))
      return false;
  }
  for (int i = 0; i < texCoords.GetSize(); ++i) {
    if (!std::isfinite(texCoords[i])) return false;
  }
  return true;
}

// Exact comparison suits the strip ends, where one vertex is a copy of the other. It covers
// positions only, as the closing copy differs in u.
bool Same(const _VPointF3& a, const _VPointF3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Checks one strip call that appended vertices [from, to).
void CheckStrip(const VertexArrayF& vertices, int from, int to) {
  // Six is the strip of a single segment without caps. Being fatal, the check also keeps the four
  // reads below inside the range.
  ASSERT_GE(to - from, 6);
  EXPECT_TRUE(Same(vertices[from], vertices[from + 1])) << "first vertex repeated";
  EXPECT_TRUE(Same(vertices[to - 1], vertices[to - 2])) << "last vertex repeated";
}

// Checks one indexed call: vertices [from, to), indices [firstIndex, end).
void CheckList(const GridLineArrays& arrays, int from, int to, int firstIndex) {
  const int added = arrays.indices.GetSize() - firstIndex;
  // n vertices are n / 2 pairs, and each pair after the first closes a quad of six indices: 6 * (n
  // / 2 - 1) = 3 * (n - 2). Four vertices give 6.
  EXPECT_EQ(3 * (to - from - 2), added) << "two triangles per pair after the first";
  for (int i = firstIndex; i < arrays.indices.GetSize(); ++i) {
    ASSERT_GE(arrays.indices[i], from);
    ASSERT_LT(arrays.indices[i], to);
  }
}

TEST(PolylineBandPropertyTest, RandomPolylinesKeepTheInvariants) {
  // A fixed seed, so a failing round named in the trace comes back when the test is run again with
  // the same standard library.
  std::mt19937 rng(20261214);
  GridDrawLineSets sets;
  GridLineArrays& set0 = sets.Set(0);
  VertexArrayF shapeVertices;
  TexCoordArray shapeTexCoords;
  for (int round = 0; round < 400; ++round) {
    const std::vector<_VPointS3> s = RandomPolyline(rng);
    const std::vector<_VPointF3> f = ToFloat(s);
    const unsigned count = static_cast<unsigned>(s.size());
    const int k = static_cast<int>(count) - 1;
    // Half width and repeat length cycle with periods 7 and 40, so the 400 rounds cover all 280
    // combinations of the two.
    const float w = 0.5f + static_cast<float>(round % 7);
    const float repeat = 1.0f + static_cast<float>(round % 40);
    const int caps = round % 2;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(count) + " points");

    // Offset band: the strip, then the indexed form of the same points.
    for (int form = 0; form < 2; ++form) {
      int from = set0.vertices.GetSize();
      if (form == 0) {
        sets.CreatePolyLineCropListSVBO(s.data(), count, w, caps, 0);
      } else {
        sets.CreatePolyLineCropListFVBO(f.data(), count, w, caps, 0);
      }
      const int strip = set0.vertices.GetSize() - from;
      CheckStrip(set0.vertices, from, set0.vertices.GetSize());
      // Taking away the two ends, 6 vertices or 10 with caps, leaves the joints. A line of k
      // segments has k - 1 of them, at 2 to 4 vertices each.
      const int joints = strip - (caps != 0 ? 10 : 6);  // 2 per miter, 4 per bevel
      EXPECT_TRUE(joints % 2 == 0 && joints >= 2 * (k - 1) && joints <= 4 * (k - 1)) << strip;

      from = set0.vertices.GetSize();
      const int firstIndex = set0.indices.GetSize();
      if (form == 0) {
        sets.CreatePolyLineCropListS(s.data(), count, w, caps, 0);
      } else {
        sets.CreatePolyLineCropListF(f.data(), count, w, caps, 0);
      }
      EXPECT_EQ(strip - 2, set0.vertices.GetSize() - from) << "the strip without its repeats";
      CheckList(set0, from, set0.vertices.GetSize(), firstIndex);
    }

    // Repeated band of the tile: 4k + 2 strip vertices, 4k indexed.
    int from = set0.vertices.GetSize();
    sets.CreatePolyLineCropArrowListSVBO(s.data(), count, repeat, w);
    // Segments share no vertices here: each has a pair at both of its ends, plus the two repeats
    // of the strip. Two segments give 10.
    EXPECT_EQ(4 * k + 2, set0.vertices.GetSize() - from);
    CheckStrip(set0.vertices, from, set0.vertices.GetSize());
    from = set0.vertices.GetSize();
    const int firstIndex = set0.indices.GetSize();
    sets.CreatePolyLineCropArrowListS(s.data(), count, repeat, w);
    EXPECT_EQ(4 * k, set0.vertices.GetSize() - from);
    CheckList(set0, from, set0.vertices.GetSize(), firstIndex);

    // The line objects' bands.
    from = shapeVertices.GetSize();
    CShapeAlgorithm::GetPolyLineShape(f.data(), count, w, shapeVertices, shapeTexCoords, caps);
    CheckStrip(shapeVertices, from, shapeVertices.GetSize());
    from = shapeVertices.GetSize();
    CShapeAlgorithm::GetPolyLineShape(f.data(), count, w, repeat, shapeVertices, shapeTexCoords,
                                      round % 3 == 0, round % 5 == 0);
    // With whole repeats a line shorter than one repeat adds nothing, so an unchanged size is a
    // valid result and not a failure.
    if (shapeVertices.GetSize() != from) {
      EXPECT_EQ(4 * k + 2, shapeVertices.GetSize() - from);
      CheckStrip(shapeVertices, from, shapeVertices.GetSize());
    }

    ASSERT_TRUE(Finite(set0.vertices, set0.texCoords));
    ASSERT_TRUE(Finite(shapeVertices, shapeTexCoords));
    ASSERT_EQ(2 * set0.vertices.GetSize(), set0.texCoords.GetSize());
    ASSERT_EQ(2 * shapeVertices.GetSize(), shapeTexCoords.GetSize());
    // Keeps the indexed calls of the next round below the 65536 vertices they can address. A round
    // adds at most 286 vertices, for 12 points with caps and bevels throughout, so 60000 leaves
    // ample room.
    if (set0.vertices.GetSize() > 60000) sets.ReleaseData();
  }
}

TEST(PolylineBandPropertyTest, RepeatedBandsBuildOnSeveralThreadsAtOnce) {
  // Each thread's scratch lengths are its own: the same line gives the same
  // band on every thread while the others build other lines.
  auto build = [](int seed, std::vector<float>* out) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    GridDrawLineSets sets;
    VertexArrayF vertices;
    TexCoordArray texCoords;
    for (int i = 0; i < 300; ++i) {
      const std::vector<_VPointS3> s = RandomPolyline(rng);
      const std::vector<_VPointF3> f = ToFloat(s);
      sets.CreatePolyLineCropArrowListSVBO(s.data(), static_cast<unsigned>(s.size()), 7, 2);
      CShapeAlgorithm::GetPolyLineShape(f.data(), static_cast<unsigned>(f.size()), 2, 7, vertices,
                                        texCoords, 0, 0);
    }
    const GridLineArrays& set0 = sets.Set(0);
    // Texture coordinates are what gets compared, because v comes straight from the segment
    // lengths: lengths mixed up between threads would change it.
    for (int i = 0; i < set0.texCoords.GetSize(); ++i) out->push_back(set0.texCoords[i]);
    for (int i = 0; i < texCoords.GetSize(); ++i) out->push_back(texCoords[i]);
  };
  std::vector<float> alone;
  // The reference run finishes before any thread starts, so nothing else can disturb it.
  build(1, &alone);
  // Sized before the threads start and not resized after, because each thread keeps a pointer to
  // its own element.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  // Threads 0 and 2 build the lines of the reference run, while 1 and 3 build others at the same
  // time as the disturbance.
  for (int t = 0; t < 4; ++t) threads.emplace_back(build, t % 2 == 0 ? 1 : 2, &results[t]);
  for (std::thread& t : threads) t.join();
  // Exact equality is intended: the same arithmetic on the same input has to give the same floats
  // on any thread.
  EXPECT_EQ(alone, results[0]);
  EXPECT_EQ(alone, results[2]);
}

}  // namespace
}  // namespace _korva_framework
