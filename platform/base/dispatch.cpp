/*
 * Runs queued work either on the main run loop or on one shared pool of worker threads, and adds
 * groups and semaphores for waiting on it. A queue's async hands a closure to the loop or the
 * pool; a serial queue keeps its own item list, which one pool task at a time empties. A
 * thread-local chain of frames records which queues wait for the running work, and sync reads it
 * before it blocks. Delays pass through a separate run-loop thread that turns them into async
 * calls, and at exit that thread ends before the pool does.
 */
#include "platform/base/dispatch.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"

namespace korva {
namespace {

// On Linux the first thread's id equals the process id, so no thread has to register itself as the
// main one.
bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Worker threads shared by every queue but the main one. Threads are added
// while work waits and no thread is idle, and leave after a while without
// work; the pool joins every thread it started, the last ones at exit.
class ThreadPool {
 public:
  // Lets the threads finish what is queued, then joins them. Work submitted
  // afterwards (by code running during exit) is dropped.
  void shutdown() {
    // Moved out under the lock but joined after its release, because the workers need the lock to
    // take the remaining tasks and to leave.
    std::unordered_map<std::thread::id, std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
      threads.swap(threads_);
    }
    for (auto& [id, t] : threads) t.join();
  }

  void submit(std::function<void()> task) {
    std::vector<std::thread> exited;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        log::warning("dispatch", "work queued during exit was dropped");
        return;
      }
      tasks_.push_back(std::move(task));
      // A notified worker still counts as idle until it holds the lock again, so the whole backlog
      // is compared with idle_. With one idle worker, a first task gives 1 > 1 and starts nothing;
      // a second one queued before that worker wakes gives 2 > 1 and starts a thread.
      if (tasks_.size() > idle_ && threads_.size() < kMaxThreads) {
        // The new thread blocks on mutex_ until this call lets go, so its entry is in threads_
        // before it can add its id to finished_.
        std::thread t([this] { workerLoop(); });
        auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      }
      cv_.notify_one();
      // A thread cannot join itself, so one that leaves for lack of work only notes its id, and a
      // later submit collects it here.
      for (auto id : finished_) {
        auto it = threads_.find(id);
        if (it != threads_.end()) {
          exited.push_back(std::move(it->second));
          threads_.erase(it);
        }
      }
      finished_.clear();
    }
    // Joined without the lock, so that other submitters and workers are not held up meanwhile.
    for (auto& t : exited) t.join();
  }

 private:
  static constexpr std::size_t kMaxThreads = 128;
  static constexpr std::chrono::seconds kIdleExit{10};

  void workerLoop() {
    pthread_setname_np(pthread_self(), "korva-dispatch");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (tasks_.empty() && !stopping_) {
        ++idle_;
        bool woke = cv_.wait_for(lock, kIdleExit, [this] { return !tasks_.empty() || stopping_; });
        --idle_;
        // The lock is held again at this point, so a submit cannot slip in between: either the
        // predicate saw its task, or it no longer finds this thread counted in idle_.
        if (!woke && !stopping_) {
          finished_.push_back(std::this_thread::get_id());
          return;
        }
      }
      if (tasks_.empty()) return;  // stopping, nothing left
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release what it captured before taking the lock
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The pool object outlives its threads and every static: only its threads
// are ended at exit, by this guard's destructor.
ThreadPool& pool() {
  static ThreadPool* p = new ThreadPool;
  static struct Joiner {
    ~Joiner() { p->shutdown(); }
  } joiner;
  return *p;
}

// One thread with a run loop that turns delays into queued work.
class DelayThread {
 public:
  DelayThread() {
    pool();  // the pool must outlive this thread, which submits to it
    std::promise<std::shared_ptr<RunLoop>> ready;
    thread_ = std::thread([&ready] {
      pthread_setname_np(pthread_self(), "korva-delay");
      // The loop is obtained on the thread that will run it and passed back through the promise;
      // the constructor blocks until it arrives, so loop_ is set before anyone can schedule a
      // delay.
      auto loop = RunLoop::current();
      ready.set_value(loop);
      loop->run();
    });
    loop_ = ready.get_future().get();
  }
  // Ends the thread; its loop then drops delays scheduled later.
  void shutdown() {
    loop_->stop();
    thread_.join();
  }
  RunLoop& loop() { return *loop_; }

 private:
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
};

DelayThread& delayThread() {
  static DelayThread* d = new DelayThread;
  // Local statics are destroyed in reverse order of construction. The DelayThread constructor has
  // already called pool(), so the pool's guard is older and this one runs first at exit.
  static struct Joiner {
    ~Joiner() { d->shutdown(); }
  } joiner;
  return *d;
}

thread_local const DispatchQueue::Frame* t_frame = nullptr;

std::atomic<std::int64_t> g_outstanding{0};

// Queued work counts from its hand-over until it has run (or was dropped),
// whichever way it leaves.
using OutstandingMark = OutstandingWork;

// Sets the running work's frame for the current thread while alive.
class FrameScope {
 public:
  explicit FrameScope(const DispatchQueue::Frame* frame) : saved_(t_frame) { t_frame = frame; }
  ~FrameScope() { t_frame = saved_; }

 private:
  const DispatchQueue::Frame* saved_;
};

// Gives the innermost frame on this thread. The main thread outside any work item gets a static
// frame for the main queue, so a sync from there still records that the main queue is waiting.
const DispatchQueue::Frame* callerChain() {
  if (t_frame) return t_frame;
  if (onMainThread()) {
    static const DispatchQueue::Frame mainFrame{DispatchQueue::main().get(), nullptr};
    return &mainFrame;
  }
  return nullptr;
}

// Completion of one sync call, waited for by the calling thread.
struct SyncDone {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  void finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    // Notified with the mutex held: the object lives on the waiter's stack, and the waiter could
    // otherwise see `done`, return and destroy cv during this call.
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
};

}  // namespace

