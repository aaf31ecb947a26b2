// The engine system layer's one source of millisecond ticks and sleeps.
//
// Gates, timers, timed locks and the request-job worker read the time and
// sleep only through here, so tests can replace time with a clock they step by
// hand. Production code never installs a source; it must never assume that a
// sleep really took wall-clock time.
#pragma once

#include <cstdint>

namespace _korva_vi {

class VTickSource {
 public:
  virtual ~VTickSource() = default;
  // Milliseconds of the engine tick clock; wraps at 2^32, compare by unsigned difference.
  virtual std::uint32_t Now() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  // The short waits between tries of a polling lock. A source whose Sleep
  // waits for a test to move time must keep these real, or a thread polling
  // a lock the test thread needs would wait for the test forever.
  virtual void PollSleep(std::uint32_t ms) { Sleep(ms); }
  // Seconds since 1970, for stamps and intervals counted in seconds. A
  // source that steps time by hand overrides it; the default is the real clock.
  virtual std::uint32_t NowSecs();
};

// Installs `source` for every thread (null restores the real clock) and
// returns the source it replaces (null for the real clock), so that a caller
// can put back what was there. The caller keeps ownership and must uninstall
// it before destroying it.
VTickSource* VSetTickSource(VTickSource* source);

std::uint32_t VSysTick();
std::uint32_t VSysTimeSecs();
void VSysSleep(std::uint32_t ms);
void VSysPollSleep(std::uint32_t ms);

}  // namespace _korva_vi
