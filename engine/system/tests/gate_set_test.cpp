/*
 * Exercises the set of thread gates behind one process-wide manager, addressed singly or as
 * groups. The fixture fetches the instance before each test and releases it afterwards, so gate
 * states do not carry over. Tests request holds and releases through the manager and read the
 * resulting state from the gate itself. Where a worker must really block, the test first waits
 * until its gate reads held, because a release sent earlier only cancels the hold request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/system/CVThreadEventMan.h"
#include "engine/system/tests/manual_ticks.h"

using namespace _korva_vi;
using _korva_vi::vi_map::CVThreadEventMan;
using korva_test::Eventually;

namespace {

class GateSetTest : public ::testing::Test {
 protected:
  void SetUp() override { man = CVThreadEventMan::GetIntance(); }
  void TearDown() override { CVThreadEventMan::Release(); }
  int State(EN_THREAD_EVENT_TYPE n) { return man->Gate(n)->GetState(); }
  CVThreadEventMan* man = nullptr;
};

}  // namespace

TEST_F(GateSetTest, StartsWithEveryGateOpenExceptTheRenderFlags) {
  for (auto n : {EN_THREAD_EVENT_DNS, EN_THREAD_EVENT_SOCKET, EN_THREAD_EVENT_NET_SPARE,
                 EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_TIMER, EN_THREAD_EVENT_TIMER_SPARE})
    EXPECT_EQ(State(n), VGATE_OPEN) << n;
  EXPECT_EQ(man->NeedWait(EN_THREAD_EVENT_RENDER_MAIN), 1);
  EXPECT_EQ(man->NeedWait(EN_THREAD_EVENT_RENDER_DUP), 1);
  // NeedSet answers 1 and opens this render gate alone: afterwards RENDER_MAIN no longer asks
  // pollers to wait, while RENDER_DUP still does.
  EXPECT_EQ(man->NeedSet(EN_THREAD_EVENT_RENDER_MAIN, 0), 1);
  EXPECT_EQ(man->NeedWait(EN_THREAD_EVENT_RENDER_MAIN), 0);
  EXPECT_EQ(man->NeedWait(EN_THREAD_EVENT_RENDER_DUP), 1);
}

TEST_F(GateSetTest, UnknownNumbersAndNonRenderGatesAreRefused) {
  EXPECT_EQ(man->Set(static_cast<EN_THREAD_EVENT_TYPE>(7), 0), 0);
  EXPECT_EQ(man->Reset(static_cast<EN_THREAD_EVENT_TYPE>(303)), 0);
  EXPECT_EQ(man->Close(static_cast<EN_THREAD_EVENT_TYPE>(2)), 0);
  man->Reset(EN_THREAD_EVENT_SOCKET);
  // NeedSet and NeedWait serve the render gates only. For the socket gate both return 0, and the
  // pending hold stays as Reset left it.
  EXPECT_EQ(man->NeedSet(EN_THREAD_EVENT_SOCKET, 0), 0);
  EXPECT_EQ(man->NeedWait(EN_THREAD_EVENT_SOCKET), 0);
  EXPECT_EQ(State(EN_THREAD_EVENT_SOCKET), VGATE_HOLD_REQUESTED);
}

TEST_F(GateSetTest, GroupsActOnTheirMembersOnly) {
  // A group call returns how many gates accepted the request, here the five listed below.
  EXPECT_EQ(man->Reset(EN_THREAD_EVENT_GROUP_BACKGROUND), 5);
  for (auto n : {EN_THREAD_EVENT_DNS, EN_THREAD_EVENT_SOCKET, EN_THREAD_EVENT_MAPDATA,
                 EN_THREAD_EVENT_TIMER, EN_THREAD_EVENT_TIMER_SPARE})
    EXPECT_EQ(State(n), VGATE_HOLD_REQUESTED) << n;
  EXPECT_EQ(State(EN_THREAD_EVENT_NET_SPARE), VGATE_OPEN);
  EXPECT_EQ(man->Reset(EN_THREAD_EVENT_GROUP_NET), 1) << "only 202 was still open";
  EXPECT_EQ(man->Reset(EN_THREAD_EVENT_GROUP_MAP), 0)
      << "300 already held, 301 and 302 created held";
}

TEST_F(GateSetTest, OnlyASingleRenderGateReceivesTheHoldOpenTick) {
  // The clock stands at 100, so the hold-open ticks 777 and 999 both lie in the future and cannot
  // have run out.
  korva_test::ManualTicks ticks(100);
  man->Set(EN_THREAD_EVENT_RENDER_MAIN, 777);
  EXPECT_EQ(man->Gate(EN_THREAD_EVENT_RENDER_MAIN)->GetHoldOpenUntil(), 777u);
  man->Set(EN_THREAD_EVENT_GROUP_MAP, 999);
  for (auto n : {EN_THREAD_EVENT_MAPDATA, EN_THREAD_EVENT_RENDER_MAIN, EN_THREAD_EVENT_RENDER_DUP})
    EXPECT_EQ(man->Gate(n)->GetHoldOpenUntil(), 0u) << n;
}

TEST_F(GateSetTest, ReleasingAfterABackgroundHoldBeforeAnyPassBlocksNobody) {
  man->Reset(EN_THREAD_EVENT_GROUP_BACKGROUND);
  EXPECT_EQ(man->Set(EN_THREAD_EVENT_GROUP_BACKGROUND, 0), 0);
  EXPECT_EQ(man->Wait(EN_THREAD_EVENT_GROUP_BACKGROUND), 0) << "no member blocks";
}

TEST_F(GateSetTest, GroupWaitPassesEveryMemberAndCountsTheHeldOnes) {
  man->Reset(EN_THREAD_EVENT_GROUP_TIMER);
  std::atomic<int> waited{-1};
  std::thread worker([&] { waited = man->Wait(EN_THREAD_EVENT_GROUP_TIMER); });
  // The group is passed in order, so the worker blocks at TIMER first and reaches TIMER_SPARE only
  // after that gate is released. Set returns 1 for each since it frees a held worker, and Wait
  // adds the two holds up to 2.
  ASSERT_TRUE(Eventually([&] { return State(EN_THREAD_EVENT_TIMER) == VGATE_HELD; }));
  EXPECT_EQ(man->Set(EN_THREAD_EVENT_TIMER, 0), 1);
  ASSERT_TRUE(Eventually([&] { return State(EN_THREAD_EVENT_TIMER_SPARE) == VGATE_HELD; }));
  EXPECT_EQ(man->Set(EN_THREAD_EVENT_TIMER_SPARE, 0), 1);
  worker.join();
  EXPECT_EQ(waited.load(), 2);
}

TEST_F(GateSetTest, AWorkerWhoseProducerSetsBetweenItsHoldAndItsWaitNeverBlocks) {
  // The idle protocol of the socket and DNS workers.
  man->Reset(EN_THREAD_EVENT_SOCKET);
  man->Set(EN_THREAD_EVENT_SOCKET, 0);
  EXPECT_EQ(man->Wait(EN_THREAD_EVENT_SOCKET), 0);
}

TEST_F(GateSetTest, ReleaseWakesAHeldWorkerAndALaterInstanceStartsOpen) {
  man->Reset(EN_THREAD_EVENT_MAPDATA);
  std::thread worker([&] { man->Wait(EN_THREAD_EVENT_MAPDATA); });
  ASSERT_TRUE(Eventually([&] { return State(EN_THREAD_EVENT_MAPDATA) == VGATE_HELD; }));
  EXPECT_EQ(man->Close(EN_THREAD_EVENT_GROUP_ALL), 8);
  // The worker has to be out of the gate before Release takes the manager away.
  worker.join();
  EXPECT_EQ(CVThreadEventMan::Release(), 1);
  EXPECT_EQ(CVThreadEventMan::Release(), 0);
  man = CVThreadEventMan::GetIntance();
  EXPECT_EQ(State(EN_THREAD_EVENT_MAPDATA), VGATE_OPEN);
}
