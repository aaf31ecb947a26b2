/*
 * Pins the coordinate conversions to worked numbers: WGS-84 to GCJ-02, GCJ-02 to kr09, kr09 to
 * Mercator metres, and back again. Small helpers turn calls with a status and an output pointer
 * into calls that return a point, recording a failure when the status is not 0. The fade tests
 * step a known distance west from border vertex 20, so the expected share of the shift can be
 * worked out by hand.
 */
#include "common/coord/coord_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "common/coord/china_border.h"

namespace _korva_vi {
namespace {

// A billionth of a degree is about 0.1 mm on the ground, far finer than the 1/3686400 degree grid
// step of about 3 cm.
constexpr double kDegree = 1e-9;

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void; after a
// bad status the caller goes on with whatever out holds.
_VDPoint wgsToGcj(_VDPoint p) {
  _VDPoint out{};
  EXPECT_EQ(wgsll_to_gcjll(p, &out), 0);
  return out;
}

_VDPoint gcjToKr(_VDPoint p) {
  _VDPoint out{};
  EXPECT_EQ(gcjll_to_krll(p, &out), 0);
  return out;
}

// Gives the fully shifted position, not the difference, and applies no fade; the fade test uses it
// as the end point to blend towards.
_VDPoint gcjOffset(_VDPoint p) {
  _VDPoint out{};
  EXPECT_EQ(GcjEncryptor::encrypt(p, &out), 0);
  return out;
}

// The longitude d metres west of p along p's latitude, on the fade's sphere.
_VDPoint westOf(_VDPoint p, double metres) {
  constexpr double k = 0.0174532925194;
  // Haversine formula solved for equal latitudes: sin(d / 2R) = cos(lat) * sin(dLng / 2). At
  // latitude 40, 10000 m gives 0.0899 / 0.766, about 0.117 degrees.
  double dLng = 2 * std::asin(std::sin(metres / (2 * 6370996.81)) / std::cos(p.y * k)) / k;
  return {p.x - dLng, p.y};
}

TEST(CoordTransform, WorkedPositionConvertsThroughEveryStage) {
  _VDPoint gcj = wgsToGcj({116.404, 39.915});
  EXPECT_NEAR(gcj.x, 116.410249837, kDegree);
  EXPECT_NEAR(gcj.y, 39.916408691, kDegree);
  // The GCJ-02 result lands exactly on the 1/3686400 degree grid.
  EXPECT_DOUBLE_EQ(gcj.x * 3686400, std::round(gcj.x * 3686400));
  EXPECT_DOUBLE_EQ(gcj.y * 3686400, std::round(gcj.y * 3686400));

  _VDPoint kr = gcjToKr(gcj);
  EXPECT_NEAR(kr.x, 116.416632596, kDegree);
  EXPECT_NEAR(kr.y, 39.922703911, kDegree);

  _VDPoint viaBoth{};
  EXPECT_EQ(wgsll_to_krll({116.404, 39.915}, &viaBoth), 0);
  // Exact equality: the combined call has to give the same doubles as the two steps run in turn.
  EXPECT_EQ(viaBoth.x, kr.x);
  EXPECT_EQ(viaBoth.y, kr.y);

  _VDPoint mc = ll2mc(kr);
  EXPECT_NEAR(mc.x, 12959581.270, 1e-3);
  EXPECT_NEAR(mc.y, 4827037.497, 1e-3);
}

TEST(CoordTransform, InversesReturnToTheStartingPoint) {
  const _VDPoint samples[] = {
      {116.410249837, 39.916408691}, {121.47, 31.23}, {87.6, 43.8}, {113.26, 23.13}};
  for (const _VDPoint& gcj : samples) {
    SCOPED_TRACE(gcj.x);
    _VDPoint kr = gcjToKr(gcj);
    _VDPoint back{};
    EXPECT_EQ(krll_to_gcjll(kr, &back), 0);
    // The analytic inverse is good to a couple of millionths of a degree.
    EXPECT_NEAR(back.x, gcj.x, 2e-6);
    EXPECT_NEAR(back.y, gcj.y, 2e-6);

    _VDPoint decrypted{};
    // Success is 1 here but 0 for krll_to_gcjll, so the two statuses cannot share one check.
    EXPECT_EQ(kr_decrypt(kr, &decrypted), 1);
    EXPECT_EQ(decrypted.x, back.x);

    // The two polynomial tables invert each other to well under a metre.
    _VDPoint ll = mc2ll(ll2mc(kr));
    EXPECT_NEAR(ll.x, kr.x, 1e-6);
    EXPECT_NEAR(ll.y, kr.y, 1e-6);
  }
}

TEST(CoordTransform, SearchedInverseRecoversPointsInTheFadeZone) {
  // 15 km west of the westernmost vertex: outside the kr09 border, inside
  // its 40 km fade, where only the search can invert the conversion.
  _VDPoint vertex{china_border::kGcjX[20], china_border::kGcjY[20]};
  _VDPoint gcj = westOf(vertex, 15000);
  _VDPoint kr = gcjToKr(gcj);
  // Guards the test's premise: with a shift below the 1e-4 tolerance used at the end, an inverse
  // that just returned its input would pass.
  ASSERT_GT(std::fabs(kr.x - gcj.x), 1e-4);
  ASSERT_EQ(intersect(kr, china_border::kKrX, china_border::kKrY, china_border::kVertexCount), 0);
  _VDPoint back{};
  EXPECT_EQ(krll_to_gcjll(kr, &back), 0);
  // Far closer than the 0.006 degree shift, within the 0.001 degree grid.
  EXPECT_NEAR(back.x, gcj.x, 1e-4);
  EXPECT_NEAR(back.y, gcj.y, 1e-4);
}

TEST(CoordTransform, SearchThatFindsNoSampleReportsFailureAndKeepsTheInput) {
  // The unary plus turns a lambda without captures into a plain function pointer. A shift of a
  // whole degree keeps the samples' images well out of reach of a 0.03 degree search.
  auto farAway = +[](const _VDPoint& in, _VDPoint* out) {
    *out = {in.x + 1, in.y + 1};
    return 0;
  };
  _VDPoint out{7, 7};
  EXPECT_EQ(decrypt_pt({100, 30}, farAway, 0.001, 0.03, &out), -1);
  EXPECT_EQ(out.x, 7);

  auto shifted = +[](const _VDPoint& in, _VDPoint* out) {
    *out = {in.x + 0.01, in.y - 0.005};
    return 0;
  };
  // 0.03 / 0.001 is 30 steps to each side plus the centre, 61 per axis and 3721 samples in all.
  EXPECT_EQ(load_geo_dict({100, 30}, shifted, 0.001, 0.03).size(), 61u * 61u);
  ASSERT_EQ(decrypt_pt({100, 30}, shifted, 0.001, 0.03, &out), 0);
  EXPECT_NEAR(out.x, 99.99, 1e-7);
  EXPECT_NEAR(out.y, 30.005, 1e-7);
}

TEST(CoordTransform, OffsetFadesWithDistanceOutsideTheBorder) {
  // Due west of vertex 20 the vertex itself is the nearest border point.
  _VDPoint vertex{china_border::kWgsX[20], china_border::kWgsY[20]};

  _VDPoint onVertex = wgsToGcj(vertex);
  _VDPoint full = gcjOffset(vertex);
  EXPECT_EQ(onVertex.x, full.x);
  EXPECT_EQ(onVertex.y, full.y);

  _VDPoint tenKm = westOf(vertex, 10000);
  _VDPoint half = wgsToGcj(tenKm);
  // The shift is taken at the faded point itself, not at the vertex; 10 km into a 20 km fade
  // leaves (20 - 10) / 20 = 0.5 of it.
  _VDPoint target = gcjOffset(tenKm);
  EXPECT_NEAR(half.x, tenKm.x + 0.5 * (target.x - tenKm.x), 1e-7);
  EXPECT_NEAR(half.y, tenKm.y + 0.5 * (target.y - tenKm.y), 1e-7);

  _VDPoint twentyFiveKm = westOf(vertex, 25000);
  _VDPoint none = wgsToGcj(twentyFiveKm);
  EXPECT_EQ(none.x, twentyFiveKm.x);
  EXPECT_EQ(none.y, twentyFiveKm.y);

  // kr09 fades over 40 km: 25 km outside still moves, 45 km does not.
  _VDPoint gcjVertex{china_border::kGcjX[20], china_border::kGcjY[20]};
  // The kr09 step takes GCJ-02 input, so its distances are measured from the GCJ-02 border's
  // vertex.
  _VDPoint kr25 = gcjToKr(westOf(gcjVertex, 25000));
  EXPECT_NE(kr25.x, westOf(gcjVertex, 25000).x);
  _VDPoint far = westOf(gcjVertex, 45000);
  EXPECT_EQ(gcjToKr(far).x, far.x);
}

TEST(CoordTransform, PointsOutsideTheCoverageAreUnchangedBothWays) {
  const _VDPoint samples[] = {{2.35, 48.85}, {136.2, 35}, {75, 50}, {100, 0.1}};
  for (const _VDPoint& p : samples) {
    SCOPED_TRACE(p.x);
    _VDPoint kr{};
    wgsll_to_krll(p, &kr);
    EXPECT_EQ(kr.x, p.x);
    EXPECT_EQ(kr.y, p.y);
    _VDPoint back{};
    EXPECT_EQ(krll_to_gcjll(p, &back), 0);
    EXPECT_EQ(back.x, p.x);
    EXPECT_EQ(back.y, p.y);
  }
}

TEST(CoordTransform, DerivedBordersAgreeWithThePublishedVerticesAndBoxes) {
  using namespace china_border;
  EXPECT_EQ(kGcjX[0], 110.3961374);
  EXPECT_EQ(kGcjY[0], 43.2190351);
  EXPECT_EQ(kGcjX[53], 109.591869);
  EXPECT_EQ(kGcjY[53], 0.6939743381);
  EXPECT_EQ(kKrX[0], 110.402526);
  EXPECT_EQ(kKrY[0], 43.22536566);
  struct Case {
    const double* xs;
    const double* ys;
    Mbr box;
  };
  for (const Case& c :
       {Case{kWgsX, kWgsY, kWgsBox}, Case{kGcjX, kGcjY, kGcjBox}, Case{kKrX, kKrY, kKrBox}}) {
    // The published boxes lie half a degree around the borders' west,
    // east and south extremes, and hold every vertex.
    EXPECT_NEAR(*std::min_element(c.xs, c.xs + kVertexCount) - 0.5, c.box.minx, 1e-9);
    EXPECT_NEAR(*std::max_element(c.xs, c.xs + kVertexCount) + 0.5, c.box.maxx, 1e-9);
    // The north edge gets no margin check; only the loop below covers it, where 3 means strictly
    // inside and 2 would mean on an edge.
    EXPECT_NEAR(*std::min_element(c.ys, c.ys + kVertexCount) - 0.5, c.box.miny, 1e-9);
    for (unsigned i = 0; i < kVertexCount; ++i)
      EXPECT_EQ(c.box.contains({c.xs[i], c.ys[i]}), 3) << i;
  }
}

// The codes differ by overload: a point against a polygon gives 3 inside, 1 on an edge or vertex,
// 0 outside; a point against a box gives 3 inside, 2 on an edge, 0 outside.
TEST(CoordTransform, GeometricPredicatesClassifyEdgeCases) {
  const double xs[] = {0, 4, 4, 0};
  const double ys[] = {0, 0, 4, 4};
  EXPECT_EQ(intersect({2, 2}, xs, ys, 4), 3);
  EXPECT_EQ(intersect({4, 4}, xs, ys, 4), 1);
  EXPECT_EQ(intersect({2, 0}, xs, ys, 4), 1);
  EXPECT_EQ(intersect({5, 2}, xs, ys, 4), 0);
  // The ray passes exactly through vertices: counted once at the upper end.
  const double diamondX[] = {2, 4, 2, 0};
  const double diamondY[] = {0, 2, 4, 2};
  // On the row y = 2 the point {1, 2} has one vertex to either side, an odd count, so inside; {-1,
  // 2} has both on the same side, an even count, so outside.
  EXPECT_EQ(intersect({1, 2}, diamondX, diamondY, 4), 3);
  EXPECT_EQ(intersect({-1, 2}, diamondX, diamondY, 4), 0);

  // Here 2 is a proper crossing, 3 means a lies within b on the same line, 1 is a shared end point
  // or a partial overlap, and 0 is no contact.
  struct SegmentCase {
    Segment a, b;
    int expected;
  } cases[] = {
      {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, 2}, {{{0, 0}, {1, 1}}, {{1, 1}, {2, 0}}, 1},
      {{{1, 0}, {2, 0}}, {{0, 0}, {3, 0}}, 3}, {{{0, 0}, {2, 0}}, {{1, 0}, {3, 0}}, 1},
      {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}, 0}, {{{0, 0}, {1, 1}}, {{5, 5}, {6, 7}}, 0},
  };
  for (const SegmentCase& c : cases) EXPECT_EQ(intersect(c.a, c.b), c.expected);

