/*
 * Implements a waitable flag with a pthread mutex and condition variable in a heap record. m_guard
 * protects the pointer to that record and is taken before the record's own mutex; Wait and
 * CloseEvent release it before they wait on the condition, so SetEvent can still get through.
 */
#include "engine/system/CVEvent.h"

#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace _korva_vi {

struct VEventRecord {
  int signalled = 0;
  int autoReset = 0;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int waiters = 0;
  bool closing = false;
};

CVEvent::~CVEvent() { CloseEvent(); }

int CVEvent::CreateEvent(int autoReset, const unsigned short*) {
  CloseEvent();
  auto* rec = new (std::nothrow) VEventRecord();
  if (!rec) return 0;
  rec->autoReset = autoReset;
  if (pthread_mutex_init(&rec->mutex, nullptr) != 0) {
    delete rec;
    return 0;
  }
  if (pthread_cond_init(&rec->cond, nullptr) != 0) {
    pthread_mutex_destroy(&rec->mutex);
    delete rec;
    return 0;
  }
  std::lock_guard<std::mutex> guard(m_guard);
  m_record = rec;
  return 1;
}

int CVEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(m_guard);
  if (!m_record) return 0;
  pthread_mutex_lock(&m_record->mutex);
  m_record->signalled = 1;
  pthread_cond_broadcast(&m_record->cond);
  pthread_mutex_unlock(&m_record->mutex);
  return 1;
}

int CVEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(m_guard);
  if (!m_record) return 0;
  pthread_mutex_lock(&m_record->mutex);
  m_record->signalled = 0;
  pthread_cond_broadcast(&m_record->cond);
  pthread_mutex_unlock(&m_record->mutex);
  return 1;
}

int CVEvent::Wait(unsigned int ms) {
  VEventRecord* rec;
  {
    std::lock_guard<std::mutex> guard(m_guard);
    rec = m_record;
    if (!rec || pthread_mutex_lock(&rec->mutex) != 0) return 0;
    // Counted while m_guard is still held, so CloseEvent either sees this waiter or has already
    // taken the record away.
    ++rec->waiters;
  }
  timespec deadline{};
  if (ms != 0xFFFFFFFFu) {
    timeval now{};
    gettimeofday(&now, nullptr);
    deadline.tv_sec = now.tv_sec + ms / 1000;
    // The deadline is an absolute time whose nanoseconds must stay below one second: 1500 ms added
    // to a clock at .7 s gives 1200000000, carried as one more second and 200000000.
    long nsec = now.tv_usec * 1000L + static_cast<long>(ms % 1000) * 1000000L;
    if (nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      nsec -= 1000000000L;
    }
    deadline.tv_nsec = nsec;
  }
  int result = 0;
  int rc = 0;
  // Tested in a loop because a condition wait may return without a signal.
  while (!rec->signalled && !rec->closing && rc == 0) {
    rc = ms == 0xFFFFFFFFu ? pthread_cond_wait(&rec->cond, &rec->mutex)
                           : pthread_cond_timedwait(&rec->cond, &rec->mutex, &deadline);
  }
  if (rec->signalled && !rec->closing) {
    // Cleared under the mutex, so one SetEvent lets one waiter of an automatic event through
    // although all are woken.
    if (rec->autoReset) rec->signalled = 0;
    result = 1;
  }
  if (--rec->waiters == 0 && rec->closing) pthread_cond_broadcast(&rec->cond);
  pthread_mutex_unlock(&rec->mutex);
  return result;
}

int CVEvent::CloseEvent() {
  VEventRecord* rec;
  {
    std::lock_guard<std::mutex> guard(m_guard);
    rec = m_record;
    // Detached first: calls from now on find no event, and the waiters already counted are the
    // last ones.
    m_record = nullptr;
  }
  if (!rec) return 0;
  pthread_mutex_lock(&rec->mutex);
  rec->closing = true;
  pthread_cond_broadcast(&rec->cond);
  while (rec->waiters > 0) pthread_cond_wait(&rec->cond, &rec->mutex);
  pthread_mutex_unlock(&rec->mutex);
  pthread_cond_destroy(&rec->cond);
  pthread_mutex_destroy(&rec->mutex);
  delete rec;
  return 1;
}

void* CVEvent::GetHandle() {
  std::lock_guard<std::mutex> guard(m_guard);
  return m_record;
}

}  // namespace _korva_vi
