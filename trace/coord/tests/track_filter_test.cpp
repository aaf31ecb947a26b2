/*
 * Drives the track filter both through its live path, adding a point and asking for the judged
 * one, and by calling single filters on hand-made tracks. The fixture's feed and walk helpers
 * cover the live path and build up the shared history one point at a time. Most tracks are a walk
 * east in steps of about 50 m every 10 s, so 5 m/s is the normal speed and an odd point stands out
 * clearly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "trace/coord/CJWDHelper.h"
#include "trace/coord/ClusterProcessor.h"
#include "trace/coord/ProcessTrack.h"

namespace tracesdk {
namespace {

constexpr double kLat = 39.9;
constexpr double kLng = 116.4;
// About 50 m of longitude and of latitude at kLat.
constexpr double kStepLng = 0.000586;
constexpr double kStepLat = 0.00045;

TrackPoint east(int i, std::int64_t time) { return {kLat, kLng + i * kStepLng, 5, time}; }

class TrackFilter : public testing::Test {
 protected:
  // The history is static and outlives a test, so it is emptied on both sides of each one.
  void SetUp() override { ProcessTrack::clear_track_data(); }
  void TearDown() override { ProcessTrack::clear_track_data(); }

  static std::optional<TrackPoint> feed(const TrackPoint& p) {
    ProcessTrack::add_point(p);
    // Values of -1 would show up in a comparison if do_process returned true without writing.
    double out[4] = {-1, -1, -1, -1};
    if (!ProcessTrack::do_process(out)) return std::nullopt;
    // The array holds time before radius, while TrackPoint has radius before time, hence the
    // swapped indices.
    return TrackPoint{out[0], out[1], out[3], static_cast<std::int64_t>(out[2])};
  }

  // Points 1..count of a steady walk east, 10 s apart from `start`.
  static void walk(int count, std::int64_t start = 1000) {
    for (int i = 0; i < count; ++i) feed(east(i, start + 10 * i));
  }
};

TEST_F(TrackFilter, FirstNinePassAtOnceThenTwoPointsOfLookAhead) {
  for (int i = 0; i < 9; ++i) {
    auto out = feed(east(i, 1000 + 10 * i));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, east(i, 1000 + 10 * i));
    // Checked separately because operator== ignores the radius.
    EXPECT_EQ(out->radius, 5);
  }
  EXPECT_FALSE(feed(east(9, 1090)));
  EXPECT_FALSE(feed(east(10, 1100)));
  auto twelfth = feed(east(11, 1110));
  ASSERT_TRUE(twelfth);
  // With 12 points the third newest has index 9, the first that was not handed back on arrival.
  EXPECT_EQ(*twelfth, east(9, 1090));
  auto thirteenth = feed(east(12, 1120));
  ASSERT_TRUE(thirteenth);
  EXPECT_EQ(*thirteenth, east(10, 1100));
}

TEST_F(TrackFilter, GapOfThreeHundredSecondsEitherWayStartsANewTrack) {
  struct Case {
    std::int64_t gap;
    bool newTrack;
  } cases[] = {{300, true}, {-300, true}, {299, false}, {-299, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    ProcessTrack::clear_track_data();
    walk(11);
    // The last walked point has time 1100, so the gap is exactly c.gap. If the track continues,
    // this is its twelfth point and an older one comes back; otherwise it is alone and comes back
    // itself.
    TrackPoint next = east(11, 1100 + c.gap);
    auto out = feed(next);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out == next, c.newTrack);
    EXPECT_EQ(ProcessTrack::history().size(), c.newTrack ? 1u : 12u);
  }
}

TEST_F(TrackFilter, ClearedHistoryHandsBackTheNextPointWhateverItsTime) {
  walk(11);
  ProcessTrack::clear_track_data();
  EXPECT_TRUE(ProcessTrack::history().empty());
  // Only 1 s after the last walked point, so without the clearing it would have continued the old
  // track.
  TrackPoint next = east(11, 1101);
  auto out = feed(next);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, next);
}

TEST_F(TrackFilter, HistoryOfThreeHundredAndOneDropsItsTenOldest) {
  walk(300);
  // Exactly 300 is still allowed; trimming starts with the next point.
  EXPECT_EQ(ProcessTrack::history().size(), 300u);
  auto out = feed(east(300, 1000 + 3000));
  EXPECT_EQ(ProcessTrack::history().size(), 291u);
  EXPECT_EQ(ProcessTrack::history().front(), east(10, 1100));
  ASSERT_TRUE(out);
  // Index 288 of the 291 left is index 298 of the walk, so trimming does not disturb the order of
  // the answers.
  EXPECT_EQ(*out, east(298, 1000 + 2980));
}

TEST_F(TrackFilter, OutAndBackExcursionIsNotHandedBack) {
  walk(9);
  TrackPoint turn = east(9, 1090);
  // About 100 m north of the turn and followed by a return to the same spot, which triggers the
  // test for coinciding ends instead of the angle.
  TrackPoint excursion{kLat + 2 * kStepLat, turn.longitude, 5, 1100};
  TrackPoint back{turn.latitude, turn.longitude, 5, 1110};
  feed(turn);
  feed(excursion);
  auto judgedTurn = feed(back);
  ASSERT_TRUE(judgedTurn);
  EXPECT_EQ(*judgedTurn, turn);
  EXPECT_FALSE(feed(east(10, 1120)));  // judges the excursion
  // The excursion stays in the history and the walk goes on.
  EXPECT_EQ(ProcessTrack::history().size(), 13u);
}

TEST_F(TrackFilter, AngleFilterRemovesSharpTurnsAndKeepsCloseClusters) {
  // Three groups whose middle one turns back at the given angle.
  auto triple = [](double degrees) {
    double r = degrees * M_PI / 180;
    TrackPoint a{kLat, kLng - 2 * kStepLng, 0, 1};
    TrackPoint b{kLat, kLng, 0, 2};
    // Both arms are about 100 m long, so the three points form separate groups and only the angle
    // decides.
    TrackPoint c{kLat + 2 * kStepLat * std::sin(r), kLng - 2 * kStepLng * std::cos(r), 0, 3};
    return std::vector<TrackPoint>{a, b, c};
  };
  // Matches no point in the tracks, so the filter can remove noise without answering false.
  TrackPoint elsewhere{0, 0, 0, 99};
  struct Case {
    double degrees;
    // 19 and 21 lie on either side of the 20 degree limit.
    unsigned removed;
  } cases[] = {{10, 1}, {19, 1}, {21, 0}, {90, 0}, {180, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    std::vector<TrackPoint> points = triple(c.degrees);
    // Starts at a wrong value to prove that the pass sets it even when nothing is removed.
    unsigned removed = 99;
    EXPECT_TRUE(ProcessTrack::_filter_noise_by_angle(points, removed, elsewhere));
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(points.size(), 3 - c.removed);
  }
  // The judged point inside the noisy group: false and nothing removed.
  std::vector<TrackPoint> points = triple(10);
  unsigned removed = 99;
  EXPECT_FALSE(ProcessTrack::_filter_noise_by_angle(points, removed, points[1]));
  EXPECT_EQ(points.size(), 3u);

  // Points within 10 m of each other form one group: nothing to judge.
  std::vector<TrackPoint> stop;
  // Neighbours are about 5.6 m apart, under the 10 m that would open a new group.
  for (int i = 0; i < 6; ++i) stop.push_back({kLat + (i % 2) * 0.00005, kLng, 0, i});
  EXPECT_TRUE(ProcessTrack::handle_noise_angle(stop, elsewhere));
  EXPECT_EQ(stop.size(), 6u);
}

TEST_F(TrackFilter, SpeedFilterDropsOnlyPointsFastInAndOut) {
  // Ten points at 5 m/s; one of them jumps 2 km away.
  auto track = [](bool returnAfterJump) {
    std::vector<TrackPoint> points;
    for (int i = 0; i < 10; ++i) points.push_back(east(i, 10 * i));
    // About 2 km in 10 s, so 200 m/s in and again out, far above the threshold of about 68.
    points[5].latitude += 0.018;
    if (!returnAfterJump) {
      for (int i = 6; i < 10; ++i) points[i].latitude += 0.018;
    }
    return points;
  };
  TrackPoint elsewhere{0, 0, 0, 99};
  std::vector<TrackPoint> spike = track(true);
  EXPECT_TRUE(ProcessTrack::handle_noise_speed(spike, elsewhere));
  EXPECT_EQ(spike.size(), 9u);
  // The point after the spike has moved down into its place.
  EXPECT_EQ(spike[5], east(6, 60));

  // One fast step puts the threshold near 47 m/s, but the step after it is back at 5.
  std::vector<TrackPoint> step = track(false);  // fast in, slow out
  EXPECT_TRUE(ProcessTrack::handle_noise_speed(step, elsewhere));
  EXPECT_EQ(step.size(), 10u);

  std::vector<TrackPoint> judged = track(true);
  // The judged point is the spike itself, so the pass stops before removing it and all ten points
  // remain.
  EXPECT_FALSE(ProcessTrack::handle_noise_speed(judged, judged[5]));
  EXPECT_EQ(judged.size(), 10u);

  // Equal times count as standing still, however far apart.
  std::vector<TrackPoint> sameTime{east(0, 5), {kLat + 0.05, kLng, 0, 5}, east(0, 5)};
  unsigned removed = 99;
  EXPECT_TRUE(ProcessTrack::_filter_noise_by_speed(sameTime, removed, elsewhere));
  EXPECT_EQ(removed, 0u);
}

TEST_F(TrackFilter, BearingsAndDistances) {
  double bearing = -1;
  double d = CJWDHelper::distance(kLng, kLat, kLng + 0.01, kLat, &bearing);
  EXPECT_NEAR(bearing, 90, 1e-5);
  EXPECT_NEAR(d, 853, 2);
  CJWDHelper::distance(kLng, kLat, kLng - 0.01, kLat, &bearing);
  EXPECT_NEAR(bearing, 270, 1e-5);
  CJWDHelper::distance(kLng, kLat, kLng, kLat - 0.01, &bearing);
  EXPECT_NEAR(bearing, 180, 1e-5);
  // Scaling by roughly the cosine of the latitude makes the two legs almost equal in metres, so
  // the bearing is near 315, in the north-west quadrant.
  CJWDHelper::distance(kLng, kLat, kLng - 0.01, kLat + 0.01 * 0.76604, &bearing);
  EXPECT_GT(bearing, 270);
  EXPECT_LT(bearing, 360);
  // The first two positions coincide, so one side is 0 and the cosine becomes 0 / 0.
  EXPECT_TRUE(std::isnan(CJWDHelper::angle(JWD(kLng, kLat), JWD(kLng, kLat), JWD(kLng + 1, kLat))));
}

TEST_F(TrackFilter, RepeatedPositionOutOfOrderIsRefused) {
  TrackPoint first = east(0, 10);
  feed(first);
  feed(east(1, 20));
  feed(east(0, 30));  // back where the track started
  // The position occurs at indices 0 and 2 with another between them, so even its earliest fix is
  // refused; the point in between occurs once and passes.
  EXPECT_FALSE(ProcessTrack::handle_error_repeat(first));
  EXPECT_TRUE(ProcessTrack::handle_error_repeat(east(1, 20)));
}

TEST_F(TrackFilter, ClusteringLabelsASteadyWalkAndLeavesAJumpOut) {
  std::vector<TrackPoint> points;
  for (int i = 0; i < 30; ++i) points.push_back(east(i, 10 * i));
  // About 5.6 km off the line. The steps in and out exceed 500 m/s, so neither neighbour can reach
  // it and its region is empty.
  points[15].latitude += 0.05;

  ClusterProcessor processor;
  // Two points are below the minimum of three, so no records are made.
  processor.process({points.begin(), points.begin() + 2});
  EXPECT_TRUE(processor.records().empty());

  processor.process(points);
  ASSERT_EQ(processor.records().size(), 30u);
  EXPECT_EQ(processor.records()[0].cluster, 0);
  EXPECT_EQ(processor.records()[5].cluster, 0);
  EXPECT_EQ(processor.records()[15].cluster, -1);
  EXPECT_NEAR(processor.records()[5].speed, 5, 0.1);

  walk(12);
  // Nothing adds points while the clustering runs, so the newest point is the same before and
  // after.
  EXPECT_TRUE(ProcessTrack::handle_noise_cluster());
}

}  // namespace
}  // namespace tracesdk
