/*
 * Tests the engine's mutex, event, thread, spin lock and read-write lock, mostly by letting a
 * second thread compete with the test thread. The mutex waits by polling through the engine's tick
 * source, so a recording clock replaces real sleeping and makes the number of polls exact. Each
 * primitive except the read-write lock has to be created before use, and several tests check that
 * it refuses work until then. Result codes differ between the calls, so read each expectation by
 * itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/system/CVEvent.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVRWLock.h"
#include "engine/system/CVSpinLock.h"
#include "engine/system/CVThread.h"
#include "engine/system/tests/manual_ticks.h"

using namespace _korva_vi;
using korva_test::RecordingTicks;

namespace {

// Holds a mutex on another thread until told to let go.
class Holder {
 public:
  // The constructor returns only once the thread owns the mutex, so a test can count on it being
  // taken.
  explicit Holder(CVMutex& m)
      : m_thread([this, &m] {
          m.Lock();
          {
            std::unique_lock<std::mutex> lock(m_mx);
            m_holding = true;
            m_cv.notify_all();
            // Waiting gives up m_mx, which lets Release set the flag while this thread sleeps.
            m_cv.wait(lock, [&] { return m_release; });
          }
          m.Unlock();
          std::lock_guard<std::mutex> lock(m_mx);
          m_released = true;
          m_cv.notify_all();
        }) {
    std::unique_lock<std::mutex> lock(m_mx);
    m_cv.wait(lock, [&] { return m_holding; });
  }
  ~Holder() {
    Release();
    m_thread.join();
  }
  // Returns only after the mutex has really been unlocked. A second call, such as the one from the
  // destructor, finds m_released already set and returns at once.
  void Release() {
    std::unique_lock<std::mutex> lock(m_mx);
    m_release = true;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_released; });
  }

 private:
  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_holding = false, m_release = false, m_released = false;
  // Declared last so that the mutex, condition variable and flags exist before the thread starts
  // using them.
  std::thread m_thread;
};

}  // namespace

TEST(CVMutexTest, IsUnusableUntilCreated) {
  CVMutex m;
  EXPECT_EQ(m.GetHandle(), nullptr);
  EXPECT_EQ(m.Lock(0), 0);
  // Create reports success with 0, as the handle that follows shows, while for Lock 0 means
  // failure.
  EXPECT_EQ(m.Create(), 0);
  EXPECT_NE(m.GetHandle(), nullptr);
}

TEST(CVMutexTest, OwnerRelocksAtOnceAndMustUnlockAsOftenAsItLocked) {
  CVMutex m;
  m.Create();
  RecordingTicks ticks;
  ASSERT_EQ(m.Lock(0), 1);
  ASSERT_EQ(m.Lock(0xFFFFFFFFu), 1);
  EXPECT_TRUE(ticks.sleeps.empty());
  m.Unlock();
  int other = -1;
  // The attempt has to come from another thread, because the owner itself would simply lock once
  // more.
  std::thread([&] { other = m.Lock(0); }).join();
  EXPECT_EQ(other, 0) << "one unlock of two must keep the lock held";
  m.Unlock();
  std::thread([&] {
    other = m.Lock(0);
    if (other) m.Unlock();
  }).join();
  EXPECT_EQ(other, 1);
}

TEST(CVMutexTest, TimedLockPollsEveryTenMillisecondsUntilTheBudgetRunsOut) {
  CVMutex m;
  m.Create();
  Holder holder(m);
  // The number of polls is the budget divided by ten, rounded down: 25 ms gives 2 and 9 ms gives
  // none. The two budgets from 0x80000000 up do not poll at all and fail at once.
  struct Case {
    unsigned int ms;
    size_t polls;
  } cases[] = {{0, 0},  {9, 0},    {10, 1},          {19, 1},
               {25, 2}, {100, 10}, {0x80000000u, 0}, {0xFFFFFFFEu, 0}};
  for (const Case& c : cases) {
    RecordingTicks ticks;
    EXPECT_EQ(m.Lock(c.ms), 0) << c.ms;
    EXPECT_EQ(ticks.sleeps.size(), c.polls) << c.ms;
    for (auto s : ticks.sleeps) EXPECT_EQ(s, 10u);
  }
}

TEST(CVMutexTest, UnboundedLockPollsUntilTheHolderLetsGo) {
  CVMutex m;
  m.Create();
  Holder holder(m);
  RecordingTicks ticks;
  ticks.onSleep = [&](size_t n) {
    // Release waits for the actual unlock, so the try after the third sleep must succeed and the
    // count is exactly 3.
    if (n == 3) holder.Release();
  };
  EXPECT_EQ(m.Lock(), 1);
  EXPECT_EQ(ticks.sleeps.size(), 3u);
  m.Unlock();
}

TEST(CVEventTest, ManualResetStaysSetAndAutoResetLetsOneWaiterThrough) {
  CVEvent manual;
  EXPECT_EQ(manual.SetEvent(), 0) << "no event yet";
  EXPECT_EQ(manual.Wait(0), 0);
  // Argument 0 makes a manual-reset event, which stays set through any number of waits until
  // ResetEvent. Argument 1, further down, makes one that the first successful wait clears.
  ASSERT_EQ(manual.CreateEvent(0), 1);
  EXPECT_EQ(manual.Wait(0), 0);
  manual.SetEvent();
  EXPECT_EQ(manual.Wait(0), 1);
  EXPECT_EQ(manual.Wait(5), 1);
  manual.ResetEvent();
  EXPECT_EQ(manual.Wait(0), 0);

  CVEvent autoReset;
  ASSERT_EQ(autoReset.CreateEvent(1), 1);
  autoReset.SetEvent();
  EXPECT_EQ(autoReset.Wait(0), 1);
  EXPECT_EQ(autoReset.Wait(0), 0);
}

TEST(CVEventTest, SetWakesABlockedWaiter) {
  CVEvent ev;
  ev.CreateEvent(0);
  int got = -1;
  std::thread waiter([&] { got = ev.Wait(); });
  // The waiter may arrive before or after this call; a manual-reset event stays set, so both
  // orders end with 1.
  ev.SetEvent();
  waiter.join();
  EXPECT_EQ(got, 1);
}

TEST(CVEventTest, ClosingWakesWaitersAndFreesOnlyAfterTheyLeft) {
  CVEvent ev;
  ev.CreateEvent(0);
  std::atomic<int> done{0};
  std::thread waiters[3];
  for (auto& t : waiters)
    t = std::thread([&] {
      EXPECT_EQ(ev.Wait(), 0);
      ++done;
    });
  // Nothing ensures that the three threads are already blocked here. One that arrives after the
  // close must get 0 as well.
  EXPECT_EQ(ev.CloseEvent(), 1);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(ev.GetHandle(), nullptr);
  EXPECT_EQ(ev.CloseEvent(), 0);
  EXPECT_EQ(ev.ResetEvent(), 0);
}

TEST(CVEventTest, CreatingAgainReplacesTheEventWithAClearOne) {
  CVEvent ev;
  ev.CreateEvent(0);
  ev.SetEvent();
  ASSERT_EQ(ev.CreateEvent(0), 1);
  EXPECT_EQ(ev.Wait(0), 0);
}

namespace {
unsigned int WaitOnEvent(void* p) {
  static_cast<CVEvent*>(p)->Wait();
  return 0;
}
unsigned int Count(void* p) {
  ++*static_cast<std::atomic<int>*>(p);
  return 0;
}
}  // namespace

TEST(CVThreadTest, RunsOneThreadPerRecordAndJoinsEveryThreadItStarted) {
  CVEvent gate;
  gate.CreateEvent(0);
  CVThread t;
  ASSERT_EQ(t.CreateThread(WaitOnEvent, &gate), 1);
  EXPECT_NE(t.GetHandle(), nullptr);
  std::atomic<int> runs{0};
  EXPECT_EQ(t.CreateThread(Count, &runs), 0) << "a second thread while the record is held";
  // Gives up the record without stopping the thread, which goes on waiting on the gate. That frees
  // the object to start another one.
  EXPECT_EQ(t.TerminateThread(), 1);
  EXPECT_EQ(t.TerminateThread(), 0);
  ASSERT_EQ(t.CreateThread(Count, &runs), 1) << "first thread still runs, record released";
  // Must come before Join, which waits for both threads, and the first is still blocked on this
  // event.
  gate.SetEvent();
  t.Join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(t.GetHandle(), nullptr);
}

TEST(CVThreadTest, StackSizeIsKeptOnlyForPositiveValues) {
  CVEvent gate;
  gate.CreateEvent(0);
  CVThread t;
  EXPECT_EQ(t.GetThreadStackSize(), 0);
  EXPECT_EQ(t.SetThreadStackSize(0), 0);
  EXPECT_EQ(t.SetThreadStackSize(1 << 20), 1);
  // A refused size leaves the earlier one in place, so 1 << 20 is still reported after the thread
  // has started.
  EXPECT_EQ(t.SetThreadStackSize(-5), 0);
  ASSERT_EQ(t.CreateThread(WaitOnEvent, &gate), 1);
  EXPECT_EQ(t.GetThreadStackSize(), 1 << 20);
  gate.SetEvent();
}

namespace {
unsigned int EndEarly(void* p) {
  ++*static_cast<std::atomic<int>*>(p);
  // The thread ends inside this call, which is why no return value follows.
  CVThread::TerminateSelf();
}
}  // namespace

TEST(CVThreadTest, AThreadThatEndsItselfIsStillJoined) {
  std::atomic<int> runs{0};
  CVThread t;
  ASSERT_EQ(t.CreateThread(EndEarly, &runs), 1);
  t.Join();
  EXPECT_EQ(runs.load(), 1);
}

TEST(CVSpinLockTest, ExcludesOtherThreads) {
  CVSpinLock lock;
  EXPECT_FALSE(lock.Lock()) << "not created";
  ASSERT_EQ(lock.Create(), 1);
  // A plain long on purpose: without mutual exclusion, overlapping increments would get lost and
  // the total would miss 2 × 20000 = 40000.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      lock.Lock();
      ++counter;
      lock.Unlock();
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
}

TEST(CVRWLockTest, ReadersShareAndAWriterExcludes) {
  CVRWLock rw;
  ASSERT_TRUE(rw.RLock());
  bool otherReader = false;
  // The test thread still holds its read lock here, so this succeeds only if readers can share.
  std::thread([&] {
    otherReader = rw.RLock();
    rw.Unlock();
  }).join();
  EXPECT_TRUE(otherReader);
  EXPECT_EQ(rw.Unlock(), 0);
  // Both read locks have been given back by now; a writer could not get in otherwise. The same
  // Unlock ends read and write locks.
  ASSERT_TRUE(rw.WLock());
  EXPECT_EQ(rw.Unlock(), 0);
}
