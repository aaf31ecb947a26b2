#include "platform/ui/time_stepping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/operation_queue.h"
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

// An operation that arms its timer only after a while (a busy machine, a
// thread slow to start) still sees it fire at its period: the advance waits
// for the operation's setting up before it moves the clock.
TEST(TimeStepping, AnOperationStartedBeforeAnAdvanceArmsItsTimerBeforeTheClockMoves) {
  TestClock clock;
  std::atomic<int> fired{0};
  std::shared_ptr<RunLoop> loop;
  std::atomic<bool> armed{false};
  OperationQueue queue("stepping");
  queue.addOperation([&] {
    std::this_thread::sleep_for(200ms);
    loop = RunLoop::current();
    loop->scheduleTimer(10s, true, [&](Timer&) { ++fired; });
    armed = true;
    loop->run();
  });
  ui::advance(clock, 10s);
  EXPECT_TRUE(armed);
  EXPECT_EQ(fired, 1);
  ui::advance(clock, 20s);
  EXPECT_EQ(fired, 3);
  while (!armed) std::this_thread::sleep_for(1ms);
  loop->stop();
  queue.waitUntilAllOperationsAreFinished();
}

}  // namespace
}  // namespace korva::ui
