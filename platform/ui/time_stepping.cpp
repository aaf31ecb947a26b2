#include "platform/ui/time_stepping.h"

#include <algorithm>

#include "platform/base/run_loop.h"
#include "platform/ui/display_link.h"
#include "platform/ui/main_thread.h"

namespace korva::ui {

bool runUntilIdle(int maxSteps) {
  if (!requireMainThread("runUntilIdle")) return false;
  return RunLoop::main()->runUntilIdle(maxSteps);
}

void advance(TestClock& clock, Duration by) {
  if (!requireMainThread("advance")) return;
  auto loop = RunLoop::main();
  const TimePoint target = Clock::now() + by;
  loop->runUntilIdle();
  while (Clock::now() < target) {
    const TimePoint now = Clock::now();
    Duration step = std::min<Duration>(target - now, kFrameDuration);
    if (auto next = loop->nextFireDate(); next && *next > now)
      step = std::min<Duration>(step, *next - now);
    clock.advance(step);
    loop->runUntilIdle();
  }
}

}  // namespace korva::ui
