/*
 * Tests line thinning in place: points close enough to the chord between their neighbours that
 * stay are dropped, and the coordinates, byte length and point count are updated together. An
 * answer of 0 means the line was refused or nothing was dropped, and the line is then unchanged.
 * The 16-bit and float forms are both run on 2-D and 3-D points, with separate tests for the float
 * form's border points and kept indexes. Random lines are compared with a reference
 * implementation, and a line of 65535 points covers the largest count.
 */
#include "engine/model/CQVMTDouglas.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/model/tests/reference_douglas.h"

using _korva_vi::CQVDBBuffer;
using _korva_vi::CQVMTDouglas;

namespace {

// A line with the two lengths that thinning rewrites through references. `stride` is the number of
// values per point, 2 or 3. Thinning moves the survivors to the front but cannot shrink the
// vector, so only the first count x stride values mean anything afterwards.
template <class T>
struct Line {
  // Must stay the first member: members are initialised in declaration order, and both lengths are
  // computed from it after `v` has been moved away.
  std::vector<T> values;
  std::uint32_t byteLength;
  std::uint16_t count;
  Line(std::vector<T> v, int stride)
      : values(std::move(v)),
        byteLength(static_cast<std::uint32_t>(values.size() * sizeof(T))),
        count(static_cast<std::uint16_t>(values.size() / stride)) {}
};

}  // namespace

TEST(Douglas, RefusesLinesItCannotThinAndLeavesThemAlone) {
  CQVDBBuffer scratch;
  // Both points are ends of the line, so there is nothing that could be dropped.
  Line<std::int16_t> two({0, 0, 10, 10}, 2);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(two.values.data(), two.byteLength, two.count, 5, &scratch),
            0);
  EXPECT_EQ(two.count, 2);

  Line<std::int16_t> three({0, 0, 1, 0, 2, 0}, 2);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(three.values.data(), three.byteLength, three.count, 0, &scratch),
      0);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(static_cast<std::int16_t*>(nullptr), three.byteLength,
                                         three.count, 1, &scratch),
            0);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(three.values.data(), three.byteLength, three.count, 1, nullptr),
      0);
  std::uint32_t tooShort = 8;  // claims three 16-bit points in two points' bytes
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(three.values.data(), tooShort, three.count, 1, &scratch),
            0);
  EXPECT_EQ(three.count, 3);

  // The float form without kept indexes needs a tolerance of at least 4.
  Line<float> floats({0.5f, 1.5f, 1.5f, 1.5f, 2.5f, 1.5f}, 2);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(floats.values.data(), floats.byteLength, floats.count, 3,
                                         &scratch),
            0);
  EXPECT_EQ(floats.count, 3);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(floats.values.data(), floats.byteLength, floats.count, 4,
                                         &scratch),
            1);
  EXPECT_EQ(floats.count, 2);
  EXPECT_EQ(floats.byteLength, 16u);

  int kept[] = {1};
  // The middle point is collinear and could go, so the 0 comes from the negative number of kept
  // indexes.
  Line<float> withKept({0.5f, 0.5f, 1.5f, 0.5f, 2.5f, 0.5f}, 2);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(withKept.values.data(), withKept.byteLength,
                                         withKept.count, 4, &scratch, kept, -1),
            0);
}

TEST(Douglas, DropsCollinearSixteenBitPointsInBothLayouts) {
  CQVDBBuffer scratch;
  Line<std::int16_t> flat({0, 0, 5, 0, 10, 0}, 2);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(flat.values.data(), flat.byteLength, flat.count, 1, &scratch),
      1);
  EXPECT_EQ(flat.count, 2);
  EXPECT_EQ(flat.byteLength, 8u);
  EXPECT_EQ((std::vector<std::int16_t>(flat.values.begin(), flat.values.begin() + 4)),
            (std::vector<std::int16_t>{0, 0, 10, 0}));

  // Six bytes a point: the byte length is not count x 4, so the line is 3-D.
  Line<std::int16_t> spatial({0, 0, 7, 5, 0, 8, 10, 0, 9}, 3);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(spatial.values.data(), spatial.byteLength, spatial.count,
                                         1, &scratch),
            1);
  EXPECT_EQ(spatial.count, 2);
  EXPECT_EQ(spatial.byteLength, 12u);
  // The survivors keep their own third values, 7 and 9, which shows that whole points are moved.
  EXPECT_EQ((std::vector<std::int16_t>(spatial.values.begin(), spatial.values.begin() + 6)),
            (std::vector<std::int16_t>{0, 0, 7, 10, 0, 9}));
}

