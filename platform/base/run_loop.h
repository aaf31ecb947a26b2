// Run loops: one per thread that asks for one, serving queued calls and timers
// on that thread until stopped.
//
// The main run loop belongs to the process's main thread; the program's main
// runs it, tests pump it with runUntil. A worker thread gets its own loop from
// RunLoop::current() and runs it until another thread calls stop().
//
// Timers measure time with the process clock (clock.h), so tests drive them
// with a TestClock. A run loop never runs anything on a thread other than its
// own, and never holds its lock while calling out.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/clock.h"

namespace korva {

class RunLoop;

// A timer scheduled on one run loop. The run loop keeps the timer alive until
// it is invalidated (a repeating timer) or has fired (a one-shot timer), so the
// caller may drop its pointer. The action runs on the run loop's thread.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Action = std::function<void(Timer&)>;

  // Runs the action now on the calling thread (call it from the loop's thread).
  // A repeating timer keeps its schedule; a one-shot timer is invalidated after
  // it has fired. Does nothing once the timer is invalid.
  void fire();

  // Stops all later firings and releases the action once it is not running.
  // Safe from any thread; an action already running on the loop's thread is
  // not interrupted.
  void invalidate();

  bool isValid() const;
  bool repeats() const { return repeats_; }
  Duration interval() const { return interval_; }
  // When the loop will fire it next (meaningless once invalid).
  TimePoint fireDate() const;

  Timer(Duration interval, bool repeats, Action action, TimePoint firstFire);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  friend class RunLoop;
  // Called by the loop for a due timer; returns the action to run, or nothing
  // when the timer became invalid meanwhile.
  std::shared_ptr<Action> takeDue(TimePoint now, bool& oneShot);

  const Duration interval_;
  const bool repeats_;
  mutable std::mutex mutex_;
  bool valid_ = true;
  TimePoint fireDate_;
  std::shared_ptr<Action> action_;
  std::weak_ptr<RunLoop> loop_;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  using Work = std::function<void()>;
  using RealDuration = std::chrono::milliseconds;

  // The calling thread's run loop, created on first request. On the main
  // thread this is the main run loop. When its thread ends, the loop drops
  // its pending calls and timers; holders of the pointer can still call it
  // safely, and what they queue is dropped.
  static std::shared_ptr<RunLoop> current();
  // The main thread's run loop (usable from any thread).
  static std::shared_ptr<RunLoop> main();

  // Runs queued calls and due timers until stop(). A stop() that came while
  // the loop was not running ends the next run at once (so a stop that races
  // ahead of a starting worker is not lost). Only the loop's own thread may
  // run it; on any other thread this logs an error and returns.
  void run();

  // Runs the loop until `done` returns true or `realTimeout` of real time
  // passes or stop() is called; returns `done()`. `done` is checked on the
  // loop's thread after each call or timer and every few milliseconds while
  // idle. The time-out is real time, so a test clock that nobody advances
  // cannot hang a test.
  bool runUntil(const std::function<bool()>& done,
                RealDuration realTimeout = std::chrono::seconds(30));

  // Runs queued calls and timers that are due now until none is left, at most
  // `maxSteps` calls or timer firings. True when the loop went idle; false
  // when the bound was reached first (work that keeps queueing more work, or
  // a timer that re-arms itself at the current time). Loop's thread only;
  // elsewhere it logs an error and returns false.
  bool runUntilIdle(int maxSteps = 10000);

  // When the earliest valid timer fires next; nothing when no timer is
  // scheduled. Any thread.
  std::optional<TimePoint> nextFireDate() const;

  // Ends the current run (or the next one, if none is running). Any thread.
  void stop();

  // Queues `work` to run on the loop's thread, after the calls queued before
  // it. Returns false (and drops `work`) once the loop's thread has ended.
  bool perform(Work work);

  // Schedules a timer whose first firing comes one interval from now.
  // A repeating interval below 0.1 ms is raised to 0.1 ms.
  std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, Timer::Action action);
  // Schedules a timer whose first firing comes at `firstFire` (at once when
  // that has passed), for a schedule that counts from an earlier moment than
  // the call.
  std::shared_ptr<Timer> scheduleTimer(TimePoint firstFire, Duration interval, bool repeats,
                                       Timer::Action action);

  // Runs `work` once on the loop's thread after `delay`; invalidate the
  // returned timer to cancel it.
  std::shared_ptr<Timer> performAfter(Duration delay, Work work);

  // True when called on the loop's own thread.
  bool isCurrent() const;
  // True while run() or runUntil() is active on the loop's thread.
  bool isRunning() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  struct Token;
  explicit RunLoop(const Token&);

 private:
  friend class Timer;
  friend struct ThreadLoopHolder;
  bool runLoop(const std::function<bool()>* done, std::optional<Monitor::RealTime> realDeadline);
  // Takes the next queued call or the timers due now (under the lock) and runs
  // them; false when there was nothing to run.
  bool runOnePass(std::optional<TimePoint>* nextFire, std::uint64_t* seenChanges);
  void addTimer(const std::shared_ptr<Timer>& timer);
  void removeTimer(const Timer* timer);
  void retire();

  Monitor monitor_;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::deque<Work> queue_;
  bool stopRequested_ = false;  // guarded by monitor_
  std::uint64_t changes_ = 0;   // guarded by monitor_; counts perform, timers, stop
  bool retired_ = false;
  int runDepth_ = 0;
  long ownerThread_ = 0;
};

}  // namespace korva
