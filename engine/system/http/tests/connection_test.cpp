// Connections over the socket thread against a loopback peer: the events of
// each answer, the bytes on the wire, keep-alive reuse, failures, time-outs
// under a test clock, and TLS verification.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "engine/system/http/tests/loopback_peer.h"
#include "engine/system/tests/manual_ticks.h"
#include "engine/system/tick_source.h"
#include "tools/test-tls/test_authority.h"

namespace _korva_vi {
namespace vi_map {
namespace {

using korva_http_test::LoopbackPeer;
using korva_http_test::PeerAnswer;
using korva_http_test::Str;
using korva_test::Eventually;
using korva_http_test::SteppedClock;

std::string WholeMessage(CVHttpRequestBase& request) {
    std::unique_ptr<CVHttpRequestBase> copy(request.Clone());
    std::string out(static_cast<std::size_t>(copy->GetSendDataSize()), '\0');
    copy->GetSendData(reinterpret_cast<unsigned char*>(out.data()), 0, static_cast<int>(out.size()));
    return out;
}

PeerAnswer Ok(const std::string& body, const std::string& extra = "") {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body};
}

class HttpConnection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(CVHttpSocket::CreateSocketMan(), nullptr);
        m_connection.SetCallBackFunc(&HttpConnection::OwnerCallBack, this);
        ASSERT_EQ(m_connection.Init(), 1);
        ASSERT_EQ(CVHttpSocket::GetSocketMan()->StartSocketProc(), 1);
    }
    void TearDown() override {
        m_connection.UnInit();
        CVDNSParse::ReleaseInstance();
        CVDNSCache::ReleaseInstance();
        CVSocketMan::SetCAFile("");
    }

    static int OwnerCallBack(void* owner, void* connection, int flag) {
        auto* self = static_cast<HttpConnection*>(owner);
        auto* socket = static_cast<CVHttpSocket*>(connection);
        std::lock_guard<std::mutex> lock(self->m_lock);
        if (flag == 0) {
            if (self->m_toExecute != nullptr) socket->Execute(*self->m_toExecute);
            self->m_toExecute = nullptr;
            return 0;
        }
        const std::uint32_t code = socket->GetStateCode();
        self->m_codes.push_back(code);
        if (code >= VHTTP_STATUS_LINE && code <= VHTTP_COMPLETE) {
            unsigned char buffer[4096];
            int n;
            while ((n = socket->GetResponse().ReadData(buffer, sizeof buffer)) > 0) {
                self->m_body.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
            }
        }
        return 0;
    }

    // Hands the request over and waits (bounded) for its final code.
    std::vector<std::uint32_t> Run(CVHttpRequestBase& request) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_codes.clear();
            m_body.clear();
            m_toExecute = &request;
        }
        m_connection.AddRequest(Str("request"));
        EXPECT_TRUE(Eventually([&] { return Final() != 0; })) << "no final state";
        std::lock_guard<std::mutex> lock(m_lock);
        return m_codes;
    }
    std::uint32_t Final() {
        std::lock_guard<std::mutex> lock(m_lock);
        for (std::uint32_t code : m_codes) {
            if (code == VHTTP_COMPLETE || code >= 100) return code;
        }
        return 0;
    }
    std::string Body() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_body;
    }
    static std::string Url(int port, const char* path, const char* scheme = "http", const char* host = "127.0.0.1") {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    }

    CVHttpSocket m_connection;
    std::mutex m_lock;
    CVHttpRequestBase* m_toExecute = nullptr;
    std::vector<std::uint32_t> m_codes;
    std::string m_body;
};

// 3, 4, 5, any number of 6, then 7.
void ExpectSuccessfulSequence(const std::vector<std::uint32_t>& codes) {
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], 3u);
    EXPECT_EQ(codes[1], 4u);
    EXPECT_EQ(codes[2], 5u);
    EXPECT_EQ(codes.back(), 7u);
    for (std::size_t i = 3; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], 6u);
}

