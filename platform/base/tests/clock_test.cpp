/*
 * Checks the replaceable clock and the monitor whose timed waits follow it. While a TestClock
 * lives, time stands still until the test advances it, so the tests choose exactly when a waiting
 * thread's deadline is reached. Several tests also check the count of threads that a step has
 * woken, which a driver can poll to learn when their work is done. Real-time sleeps and time
 * limits appear only where a test must let other threads run or must not wait forever.
 */
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

namespace korva {
namespace {

using namespace std::chrono_literals;

TEST(TestClock, MovesBothTimesOnlyWhenAdvancedAndRestoresTheSystemClock) {
  // A start in the past lets the last check tell the restored system clock from the test clock's
  // final 1'700'000'375.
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
  // The deadline is fixed before the waiter starts, so it is the same 60 s however late that
  // thread first looks at the clock.
  const TimePoint deadline = Clock::now() + 60s;
  auto waiter = std::async(std::launch::async, [&] {
    auto lock = monitor.lock();
    while (Clock::now() < deadline) monitor.wait(lock, deadline);
    return Clock::now() - (deadline - 60s);
  });
  clock.advance(30s);
  // Only 30 of the 60 seconds have passed, so the waiter must still be waiting. The 20ms are real
  // time and give a wrong wake the chance to show.
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  clock.advance(30s);
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  // The waiter measures from the test clock's start: two steps of 30 s make exactly 60 s, with no
  // real time mixed in.
  EXPECT_EQ(waiter.get(), 60s);
}

// A step counts the threads whose deadline it reached until each has done
// what it woke for and waits again, or ends, however long that takes.
TEST(TestClock, CountsTheThreadsAStepWokeUntilTheyWaitAgainOrEnd) {
  TestClock clock;
  Monitor monitor;
  const TimePoint deadline = Clock::now() + 10s;
  int waiting = 0;
  bool stop = false;
  std::atomic<int> rounds{0};
  std::promise<void> finish;
  // Both workers wait for the same result, which a plain future would not allow.
  const std::shared_future<void> finished = finish.get_future().share();
  const auto worker = [&](bool waitsAgain) {
    auto lock = monitor.lock();
    // Raised under the lock, which the worker gives up only inside its wait. Whoever then holds
    // the lock and reads 2 knows that both are waiting.
    ++waiting;
    while (Clock::now() < deadline) monitor.wait(lock, deadline);
    lock.unlock();
    finished.wait();  // what the step set off, however long it takes
    lock.lock();
    // Counted before the thread waits again or ends, so both rounds must be visible once the woken
    // count has dropped to 0.
    ++rounds;
    while (waitsAgain && !stop) monitor.wait(lock);
  };
  std::thread again(worker, true), ends(worker, false);
  for (;;) {  // both in their timed wait: they count from their lock on
    auto lock = monitor.lock();
    if (waiting == 2) break;
    lock.unlock();
    std::this_thread::sleep_for(1ms);
  }
  // This step ends at 5 s of 10, short of the deadline, so it counts nobody.
  clock.advance(5s);
  EXPECT_EQ(TestClock::wokenThreads(), 0);
  clock.advance(5s);
  EXPECT_EQ(TestClock::wokenThreads(), 2);
  // Both workers are now held on `finished`, outside the monitor, and must stay counted for as
  // long as that lasts.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(TestClock::wokenThreads(), 2) << "counted down before the work was done";
  finish.set_value();
  // The limit uses the steady clock because the test clock stands still here and would never reach
  // it.
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (TestClock::wokenThreads() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(TestClock::wokenThreads(), 0);
  EXPECT_EQ(rounds, 2);
  {
    auto lock = monitor.lock();
    // Set under the monitor's lock, since the worker tests it under that lock before it waits;
    // otherwise the notification could fall between the test and the wait.
    stop = true;
  }
  monitor.notifyAll();
  again.join();
  ends.join();
  EXPECT_EQ(TestClock::wokenThreads(), 0);
}

// A thread that blocks on the outside world after waking stops counting when
// it says so, or at the next step: a driver waits for it no longer than once.
TEST(TestClock, AWokenThreadBlockedOutsideIsReleasedOrLeftAtTheNextStep) {
  TestClock clock;
  for (const bool releases : {true, false}) {
    SCOPED_TRACE(releases ? "released" : "left");
    Monitor monitor;
    std::promise<void> outside;
    std::atomic<bool> waiting{false}, blocked{false};
    const TimePoint deadline = Clock::now() + 1s;
    std::thread worker([&] {
      pthread_setname_np(pthread_self(), "outside-worker");
      auto lock = monitor.lock();
      waiting = true;
      while (Clock::now() < deadline) monitor.wait(lock, deadline);
      // Comes before `blocked` is set, so the count read after seeing `blocked` already reflects
      // the release.
      if (releases) TestClock::releaseWake();
      blocked = true;
      outside.get_future().wait();
    });
    while (!waiting) std::this_thread::sleep_for(1ms);
    // The worker set `waiting` while holding this lock, so taking it succeeds only after the wait
    // has let go of it. The temporary lock is dropped at once.
    monitor.lock();  // in its wait now
    clock.advance(1s);
    while (!blocked) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(TestClock::wokenThreads(), releases ? 0 : 1);
    // A driver that gives up on it can say which thread it was.
    const auto names = TestClock::wokenThreadNames();
    if (releases) {
      EXPECT_TRUE(names.empty());
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names.front().rfind("outside-worker (thread ", 0), 0u) << names.front();
    }
    // The worker is still blocked here, so a count of 0 after this step comes from the step itself
    // and not from the thread ending.
    clock.advance(1ms);
    EXPECT_EQ(TestClock::wokenThreads(), 0);
    outside.set_value();
    worker.join();
    EXPECT_EQ(TestClock::wokenThreads(), 0);
  }
}

TEST(TestClock, AThreadCountedFromItsStartIsNamedOnceItRuns) {
  TestClock clock;
  // The count begins before any thread exists; the thread later takes it over by passing this
  // value to adoptStart.
  const auto started = TestClock::countStart();
  EXPECT_EQ(TestClock::wokenThreadNames(), std::vector<std::string>{"a thread still starting"});
  std::promise<void> named, done;
  std::thread worker([&] {
    TestClock::adoptStart(started);
    // The thread is named only after it adopts the count, yet the list must show the new name, so
    // a name fixed at adoption would fail.
    pthread_setname_np(pthread_self(), "setting-up");
    named.set_value();
    done.get_future().wait();
  });
  named.get_future().wait();
  const auto names = TestClock::wokenThreadNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names.front().rfind("setting-up (thread ", 0), 0u) << names.front();
  done.set_value();
  worker.join();
  EXPECT_TRUE(TestClock::wokenThreadNames().empty());
  EXPECT_EQ(TestClock::wokenThreads(), 0);
}

TEST(Monitor, SystemClockDeadlineEndsAWaitInRealTime) {
  Monitor monitor;
  auto lock = monitor.lock();
  // No TestClock is installed here, so the 5ms pass in real time. The loop covers a wait that
  // returns early.
  const TimePoint deadline = Clock::now() + 5ms;
  while (Clock::now() < deadline) monitor.wait(lock, deadline);
  EXPECT_GE(Clock::now(), deadline);
}

}  // namespace
}  // namespace korva
