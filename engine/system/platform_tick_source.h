// Engine ticks that follow the platform clock (korva::Clock): virtual under a
// TestClock, so the engine's animations, timers, data-thread pacing and fling
// clock move when a test advances time; under the real clock, exactly the
// wall-time tick V_GetTickCount reads.
//
// The map SDK's start-up installs the one instance before any engine thread
// starts and removes it at teardown. Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/tick_source.h"

namespace _korva_vi {

class PlatformTickSource final : public VTickSource {
 public:
  // Lives for the whole process, so a thread winding down after the
  // uninstall may still read it.
  static PlatformTickSource& Instance();

  // Wall milliseconds of the platform clock, truncated to 32 bits.
  std::uint32_t Now() override;
  // Waits until the platform clock has moved `ms` on (a TestClock advance
  // wakes it).
  void Sleep(std::uint32_t ms) override;
  // Real short waits: a polling lock never waits for a test to move time.
  void PollSleep(std::uint32_t ms) override;
  std::uint32_t NowSecs() override;

 private:
  PlatformTickSource() = default;
};

// A worker thread's pause between passes, which ends early once `running`
// answers false. Under a stepped platform clock it waits for that clock,
// looking at `running` every few real milliseconds: the thread that stops and
// joins the worker (a static's destructor at exit, say) may be the one that
// would have to move time for a plain sleep to end. Otherwise it sleeps
// through the tick source, as the engine tests' stepped tick sources expect.
void PauseWorker(std::uint32_t ms, const std::function<bool()>& running);

}  // namespace _korva_vi
