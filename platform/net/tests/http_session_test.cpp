/*
 * Runs HttpSession against HTTPS servers that the tests start in their own process with
 * cpp-httplib, and checks the helper functions directly. A request's handlers, made by succeed and
 * failTo, write into an Outcome owned by the test and set its done flag last; waitDone turns the
 * main run loop until that flag shows. The handlers hold the Outcome by reference, so a test has
 * to wait for it before it goes out of scope. The TLS version test does the same in a child
 * process that has its own OpenSSL configuration.
 */
#include "platform/net/http_session.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/net/tests/test_tls.h"

namespace korva {
namespace {

using namespace std::chrono_literals;
using korva::testing::testCertificates;

// An HTTPS peer on 127.0.0.1 with a few fixed answers; `maxTlsVersion`
// (e.g. TLS1_1_VERSION) caps the protocol versions it offers.
class TestServer {
 public:
  // Routes are registered before the thread starts, and the port is bound here rather than on the
  // thread, so url() is correct as soon as the constructor returns.
  TestServer(const std::filesystem::path& cert, const std::filesystem::path& key,
             int maxTlsVersion = 0)
      : server_(cert.c_str(), key.c_str()) {
    if (maxTlsVersion != 0) {
      // A minimum of 0 means the lowest version OpenSSL supports. If the minimum stayed above the
      // cap, the server would have no version left to offer.
      SSL_CTX_set_min_proto_version(server_.ssl_context(), 0);
      SSL_CTX_set_max_proto_version(server_.ssl_context(), maxTlsVersion);
    }
    server_.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
      std::string body = "{";
      // A size above 1 means that a pair already follows the brace, so a comma is due. Names and
      // values are not escaped: a test that sends quotes or backslashes would get broken JSON
      // back.
      for (const auto& [name, value] : request.params) {
        if (body.size() > 1) body += ",";
        body += "\"" + name + "\":\"" + value + "\"";
      }
      response.set_content(body + "}", "application/json; charset=utf-8");
    });
    server_.Post("/form", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("{\"type\":\"" + request.get_header_value("Content-Type") +
                               "\",\"body\":\"" + request.body + "\",\"agent\":\"" +
                               request.get_header_value("User-Agent") + "\"}",
                           "text/json");
    });
    server_.Get("/fragment", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("42", "text/javascript");
    });
    server_.Get("/fail", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      // Valid JSON with a JSON type, so the status alone can make this answer a failure.
      response.set_content("{\"status\":1}", "application/json");
    });
    server_.Get("/html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html></html>", "text/html");
    });
    server_.Get("/notjson", [](const httplib::Request&, httplib::Response& response) {
      // Status and content type are both acceptable here, which leaves the body as the only cause
      // of failure.
      response.set_content("{not json", "application/json");
    });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      // Keeps the request open until the server is destroyed, or for 20 seconds at most.
      released_.wait_for(lock, 20s, [this] { return release_; });
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The waiting /slow handlers are released first; otherwise stopping and joining could take as
  // long as their 20 seconds. The join must come before the members that the thread uses are
  // destroyed.
  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

// One request's outcome, delivered on the session's completion queue.
struct Outcome {
  std::optional<Value> answer;
  std::optional<HttpError> error;
  bool onQueue = false;
  // Atomic and written last: once the waiting thread reads true, the plain fields above are
  // complete and can be read without a lock.
  std::atomic<bool> done{false};
};

HttpSession::JsonSuccess succeed(Outcome& outcome, std::shared_ptr<DispatchQueue> queue) {
  // The queue is captured by value, so it stays alive for the check of where the handler ran.
  return [&outcome, queue](const Value& answer) {
    outcome.onQueue = queue->isCurrent();
    outcome.answer = answer;
    outcome.done = true;
  };
}

HttpSession::Failure failTo(Outcome& outcome, std::shared_ptr<DispatchQueue> queue) {
  return [&outcome, queue](const HttpError& error) {
    outcome.onQueue = queue->isCurrent();
    outcome.error = error;
    outcome.done = true;
  };
}

bool waitDone(const Outcome& outcome) {
  // Turns the main loop instead of blocking, because handlers delivered on the main queue could
  // not run otherwise. The 30 seconds exceed the 20 that /slow may hold an answer.
  return RunLoop::main()->runUntil([&] { return outcome.done.load(); }, 30s);
}

