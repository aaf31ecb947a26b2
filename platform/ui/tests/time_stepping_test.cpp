#include "platform/ui/time_stepping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/run_loop.h"

namespace korva::ui {
namespace {

using namespace std::chrono_literals;

// A thread with a timer of its own (as the trace SDK's gathering has) sees
// every step of an advance, even when each firing takes long in real time.
TEST(TimeStepping, AThreadsTimerFiresOnceForEachPeriodHoweverSlowTheMachine) {
  TestClock clock;
  std::atomic<int> fired{0};
  std::shared_ptr<RunLoop> loop;
  std::atomic<bool> armed{false};
  const std::size_t waitsBefore = TestClock::timedWaits();
  std::thread worker([&] {
    loop = RunLoop::current();
    loop->scheduleTimer(10s, true, [&](Timer&) {
      std::this_thread::sleep_for(30ms);  // a busy machine
      ++fired;
    });
    armed = true;
    loop->run();
  });
  // Stepping starts once the worker's loop waits for its timer.
  while (!armed || TestClock::timedWaits() <= waitsBefore) std::this_thread::sleep_for(1ms);
  ui::advance(clock, 60s);
  EXPECT_EQ(fired, 6);
  loop->stop();
  worker.join();
}

}  // namespace
}  // namespace korva::ui
