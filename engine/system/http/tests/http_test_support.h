// Helpers for the HTTP layer's tests: narrow literals as engine strings, a
// temporary folder under the test's KORVA_HOME and a clock the test moves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/base/CVString.h"
#include "engine/base/tick_source.h"

namespace korva_http_test {

_korva_vi::CVString Str(const char* ascii);
std::string Ascii(const _korva_vi::CVString& s);

// The engine clock for one test: time stands still unless the test moves it;
// sleeps are real.
class SteppedClock : public _korva_vi::VTickSource {
 public:
  SteppedClock() { _korva_vi::VSetTickSource(this); }
  ~SteppedClock() override { _korva_vi::VSetTickSource(nullptr); }
  std::uint32_t Now() override { return m_now.load(); }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void Advance(std::uint32_t ms) { m_now += ms; }

 private:
  std::atomic<std::uint32_t> m_now{5000};
};

// A fresh folder removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // Writes `bytes` to a file of that name inside the folder; its full path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string m_path;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed again).
int UnusedPort();

}  // namespace korva_http_test
