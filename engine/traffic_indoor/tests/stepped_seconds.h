// A seconds clock the test moves by hand, for stamps and intervals.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/tick_source.h"

namespace traffic_indoor_test {

class SteppedSeconds : public _korva_vi::VTickSource {
 public:
  std::uint32_t Now() override { return secs.load() * 1000u; }
  void Sleep(std::uint32_t) override {}
  std::uint32_t NowSecs() override { return secs.load(); }
  std::atomic<std::uint32_t> secs{1000000};
};

// The stepped clock of the test program, back at its start time. Threads
// that outlive their test (an HTTP client's job thread) may still call the
// installed source after a test ends, so the clock outlives every test.
inline SteppedSeconds& FreshSteppedSeconds() {
  static SteppedSeconds clock;
  clock.secs = 1000000;
  return clock;
}

}  // namespace traffic_indoor_test
