// The HTTP engine component: requests described by bundles and descriptions,
// whole and partial bodies, failures, redirects and cancellation.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/system/CVComServer.h"
#include "engine/system/http/CHttpEngine.h"
#include "engine/system/http/tests/peer_support.h"

namespace {

using _korva_framework::CHttpEngine;
using _korva_framework::CHttpReqProtocol;
using _korva_framework::CVComServer;
using _korva_framework::Delegate;
using _korva_framework::IVHttpEngineFactory;
using _korva_framework::IVHttpEngineInterface;
using _korva_vi::CVBundle;
using _korva_vi::CVString;
using korva::http_peer::Pause;
using korva::http_peer::Route;
using korva_test::Narrow;
using korva_test::Wide;
namespace hp = korva::http_peer;

// A copy of what a request showed at the moment of one notification, so tests can look at it after
// Update has returned.
struct Note {
  unsigned int event;
  int id;
  int code;
  int tag;
  std::string result;
  std::string relocation;
  unsigned int detail;
};

// Turns notifications into a list that the test can wait on. Update appends under the mutex and
// wakes the waiters. Notes are never cleared, so a delegate that has seen one request end cannot
// be used to wait for the end of another.
class RecordingDelegate : public Delegate {
 public:
  int Update(unsigned int event, CHttpReqProtocol& req, int id) override {
    Note n{event, id, req.m_iResultCode, req.m_iReqTag, {}, Narrow(req.m_strRelocationUrl), 0};
    char* data = nullptr;
    int len = 0;
    req.GetReqResult(data, len);
    // Copied by length, so zero bytes in a body survive. With no data the result stays empty,
    // which several tests check for.
    if (data != nullptr && len > 0) n.result.assign(data, static_cast<size_t>(len));
    req.GetResPonseDetailInfo(n.detail);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notes.push_back(n);
    }
    m_cv.notify_all();
    return 0;
  }
  // Waits for a note with one of the ending events (1060, 1061, 1063, 1064).
  bool WaitForEnd() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a note that arrived before the call counts too.
    // After 20 seconds without a match the result is false.
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const Note& n : m_notes) {
        // 1062 marks a partial chunk and can occur several times for one request, so it does not
        // end the wait.
        if (n.event != 1062) return true;
      }
      return false;
    });
  }
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts notes of every kind, and more than asked for is also enough.
    return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_notes.size() >= count; });
  }
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so a test can walk through it while further notes are
    // being added.
    return m_notes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Note> m_notes;
};

// Gives each test an engine made through the component server, with the recording delegate
// attached. The delegate is a fixture member and so outlives the engine, which TearDown releases.
class HttpEngine : public korva_test::PeerClientTest {
 protected:
  static IVHttpEngineInterface* Create() {
    // Repeated on each call, and the redirect test calls Create a second time, so initialising and
    // registering again must do no harm. The caller owns the reference it gets and has to release
    // it.
    CVComServer::InitComServer();
    CVComServer::ComRegist(CVString("korva_base_httpengine_0"),
                           &IVHttpEngineFactory::CreateInstance);
    void* out = nullptr;
    EXPECT_EQ(CVComServer::ComCreateInstance(CVString("korva_base_httpengine_0"),
                                             CVString("korva_base_httpengine_interface"), &out),
              0u);
    return static_cast<IVHttpEngineInterface*>(out);
  }
  void SetUp() override {
    korva_test::PeerClientTest::SetUp();
    m_engine = Create();
    ASSERT_NE(m_engine, nullptr);
    m_engine->SetHttpCallback(&m_delegate);
    // Given twice on purpose: the second call must not double the notifications, or the tests that
    // count notes would fail.
    m_engine->SetHttpCallback(&m_delegate);
  }
  void TearDown() override {
    if (m_engine != nullptr) {
      EXPECT_EQ(m_engine->Release(), 0);
    }
    korva_test::PeerClientTest::TearDown();
  }
  // Fills in only the address, the method and a tag. Everything else keeps the defaults of the
  // description, which ask for ranges, gzip and keep-alive. The peer must be started first,
  // because its address goes into the request.
  CHttpReqProtocol Get(const std::string& path) {
    CHttpReqProtocol req;
    req.m_strReqUrl = Wide(m_peer->url(path));
    req.m_iReqMethod = 1;
    req.m_iReqTag = 15;
    return req;
  }

  IVHttpEngineInterface* m_engine = nullptr;
  RecordingDelegate m_delegate;
};

