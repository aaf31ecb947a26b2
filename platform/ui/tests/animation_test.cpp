/*
 * Moves time by hand on a test clock and compares what a layer shows with what its model holds.
 * View animations, keyframe and basic layer animations and display links run off that clock, so a
 * test makes the TestClock first, starts the animation or link, then advances in exact steps and
 * checks values, completion calls and the keys still on the layer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/base/clock.h"
#include "platform/ui/display_link.h"
#include "platform/ui/layer.h"
#include "platform/ui/time_stepping.h"
#include "platform/ui/view.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;

TEST(ViewAnimation, PresentationFollowsTheClockWhileTheModelMovesAtOnce) {
  TestClock clock;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  int completions = 0;
  bool finished = false;
  View::animate(
      0.8,
      [&] {
        v->setFrame({100, 0, 10, 10}), v->setAlpha(0.2);
      },
      [&](bool f) { ++completions, finished = f; });
  EXPECT_EQ(v->frame(), (Rect{100, 0, 10, 10}));  // the model at once
  // Position is the layer's centre: 5 for the old frame, 105 for the new one. Half of the 0.8 s
  // later it is 5 + 100 / 2 = 55, and the opacity, going from 1 to 0.2, is 0.6.
  EXPECT_EQ(v->layer().presentation().position.x, 5);
  ui::advance(clock, 400ms);
  EXPECT_NEAR(v->layer().presentation().position.x, 55, 1e-6);
  EXPECT_NEAR(v->layer().presentation().opacity, 0.6, 1e-6);
  EXPECT_EQ(completions, 0);
  ui::advance(clock, 400ms);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(v->layer().animationKeys().empty());
  // Time running on past the end must not call the completion a second time.
  ui::advance(clock, 1s);
  EXPECT_EQ(completions, 1);
}

TEST(ViewAnimation, AReplacedAnimationCompletesUnfinishedFromTheLoop) {
  TestClock clock;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  std::vector<std::string> order;
  View::animate(
      1.0, [&] { v->setAlpha(0); },
      [&](bool f) { order.push_back(f ? "first finished" : "first cut"); });
  // Half of the one-second fade from 1 to 0 leaves 0.5 on screen, which the replacement has to
  // take as its start instead of the model's 0.
  ui::advance(clock, 500ms);
  View::animate(
      0.5, [&] { v->setAlpha(1); },
      [&](bool f) { order.push_back(f ? "second finished" : "second cut"); });
  EXPECT_TRUE(order.empty());  // never inside the replacing call
  // The replacement starts from where the first one was.
  EXPECT_NEAR(v->layer().presentation().opacity, 0.5, 1e-6);
  ui::advance(clock, 500ms);
  // The cut animation reports false, and its completion comes before that of the animation that
  // replaced it.
  EXPECT_EQ(order, (std::vector<std::string>{"first cut", "second finished"}));
}

TEST(ViewAnimation, ChainedZeroSecondStepsRunFromTheLoopWithoutRecursion) {
  TestClock clock;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  int steps = 0, depth = 0, deepest = 0;
  // The lambda calls itself through a reference to this local, so the chain has to run out before
  // the test returns; runUntilIdle below sees to that.
  std::function<void()> step = [&] {
    ++depth;
    // If a zero-second completion ran inside animate, the next step would start before this one
    // had lowered depth, and deepest would climb above 1.
    deepest = std::max(deepest, depth);
    View::animate(
        0,
        [&] {
          v->setCenter({double(steps), 0});
        },
        [&](bool) {
          // The hundredth completion starts no new step, which lets the loop become idle.
          if (++steps < 100) step();
        });
    --depth;
  };
  step();
  EXPECT_EQ(steps, 0);  // not even a zero-second block completes inside its call
  EXPECT_TRUE(runUntilIdle());
  EXPECT_EQ(steps, 100);
  EXPECT_EQ(deepest, 1);
}

TEST(LayerAnimation, CalloutKeyframesHoldTheirValuesAndFillForwards) {
  TestClock clock;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  auto bounce = std::make_shared<KeyframeAnimation>("transform.scale");
  const std::vector<double> times = {0, 0.2, 0.3, 0.45, 0.5, 0.65, 0.7, 0.77, 0.8, 0.91, 0.94, 1.0};
  const std::vector<double> scales = {0,   1.15, 1.2,  0.85, 0.8,  1.05,
                                      1.1, 0.98, 0.95, 1.02, 1.05, 1.0};
  for (double s : scales) bounce->values.push_back(s);
  bounce->keyTimes = times;
  bounce->setDuration(600ms);
  bounce->setFillMode(FillMode::Forwards);
  // Kept after its end, the animation can go on filling forwards; its key stays on the layer until
  // removeAnimation.
  bounce->setRemovedOnCompletion(false);
  v->layer().addAnimation(bounce, "paopaoAnimation");
  Duration elapsed{0};
  for (std::size_t i = 0; i < times.size(); ++i) {
    const auto at = std::chrono::duration_cast<Duration>(600ms * times[i]);
    // Only the gap since the previous key time is advanced: key times 0.2 and 0.3 lie at 120 and
    // 180 ms, so the third pass moves 60 ms.
    ui::advance(clock, at - elapsed);
    elapsed = at;
    EXPECT_NEAR(v->layer().presentation().transform.affine().a, scales[i], 1e-6)
        << "key time " << times[i];
  }
  ui::advance(clock, 1s);
  EXPECT_EQ(v->layer().animationKeys(), std::vector<std::string>{"paopaoAnimation"});
  EXPECT_NEAR(v->layer().presentation().transform.affine().a, 1.0, 1e-9);
  v->layer().removeAnimation("paopaoAnimation");
  EXPECT_TRUE(v->layer().animationKeys().empty());
}

TEST(LayerAnimation, WithoutFillForwardsTheModelShowsAfterTheEnd) {
  TestClock clock;
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  auto fade = std::make_shared<BasicAnimation>("opacity");
  fade->fromValue = 0.0;
  fade->toValue = 0.5;
  fade->setDuration(200ms);
  fade->setRemovedOnCompletion(false);
  bool done = false;
  fade->setCompletion([&](bool f) { done = f; });
  v->layer().addAnimation(fade, "fade");
  ui::advance(clock, 100ms);
  EXPECT_NEAR(v->layer().presentation().opacity, 0.25, 1e-6);
  ui::advance(clock, 100ms);
  EXPECT_TRUE(done);
  // Without a forwards fill the end value 0.5 is dropped and the untouched model opacity of 1
  // shows, although the animation is still found under its key.
  EXPECT_EQ(v->layer().presentation().opacity, 1.0);
  EXPECT_TRUE(v->layer().animationForKey("fade"));
}

TEST(DisplayLinkTicks, SixtyASecondAtIntervalOneThirtyAtTwoAndNoneAfterInvalidate) {
  TestClock clock;
  int ticks = 0;
  auto link = DisplayLink::create([&](DisplayLink&) { ++ticks; });
  link->addToMainRunLoop();
  ui::advance(clock, 1s);
  EXPECT_EQ(ticks, 60);
  link->setFrameInterval(2);
  // Cleared so that the next second counts alone: an interval of 2 ticks on every second frame, 60
  // / 2 = 30.
  ticks = 0;
  ui::advance(clock, 1s);
  EXPECT_EQ(ticks, 30);
  link->invalidate();
  ticks = 0;
  ui::advance(clock, 1s);
  EXPECT_EQ(ticks, 0);
}

TEST(DisplayLinkTicks, InvalidatingFromItsOwnTickStopsIt) {
  TestClock clock;
  int ticks = 0;
  auto link = DisplayLink::create([&](DisplayLink& l) {
    // The link is invalidated while its own callback is running; the rest of the second must bring
    // no fourth tick.
    if (++ticks == 3) l.invalidate();
  });
  link->addToMainRunLoop();
  ui::advance(clock, 1s);
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace korva::ui
