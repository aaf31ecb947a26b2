/*
 * Keeps two queues of jobs and a polling worker that starts the head of one of them. AddRequestJob
 * files a copy of the job, Pass marks a waiting head and calls its client, and the job stays
 * queued until a remove call or a later Pass takes it out. m_lock guards both queues, and
 * m_startLock covers the worker's call to Request. Where both are held, m_lock is taken first.
 */
#include "engine/system/CVRequestJobManager.h"

#include "engine/base/tick_source.h"
#include "engine/system/platform_tick_source.h"

namespace _korva_vi {
namespace vi_map {

CVRequestJobManager g_RequestJobMan;

namespace {

constexpr unsigned int kForegroundPollMs = 10;
constexpr unsigned int kBackgroundPollMs = 100;

}  // namespace

CVRequestJobManager::CVRequestJobManager() {
  m_lock.Create(reinterpret_cast<const unsigned short*>(u"RequestJobmanager"));
}

CVRequestJobManager::~CVRequestJobManager() { Shutdown(); }

void CVRequestJobManager::Shutdown() {
  // Set before the join, which would otherwise wait on a loop that never ends. It is not cleared
  // again, so jobs added later start no worker.
  m_stop.store(true);
  m_thread.Join();
}

int CVRequestJobManager::AddRequestJob(CVRequestJob& job) {
  // Two adders may both see no handle; CreateThread then refuses the second.
  if (!m_stop.load() && !m_thread.GetHandle())
    m_thread.CreateThread(&CVRequestJobManager::JobThreadProc, this);
  const tagRequestJobLevel level = job.GetJobLevel();
  if (level.level == 0 && level.queued == 0 && job.GetHttpClient()) {
    // Marked before the copy is queued, so Pass does not start the job a second time.
    job.SetHaveProc(1);
    job.GetHttpClient()->Request(job.GetJobUrl());
  }
  CVMutexGuard lock(m_lock);
  (level.level == 1 ? m_background : m_foreground).push_back(job);
  return 1;
}

template <typename Pick>
void CVRequestJobManager::EraseJobs(const CVRequestJob& job, Pick pick, bool all) {
  CVMutexGuard lock(m_lock);
  for (Queue* q : {&m_foreground, &m_background}) {
    for (auto it = q->begin(); it != q->end();) {
      if (it->GetHttpClient() != job.GetHttpClient() || !pick(*it)) {
        ++it;
        continue;
      }
      it = q->erase(it);
      if (!all) break;
    }
  }
}

int CVRequestJobManager::RemoveRequestJob(const CVRequestJob& job) {
  EraseJobs(
      job, [](const CVRequestJob&) { return true; }, false);
  return 1;
}

int CVRequestJobManager::RemoveStartedRequestJob(const CVRequestJob& job) {
  EraseJobs(
      job, [](const CVRequestJob& j) { return j.GetHaveProc() != 0; }, false);
  return 1;
}

int CVRequestJobManager::RemoveWaitingRequestJob(const CVRequestJob& job) {
  EraseJobs(
      job, [](const CVRequestJob& j) { return j.GetHaveProc() == 0; }, false);
  return 1;
}

int CVRequestJobManager::RemoveAllRequestJobs(const CVRequestJob& job) {
  EraseJobs(
      job, [](const CVRequestJob&) { return true; }, true);
  // A start already taken from the queue may still be running; the job
  // thread itself (a client released from inside its own start) cannot wait.
  if (m_jobThread.load() != std::this_thread::get_id()) {
    // EraseJobs has let go of m_lock by now; waiting here with it held would deadlock if the
    // running start called a remove method.
    std::lock_guard<std::mutex> wait(m_startLock);
  }
  return 1;
}

int CVRequestJobManager::UpdateRequestJob(const CVRequestJob&) { return 1; }

int CVRequestJobManager::IsQueueBusy(const Queue& queue) {
  for (const CVRequestJob& job : queue) {
    if (job.GetHttpClient() && job.GetHttpClient()->IsRequestJobIsRunning()) return 1;
  }
  return 0;
}

// A foreground start returns 10, and so do later passes while its client runs. If the job is still
// queued once idle, a pass pops it and returns 0, so the next pass follows without a sleep.
unsigned int CVRequestJobManager::Pass() {
  CVRequestJobClient* client = nullptr;
  CVString url;
  unsigned int sleep = kBackgroundPollMs;
  std::unique_lock<std::mutex> starting(m_startLock, std::defer_lock);
  {
    CVMutexGuard lock(m_lock);
    if (IsQueueBusy(m_foreground)) return kForegroundPollMs;
    Queue* queue = nullptr;
    if (!m_foreground.empty()) {
      queue = &m_foreground;
      sleep = kForegroundPollMs;
    } else if (IsQueueBusy(m_background)) {
      return kForegroundPollMs;
    } else if (!m_background.empty()) {
      queue = &m_background;
    } else {
      return kBackgroundPollMs;
    }
    CVRequestJob& head = queue->front();
    if (head.GetHaveProc()) {
      // Started and no longer running: its client did not remove it.
      queue->pop_front();
      return 0;
    }
    // Marked under the lock, so a concurrent remove never races the mark.
    head.SetHaveProc(1);
    client = head.GetHttpClient();
    url = head.GetJobUrl();
    // Locked any later, RemoveAllRequestJobs could slip in between, find no start to wait for, and
    // return before Request runs on its client.
    starting.lock();
  }
  if (client) client->Request(url);
  return sleep;
}

unsigned int CVRequestJobManager::JobThreadProc(void* manager) {
  auto* self = static_cast<CVRequestJobManager*>(manager);
  // Stored before the first pass, so a remove-all made inside Request knows its own thread and
  // does not lock m_startLock twice.
  self->m_jobThread.store(std::this_thread::get_id());
  while (!self->m_stop.load()) {
    const unsigned int sleep = self->Pass();
    // Joined by the manager's destructor, a static's at exit.
    if (sleep) PauseWorker(sleep, [self] { return !self->m_stop.load(); });
  }
  return 0;
}

}  // namespace vi_map
}  // namespace _korva_vi
