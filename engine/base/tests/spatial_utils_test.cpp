/*
 * These tests cover the geometry helpers for map lines: clipping to a window, thinning with
 * Douglas-Peucker and smoothing with Bezier curves. Each group starts with the step on single
 * segments or points and goes on to whole geometries made of parts. Small hand-computed inputs are
 * built by the helpers at the top, and results are flattened into pairs so that a mismatch prints
 * readably. Return codes matter as much as the points, since negative values mark refused input
 * while 0 means that nothing came out.
 */
#include "engine/base/spatial_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace _korva_vi;

namespace {

CVPointArray Points(std::initializer_list<_VPoint> points) {
  CVPointArray a;
  for (const _VPoint& p : points) a.Add(p);
  return a;
}

std::vector<std::pair<int, int>> Flat(const CVPointArray& a) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < a.GetSize(); ++i) out.emplace_back(a[i].x, a[i].y);
  return out;
}

using Pairs = std::vector<std::pair<int, int>>;

// The clip tests share this window. Its edges count as inside for lines but as outside for points.
const tagMBR kWindow{0, 0, 100, 100};

}  // namespace

// The code has one decimal digit for each end: the units digit says that the start moved, the tens
// digit that the end did. So 11 means both were cut, 0 that neither was, and -1 that the segment
// misses the window.
TEST(LiangBarsky, ClipsSegmentsAndReportsWhichEndMoved) {
  struct Case {
    _VPoint a, b;
    int code;
    _VPoint a2, b2;
  };
  const Case cases[] = {
      {{10, 10}, {90, 90}, 0, {10, 10}, {90, 90}},
      {{-50, 50}, {50, 50}, 1, {0, 50}, {50, 50}},
      {{50, 50}, {150, 50}, 10, {50, 50}, {100, 50}},
      {{-50, 50}, {150, 50}, 11, {0, 50}, {100, 50}},
      {{10, 0}, {90, 0}, 0, {10, 0}, {90, 0}},       // on the bottom edge: inside
      {{10, -1}, {90, -1}, -1, {10, -1}, {90, -1}},  // just outside
      {{-10, -10}, {-5, 200}, -1, {-10, -10}, {-5, 200}},
  };
  for (const Case& c : cases) {
    _VPoint a2, b2;
    EXPECT_EQ(liang_barsky(c.a, c.b, kWindow, &a2, &b2), c.code) << c.a.x << "," << c.a.y;
    // The output points are compared only for segments that hit the window; after -1 nothing is
    // claimed about them.
    if (c.code >= 0) {
      EXPECT_EQ(a2, c.a2);
      EXPECT_EQ(b2, c.b2);
    }
  }
  int s = 0, e = 0;
  // Both 0 and -1 yield 0, 0, so a miss has to be recognised from the code itself before it is
  // split up.
  for (auto [code, start, end] : std::vector<std::tuple<int, int, int>>{
           {11, 1, 1}, {10, 0, 1}, {1, 1, 0}, {0, 0, 0}, {-1, 0, 0}}) {
    _get_status_(code, s, e);
    EXPECT_EQ(s, start);
    EXPECT_EQ(e, end);
  }
}

TEST(LineClip, PiecesOfALineThatLeavesAndReentersFollowEachOtherInOneArray) {
  const CVPointArray line = Points({{10, 50}, {200, 50}, {200, 80}, {50, 80}, {50, 90}});
  CVPointArray out;
  // The line leaves at (100, 50) and comes back at (100, 80). Both crossings are stored next to
  // each other with nothing to mark the gap, so drawing the array joins them along the window's
  // edge.
  EXPECT_EQ(line_clip(&line, kWindow, &out), 5);
  EXPECT_EQ(Flat(out), (Pairs{{10, 50}, {100, 50}, {100, 80}, {50, 80}, {50, 90}}));

  const CVPointArray outside = Points({{-10, -10}, {-20, -20}});
  EXPECT_EQ(line_clip(&outside, kWindow, &out), 0);
  const CVPointArray single = Points({{1, 1}});
  EXPECT_EQ(line_clip(&single, kWindow, &out), -1);
  const CVPointArray endsOutside = Points({{10, 10}, {20, 20}, {300, 20}});
  // The array still went through the earlier calls, so the exact three points also show that no
  // old ones are left in front.
  EXPECT_EQ(line_clip(&endsOutside, kWindow, &out), 3);
  EXPECT_EQ(Flat(out), (Pairs{{10, 10}, {20, 20}, {100, 20}}));
}

