// Event sequences of the engine HTTP client against the loopback peer: plain,
// posted, chunked, gzip, redirected, missing and ranged answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/tests/peer_support.h"
#include "engine/system/tests/manual_ticks.h"
#include "engine/base/tick_source.h"

namespace {

using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;
using korva::http_peer::Framing;
using korva::http_peer::Journal;
using korva::http_peer::Pause;
using korva::http_peer::Route;
using korva_test::EventRecorder;
using korva_test::Narrow;
using korva_test::Wide;
namespace hp = korva::http_peer;

using Codes = std::vector<unsigned int>;

// Fixture for one client, one recorder and a loopback peer. A test starts the peer, sets its
// routes, calls Make and then Get, and reads the outcome from the recorder and the peer's journal.
// Tests that need a new client for each case build their own and leave m_client uninitialised.
class ClientEvents : public korva_test::PeerClientTest {
 protected:
  // A client with `sockets` connections, observed by the recorder.
  void Make(int sockets) {
    // A failed ASSERT leaves just this helper, not the test. The recorder is then not attached,
    // and the request that follows fails in its turn.
    ASSERT_EQ(m_client.Init(sockets, 204800), 1);
    m_client.AttachHttpEventObserver(&m_events);
  }
  // Starts a GET and waits for the event that ends it.
  bool Get(const std::string& path, unsigned int id = 7) {
    // RequestGet takes the URL by reference and may rewrite it, so it needs a named string.
    CVString url = Wide(m_peer->url(path));
    // The request runs on the socket thread. True means that it was accepted and that an end event
    // came, which may be a completion, a failure or a redirect, so callers still check the codes.
    return m_client.RequestGet(url, id, 1, 1) == 1 && m_events.WaitForEnd();
  }
  // Starts a GET of `url` on a fresh client of three connections observed
  // by `events`. The client before went with the last connection, and the
  // socket thread with it, so the thread is started again.
  static void StartOnNewClient(CVHttpClient& client, EventRecorder& events, const std::string& url,
                               unsigned int id) {
    ASSERT_EQ(client.Init(3, 204800), 1);
    ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
    // The observer is attached before the request starts, so the connect event cannot be missed.
    client.AttachHttpEventObserver(&events);
    CVString target = Wide(url);
    ASSERT_EQ(client.RequestGet(target, id, 1, 1), 1);
  }
  // Codes without the data events.
  Codes Steps() {
    // The number of 1002 events depends on how the body happens to arrive. Leaving them out makes
    // the rest of the sequence exact enough to compare.
    Codes out;
    for (unsigned int c : m_events.Codes()) {
      if (c != 1002) out.push_back(c);
    }
    return out;
  }

  // The recorder outlives the client, which may still report while it goes.
  EventRecorder m_events;
  CVHttpClient m_client;
};

TEST_F(ClientEvents, GetReportsConnectStatusDataAndCompletion) {
  auto& peer = StartPeer();
  peer.set_route("/a", hp::text("hello"));
  Make(1);
  m_client.AddRequestHeader(Wide("X-Token"), Wide("t1"));
  ASSERT_TRUE(Get("/a?x=1"));
  // Connect, status, data, completion. Five bytes come as a single data event, so the full list
  // can be compared here.
  EXPECT_EQ(m_events.Codes(), (Codes{1000, 1001, 1002, 1003}));
  EXPECT_EQ(m_events.Body(), "hello");
  for (const auto& e : m_events.Events()) EXPECT_EQ(e.reqId, 7);
  // The body has already gone out in the data event, so the completion carries none of it.
  EXPECT_TRUE(m_events.Events().back().data.empty());
  EXPECT_EQ(m_client.GetResStatus(), 200);
  const Journal j = peer.journal();
  ASSERT_EQ(j.requests.size(), 1u);
  EXPECT_EQ(j.requests[0].target, "/a?x=1");
  EXPECT_EQ(j.requests[0].header("X-Token").value_or(""), "t1");
  // A client with one connection asks for the whole resource and sends no Range header.
  EXPECT_FALSE(j.requests[0].header("Range").has_value());
  int sent = 0;
  int received = 0;
  // The byte counts are read through a static call and are not tied to this request, so the test
  // requires them to be positive and no more.
  CVHttpClient::GetFlaxLength(sent, received);
  EXPECT_GT(sent, 0);
  EXPECT_GT(received, 0);
}

TEST_F(ClientEvents, PostSendsFieldsAndEscapedPartNames) {
  auto& peer = StartPeer();
  peer.set_route("/p", hp::text("ok"));
  Make(1);
  unsigned char data[] = {'b', 'i', 'n'};
  m_client.AddPostParam(Wide("a"), Wide("1"));
  // The part name holds a quote and a line break. Sent as they are, they would close the quoted
  // name and begin a new header line inside the part.
  m_client.AddPostBinData(Wide("f\"\r\nX-Injected: 1"), data, 3);
  CVString url = Wide(peer.url("/p"));
  ASSERT_EQ(m_client.RequestPost(url, 3, 1), 1);
  ASSERT_TRUE(m_events.WaitForEnd());
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1003}));
  EXPECT_EQ(m_events.Body(), "ok");
  const Journal j = peer.journal();
  ASSERT_EQ(j.requests.size(), 1u);
  const auto& r = j.requests[0];
  EXPECT_EQ(r.method, "POST");
  // The declared length has to match the bytes the peer really read, escaped names included.
  EXPECT_EQ(r.header("Content-Length").value_or(""), std::to_string(r.body.size()));
  EXPECT_NE(r.body.find("name=\"a\"\r\n\r\n1"), std::string::npos);
  // The quote becomes %22 and the line break %0D%0A, which keeps the whole name on one line.
  EXPECT_NE(r.body.find("name=\"f%22%0D%0AX-Injected: 1\"\r\n\r\nbin"), std::string::npos);
  EXPECT_EQ(r.body.find("\r\nX-Injected"), std::string::npos);
}

