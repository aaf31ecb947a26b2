// Connections over the socket thread against the loopback peer: the events of
// each answer, the bytes on the wire, keep-alive reuse, failures, time-outs
// under a test clock, and TLS verification.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/http/CVDNSCache.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/CVHttpGet.h"
#include "engine/system/http/CVHttpPost.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/tests/http_test_support.h"
#include "engine/system/http/tests/peer_support.h"
#include "engine/system/tests/manual_ticks.h"
#include "tools/http-peer/http_peer.h"

namespace _korva_vi {
namespace vi_map {
namespace {

using korva::http_peer::Certificate;
using korva::http_peer::Framing;
using korva::http_peer::Pause;
using korva::http_peer::Peer;
using korva::http_peer::PeerConfig;
using korva::http_peer::Route;
using korva_http_test::SteppedClock;
using korva_http_test::Str;
using korva_test::Eventually;

std::unique_ptr<Peer> StartPeer(bool tls = false, Certificate certificate = Certificate::trusted) {
  PeerConfig config;
  config.tls = tls;
  config.certificate = certificate;
  std::string error;
  std::unique_ptr<Peer> peer = Peer::start(config, error);
  EXPECT_NE(peer, nullptr) << error;
  return peer;
}

// Every request the peer received, as the bytes that arrived.
std::vector<std::string> Wire(const Peer& peer) {
  std::vector<std::string> out;
  for (const auto& request : peer.journal().requests) out.push_back(request.head + request.body);
  return out;
}

// A route that takes the request but holds back its answer, so the connection stays waiting for
// data until a cancel or the stepped clock ends it.
Route Silent() {
  Route route;
  route.before_head = Pause::until_released();
  return route;
}

// Reads the message from a clone, so the request under test is not itself read here.
std::string WholeMessage(CVHttpRequestBase& request) {
  std::unique_ptr<CVHttpRequestBase> copy(request.Clone());
  std::string out(static_cast<std::size_t>(copy->GetSendDataSize()), '\0');
  copy->GetSendData(reinterpret_cast<unsigned char*>(out.data()), 0, static_cast<int>(out.size()));
  return out;
}

// One connection whose owner is the fixture. The test thread leaves a request in m_toExecute and
// queues a key; the connection then calls OwnerCallBack, first to have the request executed and
// later to report each state. The test thread follows progress through Final() and Body().
class HttpConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager must exist before the call through GetSocketMan() below. It ends with its last
    // registered connection, so a test cannot count on one left by the test before it.
    ASSERT_NE(CVHttpSocket::CreateSocketMan(), nullptr);
    m_connection.SetCallBackFunc(&HttpConnection::OwnerCallBack, this);
    ASSERT_EQ(m_connection.Init(), 1);
    ASSERT_EQ(CVHttpSocket::GetSocketMan()->StartSocketProc(), 1);
  }
  void TearDown() override {
    // The connection is shut down before the resolver and its cache are released. The CA file is a
    // static setting, so it is cleared here to keep a TLS test from affecting the next one.
    m_connection.UnInit();
    CVDNSParse::ReleaseInstance();
    CVDNSCache::ReleaseInstance();
    CVSocketMan::SetCAFile("");
  }

  // Flag 0 is the owner's turn to execute a request; other flags report a state. The return value
  // is 0 in both cases.
  static int OwnerCallBack(void* owner, void* connection, int flag) {
    auto* self = static_cast<HttpConnection*>(owner);
    auto* socket = static_cast<CVHttpSocket*>(connection);
    std::lock_guard<std::mutex> lock(self->m_lock);
    if (flag == 0) {
      if (self->m_toExecute != nullptr) socket->Execute(*self->m_toExecute);
      // Cleared so that a later turn does not execute the same request again. The pointer is
      // borrowed: the request must live until the connection is done with it.
      self->m_toExecute = nullptr;
      return 0;
    }
    const std::uint32_t code = socket->GetStateCode();
    self->m_codes.push_back(code);
    // The body is drained at each of these states, not just at the end, so an answer arriving in
    // several reads is joined in m_body in order.
    if (code >= VHTTP_STATUS_LINE && code <= VHTTP_COMPLETE) {
      unsigned char buffer[4096];
      int n;
      while ((n = socket->GetResponse().ReadData(buffer, sizeof buffer)) > 0) {
        self->m_body.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
      }
    }
    return 0;
  }