TEST(LineClip, GeometriesClipPartByPartAndPointsMustBeStrictlyInside) {
  CComplexPt g;
  g.SetType(EVECTOR_POLYLINE);
  CVPointArray a = Points({{-10, 10}, {10, 10}}), b = Points({{200, 200}, {300, 300}});
  g.AddPart(&a);
  g.AddPart(&b);
  CComplexPt out;
  // The part that lies wholly outside is dropped, and the result counts the parts that remain. The
  // output does not take over the polyline type.
  EXPECT_EQ(line_clip(&g, kWindow, &out), 1);
  EXPECT_EQ(out.GetType(), EVECTOR_NONE);
  EXPECT_EQ(Flat(*out.GetPart(0)), (Pairs{{0, 10}, {10, 10}}));
  CVPointArray lone = Points({{5, 5}});
  g.AddPart(&lone);
  // One part with a single point makes the whole geometry fail, although the first part could
  // still be clipped.
  EXPECT_EQ(line_clip(&g, kWindow, &out), -2);

  CComplexPt points;
  CVPointArray p = Points({{0, 5}, {5, 5}, {100, 5}, {99, 99}}), q = Points({{-1, -1}});
  points.AddPart(&p);
  points.AddPart(&q);
  // Points on the edge, here x = 0 and x = 100, are left out, and a part whose points are all
  // outside adds no part.
  EXPECT_EQ(point_clip(&points, kWindow, &out), 1);
  EXPECT_EQ(Flat(*out.GetPart(0)), (Pairs{{5, 5}, {99, 99}}));
  EXPECT_EQ(point_clip(nullptr, kWindow, &out), -1);
}

TEST(DouglasPeucker, KeepsEndsOfStraightLinesAndCornersBeyondTheTolerance) {
  CVPointArray straight;
  for (int i = 0; i < 100; ++i) straight.Add(_VPoint{i * 1000, i * 500});
  CVPointArray out;
  EXPECT_EQ(douglas_peucker(straight, out, 1.0), 2);
  EXPECT_EQ(Flat(out), (Pairs{{0, 0}, {99000, 49500}}));

  const CVPointArray two = Points({{0, 0}, {1, 1}});
  EXPECT_EQ(douglas_peucker(two, out, 1000.0), 2);

  // A bump of 150 (1.5 units) survives a tolerance of 1 unit but not of 2.
  const CVPointArray bump = Points({{0, 0}, {1000, 150}, {2000, 0}, {3000, 10}, {4000, 0}});
  // Tolerances are in units of 100 coordinates. After the split at (1000, 150) the point (2000, 0)
  // lies 100 below the chord to (4000, 0), but only about 99.9 at right angles to it, so it just
  // falls under the tolerance. Small changes to these coordinates can turn the result.
  EXPECT_EQ(douglas_peucker(bump, out, 1.0), 3);
  EXPECT_EQ(Flat(out), (Pairs{{0, 0}, {1000, 150}, {4000, 0}}));
  EXPECT_EQ(douglas_peucker(bump, out, 2.0), 2);
  // The two indexes are inclusive, so 1 to 3 covers three points; equal indexes leave a single
  // point and are refused with -1.
  EXPECT_EQ(douglas_peucker_ex(bump, 1, 3, out, 0.01), 3);
  EXPECT_EQ(Flat(out), (Pairs{{1000, 150}, {2000, 0}, {3000, 10}}));
  EXPECT_EQ(douglas_peucker_ex(bump, 3, 3, out, 1.0), -1);
  EXPECT_EQ(douglas_peucker(Points({{1, 1}}), out, 1.0), -1);

  // A zig-zag splits at nearly every point: the deepest possible recursion.
  CVPointArray zigzag;
  for (int i = 0; i < 3000; ++i) zigzag.Add(_VPoint{i * 10, (i % 2) * 1000});
  EXPECT_GT(douglas_peucker(zigzag, out, 1.0), 2900);
  EXPECT_EQ(out[0], zigzag[0]);
  EXPECT_EQ(out[out.GetSize() - 1], zigzag[2999]);
}

