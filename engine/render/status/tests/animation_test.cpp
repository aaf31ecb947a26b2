/*
 * Checks the easing curves on their own, then drives CAnimation with a hand-advanced clock and a
 * controller that only records calls. A typical test starts an animation between two statuses,
 * advances the ticks and calls Run on a status of its own, which the animation moves in place. It
 * then looks at that status, at IsRunning and at the requests the controller received. Time moves
 * only through Advance, so the expected positions and end ticks are exact.
 */
#include "engine/render/status/CAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/render/status/IVMapbaseInterface.h"
#include "engine/render/status/Interpolator.h"
#include "engine/system/tests/manual_ticks.h"

namespace _korva_framework {
namespace {

struct Request {
  unsigned int code;
  int value;
};

// Records what the animation asks of its controller.
class RecordingControl final : public IVMapbaseInterface {
 public:
  VHRESULT QueryInterface(const CVString&, void**) override { return V_E_NOINTERFACE; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void OnResume() override { ++resumes; }
  // Stores a copy of the status, so later changes by the animation do not alter what was recorded.
  int SetMapStatus(CMapStatus& status, int animate, unsigned int duration, int) override {
    sets.push_back(status);
    setArgs.push_back({static_cast<unsigned int>(animate), static_cast<int>(duration)});
    return 1;
  }
  // Only message 39 is recorded. An empty request list therefore means no message of that kind,
  // not that Update was never called.
  unsigned int Update(unsigned int message, unsigned int code, int value) override {
    if (message == 39) requests.push_back({code, value});
    return 1;
  }
  int resumes = 0;
  std::vector<CMapStatus> sets;
  // Reuses Request for the other arguments of SetMapStatus: code holds the animate flag and value
  // the duration.
  std::vector<Request> setArgs;
  std::vector<Request> requests;
};

CMapStatus Status(double x, double y, float level, float rotation = 0, float overlook = 0) {
  CMapStatus s;
  s.centerX = x;
  s.centerY = y;
  s.level = level;
  s.rotation = rotation;
  s.overlook = overlook;
  s.window = CVRect{0, 0, 800, 600};
  return s;
}

class AnimationTest : public ::testing::Test {
 protected:
  // The animation keeps working with this controller after the call, so control is declared before
  // animation and is destroyed after it.
  AnimationTest() { animation.InitAnimation(&control); }
  korva_test::ManualTicks ticks{5000};
  RecordingControl control;
  CAnimation animation;
};

// GetValue returns a displacement, so a move from 10 to 30 ends at 20, not 30. Halfway through,
// the three curves give 17.5, 15 and 5.
TEST(InterpolatorTest, CurvesMeetTheirEndsAndShapes) {
  AccelerationDecelerationInterpolator cubic;
  DecelarationInterpolator quadratic;
  AccelerationInterpolator easeIn;
  cubic.Init(10, 30, 200);
  quadratic.Init(10, 30, 200);
  easeIn.Init(10, 30, 200);
  EXPECT_DOUBLE_EQ(cubic.GetValue(0), 0);
  EXPECT_DOUBLE_EQ(cubic.GetValue(200), 20);
  EXPECT_DOUBLE_EQ(cubic.GetValue(100), 20 * (1 - 0.125));
  EXPECT_DOUBLE_EQ(quadratic.GetValue(100), 20 * 0.75);
  EXPECT_DOUBLE_EQ(easeIn.GetValue(100), 20 * 0.25);
  EXPECT_DOUBLE_EQ(easeIn.GetValue(200), 20);
}

TEST_F(AnimationTest, ShortDurationRunsOneHundredMilliseconds) {
  animation.StartAnimation(Status(1000, 1000, 10), Status(2000, 1000, 12), 60);
  ASSERT_EQ(animation.IsRunning(), 1);
  EXPECT_EQ(control.resumes, 1);
  ASSERT_EQ(control.requests.size(), 1u);
  EXPECT_EQ(control.requests[0].code, 101u);
  // The value is the tick at which the animation ends: the clock's 5000 plus 100, not plus the 60
  // that was asked for.
  EXPECT_EQ(control.requests[0].value, 5100);

  CMapStatus s = Status(1000, 1000, 10);
  ticks.Advance(60);
  animation.Run(s);
  EXPECT_EQ(animation.IsRunning(), 1) << "still running after 60 ms";
  EXPECT_GT(s.centerX, 1000);
  EXPECT_LT(s.centerX, 2000);
  EXPECT_EQ(control.requests.back().code, 102u);

  // Brings the clock to exactly 5100. The end tick itself already counts as finished, and the
  // status must then hold the target values.
  ticks.Advance(40);
  animation.Run(s);
  EXPECT_EQ(animation.IsRunning(), 0);
  EXPECT_DOUBLE_EQ(s.centerX, 2000);
  EXPECT_FLOAT_EQ(s.level, 12);
  EXPECT_EQ(control.requests.back().code, 100u);
  EXPECT_EQ(control.requests.back().value, 0);
}

// From 350 to 10 is 20 degrees forwards through 360 or 340 degrees backwards. A backwards turn
// would show up below as a forward step far above 20.
TEST_F(AnimationTest, RotationTakesTheShortWay) {
  animation.StartAnimation(Status(1000, 1000, 10, 350), Status(1000, 1000, 10, 10), 400);
  CMapStatus s = Status(1000, 1000, 10, 350);
  float previous = 350;
  for (int step = 1; step <= 4; ++step) {
    ticks.Advance(100);
    animation.Run(s);
    // Kept within 0..360, the rotation only ever moves forwards through 360.
    const float forward = std::fmod(s.rotation - previous + 360.0f, 360.0f);
    EXPECT_GT(forward, 0) << "step " << step;
    EXPECT_LT(forward, 20.001f) << "step " << step;
    previous = s.rotation;
  }
  EXPECT_EQ(animation.IsRunning(), 0);
  // Adding 360 before the remainder accepts 10, 370 or -350 as the same final direction.
  EXPECT_NEAR(std::fmod(s.rotation + 360.0f, 360.0f), 10, 1e-4);
}

// With no time to animate, the target goes straight to SetMapStatus with the animate flag 0 and a
// duration of 300. The controller gets no message 39 request.
TEST_F(AnimationTest, ZeroDurationHandsTheTargetOverAndStartsNothing) {
  animation.StartAnimation(Status(1000, 1000, 10), Status(3000, 4000, 14), 0);
  EXPECT_EQ(animation.IsRunning(), 0);
  ASSERT_EQ(control.sets.size(), 1u);
  EXPECT_DOUBLE_EQ(control.sets[0].centerX, 3000);
  EXPECT_FLOAT_EQ(control.sets[0].level, 14);
  EXPECT_EQ(control.setArgs[0].code, 0u);
  EXPECT_EQ(control.setArgs[0].value, 300);
  EXPECT_TRUE(control.requests.empty());
}

TEST_F(AnimationTest, PanFlingMovesTheDistanceOfItsSpeed) {
  // 1000 px/s over 500 ms: 250 pixels' worth, at level 18 one unit a pixel.
  const CMapStatus start = Status(100000, 200000, 18);
  // The two points give only the direction: (30, 40) has length 50, so the 250 units split into
  // 250 * 0.6 = 150 along x and 250 * 0.8 = 200 along y.
  animation.StartAnimation(start, {30, 40}, {0, 0}, 1000, 500, 1);
  ASSERT_EQ(animation.IsRunning(), 1);
  CMapStatus s = start;
  ticks.Advance(250);
  animation.Run(s);
  const double halfway = std::hypot(s.centerX - start.centerX, s.centerY - start.centerY);
  // At constant speed half the time would cover exactly half of the 250 units, so more than 125
  // shows that the early part is faster.
  EXPECT_GT(halfway, 125) << "a fling decelerates";
  ticks.Advance(250);
  animation.Run(s);
  EXPECT_EQ(animation.IsRunning(), 0);
  EXPECT_NEAR(s.centerX - start.centerX, 150, 1e-6);
  EXPECT_NEAR(s.centerY - start.centerY, 200, 1e-6);

  // Two levels out a pixel is four units.
  animation.SetDpiScale(2);
  const CMapStatus far = Status(100000, 200000, 16);
  animation.StartAnimation(far, {10, 0}, {0, 0}, 1000, 500, 1);
  s = far;
  ticks.Advance(500);
  animation.Run(s);
  // The 250 pixels are 1000 units at level 16, and the scale of 2 halves that to 500. The
  // gesture's length of 10 plays no part.
  EXPECT_NEAR(s.centerX - far.centerX, 250 * 4 / 2.0, 1e-6);
}

// The first fling has no speed, and the second has two equal points and so no direction.
TEST_F(AnimationTest, FlingsThatCannotMoveStartNothing) {
  const CMapStatus start = Status(100000, 200000, 18);
  animation.StartAnimation(start, {30, 40}, {0, 0}, 0, 500, 1);
  animation.StartAnimation(start, {5, 5}, {5, 5}, 1000, 500, 1);
  EXPECT_EQ(animation.IsRunning(), 0);
  EXPECT_EQ(control.resumes, 0);
  EXPECT_TRUE(control.requests.empty());
}

TEST_F(AnimationTest, RotateFlingStartsHalfWayAndSlowsToRest) {
  const CMapStatus start = Status(100000, 200000, 17, 100, -10);
  animation.StartAnimation(start, {100, 0}, {0, 0}, 2000, 400, 2);
  ASSERT_EQ(animation.IsRunning(), 1);
  EXPECT_EQ(control.requests[0].value, 5000 + 400);
  CMapStatus s = start;
  std::vector<double> turned;
  for (int step = 1; step <= 4; ++step) {
    ticks.Advance(100);
    animation.Run(s);
    // Holds the total turn since the start, so the turn of a single step is the difference between
    // neighbouring entries.
    turned.push_back(s.rotation - start.rotation);
  }
  EXPECT_EQ(animation.IsRunning(), 0);
  // Fastest at once: each step turns less than the one before.
  EXPECT_GT(turned[0], turned[1] - turned[0]);
  EXPECT_GT(turned[1] - turned[0], turned[2] - turned[1]);
  EXPECT_GT(turned[2] - turned[1], turned[3] - turned[2]);
  // R = 400 / sin(pi / 2) at level 17; angle = (2 * 400 * 0.5 * 360) / (2 pi R).
  const double expected = 2.0 * 400 * 0.5 * 360 / (2 * 3.141592653589793 * 400);
  EXPECT_NEAR(turned[3], expected, 1e-3);
  EXPECT_FLOAT_EQ(s.overlook, -10) << "a horizontal gesture does not tilt";
}

// The start lies 10 units inside the right bound and the target 100000 beyond it. After 300 of the
// 400 ms the centre has crossed the bound, so the animation ends early and reports code 100 as a
// normal finish does.
TEST_F(AnimationTest, LeavingTheLimitsStopsTheAnimation) {
  MapStatusLimits limits;
  const CMapStatus start = Status(limits.maxX - 10.0, 1000000, 12);
  animation.StartAnimation(start, Status(limits.maxX + 100000.0, 1000000, 12), 400);
  CMapStatus s = start;
  ticks.Advance(300);
  animation.Run(s);
  EXPECT_EQ(animation.IsRunning(), 0);
  EXPECT_EQ(control.requests.back().code, 100u);
  EXPECT_LE(s.centerX, limits.maxX) << "the status is brought back inside";
}

TEST_F(AnimationTest, StopAndRestartLeaveNoOldMotion) {
  animation.StartAnimation(Status(1000, 1000, 10, 0, 0), Status(1000, 1000, 10, 0, -30), 400);
  animation.StopAnimation();
  EXPECT_EQ(animation.IsRunning(), 0);
  CMapStatus s = Status(1000, 1000, 10);
  ticks.Advance(100);
  // Running after a stop must leave the status alone; a leftover tilt motion would pull overlook
  // towards -30.
  animation.Run(s);
  EXPECT_FLOAT_EQ(s.overlook, 0);
  // Without a controller nothing starts.
  CAnimation unbound;
  unbound.StartAnimation(Status(0, 0, 10), Status(10, 10, 10), 300);
  EXPECT_EQ(unbound.IsRunning(), 0);
}

}  // namespace
}  // namespace _korva_framework
