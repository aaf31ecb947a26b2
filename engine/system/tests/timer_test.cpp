/*
 * Runs CVTimer's thread on a hand-driven clock, so that firings can be checked by pass number
 * instead of real time. Start() sets a timer and waits for the thread to sleep; Step() then raises
 * g_pass, moves the clock 100 ms and waits for the thread to settle, while the callbacks log the
 * id and the current pass. TearDown() stops the timers and releases the gates, since these outlast
 * a fixture. The last test checks the handover of tick sources on its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/system/CVMsg.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/CVTimer.h"
#include "engine/system/tests/manual_ticks.h"
#include "platform/base/run_loop.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;
using korva_test::Eventually;

namespace {

// Fire log shared with the timer thread's callbacks.
std::mutex g_mutex;
std::vector<std::pair<unsigned int, int>> g_fired;  // (id, pass)
int g_pass = 0;

void Record(unsigned int id, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fired.push_back({id, g_pass});
}

void SetFollowUp(unsigned int id, void* data) {
  Record(id, data);
  CVTimer::SetTimer(2, &Record, nullptr, 100, 0, 1);
}

std::vector<int> PassesOf(unsigned int id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<int> out;
  for (auto& [fid, pass] : g_fired)
    if (fid == id) out.push_back(pass);
  return out;
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fired.clear();
    g_pass = 0;
  }
  void TearDown() override {
    // The timer thread passes through its gate, so it has to end before the gates are released.
    Stop();
    CVThreadEventMan::Release();
  }

  // Kills every timer and lets the sleeping thread finish its pass and end.
  void Stop() {
    CVTimer::KillAll();
    // The thread sleeps on the manual clock and would not wake to notice that its timers are gone,
    // so time is moved until it ends.
    while (CVTimer::IsRunning()) {
      ticks.Advance(100);
      std::this_thread::yield();
    }
    CVTimer::Shutdown();
  }

  // One timer-thread pass of 100 ms: returns once the thread sleeps again,
  // has ended, or is held at its gate.
  void Step(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_pass;
      }
      // Read before the clock moves; read after, it could already include the sleep that ends this
      // pass, and the wait would miss it.
      const long before = ticks.SleepCalls();
      ticks.Advance(100);
      ASSERT_TRUE(Eventually([&] {
        return ticks.SleepCalls() > before || !CVTimer::IsRunning() ||
               CVThreadEventMan::GetIntance()->Gate(EN_THREAD_EVENT_TIMER)->GetState() ==
                   VGATE_HELD;
      }));
    }
  }
  // Sets a timer that starts the thread and waits until the thread sleeps.
  void Start(unsigned int id, VTimerCallback cb, void* data, unsigned int interval,
             unsigned int repeat, unsigned int count) {
    const long before = ticks.SleepCalls();
    ASSERT_EQ(CVTimer::SetTimer(id, cb, data, interval, repeat, count), 0u);
    ASSERT_TRUE(CVTimer::IsRunning());
    // Without this wait the first Step() could move the clock before the thread has begun its
    // sleep, and the pass numbers would no longer fit.
    ASSERT_TRUE(Eventually([&] { return ticks.SleepCalls() > before; }));
  }

  korva_test::ManualTicks ticks{1000};
};

}  // namespace

TEST_F(TimerTest, SlotRules) {
  EXPECT_EQ(CVTimer::SetTimer(0, &Record, nullptr, 100, 0, 1), 0xFFFFFFFFu);
  for (unsigned int id = 1; id <= 50; ++id)
    ASSERT_EQ(CVTimer::SetTimer(id, &Record, nullptr, 100000, 0, 1), 0u);
  // All 50 slots are held, so a new id is refused, while id 7 already has a slot and can be set
  // again.
  EXPECT_EQ(CVTimer::SetTimer(51, &Record, nullptr, 100, 0, 1), 0xFFFFFFFEu);
  EXPECT_EQ(CVTimer::SetTimer(7, &Record, nullptr, 200000, 0, 2), 0u) << "re-setting a held id";
  EXPECT_EQ(CVTimer::UsedSlots(), 50);
  EXPECT_EQ(CVTimer::KillTimer(99), 0);
  EXPECT_EQ(CVTimer::KillTimer(0), 0);
  EXPECT_EQ(CVTimer::UsedSlots(), 50);
  EXPECT_EQ(CVTimer::KillTimer(7), 1);
  EXPECT_EQ(CVTimer::UsedSlots(), 49);
  EXPECT_EQ(CVTimer::SetTimer(51, &Record, nullptr, 100, 0, 1), 0u) << "the freed slot is reused";
  EXPECT_EQ(CVTimer::KillAll(), 1);
  EXPECT_EQ(CVTimer::UsedSlots(), 0);
}

TEST_F(TimerTest, FiringCountsFollowIntervalRepeatAndCount) {
  struct Case {
    unsigned int interval, repeat, count;
    std::vector<int> passes;  // the passes (of 100 ms) in which it fires, within 6
    bool stillSet;
  } cases[] = {
      {100, 0, 1, {1}, false},
      {100, 0, 0, {1}, false},
      {50, 0, 1, {1}, false},
      {250, 0, 1, {3}, false},
      {100, 100, 3, {1, 2, 3}, false},
      {100, 200, 3, {1, 3, 5}, false},
      {100, 100, 0, {1, 2, 3, 4, 5, 6}, true},
  };
  // A timer fires in the first pass that reaches its due time: 250 ms gives pass 3, at 300 ms; 100
  // ms with repeats of 200 ms gives passes 1, 3 and 5. A count of 0 means no limit when there is a
  // repeat, but a single firing when there is none.
  for (const Case& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.interval) + " repeat " + std::to_string(c.repeat) +
                 " count " + std::to_string(c.count));
    SetUp();
    Start(5, &Record, nullptr, c.interval, c.repeat, c.count);
    Step(6);
    EXPECT_EQ(PassesOf(5), c.passes);
    EXPECT_EQ(CVTimer::UsedSlots(), c.stillSet ? 1 : 0);
    EXPECT_EQ(CVTimer::IsRunning(), c.stillSet) << "the thread runs only while a timer is set";
    Stop();
  }
}

TEST_F(TimerTest, ResettingATimerRestartsItsCount) {
  Start(3, &Record, nullptr, 300, 0, 1);
  Step(2);
  EXPECT_EQ(CVTimer::SetTimer(3, &Record, nullptr, 300, 0, 1), 0u);
  Step(2);
  // Set again after pass 2, the 300 ms start over: the old due time was pass 3, the new one is
  // pass 5.
  EXPECT_TRUE(PassesOf(3).empty());
  Step();
  EXPECT_EQ(PassesOf(3), std::vector<int>{5});
}

TEST_F(TimerTest, ACallbackMaySetATimerAndTheThreadServesIt) {
  Start(1, &SetFollowUp, nullptr, 100, 0, 1);
  // Timer 1 fires in pass 1 and sets timer 2 from its callback, due 100 ms later in pass 2. The
  // thread must not end in between, though timer 1 was the only one when the pass began.
  Step(2);
  EXPECT_EQ(PassesOf(1), std::vector<int>{1});
  EXPECT_EQ(PassesOf(2), std::vector<int>{2});
  EXPECT_FALSE(CVTimer::IsRunning());
}

TEST_F(TimerTest, KillingTheLastTimerEndsTheThreadAndTheNextSetStartsOne) {
  Start(9, &Record, nullptr, 100, 100, 0);
  Step();
  EXPECT_EQ(CVTimer::KillTimer(9), 1);
  // The thread learns of the kill when it wakes, so pass 2 ends it without a firing; the new
  // thread's first firing falls in pass 3.
  Step();
  EXPECT_FALSE(CVTimer::IsRunning());
  EXPECT_EQ(PassesOf(9), std::vector<int>{1});
  Start(9, &Record, nullptr, 100, 0, 1);
  Step();
  EXPECT_EQ(PassesOf(9), (std::vector<int>{1, 3}));
}

TEST_F(TimerTest, TheThreadIsHeldAtItsGateInTheBackground) {
  CVThreadEventMan* gates = CVThreadEventMan::GetIntance();
  Start(4, &Record, nullptr, 100, 100, 0);
  gates->Reset(EN_THREAD_EVENT_GROUP_BACKGROUND);
  Step();  // this pass still runs, then the thread stops at the gate
  ASSERT_EQ(gates->Gate(EN_THREAD_EVENT_TIMER)->GetState(), VGATE_HELD);
  ticks.Advance(1000);
  EXPECT_EQ(PassesOf(4), std::vector<int>{1});
  const long sleeps = ticks.SleepCalls();
  gates->Set(EN_THREAD_EVENT_GROUP_BACKGROUND, 0);
  ASSERT_TRUE(Eventually([&] { return ticks.SleepCalls() > sleeps; }));
  Step();
  // The 1000 ms at the gate are not made up for: with a 100 ms repeat the log grows from one
  // firing to two, not by ten or more.
  EXPECT_EQ(PassesOf(4).size(), 2u);
}

TEST_F(TimerTest, ATimerWithoutCallbackPostsMessage17) {
  struct Observer : CVMsgObserver {
    int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
      got.push_back({msgId, wParam, lParam});
      return 0;
    }
    std::vector<std::tuple<unsigned int, unsigned int, int>> got;
  } observer;
  ASSERT_EQ(CVMsg::GlobalInit(), 1);
  ASSERT_EQ(CVMsg::AttachMsgObserver(VMSG_TIMER, &observer), 1);
  // The message's lParam is an int, so the pointer gets a value that fits in 32 bits and can be
  // compared whole.
  void* data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234ABCDu));
  Start(21, nullptr, data, 100, 0, 1);
  Step();
  ASSERT_TRUE(korva::RunLoop::main()->runUntil([&] { return !observer.got.empty(); },
                                               std::chrono::seconds(20)));
  EXPECT_EQ(observer.got[0], std::make_tuple(17u, 21u, static_cast<int>(0x1234ABCD)));
  CVMsg::GlobalUnInit();
}

// A harness that installs its own clock must be able to put back the one it
// found; a clock left behind freezes every timer of whatever runs next.
TEST(TickSourceTest, InstallingASourceHandsBackTheOneItReplaces) {
  struct Fixed final : VTickSource {
    explicit Fixed(std::uint32_t at) : at(at) {}
    std::uint32_t Now() override { return at; }
    void Sleep(std::uint32_t) override {}
    std::uint32_t at;
  } outer(5), inner(7);
  // No source may be installed at this point, so a clock left behind by an earlier test fails
  // here. Both sources are locals, so the last line has to take them out before they go.
  ASSERT_EQ(nullptr, VSetTickSource(&outer));
  EXPECT_EQ(5u, VSysTick());
  VTickSource* before = VSetTickSource(&inner);
  EXPECT_EQ(&outer, before);
  EXPECT_EQ(7u, VSysTick());
  EXPECT_EQ(&inner, VSetTickSource(before));
  EXPECT_EQ(5u, VSysTick());
  EXPECT_EQ(&outer, VSetTickSource(nullptr));
}