TEST(DouglasPeucker, LevelsAndGeometries) {
  EXPECT_DOUBLE_EQ(level_to_precision(0, SMOOTH_SQUARE_LOG), 100);
  EXPECT_DOUBLE_EQ(level_to_precision(3, SMOOTH_POWER), 32);
  EXPECT_NEAR(level_to_precision(2, SMOOTH_LINEAR_LOG), 65 * 2 * std::log(2.6) + 100, 1e-9);
  // A method outside the enumeration falls back to 100 rather than failing.
  EXPECT_DOUBLE_EQ(level_to_precision(5, static_cast<SmoothMethod>(9)), 100);

  CComplexPt ring;
  ring.SetType(EVECTOR_POLYGON);
  ring.SetMBR({0, 0, 100000, 100000});
  CVPointArray r =
      Points({{0, 0}, {100000, 0}, {100001, 50000}, {100000, 100000}, {0, 100000}, {0, 0}});
  // The ring's first and last points coincide, so the chord between them has no length; the four
  // corners must survive that.
  ring.AddPart(&r);
  CComplexPt out;
  // At these two levels nothing is smoothed, and the output stays without parts instead of
  // receiving a copy.
  for (int level : {0, 23}) {
    EXPECT_EQ(smooth_dp(&ring, level, &out, 1), 0);
    EXPECT_EQ(out.GetPartSize(), 0);
  }
  // Level 18: tolerance 4 units = 400; the nearly straight point on the right side goes.
  EXPECT_EQ(smooth_dp(&ring, 18, &out, 1), 1);
  EXPECT_EQ(out.GetType(), EVECTOR_POLYGON);
  EXPECT_EQ(Flat(*out.GetPart(0)),
            (Pairs{{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}, {0, 0}}));
  EXPECT_EQ(smooth_dp(&ring, 18, &out, 1), 2);  // appends
  CComplexPt ex;
  EXPECT_EQ(smooth_dp_ex(&ring, 1, 3, 18, &ex), 1);
  EXPECT_EQ(smooth_dp_ex(&ring, 1, 3, 21, &ex), 0);

  MinDistResult m;
  // The distance comes back squared: the point is 5 away from the segment, giving 25.
  EXPECT_DOUBLE_EQ(_distance2({5, 5}, {0, 0}, {10, 0}, m), 25);
  EXPECT_EQ(m.nearest, (_VPoint{5, 0}));
  // The foot of the perpendicular would be at x = -3, before the segment starts, so the nearest
  // point is held at the start: 9 + 16 = 25.
  EXPECT_DOUBLE_EQ(_distance2({-3, 4}, {0, 0}, {10, 0}, m), 25);
  EXPECT_EQ(m.nearest, (_VPoint{0, 0}));
}