TEST_F(ClientEvents, ChunkedBodyWithExtensionsAndTrailersArrivesWhole) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(3000));
  route.framing = Framing::chunked;
  route.pieces = {1, 7, 500};
  // The extension after a chunk size and the trailer after the last chunk are framing. Neither may
  // turn up in the 3000 body bytes.
  route.chunk_extension = ";name=value";
  route.trailers = {"X-Sum: 1"};
  peer.set_route("/c", route);
  Make(1);
  ASSERT_TRUE(Get("/c"));
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1003}));
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(3000)));
}

TEST_F(ClientEvents, GzipBodyCompletesWithTheInflatedBytes) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(20000));
  route.gzip = true;
  peer.set_route("/z", route);
  Make(1);
  m_client.SetUseGzip(1);
  ASSERT_TRUE(Get("/z"));
  const auto events = m_events.Events();
  ASSERT_FALSE(events.empty());
  // With gzip the completion event carries the inflated body, unlike a plain answer, whose
  // completion is empty.
  EXPECT_EQ(events.back().event, 1003u);
  EXPECT_TRUE(korva_test::SameBytes(events.back().data, hp::pattern(20000)));
  // Data events before it carry the compressed bytes as they came.
  EXPECT_FALSE(korva_test::SameBytes(m_events.Body(), hp::pattern(20000)));
  // 1f 8b are the two bytes that open a gzip stream, so the data events hold the body before
  // inflation.
  EXPECT_EQ(m_events.Body().substr(0, 2), std::string("\x1f\x8b"));
  EXPECT_EQ(peer.journal().requests[0].header("Accept-Encoding").value_or(""), "gzip");
}

// Regression: a gzip body inflated to whatever it claimed (a few KiB to 512 MiB).
TEST_F(ClientEvents, GzipBodyInflatingPastTheCapFailsTheRequest) {
  struct Case {
    const char* name;
    std::string body;
    unsigned int cap;
    unsigned int end;
  };
  // The cap is inclusive: 300000 bytes pass a cap of 300000 and fail one of 299999. The last body,
  // 4 MiB of zeros, lies far below the default of 64 MiB, so it fails for its ratio to the
  // compressed size and not for its length.
  const Case cases[] = {
      {"within the setting", hp::pattern(300000), 300000, 1003},
      {"past the setting", hp::pattern(300000), 299999, 1006},
      {"past the ratio to the compressed body", std::string(4 << 20, '\0'),
       CVHttpClient::kDefaultMaxInflatedSize, 1006},
  };
  auto& peer = StartPeer();
  Make(1);
  EXPECT_EQ(m_client.GetMaxInflatedSize(), 64u << 20);
  m_client.SetUseGzip(1);
  // Make attached the fixture's recorder. It is detached so that the recorder of each case is the
  // sole observer.
  m_client.DetachHttpEventObserver(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Route route = hp::text(c.body);
    route.gzip = true;
    peer.set_route("/z", route);
    EventRecorder events;
    m_client.AttachHttpEventObserver(&events);
    m_client.SetMaxInflatedSize(c.cap);
    CVString url = Wide(peer.url("/z"));
    ASSERT_EQ(m_client.RequestGet(url, 9, 1, 1), 1);
    ASSERT_TRUE(events.WaitForEnd());
    // `events` ends with this pass of the loop, so it must be detached before it goes out of
    // scope.
    m_client.DetachHttpEventObserver(nullptr);
    const auto got = events.Events();
    EXPECT_EQ(got.back().event, c.end);
    EXPECT_EQ(got.back().reqId, 9);
    if (c.end == 1003) {
      EXPECT_TRUE(korva_test::SameBytes(got.back().data, c.body));
    }
  }
}

