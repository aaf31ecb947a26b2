#include "engine/base/tick_source.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/vtime.h"

namespace _korva_vi {
namespace {

class RealTickSource final : public VTickSource {
 public:
  std::uint32_t Now() override { return V_GetTickCount(); }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// Never destroyed: a thread still winding down while the process exits
// (between its last wake-up and its join) may read the clock after static
// objects are gone.
VTickSource* Real() {
  static VTickSource* const real = new RealTickSource;
  return real;
}

// Null: the real clock.
std::atomic<VTickSource*> g_source{nullptr};

VTickSource* Current() {
  VTickSource* source = g_source.load();
  return source != nullptr ? source : Real();
}

}  // namespace

std::uint32_t VTickSource::NowSecs() { return V_GetTimeSecs(); }

VTickSource* VSetTickSource(VTickSource* source) { return g_source.exchange(source); }

std::uint32_t VSysTick() { return Current()->Now(); }

std::uint32_t VSysTimeSecs() { return Current()->NowSecs(); }

void VSysSleep(std::uint32_t ms) { Current()->Sleep(ms); }

void VSysPollSleep(std::uint32_t ms) { Current()->PollSleep(ms); }

}  // namespace _korva_vi