  // Hands the request over without waiting.
  void Start(CVHttpRequestBase& request) {
    {
      // The old results are cleared and the pointer is set before the key is queued. In the other
      // order a turn could find no request and use up the key, or its first codes could be wiped.
      // The block ends the lock before AddRequest.
      std::lock_guard<std::mutex> lock(m_lock);
      m_codes.clear();
      m_body.clear();
      m_toExecute = &request;
    }
    m_connection.AddRequest(Str("request"));
  }
  // Hands the request over and waits (bounded) for its final code.
  std::vector<std::uint32_t> Run(CVHttpRequestBase& request) {
    // Waits for the first final code, then copies the list under the lock, because the callback
    // may still be appending to it.
    Start(request);
    EXPECT_TRUE(Eventually([&] { return Final() != 0; })) << "no final state";
    std::lock_guard<std::mutex> lock(m_lock);
    return m_codes;
  }
  std::uint32_t Final() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (std::uint32_t code : m_codes) {
      // Progress codes are skipped and the first final one wins: 3, 4, 112 gives 112, while 3, 4
      // gives 0, meaning not finished yet.
      if (code == VHTTP_COMPLETE || code >= 100) return code;
    }
    return 0;
  }
  std::string Body() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_body;
  }

  CVHttpSocket m_connection;
  // Guards the three members below, which the callback and the test thread both use.
  std::mutex m_lock;
  CVHttpRequestBase* m_toExecute = nullptr;
  std::vector<std::uint32_t> m_codes;
  std::string m_body;
};

// 3, 4, 5, any number of 6, then 7.
void ExpectSuccessfulSequence(const std::vector<std::uint32_t>& codes) {
  // Stops here if the list is too short to index, but an ASSERT in a helper returns from the
  // helper alone, so the calling test goes on. For 3, 4, 5, 6, 6, 7 the loop checks positions 3
  // and 4; with four codes it checks none.
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(codes[0], 3u);
  EXPECT_EQ(codes[1], 4u);
  EXPECT_EQ(codes[2], 5u);
  EXPECT_EQ(codes.back(), 7u);
  for (std::size_t i = 3; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], 6u);
}

// The host is a parameter because the same peer can be reached by address or by name, which
// matters for name lookup, connection reuse and the TLS server name.
CVString UrlOf(const Peer& peer, const char* path, const char* host = "127.0.0.1") {
  return Str(peer.url(path, host).c_str());
}

TEST_F(HttpConnection, GetSendsItsExactBytesAndReportsEachStep) {
  auto peer = StartPeer();
  peer->set_route("/tile", korva::http_peer::text("hello"));
  CVHttpGet get;
  get.SetUrl(UrlOf(*peer, "/tile?x=1"), CVString());
  // The counter belongs to the class and not to this connection, so earlier requests may have
  // raised it. The difference is this request's share, and a GET without a body makes that the
  // length of its head.
  const std::uint32_t sentBefore = CVHttpSocket::GetSendDataCount();
  ExpectSuccessfulSequence(Run(get));
  EXPECT_EQ(Body(), "hello");
  const std::vector<std::string> wire = Wire(*peer);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0], "GET /tile?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->port()) +
                         "\r\nUser-Agent: Cartovel\r\n\r\n");
  EXPECT_EQ(CVHttpSocket::GetSendDataCount() - sentBefore, wire[0].size());
}

