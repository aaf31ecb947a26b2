// A hook for test drivers into a run loop's idle moments.
//
// run() and runUntil() call the loop's hook on the loop's thread when they
// find nothing to do, before they wait, with the earliest timer's fire date.
// A hook that returns true has moved things on (a driver steps its test clock
// there, so a wait nested in the main loop for a clock deadline cannot hang)
// and the loop looks again at once. runUntilIdle() never calls it. Kept apart
// from run_loop.h because only drivers need it.
#pragma once

#include <functional>
#include <optional>

#include "platform/base/clock.h"
#include "platform/base/run_loop.h"

namespace korva {

using RunLoopIdleHook = std::function<bool(std::optional<TimePoint> nextFire)>;

// Sets the hook of `loop`; an empty hook removes it. Any thread; the hook
// runs without the loop's lock. Remove it before the loop goes away.
void setRunLoopIdleHook(RunLoop& loop, RunLoopIdleHook hook);

}  // namespace korva