// A per-request body cap ends the request as soon as the received body passes
// it, declared length or not, also on several connections without ranges,
// where nothing is handed out before the end; a body within it completes.
TEST_F(ClientEvents, ABodyPastTheCapEndsTheRequestDeclaredLengthOrNot) {
  // 256 << 10 is 262144 bytes.
  constexpr std::uint64_t kCap = 256 << 10;
  auto& peer = StartPeer();
  EXPECT_EQ(m_client.GetMaxBodySize(), 0u);
  for (const int sockets : {1, 3}) {
    SCOPED_TRACE(sockets == 1 ? "one connection" : "three connections");
    CVHttpClient client;
    ASSERT_EQ(client.Init(sockets, 204800), 1);
    ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
    // With ranges off, three connections still ask for the whole body in one request, so the cap
    // meets the full length and not a sub-range.
    client.SetSupportRange(0, 204800);
    client.SetMaxBodySize(kCap);

    struct Finite {
      const char* name;
      std::size_t size;
      Framing framing;
      unsigned int end;
    };
    // The cap is inclusive under both framings: 262144 bytes complete and 262145 fail.
    const Finite finite[] = {
        {"chunked at the cap", kCap, Framing::chunked, 1003},
        {"chunked one byte past it", kCap + 1, Framing::chunked, 1006},
        {"declared length at the cap", kCap, Framing::content_length, 1003},
        {"declared length one byte past it", kCap + 1, Framing::content_length, 1006},
    };
    for (const Finite& f : finite) {
      SCOPED_TRACE(f.name);
      Route route = hp::text(hp::pattern(f.size));
      route.framing = f.framing;
      // Sending the body in pieces lets the client pass the cap while it is still receiving.
      route.pieces = {50000};
      peer.set_route("/f", route);
      EventRecorder events;
      korva_test::ScopedObserver observe(client, events);
      CVString url = Wide(peer.url("/f"));
      ASSERT_EQ(client.RequestGet(url, 4, 1, 1), 1);
      ASSERT_TRUE(events.WaitForEnd());
      EXPECT_EQ(events.Codes().back(), f.end);
      if (f.end == 1003) {
        EXPECT_TRUE(korva_test::SameBytes(events.Body(), hp::pattern(f.size)));
      } else {
        // A failed request may already have handed out data on one connection, but never more than
        // the cap.
        EXPECT_LE(events.Body().size(), kCap);
      }
    }

    // Endless bodies: the client stops within one read past the cap.
    for (const bool chunked : {true, false}) {
      SCOPED_TRACE(chunked ? "endless chunked" : "endless close-delimited");
      korva_test::EndlessBodyPort endless(chunked);
      EventRecorder events;
      korva_test::ScopedObserver observe(client, events);
      // The counter is static and keeps growing across clients, so the test works with the
      // difference. Unsigned subtraction stays correct even if the counter wraps in between.
      const std::uint32_t before = _korva_vi::vi_map::CVHttpSocket::GetReceiveDataCount();
      CVString url = Wide(endless.url("/endless"));
      ASSERT_EQ(client.RequestGet(url, 5, 1, 1), 1);
      ASSERT_TRUE(events.WaitForEnd());
      // The allowance is the cap of 262144 bytes, 4096 more for the head and chunk framing (the
      // cap divided by 64), and two receive pieces.
      const std::uint32_t read = _korva_vi::vi_map::CVHttpSocket::GetReceiveDataCount() - before;
      // The head, the cap, framing and the one read that passed it.
      EXPECT_LE(read, kCap + kCap / 64 + 2 * _korva_vi::vi_map::CVHttpSocket::kRecvPiece);
      EXPECT_LE(events.Body().size(), kCap);
      if (chunked) {
        EXPECT_EQ(events.Codes().back(), 1006u);
        // The client let the connection go instead of draining it.
        EXPECT_TRUE(endless.WaitForClose());
      } else {
        // Without a length or chunks an answer ends with its head (a kept
        // parser habit): it either completes there or, when more than the cap
        // came with the head, fails.
        const unsigned int end = events.Codes().back();
        EXPECT_TRUE(end == 1003 || end == 1006) << end;
      }
    }
  }
}

TEST_F(ClientEvents, NotFoundCompletesWithoutBody) {
  auto& peer = StartPeer();
  peer.set_route("/gone", hp::text("missing page", 404));
  Make(1);
  // What arrives is handed out; the completion then drops anything buffered.
  m_client.SetNeedReceivedMSG(0);
  ASSERT_TRUE(Get("/gone"));
  // A 404 is a completed request, not a failure, so it ends with 1003. With data messages off a
  // body would come as one 1002 before that, and its absence shows that the page text was dropped.
  EXPECT_EQ(m_events.Codes(), (Codes{1000, 1001, 1003}));
  EXPECT_EQ(m_client.GetResStatus(), 404);
}

TEST_F(ClientEvents, LargeBodyArrivesInBoundedDataEvents) {
  auto& peer = StartPeer();
  peer.set_route("/big", hp::text(hp::pattern(250000)));
  Make(1);
  ASSERT_TRUE(Get("/big"));
  for (const auto& e : m_events.Events()) {
    if (e.event == 1002) {
      // With at most 102400 bytes in an event, the 250000 bytes need at least three data events.
      EXPECT_LE(e.data.size(), 102400u);
    }
  }
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(250000)));
  EXPECT_EQ(m_events.Codes().back(), 1003u);
}

TEST_F(ClientEvents, WithoutDataMessagesTheBodyComesOnceAtCompletion) {
  auto& peer = StartPeer();
  peer.set_route("/big", hp::text(hp::pattern(250000)));
  Make(1);
  m_client.SetNeedReceivedMSG(0);
  ASSERT_TRUE(Get("/big"));
  // Exactly one 1002 carries all 250000 bytes, so the limit of 102400 per data event does not hold
  // in this mode.
  EXPECT_EQ(m_events.Codes(), (Codes{1000, 1001, 1002, 1003}));
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(250000)));
}

TEST_F(ClientEvents, SeveralSocketsWithoutRangesDeliverTheBodyAtCompletion) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(60000));
  route.pieces = {4000};
  peer.set_route("/b", route);
  Make(3);
  m_client.SetSupportRange(0, 204800);
  ASSERT_TRUE(Get("/b"));
  // Data messages were not switched off here, yet the body still comes as one event just before
  // the completion.
  EXPECT_EQ(m_events.Codes(), (Codes{1000, 1001, 1002, 1003}));
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(60000)));
}