TEST_F(HttpConnection, PostBodyLargerThanOnePieceArrivesWhole) {
  auto peer = StartPeer();
  peer->set_route("/upload", korva::http_peer::text("stored"));
  korva_http_test::TempDir dir;
  const std::string content = korva::http_peer::pattern(20000);
  const std::string path = dir.Write("upload.bin", content);
  CVHttpPost post;
  post.SetUrl(UrlOf(*peer, "/upload"), CVString());
  post.AddPostField(Str("name"), Str("value"));
  post.AddPostFile(Str("file"), Str(path.c_str()), Str("application/octet-stream"));
  ExpectSuccessfulSequence(Run(post));
  const std::vector<std::string> wire = Wire(*peer);
  ASSERT_EQ(wire.size(), 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print a message of more than 20000
  // bytes.
  EXPECT_TRUE(wire[0] == WholeMessage(post)) << "the request differs from its message";
  EXPECT_NE(wire[0].find(content), std::string::npos);
}

TEST_F(HttpConnection, ChunkedAnswerInSmallPiecesIsDecodedOverTheWire) {
  auto peer = StartPeer();
  Route route = korva::http_peer::text("wikipedia");
  route.framing = Framing::chunked;
  // The nine bytes travel as "wiki" and "pedia". The extension and the trailer belong to the chunk
  // framing, so neither may show up in the body.
  route.pieces = {4, 5};
  route.chunk_extension = ";x=y";
  route.trailers = {"T: 1"};
  peer->set_route("/c", route);
  CVHttpGet get;
  get.SetUrl(UrlOf(*peer, "/c"), CVString());
  ExpectSuccessfulSequence(Run(get));
  EXPECT_EQ(Body(), "wikipedia");
}

TEST_F(HttpConnection, KeepAliveReusesOneAcceptedConnectionUntilThePeerSaysClose) {
  auto peer = StartPeer();
  Route closing = korva::http_peer::text("two");
  closing.close = true;
  // The routes answer in turn, and the second one announces the close. The first two requests must
  // therefore share a connection, and the third must open a new one although keep-alive is still
  // set.
  peer->set_routes("/k", {korva::http_peer::text("one"), closing, korva::http_peer::text("three")});
  m_connection.SetKeepAlive(1);
  for (const char* expected : {"one", "two"}) {
    CVHttpGet get;
    get.SetUrl(UrlOf(*peer, "/k"), CVString());
    get.AddHeader(Str("Connection"), Str("Keep-Alive"));
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), expected);
  }
  EXPECT_EQ(peer->journal().accepted, 1u);
  EXPECT_EQ(peer->journal().requests_on(1), 2u);

  CVHttpGet third;
  third.SetUrl(UrlOf(*peer, "/k"), CVString());
  ExpectSuccessfulSequence(Run(third));
  EXPECT_EQ(peer->journal().accepted, 2u);
}

TEST_F(HttpConnection, AKeptConnectionServesOnlyItsOwnPort) {
  auto first = StartPeer();
  auto second = StartPeer();
  first->set_route("/p", korva::http_peer::text("first"));
  second->set_route("/p", korva::http_peer::text("second"));
  m_connection.SetKeepAlive(1);
  // Both peers share one address and differ in port. If reuse looked at the host alone, the second
  // request would go to the first peer and bring back the wrong body.
  for (Peer* peer : {first.get(), second.get(), first.get()}) {
    CVHttpGet get;
    get.SetUrl(UrlOf(*peer, "/p"), CVString());
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), peer == first.get() ? "first" : "second");
  }
  EXPECT_EQ(first->journal().accepted,
            2u);  // the switch to the second port closed the first connection
  EXPECT_EQ(second->journal().accepted, 1u);
}

