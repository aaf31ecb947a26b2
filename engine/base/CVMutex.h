// CVMutex: the engine's recursive lock. Its timed lock polls every 10 ms and
// never blocks inside the platform, so a caller with a budget always gets an
// answer within that budget (plus one poll).
//
// Must be created before use; locking an uncreated mutex fails. It must never
// be copied: the platform mutex lives inside the object.
//
// A mutex created with a rank (engine/base/lock_ranks.h) is checked against
// the engine's lock order in the test build: a lock that would wait while
// this thread holds one of an equal or higher rank stops the process. A
// lock that cannot wait (a budget under one poll) is not checked, but is
// recorded once taken.
#pragma once

#include <pthread.h>

namespace _korva_vi {

class CVMutex {
 public:
  CVMutex();
  virtual ~CVMutex();
  CVMutex(const CVMutex&) = delete;
  CVMutex& operator=(const CVMutex&) = delete;

  // Makes the mutex recursive and usable. The name and flag are for the
  // reader only; `rank` places it in the lock order (0: unranked). Returns
  // the platform result: 0 on success.
  int Create(const unsigned short* name = nullptr, int flag = 0, int rank = 0);

  // 1 once the lock is held, 0 when `ms` ran out (0xFFFFFFFF: no limit).
  int Lock(unsigned int ms = 0xFFFFFFFFu);
  // Releases one level of the lock; returns 1.
  int Unlock();
  // Non-zero once Create has run.
  void* GetHandle();

 private:
  int TryLock();

  pthread_mutex_t m_mutex;
  bool m_created = false;
  int m_rank = 0;
};

// Holds a created CVMutex (unbounded lock) for one scope.
class CVMutexGuard {
 public:
  explicit CVMutexGuard(CVMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~CVMutexGuard() { m_mutex.Unlock(); }
  CVMutexGuard(const CVMutexGuard&) = delete;
  CVMutexGuard& operator=(const CVMutexGuard&) = delete;

 private:
  CVMutex& m_mutex;
};

}  // namespace _korva_vi
