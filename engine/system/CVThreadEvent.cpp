/*
 * Implements a gate as a small state machine beside an event, both guarded by one mutex.
 * Controllers mostly just record a request in the state; the thread calling Wait turns a requested
 * hold into a real one by resetting the event, then blocks on it. Create must run first.
 */
#include "engine/system/CVThreadEvent.h"

#include "engine/base/tick_source.h"

namespace _korva_vi {

CVThreadEvent::~CVThreadEvent() { m_event.CloseEvent(); }

int CVThreadEvent::Create(EN_THREAD_EVENT_TYPE type) {
  m_type = type;
  m_state = VGATE_OPEN;
  // Comes before the guard below, which locks this mutex.
  m_mutex.Create();
  CVMutexGuard lock(m_mutex);
  const int created = m_event.CreateEvent(0);
  const int set = m_event.SetEvent();
  return created && set ? 1 : 0;
}

int CVThreadEvent::SetIfNeed(std::uint32_t t) {
  CVMutexGuard lock(m_mutex);
  m_holdOpenUntil = t;
  switch (m_state) {
    case VGATE_OPEN:
    case VGATE_HOLD_REQUESTED: m_state = VGATE_RELEASE_REQUESTED; return 0;
    case VGATE_HELD:
      // If the event can't be set, the state stays VGATE_HELD, so a later call tries again.
      if (!m_event.SetEvent()) return 0;
      m_state = VGATE_OPEN;
      return 1;
    default: return 0;
  }
}

int CVThreadEvent::NeedSet(std::uint32_t t) {
  CVMutexGuard lock(m_mutex);
  m_holdOpenUntil = t;
  m_state = VGATE_OPEN;
  return 1;
}

int CVThreadEvent::ResetIfNeed() {
  CVMutexGuard lock(m_mutex);
  if (m_state != VGATE_OPEN) return 0;
  m_state = VGATE_HOLD_REQUESTED;
  return 1;
}

int CVThreadEvent::Wait() {
  int result = 0;
  {
    CVMutexGuard lock(m_mutex);
    // The limit is inclusive: with 5000 stored, tick 5000 still passes and drops a pending hold,
    // while 5001 clears the limit.
    if (m_holdOpenUntil != 0 && VSysTick() <= m_holdOpenUntil) {
      m_state = VGATE_OPEN;
      return 0;
    }
    m_holdOpenUntil = 0;
    if (m_state == VGATE_HOLD_REQUESTED && m_event.ResetEvent()) {
      m_state = VGATE_HELD;
      result = 1;
    }
  }
  // Waits outside the lock, because SetIfNeed needs it to set the event.
  m_event.Wait(0xFFFFFFFFu);
  CVMutexGuard lock(m_mutex);
  // A hold requested while this thread was passing stays requested, so the
  // next Wait takes it; overwriting it would lose the hold.
  if (m_state != VGATE_HOLD_REQUESTED) m_state = VGATE_OPEN;
  return result;
}

int CVThreadEvent::NeedWait() {
  CVMutexGuard lock(m_mutex);
  if (m_holdOpenUntil != 0 && VSysTick() <= m_holdOpenUntil) return 0;
  m_holdOpenUntil = 0;
  // A hold counts as shut as soon as it is requested, before any Wait takes it.
  return m_state == VGATE_OPEN || m_state == VGATE_RELEASE_REQUESTED ? 0 : 1;
}

int CVThreadEvent::Close() {
  CVMutexGuard lock(m_mutex);
  if (m_state == VGATE_CLOSED) return 0;
  if (!m_event.CloseEvent()) return 0;
  m_state = VGATE_CLOSED;
  return 1;
}

int CVThreadEvent::GetState() {
  CVMutexGuard lock(m_mutex);
  return m_state;
}

std::uint32_t CVThreadEvent::GetHoldOpenUntil() {
  CVMutexGuard lock(m_mutex);
  return m_holdOpenUntil;
}

}  // namespace _korva_vi