TEST_F(HttpConnection, IdleKeptConnectionsAreDroppedAfter55Seconds) {
  SteppedClock clock;
  auto kept = StartPeer();
  auto silent = StartPeer();
  kept->set_route("/k", korva::http_peer::text("kept"));
  silent->set_route("/w", Silent());
  m_connection.SetKeepAlive(1);
  CVHttpGet get;
  get.SetUrl(UrlOf(*kept, "/k"), CVString());
  ExpectSuccessfulSequence(Run(get));

  // Idle sockets are swept while another one is in use.
  CVHttpGet wait;
  wait.SetUrl(UrlOf(*silent, "/w", "localhost"), CVString());
  Start(wait);
  // The clock may move only once the request is waiting; time added earlier would not count
  // towards its wait.
  ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_WAITING_DATA; }));
  // One step past the idle limit is also past the receive limit, so the waiting request ends with
  // a time-out in the same move.
  clock.Advance(CVSocketMan::kKeepAliveIdleMs + 1);
  ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
  EXPECT_EQ(Final(), VHTTP_RECV_TIMEOUT);

  CVHttpGet again;
  again.SetUrl(UrlOf(*kept, "/k"), CVString());
  ExpectSuccessfulSequence(Run(again));
  // A second accept proves that the kept connection was gone; a reused one would have left the
  // count at 1.
  EXPECT_EQ(kept->journal().accepted, 2u);
}

TEST_F(HttpConnection, FailuresEndWithTheirCodeAndGiveTheSocketBack) {
  auto peer = StartPeer();
  // A chunk size must be hexadecimal, so "zz" breaks the framing after a valid head.
  peer->set_route("/garbage", korva::http_peer::raw(
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"));
  peer->set_route("/range", korva::http_peer::text("whole body, not a range"));
  peer->set_route("/closed", korva::http_peer::raw("", true));
  // One label of 200 characters, well over the 63 that DNS allows, so it cannot name a host.
  const std::string longHost(200, 'a');
  struct Case {
    std::string url;
    bool range;
    std::uint32_t code;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(korva_http_test::UnusedPort()) + "/", false,
       VHTTP_CONNECT_FAILED},
      {peer->url("/closed"), false, VHTTP_RECV_FAILED},
      {peer->url("/garbage"), false, VHTTP_MALFORMED},
      {peer->url("/range"), true, VHTTP_RANGE_NOT_HONOURED},
      {"http://" + longHost + "/", false, VHTTP_CONNECT_FAILED},
      {peer->url("/with space"), false, VHTTP_CONNECT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CVHttpGet get;
    get.SetUrl(Str(c.url.c_str()), CVString());
    if (c.range) get.AddHeader(Str("Range"), Str("bytes=0-9"));
    const std::vector<std::uint32_t> codes = Run(get);
    EXPECT_EQ(Final(), c.code);
    // Final() gives the first final code and back() the last code of all, so together they show
    // that nothing was reported after the failure.
    EXPECT_EQ(codes.back(), c.code);
    // The owner hears the code first; the socket goes back right after.
    EXPECT_TRUE(Eventually([&] { return m_connection.GetSocketState() == 0u; }));
  }
  // The URL with a space was refused when it was set, so its failure must come without a byte
  // reaching the peer.
  EXPECT_EQ(peer->journal().count("/with space"), 0u);
}

TEST_F(HttpConnection, ProxyIsConnectedToAndAnUncompressedAnswerToAGzipRequestEndsIt) {
  auto proxy = StartPeer();
  proxy->set_route("/page", korva::http_peer::text("via proxy"));
  proxy->set_route("/zip", korva::http_peer::text("plain"));
  m_connection.SetProxy(Str(("127.0.0.1:" + std::to_string(proxy->port())).c_str()));
  CVHttpGet get;
  // Names under .invalid never resolve, so an answer can come only through the proxy.
  get.SetUrl(Str("http://origin.invalid/page"), CVString());
  ExpectSuccessfulSequence(Run(get));
  EXPECT_EQ(Body(), "via proxy");
  const std::vector<std::string> wire = Wire(*proxy);
  ASSERT_EQ(wire.size(), 1u);
  // A search from the end limited to position 0 is a prefix check. The request line carries the
  // path alone, while Host names the origin and not the proxy.
  EXPECT_EQ(wire[0].rfind("GET /page HTTP/1.1\r\nHost: origin.invalid\r\n", 0), 0u);

  CVHttpGet zipped;
  zipped.SetUrl(Str("http://origin.invalid/zip"), CVString());
  // In upper case, which must still count as asking for gzip; the plain answer then ends the
  // request with its own code.
  zipped.AddHeader(Str("Accept-Encoding"), Str("GZIP"));
  Run(zipped);
  EXPECT_EQ(Final(), VHTTP_PROXY_NOT_GZIP);
}

TEST_F(HttpConnection, CancelWithoutKeySilencesAndKeyedCancelCloses) {
  auto peer = StartPeer();
  peer->set_route("/slow", Silent());
  CVHttpGet get;
  get.SetUrl(UrlOf(*peer, "/slow"), CVString());
  Start(get);
  ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_WAITING_DATA; }));
  EXPECT_TRUE(m_connection.IsBusy());
  // With an empty key the connection stops being busy at once, but its socket is left waiting for
  // the answer.
  m_connection.CancelRequest(CVString());
  EXPECT_FALSE(m_connection.IsBusy());
  EXPECT_EQ(m_connection.GetSocketState(), static_cast<std::uint32_t>(VSOCKET_WAITING_DATA));
  // A key makes the cancel a queued task that the socket thread carries out, hence the wait for
  // the idle state before the socket is checked.
  m_connection.CancelRequest(Str("key"));
  ASSERT_TRUE(Eventually([&] { return m_connection.GetStateCode() == VHTTP_IDLE; }));
  EXPECT_EQ(m_connection.GetSocketState(), 0u);
}

