// A small POSIX thread pool (a dispatcher thread handing queued tasks to idle
// workers) and the events, mutexes and threads it is built from. The service
// itself runs on platform queues; this pool is part of the SDK's native
// interface for code that wants plain threads.
//
// Tasks are owned by whoever adds them: neither the pool nor a worker ever
// deletes one, so a task must outlive its run. A failing POSIX call here
// leaves the pool unusable, so it ends the process with a report of where.
#pragma once

#include <pthread.h>

#include <deque>
#include <vector>

namespace tracesdk {

class ThreadTask {
 public:
  virtual ~ThreadTask() = default;
  virtual void execute() = 0;
};

class Thread {
 public:
  virtual ~Thread() = default;
  // Runs task.execute() on a new thread; starting a thread that still has a
  // task is a fatal error.
  void start(ThreadTask& task);
  void join();

 private:
  static void* run(void* self);
  pthread_t handle_{};
  ThreadTask* task_ = nullptr;
  bool joinable_ = false;
};

class ThreadMutex {
 public:
  ThreadMutex();
  virtual ~ThreadMutex();
  ThreadMutex(const ThreadMutex&) = delete;
  ThreadMutex& operator=(const ThreadMutex&) = delete;
  int lock();
  int unlock();

 private:
  pthread_mutex_t mutex_;
};

// Signalled once set; an auto-reset event lets one wait through per set.
class ThreadEvent {
 public:
  explicit ThreadEvent(bool autoReset);
  virtual ~ThreadEvent();
  ThreadEvent(const ThreadEvent&) = delete;
  ThreadEvent& operator=(const ThreadEvent&) = delete;
  void wait();
  void set();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool signalled_ = false;
  bool autoReset_;
};

class ThreadWorker : public ThreadTask {
 public:
  ThreadWorker();
  // Returns once the worker thread runs.
  void start();
  void execute() override;
  // False when the worker is busy; otherwise it takes the task.
  bool getThreadTask(ThreadTask& task);
  bool isIdle() const;
  void kill();
  // Kills and joins; a running task finishes first.
  void syncKill();
  void stat() {}
  unsigned tasksTaken() const;
  // Set whenever a task ends, so a dispatcher waiting for an idle worker wakes.
  void setIdleSignal(ThreadEvent* signal) { idleSignal_ = signal; }

 private:
  Thread thread_;
  bool stop_ = false;
  ThreadTask* task_ = nullptr;
  unsigned taken_ = 0;
  ThreadEvent started_{false};
  ThreadEvent work_{true};
  ThreadEvent* idleSignal_ = nullptr;
  mutable ThreadMutex state_;
};

class ThreadPool : public ThreadTask {
 public:
  ThreadPool(int initialWorkers, int maxWorkers);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void execute() override;
  virtual int numIdleThreads() const;
  virtual int numBusyThreads() const;
  virtual int numRunningThreads() const;
  virtual void start();
  virtual void addTask(ThreadTask& task);
  // Removes up to n idle workers (0: every idle worker); returns how many.
  virtual int killIdleThreads(unsigned long n);
  // Queued tasks are still handed out before the dispatcher ends.
  virtual void stop();
  virtual void syncStop();
  // Adds up to n workers without passing the maximum; returns how many.
  int allocateThreads(unsigned n);

 private:
  ThreadWorker* addWorker();
  int initial_;
  int max_;
  bool stop_ = false;
  std::vector<ThreadWorker*> workers_;
  mutable ThreadMutex workersMutex_;
  std::deque<ThreadTask*> queue_;
  mutable ThreadMutex queueMutex_;
  ThreadEvent taskEvent_{true};
  Thread dispatcher_;
  ThreadEvent started_{false};
  ThreadEvent stopped_{false};
  bool running_ = false;
  bool joined_ = false;
};

}  // namespace tracesdk
