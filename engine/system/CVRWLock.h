// CVRWLock: shared readers, one writer. A thread must not take the write lock
// while it holds the read lock (that deadlocks).
#pragma once

#include <pthread.h>

namespace _korva_vi {

class CVRWLock {
 public:
  CVRWLock();
  ~CVRWLock();
  CVRWLock(const CVRWLock&) = delete;
  CVRWLock& operator=(const CVRWLock&) = delete;

  bool RLock();
  bool WLock();
  // Releases either kind; the platform result (0 = success).
  int Unlock();

 private:
  pthread_rwlock_t m_lock;
};

}  // namespace _korva_vi
