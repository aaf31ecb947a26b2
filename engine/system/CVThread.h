// CVThread: an object that runs at most one worker thread at a time.
//
// Releasing the record (TerminateThread) lets the object start another thread
// while the first may still be finishing, but no thread is ever detached: the
// object keeps every thread it started and joins them in Join() and in its
// destructor. Owners must therefore make their thread procedures return before
// destroying the object; it must never be destroyed from one of its own threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace _korva_vi {

enum EThreadCreateStatus { EThreadCreateRun = 0, EThreadCreateSuspend = 1 };

struct VThreadRecord;

class CVThread {
 public:
  using ThreadProc = unsigned int (*)(void*);

  CVThread() = default;
  virtual ~CVThread();
  CVThread(const CVThread&) = delete;
  CVThread& operator=(const CVThread&) = delete;

  // 1 when the thread runs; 0 while the object still holds a record.
  int CreateThread(ThreadProc proc, void* arg, EThreadCreateStatus status = EThreadCreateRun);
  int SetThreadStackSize(int n);
  int GetThreadStackSize();
  int SetThreadPriority(int priority);
  int GetThreadPriority();
  // Releases the record so a new thread may be started; it does not stop the
  // running thread (which is still joined later). 0 when there is no record.
  int TerminateThread(unsigned int code = 0);
  void* GetHandle();

  // Waits for every thread this object started and releases the record.
  // Must not be called from one of those threads.
  void Join();

  // Ends the calling thread at once; its owner still joins it.
  [[noreturn]] static void TerminateSelf();
  // Thread names are documentation only.
  static unsigned int SetName(void* name);

 private:
  void ReapFinished();

  std::mutex m_lock;
  VThreadRecord* m_record = nullptr;
  std::vector<std::shared_ptr<VThreadRecord>> m_started;
  int m_stackSize = 0;
};

}  // namespace _korva_vi
