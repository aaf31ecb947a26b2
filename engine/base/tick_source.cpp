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

RealTickSource g_real;
std::atomic<VTickSource*> g_source{&g_real};

}  // namespace

std::uint32_t VTickSource::NowSecs() { return V_GetTimeSecs(); }

void VSetTickSource(VTickSource* source) { g_source.store(source ? source : &g_real); }

std::uint32_t VSysTick() { return g_source.load()->Now(); }

std::uint32_t VSysTimeSecs() { return g_source.load()->NowSecs(); }

void VSysSleep(std::uint32_t ms) { g_source.load()->Sleep(ms); }

void VSysPollSleep(std::uint32_t ms) { g_source.load()->PollSleep(ms); }

}  // namespace _korva_vi
