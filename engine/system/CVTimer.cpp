#include "engine/system/CVTimer.h"

#include <atomic>
#include <cstring>

#include "engine/system/CVMsg.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVThread.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {
namespace vi_map {

namespace {

constexpr unsigned int kPassMs = 100;

tagCTimerData s_TimerQueue[VTIMER_SLOTS];
std::atomic<int> s_iSize{0};
std::atomic<int> s_bRunning{0};

// Built on first use so the table lock exists whatever the order of static
// initialisation; destroyed at exit after joining the thread.
struct TimerState {
  TimerState() { listMutex.Create(reinterpret_cast<const unsigned short*>(u"TimerList")); }
  ~TimerState() { CVTimer::Shutdown(); }
  CVMutex listMutex;
  CVThread thread;
};

TimerState& State() {
  static TimerState state;
  return state;
}

struct ListLock : CVMutexGuard {
  ListLock() : CVMutexGuard(State().listMutex) {}
};

void Fill(tagCTimerData& slot, unsigned int id, VTimerCallback callback, void* data,
          unsigned int interval, unsigned int repeat, int remaining) {
  slot.id = id;
  slot.callback = callback;
  slot.data = data;
  slot.interval = interval;
  slot.elapsed = 0;
  slot.repeat = repeat;
  slot.remaining = remaining;
  slot.lastTick = VSysTick();
}

void PassGate() {
  if (CVThreadEventMan* gates = CVThreadEventMan::GetIntance()) gates->Wait(EN_THREAD_EVENT_TIMER);
}

}  // namespace

void CVTimer::Init() {
  // The list lock is made with the timer state on first use (a thread-safe
  // static), so concurrent first calls cannot create it twice.
  State();
}

unsigned int CVTimer::SetTimer(unsigned int id, VTimerCallback callback, void* data,
                               unsigned int interval, unsigned int repeat, unsigned int count) {
  if (id == 0) return 0xFFFFFFFFu;
  Init();
  const int remaining = count == 0 ? -1 : static_cast<int>(count);
  ListLock lock;
  if (s_iSize.load() != 0) {
    int freeSlot = -1;
    for (int i = 0; i < VTIMER_SLOTS; ++i) {
      tagCTimerData& slot = s_TimerQueue[i];
      if (slot.id == id) {
        const unsigned int lastTick = slot.lastTick;
        Fill(slot, id, callback, data, interval, repeat, remaining);
        slot.lastTick = lastTick;
        return 0;
      }
      if (slot.id == 0 && freeSlot < 0) freeSlot = i;
    }
    if (freeSlot < 0) return 0xFFFFFFFEu;
    Fill(s_TimerQueue[freeSlot], id, callback, data, interval, repeat, remaining);
    ++s_iSize;
    return 0;
  }
  Fill(s_TimerQueue[0], id, callback, data, interval, repeat, remaining);
  ++s_iSize;
  // The thread decides to exit under this lock, so a running flag seen here
  // means that thread will serve the new timer.
  if (!s_bRunning.load() && State().thread.CreateThread(&CVTimer::TimerProcess, nullptr))
    s_bRunning.store(1);
  return 0;
}

int CVTimer::KillTimer(unsigned int id) {
  if (id == 0) return 0;
  Init();
  ListLock lock;
  for (tagCTimerData& slot : s_TimerQueue) {
    if (slot.id == id) {
      std::memset(&slot, 0, sizeof(slot));
      --s_iSize;
      return 1;
    }
  }
  return 0;
}

int CVTimer::KillAll() {
  Init();
  ListLock lock;
  std::memset(s_TimerQueue, 0, sizeof(s_TimerQueue));
  s_iSize.store(0);
  return 1;
}

int CVTimer::Release() { return KillAll(); }

int CVTimer::ClearTimer(tagCTimerData* slot) {
  if (slot) std::memset(slot, 0, sizeof(*slot));
  return 0;
}

void CVTimer::Shutdown() {
  KillAll();
  // A thread held at its gate (the application is in the background) is let
  // through; it then finds the table empty and ends.
  if (CVThreadEventMan* gates = CVThreadEventMan::GetIntanceIfAny())
    gates->Set(EN_THREAD_EVENT_TIMER, 0);
  State().thread.Join();
  s_bRunning.store(0);
}

int CVTimer::UsedSlots() { return s_iSize.load(); }

bool CVTimer::IsRunning() { return s_bRunning.load() != 0; }

unsigned int CVTimer::TimerProcess(void*) {
  CVThread::SetName(const_cast<char*>("Zelcom-Timer"));
  s_bRunning.store(1);
  for (;;) {
    PassGate();
    bool sleep = true;
    while (s_iSize.load() > 0) {
      PassGate();
      if (sleep) VSysSleep(kPassMs);
      const unsigned int start = VSysTick();
      {
        ListLock lock;
        for (tagCTimerData& slot : s_TimerQueue) {
          if (slot.id == 0) continue;
          const unsigned int now = VSysTick();
          const unsigned int delta =
              now >= slot.lastTick ? now - slot.lastTick : 0xFFFFFFFFu - slot.lastTick + now;
          slot.lastTick = now;
          slot.elapsed += delta;
          if (slot.elapsed < slot.interval) continue;
          const unsigned int id = slot.id;
          if (slot.callback) {
            slot.callback(id, slot.data);
          } else {
            CVMsg::PostMessage(VMSG_TIMER, id,
                               static_cast<int>(reinterpret_cast<std::uintptr_t>(slot.data)),
                               nullptr);
          }
          // The callback may have killed or re-set this timer.
          if (slot.id != id) continue;
          if (slot.remaining > 0) --slot.remaining;
          if (slot.remaining != 0 && slot.repeat != 0) {
            slot.interval = slot.repeat;
            slot.elapsed = 0;
          } else {
            std::memset(&slot, 0, sizeof(slot));
            --s_iSize;
          }
        }
      }
      sleep = VSysTick() - start < 101;
    }
    ListLock lock;
    if (s_iSize.load() > 0) continue;
    s_bRunning.store(0);
    State().thread.TerminateThread();
    return 0;
  }
}

}  // namespace vi_map
}  // namespace _korva_vi