TEST_F(ClientEvents, RedirectIsReportedAndFollowedWithTheSameId) {
  auto& peer = StartPeer();
  peer.set_route("/from", hp::redirect("/to?k=v"));
  peer.set_route("/to", hp::text("target"));
  Make(1);
  ASSERT_TRUE(Get("/from", 11));
  // A redirect ends the first leg with 1120 in place of 1003. The client waits for its owner to
  // follow it.
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1120}));
  CVString location;
  // With 1 as its first argument GetLastReq gives the redirect target. The relative "/to?k=v" has
  // been completed with the peer's scheme, host and port.
  m_client.GetLastReq(1, location);
  EXPECT_EQ(Narrow(location), peer.url("/to?k=v"));
  EXPECT_EQ(m_client.RepeatLastReq(1, 0), 1);
  // The recorder already holds the 1120 that ended the first leg, so the wait is for a 1003 in
  // last place and not for just any end event.
  ASSERT_TRUE(m_events.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return !e.empty() && e.back().event == 1003;
  }));
  EXPECT_EQ(m_events.Body(), "target");
  // The followed request keeps the id 11 of the one that was redirected.
  EXPECT_EQ(m_events.Events().back().reqId, 11);
}

TEST_F(ClientEvents, RedirectsToAnErrorPageOrEndlesslyFail) {
  auto& peer = StartPeer();
  peer.set_route("/err", hp::redirect("http://error.example/x"));
  peer.set_route("/loop", hp::redirect("/loop"));
  Make(1);
  ASSERT_TRUE(Get("/err"));
  // This target is not offered to the owner at all: the request fails with 1006 where other
  // redirects report 1120.
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1006}));

  // An owner that follows every redirect stops after five.
  EventRecorder follower;
  // Follows the redirect from inside the event call itself, so the client has to accept a new
  // request while it is still reporting the last one. The handler is set before the recorder is
  // attached.
  follower.onEvent = [this](unsigned int event) {
    if (event == 1120) m_client.RepeatLastReq(1, 0);
  };
  m_client.DetachHttpEventObserver(nullptr);
  korva_test::ScopedObserver attached(m_client, follower);
  CVString url = Wide(peer.url("/loop"));
  ASSERT_EQ(m_client.RequestGet(url, 2, 1, 1), 1);
  // 1120 counts as an end event too, so waiting for any end would stop at the first redirect.
  ASSERT_TRUE(follower.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return !e.empty() && e.back().event == 1006;
  }));
  int redirects = 0;
  for (unsigned int c : follower.Codes()) redirects += c == 1120 ? 1 : 0;
  EXPECT_EQ(redirects, CVHttpClient::kMaxRedirects);
  // One original request and five followed ones make six. The sixth answer is a redirect as well,
  // but it is reported as 1006.
  EXPECT_EQ(peer.journal().count("/loop"), 6u);
}

TEST_F(ClientEvents, HttpsRedirectToPlainHttpIsRefused) {
  auto& peer = StartPeer(true);
  // The peer's certificate has to verify first, otherwise the request would end at the handshake
  // and never see a redirect.
  _korva_vi::CVSocketMan::SetCAFile(peer.ca_file());
  // Host and port stay the same and just the scheme drops to http, so the refusal rests on the
  // scheme alone.
  peer.set_route("/s", hp::redirect("http://127.0.0.1:" + std::to_string(peer.port()) + "/plain"));
  // The counterpart: a relative target stays on https and is reported as 1120.
  peer.set_route("/t", hp::redirect("/ok"));
  Make(1);
  ASSERT_TRUE(Get("/s"));
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1006}));
  EventRecorder second;
  m_client.DetachHttpEventObserver(nullptr);
  korva_test::ScopedObserver attached(m_client, second);
  CVString url = Wide(peer.url("/t"));
  ASSERT_EQ(m_client.RequestGet(url, 8, 1, 1), 1);
  ASSERT_TRUE(second.WaitForEnd());
  EXPECT_EQ(second.Codes(), (Codes{1000, 1001, 1120}));
  CVString location;
  m_client.GetLastReq(1, location);
  EXPECT_EQ(Narrow(location), peer.url("/ok"));
  // The CA file is a static setting, so it is cleared for the tests that follow.
  _korva_vi::CVSocketMan::SetCAFile("");
}

