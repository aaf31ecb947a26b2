// The process clock: wall time and a monotonic time, both replaceable by a
// test clock that moves only when a test advances it.
//
// Every timer, delayed call and timed wait of the platform layer measures time
// through this clock, so a test can install a TestClock and let a 375-second
// timer fire by advancing the clock instead of sleeping. Code above the
// platform layer must never read std::chrono clocks directly for anything a
// test may need to control.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korva {

// A monotonic chrono clock whose `now()` follows the clock in force (the system
// clock unless a TestClock is installed), and the base class of clocks.
class Clock {
 public:
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock, duration>;
  static constexpr bool is_steady = true;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point monotonic() const = 0;
  virtual WallTime wall() const = 0;

  // Monotonic time of the clock in force.
  static time_point now();
  // Wall time of the clock in force.
  static WallTime wallNow();
  // Wall time in whole UNIX seconds.
  static std::uint64_t unixSeconds();
  // True while a TestClock is installed.
  static bool isTestClockInstalled();
};

using Duration = Clock::duration;
using TimePoint = Clock::time_point;

// Clock::now() + `after`, saturating instead of overflowing, so that
// Duration::max() can stand for "never".
TimePoint deadlineAfter(Duration after);

// A clock that stands still until advanced. Constructing one installs it as
// the process clock; destroying it puts back whatever was in force before.
// Install it before starting the threads a test observes and destroy it after
// they have stopped. Its monotonic time starts where the system's is, so
// deadlines taken before it was installed stay meaningful.
class TestClock final : public Clock {
 public:
  explicit TestClock(WallTime wallStart = std::chrono::system_clock::now());
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // Moves both times forward and wakes every timed wait so it can look at the
  // new time. Must not be called while holding a Monitor's lock.
  void advance(Duration by);

  // Threads that a step woke because it reached their wait's deadline and
  // that have not blocked in a wait again (nor ended) since. A driver that
  // waits for zero after each step lets what the step set off happen before
  // the next one, so results do not depend on how busy the machine is.
  static std::int64_t wokenThreads();
  // The threads wokenThreads() counts, each as "NAME (thread TID)" (a thread
  // started but not yet running: "a thread still starting"), for a driver
  // that gives up waiting to say what it gave up on.
  static std::vector<std::string> wokenThreadNames();
  // Waits with a clock deadline in progress right now, in every thread: a
  // test that starts a thread with a timer steps the clock only once the
  // thread waits for it.
  static std::size_t timedWaits();
  // The calling thread is about to block on the world outside the process
  // (a name lookup, a peer's answer): the step that woke it stops waiting
  // for it. A no-op on a thread no step woke.
  static void releaseWake();
  // A thread that the calling thread is about to start counts as woken, for
  // the step in progress, until it first waits (or ends): a driver's next
  // step then waits for it to set up, so timers it arms count from where the
  // clock stood when it was started instead of from however many steps later
  // a busy machine let it run. The starter calls countStart() and hands the
  // result to the new thread, which passes it to adoptStart() before
  // anything else. Both are no-ops without a test clock.
  static std::optional<std::uint64_t> countStart();
  static void adoptStart(std::optional<std::uint64_t> started);

  time_point monotonic() const override;
  WallTime wall() const override;

 private:
  const Clock* previous_;
  const time_point monotonicStart_;
  const WallTime wallStart_;
  std::atomic<Duration::rep> offset_{0};
};

// A mutex with a condition whose timed waits follow the process clock: a wait
// for a clock deadline ends when a TestClock is advanced past it, and every
// timed wait wakes when the clock in force is replaced.
class Monitor {
 public:
  using RealTime = std::chrono::steady_clock::time_point;

  Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  std::unique_lock<std::mutex> lock() const;
  void notifyAll();
  void notifyOne();

  // Waits (with `lock` held on entry and return) until notified, until the
  // process clock reaches `deadline` or until the real time `realDeadline`
  // passes; either deadline may be absent. May also return spuriously: callers
  // loop on their own condition.
  void wait(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline = std::nullopt,
            std::optional<RealTime> realDeadline = std::nullopt);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korva