struct HttpFixture : ::testing::Test {
  void SetUp() override {
    const auto& certs = testCertificates();
    server = std::make_unique<TestServer>(certs.serverCert, certs.serverKey);
    session = std::make_unique<HttpSession>(queue);
    session->setCertificateAuthorityFile(certs.authority);
  }

  // Declared first and so destroyed last. The session goes before the server, which cancels its
  // remaining requests while the server still exists.
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::serial("http-test");
  std::unique_ptr<TestServer> server;
  std::unique_ptr<HttpSession> session;
};

TEST_F(HttpFixture, GetSendsParametersInTheQueryAndAnswersOnTheCompletionQueue) {
  Outcome outcome;
  // Unencoded, the "&" and "=" in the first value would split it into a further parameter "c". The
  // server decodes the query and echoes it, so equality below proves the round trip.
  session->get(server->url("/echo"), {{"ak", "a b&c=d/é"}, {"entity", "car-1"}},
               succeed(outcome, queue), failTo(outcome, queue));
  ASSERT_TRUE(waitDone(outcome));
  ASSERT_TRUE(outcome.answer) << outcome.error->message;
  EXPECT_TRUE(outcome.onQueue);
  EXPECT_EQ(*outcome.answer, Value(ValueDictionary{{"ak", "a b&c=d/é"}, {"entity", "car-1"}}));
}

TEST_F(HttpFixture, PostSendsAFormEncodedBodyWithTheDefaultHeaders) {
  Outcome outcome;
  session->post(server->url("/form"), {{"name", "x y"}, {"n", "1"}}, succeed(outcome, queue),
                failTo(outcome, queue));
  ASSERT_TRUE(waitDone(outcome));
  ASSERT_TRUE(outcome.answer) << outcome.error->message;
  auto field = [&](const char* name) { return outcome.answer->find(name)->toText(); };
  EXPECT_EQ(field("type"), "application/x-www-form-urlencoded; charset=utf-8");
  // The space has to be sent as %20, not as the "+" that web forms often use.
  EXPECT_EQ(field("body"), "name=x%20y&n=1");
  EXPECT_NE(field("agent").find("Scale/"), std::string::npos);
}

TEST_F(HttpFixture, AnswersThatAreNotSuccessfulJsonAreFailures) {
  // Each row passes the checks that come before the one it fails: status, then content type, then
  // body. No route exists for /missing, so the 404 comes from the server library.
  struct Case {
    const char* path;
    HttpError::Code code;
    long status;
  } cases[] = {
      {"/fail", HttpError::Code::BadStatus, 500},
      {"/html", HttpError::Code::BadContentType, 200},
      {"/notjson", HttpError::Code::BadJson, 200},
      {"/missing", HttpError::Code::BadStatus, 404},
  };
  for (const auto& c : cases) {
    Outcome outcome;
    session->get(server->url(c.path), {}, succeed(outcome, queue), failTo(outcome, queue));
    ASSERT_TRUE(waitDone(outcome)) << c.path;
    ASSERT_TRUE(outcome.error) << c.path;
    EXPECT_EQ(outcome.error->code, c.code) << c.path;
    // The status is kept even when the fault lies in the type or the body, so those rows expect
    // 200.
    EXPECT_EQ(outcome.error->httpStatus, c.status) << c.path;
    EXPECT_TRUE(outcome.onQueue);
  }
  Outcome fragment;
  session->get(server->url("/fragment"), {}, succeed(fragment, queue), failTo(fragment, queue));
  ASSERT_TRUE(waitDone(fragment));
  ASSERT_TRUE(fragment.answer) << "a bare JSON value is an answer";
  EXPECT_EQ(*fragment.answer, Value(42));
}

TEST_F(HttpFixture, ServersThatCannotProveTheirIdentityAreRefused) {
  const auto& certs = testCertificates();
  TestServer otherHost(certs.otherHostCert, certs.otherHostKey);
  TestServer untrusted(certs.untrustedCert, certs.untrustedKey);
  HttpSession systemTrust(queue);  // our authority is not among the system's
  // The last row uses the server that other tests reach successfully, so only the session's trust
  // settings can explain the refusal. The sessions are held by reference because they cannot be
  // copied.
  struct Case {
    const char* what;
    HttpSession& session;
    std::string url;
  } cases[] = {
      {"wrong host name", *session, otherHost.url("/echo")},
      {"unknown authority", *session, untrusted.url("/echo")},
      {"authority not trusted", systemTrust, server->url("/echo")},
  };
  for (auto& c : cases) {
    Outcome outcome;
    c.session.get(c.url, {}, succeed(outcome, queue), failTo(outcome, queue));
    ASSERT_TRUE(waitDone(outcome)) << c.what;
    ASSERT_TRUE(outcome.error) << c.what;
    EXPECT_EQ(outcome.error->code, HttpError::Code::TlsFailure)
        << c.what << ": " << outcome.error->message;
  }
}