TEST_F(HttpEngine, BundleGetUsesPlainSettingsAndDeliversTheWholeBody) {
  auto& peer = StartPeer();
  peer.set_route("/tile", hp::text(hp::pattern(70000)));
  CVBundle bundle;
  // The bundle names only the type and the address, so the header checks below show which settings
  // such a request gets by itself.
  bundle.SetInt(CVString("reqtype"), 1);
  bundle.SetString(CVString("url"), Wide(peer.url("/tile?x=1")));
  int id = 0;
  ASSERT_EQ(m_engine->Request(bundle, id), 1);
  EXPECT_GT(id, 0);
  ASSERT_TRUE(m_delegate.WaitForEnd());
  const auto notes = m_delegate.Notes();
  ASSERT_EQ(notes.size(), 1u);  // the delegate was set once although given twice
  EXPECT_EQ(notes[0].event, 1063u);
  EXPECT_EQ(notes[0].id, id);
  EXPECT_EQ(notes[0].code, 0);
  EXPECT_TRUE(korva_test::SameBytes(notes[0].result, hp::pattern(70000)));
  // The detail value is the number of body bytes, here the full 70000.
  EXPECT_EQ(notes[0].detail, 70000u);
  const auto request = peer.journal().requests.at(0);
  // None of the extras that a description asks for by default may appear in a bundle request. A
  // missing Connection header passes as well, since it is read as an empty string.
  EXPECT_FALSE(request.header("Range").has_value());
  EXPECT_FALSE(request.header("Accept-Encoding").has_value());
  EXPECT_NE(request.header("Connection").value_or(""), "Keep-Alive");
}

TEST_F(HttpEngine, DescriptionDefaultsDownloadInRangesWithGzipAndKeepAlive) {
  auto& peer = StartPeer();
  // Longer than one block: the first range covers bytes 0 to 204799 and leaves 95200 bytes. The
  // result must still arrive as one body of 300000.
  Route route = hp::text(hp::pattern(300000));
  route.ranges = true;
  peer.set_route("/big", route);
  CHttpReqProtocol req = Get("/big");
  req.m_bUseZXProxy = 0;
  int id = 0;
  ASSERT_EQ(m_engine->Request(req, id), 1);
  ASSERT_TRUE(m_delegate.WaitForEnd());
  const auto notes = m_delegate.Notes();
  ASSERT_EQ(notes.back().event, 1063u);
  // The tag set in Get has to come back with the notification, so a caller can recognise its
  // request.
  EXPECT_EQ(notes.back().tag, 15);
  EXPECT_TRUE(korva_test::SameBytes(notes.back().result, hp::pattern(300000)));
  const auto first = peer.journal().requests.at(0);
  EXPECT_EQ(first.header("Range").value_or(""), "bytes=0-204799");
  EXPECT_EQ(first.header("Accept-Encoding").value_or(""), "gzip");
  EXPECT_EQ(first.header("Connection").value_or(""), "Keep-Alive");
}

TEST_F(HttpEngine, InvalidDescriptionsAreRefusedWithoutANotification) {
  StartPeer();
  CHttpReqProtocol bad = Get("/x");
  bad.m_iReqMethod = 3;
  // Accepted requests get ids above zero, so -5 can only remain if a refused request leaves the
  // output untouched.
  int id = -5;
  EXPECT_EQ(m_engine->Request(bad, id), 0);
  CHttpReqProtocol noUrl;
  noUrl.m_iReqMethod = 1;
  EXPECT_EQ(m_engine->Request(noUrl, id), 0);
  CHttpReqProtocol pathOnly = Get("/x");
  // Method 2 with an upload path and no other upload detail is refused as incomplete.
  pathOnly.m_iReqMethod = 2;
  pathOnly.m_strUploadPath = Wide("/tmp/a");
  EXPECT_EQ(m_engine->Request(pathOnly, id), 0);
  EXPECT_EQ(id, -5);
  EXPECT_TRUE(m_delegate.Notes().empty());
  EXPECT_EQ(m_peer->journal().requests.size(), 0u);
}

TEST_F(HttpEngine, ServerErrorEndsWithTheStatusCode) {
  auto& peer = StartPeer();
  peer.set_route("/fail", hp::text("oops", 500));
  CHttpReqProtocol req = Get("/fail");
  // Without this the request would carry a Range header, as descriptions do by default.
  req.m_bSupportRange = 0;
  int id = 0;
  ASSERT_EQ(m_engine->Request(req, id), 1);
  ASSERT_TRUE(m_delegate.WaitForEnd());
  const auto notes = m_delegate.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].event, 1060u);
  // The peer's status 500 is reported as code 1021 under event 1060, and the text "oops" is not
  // passed on.
  EXPECT_EQ(notes[0].code, 1021);
  EXPECT_TRUE(notes[0].result.empty());
}

