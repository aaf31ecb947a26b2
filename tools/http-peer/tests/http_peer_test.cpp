/*
 * Drives a peer on a loopback port and checks both ends of the exchange: the bytes a client
 * receives and the journal the peer keeps. Tests start a peer, script its routes, talk to it
 * through RawClient for byte-exact checks or libcurl for certificate checks, and then read the
 * journal. A client can see an answer before the peer has noted it, so several tests call wait_for
 * with a condition before they look at a snapshot.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tools/http-peer/http_peer.h"
#include "tools/http-peer/tests/raw_client.h"

namespace korva::http_peer {
namespace {

using testing::RawClient;
using namespace std::chrono_literals;

// Uses EXPECT because gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one.
std::unique_ptr<Peer> start_peer(PeerConfig config = {}) {
  std::string error;
  auto peer = Peer::start(std::move(config), error);
  EXPECT_TRUE(peer) << error;
  return peer;
}

// The peer's ca_file() decides the protocol: RawClient speaks plain HTTP when it is empty and TLS
// otherwise, so one helper serves both kinds of peer. `host` matters for TLS alone, as the name or
// address the certificate must carry.
std::unique_ptr<RawClient> connect(const Peer& peer, const std::string& host = "localhost") {
  std::string error;
  auto client = RawClient::connect(peer.port(), error, peer.ca_file(), host);
  EXPECT_TRUE(client) << error;
  return client;
}

// `extra` must hold whole header lines, each with its own CRLF, because the CRLF added after it is
// the blank line that ends the head.
std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string gunzip(const std::string& data) {
  z_stream z{};
  // 15 is the largest window, and the added 16 makes zlib expect a gzip header and trailer instead
  // of its own wrapper.
  inflateInit2(&z, 15 + 16);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  // Output counts only when the stream ended properly. A cut or damaged stream, or one that
  // unpacks to more than the 1 MiB buffer, gives an empty string, which then fails the caller's
  // comparison.
  out.resize(result == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

TEST(HttpPeer, RecordsARequestByteForByteAndAnswersWithItsRoute) {
  auto peer = start_peer();
  peer->set_route("/form", text("stored"));
  auto client = connect(*peer);
  const std::string head =
      "POST /form?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Cartovel\r\nContent-Length: 7\r\n"
      "Expect: 100-continue\r\n\r\n";
  ASSERT_TRUE(client->send(head));
  // The peer asks for the body it was told to expect before it answers.
  EXPECT_EQ(client->read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client->send("a=1&b=2"));
  EXPECT_EQ(client->read_exactly(44), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstored");

  // The answer can reach the client before the peer marks the request answered, so the journal is
  // read only after this condition holds.
  ASSERT_TRUE(peer->wait_for(
      [](const Journal& j) { return j.requests.size() == 1 && j.requests[0].answered; }));
  const Request r = peer->journal().requests[0];
  EXPECT_EQ(r.head, head);
  EXPECT_EQ(r.body, "a=1&b=2");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/form?x=1");
  EXPECT_EQ(r.path, "/form");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.header("user-agent"), "Cartovel");
  EXPECT_EQ(r.connection, 1u);
  EXPECT_EQ(r.sequence, 0u);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.server_name.empty());
}

TEST(HttpPeer, ComputesAnswersForPathsWithoutARouteAndKeepsRangesItsOwn) {
  auto peer = start_peer();
  peer->set_route("/fixed", text("fixed"));
  // nullopt leaves the request to the peer: /fixed is still answered by its route and /other by
  // the peer's own 404. The echoed target is 9 bytes long, so bytes=5- selects 5 to 8, and the
  // peer cuts that range from the handler's whole answer.
  peer->set_handler([](const Request& r) -> std::optional<Route> {
    if (r.path != "/echo") return std::nullopt;
    Route route = text(r.target);
    route.ranges = true;
    return route;
  });
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/echo?a=1", "Range: bytes=5-\r\n")));
  const std::string partial =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-8/9\r\nContent-Length: 4\r\n\r\n?a=1";
  EXPECT_EQ(client->read_exactly(partial.size()), partial);
  ASSERT_TRUE(client->send(get("/fixed")));
  EXPECT_EQ(client->read_exactly(43), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfixed");
  ASSERT_TRUE(client->send(get("/other")));
  EXPECT_NE(client->read_exactly(22).find("404"), std::string::npos);
  peer->set_handler(nullptr);
  ASSERT_TRUE(peer->wait_for([](const Journal& j) { return j.requests.size() == 3; }));
  EXPECT_EQ(peer->journal().requests[0].status, 206);
}

// Sizes 1 and 3 cut the body into h, ell and o: the 3 repeats for the last piece, but only one
// byte is left. The extension also goes on the closing zero chunk, and the trailers follow it.
Route chunked_route() {
  Route r = text("hello");
  r.framing = Framing::chunked;
  r.pieces = {1, 3};
  r.chunk_extension = ";n=v";
  r.trailers = {"X-Sum: 5", "X-More: yes"};
  return r;
}

Route quirky_route() {
  Route r = text("ok", 200);
  r.omit_reason = true;
  r.headers = {{"X-One", "1"}};
  r.raw_header_lines = {"X-Tight:value"};
  return r;
}

Route close_delimited_route() {
  Route r = text("until closed");
  r.framing = Framing::close_delimited;
  return r;
}

Route closing_route() {
  Route r = text("bye");
  r.close = true;
  return r;
}

TEST(HttpPeer, SendsEachRouteAsExactlyTheScriptedBytes) {
  struct Case {
    const char* name;
    Route route;
    std::string expected;
    bool closes;
  };
  // Expected bytes are written out in full so that header order counts too. The raw row announces
  // 10 bytes and sends 5, which a rendered route would not do, since render counts the length
  // itself.
  const std::vector<Case> cases = {
      {"content length", text("abc"), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false},
      {"chunked with extensions and trailers", chunked_route(),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1;n=v\r\nh\r\n3;n=v\r\nell\r\n1;n=v\r\no\r\n0;n=v\r\nX-Sum: 5\r\nX-More: yes\r\n\r\n",
       false},
      {"status line without reason, header without space", quirky_route(),
       "HTTP/1.1 200\r\nContent-Length: 2\r\nX-One: 1\r\nX-Tight:value\r\n\r\nok", false},
      {"redirect", redirect("https://127.0.0.1:1/next"),
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: https://127.0.0.1:1/next\r\n\r\n",
       false},
      {"server error", text("x", 500),
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1\r\n\r\nx", false},
      {"close delimited", close_delimited_route(), "HTTP/1.1 200 OK\r\n\r\nuntil closed", true},
      {"connection close", closing_route(),
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbye", true},
      {"raw bytes then close", raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true),
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true},
  };
  auto peer = start_peer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->set_route("/r", c.route);
    auto client = connect(*peer);
    ASSERT_TRUE(client->send(get("/r")));
    // Reading just the expected count can't show surplus bytes. Those surface in the next step,
    // where closed_by_peer() would find a byte instead of the end, or the second answer would
    // start out of place.
    EXPECT_EQ(client->read_exactly(c.expected.size()), c.expected);
    if (c.closes) {
      EXPECT_TRUE(client->closed_by_peer());
    } else {
      // Still open: a second request on it is answered.
      ASSERT_TRUE(client->send(get("/r")));
      EXPECT_EQ(client->read_exactly(c.expected.size()), c.expected);
    }
  }
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/nowhere")));
  EXPECT_EQ(client->read_exactly(50), "HTTP/1.1 404 Not Found\r\nContent-Length: 22\r\n\r\nno r");
}

TEST(HttpPeer, CompressesAGzipBodyAndNamesItsEncoding) {
  auto peer = start_peer();
  Route route = text(pattern(5000));
  route.gzip = true;
  peer->set_route("/z", route);
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/z", "Accept-Encoding: gzip\r\n")));
  std::string head;
  // One byte at a time, because a larger read could take part of the compressed body along with
  // the head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string byte = client->read_exactly(1);
    ASSERT_EQ(byte.size(), 1u);
    head += byte;
  }
  ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\nContent-Length: ", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos);
  // The first colon and space belong to Content-Length, as the check above pins that header to the
  // top, and stoul stops at the CR after the digits.
  const auto length = std::stoul(head.substr(head.find(": ") + 2));
  EXPECT_LT(length, 5000u);
  EXPECT_EQ(gunzip(client->read_exactly(length)), pattern(5000));
}

TEST(HttpPeer, AnswersRangesWithTheirSliceTotalAndCheckCode) {
  const std::string body = pattern(100);
  Route honouring = text(body);
  honouring.ranges = true;
  honouring.check_code = "good";
  // Both maps are keyed by the first byte of the range served, so a range starting at 50 carries
  // the other code and one starting at 60 claims a total of 99, while other starts keep the
  // defaults.
  honouring.check_code_at = {{50, "bad"}};
  honouring.total_at = {{60, 99}};
  Route ignoring = text(body);
  ignoring.check_code = "good";
  Route without_range = honouring;
  without_range.omit_content_range = true;

  struct Case {
    const char* name;
    Route route;
    std::string range;
    int status;
    std::string content_range;  // empty: none
    std::string slice;
    std::string check_code;
  };
  // The limits follow from 100 bytes, numbered 0 to 99: an end of 1000 is cut to 99, the suffix 5
  // starts at 100 - 5 = 95, and a start of 100 is already outside and gets 416 with the total but
  // no body.
  const std::vector<Case> cases = {
      {"a closed range", honouring, "bytes=0-9", 206, "bytes 0-9/100", body.substr(0, 10), "good"},
      {"an open end", honouring, "bytes=90-", 206, "bytes 90-99/100", body.substr(90), "good"},
      {"an end past the body", honouring, "bytes=95-1000", 206, "bytes 95-99/100", body.substr(95),
       "good"},
      {"a suffix", honouring, "bytes=-5", 206, "bytes 95-99/100", body.substr(95), "good"},
      {"a start with its own check code", honouring, "bytes=50-59", 206, "bytes 50-59/100",
       body.substr(50, 10), "bad"},
      {"a start with its own total", honouring, "bytes=60-69", 206, "bytes 60-69/99",
       body.substr(60, 10), "good"},
      {"a start past the end", honouring, "bytes=100-", 416, "bytes */100", "", "good"},
      {"no range asked", honouring, "", 200, "", body, "good"},
      {"a server that ignores ranges", ignoring, "bytes=0-9", 200, "", body, "good"},
      {"a partial answer without Content-Range", without_range, "bytes=0-9", 206, "",
       body.substr(0, 10), "good"},
  };
  auto peer = start_peer();
  // The rows share one connection, so an answer with a byte too many or too few would also upset
  // the row after it, and the 416 must leave the connection open.
  auto client = connect(*peer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->set_route("/file", c.route);
    ASSERT_TRUE(client->send(get("/file", c.range.empty() ? "" : "Range: " + c.range + "\r\n")));
    std::string expected = "HTTP/1.1 " + std::to_string(c.status) + " ";
    expected += c.status == 206   ? "Partial Content"
                : c.status == 416 ? "Range Not Satisfiable"
                                  : "OK";
    expected += "\r\n";
    if (!c.content_range.empty()) expected += "Content-Range: " + c.content_range + "\r\n";
    expected += "Content-Length: " + std::to_string(c.slice.size()) +
                "\r\nCheckCode: " + c.check_code + "\r\n\r\n" + c.slice;
    EXPECT_EQ(client->read_exactly(expected.size()), expected);
  }
}

