/*
 * Takes operations to Finished on threads that a queue starts, tracks and joins. addOperation
 * files a list entry; its thread calls start(), wakes the queue's waiters, runs the completion
 * block and marks the entry done, and joinEnded later collects it. An operation's monitor guards
 * its state and the queue's guards the list; where both are held, the queue's is taken first.
 */
#include "platform/base/operation_queue.h"

#include <pthread.h>

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/base/log.h"

namespace korva {

Operation::Operation() = default;

Operation::~Operation() = default;

void Operation::cancel() {
  auto lock = monitor_.lock();
  cancelled_ = true;
}

bool Operation::isCancelled() const {
  auto lock = monitor_.lock();
  return cancelled_;
}

bool Operation::isExecuting() const {
  auto lock = monitor_.lock();
  return state_ == State::Executing;
}

bool Operation::isFinished() const {
  auto lock = monitor_.lock();
  return state_ == State::Finished;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  auto lock = monitor_.lock();
  completion_ = std::move(block);
}

// Blocks for good when called from the operation's own main(), or for an operation no queue has
// taken, since only start() sets Finished.
void Operation::waitUntilFinished() const {
  auto lock = monitor_.lock();
  while (state_ != State::Finished) monitor_.wait(lock);
}

std::function<void()> Operation::start() {
  bool run = false;
  {
    auto lock = monitor_.lock();
    // Reading the flag and entering Executing under one lock means a cancel() comes either before,
    // and main() is skipped, or after, and is left for main() to notice.
    run = !cancelled_;
    if (run) state_ = State::Executing;
  }
  if (run) log::runCatching("operation", "an operation", [this] { main(); });
  auto lock = monitor_.lock();
  state_ = State::Finished;
  monitor_.notifyAll();
  return std::move(completion_);
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> work) {
  return std::make_shared<BlockOperation>(std::move(work));
}

void BlockOperation::main() {
  if (work_) work_();
}

OperationQueue::OperationQueue(std::string name) : name_(std::move(name)) {}

OperationQueue::~OperationQueue() {
  auto lock = monitor_.lock();
  while (!running_.empty()) {
    // joinEnded lets go of the lock while joining; a thread that ended
    // meanwhile has already notified, so look again before waiting.
    if (std::any_of(running_.begin(), running_.end(),
                    [](const Running& r) { return r.threadDone; })) {
      joinEnded(lock);
    } else {
      monitor_.wait(lock);
    }
  }
}

void OperationQueue::joinEnded(std::unique_lock<std::mutex>& lock) {
  std::list<Running> ended;
  for (auto it = running_.begin(); it != running_.end();) {
    // Taken before the splice, which moves the node: stepping on from it afterwards would walk the
    // other list.
    auto next = std::next(it);
    if (it->threadDone) ended.splice(ended.end(), running_, it);
    it = next;
  }
  if (ended.empty()) return;
  lock.unlock();
  for (auto& r : ended) r.thread.join();
  ended.clear();  // operations are released outside the lock
  lock.lock();
}

bool OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
  if (!operation) return false;
  {
    auto opLock = operation->monitor_.lock();
    if (operation->queued_) {
      log::error("operation", "an operation can be added to a queue only once");
      return false;
    }
    operation->queued_ = true;
  }
  auto lock = monitor_.lock();
  joinEnded(lock);
  running_.push_back(Running{operation, {}, false});
  // A list keeps its nodes in place, even when spliced, so the thread can use this pointer until
  // it has set threadDone.
  Running* slot = &running_.back();
  // Under a test clock, steps wait for the operation's setting up.
  const auto started = TestClock::countStart();
  slot->thread = std::thread([this, slot, operation, started] {
    TestClock::adoptStart(started);
    // Linux allows a thread name 16 bytes with its final NUL, hence 15.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    auto completion = operation->start();
    {
      auto l = monitor_.lock();
      monitor_.notifyAll();  // the operation is finished
    }
    if (completion) log::runCatching("operation", "a completion block", completion);
    completion = nullptr;
    auto l = monitor_.lock();
    slot->threadDone = true;
    monitor_.notifyAll();
  });
  return true;
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> work) {
  auto operation = BlockOperation::create(std::move(work));
  addOperation(operation);
  return operation;
}

void OperationQueue::cancelAllOperations() {
  // Works on a copied list, so cancel() overrides run without the queue's lock; operations added
  // after the copy are not cancelled.
  for (auto& operation : operations()) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  auto lock = monitor_.lock();
  for (;;) {
    // This may let go of the lock, so it goes before the check. From the check to the wait the
    // lock is held, and a thread that finishes in between cannot notify until the wait has begun.
    joinEnded(lock);
    bool allFinished = true;
    for (auto& r : running_) {
      if (!r.operation->isFinished()) allFinished = false;
    }
    if (allFinished) return;
    monitor_.wait(lock);
  }
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  auto lock = monitor_.lock();
  std::vector<std::shared_ptr<Operation>> result;
  for (auto& r : running_) {
    if (!r.operation->isFinished()) result.push_back(r.operation);
  }
  return result;
}

std::size_t OperationQueue::operationCount() const { return operations().size(); }

}  // namespace korva