TEST_F(HttpConnection, TimeOutsFollowTheEngineClock) {
  SteppedClock clock;
  auto silent = StartPeer();
  silent->set_route("/wait", Silent());
  struct Case {
    std::string url;
    std::uint32_t waitState;
    std::uint32_t advance;
    std::uint32_t code;
  } cases[] = {
      {silent->url("/wait"), VSOCKET_WAITING_DATA, 10001, VHTTP_RECV_TIMEOUT},
      {"http://nonexistent.invalid/", VSOCKET_RESOLVING, 5001, VHTTP_RESOLVE_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CVHttpGet get;
    get.SetUrl(Str(c.url.c_str()), CVString());
    Start(get);
    ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == c.waitState; }));
    // The time is split so that both sides of the limit are tested: 10001 becomes 5000 and then
    // 5001, and 5001 becomes 2500 and then 2501.
    clock.Advance(c.advance / 2);
    // Real time, not engine time: it gives the socket thread a chance to run, so that a time-out
    // fired too early would be seen by the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(Final(), 0u) << "gave up before its time";
    clock.Advance(c.advance - c.advance / 2);
    ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
    EXPECT_EQ(Final(), c.code);
  }
}

TEST_F(HttpConnection, TrustedPeerAnswersOverTls) {
  auto peer = StartPeer(true);
  peer->set_route("/s", korva::http_peer::text("secret"));
  // Set before the first request, because the peer's certificate is verified against it during the
  // handshake.
  CVSocketMan::SetCAFile(peer->ca_file());
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    CVHttpGet get;
    get.SetUrl(UrlOf(*peer, "/s", host), CVString());
    ASSERT_EQ(get.IsHttps(), 1);
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), "secret");
  }
  // The name goes out in the handshake; an address does not.
  const auto requests = peer->journal().requests;
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].server_name, "");
  EXPECT_EQ(requests[1].server_name, "localhost");
}

