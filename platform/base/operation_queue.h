// Operations and the queue that runs them, each on a thread of its own.
//
// Long-lived work (a loop with its own run loop or semaphore waits) runs as an
// Operation subclass whose main() returns when the work is told to end. The
// queue starts a thread per operation at once and joins it after the
// operation and its completion block have ended; destroying the queue waits
// for that. Nothing here cancels or interrupts running code: cancel() only
// sets a flag that main() looks at (or that a subclass acts on).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace korva {

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Marks the operation cancelled. One that has not started yet then ends
  // without running main(); a running one ends when its main() returns.
  // Subclasses that override it call Operation::cancel(). Any thread.
  virtual void cancel();

  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;

  // Runs once on the operation's thread, after the operation counts as
  // finished, so a thread that waits for the operation while holding a lock
  // is not held up by a block that takes that lock. Set it before the
  // operation is added to a queue.
  void setCompletionBlock(std::function<void()> block);

  // Blocks until the operation is finished (not until its completion block
  // has run).
  void waitUntilFinished() const;

 protected:
  Operation();
  // The operation's work, on its own thread.
  virtual void main() = 0;

 private:
  friend class OperationQueue;
  enum class State { Ready, Executing, Finished };
  // Runs main() unless cancelled, then counts as finished. Returns the
  // completion block to run next.
  std::function<void()> start();

  mutable Monitor monitor_;
  State state_ = State::Ready;
  bool cancelled_ = false;
  bool queued_ = false;
  std::function<void()> completion_;
};

// An operation whose work is a function.
class BlockOperation final : public Operation {
 public:
  static std::shared_ptr<BlockOperation> create(std::function<void()> work);
  explicit BlockOperation(std::function<void()> work) : work_(std::move(work)) {}

 protected:
  void main() override;

 private:
  std::function<void()> work_;
};

class OperationQueue {
 public:
  explicit OperationQueue(std::string name = "korva.operation-queue");
  // Waits until every operation and completion block has ended, then joins
  // their threads. Do not destroy a queue while holding a lock that one of
  // its completion blocks takes.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Starts `operation` on a new thread. An operation runs once: adding one
  // that was already added (here or to another queue) is refused.
  bool addOperation(const std::shared_ptr<Operation>& operation);
  std::shared_ptr<Operation> addOperation(std::function<void()> work);

  void cancelAllOperations();

  // Blocks until every operation added so far is finished. It does not wait
  // for completion blocks, so it cannot deadlock against one that needs a
  // lock the caller holds.
  void waitUntilAllOperationsAreFinished();

  // Operations added and not yet finished.
  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;

  const std::string& name() const { return name_; }

 private:
  struct Running {
    std::shared_ptr<Operation> operation;
    std::thread thread;
    bool threadDone = false;
  };
  void joinEnded(std::unique_lock<std::mutex>& lock);

  const std::string name_;
  mutable Monitor monitor_;
  std::list<Running> running_;
};

}  // namespace korva
