#include "engine/base/CVMutex.h"

#include <cstring>

#include "engine/base/tick_source.h"

namespace _korva_vi {

namespace {
constexpr unsigned int kPollMs = 10;
}

CVMutex::CVMutex() { std::memset(&m_mutex, 0, sizeof(m_mutex)); }

CVMutex::~CVMutex() {
  if (m_created) pthread_mutex_destroy(&m_mutex);
}

int CVMutex::Create(const unsigned short*, int) {
  if (m_created) return 0;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  m_created = rc == 0;
  return rc;
}

int CVMutex::TryLock() { return m_created && pthread_mutex_trylock(&m_mutex) == 0 ? 1 : 0; }

int CVMutex::Lock(unsigned int ms) {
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
    VSysPollSleep(kPollMs);
    if (TryLock()) return 1;
  }
  return 0;
}

int CVMutex::Unlock() {
  if (m_created) pthread_mutex_unlock(&m_mutex);
  return 1;
}

void* CVMutex::GetHandle() { return m_created ? &m_mutex : nullptr; }

}  // namespace _korva_vi