TEST_F(HttpFixture, SlowRequestsTimeOutOrCanBeCancelledAndFailuresNeverLogTheQuery) {
  // Has to exist before the request starts, to catch the lines that it logs.
  log::CapturedLines lines;
  session->setTimeoutInterval(0.5);
  Outcome timedOut;
  session->get(server->url("/slow"), {{"ak", "secret-key-123"}}, succeed(timedOut, queue),
               failTo(timedOut, queue));
  ASSERT_TRUE(waitDone(timedOut));
  ASSERT_TRUE(timedOut.error);
  EXPECT_EQ(timedOut.error->code, HttpError::Code::TimedOut);
  // Finding the path proves that the request was logged at all; without this, the missing key
  // would prove nothing.
  EXPECT_TRUE(lines.contains("/slow"));
  EXPECT_FALSE(lines.contains("secret-key-123"));

  // Raised again so that the next request cannot end by time-out before the cancel is seen.
  session->setTimeoutInterval(60);
  Outcome cancelled;
  auto task =
      session->get(server->url("/slow"), {}, succeed(cancelled, queue), failTo(cancelled, queue));
  // Nothing waits for the connection, so the cancel may come at any stage of the request. The
  // second call must change nothing.
  task->cancel();
  task->cancel();
  ASSERT_TRUE(waitDone(cancelled));
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code, HttpError::Code::Cancelled);
  EXPECT_TRUE(task->isFinished());
}

TEST_F(HttpFixture, ASessionWithoutAQueueAnswersOnTheMainQueueAndEndingItCancels) {
  auto mainQueue = DispatchQueue::main();
  // Outside the block on purpose: the pending request's handler may run after the session is gone
  // and still writes here.
  Outcome answered, pending;
  {
    HttpSession onMain;
    onMain.setCertificateAuthorityFile(testCertificates().authority);
    onMain.get(server->url("/echo"), {}, succeed(answered, mainQueue), failTo(answered, mainQueue));
    ASSERT_TRUE(waitDone(answered));
    // Left running, so that the end of the block, where the session is destroyed, is what cancels
    // it.
    onMain.get(server->url("/slow"), {}, succeed(pending, mainQueue), failTo(pending, mainQueue));
  }
  // The failure handler is delivered through the main queue, which moves on only while this wait
  // turns the loop.
  ASSERT_TRUE(waitDone(pending));
  EXPECT_TRUE(answered.answer && answered.onQueue);
  ASSERT_TRUE(pending.error);
  EXPECT_EQ(pending.error->code, HttpError::Code::Cancelled);
  EXPECT_TRUE(pending.onQueue);
}

// The child half of the test below: 0 when the session refused a server
// that speaks TLS 1.1 at most, 1 when it talked to it, 3 when the process's
// OpenSSL configuration still forbids old versions (the check would prove
// nothing), 2 or 4 for any other outcome.
int refusesOldTlsInAPermissiveProcess() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  // The security level serves as proof that the permissive configuration was read, as that file
  // sets it to 0. A context that could not be created gives -1 and also ends in code 3.
  const int level = probe ? SSL_CTX_get_security_level(probe) : -1;
  SSL_CTX_free(probe);
  if (level != 0) return 3;
  const auto& certs = testCertificates();
  TestServer old(certs.serverCert, certs.serverKey, TLS1_1_VERSION);
  auto queue = DispatchQueue::serial("tls-floor");
  HttpSession session(queue);
  session.setCertificateAuthorityFile(certs.authority);
  Outcome outcome;
  session.get(old.url("/echo"), {}, succeed(outcome, queue), failTo(outcome, queue));
  if (!waitDone(outcome)) return 4;
  if (outcome.answer) return 1;
  // Only a TLS failure counts as a refusal; any other error could have hidden a session willing to
  // talk.
  return outcome.error->code == HttpError::Code::TlsFailure ? 0 : 2;
}

