// Test clocks for the engine system layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/tick_source.h"

namespace korva_test {

// Time moves only when the test calls Advance; Sleep blocks until it has.
class ManualTicks : public _korva_vi::VTickSource {
 public:
  explicit ManualTicks(std::uint32_t start = 1000) : m_now(start) {
    _korva_vi::VSetTickSource(this);
  }
  ~ManualTicks() override { _korva_vi::VSetTickSource(nullptr); }

  std::uint32_t Now() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_now;
  }
  void Sleep(std::uint32_t ms) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint32_t start = m_now;
    ++m_sleepers;
    ++m_sleepCalls;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_now - start >= ms; });
    --m_sleepers;
    m_cv.notify_all();
  }
  void PollSleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void Advance(std::uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_now += ms;
    m_cv.notify_all();
  }
  // How many sleeps have begun so far.
  long SleepCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleepCalls;
  }
  // Waits (bounded, as a safety net) until `n` threads sleep on this clock.
  bool WaitForSleepers(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_sleepers == n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::uint32_t m_now;
  int m_sleepers = 0;
  long m_sleepCalls = 0;
};

// Sleeps return at once; each one is recorded and may run a hook.
class RecordingTicks : public _korva_vi::VTickSource {
 public:
  RecordingTicks() { _korva_vi::VSetTickSource(this); }
  ~RecordingTicks() override { _korva_vi::VSetTickSource(nullptr); }

  std::uint32_t Now() override { return m_now; }
  void Sleep(std::uint32_t ms) override {
    sleeps.push_back(ms);
    m_now += ms;
    if (onSleep) onSleep(sleeps.size());
  }

  std::vector<std::uint32_t> sleeps;
  std::function<void(size_t)> onSleep;

 private:
  std::uint32_t m_now = 0;
};

// Time stands still for time-outs until the test moves it; sleeps stay real
// (at most 10 ms each). One per process, never destroyed: a socket thread may
// still read the clock after a test has uninstalled it.
class SteppedTicks : public _korva_vi::VTickSource {
 public:
  static SteppedTicks* Get() {
    static SteppedTicks* ticks = new SteppedTicks();
    return ticks;
  }

  std::uint32_t Now() override { return m_now.load(); }
  void Sleep(std::uint32_t ms) override {
    {
      std::lock_guard<std::mutex> lock(m_sleepLock);
      m_lastSleep[std::this_thread::get_id()] = ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10u)));
  }
  void Advance(std::uint32_t ms) { m_now += ms; }
  // What the latest sleep on `thread` asked for (0 before its first). Other
  // engine threads (the timer, the job manager) sleep on this clock too, so a
  // test asks about the one thread it watches.
  std::uint32_t LastSleep(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(m_sleepLock);
    const auto it = m_lastSleep.find(thread);
    return it == m_lastSleep.end() ? 0 : it->second;
  }

 private:
  SteppedTicks() = default;
  std::atomic<std::uint32_t> m_now{5000};
  std::mutex m_sleepLock;
  std::map<std::thread::id, std::uint32_t> m_lastSleep;  // guarded by m_sleepLock
};

// Waits (bounded, as a safety net) until `pred` holds.
template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korva_test
