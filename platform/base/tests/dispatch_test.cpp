/*
 * Checks the dispatch queues, semaphores, groups and one-time calls, including the sync calls that
 * must be refused because they could never finish. The test thread is the main thread, so work for
 * the main queue runs only while a test drives the main RunLoop. Timed cases install a TestClock
 * and advance it instead of sleeping. Work on other queues runs on other threads, so the tests use
 * joins, semaphores or an empty sync to know that it is over before they read its results.
 */
#include "platform/base/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace korva {
namespace {

using namespace std::chrono_literals;

// Advances the clock by `step` until `result` is ready: the waiting thread may
// not have taken its deadline yet when the first step is made.
template <typename T>
T advanceUntilReady(TestClock& clock, std::future<T>& result, Duration step) {
  while (result.wait_for(1ms) != std::future_status::ready) clock.advance(step);
  return result.get();
}

TEST(SerialQueue, RunsWorkOneAtATimeInQueueOrderFromManyThreads) {
  auto queue = DispatchQueue::serial("test.serial");
  // Neither this vector nor `overlapped` has a lock: the queue's promise to run one item at a time
  // is what protects them, and that is what is being tested.
  std::vector<int> seen;
  std::atomic<int> inside{0};
  bool overlapped = false;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 200; ++i) {
        queue->async([&, p, i] {
          // fetch_add returns the earlier value, so anything but 0 means another item was still
          // inside.
          if (inside.fetch_add(1) != 0) overlapped = true;
          // Producer and item share one number: 3007 is item 7 of producer 3. Items must stay
          // below 1000 for this to decode.
          seen.push_back(p * 1000 + i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // With all producers joined, everything is queued already, so this empty sync returns only after
  // the 800 items ahead of it.
  ASSERT_TRUE(queue->sync([] {}));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(seen.size(), 800u);
  // Starts at -1 so that item 0 of each producer passes the greater-than check.
  std::vector<int> last(4, -1);
  for (int v : seen) {  // each producer's items keep their order
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(SerialQueue, SyncThatWouldWaitForItselfIsRefusedDirectlyOrThroughAnotherQueue) {
  auto store = DispatchQueue::serial("test.store");
  auto other = DispatchQueue::serial("test.other");
  log::CapturedLines lines;
  // The two results start as true, so that they can become false only through a refused call.
  bool ran = false, nested = true, indirect = true;
  ASSERT_TRUE(store->sync([&] {
    nested = store->sync([&] { ran = true; });
    // The item on `store` waits for `other`, whose item would wait for `store` again: a circle
    // that must be noticed across two queues.
    other->sync([&] { indirect = store->sync([&] { ran = true; }); });
  }));
  EXPECT_FALSE(nested);
  EXPECT_FALSE(indirect);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(lines.contains("refused a sync call onto test.store"));

  // async work on the queue is refused the same way
  std::promise<bool> fromAsync;
  store->async([&] { fromAsync.set_value(store->sync([] {})); });
  EXPECT_FALSE(fromAsync.get_future().get());
}

TEST(DispatchQueue, KnowsWhichQueueTheCallerIsOn) {
  auto serial = DispatchQueue::serial("test.which");
  auto concurrent = DispatchQueue::concurrent("test.which.concurrent");
  EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
  EXPECT_TRUE(DispatchQueue::main()->isCurrent());
  std::shared_ptr<DispatchQueue> inSerial, inNested, inGlobal;
  serial->sync([&] {
    inSerial = DispatchQueue::current();
    // Within nested sync calls the innermost queue is the current one, although the item on
    // `serial` has not ended.
    concurrent->sync([&] { inNested = DispatchQueue::current(); });
  });
  DispatchQueue::global()->sync([&] { inGlobal = DispatchQueue::current(); });
  EXPECT_EQ(inSerial, serial);
  EXPECT_EQ(inNested, concurrent);
  EXPECT_EQ(inGlobal, DispatchQueue::global());
  // A plain thread that no queue runs on has no current queue.
  std::thread([] { EXPECT_EQ(DispatchQueue::current(), nullptr); }).join();
}

TEST(MainQueue, RunsWorkInOrderOnlyWhenTheMainLoopRuns) {
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 0; i < 10; ++i) DispatchQueue::main()->async([&order, i] { order.push_back(i); });
  });
  // All ten items are posted before the check below, so an empty vector shows that posting alone
  // runs nothing.
  poster.join();
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(RunLoop::main()->runUntil([&] { return order.size() == 10; }));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, SyncFromTheMainThreadIsRefusedAndFromAWorkerWaitsForTheMainLoop) {
  log::CapturedLines lines;
  EXPECT_FALSE(DispatchQueue::main()->sync([] {}));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    bool onMain = false;
    EXPECT_TRUE(DispatchQueue::main()->sync([&] { onMain = DispatchQueue::main()->isCurrent(); }));
    EXPECT_TRUE(onMain);
    done = true;
  });
  // The loop must run before the join: the worker's sync needs the main thread to run its item,
  // and joining first would leave each waiting for the other.
  EXPECT_TRUE(RunLoop::main()->runUntil([&] { return done.load(); }));
  worker.join();
}

TEST(ConcurrentQueue, RunsWorkAtTheSameTime) {
  auto queue = DispatchQueue::concurrent("test.concurrent");
  DispatchSemaphore first, second;
  DispatchGroup group;
  // Each waits for the other: only finishes when both run at once.
  group.async(queue, [&] {
    // Each item signals before it waits. Run one after the other, the first would wait for a
    // signal that only the second gives.
    first.signal();
    EXPECT_TRUE(second.wait());
  });
  group.async(queue, [&] {
    second.signal();
    EXPECT_TRUE(first.wait());
  });
  // Also keeps the semaphores, which the items use by reference, alive until both have ended.
  EXPECT_TRUE(group.wait());
}

TEST(DispatchSemaphore, KeptSignalEndsTheNextWaitAndTimedWaitFollowsTheClock) {
  TestClock clock;
  DispatchSemaphore sema(0);
  EXPECT_FALSE(sema.signal());  // nobody waits: kept
  // Takes the kept signal without the clock moving, which leaves none for the wait of 0s that
  // follows.
  EXPECT_TRUE(sema.wait(2s));
  EXPECT_FALSE(sema.wait(0s));

  auto waiter = std::async(std::launch::async, [&] { return sema.wait(2s); });
  // One step is as long as the whole time-out, so a single step made after the waiter has taken
  // its deadline ends the wait with false.
  EXPECT_FALSE(advanceUntilReady(clock, waiter, 2s));

  // The result is true whether the signal comes before this wait begins, and is kept, or during
  // it.
  auto woken = std::async(std::launch::async, [&] { return sema.wait(Duration::max()); });
  sema.signal();
  EXPECT_TRUE(woken.get());
}

TEST(DispatchGroup, NotifiesOnceEmptyAndWaitsWithATimeOut) {
  TestClock clock;
  DispatchGroup group;
  EXPECT_TRUE(group.wait(0s));
  group.enter();
  group.enter();
  bool notified = false;
  // Needs two things before it runs: both leaves, and the main loop to carry the item out.
  group.notify(DispatchQueue::main(), [&] { notified = true; });
  EXPECT_FALSE(group.wait(0s));
  auto waiter = std::async(std::launch::async, [&] { return group.wait(5s); });
  // Nobody leaves during this wait, so it can end only by its time-out.
  EXPECT_FALSE(advanceUntilReady(clock, waiter, 5s));
  group.leave();
  group.leave();
  EXPECT_TRUE(group.wait(0s));
  EXPECT_TRUE(RunLoop::main()->runUntil([&] { return notified; }));

  log::CapturedLines lines;
  // Two enters were matched by two leaves, so a third is refused with a line, and the group must
  // still count as empty afterwards.
  EXPECT_FALSE(group.leave());
  EXPECT_TRUE(lines.contains("left more often than entered"));
  EXPECT_TRUE(group.wait(0s));
}

TEST(DispatchQueue, AfterRunsOnTheQueueOnceTheClockHasPassedTheDelay) {
  TestClock clock;
  bool ran = false;
  DispatchQueue::main()->after(10s, [&] { ran = true; });
  // A step of exactly the delay is enough to make the item due, but it runs only once the main
  // loop does.
  clock.advance(10s);
  EXPECT_TRUE(RunLoop::main()->runUntil([&] { return ran; }));
}

TEST(Once, RunsTheInitialiserOnceForConcurrentCallers) {
  Once once;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  // The threads share one Once but each passes a callable of its own, so the single run must be
  // tied to the Once.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once.call([&] { ++calls; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(DispatchQueue, CountsOutstandingWorkUntilItHasRun) {
  TestClock clock;
  // Taken first, because work left by earlier tests may already be counted.
  const auto before = DispatchQueue::outstandingWork();
  DispatchSemaphore release(0);
  DispatchSemaphore finished(0);
  auto queue = DispatchQueue::serial("count");
  queue->async([&] {
    release.wait();
    finished.signal();
  });
  queue->async([] {});
  DispatchQueue::global()->after(10s, [&] { finished.signal(); });
  // Work that earlier tests left may finish meanwhile, so only a floor holds.
  EXPECT_GE(DispatchQueue::outstandingWork(), 3);
  release.signal();
  // This signal can only be from the serial queue's item, since the delayed one needs the clock to
  // move; the second wait below takes the delayed one's.
  ASSERT_TRUE(finished.wait());
  clock.advance(10s);
  ASSERT_TRUE(finished.wait());
  // The last decrement follows the work's return on its own thread. Delays
  // that earlier tests left behind may fire with this advance too, so the
  // count can end below where it started, never above.
  for (int i = 0; i < 1000 && DispatchQueue::outstandingWork() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above allows 1000 rounds of 2 ms, about two seconds of real time, for the count to
  // fall.
  EXPECT_LE(DispatchQueue::outstandingWork(), before);
}

}  // namespace
}  // namespace korva
