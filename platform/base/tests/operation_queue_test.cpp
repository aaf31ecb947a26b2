/*
 * Checks that OperationQueue runs operations side by side on threads of their own, and in what
 * order an operation finishes, runs its completion block and is waited for. LoopOperation stands
 * in for long-running work: main() publishes its run loop, fulfils started and blocks in run()
 * until stop(). Such an operation has to be stopped before the queue is waited for, since the wait
 * would otherwise not end.
 */
#include "platform/base/operation_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/dispatch.h"
#include "platform/base/run_loop.h"

namespace korva {
namespace {

// A long-lived operation in the usual shape: its own run loop, ended by stop().
class LoopOperation : public Operation {
 public:
  // cancel() comes before the lock, and main() checks isCancelled() under the same lock before it
  // sets loop_. So either main() sees the cancel and returns, or stop() finds the loop and stops
  // it; a stop landing just before run() still ends that run.
  void stop() {
    cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_) loop_->stop();
  }
  // Stays unfulfilled when main() returns early, so wait on it only for an operation that was not
  // stopped beforehand.
  std::promise<std::thread::id> started;

 protected:
  void main() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (isCancelled()) return;
      loop_ = RunLoop::current();
    }
    started.set_value(std::this_thread::get_id());
    loop_->run();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<RunLoop> loop_;
};

TEST(OperationQueue, RunsEachOperationOnAThreadOfItsOwnAtTheSameTime) {
  OperationQueue queue;
  std::vector<std::shared_ptr<LoopOperation>> ops;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 4; ++i) {
    ops.push_back(std::make_shared<LoopOperation>());
    ASSERT_TRUE(queue.addOperation(ops.back()));
  }
  // Each operation stays in its loop until stopped, so a queue running them one by one would hang
  // here on the second.
  for (auto& op : ops) threads.insert(op->started.get_future().get());  // all four run at once
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(queue.operationCount(), 4u);
  for (auto& op : ops) op->stop();
  queue.waitUntilAllOperationsAreFinished();
  for (auto& op : ops) EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueue, CompletionBlockRunsAfterTheOperationCountsAsFinished) {
  OperationQueue queue;
  auto op = BlockOperation::create([] {});
  std::promise<bool> finishedInCompletion;
  op->setCompletionBlock(
      [&, raw = op.get()] { finishedInCompletion.set_value(raw->isFinished()); });
  queue.addOperation(op);
  EXPECT_TRUE(finishedInCompletion.get_future().get());
}

TEST(OperationQueue, WaitUntilAllFinishedDoesNotDeadlockWithACompletionBlockNeedingTheWaitersLock) {
  std::mutex managerLock;
  std::atomic<bool> completionRan{false};
  {
    OperationQueue queue;
    auto gather = std::make_shared<LoopOperation>();
    gather->setCompletionBlock([&] {
      std::lock_guard<std::mutex> lock(managerLock);
      completionRan = true;
    });
    queue.addOperation(gather);
    gather->started.get_future().wait();
    {
      std::lock_guard<std::mutex> lock(managerLock);  // as a stop under the manager's lock
      gather->stop();
      // The completion block needs managerLock, which is held here, so this wait must end once the
      // operation is finished and not wait for its block.
      queue.waitUntilAllOperationsAreFinished();
      EXPECT_TRUE(gather->isFinished());
    }
  }  // the queue's destructor waits for the completion block and joins
  EXPECT_TRUE(completionRan);
}

TEST(OperationQueue, OperationCancelledBeforeItStartsEndsAtOnceWithoutRunning) {
  OperationQueue queue;
  auto op = std::make_shared<LoopOperation>();
  op->stop();  // before it was ever added, as a stop that comes first
  std::promise<void> completed;
  op->setCompletionBlock([&] { completed.set_value(); });
  ASSERT_TRUE(queue.addOperation(op));
  completed.get_future().wait();
  EXPECT_TRUE(op->isFinished());
  EXPECT_TRUE(op->isCancelled());
  EXPECT_FALSE(queue.addOperation(op));  // an operation runs once
}

}  // namespace
}  // namespace korva
