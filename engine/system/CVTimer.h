// CVTimer: a fixed table of 50 millisecond timers served by one timer thread
// that runs only while at least one timer is set.
//
// A due timer calls its callback on the timer thread, with the table lock
// held (so a callback may set or kill timers), or, without a callback, posts
// message 17 on the message bus. Resolution is one pass of about 100 ms. The
// table never allocates; the thread is always joined, never left behind.
#pragma once

#include <cstdint>

namespace _korva_vi {
namespace vi_map {

using VTimerCallback = void (*)(unsigned int id, void* data);

struct tagCTimerData {
  unsigned int id;  // 0 marks a free slot
  VTimerCallback callback;
  void* data;
  unsigned int interval;
  unsigned int elapsed;
  unsigned int lastTick;
  unsigned int repeat;  // 0: fire once
  int remaining;        // -1: no limit
};

constexpr int VTIMER_SLOTS = 50;
constexpr unsigned int VMSG_TIMER = 17;

class CVTimer {
 public:
  static void Init();
  // 0 on success, 0xFFFFFFFF for id 0, 0xFFFFFFFE when all slots are used.
  // count 0: no limit; otherwise the number of firings.
  static unsigned int SetTimer(unsigned int id, VTimerCallback callback, void* data,
                               unsigned int interval, unsigned int repeat, unsigned int count);
  static int KillTimer(unsigned int id);
  static int KillAll();
  static int Release();
  static int ClearTimer(tagCTimerData* slot);

  // Kills every timer and joins the timer thread. Must not be called from a
  // timer callback. Shut-down calls it before the thread gates go away.
  static void Shutdown();

  // Inspection for the owner and tests.
  static int UsedSlots();
  static bool IsRunning();

 private:
  static unsigned int TimerProcess(void*);
};

}  // namespace vi_map
}  // namespace _korva_vi