TEST(HttpPeer, KeepsAConnectionForSeveralRequestsAndClosesWhenAsked) {
  auto peer = start_peer();
  peer->set_routes("/seq", {text("first", 500), text("second")});
  auto client = connect(*peer);
  const std::string first = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nfirst";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
  // Two requests written at once are both read and answered in order.
  ASSERT_TRUE(client->send(get("/seq") + get("/seq")));
  EXPECT_EQ(client->read_exactly(first.size() + second.size()), first + second);
  // The last route repeats; a request that says close ends the connection.
  ASSERT_TRUE(client->send(get("/seq", "Connection: close\r\n")));
  const std::string closing =
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";
  EXPECT_EQ(client->read_exactly(closing.size()), closing);
  EXPECT_TRUE(client->closed_by_peer());

  // The client may see the close before the peer has noted it, so the counts below are read after
  // this wait.
  ASSERT_TRUE(peer->wait_for([](const Journal& j) { return j.closed == 1; }));
  const Journal j = peer->journal();
  EXPECT_EQ(j.accepted, 1u);
  EXPECT_EQ(j.requests_on(1), 3u);
  EXPECT_EQ(j.count("/seq"), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(j.requests[i].sequence, i);
}

TEST(HttpPeer, ClosesIdleConnectionsOnCommandAndRefusesConnectionsBeyondItsLimit) {
  PeerConfig config;
  config.max_connections = 1;
  auto peer = start_peer(config);
  auto kept = connect(*peer);
  ASSERT_TRUE(kept->send(get("/")));
  const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 15\r\n\r\nno route for /\n";
  EXPECT_EQ(kept->read_exactly(answer.size()), answer);
  // The surplus connection is accepted first and then closed without an answer, which is why the
  // journal ends with two accepted and two closed. `kept` has to stay alive up to here, because it
  // holds the only slot.
  EXPECT_TRUE(connect(*peer)->closed_by_peer());  // a second connection at once is one too many
  peer->close_connections();
  EXPECT_TRUE(kept->closed_by_peer());
  ASSERT_TRUE(peer->wait_for([](const Journal& j) { return j.closed == 2; }));
  EXPECT_EQ(peer->journal().accepted, 2u);
}

TEST(HttpPeer, HoldsAnAnswerAtEachPauseUntilReleased) {
  auto peer = start_peer();
  Route route = text("abcd");
  route.pieces = {2};
  route.before_head = Pause::until_released();
  route.between_pieces = Pause::until_released();
  peer->set_route("/slow", route);
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/slow")));
  const auto held = [](const Journal& j) { return j.held == 1; };
  ASSERT_TRUE(peer->wait_for(held));
  EXPECT_FALSE(client->readable_now());
  peer->release();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab";
  EXPECT_EQ(client->read_exactly(head.size()), head);
  // `held` counts the answers waiting at a pause right now. The head and the first piece have been
  // read, so the first pause is over and this wait is met by the one between the pieces.
  ASSERT_TRUE(peer->wait_for(held));
  EXPECT_FALSE(client->readable_now());
  EXPECT_FALSE(peer->journal().requests[0].answered);
  peer->release();
  EXPECT_EQ(client->read_exactly(2), "cd");
  ASSERT_TRUE(
      peer->wait_for([](const Journal& j) { return j.held == 0 && j.requests[0].answered; }));
}

TEST(HttpPeer, StoppingEndsAHeldAnswerAndItsConnection) {
  auto peer = start_peer();
  Route route = text("never");
  route.before_head = Pause::until_released();
  peer->set_route("/held", route);
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/held")));
  ASSERT_TRUE(peer->wait_for([](const Journal& j) { return j.held == 1; }));
  // Stopping must wake an answer that waits for a release nobody will give, and end its connection
  // with no byte sent. The second call below checks that stopping twice does no harm, and port()
  // still has to answer afterwards.
  peer->stop();
  EXPECT_EQ(client->read_until_closed(), "");
  peer->stop();
  std::string error;
  EXPECT_FALSE(RawClient::connect(peer->port(), error));  // nobody listens any more
}

// The request is sent while the connection is held and waits in the socket, so `requests` stays
// empty until release() lets the peer read it.
TEST(HttpPeer, HoldsANewConnectionBeforeReadingAnything) {
  auto peer = start_peer();
  peer->set_route("/", text("late"));
  peer->set_connection_pause(Pause::until_released());
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/")));
  ASSERT_TRUE(peer->wait_for([](const Journal& j) { return j.accepted == 1 && j.held == 1; }));
  EXPECT_TRUE(peer->journal().requests.empty());
  EXPECT_FALSE(client->readable_now());
  peer->release();
  EXPECT_EQ(client->read_exactly(42), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
}

TEST(HttpPeer, RefusesRequestsItCannotReadAndStaysUp) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string status_line;
  };
  // The 11-digit length is a valid number where size_t has 64 bits, so it fails the size limit
  // with 413 and not the number check with 400. The last head never reaches a blank line, so the
  // peer must give up by size.
  const std::vector<Case> cases = {
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a space inside the target", "GET /a b HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"a header without a colon", "GET / HTTP/1.1\r\nHost 1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a length that is not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"a body too large to take", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
       "HTTP/1.1 413 Content Too Large\r\n"},
      {"a chunked request body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\n"},
      {"an endless head", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  auto peer = start_peer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connect(*peer);
    ASSERT_TRUE(client->send(c.bytes));
    // This returns because the peer closes after refusing; a connection kept open would hold the
    // test until the client's timeout.
    const std::string answer = client->read_until_closed();
    EXPECT_EQ(answer.substr(0, c.status_line.size()), c.status_line);
  }
  EXPECT_EQ(peer->journal().bad_requests.size(), cases.size());
  EXPECT_TRUE(peer->journal().requests.empty());
  auto client = connect(*peer);
  ASSERT_TRUE(client->send(get("/")));
  EXPECT_EQ(client->read_exactly(12), "HTTP/1.1 404");
}