TEST(Douglas, KeepsTheFarthestPointAndThinsEachSideOnItsOwn) {
  CQVDBBuffer scratch;
  // A peak at (10, 10): far above the chord, so it stays, while the nearly
  // straight flanks lose their middle points.
  Line<std::int16_t> peak({0, 0, 5, 5, 10, 10, 15, 5, 20, 0}, 2);
  // (5, 5) is 5 units from the chord of the whole line, more than the tolerance of 4. It goes only
  // because the line is split at the peak first, after which it lies exactly on the chord (0,
  // 0)-(10, 10).
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(peak.values.data(), peak.byteLength, peak.count, 4, &scratch),
      1);
  ASSERT_EQ(peak.count, 3);
  EXPECT_EQ((std::vector<std::int16_t>(peak.values.begin(), peak.values.begin() + 6)),
            (std::vector<std::int16_t>{0, 0, 10, 10, 20, 0}));

  // A zigzag whose every interior point is beyond the tolerance: nothing to
  // drop anywhere, so the answer is 0 and the line is untouched.
  Line<std::int16_t> zigzag({0, 0, 10, 100, 20, 0, 30, 100}, 2);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(zigzag.values.data(), zigzag.byteLength, zigzag.count, 4,
                                         &scratch),
            0);
  EXPECT_EQ(zigzag.count, 4);
}

TEST(Douglas, DistanceUsesWideArithmeticAndTheNearerEndOutsideTheSegment) {
  EXPECT_DOUBLE_EQ(CQVMTDouglas::GetOGProjDis2(3, 4, 0, 0, 0, 0), 25.0);
  // The point comes first, then the two ends. Here it lies 3 before the start, so the distance is
  // to (0, 0): 9 + 16 = 25. The next point lies 3 past the other end and gives the same, and (5,
  // 7) projects inside, giving 7 x 7 = 49.
  EXPECT_DOUBLE_EQ(CQVMTDouglas::GetOGProjDis2(-3, 4, 0, 0, 10, 0), 25.0);
  EXPECT_DOUBLE_EQ(CQVMTDouglas::GetOGProjDis2(13, 4, 0, 0, 10, 0), 25.0);
  EXPECT_DOUBLE_EQ(CQVMTDouglas::GetOGProjDis2(5, 7, 0, 0, 10, 0), 49.0);
  // 65535 squared does not fit 32 bits.
  EXPECT_DOUBLE_EQ(CQVMTDouglas::GetOGProjDis2(0, 32767, -32768, -32768, 32767, -32768),
                   65535.0 * 65535.0);
}

TEST(Douglas, FloatLinesKeepPointsOnTileBordersWhateverTheirDistance) {
  CQVDBBuffer scratch;
  // Both interior points lie within the tolerance; the one at x = 512.7
  // (512 after truncation) sits on a tile border line and survives.
  Line<float> line({0.5f, 1.5f, 300.2f, 1.5f, 512.7f, 1.2f, 700.9f, 1.5f}, 2);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(line.values.data(), line.byteLength, line.count, 4, &scratch),
      1);
  ASSERT_EQ(line.count, 3);
  // Truncation serves only the border test; the stored coordinate keeps its fraction.
  EXPECT_FLOAT_EQ(line.values[2], 512.7f);
  EXPECT_EQ(line.byteLength, 24u);

  // Only border points inside the tolerance: nothing dropped, answer 0.
  Line<float> borders({0.5f, 1.5f, 256.5f, 1.5f, 700.9f, 1.5f}, 2);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(borders.values.data(), borders.byteLength, borders.count,
                                         4, &scratch),
            0);
  EXPECT_EQ(borders.count, 3);

  // Out-of-range coordinates are pinned, not converted with undefined results.
  Line<float> wild({0.5f, 0.5f, 1e30f, -1e30f, 2.5f, 0.5f}, 2);
  CQVMTDouglas::DouglasPeucker(wild.values.data(), wild.byteLength, wild.count, 4, &scratch);
  EXPECT_EQ(wild.count, 3);
}

