/*
 * Checks a single thread gate as a small state machine shared by a controller and a worker. One
 * side requests a hold or a release, and the worker's next Wait takes up that request by blocking
 * or by passing and leaving the gate open. The tests cover the transitions that need no blocked
 * worker as a table, then the held state with real threads, the hold-open time with a manual
 * clock, and finally the race between a hold request and a passing worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "engine/system/CVThreadEvent.h"
#include "engine/system/tests/manual_ticks.h"

using namespace _korva_vi;
using korva_test::Eventually;

namespace {

// Brings a fresh gate into one of the states reachable without a held worker.
void Enter(CVThreadEvent& g, int state) {
  // Create leaves the gate open, and a single further call reaches each of the other states.
  // VGATE_HELD is left out because it needs a worker blocked inside Wait.
  g.Create(EN_THREAD_EVENT_DNS);
  if (state == VGATE_HOLD_REQUESTED) g.ResetIfNeed();
  if (state == VGATE_RELEASE_REQUESTED) g.SetIfNeed(0);
  if (state == VGATE_CLOSED) g.Close();
  ASSERT_EQ(g.GetState(), state);
}

}  // namespace

TEST(ThreadGateTest, StateTableWithoutAHeldWorker) {
  // Each row applies op to a gate in state from and expects the return value result and the state
  // to. SetIfNeed on a requested hold, for example, returns 0 because no worker was held, yet
  // leaves a release request behind. Wait from VGATE_HOLD_REQUESTED has no row, as it would block
  // the test.
  struct Case {
    const char* op;
    int from;
    int result;
    int to;
  } cases[] = {
      {"SetIfNeed", VGATE_OPEN, 0, VGATE_RELEASE_REQUESTED},
      {"SetIfNeed", VGATE_HOLD_REQUESTED, 0, VGATE_RELEASE_REQUESTED},
      {"SetIfNeed", VGATE_RELEASE_REQUESTED, 0, VGATE_RELEASE_REQUESTED},
      {"SetIfNeed", VGATE_CLOSED, 0, VGATE_CLOSED},
      {"ResetIfNeed", VGATE_OPEN, 1, VGATE_HOLD_REQUESTED},
      {"ResetIfNeed", VGATE_HOLD_REQUESTED, 0, VGATE_HOLD_REQUESTED},
      {"ResetIfNeed", VGATE_RELEASE_REQUESTED, 0, VGATE_RELEASE_REQUESTED},
      {"ResetIfNeed", VGATE_CLOSED, 0, VGATE_CLOSED},
      {"NeedSet", VGATE_HOLD_REQUESTED, 1, VGATE_OPEN},
      {"NeedSet", VGATE_RELEASE_REQUESTED, 1, VGATE_OPEN},
      {"Wait", VGATE_OPEN, 0, VGATE_OPEN},
      {"Wait", VGATE_RELEASE_REQUESTED, 0, VGATE_OPEN},
      {"Wait", VGATE_CLOSED, 0, VGATE_OPEN},
      {"Close", VGATE_OPEN, 1, VGATE_CLOSED},
      {"Close", VGATE_CLOSED, 0, VGATE_CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " from state " + std::to_string(c.from));
    CVThreadEvent g;
    Enter(g, c.from);
    const std::string op = c.op;
    int r = op == "SetIfNeed"     ? g.SetIfNeed(0)
            : op == "ResetIfNeed" ? g.ResetIfNeed()
            : op == "NeedSet"     ? g.NeedSet(0)
            : op == "Wait"        ? g.Wait()
                                  : g.Close();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(g.GetState(), c.to);
  }
}

TEST(ThreadGateTest, AHoldCancelledBeforeTheNextPassLetsTheWorkerThrough) {
  CVThreadEvent g;
  g.Create(EN_THREAD_EVENT_SOCKET);
  EXPECT_EQ(g.ResetIfNeed(), 1);
  EXPECT_EQ(g.SetIfNeed(0), 0);
  EXPECT_EQ(g.GetState(), VGATE_RELEASE_REQUESTED);
  // Wait uses up the release request, so the worker passes without blocking and the gate is
  // plainly open again.
  EXPECT_EQ(g.Wait(), 0);
  EXPECT_EQ(g.GetState(), VGATE_OPEN);
}

TEST(ThreadGateTest, AHeldWorkerIsReleasedBySetIfNeed) {
  CVThreadEvent g;
  g.Create(EN_THREAD_EVENT_SOCKET);
  g.ResetIfNeed();
  int waited = -1;
  std::thread worker([&] { waited = g.Wait(); });
  // Releasing before the worker is held would return 0 instead of 1 and Wait would not count a
  // hold.
  ASSERT_TRUE(Eventually([&] { return g.GetState() == VGATE_HELD; }));
  EXPECT_EQ(g.ResetIfNeed(), 0);
  EXPECT_EQ(g.SetIfNeed(0), 1);
  worker.join();
  EXPECT_EQ(waited, 1);
  EXPECT_EQ(g.GetState(), VGATE_OPEN);
}

TEST(ThreadGateTest, NeedSetMarksOpenButLeavesAHeldWorkerHeldUntilClose) {
  CVThreadEvent g;
  g.Create(EN_THREAD_EVENT_MAPDATA);
  g.ResetIfNeed();
  std::atomic<bool> passed{false};
  std::thread worker([&] {
    g.Wait();
    passed = true;
  });
  ASSERT_TRUE(Eventually([&] { return g.GetState() == VGATE_HELD; }));
  // NeedSet changes the recorded state without waking anyone. SetIfNeed then sees an open gate and
  // has nobody to release, so Close is what frees the worker.
  EXPECT_EQ(g.NeedSet(0), 1);
  EXPECT_EQ(g.GetState(), VGATE_OPEN);
  EXPECT_EQ(g.SetIfNeed(0), 0) << "the gate believes it is open, so the set is only noted";
  EXPECT_FALSE(passed.load());
  EXPECT_EQ(g.Close(), 1) << "closing wakes the held worker";
  worker.join();
  EXPECT_TRUE(passed.load());
}

TEST(ThreadGateTest, NeedWaitReportsAShutGateToPollers) {
  CVThreadEvent g;
  g.Create(EN_THREAD_EVENT_RENDER_MAIN);
  EXPECT_EQ(g.NeedWait(), 0);
  g.ResetIfNeed();
  EXPECT_EQ(g.NeedWait(), 1);
  g.NeedSet(0);
  EXPECT_EQ(g.NeedWait(), 0);
}

TEST(ThreadGateTest, AHoldOpenTimeKeepsTheGateOpenUntilItPasses) {
  korva_test::ManualTicks ticks(5000);
  CVThreadEvent g;
  g.Create(EN_THREAD_EVENT_RENDER_MAIN);
  g.ResetIfNeed();
  // At tick 5000 the gate is told to stay open until 5100. The next hold request therefore does
  // not stop pollers or Wait.
  g.NeedSet(5100);
  g.ResetIfNeed();
  EXPECT_EQ(g.NeedWait(), 0) << "hold-open time still runs";
  EXPECT_EQ(g.Wait(), 0);
  EXPECT_EQ(g.GetState(), VGATE_OPEN);
  // Wait has just put the gate back to open, so the hold must be requested again. At 5101 the
  // hold-open time is over: NeedWait reports 1 and the stored tick is cleared to 0.
  g.ResetIfNeed();
  ticks.Advance(101);
  EXPECT_EQ(g.NeedWait(), 1);
  EXPECT_EQ(g.GetHoldOpenUntil(), 0u);
}

// A hold the gate accepted is either taken by the worker or still pending
// after it passed; a worker passing at that moment must not lose it.
TEST(ThreadGateTest, AHoldRequestedWhileTheWorkerPassesIsKept) {
  for (int i = 0; i < 1500; ++i) {
    CVThreadEvent g;
    g.Create(EN_THREAD_EVENT_MAPDATA);
    std::atomic<bool> go{false};
    std::atomic<int> held{-1};
    std::thread worker([&] {
      // Spinning on the flag has the worker already running when the round begins, so that its
      // pass and the request fall close together.
      while (!go.load()) {
      }
      held = g.Wait();
    });
    go = true;
    // Varying delays move the request across the worker's pass.
    [[maybe_unused]] volatile int sink = 0;
    // The delay grows from 0 to 1596 steps by fours and starts over every 400 rounds.
    for (int spin = 0; spin < (i % 400) * 4; ++spin) sink = spin;
    const int took = g.ResetIfNeed();
    // Two outcomes end the wait: the worker has left Wait, or it is blocked on the hold.
    ASSERT_TRUE(Eventually([&] { return held.load() != -1 || g.GetState() == VGATE_HELD; }));
    if (held.load() == -1) g.SetIfNeed(0);  // it took the hold: let it go
    worker.join();
    // The request was accepted and the worker did not block, so the hold must still be pending for
    // its next pass.
    if (took == 1 && held.load() == 0) {
      EXPECT_EQ(VGATE_HOLD_REQUESTED, g.GetState()) << "round " << i;
    }
  }
}