// Test observers live on the stack: detaching one must wait for a call the
// socket thread has already begun, or it would run on a dead object.
TEST_F(ClientEvents, DetachWaitsForACallInProgress) {
  struct Blocking : EventRecorder {
    int Update(void* sender, unsigned int event, void* data, unsigned int len,
               const _korva_vi::vi_map::tag_MessageExtParam& ext) override {
      // Holds the socket thread inside the completion call until the test lets it go. The event is
      // recorded after that, by the base class.
      if (event == 1003) {
        inside = true;
        while (!release) std::this_thread::yield();
      }
      return EventRecorder::Update(sender, event, data, len, ext);
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
  };
  auto& peer = StartPeer();
  peer.set_route("/a", hp::text("hello"));
  Make(1);
  Blocking blocking;
  m_client.AttachHttpEventObserver(&blocking);
  CVString url = Wide(peer.url("/a"));
  ASSERT_EQ(m_client.RequestGet(url, 3, 1, 1), 1);
  // The deadline turns a completion that never comes into a failed check after 20 seconds instead
  // of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!blocking.inside && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(blocking.inside);
  std::atomic<bool> detached{false};
  // Detaching is expected to block, so it runs on its own thread while this one watches the flag.
  std::thread detacher([&] {
    m_client.DetachHttpEventObserver(&blocking);
    detached = true;
  });
  // Gives the detacher time to enter the call. If it starts late the flag is still false, so
  // slowness cannot make this check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(detached);
  // Has to come before the join: the detacher waits for the observer's call, and that call waits
  // for this flag.
  blocking.release = true;
  detacher.join();
  EXPECT_TRUE(detached);
  // The blocked call ran to its end and recorded its event before the detach returned.
  EXPECT_EQ(blocking.Codes().back(), 1003u);
}

TEST_F(ClientEvents, RangedDownloadFansOutAndDeliversInOrder) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(500000));
  route.ranges = true;
  route.check_code = "c0de";
  peer.set_route("/file", route);
  Make(3);
  ASSERT_TRUE(Get("/file"));
  EXPECT_EQ(m_events.Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(500000)));
  EXPECT_EQ(m_client.GetResStatus(), 206);
  // This is the size of the whole file, not of one sub-range, which holds at most 204800 bytes.
  EXPECT_EQ(m_client.GetResContentTotalSize(), 500000);
  std::vector<std::string> ranges;
  const Journal j = peer.journal();
  for (const auto& r : j.requests) ranges.push_back(r.header("Range").value_or(""));
  // 500000 bytes in blocks of 204800 make three requests. The first is fixed at one full block,
  // while the last is cut to end at byte 499999.
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=0-204799");
  // The two later sub-ranges travel on separate connections and may reach the peer in either
  // order. The first request stays in its place and the others are sorted.
  std::sort(ranges.begin() + 1, ranges.end());
  EXPECT_EQ(ranges[1], "bytes=204800-409599");
  EXPECT_EQ(ranges[2], "bytes=409600-499999");
  // Later sub-ranges carry the first answer's check code back.
  EXPECT_FALSE(j.requests[0].header("CheckCode").has_value());
  EXPECT_EQ(j.requests[1].header("CheckCode").value_or(""), "c0de");
}

TEST_F(ClientEvents, RangedDownloadFromAnOffsetAsksForTheFirstBlockThere) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(300000));
  route.ranges = true;
  peer.set_route("/file", route);
  Make(3);
  // The caller's own Range header moves the start of the download and is not sent as it stands.
  // The first block runs from 100 to 100 + 204800 - 1 = 204899, and the body delivered is the file
  // without its first 100 bytes.
  m_client.AddRequestHeader(Wide("Range"), Wide("bytes=100-"));
  ASSERT_TRUE(Get("/file"));
  EXPECT_EQ(m_events.Codes().back(), 1003u);
  EXPECT_TRUE(korva_test::SameBytes(m_events.Body(), hp::pattern(300000).substr(100)));
  EXPECT_EQ(peer.journal().requests[0].header("Range").value_or(""), "bytes=100-204899");
}

TEST_F(ClientEvents, SubRangeWithAnotherCheckCodeEndsTheDownload) {
  auto& peer = StartPeer();
  Route route = hp::text(hp::pattern(500000));
  route.ranges = true;
  route.check_code = "one";
  // The sub-range that starts at 409600 answers with another code than the ones before it, as if
  // the file had changed during the download.
  route.check_code_at = {{409600, "two"}};
  peer.set_route("/file", route);
  Make(3);
  CVString url = Wide(peer.url("/file"));
  ASSERT_EQ(m_client.RequestGet(url, 7, 1, 1), 1);
  // 1009 follows 1006 at once, on the same thread.
  ASSERT_TRUE(m_events.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return std::any_of(e.begin(), e.end(),
                       [](const korva_test::RecordedEvent& x) { return x.event == 1009; });
  }));
  // Two codes mark this end: 1006 and directly after it 1009. No completion may appear, although
  // the other sub-ranges were answered normally.
  const Codes codes = Steps();
  auto at = std::find(codes.begin(), codes.end(), 1006u);
  ASSERT_NE(at, codes.end());
  ASSERT_NE(at + 1, codes.end());
  EXPECT_EQ(*(at + 1), 1009u);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003u), 0);
}

TEST_F(ClientEvents, ErrorAndRedirectAnswersToARangedRequestAreHandledWhole) {
  auto& peer = StartPeer();
  peer.set_route("/missing", hp::text("no such file", 404));
  peer.set_route("/moved", hp::redirect("/file"));
  Make(3);
  ASSERT_TRUE(Get("/missing"));
  // A 404 to the first block ends the request as a plain completion. There is nothing to split, so
  // no sub-ranges follow.
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1003}));
  EXPECT_EQ(m_client.GetResStatus(), 404);
  EventRecorder second;
  m_client.DetachHttpEventObserver(nullptr);
  korva_test::ScopedObserver attached(m_client, second);
  CVString url = Wide(peer.url("/moved"));
  ASSERT_EQ(m_client.RequestGet(url, 8, 1, 1), 1);
  ASSERT_TRUE(second.WaitForEnd());
  // A redirect is reported in the same way as on a single connection, even though the request
  // asked for a range.
  EXPECT_EQ(second.Codes(), (Codes{1000, 1001, 1120}));
}

