// CQVMTAutoLock: holds an engine mutex for one operation on a shared structure,
// from construction to the end of the scope, whichever way the scope is left.
// Any thread; it waits without limit for the lock.
#pragma once

#include "engine/base/CVMutex.h"

namespace _korva_vi {

class CQVMTAutoLock {
 public:
  // Holds nothing.
  CQVMTAutoLock() = default;
  // Locks `mutex` (when not null) until destruction.
  explicit CQVMTAutoLock(CVMutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex != nullptr) m_pMutex->Lock(0xFFFFFFFFu);
  }
  ~CQVMTAutoLock() {
    if (m_pMutex != nullptr) m_pMutex->Unlock();
  }
  CQVMTAutoLock(const CQVMTAutoLock&) = delete;
  CQVMTAutoLock& operator=(const CQVMTAutoLock&) = delete;

 private:
  CVMutex* m_pMutex = nullptr;
};

}  // namespace _korva_vi
