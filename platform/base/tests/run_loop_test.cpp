/*
 * Checks run loops and their timers: queued calls, due times, stopping, and the rule that a loop
 * runs only on its own thread. Timing tests install a TestClock, move it with advance() and then
 * let the loop run, so time passes without sleeping. Tests on the calling thread share its one
 * loop, so they end their timers and drain their calls before they return. LoopThread supplies a
 * loop that runs on a second thread.
 */
#include "platform/base/run_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.h"

namespace korva {
namespace {

using namespace std::chrono_literals;

// Runs the calling thread's loop until everything queued so far, and every
// timer due at this moment, has been handled.
void drain(RunLoop& loop) {
  bool reached = false;
  // Calls run in the order they were queued, so once this one has run, those queued before it have
  // too.
  loop.perform([&] { reached = true; });
  ASSERT_TRUE(loop.runUntil([&] { return reached; }));
}

TEST(RunLoopTimer, RepeatingTimerFirstFiresOneIntervalAfterCreationThenEveryInterval) {
  TestClock clock;
  auto loop = RunLoop::current();
  int fired = 0;
  auto timer = loop->scheduleTimer(15s, true, [&](Timer&) { ++fired; });
  EXPECT_EQ(timer->fireDate(), Clock::now() + 15s);

  clock.advance(15s - 1ms);
  drain(*loop);
  EXPECT_EQ(fired, 0);
  clock.advance(1ms);
  EXPECT_TRUE(loop->runUntil([&] { return fired == 1; }));
  clock.advance(15s);
  EXPECT_TRUE(loop->runUntil([&] { return fired == 2; }));
  timer->invalidate();
}

TEST(RunLoopTimer, MissedFiringsAreNotMadeUpAndTheGridIsKept) {
  TestClock clock;
  auto loop = RunLoop::current();
  const TimePoint created = Clock::now();
  int fired = 0;
  auto timer = loop->scheduleTimer(15s, true, [&](Timer&) { ++fired; });
  // The firings at 15, 30, 45 and 60 s are all past by 61 s but give a single call. The next date
  // stays a multiple of 15 s from creation: 75 s, not 61 + 15 = 76.
  clock.advance(61s);
  drain(*loop);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer->fireDate(), created + 75s);
  timer->invalidate();
}

TEST(RunLoopTimer, FireRunsNowAndKeepsARepeatingScheduleButEndsAOneShotTimer) {
  TestClock clock;
  auto loop = RunLoop::current();
  int repeating = 0, oneShot = 0;
  auto every = loop->scheduleTimer(375s, true, [&](Timer&) { ++repeating; });
  auto once = loop->scheduleTimer(10s, false, [&](Timer&) { ++oneShot; });
  const TimePoint next = every->fireDate();

  // An extra run beside the schedule: the next date stays at 375 s. The one-shot timer is used up
  // by it and does not run again when its 10 s have passed.
  every->fire();
  once->fire();
  EXPECT_EQ(repeating, 1);
  EXPECT_EQ(oneShot, 1);
  EXPECT_TRUE(every->isValid());
  EXPECT_EQ(every->fireDate(), next);
  EXPECT_FALSE(once->isValid());

  clock.advance(375s);
  EXPECT_TRUE(loop->runUntil([&] { return repeating == 2; }));
  EXPECT_EQ(oneShot, 1);
  every->invalidate();
}

TEST(RunLoopTimer, InvalidatedTimerAndCancelledDelayedCallNeverRun) {
  TestClock clock;
  auto loop = RunLoop::current();
  int fired = 0;
  auto timer = loop->scheduleTimer(5s, true, [&](Timer& t) {
    ++fired;
    t.invalidate();  // a timer may end itself from its own action
  });
  // Adding 100 lets one counter tell the two apart: 1 means the timer ran once and the delayed
  // call not at all.
  auto delayed = loop->performAfter(10s, [&] { fired += 100; });
  delayed->invalidate();
  clock.advance(20s);
  drain(*loop);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->isValid());
  timer->fire();
  EXPECT_EQ(fired, 1);
}

TEST(RunLoopTimer, OneShotDelayedCallRunsOnceAfterItsDelay) {
  TestClock clock;
  auto loop = RunLoop::current();
  int ran = 0;
  auto delayed = loop->performAfter(10s, [&] { ++ran; });
  clock.advance(10s);
  EXPECT_TRUE(loop->runUntil([&] { return ran == 1; }));
  clock.advance(10s);
  drain(*loop);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(delayed->isValid());
}