TEST_F(ClientEvents, ServerIgnoringRangesEndsTheDownload) {
  struct Case {
    const char* name;
    bool sends206;
  };
  for (const Case c :
       {Case{"200 with the whole body", false}, Case{"206 without Content-Range", true}}) {
    auto& peer = StartPeer();
    Route route = hp::text(hp::pattern(300000));
    // Without Content-Range a 206 does not say which bytes it holds, so it is treated like a 200
    // that ignored the range.
    if (c.sends206) {
      route.ranges = true;
      route.omit_content_range = true;
    }
    peer.set_route("/file", route);
    EventRecorder events;
    CVHttpClient client;
    StartOnNewClient(client, events, peer.url("/file"), 5);
    ASSERT_TRUE(events.WaitForEnd()) << c.name;
    const Codes codes = events.Codes();
    // Both answers end with 1008 and without a completion, so the caller can tell this from a
    // receive failure, which is 1006.
    EXPECT_EQ(codes.back(), 1008u) << c.name;
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003u), 0) << c.name;
    peer.stop();
  }
}

// Regression: a hostile Content-Range left a ranged GET without any end event,
// or overflowed the range-length arithmetic.
TEST_F(ClientEvents, HostileContentRangeEndsARangedGetWithAReceiveFailure) {
  struct Case {
    const char* contentRange;
    const char* askedFrom;  // the caller's own Range header, if any
  };
  // The rows cover a negative start, an end past the total, an end before the start, a negative
  // total and a last byte equal to the total. For 0-2147483647 the length would be 2147483647 + 1,
  // which does not fit a signed 32-bit integer.
  const Case cases[] = {
      {"bytes -2147483647-/100", nullptr}, {"bytes 0-2147483647/100", nullptr},
      {"bytes 50-10/100", nullptr},        {"bytes 0-2/-5", nullptr},
      {"bytes -5-2/100", nullptr},         {"bytes 0-2147483647/2147483647", nullptr},
      {"bytes 0-2/300", "bytes=100-"},  // well formed, but before what was asked
  };
  auto& peer = StartPeer();
  Make(3);
  m_client.DetachHttpEventObserver(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentRange);
    // The body matches its Content-Length of 3, so just the Content-Range can be the reason for
    // the failure.
    peer.set_route("/file", hp::raw(std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") +
                                    c.contentRange + "\r\nContent-Length: 3\r\n\r\nabc"));
    // Removes the Range header a case may have added, since headers stay on the client from one
    // request to the next.
    m_client.ClearRequestHeader();
    if (c.askedFrom != nullptr) m_client.AddRequestHeader(Wide("Range"), Wide(c.askedFrom));
    EventRecorder events;
    m_client.AttachHttpEventObserver(&events);
    CVString url = Wide(peer.url("/file"));
    ASSERT_EQ(m_client.RequestGet(url, 4, 1, 1), 1);
    // A request that never reports an end shows up here after five seconds. This is an EXPECT so
    // that the observer is still detached before `events` goes out of scope.
    EXPECT_TRUE(events.WaitForEnd(std::chrono::seconds(5)));
    m_client.DetachHttpEventObserver(nullptr);
    const Codes codes = events.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 1006u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003u), 0);
  }
}

TEST_F(ClientEvents, SubRangeAnswersThatMissTheirBytesEndTheDownload) {
  struct Case {
    const char* name;
    std::string later;  // the answer to every sub-range after the first
  };
  const std::string head =
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\nContent-Range: bytes ";
  // The first sub-range after the opening block asks for 204800-409599. One answer starts there
  // but holds three bytes, the other belongs to a different place in the file.
  const Case cases[] = {
      {"shorter than asked", head + "204800-204802/600000\r\n\r\nabc"},
      {"elsewhere than asked", head + "409600-409602/600000\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& peer = StartPeer();
    // 600000 bytes need three blocks: 0-204799, 204800-409599 and 409600-599999. The opening block
    // is answered properly, so the total is known and the later ones are sent.
    Route first = hp::text(hp::pattern(600000));
    first.ranges = true;
    peer.set_routes("/file", {first, hp::raw(c.later)});
    EventRecorder events;
    CVHttpClient client;
    StartOnNewClient(client, events, peer.url("/file"), 6);
    EXPECT_TRUE(events.WaitForEnd(std::chrono::seconds(5)));
    const Codes codes = events.Codes();
    ASSERT_FALSE(codes.empty());
    // Wrong bytes in one sub-range fail the whole download. It is not completed with a gap.
    EXPECT_EQ(codes.back(), 1006u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 1003u), 0);
    client.DetachHttpEventObserver(nullptr);
    peer.stop();
  }
}

TEST_F(ClientEvents, RequestsGoThroughTheJobQueueWhenItIsOn) {
  auto& peer = StartPeer();
  peer.set_route("/q", hp::text("queued"));
  Make(1);
  // The switch is static and is set after the client has been initialised, but before the request
  // that should use it.
  CVHttpClient::SetRequestJobManEnable(1);
  CVString url = Wide(peer.url("/q?qt=unknown"));
  ASSERT_EQ(m_client.RequestGet(url, 9, 1, 1), 1);
  // An accepted request makes the client busy straight away, without waiting for its first event.
  EXPECT_EQ(m_client.IsBusy(), 1);
  ASSERT_TRUE(m_events.WaitForEnd());
  EXPECT_EQ(Steps(), (Codes{1000, 1001, 1003}));
  EXPECT_EQ(m_events.Body(), "queued");
}

using korva_test::SteppedTicks;