TEST_F(HttpConnection, GetSendsItsExactBytesAndReportsEachStep) {
    LoopbackPeer peer([](const std::string&) { return Ok("hello"); });
    CVHttpGet get;
    get.SetUrl(Str(Url(peer.port(), "/tile?x=1").c_str()), CVString());
    const std::uint32_t sentBefore = CVHttpSocket::GetSendDataCount();
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), "hello");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], "GET /tile?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                                      "\r\nUser-Agent: Cartovel\r\n\r\n");
    EXPECT_EQ(CVHttpSocket::GetSendDataCount() - sentBefore, peer.requests()[0].size());
    EXPECT_FALSE(m_connection.IsBusy() && m_connection.GetStateCode() != VHTTP_COMPLETE);
}

TEST_F(HttpConnection, PostBodyLargerThanOnePieceArrivesWhole) {
    LoopbackPeer peer([](const std::string&) { return Ok("stored"); });
    korva_http_test::TempDir dir;
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string path = dir.Write("upload.bin", content);
    CVHttpPost post;
    post.SetUrl(Str(Url(peer.port(), "/upload").c_str()), CVString());
    post.AddPostField(Str("name"), Str("value"));
    post.AddPostFile(Str("file"), Str(path.c_str()), Str("application/octet-stream"));
    ExpectSuccessfulSequence(Run(post));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], WholeMessage(post));
    EXPECT_NE(peer.requests()[0].find(content), std::string::npos);
}

TEST_F(HttpConnection, ChunkedAnswerIsDecodedOverTheWire) {
    LoopbackPeer peer([](const std::string&) {
        return PeerAnswer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nwiki\r\n5\r\npedia\r\n0\r\nT: 1\r\n\r\n"};
    });
    CVHttpGet get;
    get.SetUrl(Str(Url(peer.port(), "/c").c_str()), CVString());
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), "wikipedia");
}

TEST_F(HttpConnection, KeepAliveReusesOneAcceptedConnectionUntilThePeerSaysClose) {
    std::atomic<int> served{0};
    LoopbackPeer peer([&](const std::string&) {
        return ++served == 2 ? Ok("two", "Connection: close\r\n") : Ok("one");
    });
    m_connection.SetKeepAlive(1);
    for (int i = 0; i < 2; ++i) {
        CVHttpGet get;
        get.SetUrl(Str(Url(peer.port(), "/k").c_str()), CVString());
        get.AddHeader(Str("Connection"), Str("Keep-Alive"));
        ExpectSuccessfulSequence(Run(get));
    }
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_EQ(peer.requests().size(), 2u);

    CVHttpGet third;
    third.SetUrl(Str(Url(peer.port(), "/k").c_str()), CVString());
    ExpectSuccessfulSequence(Run(third));
    EXPECT_EQ(peer.accepted(), 2);
}

TEST_F(HttpConnection, AKeptConnectionServesOnlyItsOwnPort) {
    LoopbackPeer first([](const std::string&) { return Ok("first"); });
    LoopbackPeer second([](const std::string&) { return Ok("second"); });
    m_connection.SetKeepAlive(1);
    for (const LoopbackPeer* peer : {&first, &second, &first}) {
        CVHttpGet get;
        get.SetUrl(Str(Url(peer->port(), "/p").c_str()), CVString());
        ExpectSuccessfulSequence(Run(get));
        EXPECT_EQ(Body(), peer == &first ? "first" : "second");
    }
    EXPECT_EQ(first.accepted(), 2);  // the switch to the second port closed the first connection
    EXPECT_EQ(second.accepted(), 1);
    EXPECT_EQ(first.requests().size(), 2u);
}

