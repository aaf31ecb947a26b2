// CVThreadEvent: a gate at the top of a worker thread's pass. Controllers
// request a hold (ResetIfNeed) or a release (SetIfNeed); the worker passes or
// blocks in Wait.
//
// State changes happen only under the gate's own recursive lock, and the gate
// never holds that lock while a thread blocks on its event.
#pragma once

#include <cstdint>

#include "engine/system/CVEvent.h"
#include "engine/base/CVMutex.h"

namespace _korva_vi {

enum EN_THREAD_EVENT_TYPE {
  EN_THREAD_EVENT_GROUP_ALL = 0,
  EN_THREAD_EVENT_GROUP_BACKGROUND = 1,
  EN_THREAD_EVENT_GROUP_TIMER = 10,
  EN_THREAD_EVENT_GROUP_NET = 20,
  EN_THREAD_EVENT_GROUP_MAP = 30,
  EN_THREAD_EVENT_TIMER = 100,
  EN_THREAD_EVENT_TIMER_SPARE = 101,
  EN_THREAD_EVENT_DNS = 200,
  EN_THREAD_EVENT_SOCKET = 201,
  EN_THREAD_EVENT_NET_SPARE = 202,
  EN_THREAD_EVENT_MAPDATA = 300,
  EN_THREAD_EVENT_RENDER_MAIN = 301,
  EN_THREAD_EVENT_RENDER_DUP = 302,
};

// Gate states.
enum {
  VGATE_OPEN = 1,
  VGATE_HELD = 2,
  VGATE_HOLD_REQUESTED = 3,
  VGATE_RELEASE_REQUESTED = 4,
  VGATE_CLOSED = 5,
};

class CVThreadEvent {
 public:
  CVThreadEvent() = default;
  ~CVThreadEvent();
  CVThreadEvent(const CVThreadEvent&) = delete;
  CVThreadEvent& operator=(const CVThreadEvent&) = delete;

  int Create(EN_THREAD_EVENT_TYPE type);
  // Cancels a pending hold or wakes a held worker; `t` is a tick until which
  // the gate stays open (0: none).
  int SetIfNeed(std::uint32_t t);
  // Marks the gate open without touching the event: a held worker stays held.
  int NeedSet(std::uint32_t t);
  // Requests a hold at the worker's next Wait; 1 only from the open state.
  int ResetIfNeed();
  // 1 when this call blocked the caller at the gate, else 0.
  int Wait();
  // For pollers: 1 when the gate is shut.
  int NeedWait();
  int Close();

  EN_THREAD_EVENT_TYPE GetType() const { return m_type; }
  int GetState();
  std::uint32_t GetHoldOpenUntil();

 private:
  CVEvent m_event;
  EN_THREAD_EVENT_TYPE m_type = EN_THREAD_EVENT_GROUP_ALL;
  int m_state = 0;
  CVMutex m_mutex;
  std::uint32_t m_holdOpenUntil = 0;
};

}  // namespace _korva_vi
