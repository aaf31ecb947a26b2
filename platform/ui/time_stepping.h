// Stepping the process's test clock the way the screen would see time pass:
// from timer to timer, at most one frame at a time, with the main run loop
// drained after every step. Main thread only; tests and the in-process driver
// use it.
#pragma once

#include "platform/base/clock.h"

namespace korva::ui {

// Runs the main loop's queued work and due timers until idle, at most
// `maxSteps` of them; false when the bound was reached.
bool runUntilIdle(int maxSteps = 10000);

// Advances `clock` by `by`, stepping to each timer's fire date (and at least
// every 1/60 s). After each step it waits, in real time, for the threads the
// step woke at their deadlines to wait again and for the dispatch work they
// queued (that work for at most two seconds in one call), serving the main
// loop meanwhile; before the first step, likewise for the threads started
// since the last one (TestClock::countStart): background threads see every
// step, however busy the machine is.
void advance(TestClock& clock, Duration by);

}  // namespace korva::ui