// libcurl stands for a client that checks chains and names the usual way.
struct CurlResult {
  CURLcode code;
  long status = 0;
  std::string body;
};

// The handle belongs to the caller and keeps its connection after the call, so a second call with
// the same handle can reuse it. The body pointer refers to this call's result, so it has to be set
// anew each time.
CurlResult curl_get(CURL* curl, const std::string& url, const std::string& ca_file) {
  CurlResult r{};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning a count other than size * n would make curl abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
  r.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

TEST(HttpPeer, ServesHttpsThatAClientTrustsThroughTheCaFileAndReusesTheConnection) {
  PeerConfig config;
  config.tls = true;
  auto peer = start_peer(config);
  ASSERT_FALSE(peer->ca_file().empty());
  peer->set_route("/secure", text("sealed"));
  CURL* curl = curl_easy_init();
  // The same name comes twice because curl reuses a connection for the same host: the journal must
  // then show one accepted connection with two requests.
  for (const char* host : {"localhost", "localhost"}) {
    const CurlResult r = curl_get(curl, peer->url("/secure", host), peer->ca_file());
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "sealed");
  }
  curl_easy_cleanup(curl);
  const Journal j = peer->journal();
  EXPECT_EQ(j.accepted, 1u);
  ASSERT_EQ(j.requests_on(1), 2u);
  EXPECT_EQ(j.requests[0].server_name, "localhost");

  // Exact bytes over TLS too, to the address, which the certificate names.
  auto client = connect(*peer, "127.0.0.1");
  ASSERT_TRUE(client->send(get("/secure")));
  EXPECT_EQ(client->read_exactly(44), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsealed");
}

TEST(HttpPeer, PresentsCertificatesAClientMustRefuse) {
  struct Case {
    const char* name;
    Certificate certificate;
    const char* host;
    // A chain is refused inside the handshake; a client may check the name
    // only after it, and then just leaves.
    std::uint64_t failed_handshakes;
  };
  const std::vector<Case> cases = {
      {"from an authority nobody trusts", Certificate::untrusted, "localhost", 1},
      {"for another host name", Certificate::other_host, "localhost", 0},
      {"for another host, reached by address", Certificate::other_host, "127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerConfig config;
    config.tls = true;
    config.certificate = c.certificate;
    auto peer = start_peer(config);
    peer->set_route("/secure", text("sealed"));
    CURL* curl = curl_easy_init();
    const CurlResult r = curl_get(curl, peer->url("/secure", c.host), peer->ca_file());
    curl_easy_cleanup(curl);
    EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(r.code);
    // The peer may notice the end after curl has returned, so the failure count is read once the
    // close is noted.
    EXPECT_TRUE(peer->wait_for([](const Journal& j) { return j.closed == 1; }));
    EXPECT_EQ(peer->journal().tls_failures, c.failed_handshakes);
    EXPECT_TRUE(peer->journal().requests.empty());
  }
}

}  // namespace
}  // namespace korva::http_peer