TEST_F(HttpConnection, IdleKeptConnectionsAreDroppedAfter55Seconds) {
    SteppedClock clock;
    LoopbackPeer kept([](const std::string&) { return Ok("kept"); });
    LoopbackPeer silent([](const std::string&) { return PeerAnswer{"", false, true}; });
    m_connection.SetKeepAlive(1);
    CVHttpGet get;
    get.SetUrl(Str(Url(kept.port(), "/k").c_str()), CVString());
    ExpectSuccessfulSequence(Run(get));

    // Idle sockets are swept while another one is in use.
    CVHttpGet wait;
    wait.SetUrl(Str(Url(silent.port(), "/w", "http", "localhost").c_str()), CVString());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_codes.clear();
        m_toExecute = &wait;
    }
    m_connection.AddRequest(Str("request"));
    ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_WAITING_DATA; }));
    clock.Advance(CVSocketMan::kKeepAliveIdleMs + 1);
    ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
    EXPECT_EQ(Final(), VHTTP_RECV_TIMEOUT);

    CVHttpGet again;
    again.SetUrl(Str(Url(kept.port(), "/k").c_str()), CVString());
    ExpectSuccessfulSequence(Run(again));
    EXPECT_EQ(kept.accepted(), 2);
}

TEST_F(HttpConnection, FailuresEndWithTheirCodeAndGiveTheSocketBack) {
    LoopbackPeer peer([](const std::string& request) {
        if (request.find("/garbage") != std::string::npos) {
            return PeerAnswer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"};
        }
        if (request.find("/range") != std::string::npos) return Ok("whole body, not a range");
        return PeerAnswer{"", true};  // closes without answering
    });
    const std::string longHost(200, 'a');
    struct Case {
        std::string url;
        bool range;
        std::uint32_t code;
    } cases[] = {
        {Url(korva_http_test::UnusedPort(), "/"), false, VHTTP_CONNECT_FAILED},
        {Url(peer.port(), "/closed"), false, VHTTP_RECV_FAILED},
        {Url(peer.port(), "/garbage"), false, VHTTP_MALFORMED},
        {Url(peer.port(), "/range"), true, VHTTP_RANGE_NOT_HONOURED},
        {"http://" + longHost + "/", false, VHTTP_CONNECT_FAILED},
        {Url(peer.port(), "/with space"), false, VHTTP_CONNECT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CVHttpGet get;
        get.SetUrl(Str(c.url.c_str()), CVString());
        if (c.range) get.AddHeader(Str("Range"), Str("bytes=0-9"));
        const std::vector<std::uint32_t> codes = Run(get);
        EXPECT_EQ(Final(), c.code);
        EXPECT_EQ(codes.back(), c.code);
        // The owner hears the code first; the socket goes back right after.
        EXPECT_TRUE(Eventually([&] { return m_connection.GetSocketState() == 0u; }));
    }
}

TEST_F(HttpConnection, ProxyIsConnectedToAndAnUncompressedAnswerToAGzipRequestEndsIt) {
    LoopbackPeer proxy([](const std::string& request) {
        return request.find("/zip") != std::string::npos ? Ok("plain") : Ok("via proxy");
    });
    m_connection.SetProxy(Str(("127.0.0.1:" + std::to_string(proxy.port())).c_str()));
    CVHttpGet get;
    get.SetUrl(Str("http://origin.invalid/page"), CVString());
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].rfind("GET /page HTTP/1.1\r\nHost: origin.invalid\r\n", 0), 0u);

    CVHttpGet zipped;
    zipped.SetUrl(Str("http://origin.invalid/zip"), CVString());
    zipped.AddHeader(Str("Accept-Encoding"), Str("GZIP"));
    Run(zipped);
    EXPECT_EQ(Final(), VHTTP_PROXY_NOT_GZIP);
}

TEST_F(HttpConnection, CancelWithoutKeySilencesAndKeyedCancelCloses) {
    LoopbackPeer peer([](const std::string&) { return PeerAnswer{"", false, true}; });
    CVHttpGet get;
    get.SetUrl(Str(Url(peer.port(), "/slow").c_str()), CVString());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_toExecute = &get;
    }
    m_connection.AddRequest(Str("request"));
    ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_WAITING_DATA; }));
    EXPECT_TRUE(m_connection.IsBusy());
    m_connection.CancelRequest(CVString());
    EXPECT_FALSE(m_connection.IsBusy());
    EXPECT_EQ(m_connection.GetSocketState(), static_cast<std::uint32_t>(VSOCKET_WAITING_DATA));
    m_connection.CancelRequest(Str("key"));
    ASSERT_TRUE(Eventually([&] { return m_connection.GetStateCode() == VHTTP_IDLE; }));
    EXPECT_EQ(m_connection.GetSocketState(), 0u);
}

