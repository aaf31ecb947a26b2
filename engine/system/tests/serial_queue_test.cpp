/*
 * Checks the order, states and lifetime of tasks run by CVSerialQueue. A StepTask logs its number
 * in g_order when it runs, and one given the fixture's gate blocks in Main() until the test sets
 * the event, which holds back everything pushed after it. The tests use that pause to look at
 * waiting tasks, cancel them or destroy the queue, then open the gate and compare the order, the
 * states and the count of destroyed tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/system/CVEvent.h"
#include "engine/system/CVSerialQueue.h"
#include "engine/system/tests/manual_ticks.h"

using namespace _korva_vi;
using korva_test::Eventually;

namespace {

std::mutex g_mutex;
std::vector<int> g_order;
std::atomic<int> g_destroyed{0};

class StepTask : public CVTask {
 public:
  explicit StepTask(int n, CVEvent* gate = nullptr, bool cancelInside = false)
      : m_n(n), m_gate(gate), m_cancelInside(cancelInside) {}
  ~StepTask() override { ++g_destroyed; }
  void Main() override {
    ranOn = std::this_thread::get_id();
    entered = true;
    if (m_gate) m_gate->Wait();
    // Cancelling from inside does not cut Main() short: the number is still logged, and only the
    // final state becomes VTASK_CANCELLED.
    if (m_cancelInside) Cancel();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.push_back(m_n);
  }
  // Not atomic, so read it only once the queue has gone idle, as the first test does.
  std::thread::id ranOn;
  std::atomic<bool> entered{false};

 private:
  int m_n;
  CVEvent* m_gate;
  bool m_cancelInside;
};

class SerialQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_order.clear();
    g_destroyed = 0;
    gate.CreateEvent(0);
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_order;
  }
  CVEvent gate;
};

}  // namespace

TEST_F(SerialQueueTest, RunsTasksInPushOrderOneAtATimeOffThePushingThread) {
  CVSerialQueue queue;
  EXPECT_FALSE(queue.IsBusy());
  CVPtrRef<StepTask> t1(new StepTask(1, &gate)), t2(new StepTask(2)),
      t3(new StepTask(3, nullptr, true));
  EXPECT_EQ(t1->GetState(), VTASK_NEW);
  queue.PushTask(t1.Get());
  queue.PushTask(t2.Get());
  queue.PushTask(t3.Get());
  EXPECT_TRUE(queue.IsBusy());
  ASSERT_TRUE(Eventually([&] { return t1->GetState() == VTASK_RUNNING; }));
  EXPECT_EQ(t2->GetState(), VTASK_QUEUED) << "waits its turn";
  gate.SetEvent();
  ASSERT_TRUE(Eventually([&] { return !queue.IsBusy(); }));
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(t1->GetState(), VTASK_FINISHED);
  EXPECT_EQ(t2->GetState(), VTASK_FINISHED);
  EXPECT_EQ(t3->GetState(), VTASK_CANCELLED) << "cancelled while it ran";
  for (auto* t : {t1.Get(), t2.Get(), t3.Get()}) EXPECT_NE(t->ranOn, std::this_thread::get_id());
}

TEST_F(SerialQueueTest, ACancelledTaskIsSkippedAndAQueuedTaskOutlivesItsOwner) {
  CVSerialQueue queue;
  CVPtrRef<StepTask> blocker(new StepTask(1, &gate)), skipped(new StepTask(2));
  queue.PushTask(blocker.Get());
  {
    CVPtrRef<StepTask> unowned(new StepTask(3));
    queue.PushTask(unowned.Get());
  }
  queue.PushTask(skipped.Get());
  skipped->Cancel();
  EXPECT_EQ(g_destroyed.load(), 0) << "a queued task lives until its turn";
  gate.SetEvent();
  ASSERT_TRUE(Eventually([&] { return !queue.IsBusy(); }));
  EXPECT_EQ(Order(), (std::vector<int>{1, 3}));
  EXPECT_EQ(skipped->GetState(), VTASK_CANCELLED);
  // Task 3 is the one destroyed, as the test still holds the other two. Its end may come just
  // after the queue reports idle, hence the wait.
  ASSERT_TRUE(Eventually([] { return g_destroyed.load() == 1; }));
  blocker.Reset(nullptr);
  EXPECT_EQ(g_destroyed.load(), 2) << "the last reference of a finished task destroys it";
}

TEST_F(SerialQueueTest, DestroyingTheQueueSkipsPendingTasksAndWaitsForTheRunningOne) {
  auto* queue = new CVSerialQueue();
  CVSerialQueueImpl* impl = queue->Impl();
  CVPtrRef<StepTask> running(new StepTask(1, &gate));
  std::vector<CVPtrRef<StepTask>> pending;
  queue->PushTask(running.Get());
  for (int n = 2; n <= 4; ++n) {
    pending.emplace_back(new StepTask(n));
    queue->PushTask(pending.back().Get());
  }
  // Deleting the queue before the task is inside Main() could catch it still pending and cancel it
  // with the others.
  ASSERT_TRUE(Eventually([&] { return running->entered.load(); }));
  // The delete does not return while the task runs, so another thread must open the gate; opened
  // before the delete, it would let task 2 start.
  std::thread releaser([&] {
    // The queue is being destroyed (it has stopped) before the task may end.
    Eventually([&] { return impl->IsStopping(); });
    gate.SetEvent();
  });
  delete queue;
  releaser.join();
  EXPECT_EQ(running->GetState(), VTASK_FINISHED);
  for (auto& t : pending) EXPECT_EQ(t->GetState(), VTASK_CANCELLED);
  EXPECT_EQ(Order(), std::vector<int>{1});
}

TEST(CVPtrRefTest, ResetWithTheHeldPointerChangesNoCount) {
  struct Counted : CVRefCount<Counted> {};
  auto* raw = new Counted();
  CVPtrRef<Counted> a(raw);
  CVPtrRef<Counted> b = a;
  EXPECT_EQ(raw->GetRefCount(), 2);
  // The holders a and b make the count 2; a Reset() that took a reference without giving one back
  // would show 3.
  a.Reset(raw);
  EXPECT_EQ(raw->GetRefCount(), 2);
  b.Reset(nullptr);
  EXPECT_EQ(raw->GetRefCount(), 1);
}
