#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace korva {
namespace {

using namespace std::chrono_literals;

TEST(TestClock, MovesBothTimesOnlyWhenAdvancedAndRestoresTheSystemClock) {
  const Clock::WallTime start{std::chrono::seconds(1'700'000'000)};
  {
    TestClock clock(start);
    EXPECT_TRUE(Clock::isTestClockInstalled());
    const TimePoint t0 = Clock::now();
    EXPECT_EQ(Clock::now(), t0);
    EXPECT_EQ(Clock::unixSeconds(), 1'700'000'000u);
    clock.advance(375s);
    EXPECT_EQ(Clock::now() - t0, 375s);
    EXPECT_EQ(Clock::unixSeconds(), 1'700'000'375u);
  }
  EXPECT_FALSE(Clock::isTestClockInstalled());
  EXPECT_GT(Clock::unixSeconds(), 1'700'000'375u);
}

TEST(Monitor, ClockDeadlineWaitEndsWhenTheTestClockPassesIt) {
  TestClock clock;
  Monitor monitor;
  const TimePoint deadline = Clock::now() + 60s;
  auto waiter = std::async(std::launch::async, [&] {
    auto lock = monitor.lock();
    while (Clock::now() < deadline) monitor.wait(lock, deadline);
    return Clock::now() - (deadline - 60s);
  });
  clock.advance(30s);
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  clock.advance(30s);
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 60s);
}

TEST(Monitor, SystemClockDeadlineEndsAWaitInRealTime) {
  Monitor monitor;
  auto lock = monitor.lock();
  const TimePoint deadline = Clock::now() + 5ms;
  while (Clock::now() < deadline) monitor.wait(lock, deadline);
  EXPECT_GE(Clock::now(), deadline);
}

}  // namespace
}  // namespace korva