TEST_F(HttpEngine, PartialNotificationsHandOutEachChunk) {
  auto& peer = StartPeer();
  Route route = hp::text("aaaaabbbbbccccc");
  // Cuts the 15 bytes into three pieces of five. The peer waits for a release between pieces, so
  // two chunks cannot run together into one notification.
  route.pieces = {5};
  route.between_pieces = Pause::until_released();
  peer.set_route("/post", route);
  CHttpReqProtocol req = Get("/post");
  req.m_iReqMethod = 2;
  req.m_bNotifyPartial = 1;
  req.m_mapPostParam.SetAt(Wide("k"), Wide("v"));
  int id = 0;
  ASSERT_EQ(m_engine->Request(req, id), 1);
  // Three pieces have two gaps, so two releases are enough. Each one waits for the previous chunk
  // to be noted first.
  for (size_t chunk = 1; chunk <= 2; ++chunk) {
    ASSERT_TRUE(m_delegate.WaitForCount(chunk));
    peer.release();
  }
  ASSERT_TRUE(m_delegate.WaitForEnd());
  const auto notes = m_delegate.Notes();
  // Three chunks and one end. The end note has no body, because the chunks have already handed
  // everything out.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].result, "aaaaa");
  EXPECT_EQ(notes[1].result, "bbbbb");
  EXPECT_EQ(notes[2].result, "ccccc");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(notes[static_cast<size_t>(i)].code, 1062);
  EXPECT_EQ(notes[3].event, 1063u);
  EXPECT_TRUE(notes[3].result.empty());
  // The parameter map is sent as a form body, here one pair written as k=v.
  EXPECT_EQ(peer.journal().requests.at(0).body, "k=v");
}

TEST_F(HttpEngine, RedirectsAreFollowedOrReportedAsAsked) {
  auto& peer = StartPeer();
  peer.set_route("/old", hp::redirect("/new"));
  peer.set_route("/new", hp::text("moved here"));
  CHttpReqProtocol req = Get("/old");
  req.m_bSupportRange = 0;
  int id = 0;
  ASSERT_EQ(m_engine->Request(req, id), 1);
  ASSERT_TRUE(m_delegate.WaitForEnd());
  auto notes = m_delegate.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].event, 1063u);
  EXPECT_EQ(notes[0].id, id);
  EXPECT_EQ(notes[0].result, "moved here");
  // The followed redirect stays visible: the caller gets the final body under its own id, and also
  // the address it came from.
  EXPECT_EQ(notes[0].relocation, peer.url("/new"));

  // A delegate of its own is needed, because the first one already holds an end note and would
  // stop waiting at once.
  RecordingDelegate told;
  IVHttpEngineInterface* second = Create();
  second->SetHttpCallback(&told);
  req.m_bNotifyRedirect = 1;
  int id2 = 0;
  ASSERT_EQ(second->Request(req, id2), 1);
  EXPECT_GT(id2, id);  // one id sequence for every engine
  ASSERT_TRUE(told.WaitForEnd());
  notes = told.Notes();
  ASSERT_EQ(notes.size(), 1u);
  // With redirects reported, the request stops at the first answer: the note names the target, and
  // the target is not fetched for the caller.
  EXPECT_EQ(notes[0].event, 1064u);
  EXPECT_EQ(notes[0].code, 1120);
  EXPECT_EQ(notes[0].relocation, peer.url("/new"));
  // The reported request is still known to the engine, so cancelling it answers 1. An id that is
  // already gone answers 0, as the next test shows.
  EXPECT_EQ(second->CancelRequest(id2), 1);
  EXPECT_EQ(second->Release(), 0);
}

TEST_F(HttpEngine, CancellingEveryRequestReturnsTheirClientsSilently) {
  auto& peer = StartPeer();
  Route slow = hp::text("late");
  // The peer holds back even the response head, so neither request can finish before it is
  // cancelled.
  slow.before_head = Pause::until_released();
  peer.set_route("/slow", slow);
  int a = 0;
  int b = 0;
  CHttpReqProtocol req = Get("/slow");
  req.m_bSupportRange = 0;
  ASSERT_EQ(m_engine->Request(req, a), 1);
  ASSERT_EQ(m_engine->Request(req, b), 1);
  // Both requests must have reached the peer, so the cancellation meets two that are really in
  // progress.
  ASSERT_TRUE(peer.wait_for([](const hp::Journal& j) { return j.held == 2; }));
  auto* engine = static_cast<CHttpEngine*>(m_engine);
  EXPECT_EQ(engine->GetJobCount(), 2);
  // An id of -1 stands for every request of this engine.
  EXPECT_EQ(m_engine->CancelRequest(-1), 1);
  EXPECT_EQ(engine->GetJobCount(), 0);
  EXPECT_EQ(m_engine->CancelRequest(a), 0);
  // The held answers are let go before the notes are checked, so that an answer to a cancelled
  // request has an occasion to show up as an unwanted notification.
  peer.release();
  peer.stop();
  EXPECT_TRUE(m_delegate.Notes().empty());
}

}  // namespace