// Defined only here, so code elsewhere cannot build one and must use the factories. Every queue is
// thus owned by a shared_ptr, which shared_from_this() needs.
struct DispatchQueue::Token {};

struct DispatchQueue::SerialState {
  struct Item {
    Work work;
    const Frame* parent;
  };
  std::mutex mutex;
  std::deque<Item> items;
  // True from the hand-over of a drain task until that task finds `items` empty. Both are changed
  // under `mutex`, so an item is never added behind a drainer that has already decided to stop.
  bool draining = false;
};

DispatchQueue::DispatchQueue(const Token&, Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)) {
  if (kind_ == Kind::Serial) serial_ = std::make_unique<SerialState>();
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(
      std::make_shared<DispatchQueue>(Token{}, Kind::Main, "com.korva.main-queue"));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
  // The order must match Priority, whose value is the index: Low is 2 and picks the third queue.
  static auto* queues = new std::shared_ptr<DispatchQueue>[4] {
    std::make_shared<DispatchQueue>(Token{}, Kind::Concurrent, "com.korva.global.high"),
        std::make_shared<DispatchQueue>(Token{}, Kind::Concurrent, "com.korva.global.default"),
        std::make_shared<DispatchQueue>(Token{}, Kind::Concurrent, "com.korva.global.low"),
        std::make_shared<DispatchQueue>(Token{}, Kind::Concurrent, "com.korva.global.background"),
  };
  return queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_shared<DispatchQueue>(Token{}, Kind::Serial, std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label) {
  return std::make_shared<DispatchQueue>(Token{}, Kind::Concurrent, std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
  const Frame* frame = callerChain();
  if (!frame) return nullptr;
  return std::const_pointer_cast<DispatchQueue>(frame->queue->shared_from_this());
}

bool DispatchQueue::isCurrent() const {
  const Frame* frame = callerChain();
  return frame && frame->queue == this;
}

// Walks outward through the queues blocked on the current work. If work on serial queue A syncs
// onto B and that work syncs onto A, the chain reads B, A; A is found and the call refused, since
// A cannot advance until B's item ends.
bool DispatchQueue::wouldWaitForItself() const {
  if (kind_ == Kind::Concurrent) return false;
  // Main-queue work needs this very thread, so blocking it would hang whatever the frames say.
  if (kind_ == Kind::Main && onMainThread()) return true;
  for (const Frame* f = callerChain(); f; f = f->parent) {
    if (f->queue == this) return true;
  }
  return false;
}

// The frame lives on this stack, while its parents belong to callers that are blocked in sync or
// lie further up the same stack, so the raw pointers hold as long as the work runs. Work started
// by async has a null parent because nobody waits for it.
void DispatchQueue::runFramed(const Work& work, const Frame* parent) {
  Frame frame{this, parent};
  FrameScope scope(&frame);
  log::runCatching("dispatch", label_, work);
}

void DispatchQueue::async(Work work) {
  auto self = shared_from_this();
  switch (kind_) {
    case Kind::Main:
      RunLoop::main()->perform([self, work = std::move(work)] { self->runFramed(work, nullptr); });
      return;
    case Kind::Concurrent:
      // The mark cannot be copied but std::function requires copyable captures, hence the
      // shared_ptr. The count drops when the last copy of the closure goes.
      pool().submit([self, work = std::move(work), mark = std::make_shared<OutstandingMark>()] {
        self->runFramed(work, nullptr);
      });
      return;
    case Kind::Serial: {
      std::lock_guard<std::mutex> lock(serial_->mutex);
      serial_->items.push_back(
          {[work = std::move(work), mark = std::make_shared<OutstandingMark>()] { work(); },
           nullptr});
      if (!serial_->draining) {
        serial_->draining = true;
        pool().submit([self] { self->drainSerial(); });
      }
      return;
    }
  }
}

void DispatchQueue::drainSerial() {
  for (;;) {
    // Declared inside the loop so that each item's captures and mark are released before the next
    // one is taken, and without the serial mutex held.
    SerialState::Item item;
    {
      std::lock_guard<std::mutex> lock(serial_->mutex);
      if (serial_->items.empty()) {
        serial_->draining = false;
        return;
      }
      item = std::move(serial_->items.front());
      serial_->items.pop_front();
    }
    runFramed(item.work, item.parent);
  }
}

bool DispatchQueue::sync(Work work) {
  if (wouldWaitForItself()) {
    log::error("dispatch",
               "refused a sync call onto " + label_ + " from work that it would wait for");
    return false;
  }
  const Frame* parent = callerChain();
  if (kind_ == Kind::Concurrent) {
    // A concurrent queue has no order to keep, so the work runs right here on the calling thread
    // and no pool thread is needed.
    runFramed(work, parent);
    return true;
  }
  SyncDone done;
  auto self = shared_from_this();
  // Capturing by reference works because this call stays in done.wait() until the work has ended.
  // The Finish destructor signals that even when the work throws; runFramed then logs the
  // exception and sync still returns true.
  Work wrapped = [&work, &done] {
    struct Finish {
      SyncDone& d;
      ~Finish() { d.finish(); }
    } finish{done};
    work();
  };
  if (kind_ == Kind::Main) {
    // When the loop does not take the work, nothing would ever signal `done`, so the call must
    // return instead of waiting.
    if (!RunLoop::main()->perform(
            [self, wrapped = std::move(wrapped), parent] { self->runFramed(wrapped, parent); })) {
      return false;
    }
  } else {
    std::lock_guard<std::mutex> lock(serial_->mutex);
    serial_->items.push_back({std::move(wrapped), parent});
    if (!serial_->draining) {
      serial_->draining = true;
      pool().submit([self] { self->drainSerial(); });
    }
  }
  done.wait();
  return true;
}

void DispatchQueue::after(Duration delay, Work work) {
  auto self = shared_from_this();
  // Held until the delayed closure is destroyed, by which time async has made its own mark for a
  // pool-backed queue. The count therefore does not touch zero between the delay and the queueing.
  auto mark = std::make_shared<OutstandingMark>();
  delayThread().loop().performAfter(
      delay, [self, work = std::move(work), mark]() mutable { self->async(std::move(work)); });
}

std::int64_t DispatchQueue::outstandingWork() { return g_outstanding.load(); }

OutstandingWork::OutstandingWork() { g_outstanding.fetch_add(1); }
OutstandingWork::~OutstandingWork() { g_outstanding.fetch_sub(1); }

// ---- DispatchGroup ---------------------------------------------------------

struct DispatchGroup::State {
  Monitor monitor;
  std::int64_t count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Work>> notifications;

  // The leave that brings the count to zero takes the whole notification list under the lock, so
  // each entry is queued once. Queueing happens after the release, keeping the monitor out of the
  // queues' own locking.
  bool leave() {
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Work>> ready;
    {
      auto lock = monitor.lock();
      if (count == 0) return false;
      if (--count == 0) {
        ready.swap(notifications);
        monitor.notifyAll();
      }
    }
    for (auto& [queue, work] : ready) queue->async(std::move(work));
    return true;
  }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
  auto lock = state_->monitor.lock();
  ++state_->count;
}

bool DispatchGroup::leave() {
  if (state_->leave()) return true;
  log::error("dispatch", "group left more often than entered; ignored");
  return false;
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work) {
  // Entered before queueing; otherwise a wait or notify right after this call could still see a
  // count of zero.
  enter();
  queue->async([state = state_, work = std::move(work)] {
    // A destructor does the leave so that work that throws is balanced too. The captured state
    // lets this happen after the group object is gone.
    struct Leave {
      State& s;
      ~Leave() { s.leave(); }
    } leave{*state};
    work();
  });
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchQueue::Work work) {
  {
    auto lock = state_->monitor.lock();
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

bool DispatchGroup::wait(std::optional<Duration> timeout) {
  std::optional<TimePoint> deadline;
  if (timeout) deadline = deadlineAfter(*timeout);
  auto lock = state_->monitor.lock();
  // The count is tested before the deadline, so a group that is already empty gives true even with
  // a zero time-out. The loop repeats both tests after each wake-up.
  while (state_->count > 0) {
    if (deadline && Clock::now() >= *deadline) return false;
    state_->monitor.wait(lock, deadline);
  }
  return true;
}

// ---- DispatchSemaphore -----------------------------------------------------

DispatchSemaphore::DispatchSemaphore(std::int64_t value) : value_(value) {}

bool DispatchSemaphore::signal() {
  auto lock = monitor_.lock();
  ++value_;
  bool wakes = waiters_ > 0;
  // Wakes all waiters though one signal serves one of them. With value 0 and three waiting, the
  // value becomes 1, the first to get the lock takes it back to 0 and the other two wait again.
  if (wakes) monitor_.notifyAll();
  return wakes;
}

bool DispatchSemaphore::wait(std::optional<Duration> timeout) {
  std::optional<TimePoint> deadline;
  if (timeout) deadline = deadlineAfter(*timeout);
  auto lock = monitor_.lock();
  ++waiters_;
  // A negative start value has to be worked off first: from -1, one signal gives 0 and still
  // blocks, and the second gives 1 and lets one wait through.
  while (value_ <= 0) {
    if (deadline && Clock::now() >= *deadline) {
      --waiters_;
      return false;
    }
    monitor_.wait(lock, deadline);
  }
  --waiters_;
  --value_;
  return true;
}

}  // namespace korva
