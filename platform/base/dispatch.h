// Dispatch queues, groups, semaphores and once-only initialisation.
//
// The main queue runs its work on the main run loop (run_loop.h), so nothing
// queued there runs until the main thread runs that loop. Every other queue
// runs its work on a process-wide pool of worker threads: a serial queue one
// item at a time in the order queued, a concurrent queue as many at once as
// there is work. Pool threads are joined when the process exits.
//
// A sync call that could only wait for itself (onto a serial queue, or the
// main queue, that the caller is already running on, directly or through
// nested sync calls) is refused: it returns false and logs an error instead
// of hanging the process.
//
// Time-outs and delays follow the process clock (clock.h). Work is never run
// with a platform lock held, and no exception escapes into the queues'
// threads (one thrown by a work item is logged).
#pragma once

#include <cstdint>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/clock.h"

namespace korva {

// Counts one unit of background work in DispatchQueue::outstandingWork()
// for as long as it lives: work that runs on threads of its own and will
// post its answer to a queue when done.
class OutstandingWork {
 public:
  OutstandingWork();
  ~OutstandingWork();
  OutstandingWork(const OutstandingWork&) = delete;
  OutstandingWork& operator=(const OutstandingWork&) = delete;
};

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Work = std::function<void()>;
  enum class Kind { Main, Serial, Concurrent };
  enum class Priority { High, Default, Low, Background };

  // The queue served by the main run loop.
  static std::shared_ptr<DispatchQueue> main();
  // The process-wide concurrent queue of the given priority. Priorities are
  // labels only: all global queues share the one pool.
  static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
  // New queues. Work queued on a queue keeps it alive until that work has run.
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  static std::shared_ptr<DispatchQueue> concurrent(std::string label);

  // The queue whose work the caller is running (the innermost one when sync
  // calls nest), the main queue for code on the main thread outside any
  // other queue's work, and null on any other thread.
  static std::shared_ptr<DispatchQueue> current();

  // True when current() is this queue.
  bool isCurrent() const;

  void async(Work work);
  // Runs `work` on this queue and returns when it has finished. Returns false,
  // without running it, when the call would wait for itself (see above).
  bool sync(Work work);
  // Queues `work` on this queue once `delay` of process-clock time has passed.
  void after(Duration delay, Work work);

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

  // Work queued on queues other than the main queue, or waiting for its delay
  // (any queue), that has not finished yet, and other background work that
  // counts itself with an OutstandingWork. Any
  // thread; a snapshot, used by test drivers that step a test clock and must
  // know whether other threads may still post answers to the main loop.
  static std::int64_t outstandingWork();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  struct Token;
  DispatchQueue(const Token&, Kind kind, std::string label);

  // A running work item's place in the chain of queues that wait for it.
  struct Frame {
    const DispatchQueue* queue;
    const Frame* parent;
  };

 private:
  void drainSerial();
  void runFramed(const Work& work, const Frame* parent);
  bool wouldWaitForItself() const;

  const Kind kind_;
  const std::string label_;
  struct SerialState;
  std::unique_ptr<SerialState> serial_;
};

// Counts outstanding work; notify and wait fire when the count is zero.
// Copying is disabled; queued work keeps the group's state alive on its own.
class DispatchGroup {
 public:
  DispatchGroup();
  ~DispatchGroup();
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter();
  // Returns false (and logs) for a leave without a matching enter, which is
  // ignored.
  bool leave();
  // enter(), run `work` on `queue`, leave().
  void async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work);
  // Queues `work` on `queue` once the count is zero (at once if it is now).
  void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work);
  // Waits until the count is zero; with a time-out (process clock), false
  // when it ran out first. A zero time-out tests without waiting.
  bool wait(std::optional<Duration> timeout = std::nullopt);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A counting semaphore. A signal given while nobody waits is kept and ends the
// next wait at once.
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(std::int64_t value = 0);
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

  // Returns true when a waiting thread was woken.
  bool signal();
  // Takes one signal, waiting for it; with a time-out (process clock), false
  // when it ran out first.
  bool wait(std::optional<Duration> timeout = std::nullopt);

 private:
  Monitor monitor_;
  std::int64_t value_;
  std::int64_t waiters_ = 0;
};

// Runs an initialiser exactly once, however many threads call at the same
// time; every caller returns after it has finished.
class Once {
 public:
  void call(const std::function<void()>& init) { std::call_once(flag_, init); }

 private:
  std::once_flag flag_;
};

}  // namespace korva