// A worker thread with its own run loop, as long-lived operations use them.
class LoopThread {
 public:
  // RunLoop::current() gives the calling thread's loop, so the new thread has to fetch it and hand
  // it back. Waiting for it here means loop_ is set before the object can be used.
  LoopThread() {
    std::promise<std::shared_ptr<RunLoop>> ready;
    thread_ = std::thread([&ready] {
      auto loop = RunLoop::current();
      ready.set_value(loop);
      loop->run();
    });
    loop_ = ready.get_future().get();
  }
  // The stop has to come first, as join() would otherwise wait on a loop that is still running. A
  // stop that gets in before run() is kept for that run.
  ~LoopThread() {
    loop_->stop();
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
};

TEST(RunLoop, WorkerLoopRunsCallsInOrderOnItsOwnThreadUntilStopped) {
  LoopThread worker;
  std::vector<int> order;
  std::promise<std::thread::id> ranOn;
  // The vector needs no lock: only the worker writes it, and the promise set by the last call
  // makes those writes visible here before it is read.
  for (int i = 0; i < 100; ++i) worker.loop().perform([&order, i] { order.push_back(i); });
  worker.loop().perform([&] { ranOn.set_value(std::this_thread::get_id()); });
  auto id = ranOn.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(RunLoop, WorkerTimerFiresOnTheWorkerThreadUnderTheTestClock) {
  TestClock clock;
  LoopThread worker;
  std::promise<std::thread::id> firedOn;
  std::shared_ptr<Timer> timer;
  std::promise<void> scheduled;
  worker.loop().perform([&] {
    timer = RunLoop::current()->scheduleTimer(60s, true, [&](Timer& t) {
      firedOn.set_value(std::this_thread::get_id());
      t.invalidate();
    });
    scheduled.set_value();
  });
  // Advancing before the timer exists would count its 60 s from the moved clock, and it would not
  // come due in this test.
  scheduled.get_future().wait();
  clock.advance(60s);
  auto fired = firedOn.get_future();
  ASSERT_EQ(fired.wait_for(30s), std::future_status::ready);
  EXPECT_NE(fired.get(), std::this_thread::get_id());
}

TEST(RunLoop, StopThatArrivesBeforeRunEndsTheNextRunAtOnce) {
  std::thread t([] {
    auto loop = RunLoop::current();
    loop->stop();
    loop->run();  // returns at once
    EXPECT_FALSE(loop->isRunning());
  });
  t.join();
}

TEST(RunLoop, OnlyItsOwnThreadCanRunALoop) {
  LoopThread worker;
  log::CapturedLines lines;
  worker.loop().run();  // not our loop: refused, returns
  EXPECT_TRUE(lines.contains("only be run on its own thread"));
}

TEST(RunLoop, LoopOfAnEndedThreadDropsNewWork) {
  std::shared_ptr<RunLoop> loop;
  std::thread([&] { loop = RunLoop::current(); }).join();
  auto captured = std::make_shared<int>(1);
  EXPECT_FALSE(loop->perform([captured] {}));
  // Only the test's own reference is left: the refused call was destroyed and not kept in a queue.
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(RunLoop, MainLoopIsTheMainThreadsLoop) {
  EXPECT_EQ(RunLoop::current(), RunLoop::main());
  EXPECT_TRUE(RunLoop::main()->isCurrent());
  std::thread([] { EXPECT_NE(RunLoop::current(), RunLoop::main()); }).join();
}

TEST(RunLoop, RunUntilIdleDrainsWorkAndDueTimersThenStopsAtItsBound) {
  TestClock clock;
  auto loop = RunLoop::current();
  int calls = 0, fired = 0;
  loop->perform([&] {
    ++calls;
    // Queued during the drain and still part of it, hence two calls. The clock stands still, so
    // the 0 s timer is due and the 5 s one is not.
    loop->perform([&] { ++calls; });
  });
  auto due = loop->performAfter(0s, [&] { ++fired; });
  auto later = loop->performAfter(5s, [&] { ++fired; });
  EXPECT_TRUE(loop->runUntilIdle());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(loop->nextFireDate(), later->fireDate());
  later->invalidate();
  EXPECT_EQ(loop->nextFireDate(), std::nullopt);

  // Work that always queues more never goes idle: the bound ends the drain.
  std::function<void()> rearm = [&] { loop->perform(rearm); };
  loop->perform(rearm);
  EXPECT_FALSE(loop->runUntilIdle(50));
  // A timer that re-arms itself at the current time is bounded too.
  std::function<void()> tick;
  std::shared_ptr<Timer> selfRearming;
  tick = [&] { selfRearming = loop->performAfter(0s, tick); };
  // The call still queued reads rearm by reference, so it now queues an empty call and the chain
  // ends.
  rearm = [] {};
  selfRearming = loop->performAfter(0s, tick);
  EXPECT_FALSE(loop->runUntilIdle(50));
  tick = [] {};
  selfRearming->invalidate();
  // The queued calls refer to locals of this test, so nothing may stay in the loop after it
  // returns.
  EXPECT_TRUE(loop->runUntilIdle());
}

TEST(RunLoop, RunUntilIdleOnAnotherThreadIsRefused) {
  log::CapturedLines lines;
  std::thread([] { EXPECT_FALSE(RunLoop::main()->runUntilIdle()); }).join();
  EXPECT_TRUE(lines.contains("only be run on its own thread"));
}

}  // namespace
}  // namespace korva
