/*
 * Runs the recording side of the client tests. The client calls EventRecorder::Update, which
 * copies each event into a list under a mutex and wakes waiters; the test thread reads snapshots
 * of that list or blocks in WaitFor until a predicate over it holds. ScopedObserver ties the
 * attachment to a scope, and the fixture sets the client's switches before it starts the socket
 * thread.
 */
#include "engine/system/http/tests/client_support.h"

#include "engine/base/CVCMMap.h"
#include "engine/system/CVVos.h"

namespace korva_test {

using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;

CVString Wide(const std::string& s) {
  return _korva_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<unsigned int>(s.size()));
}

std::string Narrow(const CVString& s) {
  if (s.IsEmpty()) return std::string();
  // Three bytes per unit always suffice: a single unit needs at most three, and a surrogate pair
  // needs four for its two units. One byte is spare, and the resize cuts the rest.
  std::string out(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = _korva_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

ScopedObserver::ScopedObserver(CVHttpClient& client,
                               _korva_vi::vi_map::CVHttpEventObserver& observer)
    : m_client(client), m_observer(observer) {
  m_client.AttachHttpEventObserver(&m_observer);
}

ScopedObserver::~ScopedObserver() { m_client.DetachHttpEventObserver(&m_observer); }

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // When one text is a prefix of the other, the offset ends up as the shorter length.
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                       << expected.size() << ", first difference at offset " << at;
}

bool IsEndEvent(unsigned int event) {
  return event == _korva_vi::vi_map::HTTP_EVT_REDIRECT || (event >= 1003 && event <= 1019);
}

int EventRecorder::Update(void*, unsigned int event, void* data, unsigned int len,
                          const _korva_vi::vi_map::tag_MessageExtParam& ext) {
  // The network-up notice goes once per process to whichever client polls first.
  if (event == _korva_vi::vi_map::HTTP_EVT_NETWORK_UP) return 0;
  RecordedEvent e;
  e.event = event;
  e.reqId = ext.iReqID;
  e.reqType = ext.iReqType;
  if (data != nullptr && len > 0) e.data.assign(static_cast<const char*>(data), len);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(e);
  }
  m_cv.notify_all();
  // Runs after the lock is released, so the hook may call Events(), Codes() or Body() and finds
  // this event already there.
  if (onEvent) onEvent(event);
  return 0;
}

std::vector<RecordedEvent> EventRecorder::Events() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

std::vector<unsigned int> EventRecorder::Codes() {
  std::vector<unsigned int> codes;
  for (const RecordedEvent& e : Events()) codes.push_back(e.event);
  return codes;
}

std::string EventRecorder::Body() {
  std::string body;
  for (const RecordedEvent& e : Events()) {
    if (e.event == _korva_vi::vi_map::HTTP_EVT_DATA) body += e.data;
  }
  return body;
}

bool EventRecorder::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                            std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate runs with m_mutex held, so it must use the list it is given; calling Events()
  // from it would deadlock.
  return m_cv.wait_for(lock, timeout, [&] { return done(m_events); });
}

bool EventRecorder::WaitForEnd(std::chrono::milliseconds timeout) {
  return WaitFor(
      [](const std::vector<RecordedEvent>& events) {
        for (const RecordedEvent& e : events) {
          if (IsEndEvent(e.event)) return true;
        }
        return false;
      },
      timeout);
}

void HttpClientTest::SetUpTestSuite() { _korva_vi::CVVos::GlobalInit(); }

void HttpClientTest::SetUp() {
  CVHttpClient::SetRequestJobManEnable(0);
  CVHttpClient::SetHTTPSEnable(1);
  ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
}

void HttpClientTest::TearDown() { CVHttpClient::SetRequestJobManEnable(1); }

}  // namespace korva_test