TEST(Bezier, CurveMeetsItsEndsAndSmoothingKeepsTheShapeOfTheInput) {
  CVPointF3Array ctrl;
  ctrl.Add(_VPointF3{0, 0, 0});
  ctrl.Add(_VPointF3{10, 20, 0});
  ctrl.Add(_VPointF3{20, 0, 4});
  CVArray<float, float> ts;
  for (float t : {0.0f, 0.5f, 1.0f}) ts.Add(t);
  const CVPointF3Array curve = BezierSmooth(ctrl, ts);
  ASSERT_EQ(curve.GetSize(), 3);
  EXPECT_TRUE(curve[0] == (_VPointF3{0, 0, 0}));
  // At t = 0.5 the three control points weigh 0.25, 0.5 and 0.25: x is 5 + 5, y is 0.5 * 20 and z
  // is 0.25 * 4.
  EXPECT_TRUE(curve[1] == (_VPointF3{10, 10, 1}));
  EXPECT_TRUE(curve[2] == (_VPointF3{20, 0, 4}));

  float cos = 5;
  _VPointF3 a{0, 0, 0}, b{10, 0, 0}, c{20, 0, 0}, tiny{10.5f, 0, 0};
  // The angle is taken at b. The arms to a and c point opposite ways, hence -1; in the next call
  // the arm of 0.5 is shorter than the last argument, so the call fails and sets the cosine to 0.
  EXPECT_EQ(CacluateTwoLineCosAngle(a, b, c, cos, 1), 1);
  EXPECT_FLOAT_EQ(cos, -1);
  EXPECT_EQ(CacluateTwoLineCosAngle(a, b, tiny, cos, 1), 0);
  EXPECT_EQ(cos, 0);

  tagMarkPoint from{0, 0, 0, 0}, to{30, 40, 0, 1}, q;
  // The new point lies 5 back from the far end, not 5 from the start: the segment is 50 long, so
  // it sits at 45 / 50 = 0.9 of 30 and 40.
  InsertPonit(from, to, 5, q);
  EXPECT_FLOAT_EQ(q.x, 27);
  EXPECT_FLOAT_EQ(q.y, 36);
  EXPECT_EQ(q.flag, 0);

  // A zig-zag polyline of two parts: the smoothed result keeps the type,
  // bounds and part count, starts and ends where the input does and joins
  // its parts at the shared point.
  CComplexPt3D g;
  g.SetType(EVECTOR_POLYLINE);
  g.SetMBR({0, 0, 400, 100});
  CVPoint3Array first, second;
  for (int i = 0; i <= 10; ++i) first.Add(_VPoint3{i * 20, (i % 2) * 25, 0});
  // The parts share only their x at the seam: the first ends at (200, 0) and this one begins at
  // (200, 10). The equal y checked below is therefore the work of the smoothing.
  for (int i = 10; i <= 20; ++i) second.Add(_VPoint3{i * 20, (i % 2) * 25 + i, 0});
  g.AddPart(&first);
  g.AddPart(&second);
  CVComplexPt3DArray in, out;
  in.Add(g);
  ASSERT_EQ(BezierSmooth(in, out, 1.0f), 1);
  ASSERT_EQ(out.GetSize(), 1);
  const CComplexPt3D& s = out[0];
  EXPECT_EQ(s.GetType(), EVECTOR_POLYLINE);
  EXPECT_EQ(s.GetMBR().maxX, 400);
  ASSERT_EQ(s.GetPartSize(), 2);
  EXPECT_EQ(s.GetPartPt(0, 0).x, 0);
  const int lastIndex = s.GetPartContentSize(1) - 1;
  EXPECT_EQ(s.GetPartPt(1, lastIndex).x, 400);
  const _VPoint3 join0 = s.GetPartPt(0, s.GetPartContentSize(0) - 1), join1 = s.GetPartPt(1, 0);
  EXPECT_EQ(join0.x, join1.x);
  EXPECT_EQ(join0.y, join1.y);

  CVComplexPt3DArray none;
  EXPECT_EQ(BezierSmooth(none, out, 1.0f), 0);
  CVMarkPointArray shortRun, runOut;
  shortRun.Add(tagMarkPoint{0, 0, 0, 0});
  EXPECT_EQ(BerzierSoomth(shortRun, runOut, 1.0f), 0);
}

TEST(Bezier, LongSegmentsGetIntermediatePointsAndRunsStayOrdered) {
  CVMarkPointArray run, out;
  run.Add(tagMarkPoint{0, 0, 0, 0});
  run.Add(tagMarkPoint{10, 10, 0, 0});
  run.Add(tagMarkPoint{100, 10, 0, 0});
  run.Add(tagMarkPoint{110, 0, 0, 1});
  ASSERT_EQ(BerzierSoomth(run, out, 1.0f), 1);
  ASSERT_GE(out.GetSize(), 4);
  EXPECT_FLOAT_EQ(out[0].x, 0);
  EXPECT_FLOAT_EQ(out[out.GetSize() - 1].x, 110);
  EXPECT_EQ(out[out.GetSize() - 1].flag, 1);
  // The slack of 1e-3 allows for float rounding; beyond that a point must not fall behind the one
  // before it.
  for (int i = 1; i < out.GetSize(); ++i) EXPECT_GE(out[i].x, out[i - 1].x - 1e-3f) << i;
}