  Mbr box{0, 0, 10, 10};
  EXPECT_EQ(box.contains({5, 5}), 3);
  EXPECT_EQ(box.contains({0, 5}), 2);
  EXPECT_EQ(box.contains({11, 5}), 0);
}

TEST(CoordTransform, MercatorBandsAndLimits) {
  _VDPoint origin = ll2mc({0, 0});
  EXPECT_DOUBLE_EQ(origin.y, 0.00369383431289);
  EXPECT_DOUBLE_EQ(origin.x, -0.0003218135878613132);

  _VDPoint zero = mc2ll({0, 0});
  // An input of 0 is evaluated as 1e-6, so t is about 1.2e-12 and the result is close to the
  // constant term.
  double t = 1e-6 / 826088.5;
  EXPECT_DOUBLE_EQ(zero.y, -3.068298e-08 + 7.47137025468032 * t - 3.53937994e-06 * t * t -
                               0.02145144861037 * t * t * t - 1.234426596e-05 * t * t * t * t +
                               0.00010322952773 * t * t * t * t * t -
                               3.23890364e-06 * t * t * t * t * t * t);

  // Both axes are limited to half the equator's length, pi * 6378137 m, with the sign kept.
  _VDPoint clamped = mc2ll({3e7, -3e7});
  _VDPoint limit = mc2ll({20037508.342, -20037508.342});
  EXPECT_EQ(clamped.x, limit.x);
  EXPECT_EQ(clamped.y, limit.y);
  EXPECT_LT(limit.y, 0);

  _VDPoint south = ll2mc({-116.4, -39.9});
  _VDPoint north = ll2mc({116.4, 39.9});
  EXPECT_DOUBLE_EQ(south.x, -north.x);
  EXPECT_DOUBLE_EQ(south.y, -north.y);
}

TEST(CoordTransform, DistancesAndAngles) {
  // Latitudes are limited to 74 degrees, so 80 and 74 measure alike; the next line wraps
  // longitude, 190 - 360 = -170.
  EXPECT_DOUBLE_EQ(getDistanceByLL({10, 80}, {11, 80}), getDistanceByLL({10, 74}, {11, 74}));
  EXPECT_DOUBLE_EQ(getDistanceByLL({190, 10}, {11, 10}), getDistanceByLL({-170, 10}, {11, 10}));
  // The arguments pair up by axis, so these are two identical points; NaN from an arccosine of a
  // value rounded above 1 would fail here.
  EXPECT_DOUBLE_EQ(getDistance(0.3, 0.3, 0.5, 0.5), 0);
  // One degree of latitude on the 6370996.81 m sphere.
  EXPECT_NEAR(getDistanceByLL({0, 0}, {0, 1}), 111194.87, 0.05);
  EXPECT_NEAR(getDistanceByMC(ll2mc({116.4, 39.9}), ll2mc({116.5, 39.9})), 8530, 20);

  _VDPoint3 from{0, 0, 0};
  _VDPoint3 east{1, 0, 0};
  _VDPoint3 south{0, -1, 0};
  EXPECT_NEAR(Geo_VectorAngle(from, east), 90, 1e-5);
  double down = Geo_VectorAngle(from, south);
  EXPECT_NEAR(down, 180, 1e-5);
  EXPECT_LT(down, 180);
  EXPECT_EQ(Geo_VectorAngle(from, from), 0);

  double angle = -30;
  Geo_RestrictAngle360(angle);
  EXPECT_EQ(angle, 330);
  // The upper bound is kept: 360 is not folded to 0.
  angle = 360;
  Geo_RestrictAngle360(angle);
  EXPECT_EQ(angle, 360);
  EXPECT_EQ(getLoop(370, -180, 180), 10);
  EXPECT_EQ(getRange(-80, -74, 74), -74);
}

TEST(CoordTransform, RefusalsAndNullOutputs) {
  // kr_decrypt reports success as 1, so its 0 for a null output is a failure, while encrypt uses
  // -1.
  EXPECT_EQ(GcjEncryptor::encrypt({116, 39}, nullptr), -1);
  EXPECT_EQ(kr_encrypt({116, 39}, nullptr), 0);
  EXPECT_EQ(kr_decrypt({116, 39}, nullptr), 0);

  unsigned lng = 1, lat = 1;
  EXPECT_EQ(GcjEncryptor::wgtochina_lb(1, 429000000, 147000000, 5001, 0, 0, &lng, &lat), -27137);
  EXPECT_EQ(lng, 0u);
  EXPECT_EQ(lat, 0u);

  // Timed mode: a jump faster than 3185 units per second is refused.
  std::thread([] {
    unsigned x = 0, y = 0;
    EXPECT_EQ(GcjEncryptor::wgtochina_lb(0, 429000000, 147000000, 1, 0, 1000, &x, &y), 0);
    EXPECT_EQ(x, 429000000u);
    // 10000000 units in 201000 - 1000 ms, 200 s, is 50000 units per second, far over the limit.
    EXPECT_EQ(GcjEncryptor::wgtochina_lb(1, 439000000, 147000000, 1, 0, 201000, &x, &y), -27137);
  }).join();
}

TEST(CoordTransform, ConcurrentConversionsAgree) {
  _VDPoint expected = wgsToGcj({116.404, 39.915});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([expected] {
      for (int n = 0; n < 200; ++n) {
        _VDPoint out{};
        wgsll_to_gcjll({116.404, 39.915}, &out);
        EXPECT_EQ(out.x, expected.x);
      }
    });
  }
  // A std::thread destroyed while still joinable calls std::terminate, so each is joined before
  // the vector goes.
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace _korva_vi