TEST_F(HttpConnection, TimeOutsFollowTheEngineClock) {
    SteppedClock clock;
    LoopbackPeer silent([](const std::string&) { return PeerAnswer{"", false, true}; });
    struct Case {
        std::string url;
        std::uint32_t waitState;
        std::uint32_t advance;
        std::uint32_t code;
    } cases[] = {
        {Url(silent.port(), "/wait"), VSOCKET_WAITING_DATA, 10001, VHTTP_RECV_TIMEOUT},
        {"http://nonexistent.invalid/", VSOCKET_RESOLVING, 5001, VHTTP_RESOLVE_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CVHttpGet get;
        get.SetUrl(Str(c.url.c_str()), CVString());
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_codes.clear();
            m_toExecute = &get;
        }
        m_connection.AddRequest(Str("request"));
        ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == c.waitState; }));
        clock.Advance(c.advance / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(Final(), 0u) << "gave up before its time";
        clock.Advance(c.advance - c.advance / 2);
        ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
        EXPECT_EQ(Final(), c.code);
    }
}

class HttpsConnection : public HttpConnection {
protected:
    static void SetUpTestSuite() {
        korva_http_test::TempDir* dir = new korva_http_test::TempDir();
        s_dir = dir;
        std::string error;
        ASSERT_TRUE(korva::test_tls::make_test_authority(dir->path() + "/trusted", s_trusted, error)) << error;
        ASSERT_TRUE(korva::test_tls::make_test_authority(dir->path() + "/other", s_other, error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static korva_http_test::TempDir* s_dir;
    static korva::test_tls::TestAuthority s_trusted;
    static korva::test_tls::TestAuthority s_other;
};

korva_http_test::TempDir* HttpsConnection::s_dir = nullptr;
korva::test_tls::TestAuthority HttpsConnection::s_trusted;
korva::test_tls::TestAuthority HttpsConnection::s_other;

TEST_F(HttpsConnection, TrustedPeerAnswersOverTls) {
    LoopbackPeer peer([](const std::string&) { return Ok("secret"); }, s_trusted.cert_file, s_trusted.key_file);
    CVSocketMan::SetCAFile(s_trusted.ca_file);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        CVHttpGet get;
        get.SetUrl(Str(Url(peer.port(), "/s", "https", host).c_str()), CVString());
        ASSERT_EQ(get.IsHttps(), 1);
        ExpectSuccessfulSequence(Run(get));
        EXPECT_EQ(Body(), "secret");
    }
}

TEST_F(HttpsConnection, UntrustedOrMisnamedPeerIsAHandshakeFailure) {
    LoopbackPeer stranger([](const std::string&) { return Ok("x"); }, s_other.cert_file, s_other.key_file);
    LoopbackPeer trusted([](const std::string&) { return Ok("x"); }, s_trusted.cert_file, s_trusted.key_file);
    CVSocketMan::SetCAFile(s_trusted.ca_file);
    // Resolve 127.0.0.1 once through a trusted request, then point a name
    // that the certificate does not carry at the same address.
    CVHttpGet warm;
    warm.SetUrl(Str(Url(trusted.port(), "/", "https").c_str()), CVString());
    ExpectSuccessfulSequence(Run(warm));
    VDNSAddressList loopback;
    ASSERT_EQ(CVDNSCache::Instance()->GetHostByName(Str("127.0.0.1"), trusted.port(), loopback), 1);
    ASSERT_EQ(CVDNSCache::Instance()->AddHostAndName(Str("wrong.invalid"), loopback, trusted.port(),
                                                     DOMAIN_SOURCE_ALWAYS_REPLACE, 0),
              1);
    const std::string cases[] = {Url(stranger.port(), "/", "https"), Url(trusted.port(), "/", "https", "wrong.invalid")};
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        CVHttpGet get;
        get.SetUrl(Str(url.c_str()), CVString());
        Run(get);
        EXPECT_EQ(Final(), VHTTP_HANDSHAKE_FAILED);
    }
    EXPECT_TRUE(stranger.requests().empty());
    EXPECT_EQ(trusted.requests().size(), 1u);
}

TEST_F(HttpsConnection, SilentHandshakeTimesOutUnderTheEngineClock) {
    SteppedClock clock;
    LoopbackPeer mute([](const std::string&) { return Ok("x"); }, s_trusted.cert_file, s_trusted.key_file, false);
    CVSocketMan::SetCAFile(s_trusted.ca_file);
    CVHttpGet get;
    get.SetUrl(Str(Url(mute.port(), "/", "https").c_str()), CVString());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_toExecute = &get;
    }
    m_connection.AddRequest(Str("request"));
    ASSERT_TRUE(Eventually([&] { return m_connection.GetSocketState() == VSOCKET_HANDSHAKING; }));
    clock.Advance(10001);
    ASSERT_TRUE(Eventually([&] { return Final() != 0; }));
    EXPECT_EQ(Final(), VHTTP_HANDSHAKE_TIMEOUT);
}

