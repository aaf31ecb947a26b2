/*
 * Starts pthreads and keeps a record of each until it is joined. CreateThread passes the record to
 * Trampoline, which runs the procedure and marks the record finished on the way out. m_started
 * owns the records, while m_record only points at the current one; m_lock guards both.
 */
#include "engine/system/CVThread.h"

#include <new>

namespace _korva_vi {

struct VThreadRecord {
  pthread_t thread{};
  pthread_attr_t attr{};
  CVThread::ThreadProc proc = nullptr;
  void* arg = nullptr;
  std::atomic<bool> finished{false};
  ~VThreadRecord() { pthread_attr_destroy(&attr); }
};

namespace {

struct FinishMark {
  VThreadRecord* rec;
  ~FinishMark() { rec->finished.store(true); }
};

void* Trampoline(void* p) {
  auto* rec = static_cast<VThreadRecord*>(p);
  FinishMark mark{rec};  // also runs when the thread leaves through TerminateSelf
  rec->proc(rec->arg);
  return nullptr;
}

}  // namespace

CVThread::~CVThread() { Join(); }

void CVThread::ReapFinished() {
  for (auto it = m_started.begin(); it != m_started.end();) {
    VThreadRecord* rec = it->get();
    // The current record is kept even when finished, since m_record still points at it.
    if (rec != m_record && rec->finished.load()) {
      pthread_join(rec->thread, nullptr);
      it = m_started.erase(it);
    } else {
      ++it;
    }
  }
}

int CVThread::CreateThread(ThreadProc proc, void* arg, EThreadCreateStatus) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A procedure that has returned still leaves m_record set, so a new thread needs TerminateThread
  // or Join first.
  if (m_record || !proc) return 0;
  ReapFinished();
  auto rec = std::shared_ptr<VThreadRecord>(new (std::nothrow) VThreadRecord());
  if (!rec) return 0;
  if (pthread_attr_init(&rec->attr) != 0) return 0;
  if (m_stackSize > 0) pthread_attr_setstacksize(&rec->attr, static_cast<size_t>(m_stackSize));
  rec->proc = proc;
  rec->arg = arg;
  if (pthread_create(&rec->thread, &rec->attr, Trampoline, rec.get()) != 0) return 0;
  m_started.push_back(rec);
  m_record = rec.get();
  return 1;
}

int CVThread::SetThreadStackSize(int n) {
  if (n < 1) return 0;
  m_stackSize = n;
  return 1;
}

int CVThread::GetThreadStackSize() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_record) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&m_record->attr, &size);
  return static_cast<int>(size);
}

int CVThread::SetThreadPriority(int) { return 0; }

int CVThread::GetThreadPriority() { return 1; }

int CVThread::TerminateThread(unsigned int) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_record) return 0;
  m_record = nullptr;
  return 1;
}

void* CVThread::GetHandle() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_record;
}

void CVThread::Join() {
  std::vector<std::shared_ptr<VThreadRecord>> started;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    started.swap(m_started);
    m_record = nullptr;
  }
  // Joined without m_lock, so a thread still finishing can call GetHandle and the like. The swap
  // emptied m_started, so a second Join does not join the same thread again.
  for (auto& rec : started) pthread_join(rec->thread, nullptr);
}

void CVThread::TerminateSelf() { pthread_exit(nullptr); }

unsigned int CVThread::SetName(void*) { return 0xFFFFFFFFu; }

}  // namespace _korva_vi
