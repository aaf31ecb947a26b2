/*
 * Checks growth, shrinking, queueing and shutdown of the pool, and the event it relies on.
 * Semaphores hold tasks at known points, so counts and flags are read without sleeping or guessing
 * at timing.
 */
#include "trace/threads/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>

namespace tracesdk {
namespace {

// A task that reports its start and then holds its worker until released.
class HeldTask : public ThreadTask {
 public:
  explicit HeldTask(std::counting_semaphore<16>& started) : started_(started) {}
  void execute() override {
    // Set before the start is reported, so a test that has acquired started sees it as true.
    ran = true;
    started_.release();
    release_.acquire();
  }
  void release() { release_.release(); }
  std::atomic<bool> ran{false};

 private:
  std::counting_semaphore<16>& started_;
  std::binary_semaphore release_{0};
};

TEST(ThreadPool, GrowsToItsMaximumAndDropsIdleWorkers) {
  ThreadPool pool(2, 4);
  pool.start();
  EXPECT_EQ(pool.numRunningThreads(), 2);
  EXPECT_EQ(pool.numIdleThreads(), 2);
  EXPECT_EQ(pool.numBusyThreads(), 0);
  // Two workers run and the maximum is 4, so only 2 of the 5 are added.
  EXPECT_EQ(pool.allocateThreads(5), 2);
  EXPECT_EQ(pool.allocateThreads(1), 0);
  EXPECT_EQ(pool.numRunningThreads(), 4);
  EXPECT_EQ(pool.killIdleThreads(1), 1);
  EXPECT_EQ(pool.numRunningThreads(), 3);
  EXPECT_EQ(pool.killIdleThreads(0), 3);
  EXPECT_EQ(pool.numRunningThreads(), 0);
  pool.syncStop();
  pool.syncStop();
}

TEST(ThreadPool, ThirdTaskWaitsForAnIdleWorker) {
  std::counting_semaphore<16> started(0);
  HeldTask a(started), b(started), c(started);
  // Declared after the tasks and so destroyed before them, as the pool keeps only pointers.
  ThreadPool pool(2, 2);
  pool.start();
  pool.addTask(a);
  pool.addTask(b);
  pool.addTask(c);
  // Two starts mean that a and b hold both workers, which leaves c in the queue.
  started.acquire();
  started.acquire();
  EXPECT_EQ(pool.numBusyThreads(), 2);
  EXPECT_FALSE(c.ran);
  // Busy workers are never removed.
  EXPECT_EQ(pool.killIdleThreads(0), 0);

  EXPECT_TRUE(a.ran);
  EXPECT_TRUE(b.ran);
  a.release();
  // Only c can report this start, on the worker that a has just left.
  started.acquire();
  EXPECT_TRUE(c.ran);
  b.release();
  c.release();
  pool.syncStop();
}

TEST(ThreadPool, StoppedPoolStillHandsOutQueuedTasks) {
  std::counting_semaphore<16> started(0);
  HeldTask first(started), second(started), third(started);
  ThreadPool pool(1, 1);
  pool.start();
  pool.addTask(first);
  // Once first holds the only worker, the other two are certain to be still queued when stop() is
  // called.
  started.acquire();
  pool.addTask(second);
  pool.addTask(third);
  pool.stop();
  first.release();
  // Released before it may have started: the semaphore keeps the release, so execute() then passes
  // straight through.
  second.release();
  third.release();
  pool.syncStop();
  EXPECT_TRUE(second.ran);
  EXPECT_TRUE(third.ran);
  EXPECT_EQ(pool.numRunningThreads(), 0);
}

TEST(ThreadEvent, AutoResetLetsOneWaitThroughPerSet) {
  ThreadEvent manual(false);
  manual.set();
  manual.wait();
  manual.wait();  // stays signalled

  // Each set lets exactly one wait through; a set made while nobody waits
  // is kept for the next wait.
  ThreadEvent once(true);
  std::binary_semaphore passed(0);
  struct Waiter : ThreadTask {
    ThreadEvent& event;
    std::binary_semaphore& passed;
    Waiter(ThreadEvent& e, std::binary_semaphore& p) : event(e), passed(p) {}
    void execute() override {
      event.wait();
      passed.release();
      event.wait();
      passed.release();
    }
  } waiter(once, passed);
  Thread thread;
  once.set();
  thread.start(waiter);
  // Waits until the first set is used up; a second set before that would merge with it and leave
  // the waiter blocked.
  passed.acquire();
  once.set();
  passed.acquire();
  thread.join();
}

}  // namespace
}  // namespace tracesdk
