/*
 * Builds a recursive lock on pthreads that waits by sleeping and retrying instead of blocking in a
 * pthread call. Create has to succeed first, since the other operations test m_created before they
 * touch the pthread mutex. Lock makes each attempt through TryLock, so with KORVA_LOCK_RANKS
 * defined that is the one place where a taken lock is recorded.
 */
#include "engine/base/CVMutex.h"

#include <cstring>

#include "engine/base/lock_ranks.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {

namespace {
constexpr unsigned int kPollMs = 10;
}

CVMutex::CVMutex() { std::memset(&m_mutex, 0, sizeof(m_mutex)); }

CVMutex::~CVMutex() {
  if (m_created) pthread_mutex_destroy(&m_mutex);
}

int CVMutex::Create(const unsigned short*, int, int rank) {
  // A repeated call after success reports 0 and keeps the first rank.
  if (m_created) return 0;
  m_rank = rank;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  m_created = rc == 0;
  return rc;
}

int CVMutex::TryLock() {
  if (!m_created || pthread_mutex_trylock(&m_mutex) != 0) return 0;
#if defined(KORVA_LOCK_RANKS)
  lock_ranks::Taken(m_rank, this);
#endif
  return 1;
}

int CVMutex::Lock(unsigned int ms) {
#if defined(KORVA_LOCK_RANKS)
  // Only a lock that may wait can close a circle of waiters.
  if (m_created && ms >= kPollMs) lock_ranks::Taking(m_rank, this, true);
#endif
  if (TryLock()) return 1;
  if (!m_created) return 0;
  if (ms == 0xFFFFFFFFu) {
    for (;;) {
      VSysPollSleep(kPollMs);
      if (TryLock()) return 1;
    }
  }
  // Budgets of 2^31 ms and above read as negative and try exactly once.
  for (int left = static_cast<int>(ms); left >= static_cast<int>(kPollMs); left -= kPollMs) {
    // With ms = 25 the loop runs for left = 25 and 15: three tries in all, over about 20 ms.
    VSysPollSleep(kPollMs);
    if (TryLock()) return 1;
  }
  return 0;
}

int CVMutex::Unlock() {
  if (!m_created) return 1;
#if defined(KORVA_LOCK_RANKS)
  lock_ranks::Released(this);
#endif
  pthread_mutex_unlock(&m_mutex);
  return 1;
}

void* CVMutex::GetHandle() { return m_created ? &m_mutex : nullptr; }

}  // namespace _korva_vi
