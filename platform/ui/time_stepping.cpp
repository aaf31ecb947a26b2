#include "platform/ui/time_stepping.h"

#include <algorithm>
#include <thread>

#include "platform/base/dispatch.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/ui/display_link.h"
#include "platform/ui/main_thread.h"

namespace korva::ui {

bool runUntilIdle(int maxSteps) {
  if (!requireMainThread("runUntilIdle")) return false;
  return RunLoop::main()->runUntilIdle(maxSteps);
}

namespace {

// How long one step may wait in real time for the threads it woke. Far above
// what any step's work takes on a loaded machine; it only keeps a thread that
// never comes back to a wait from hanging the caller.
constexpr auto kSettleLimit = std::chrono::seconds(5);
// How long one advance() may wait in real time, in all its steps together, for
// queued background work (answers from peers may never come).
constexpr auto kOutstandingBudget = std::chrono::seconds(2);

using Steady = std::chrono::steady_clock;

// After a step: lets the threads that the step woke (and the dispatch work
// they queued) finish, serving the main loop meanwhile since they may wait
// for it, so that each step sets off the same work however busy the machine.
void settle(RunLoop& loop, Steady::duration& outstandingLeft) {
  const auto start = Steady::now();
  for (;;) {
    loop.runUntilIdle();
    const bool woken = TestClock::wokenThreads() > 0;
    const auto waited = Steady::now() - start;
    const bool queued = DispatchQueue::outstandingWork() > 0 && waited < outstandingLeft;
    if (!woken && !queued) break;
    if (woken && waited >= kSettleLimit) {
      std::string names;
      for (const std::string& name : TestClock::wokenThreadNames())
        names += (names.empty() ? "" : ", ") + name;
      log::warning("ui", "a thread woken by the test clock did not wait again within " +
                             std::to_string(kSettleLimit.count()) + " s (" + names +
                             "); stepping on");
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto spent = Steady::now() - start;
  outstandingLeft = spent >= outstandingLeft ? Steady::duration::zero() : outstandingLeft - spent;
}

}  // namespace

void advance(TestClock& clock, Duration by) {
  if (!requireMainThread("advance")) return;
  auto loop = RunLoop::main();
  const TimePoint target = Clock::now() + by;
  Steady::duration outstandingLeft = kOutstandingBudget;
  // Threads started since the last step (an operation setting up its timers)
  // are let reach their waits before the clock moves past what they arm.
  settle(*loop, outstandingLeft);
  while (Clock::now() < target) {
    const TimePoint now = Clock::now();
    Duration step = std::min<Duration>(target - now, kFrameDuration);
    if (auto next = loop->nextFireDate(); next && *next > now)
      step = std::min<Duration>(step, *next - now);
    clock.advance(step);
    settle(*loop, outstandingLeft);
  }
}

}  // namespace korva::ui
