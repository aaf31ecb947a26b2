// Test support for the upper HTTP layer: a recording event observer and a
// fixture that brings up the gates and the socket thread. Waits are bounded
// safety nets, never synchronisation by sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace korva_test {

// ASCII text to and from the engine's strings.
_korva_vi::CVString Wide(const std::string& s);
std::string Narrow(const _korva_vi::CVString& s);

struct RecordedEvent {
  unsigned int event = 0;
  int reqId = 0;
  int reqType = 0;
  std::string data;
};

// Records every event a client sends, with a copy of its data, except the
// once-per-process network-up notice (1100).
class EventRecorder : public _korva_vi::vi_map::CVHttpEventObserver {
 public:
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const _korva_vi::vi_map::tag_MessageExtParam& ext) override;

  std::vector<RecordedEvent> Events();
  // Event numbers in order, data events (1002) included.
  std::vector<unsigned int> Codes();
  // The bytes of every 1002, joined.
  std::string Body();
  // Waits until an event ending a request (1003-1019, 1120) arrives.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Called on the socket thread after an event is recorded.
  std::function<void(unsigned int event)> onEvent;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<RecordedEvent> m_events;
};

// Attaches an observer for its own lifetime. The detach waits for a call in
// progress on the socket thread, so a stack observer declared before its
// guard is never called after it is gone, even when an assertion returns
// from the test early.
class ScopedObserver {
 public:
  ScopedObserver(_korva_vi::vi_map::CVHttpClient& client,
                 _korva_vi::vi_map::CVHttpEventObserver& observer);
  ~ScopedObserver();
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

 private:
  _korva_vi::vi_map::CVHttpClient& m_client;
  _korva_vi::vi_map::CVHttpEventObserver& m_observer;
};

// Compares two bodies without printing them: reports sizes and the first
// differing offset.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// True for events after which a request is over.
bool IsEndEvent(unsigned int event);

// Gates and the socket thread; requests go straight to the sockets (no job
// queue) unless a test switches the queue on.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
};

}  // namespace korva_test
