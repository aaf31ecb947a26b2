// CVRequestJobManager: paces the engine's HTTP requests by request type.
//
// Jobs of the start-at-once kinds run their request on the adding thread;
// queued jobs run one at a time per queue, started by the manager's worker
// thread, and background jobs only while the foreground queue is empty and
// idle. The worker polls (10 ms with foreground work, 100 ms otherwise); it
// never calls a client with the queue lock held, so clients may remove their
// jobs from any thread. The worker is stopped and joined when the manager is
// destroyed.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/base/CVMutex.h"
#include "engine/system/CVRequestJob.h"
#include "engine/system/CVThread.h"

namespace _korva_vi {
namespace vi_map {

class CVRequestJobManager {
 public:
  CVRequestJobManager();
  virtual ~CVRequestJobManager();
  CVRequestJobManager(const CVRequestJobManager&) = delete;
  CVRequestJobManager& operator=(const CVRequestJobManager&) = delete;

  // Starts the worker on first use; a start-at-once job is started here and
  // marked (on the caller's job too). Returns 1.
  int AddRequestJob(CVRequestJob& job);
  // Removes the first job of the given job's client from each queue. Returns 1.
  int RemoveRequestJob(const CVRequestJob& job);
  // Removes the first started job of the given job's client from each queue:
  // the end of a request takes its own job, never one queued behind it.
  int RemoveStartedRequestJob(const CVRequestJob& job);
  // Removes the given job's client's job that has not started yet, if any.
  int RemoveWaitingRequestJob(const CVRequestJob& job);
  // Removes every job of the given job's client (a client going away).
  int RemoveAllRequestJobs(const CVRequestJob& job);
  int UpdateRequestJob(const CVRequestJob& job);

  // Stops and joins the worker; queued jobs stay queued and unstarted.
  void Shutdown();

  static unsigned int JobThreadProc(void* manager);

 private:
  using Queue = std::deque<CVRequestJob>;
  static int IsQueueBusy(const Queue& queue);
  // Under the lock: erases jobs of the client that `pick` accepts, the first
  // one per queue or all of them.
  template <typename Pick>
  void EraseJobs(const CVRequestJob& job, Pick pick, bool all);
  // One pass of the worker; returns the sleep before the next pass.
  unsigned int Pass();

  Queue m_foreground;
  Queue m_background;
  CVThread m_thread;
  CVMutex m_lock;
  // Held by the job thread while it starts a job, taken before m_lock is
  // let go: RemoveAllRequestJobs waits on it, so a client going away never
  // has a start of its own still running on the job thread.
  std::mutex m_startLock;
  std::atomic<std::thread::id> m_jobThread{};
  std::atomic<bool> m_stop{false};
};

// The process-wide manager.
extern CVRequestJobManager g_RequestJobMan;

}  // namespace vi_map
}  // namespace _korva_vi