// The system's OpenSSL settings may allow TLS 1.0 and 1.1; the session's own
// minimum must hold regardless. A child process reads an OpenSSL
// configuration that allows every version, so only that minimum is tested.
TEST(HttpTlsFloor, ServersOfferingLessThanTls12AreRefusedWhateverTheSystemAllows) {
  // KORVA_HOME must be set, because a path cannot be built from a null pointer.
  const std::filesystem::path dir = std::filesystem::path(std::getenv("KORVA_HOME")) / "tls-floor";
  std::filesystem::create_directories(dir);
  const std::filesystem::path conf = dir / "openssl.cnf";
  // The unnamed stream is destroyed at the end of the statement, so the file is complete before
  // the child reads it.
  std::ofstream(conf)
      << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = all\n"
         "[all]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
  // This process's OpenSSL has read its configuration already; only the child reads the file.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  const char* before = std::getenv("OPENSSL_CONF");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = before ? before : "";
  setenv("OPENSSL_CONF", conf.c_str(), 1);
  // In this style the child is a new run of the test program rather than a plain fork, so it does
  // not inherit an OpenSSL that is already initialised. It goes through this test from the top
  // with OPENSSL_CONF already set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit hands the result over as the exit code without running static destructors or exit
  // handlers in the child.
  EXPECT_EXIT(std::_Exit(refusesOldTlsInAPermissiveProcess()), ::testing::ExitedWithCode(0), "");
  // Puts the variable back as it was, telling "unset" apart from "empty", so that later tests see
  // the same environment.
  if (before) {
    setenv("OPENSSL_CONF", saved.c_str(), 1);
  } else {
    unsetenv("OPENSSL_CONF");
  }
}

TEST(HttpHelpersTest, TheJsonReaderAcceptsOnlySuccessfulJsonContentTypes) {
  // The rows sit on the edges: 299 passes while 199 and 300 do not. Letter case and anything after
  // the semicolon are ignored in the type, yet "application/jsonx" shows that a matching prefix is
  // not enough.
  struct Case {
    long status;
    const char* type;
    const char* body;
    bool accepted;
  } cases[] = {
      {200, "application/json", "{}", true},
      {299, "Text/JSON; charset=UTF-8", "[1]", true},
      {201, "text/javascript", "\"text\"", true},
      {199, "application/json", "{}", false},
      {300, "application/json", "{}", false},
      {200, "text/plain", "{}", false},
      {200, "", "{}", false},
      {200, "application/jsonx", "{}", false},
      {200, "application/json", "", false},
      {200, "application/json", "{\"a\":", false},
  };
  for (const auto& c : cases) {
    HttpError error;
    auto answer = readJsonAnswer({c.status, c.type, c.body}, &error);
    EXPECT_EQ(answer.has_value(), c.accepted) << c.status << " " << c.type << " " << c.body;
  }
}

TEST(HttpHelpersTest, UrlsInLogsLoseCredentialsQueriesAndFragments) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://host/api/v3/track?ak=secret", "https://host/api/v3/track"},
      {"https://user:pw@host:8443/p#frag", "https://host:8443/p"},
      {"https://host?ak=x@y", "https://host"},
      {"https://host/a@b", "https://host/a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactedUrl(c.url), c.shown);
  // Encoding works on UTF-8 bytes, so "é" becomes two escapes, %C3%A9. Names are encoded as well
  // as values.
  EXPECT_EQ(encodeParameters({{"a b", "é&="}, {"k", "-._~"}}), "a%20b=%C3%A9%26%3D&k=-._~");
}

TEST(HttpHelpersTest, DictionariesFlattenToFormParametersInKeyOrder) {
  // Written with "b" first, so that "filter[a]" coming first below shows the sorting. Array
  // members keep their own order: "p" before 7.
  ValueDictionary nested{{"b", 2}, {"a", "x"}};
  auto flat = httpParameters({{"service_id", 5},
                              {"ak", "key"},
                              {"ratio", 0.5},
                              {"on", true},
                              {"none", nullptr},
                              {"ids", ValueArray{"p", 7}},
                              {"filter", nested}});
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(*flat, (HttpParameters{{"ak", "key"},
                                   {"filter[a]", "x"},
                                   {"filter[b]", "2"},
                                   {"ids[]", "p"},
                                   {"ids[]", "7"},
                                   {"none", ""},
                                   {"on", "1"},
                                   {"ratio", "0.5"},
                                   {"service_id", "5"}}));
  // One value without a text form refuses the whole dictionary. The infinity below sits inside an
  // array, so the refusal must also travel up from a nested value.
  EXPECT_FALSE(httpParameters({{"blob", Data{1, 2}}}));
  EXPECT_FALSE(httpParameters({{"n", ValueArray{std::numeric_limits<double>::infinity()}}}));
}

}  // namespace
}  // namespace korva