TEST(Douglas, FloatThreeDimensionalToleranceIsTwiceTheGivenOneSquared) {
  CQVDBBuffer scratch;
  // The middle point is 7 units off the chord: 49 is below (2 x 4)^2 = 64 but
  // not below the plain tolerance of the 2-D form.
  Line<float> spatial({1.5f, 1.5f, 0.f, 50.5f, 8.5f, 0.f, 100.5f, 1.5f, 0.f}, 3);
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(spatial.values.data(), spatial.byteLength, spatial.count,
                                         4, &scratch),
            1);
  EXPECT_EQ(spatial.count, 2);
  EXPECT_EQ(spatial.byteLength, 24u);

  // The same three points without the third value: now the middle one stays, so the answer is 0.
  Line<float> flat({1.5f, 1.5f, 50.5f, 8.5f, 100.5f, 1.5f}, 2);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(flat.values.data(), flat.byteLength, flat.count, 4, &scratch),
      0);
}

TEST(Douglas, KeptIndexesSurviveAndIndexesPastTheLineAreIgnored) {
  CQVDBBuffer scratch;
  const std::vector<float> straight = {1.5f, 1.5f,  10.5f, 1.5f,  20.5f,
                                       1.5f, 30.5f, 1.5f,  40.5f, 1.5f};
  Line<float> line(straight, 2);
  // The line has five points, so 5 is the first index past its end. Point 2 is as collinear as
  // points 1 and 3 and survives only because it is listed.
  const int kept[] = {2, 5, 900, -1};
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(line.values.data(), line.byteLength, line.count, 2,
                                         &scratch, kept, 4),
            1);
  ASSERT_EQ(line.count, 3);
  EXPECT_EQ((std::vector<float>(line.values.begin(), line.values.begin() + 6)),
            (std::vector<float>{1.5f, 1.5f, 20.5f, 1.5f, 40.5f, 1.5f}));

  // Below 2 the float step drops nothing but still counts as done.
  Line<float> untouched(straight, 2);
  // In the form with kept indexes an answer of 1 therefore does not prove that the line became
  // shorter; callers have to look at the count.
  EXPECT_EQ(CQVMTDouglas::DouglasPeucker(untouched.values.data(), untouched.byteLength,
                                         untouched.count, 1, &scratch, kept, 0),
            1);
  EXPECT_EQ(untouched.count, 5);
}

TEST(Douglas, MatchesTheRecursiveFormOnRandomLines) {
  CQVDBBuffer scratch;
  // A fixed seed gives the same lines on every run, so a reported round number can be reproduced.
  std::uint32_t seed = 7;
  auto next = [&seed] {
    return seed = seed * 1103515245u + 12345u, static_cast<int>((seed >> 16) & 0x7FFF);
  };
  for (int round = 0; round < 200; ++round) {
    const int count = 3 + next() % 120;
    std::vector<std::int16_t> values;
    int y = 0;
    for (int i = 0; i < count; ++i) {
      // Steps of -10 to 10 over at most 122 points keep y within 1220 of zero, and x reaches at
      // most 605, so the casts to 16 bits lose nothing.
      y += next() % 21 - 10;
      values.push_back(static_cast<std::int16_t>(i * 5));
      values.push_back(static_cast<std::int16_t>(y));
    }
    const int tolerance = 1 + next() % 60;
    bool expected = false;
    const std::vector<std::int16_t> expectedValues =
        model_test::ReferenceThin(values, tolerance, &expected);
    Line<std::int16_t> line(values, 2);
    ASSERT_EQ(CQVMTDouglas::DouglasPeucker(line.values.data(), line.byteLength, line.count,
                                           tolerance, &scratch),
              expected ? 1 : 0)
        << "round " << round;
    if (!expected) continue;
    // The vector still has its input length, so the leftover tail is cut off before comparing.
    line.values.resize(line.count * 2);
    EXPECT_EQ(line.values, expectedValues) << "round " << round;
  }
}

TEST(Douglas, ThinsTheLongestLinesInOnePass) {
  CQVDBBuffer scratch;
  std::vector<std::int16_t> values;
  // 65535 is the most a 16-bit count can hold, and x runs from -32767 to 32767 without wrapping. y
  // stays between 0 and 3, far inside the tolerance of 100, so only the two ends remain.
  for (int i = 0; i < 65535; ++i) {
    values.push_back(static_cast<std::int16_t>(i - 32767));
    values.push_back(static_cast<std::int16_t>((i * 7919) % 4));
  }
  Line<std::int16_t> line(values, 2);
  EXPECT_EQ(
      CQVMTDouglas::DouglasPeucker(line.values.data(), line.byteLength, line.count, 100, &scratch),
      1);
  EXPECT_EQ(line.count, 2);
  EXPECT_EQ(line.values[2], 32767);
}
