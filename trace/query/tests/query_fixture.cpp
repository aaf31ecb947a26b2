/*
 * Runs the simulated service for a whole test suite and records what delegates receive. Suite
 * start brings up the gateway, then the HTTPS server that reads the gateway's store, and points
 * the SDK settings at that server; suite end takes both down in reverse. The tests share them, so
 * SetUp clears injected faults and notes how many requests are already logged, and the request
 * getters look past that mark. Answers travel the other way: delegate callbacks hand their bytes
 * to the log, which tests read after pumping the main run loop.
 */
#include "trace/query/tests/query_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "platform/base/run_loop.h"
#include <KorvaTraceSDK/PNXQuerySettings.h>

namespace querytest {

using korva::trace_service::Gateway;
using korva::trace_service::QueryServer;

Gateway* QueryServiceTest::gateway = nullptr;
QueryServer* QueryServiceTest::server = nullptr;

namespace {
// Set during static initialization, which runs on the thread that later enters main.
std::thread::id g_main_thread = std::this_thread::get_id();

std::filesystem::path home() {
  const char* env = std::getenv("KORVA_HOME");
  std::filesystem::path dir = env ? env : std::filesystem::temp_directory_path() / "korva-query";
  std::filesystem::create_directories(dir);
  return dir;
}
}  // namespace

void AnswerLog::record(const char* callback, const korva::Data& data) {
  auto json = korva::Value::fromJson(std::string(data.begin(), data.end()));
  std::lock_guard lock(mutex_);
  // Bytes that do not parse are logged under a marker text, so they still count towards waitFor.
  answers_.push_back({callback, json ? *json : korva::Value("<not JSON>"),
                      std::this_thread::get_id() == g_main_thread, korva::DispatchQueue::current(),
                      std::this_thread::get_id()});
}

std::vector<Answer> AnswerLog::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool AnswerLog::waitFor(std::size_t count) {
  // The condition takes the log's lock through answers(), so waitFor must not hold it. More
  // answers than asked for also end the wait.
  return korva::RunLoop::main()->runUntil([&] { return answers().size() >= count; });
}

void QueryServiceTest::SetUpTestSuite() {
  std::filesystem::path dir = home();
  // Points left by an earlier run would otherwise show up in totals.
  std::filesystem::remove(dir / "points.sqlite");
  korva::trace_service::GatewayConfig config;
  config.db_path = (dir / "points.sqlite").string();
  std::string error;
  gateway = Gateway::start(std::move(config), error).release();
  ASSERT_TRUE(gateway) << error;
  korva::trace_service::QueryServerConfig qconfig;
  qconfig.store = &gateway->store();
  qconfig.gateway = gateway;
  qconfig.tls_dir = (dir / "tls").string();
  server = QueryServer::start(std::move(qconfig), error).release();
  ASSERT_TRUE(server) << error;
  PNXQuerySettings::setHTTPDomain(server->base_url());
  PNXQuerySettings::setCertificateAuthorityFile(server->ca_file());
}

void QueryServiceTest::TearDownTestSuite() {
  // The server holds pointers to the gateway and its store, so it has to go first.
  delete server;
  server = nullptr;
  delete gateway;
  gateway = nullptr;
}

void QueryServiceTest::SetUp() {
  ASSERT_TRUE(server);
  server->set_fault({});
  server->set_extra_members("");
  // Calling SetUp again within a test moves this mark and so starts a new round.
  baseline_ = server->requests().size();
}

std::vector<korva::trace_service::QueryRequest> QueryServiceTest::sent() const {
  auto all = server->requests();
  return {all.begin() + static_cast<std::ptrdiff_t>(baseline_), all.end()};
}

korva::trace_service::QueryRequest QueryServiceTest::firstRequest() const {
  EXPECT_TRUE(server->wait_for_requests(baseline_ + 1));
  auto all = sent();
  // After a time-out the caller gets an empty request, and the failed expectation above is what
  // reports it.
  if (all.empty()) return {};
  return all.front();
}

std::string text(const korva::Value& json, const char* key) {
  const korva::Value* v = json.find(key);
  return v && v->ifText() ? *v->ifText() : "";
}

void expectRefusal(const Answer& answer, const std::string& message, std::int64_t tag) {
  EXPECT_EQ(answer.json.find("status")->toInteger(), 2);
  EXPECT_EQ(text(answer.json, "message"), message);
  EXPECT_EQ(answer.json.find("tag")->toInteger(-1), tag);
}

}  // namespace querytest
