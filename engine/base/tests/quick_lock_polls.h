// For tests whose threads take the same CVMutex many times a millisecond: a
// lock found held is tried again after a yield instead of 10 ms. Each such
// meeting would otherwise cost the waiting thread a real 10 ms, and a few
// hundred of them turn a test of a few milliseconds into seconds. The clock
// and ordinary sleeps stay real.
//
// A timed lock counts its polls, not the time they took, so under this
// source a lock with a budget gives up after that many yields: use it only
// where the locks involved wait without a budget or not at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/base/tick_source.h"
#include "engine/base/vtime.h"

namespace korva_test {

class QuickLockPolls final : public _korva_vi::VTickSource {
 public:
  QuickLockPolls() : m_replaced(_korva_vi::VSetTickSource(this)) {}
  ~QuickLockPolls() override { _korva_vi::VSetTickSource(m_replaced); }
  QuickLockPolls(const QuickLockPolls&) = delete;
  QuickLockPolls& operator=(const QuickLockPolls&) = delete;

  std::uint32_t Now() override { return _korva_vi::V_GetTickCount(); }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void PollSleep(std::uint32_t) override { std::this_thread::yield(); }

 private:
  _korva_vi::VTickSource* const m_replaced;
};

}  // namespace korva_test