TEST_F(ClientEvents, ConnectErrorsRepeatWithinTheWindowThenFail) {
  SteppedTicks* ticks = SteppedTicks::Get();
  // A port bound but never listening: every connect to it is refused, and
  // nobody else can take it while the test holds it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // The address is zeroed, so the port is 0 and the system picks a free one at bind. getsockname
  // then reads back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  Make(1);
  // Installed before the request starts, so the retry window is measured on ticks that stand still
  // until the test moves them.
  _korva_vi::VSetTickSource(ticks);
  CVString url = Wide("http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_EQ(m_client.RequestGet(url, 4, 1, 1), 1);
  // Repeats go on while the window is open: the log's retry count grows.
  bool repeated = false;
  // Polls for at most 2000 times 5 ms, about ten seconds of real time, which is separate from the
  // stepped ticks.
  for (int i = 0; i < 2000 && !repeated; ++i) {
    repeated = m_client.GetHttpLog().GetInt(CVString("repeatcnt")) >= 3;
    if (!repeated) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(repeated);
  // Three repeats have failed by now, yet no end event may have been reported while the window is
  // open.
  EXPECT_TRUE(m_events.Events().empty() || !korva_test::IsEndEvent(m_events.Codes().back()));
  // Moves the ticks past the retry window in one step, so the next refused connect is the last.
  ticks->Advance(6000);
  ASSERT_TRUE(m_events.WaitForEnd());
  _korva_vi::VSetTickSource(nullptr);
  ::close(holder);
  // A refused connection ends with 1004.
  EXPECT_EQ(m_events.Codes().back(), 1004u);
  EXPECT_EQ(m_events.Events().back().reqId, 4);
}

// A certificate that does not verify ends the request at the first
// handshake, window open or not: the host would show the same one again.
TEST_F(ClientEvents, ACertificateFailureEndsTheRequestWithoutARetry) {
  // With detailed messages on, a certificate failure has its own code 1018. Without them it is
  // folded into 1004, the code a refused connection ends with.
  const struct {
    const char* what;
    hp::Certificate certificate;
    int detailed;
    unsigned int final;
  } cases[] = {
      {"untrusted", hp::Certificate::untrusted, 1, 1018},
      {"other host", hp::Certificate::other_host, 1, 1018},
      {"untrusted, summary only", hp::Certificate::untrusted, 0, 1004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& peer = StartPeer(true, c.certificate);
    peer.set_route("/x", hp::text("x"));
    // Set from the peer in every case, so that a failed check comes from the certificate chosen
    // for the case and not from a missing CA file.
    _korva_vi::CVSocketMan::SetCAFile(peer.ca_file());
    EventRecorder events;
    CVHttpClient client;
    ASSERT_EQ(client.Init(1, 204800), 1);
    ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
    client.SetNeedDetailErrMSG(c.detailed);
    client.AttachHttpEventObserver(&events);
    // Time stands still, so the retry window stays open: only a request
    // that gives up at once ends.
    _korva_vi::VSetTickSource(SteppedTicks::Get());
    CVString url = Wide(peer.url("/x"));
    ASSERT_EQ(client.RequestGet(url, 5, 1, 1), 1);
    // The result is kept so that the stepped ticks are removed before an ASSERT can leave the
    // test.
    const bool ended = events.WaitForEnd();
    _korva_vi::VSetTickSource(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(events.Codes().back(), c.final);
    EXPECT_EQ(events.Events().back().reqId, 5);
    // Zero repeats is the point of the test: the first handshake decided the outcome.
    EXPECT_EQ(client.GetHttpLog().GetInt(CVString("repeatcnt")), 0);
    // The peer records the failure on its own side, perhaps after the client has reported its end.
    // The test waits for at least one and then requires exactly one.
    ASSERT_TRUE(peer.wait_for([](const hp::Journal& j) { return j.tls_failures >= 1; }));
    EXPECT_EQ(peer.journal().tls_failures, 1u);
    EXPECT_TRUE(peer.journal().requests.empty());
    client.DetachHttpEventObserver(nullptr);
    _korva_vi::CVSocketMan::SetCAFile("");
    peer.stop();
  }
}

// Any other broken handshake keeps the retry rule of the connection
// failures: repeats while the window is open, then the TLS failure.
TEST_F(ClientEvents, AHandshakeBrokenOtherwiseRepeatsWithinTheWindow) {
  // The port takes the connection but does not speak TLS, so the handshake breaks without a
  // certificate having been judged.
  korva_test::PlainTextPort plain;
  SteppedTicks* ticks = SteppedTicks::Get();
  Make(1);
  m_client.SetNeedDetailErrMSG(1);
  _korva_vi::VSetTickSource(ticks);
  CVString url = Wide("https://127.0.0.1:" + std::to_string(plain.port()) + "/x");
  ASSERT_EQ(m_client.RequestGet(url, 4, 1, 1), 1);
  bool repeated = false;
  for (int i = 0; i < 2000 && !repeated; ++i) {
    repeated = m_client.GetHttpLog().GetInt(CVString("repeatcnt")) >= 3;
    if (!repeated) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(repeated);
  // Each repeat opens a new connection, so at least three must have been accepted by now.
  EXPECT_GE(plain.accepted(), 3);
  ticks->Advance(6000);
  const bool ended = m_events.WaitForEnd();
  _korva_vi::VSetTickSource(nullptr);
  ASSERT_TRUE(ended);
  // The end code is the same 1018 as for a bad certificate. What differs is the retrying before
  // it.
  EXPECT_EQ(m_events.Codes().back(), 1018u);
  EXPECT_EQ(m_events.Events().back().reqId, 4);
}

TEST_F(ClientEvents, TheThirdTimeOutInARowFailsTheRequest) {
  struct Case {
    int detailed;
    std::vector<unsigned int> finals;
  };
  // With details the last time-out names its step (the answer never comes,
  // but the last write may still count as sending).
  for (const Case& c : {Case{0, {1011}}, Case{1, {1013, 1014}}}) {
    auto& peer = StartPeer();
    Route hang = hp::text("late");
    // The peer reads the request and then holds back even the head of its answer, so every attempt
    // runs into the time-out.
    hang.before_head = Pause::until_released();
    peer.set_route("/hang", hang);
    EventRecorder events;
    CVHttpClient client;
    ASSERT_EQ(client.Init(1, 204800), 1);
    ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
    client.SetNeedDetailErrMSG(c.detailed);
    client.SetTimeOut(1000);
    client.AttachHttpEventObserver(&events);
    _korva_vi::VSetTickSource(SteppedTicks::Get());
    CVString url = Wide(peer.url("/hang"));
    ASSERT_EQ(client.RequestGet(url, 6, 1, 1), 1);
    for (size_t attempt = 1; attempt <= 3; ++attempt) {
      // The attempt has to reach the peer before the ticks move. Otherwise the step could fall
      // before the attempt began and not count against it.
      ASSERT_TRUE(
          peer.wait_for([attempt](const hp::Journal& j) { return j.requests.size() == attempt; }));
      const Codes sofar = events.Codes();
      // The time-outs so far were retried silently, so before each step the observer has seen no
      // end event.
      EXPECT_FALSE(std::any_of(sofar.begin(), sofar.end(), korva_test::IsEndEvent));
      // 1500 is past the time-out of 1000, so one step is enough for one attempt.
      SteppedTicks::Get()->Advance(1500);
    }
    ASSERT_TRUE(events.WaitForEnd());
    _korva_vi::VSetTickSource(nullptr);
    const unsigned int last = events.Codes().back();
    EXPECT_NE(std::find(c.finals.begin(), c.finals.end(), last), c.finals.end()) << last;
    for (const auto& e : events.Events()) EXPECT_EQ(e.reqId, 6);
    // The third time-out ended the request, so a fourth never reached the peer.
    EXPECT_EQ(peer.journal().requests.size(), 3u);
    // Lets the held answers go before the peer is stopped.
    peer.release();
    peer.stop();
  }
}

TEST_F(ClientEvents, ATimeOutAfterDataReachedTheObserverIsNotRetriedFromTheStart) {
  // With data events the first 5000 bytes are the observer's already: a new
  // try would hand them out again, so the time-out ends the request. Without
  // them nothing has left the client and the body is fetched again.
  for (const int dataEvents : {1, 0}) {
    auto& peer = StartPeer();
    const std::string body = hp::pattern(300000);
    Route stalls = hp::text(body);
    // 5000 and 295000 add up to the 300000 bytes of the body, with the pause between them.
    stalls.pieces = {5000, 295000};
    stalls.between_pieces = Pause::until_released();
    peer.set_route("/stalls", stalls);
    EventRecorder events;
    CVHttpClient client;
    ASSERT_EQ(client.Init(1, 204800), 1);
    ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
    client.SetNeedReceivedMSG(dataEvents);
    client.SetTimeOut(1000);
    client.AttachHttpEventObserver(&events);
    _korva_vi::VSetTickSource(SteppedTicks::Get());
    CVString url = Wide(peer.url("/stalls"));
    ASSERT_EQ(client.RequestGet(url, 8, 1, 1), 1);
    // The peer is standing at the pause, so the first 5000 bytes have been sent and the rest is
    // held.
    ASSERT_TRUE(peer.wait_for([](const hp::Journal& j) { return j.held == 1; }));
    if (dataEvents) {
      // Bytes the peer has sent need not have reached the observer yet. If the ticks moved before
      // the first 1002, nothing would have been handed out and the request could be retried
      // instead.
      ASSERT_TRUE(events.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
        return std::any_of(e.begin(), e.end(), [](const auto& x) { return x.event == 1002; });
      }));
    }
    SteppedTicks::Get()->Advance(1500);
    if (!dataEvents) {
      // The second request must be held at its own pause before the release, which shows that the
      // body was asked for again from its start.
      ASSERT_TRUE(peer.wait_for(
          [](const hp::Journal& j) { return j.requests.size() == 2 && j.held == 2; }));
      peer.release();
    }
    ASSERT_TRUE(events.WaitForEnd());
    _korva_vi::VSetTickSource(nullptr);
    if (dataEvents) {
      // One time-out is enough for 1011 here, not three, and the observer keeps exactly the 5000
      // bytes it already had.
      EXPECT_EQ(events.Codes().back(), 1011u);
      EXPECT_EQ(events.Body(), body.substr(0, 5000));
      EXPECT_EQ(peer.journal().requests.size(), 1u);
    } else {
      EXPECT_EQ(events.Codes().back(), 1003u);
      // The 5000 bytes from the first try were discarded, since the body would otherwise hold them
      // twice.
      EXPECT_TRUE(korva_test::SameBytes(events.Body(), body));
      EXPECT_EQ(peer.journal().requests.size(), 2u);
    }
    for (const auto& e : events.Events()) EXPECT_EQ(e.reqId, 8);
    // With data events on, the first answer is still held at this point, so it is let go before
    // the peer stops.
    peer.release();
    peer.stop();
  }
}

}  // namespace