// Every broken handshake is state 112; only a certificate that does not
// verify says so, since asking that peer again cannot succeed.
TEST_F(HttpConnection, UntrustedOrMisnamedPeerIsAHandshakeFailure) {
  for (Certificate certificate : {Certificate::untrusted, Certificate::other_host}) {
    auto peer = StartPeer(true, certificate);
    peer->set_route("/", korva::http_peer::text("x"));
    // Set again in each round, since each round starts its own peer.
    CVSocketMan::SetCAFile(peer->ca_file());
    CVHttpGet get;
    get.SetUrl(UrlOf(*peer, "/"), CVString());
    Run(get);
    EXPECT_EQ(Final(), VHTTP_HANDSHAKE_FAILED) << static_cast<int>(certificate);
    EXPECT_EQ(m_connection.IsCertificateRefused(), 1) << static_cast<int>(certificate);
    // The request must not leave before the peer is verified, so the peer has seen none.
    EXPECT_TRUE(peer->journal().requests.empty());
  }
  // A port that answers in plain text breaks the handshake before any
  // certificate is seen.
  korva_test::PlainTextPort plain;
  CVHttpGet get;
  get.SetUrl(Str(("https://127.0.0.1:" + std::to_string(plain.port()) + "/").c_str()), CVString());
  Run(get);
  EXPECT_EQ(Final(), VHTTP_HANDSHAKE_FAILED);
  // The same connection reported 1 in the loop above, so 0 also shows that the mark does not
  // outlast the request it belonged to.
  EXPECT_EQ(m_connection.IsCertificateRefused(), 0);
}

TEST_F(HttpConnection, SilentHandshakeTimesOutUnderTheEngineClock) {
  SteppedClock clock;
  auto mute = StartPeer(true);
  // The peer holds the connection itself, so the client gets as far as the handshake and then
  // hears nothing.
  mute->set_connection_pause(Pause::until_released());
  CVSocketMan::SetCAFile(mute->ca_file());
  CVHttpGet get;
  get.SetUrl(UrlOf(*mute, "/"), CVString());
  Start(get);
  ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_HANDSHAKING; }));
  clock.Advance(10001);
  ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
  EXPECT_EQ(Final(), VHTTP_HANDSHAKE_TIMEOUT);
}

TEST_F(HttpConnection, DescriptorsBeyondTheSelectLimitAreWatched) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Leaves room above descriptor 1100 for the sockets of the peer and the client.
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
  const rlimit saved = limit;
  // The soft limit may be raised up to the hard one without privileges; 4096 caps it where the
  // hard limit is very large.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> filler;
  // A new descriptor takes the lowest free number. Once the filler reaches 1100 the numbers below
  // are taken, so the sockets opened next lie beyond the 1024 that select usually handles. The
  // empty() test comes first because back() needs an element.
  while (filler.empty() || filler.back() < 1100) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    filler.push_back(fd);
  }
  auto peer = StartPeer();
  peer->set_route("/fd", korva::http_peer::text("high"));
  CVHttpGet get;
  get.SetUrl(UrlOf(*peer, "/fd"), CVString());
  ExpectSuccessfulSequence(Run(get));
  EXPECT_EQ(Body(), "high");
  peer.reset();
  for (int fd : filler) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(HttpSocketManager, EndsWithTheLastRegisteredConnection) {
  // Another registered connection would keep the manager alive after the second UnInit, and the
  // last check would fail for no fault of its own.
  if (CVHttpSocket::GetSocketMan() != nullptr)
    GTEST_SKIP() << "another user holds the socket manager";
  ASSERT_NE(CVHttpSocket::CreateSocketMan(), nullptr);
  CVHttpSocket first;
  CVHttpSocket second;
  CVHttpSocket bystander;  // never initialised
  ASSERT_EQ(first.Init(), 1);
  ASSERT_EQ(second.Init(), 1);
  ASSERT_EQ(CVHttpSocket::GetSocketMan()->StartSocketProc(), 1);
  // Must not count as a registration ending. If it did, two registrations would drop to one here
  // and to none at first.UnInit(), and the manager would be gone too early.
  bystander.UnInit();
  first.UnInit();
  EXPECT_NE(CVHttpSocket::GetSocketMan(), nullptr);
  second.UnInit();
  EXPECT_EQ(CVHttpSocket::GetSocketMan(), nullptr);
  CVDNSParse::ReleaseInstance();
}

