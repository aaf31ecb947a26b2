#include "engine/system/platform_tick_source.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/vtime.h"
#include "platform/base/clock.h"

namespace _korva_vi {

namespace {

// Waits `ms` on the process clock; with `running`, ends early once it answers
// false, looking at it every few real milliseconds. A stepped clock runs ahead
// of the system's; when it is taken away (a scripted run ending, with the
// engine's threads still pausing) a deadline taken from it lies in the
// system's future. No wait is longer than asked.
void WaitOnClock(std::uint32_t ms, const std::function<bool()>* running) {
  constexpr auto kSlice = std::chrono::milliseconds(5);
  const korva::Duration length = std::chrono::milliseconds(ms);
  korva::Monitor monitor;
  korva::TimePoint deadline = korva::deadlineAfter(length);
  auto lock = monitor.lock();
  for (korva::TimePoint now = korva::Clock::now(); now < deadline && (!running || (*running)());
       now = korva::Clock::now()) {
    if (deadline - now > length) deadline = now + length;
    if (running)
      monitor.wait(lock, deadline, std::chrono::steady_clock::now() + kSlice);
    else
      monitor.wait(lock, deadline);
  }
}

}  // namespace

PlatformTickSource& PlatformTickSource::Instance() {
  static PlatformTickSource* const instance = new PlatformTickSource;
  return *instance;
}

std::uint32_t PlatformTickSource::Now() {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    korva::Clock::wallNow().time_since_epoch())
                    .count();
  return V_TickFromWallClock(micros / 1000000, micros % 1000000);
}

void PlatformTickSource::Sleep(std::uint32_t ms) { WaitOnClock(ms, nullptr); }

void PlatformTickSource::PollSleep(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t PlatformTickSource::NowSecs() {
  return static_cast<std::uint32_t>(korva::Clock::unixSeconds());
}

void PauseWorker(std::uint32_t ms, const std::function<bool()>& running) {
  if (!korva::Clock::isTestClockInstalled()) {
    VSysSleep(ms);
    return;
  }
  // Under a stepped clock the pause follows that clock, on a monitor rather
  // than in a real sleep, so that a driver stepping the clock sees this thread
  // done with what its last step set off, and counts it again when a step ends
  // the pause.
  WaitOnClock(ms, &running);
}

}  // namespace _korva_vi
