#include "engine/system/platform_tick_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/vtime.h"
#include "platform/base/clock.h"

namespace _korva_vi {
namespace {

using namespace std::chrono_literals;

// Installs the platform source for one test and puts back what was there.
class PlatformTicks : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = VSetTickSource(&PlatformTickSource::Instance()); }
  void TearDown() override { VSetTickSource(previous_); }
  VTickSource* previous_ = nullptr;
};

TEST_F(PlatformTicks, UnderTheRealClockTicksAreTheWallTick) {
  std::uint32_t before = V_GetTickCount();
  std::uint32_t tick = VSysTick();
  std::uint32_t after = V_GetTickCount();
  EXPECT_LE(tick - before, after - before);
  EXPECT_NEAR(static_cast<double>(VSysTimeSecs()), static_cast<double>(V_GetTimeSecs()), 1);
}

TEST_F(PlatformTicks, ATestClockMovesTicksAndWakesSleepers) {
  korva::TestClock clock;
  std::uint32_t start = VSysTick();
  std::uint32_t startSecs = VSysTimeSecs();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    VSysSleep(1000);
    woke = true;
  });
  // The sleep counts from where the clock stands when it begins: a busy
  // machine may start the thread after the steps below.
  while (korva::TestClock::timedWaits() == 0) std::this_thread::sleep_for(1ms);
  // Real time passing moves nothing.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(VSysTick(), start);
  EXPECT_FALSE(woke);
  clock.advance(999ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke) << "one millisecond short";
  clock.advance(1ms);
  sleeper.join();  // the hang guard is the test's timeout
  EXPECT_TRUE(woke);
  EXPECT_EQ(VSysTick() - start, 1000u);
  EXPECT_EQ(VSysTimeSecs() - startSecs, 1u);
}

// A sleep that began under a stepped clock far ahead of the system's ends
// about its own length after that clock is taken away, not when the system's
// time reaches the stepped clock's deadline.
TEST_F(PlatformTicks, ASleepOutlivingAStoppedClockLastsNoLongerThanAsked) {
  std::atomic<bool> woke{false};
  std::thread sleeper;
  {
    korva::TestClock clock;
    clock.advance(1h);
    sleeper = std::thread([&] {
      VSysSleep(20);
      woke = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke);
  }
  const auto begin = std::chrono::steady_clock::now();
  sleeper.join();  // without the cap: an hour; the hang guard is the test's timeout
  EXPECT_TRUE(woke);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
}

TEST_F(PlatformTicks, PollingSleepsStayReal) {
  korva::TestClock clock;
  auto begin = std::chrono::steady_clock::now();
  VSysPollSleep(5);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 5ms);
}

}  // namespace
}  // namespace _korva_vi
