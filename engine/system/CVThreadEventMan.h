// CVThreadEventMan: the process-wide set of eight thread gates and the groups
// that act on several of them at once (group 1 holds and releases every
// worker when the application goes to the background and back).
//
// Creation and release are not synchronised with the workers: the engine
// creates the set at start-up before any worker runs, and releases it only
// after every thread that waits at a gate has been stopped and joined.
#pragma once

#include <cstdint>

#include "engine/system/CVThreadEvent.h"

namespace _korva_vi {
namespace vi_map {

class CVThreadEventMan {
 public:
  static CVThreadEventMan* GetIntance();
  // The instance when one exists; never creates it.
  static CVThreadEventMan* GetIntanceIfAny();
  // Closes every gate, frees the set; 1, or 0 when none existed.
  static int Release();

  int Init();
  int Set(EN_THREAD_EVENT_TYPE n, std::uint32_t t);
  int Reset(EN_THREAD_EVENT_TYPE n);
  int Wait(EN_THREAD_EVENT_TYPE n);
  int NeedSet(EN_THREAD_EVENT_TYPE n, std::uint32_t t);
  int NeedWait(EN_THREAD_EVENT_TYPE n);
  int Close(EN_THREAD_EVENT_TYPE n);

  // The gate of a single number, null for groups and unknown numbers.
  CVThreadEvent* Gate(EN_THREAD_EVENT_TYPE n);

 private:
  CVThreadEventMan() = default;
  ~CVThreadEventMan() = default;

  template <class Op>
  int ForEach(EN_THREAD_EVENT_TYPE n, bool closing, Op op);

  CVThreadEvent m_gates[8];
};

}  // namespace vi_map
}  // namespace _korva_vi
