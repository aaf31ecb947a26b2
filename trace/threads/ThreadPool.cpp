/*
 * Tasks travel as plain pointers: adding one queues it and sets an event, the dispatcher thread
 * wakes and gives the queue's front to an idle worker, and the worker runs it, clears its slot and
 * sets the same event again. The worker list and the queue have separate mutexes; where both are
 * held, the list's is taken first. An event remembers a set made before the wait, so neither side
 * needs to know whether the other is already sleeping. On shutdown the dispatcher ends first, then
 * the workers are joined and deleted.
 */
#include "trace/threads/ThreadPool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tracesdk {

namespace {

[[noreturn]] void fatal(const char* function, int line, int error) {
  std::fprintf(stderr, "%s:%s:%d: thread error %d\n", __FILE__, function, line, error);
  std::abort();
}

// The pthread calls return their error number instead of setting errno, so the result itself is
// tested and reported.
void check(int result, const char* function, int line) {
  if (result != 0) fatal(function, line, result);
}

// A macro, so that __func__ and __LINE__ name the calling place and not check().
#define KORVA_CHECK(call) check((call), __func__, __LINE__)

class Lock {
 public:
  explicit Lock(ThreadMutex& mutex) : mutex_(mutex) { KORVA_CHECK(mutex_.lock()); }
  ~Lock() { mutex_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  ThreadMutex& mutex_;
};

}  // namespace

// ---- Thread -------------------------------------------------------------------------

void Thread::start(ThreadTask& task) {
  // joinable_ stays true after the task has ended, so a Thread can be started again only after
  // join().
  if (task_ != nullptr || joinable_) fatal(__func__, __LINE__, EBUSY);
  task_ = &task;
  KORVA_CHECK(pthread_create(&handle_, nullptr, &Thread::run, this));
  joinable_ = true;
}

void* Thread::run(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->task_->execute();
  thread->task_ = nullptr;
  return nullptr;
}

void Thread::join() {
  if (!joinable_) return;
  KORVA_CHECK(pthread_join(handle_, nullptr));
  joinable_ = false;
}

// ---- ThreadMutex --------------------------------------------------------------------

ThreadMutex::ThreadMutex() { KORVA_CHECK(pthread_mutex_init(&mutex_, nullptr)); }
ThreadMutex::~ThreadMutex() { pthread_mutex_destroy(&mutex_); }
int ThreadMutex::lock() { return pthread_mutex_lock(&mutex_); }
int ThreadMutex::unlock() { return pthread_mutex_unlock(&mutex_); }

// ---- ThreadEvent --------------------------------------------------------------------

ThreadEvent::ThreadEvent(bool autoReset) : autoReset_(autoReset) {
  KORVA_CHECK(pthread_mutex_init(&mutex_, nullptr));
  KORVA_CHECK(pthread_cond_init(&cond_, nullptr));
}

ThreadEvent::~ThreadEvent() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void ThreadEvent::wait() {
  KORVA_CHECK(pthread_mutex_lock(&mutex_));
  while (!signalled_) KORVA_CHECK(pthread_cond_wait(&cond_, &mutex_));
  // Cleared while the mutex is still held: set() wakes every waiter, but the first one through
  // resets the flag and the others go back to waiting.
  if (autoReset_) signalled_ = false;
  KORVA_CHECK(pthread_mutex_unlock(&mutex_));
}

// Sets are not counted: two of them before a wait on an auto-reset event let only one wait
// through. Callers therefore reread the shared state after waking.
void ThreadEvent::set() {
  int locked = pthread_mutex_lock(&mutex_);
  if (locked != 0) {
    std::fputs("error ", stdout);
    fatal(__func__, __LINE__, locked);
  }
  signalled_ = true;
  KORVA_CHECK(pthread_cond_broadcast(&cond_));
  KORVA_CHECK(pthread_mutex_unlock(&mutex_));
}

// ---- ThreadWorker -------------------------------------------------------------------

ThreadWorker::ThreadWorker() = default;

void ThreadWorker::start() {
  thread_.start(*this);
  started_.wait();
}

void ThreadWorker::execute() {
  started_.set();
  for (;;) {
    work_.wait();
    ThreadTask* task = nullptr;
    bool stop = false;
    {
      // Task and stop flag are read under one lock, since a hand-over and a kill in quick
      // succession may merge into a single wake of work_, which must then see both.
      Lock lock(state_);
      task = task_;
      stop = stop_;
    }
    // A task handed over before the kill still runs: the pool counts it as given out.
    if (task != nullptr) {
      task->execute();
      {
        Lock lock(state_);
        // Cleared only after the run, so the worker counts as busy throughout it, and before the
        // idle signal, so that the woken dispatcher finds this worker idle.
        task_ = nullptr;
      }
      if (idleSignal_ != nullptr) idleSignal_->set();
    }
    if (stop) return;
  }
}

bool ThreadWorker::getThreadTask(ThreadTask& task) {
  {
    Lock lock(state_);
    if (task_ != nullptr) return false;
    ++taken_;
    task_ = &task;
  }
  work_.set();
  return true;
}

bool ThreadWorker::isIdle() const {
  Lock lock(state_);
  return task_ == nullptr;
}

unsigned ThreadWorker::tasksTaken() const {
  Lock lock(state_);
  return taken_;
}

void ThreadWorker::kill() {
  {
    Lock lock(state_);
    stop_ = true;
  }
  work_.set();
}

void ThreadWorker::syncKill() {
  kill();
  thread_.join();
}

// ---- ThreadPool ---------------------------------------------------------------------

ThreadPool::ThreadPool(int initialWorkers, int maxWorkers)
    : initial_(initialWorkers), max_(maxWorkers) {}

ThreadPool::~ThreadPool() {
  if (running_) syncStop();
}

// Called with the workers mutex held.
ThreadWorker* ThreadPool::addWorker() {
  auto* worker = new ThreadWorker();
  // Set before the thread starts, because the worker reads the pointer without a lock.
  worker->setIdleSignal(&taskEvent_);
  workers_.push_back(worker);
  worker->start();
  return worker;
}

void ThreadPool::start() {
  {
    Lock lock(workersMutex_);
    for (int i = 0; i < initial_; ++i) addWorker();
  }
  running_ = true;
  dispatcher_.start(*this);
  started_.wait();
}

void ThreadPool::execute() {
  started_.set();
  auto queued = [this] {
    Lock lock(queueMutex_);
    return queue_.size();
  };
  auto stopping = [this] {
    Lock lock(queueMutex_);
    return stop_;
  };
  // Rather than passing over busy workers again at once, the dispatcher
  // sleeps until a task is added or a worker finishes one.
  std::size_t length = queued();
  // A stop request alone does not end the loop while the last length read was above zero.
  while (length != 0 || !stopping()) {
    bool handedOut = false;
    if (length != 0) {
      Lock workers(workersMutex_);
      for (ThreadWorker* worker : workers_) {
        if (!worker->isIdle()) continue;
        ThreadTask* task = nullptr;
        {
          Lock queue(queueMutex_);
          if (queue_.empty()) break;
          task = queue_.front();
          queue_.pop_front();
        }
        if (worker->getThreadTask(*task)) {
          handedOut = true;
        } else {
          Lock queue(queueMutex_);
          // A refused task returns to the front, so it keeps its turn ahead of later ones.
          queue_.push_front(task);
        }
      }
    }
    // Sleeps only after a pass that placed nothing. With two idle workers and three long tasks
    // queued, the first pass places two, the second finds nobody idle and waits, and the first
    // task to finish wakes it for the third.
    if (!handedOut) taskEvent_.wait();
    length = queued();
  }
  stopped_.set();
}

void ThreadPool::addTask(ThreadTask& task) {
  {
    Lock lock(queueMutex_);
    queue_.push_back(&task);
  }
  taskEvent_.set();
}

int ThreadPool::allocateThreads(unsigned n) {
  Lock lock(workersMutex_);
  int current = static_cast<int>(workers_.size());
  // With a maximum of 4 and 2 workers, a request for 5 adds 2; at the maximum the room is 0.
  int room = max_ > current ? max_ - current : 0;
  int added = static_cast<int>(n) < room ? static_cast<int>(n) : room;
  for (int i = 0; i < added; ++i) addWorker();
  return added;
}

int ThreadPool::killIdleThreads(unsigned long n) {
  // Held for the whole loop: the dispatcher needs this mutex to hand out tasks, so a worker found
  // idle cannot receive one before it is killed.
  Lock lock(workersMutex_);
  int removed = 0;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (n != 0 && static_cast<unsigned long>(removed) == n) break;
    if ((*it)->isIdle()) {
      (*it)->syncKill();
      delete *it;
      it = workers_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

int ThreadPool::numBusyThreads() const {
  Lock lock(workersMutex_);
  int busy = 0;
  for (ThreadWorker* worker : workers_) busy += worker->isIdle() ? 0 : 1;
  return busy;
}

int ThreadPool::numIdleThreads() const {
  Lock lock(workersMutex_);
  int idle = 0;
  for (ThreadWorker* worker : workers_) idle += worker->isIdle() ? 1 : 0;
  return idle;
}

int ThreadPool::numRunningThreads() const {
  Lock lock(workersMutex_);
  return static_cast<int>(workers_.size());
}

void ThreadPool::stop() {
  {
    Lock lock(queueMutex_);
    stop_ = true;
  }
  // Wakes a dispatcher sleeping on an empty queue, which would otherwise not notice stop_.
  taskEvent_.set();
}

void ThreadPool::syncStop() {
  if (joined_) return;
  stop();
  // A pool that was never started has no dispatcher to set stopped_, so waiting would block
  // forever. Otherwise the wait comes before the workers are deleted, because the dispatcher still
  // uses them.
  if (running_) stopped_.wait();
  {
    Lock lock(workersMutex_);
    for (ThreadWorker* worker : workers_) {
      worker->syncKill();
      delete worker;
    }
    workers_.clear();
  }
  dispatcher_.join();
  running_ = false;
  joined_ = true;
}

}  // namespace tracesdk
