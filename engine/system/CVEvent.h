// CVEvent: a flag guarded by a mutex and a condition variable, manual or
// automatic reset.
//
// Closing is safe while other threads wait: CloseEvent wakes every waiter and
// frees the record only after the last one has left. It must never free the
// record under a thread that is still inside Wait.
#pragma once

#include <mutex>

namespace _korva_vi {

struct VEventRecord;

class CVEvent {
 public:
  CVEvent() = default;
  virtual ~CVEvent();
  CVEvent(const CVEvent&) = delete;
  CVEvent& operator=(const CVEvent&) = delete;

  // Closes a live event first. 1 on success, 0 when the record could not be made.
  int CreateEvent(int autoReset = 0, const unsigned short* name = nullptr);
  int SetEvent();
  int ResetEvent();
  // 1 when the event was found set; 0 on time-out, error, or when it was closed.
  int Wait(unsigned int ms = 0xFFFFFFFFu);
  int CloseEvent();
  void* GetHandle();

 private:
  // Guards the record pointer itself, so Set, Reset and Wait never touch a
  // record that CloseEvent is releasing.
  std::mutex m_guard;
  VEventRecord* m_record = nullptr;
};

}  // namespace _korva_vi