TEST(HttpSocketTable, AFullTableHandsOutNoSocket) {
  CVSocketMan manager;
  ASSERT_EQ(manager.SetSocketMax(1), 1);
  CVSocket* first = nullptr;
  // A non-null marker that is never dereferenced: it proves that a failed GetSocket sets the
  // pointer to null instead of leaving it alone.
  CVSocket* second = reinterpret_cast<CVSocket*>(1);
  EXPECT_EQ(manager.GetSocket(first, Str("h")), 1);
  EXPECT_EQ(manager.GetSocket(second, Str("h")), 0);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(manager.ReleaseSocket(first), 1);
  EXPECT_EQ(manager.GetSocket(second, Str("h")), 1);
  // With a table of one, the released socket is the one handed out again.
  EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace vi_map
}  // namespace _korva_vi

namespace _korva_vi {
namespace vi_map {
namespace {

// Wake-up keys and cancels, driven by calling the task procedure directly on
// a connection that no socket thread serves.
struct TurnCounter {
  // Counts the calls with flag 0, the owner's turns.
  int turns = 0;
  std::vector<std::uint32_t> codes;
  CVHttpRequestBase* toExecute = nullptr;
  // Needs no lock, unlike the fixture's callback, because the test thread itself runs the task
  // procedure that calls it.
  static int CallBack(void* owner, void* connection, int flag) {
    auto* self = static_cast<TurnCounter*>(owner);
    auto* socket = static_cast<CVHttpSocket*>(connection);
    if (flag == 0) {
      ++self->turns;
      if (self->toExecute != nullptr) socket->Execute(*self->toExecute);
      self->toExecute = nullptr;
    } else {
      self->codes.push_back(socket->GetStateCode());
    }
    return 0;
  }
};

TEST(HttpConnectionKeys, OneTurnPerPassAndCancelKeysRunFirst) {
  CVHttpSocket connection;
  TurnCounter owner;
  connection.SetCallBackFunc(&TurnCounter::CallBack, &owner);

  connection.AddRequest(Str("a"));
  connection.AddRequest(Str("b"));
  // One pass takes both keys but gives a single turn, so the next pass finds nothing queued.
  EXPECT_EQ(connection.InternalHttpTaskProcCallBack(), 0);
  EXPECT_EQ(owner.turns, 1);
  connection.InternalHttpTaskProcCallBack();
  EXPECT_EQ(owner.turns, 1);  // nothing queued: no turn

  CVHttpGet get;
  get.SetUrl(Str("http://h.invalid/"), CVString());
  // Executed outside a turn, to have a request in progress for the keyed cancel to end.
  ASSERT_EQ(connection.Execute(get), 1);
  EXPECT_TRUE(connection.IsBusy());
  connection.CancelRequest(Str("key"));
  EXPECT_FALSE(connection.IsBusy());
  connection.InternalHttpTaskProcCallBack();
  EXPECT_EQ(owner.turns, 1);  // only the cancel key: no turn
  EXPECT_EQ(connection.GetStateCode(), static_cast<std::uint32_t>(VHTTP_IDLE));
  EXPECT_EQ(connection.IsCancelled(), 0);

  // A request that no socket can carry (its URL was refused) ends right
  // after the owner's turn.
  CVHttpGet refused;
  EXPECT_EQ(refused.SetUrl(Str("http://h.invalid/a b"), CVString()), 0);
  // The cancel is queued along with a new key. One pass must run the cancel first and then give
  // the turn; the other way round it would hit the request just executed.
  connection.CancelRequest(Str("key"));
  connection.AddRequest(Str("c"));
  owner.toExecute = &refused;
  EXPECT_EQ(connection.InternalHttpTaskProcCallBack(), -1);
  EXPECT_EQ(owner.turns, 2);
  // The list covers the whole test, so a single entry also shows that neither cancel reported a
  // state to the owner.
  ASSERT_EQ(owner.codes.size(), 1u);
  EXPECT_EQ(owner.codes[0], static_cast<std::uint32_t>(VHTTP_CONNECT_FAILED));
}

}  // namespace
}  // namespace vi_map
}  // namespace _korva_vi