TEST_F(HttpConnection, DescriptorsBeyondTheSelectLimitAreWatched) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
    const rlimit saved = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> filler;
    while (filler.empty() || filler.back() < 1100) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
    }
    LoopbackPeer peer([](const std::string&) { return Ok("high"); });
    CVHttpGet get;
    get.SetUrl(Str(Url(peer.port(), "/fd").c_str()), CVString());
    ExpectSuccessfulSequence(Run(get));
    EXPECT_EQ(Body(), "high");
    for (int fd : filler) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(HttpSocketManager, EndsWithTheLastRegisteredConnection) {
    if (CVHttpSocket::GetSocketMan() != nullptr) GTEST_SKIP() << "another user holds the socket manager";
    ASSERT_NE(CVHttpSocket::CreateSocketMan(), nullptr);
    CVHttpSocket first;
    CVHttpSocket second;
    CVHttpSocket bystander;  // never initialised
    ASSERT_EQ(first.Init(), 1);
    ASSERT_EQ(second.Init(), 1);
    ASSERT_EQ(CVHttpSocket::GetSocketMan()->StartSocketProc(), 1);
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
    CVSocket* second = reinterpret_cast<CVSocket*>(1);
    EXPECT_EQ(manager.GetSocket(first, Str("h")), 1);
    EXPECT_EQ(manager.GetSocket(second, Str("h")), 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(manager.ReleaseSocket(first), 1);
    EXPECT_EQ(manager.GetSocket(second, Str("h")), 1);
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
    int turns = 0;
    std::vector<std::uint32_t> codes;
    CVHttpRequestBase* toExecute = nullptr;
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
    EXPECT_EQ(connection.InternalHttpTaskProcCallBack(), 0);
    EXPECT_EQ(owner.turns, 1);
    connection.InternalHttpTaskProcCallBack();
    EXPECT_EQ(owner.turns, 1);  // nothing queued: no turn

    CVHttpGet get;
    get.SetUrl(Str("http://h.invalid/"), CVString());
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
    connection.CancelRequest(Str("key"));
    connection.AddRequest(Str("c"));
    owner.toExecute = &refused;
    EXPECT_EQ(connection.InternalHttpTaskProcCallBack(), -1);
    EXPECT_EQ(owner.turns, 2);
    ASSERT_EQ(owner.codes.size(), 1u);
    EXPECT_EQ(owner.codes[0], static_cast<std::uint32_t>(VHTTP_CONNECT_FAILED));
}

}  // namespace
}  // namespace vi_map
}  // namespace _korva_vi
