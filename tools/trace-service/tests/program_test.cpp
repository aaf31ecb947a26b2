/*
 * Tests the built program as a child process, and the query server and option parser inside the
 * test process. Program tests pass port 0 so that the system picks free ports, read the real ones
 * from the child's first output lines, talk to it, send SIGTERM and then check its last line and
 * exit code. Files the tests write go under one home directory, and each test clears its own
 * database first. HTTPS clients verify the server against the authority file in that test's TLS
 * directory.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <httplib.h>
#include <json-c/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "tools/trace-service/options.h"
#include "tools/trace-service/query_server.h"
#include "tools/trace-service/point_store.h"
#include "tools/trace-service/tests/test_client.h"

// POSIX leaves this declaration to the program. It must stand outside the namespaces to name the C
// library's variable, and it hands the test's environment to the child.
extern char** environ;

namespace korva::trace_service {
namespace {

// The directory all test files share: KORVA_HOME when set, else a fixed one under the temporary
// directory. It is created when missing and not emptied, so tests delete the files they need
// fresh.
std::filesystem::path home_dir() {
  const char* home = std::getenv("KORVA_HOME");
  std::filesystem::path dir =
      home ? home : std::filesystem::temp_directory_path() / "korva-trace-service";
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes the content over any older file of that name and returns the full path.
std::string write_file(const std::string& name, const std::string& content) {
  auto path = home_dir() / name;
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before a child is told to read it.
  std::ofstream(path) << content;
  return path.string();
}

// Runs the program with its stdout on a pipe; the caller reads and waits.
struct Program {
  // Set by posix_spawn; the tests send signals to it and wait() collects it.
  pid_t pid = -1;
  // The read end of the child's stdout. wait() closes it, so line() must not be called afterwards.
  FILE* out = nullptr;
  // Starts the program with the given arguments and returns without waiting for it to be ready;
  // reading its first line is how a test learns that. There is no destructor, so each test has to
  // call wait() once to collect the child and close the pipe.
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child, in this order, before the program starts. The pipe's write
    // end becomes its stdout, and the read end, which belongs to the test, is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // By convention the first argument is the program's own path.
    args.insert(args.begin(), TRACE_SERVICE_BIN);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change between here and the spawn.
    // That is why the path is inserted first.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, TRACE_SERVICE_BIN, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its own copy of the write end. If it kept one open, a read would never
    // see the end of output after the child exits.
    out = fdopen(fds[0], "r");
  }
  // Returns the next line with its newline, blocking until there is one, or an empty string at the
  // end of output. A line of more than 4095 characters comes back in pieces.
  std::string line() {
    char buf[4096];
    return fgets(buf, sizeof buf, out) ? std::string(buf) : std::string();
  }
  // Waits for the child to end and returns its exit code, or -1 when a signal killed it. A clean
  // stop on SIGTERM gives 0 only because the program handles the signal and exits by itself.
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed after the child has ended; closing earlier could kill it with SIGPIPE while it writes
    // its last line.
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Runs the whole life of the program: start from a config file, serve a session, stop on SIGTERM,
// and leave a database that can be opened again.
TEST(TraceServiceProgram, ServesASessionStoresItAndStopsCleanlyOnSigterm) {
  const std::string db = (home_dir() / "program.sqlite").string();
  std::filesystem::remove(db);
  // The account must match the test client's default login fields, because c.login() below is
  // called without any.
  const std::string config = write_file(
      "program.json", R"({"accounts": [{"service_key": "ak-test-0123456789abcdef01234567",
      "service_id": 4242, "security_code": "mcode-secret"}], "heartbeat_period": 3})");
  Program p({"--port", "0", "--db", db, "--config", config, "--quiet"});
  const std::string first = p.line();
  // The port follows the last colon of the first line. stoi stops at the newline, so ":40123" with
  // a line end gives 40123.
  const auto colon = first.rfind(':');
  ASSERT_NE(colon, std::string::npos) << first;
  const auto port = static_cast<std::uint16_t>(std::stoi(first.substr(colon + 1)));
  {
    testclient::Client c(port);
    ASSERT_EQ(c.handshake(), 1);
    auto answer = c.login();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 1);
    EXPECT_EQ((*answer)[2], 3);
    testclient::Fix fix{45.5, -73.6, 10, 0, 0, 30, 1700000100, {{"_entity_name", "car-1"}}};
    c.send_sealed(9, 1, testclient::cat({{1}, testclient::gzip(testclient::location_record(fix))}));
    // The acknowledgement is read before the signal goes out, so the pack has been dealt with by
    // the time the program is told to stop.
    auto ack = c.read();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->business, 0x1009);
  }
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_NE(p.line().find("stopped (SIGTERM): 1 points stored, 0 pushes sent"), std::string::npos);
  // Also makes sure that the program is done with the database before the test opens it below.
  EXPECT_EQ(p.wait(), 0);

  std::string error;
  auto store = PointStore::open(db, error);
  ASSERT_TRUE(store) << error;
  auto points = store->points(4242, "car-1");
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].position->longitude, testclient::units(-73.6));
}

TEST(TraceServiceProgram, ServesTheQueryApiOverTlsTrustedThroughItsOwnAuthority) {
  const std::string db = (home_dir() / "program-query.sqlite").string();
  std::filesystem::remove(db);
  const std::string tls = (home_dir() / "program-tls").string();
  Program p({"--port", "0", "--db", db, "--query-port", "0", "--tls-dir", tls, "--quiet"});
  // The first line belongs to the gateway port and is read only to get it out of the way; the
  // query server's address is on the second.
  p.line();
  const std::string second = p.line();
  const auto start = second.find("https://127.0.0.1:");
  ASSERT_NE(start, std::string::npos) << second;
  // 18 is the length of the prefix searched for above, so the digits of the port start right after
  // it.
  const int port = std::stoi(second.substr(start + 18));
  {
    httplib::SSLClient client("127.0.0.1", port);
    // The program writes its authority's certificate to ca.pem in the directory given by
    // --tls-dir.
    client.set_ca_cert_path((tls + "/ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    auto answer = client.Get("/api/v3/track/getdistance?service_id=1&entity_name=car-1");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(answer->body.find(R"("status":0)"), std::string::npos) << answer->body;
  }
  {
    // A client that trusts only the system's authorities refuses the server.
    httplib::SSLClient stranger("127.0.0.1", port);
    stranger.enable_server_certificate_verification(true);
    // The result is empty when no connection could be made, which is what a failed certificate
    // check leads to.
    EXPECT_FALSE(stranger.Get("/api/v3/track/getdistance?service_id=1&entity_name=car-1"));
  }
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  EXPECT_NE(p.line().find("stopped (SIGTERM)"), std::string::npos);
  EXPECT_EQ(p.wait(), 0);
}

// Starts the program with data from a seed file, makes four requests and checks the record of them
// once the program has ended.
TEST(TraceServiceProgram, RecordsRequestsWithoutSecretsAndStartsFromASeed) {
  const std::string db = (home_dir() / "program-record.sqlite").string();
  std::filesystem::remove(db);
  const std::string tls = (home_dir() / "program-record-tls").string();
  const std::string record = (home_dir() / "requests.jsonl").string();
  // Lines from an earlier run must not be there to count towards the four expected below.
  std::filesystem::remove(record);
  // The seed gives its fence the id 41 and sets the next id to 90, so an answer shows whether a
  // fence was seeded or created later.
  const std::string seed = write_file("seed.json", R"({"service_id": 7,
      "entities": [{"entity_name": "car-1", "entity_desc": "seeded",
                    "points": [{"latitude": 39.9, "longitude": 116.4, "loc_time": 1700000000,
                                "radius": 12}]}],
      "fences": [{"fence_name": "depot", "monitored_person": "car-1", "latitude": 39.9,
                  "longitude": 116.4, "radius": 200, "fence_id": 41}],
      "next_fence_id": 90})");
  Program p({"--port", "0", "--db", db, "--query-port", "0", "--tls-dir", tls, "--quiet",
             "--record", record, "--seed", seed});
  p.line();
  const std::string second = p.line();
  const auto start = second.find("https://127.0.0.1:");
  ASSERT_NE(start, std::string::npos) << second;
  const int port = std::stoi(second.substr(start + 18));
  {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path((tls + "/ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    // Three of the parameters are secrets, each with a value found nowhere else, so that the
    // recorded file can be searched for them.
    auto latest = client.Get(
        "/api/v3/track/getlatestpoint?ak=key-5e5e&mcode=code-9f9f&sn=sig-1a1a&service_id=7"
        "&entity_name=car-1");
    ASSERT_TRUE(latest);
    EXPECT_NE(latest->body.find("116.4"), std::string::npos) << latest->body;
    auto fences = client.Get("/api/v3/fence/list?service_id=7&monitored_person=car-1");
    ASSERT_TRUE(fences);
    EXPECT_NE(fences->body.find("\"fence_id\":41"), std::string::npos) << fences->body;
    // A list that names no monitored person is refused with status 2.
    auto unnamed = client.Get("/api/v3/fence/list?service_id=7");
    ASSERT_TRUE(unnamed);
    EXPECT_NE(unnamed->body.find("参数错误: monitored_person"), std::string::npos) << unnamed->body;
    EXPECT_EQ(unnamed->body.find("fence_id"), std::string::npos) << unnamed->body;
    auto created = client.Post("/api/v3/fence/createcirclefence",
                               "service_id=7&fence_name=n&monitored_person=car-1&latitude=39.9"
                               "&longitude=116.4&radius=100&coord_type=kr09ll",
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(created);
    // The first fence created takes the seed's next_fence_id, not 41 + 1.
    EXPECT_NE(created->body.find("\"fence_id\":90"), std::string::npos) << created->body;
  }
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  // The program has ended when this returns, so the record file is complete before it is read.
  EXPECT_EQ(p.wait(), 0);
  std::ifstream in(record);
  // The extra parentheses keep the compiler from reading this line as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // One line per request: the latest point, two fence lists and the creation. The refused list is
  // recorded too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  // The recorded path leaves out the /api/v3 prefix, and its slashes are escaped in the JSON text.
  EXPECT_NE(text.find(R"("path":"\/track\/getlatestpoint")"), std::string::npos) << text;
  // Secret parameters keep their names and their place in the order; only the values are replaced.
  EXPECT_NE(text.find(R"([["ak","***"],["mcode","***"],["sn","***"],["service_id","7"])"),
            std::string::npos)
      << text;
  for (const char* secret : {"key-5e5e", "code-9f9f", "sig-1a1a"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The whole mode is compared, so any access for group or others fails the test as surely as a
  // missing owner bit.
  EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Scripts answers on a query server inside the test process and checks the order they are used in,
// how often, and for which requests.
TEST(TraceServiceQueries, ScriptedAnswersReplaceOrHoldTheRealOneForTheirCount) {
  const std::string db = (home_dir() / "scripted.sqlite").string();
  std::filesystem::remove(db);
  std::string error;
  auto store = PointStore::open(db, error);
  ASSERT_TRUE(store) << error;
  QueryServerConfig config;
  // The configuration holds a plain pointer, so the store has to outlive the server. Declared
  // earlier, it is destroyed later.
  config.store = store.get();
  config.tls_dir = (home_dir() / "scripted-tls").string();
  auto server = QueryServer::start(config, error);
  ASSERT_TRUE(server) << error;
  server->script_answer("/entity/list",
                        {std::string(R"({"status":3003,"message":"scripted"})"), 2});
  // With no body given, the request gets the real answer after a delay of 300 ms. This script
  // waits behind the first one, which serves two requests.
  server->script_answer("/entity/list", {std::nullopt, 1, std::chrono::milliseconds(300)});
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path(server->ca_file().c_str());
  client.enable_server_certificate_verification(true);
  const char* path = "/api/v3/entity/list?service_id=1";
  for (int i = 0; i < 2; ++i) {
    auto a = client.Get(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, R"({"status":3003,"message":"scripted"})");
  }
  // A steady clock is used so that a change of the system time cannot alter the measured delay.
  const auto before = std::chrono::steady_clock::now();
  auto held = client.Get(path);
  ASSERT_TRUE(held);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  EXPECT_EQ(held->body.find("scripted"), std::string::npos) << held->body;
  // Two scripted answers and one held request have used up both scripts, so the fourth request is
  // answered normally and without delay.
  auto after = client.Get(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body.find("scripted"), std::string::npos) << after->body;
  // Scripted requests are recorded as well: 2 + 1 + 1 = 4.
  EXPECT_EQ(server->requests().size(), 4u);

  // An answer for one parameter value waits for a request that sends it;
  // the others pass it by.
  server->script_answer("/entity/list",
                        {std::string(R"({"status":1,"message":"page 3"})"), 1,
                         std::chrono::milliseconds(0), std::make_pair("page_index", "3")});
  // Page 2 does not match the script, so it gets the real answer and does not use the script up;
  // the request for page 3 still finds it.
  auto other = client.Get("/api/v3/entity/list?service_id=1&page_index=2");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body.find("page 3"), std::string::npos) << other->body;
  auto third = client.Get("/api/v3/entity/list?service_id=1&page_index=3");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, R"({"status":1,"message":"page 3"})");
  server->stop();
}

// Entity answers carry "create_time" and "modify_time" as the service's text
// in its own time zone, for every entity: added over HTTPS, seeded, or known
// only by the points it uploaded to the gateway.
TEST(TraceServiceQueries, EntityTimesAreTheServicesTextForEveryEntity) {
  const char* zone = std::getenv("TZ");
  // Copied into a string because the setenv call below may overwrite what getenv pointed to.
  const std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  const std::string db = (home_dir() / "entity-times.sqlite").string();
  std::filesystem::remove(db);
  std::string error;
  auto store = PointStore::open(db, error);
  ASSERT_TRUE(store) << error;
  // This point goes straight into the store, with no entity added through the query server, so the
  // entity is known by its point alone.
  LocationRecord uploaded;
  uploaded.position = Position{};
  uploaded.position->latitude = testclient::units(39.9);
  uploaded.position->longitude = testclient::units(116.4);
  uploaded.time = 1700000100;
  uploaded.raw = {1, 2, 3};
  // The arrival time passed here is 100 seconds before the point's own time, so the expected text
  // shows which of the two is used.
  ASSERT_TRUE(store->add(7, "van-17", {uploaded}, 1, 1700000000, error)) << error;
  QueryServerConfig config;
  config.store = store.get();
  config.tls_dir = (home_dir() / "entity-times-tls").string();
  auto server = QueryServer::start(config, error);
  ASSERT_TRUE(server) << error;
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path(server->ca_file().c_str());
  client.enable_server_certificate_verification(true);

  // Taken before the seed and the HTTPS request, and again after both. Times given to those
  // entities must lie between the two readings.
  const std::time_t before = std::time(nullptr);
  const std::string seed = write_file("entity-times-seed.json", R"({"service_id": 7,
      "entities": [{"entity_name": "van-9", "points": [{"latitude": 39.91, "longitude": 116.41,
                                                         "loc_time": 1700000200}]},
                   {"entity_name": "idle"}]})");
  ASSERT_TRUE(server->load_seed(seed, error)) << error;
  auto added = client.Post("/api/v3/entity/add", "service_id=7&entity_name=van-301",
                           "application/x-www-form-urlencoded");
  ASSERT_TRUE(added);
  const std::time_t after = std::time(nullptr);

  // The list returns every entity, the search only names that contain "van". Both must show the
  // times in the same form.
  for (const char* path : {"/api/v3/entity/list?service_id=7&page_size=10",
                           "/api/v3/entity/search?service_id=7&query=van"}) {
    auto answer = client.Get(path);
    ASSERT_TRUE(answer);
    // The pointer releases the whole tree at the end of each round. The objects taken from it
    // below are borrowed and must not be released.
    std::unique_ptr<json_object, decltype(&json_object_put)> root(
        json_tokener_parse(answer->body.c_str()), json_object_put);
    json_object* list = nullptr;
    ASSERT_TRUE(root && json_object_object_get_ex(root.get(), "entities", &list)) << answer->body;
    std::set<std::string> names;
    for (std::size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object* entity = json_object_array_get_idx(list, i);
      json_object* name = nullptr;
      ASSERT_TRUE(json_object_object_get_ex(entity, "entity_name", &name));
      const std::string entity_name = json_object_get_string(name);
      names.insert(entity_name);
      for (const char* key : {"create_time", "modify_time"}) {
        json_object* time = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(entity, key, &time)) << key << " " << answer->body;
        ASSERT_TRUE(json_object_is_type(time, json_type_string)) << key << " " << answer->body;
        const std::string text = json_object_get_string(time);
        // This entity's times come from its point's arrival. Eight hours on from 22:13:20 UTC is
        // 06:13:20 the next day.
        if (entity_name == "van-17") {
          // The first point arrived at 1700000000, 22:13:20 UTC.
          EXPECT_EQ(text, "2023-11-15 06:13:20") << key;
          continue;
        }
        std::tm local{};
        const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
        // Parsing must use up the whole text, and the length of 19 rules out fields without their
        // leading zeros, which strptime would accept.
        ASSERT_TRUE(end && *end == '\0' && text.size() == 19) << key << " " << text;
        // A negative value lets mktime work out for itself whether daylight saving time applies.
        local.tm_isdst = -1;
        // Reads the text as local time, which is right only while the zone set at the start of the
        // test is in force.
        const std::time_t read = std::mktime(&local);
        EXPECT_GE(read, before) << key << " " << text;
        EXPECT_LE(read, after) << key << " " << text;
      }
    }
    const std::set<std::string> expected =
        std::string(path).find("search") != std::string::npos
            ? std::set<std::string>{"van-17", "van-301", "van-9"}
            : std::set<std::string>{"idle", "van-17", "van-301", "van-9"};
    EXPECT_EQ(names, expected) << answer->body;
  }
  // The server is stopped before the zone is put back, so no answer is written while it changes.
  server->stop();
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// A plus sign and %20 both become a space, a key with no value is kept with an empty one, and the
// empty pair between two ampersands is dropped. A percent sign without two hex digits after it
// stays as it is, so "%zz%4" comes through unchanged.
TEST(TraceServiceOptions, FormParametersDecode) {
  const FormParameters expected = {
      {"a", "1"}, {"b c", "x y"}, {"empty", ""}, {"bad", "%zz%4"}, {"k", "="}};
  EXPECT_EQ(parse_form("a=1&b+c=x%20y&empty=&&bad=%zz%4&k=%3D"), expected);
}

// 70000 is above 65535, the highest port there is. Bad arguments end the program with exit code 2,
// while asking for help counts as success.
TEST(TraceServiceProgram, PrintsHelpAndRejectsBadArguments) {
  Program help({"--help"});
  EXPECT_NE(help.line().find("usage: trace-service"), std::string::npos);
  EXPECT_EQ(help.wait(), 0);
  Program bad({"--port", "70000", "--db", "x"});
  EXPECT_EQ(bad.wait(), 2);
}

// Mixes a config file with flags, then parses again into the same object to show that nothing is
// carried over.
TEST(TraceServiceOptions, ReadFlagsAndConfigFiles) {
  const std::string config = write_file("options.json", R"({"accounts": [{"service_key": "k1"},
      {"service_key": "k2", "service_id": 7, "security_code": "c"}], "pack_period": 9, "pack_capacity": 4,
      "iv": "000102030405060708090a0b0c0d0e0f"})");
  ProgramOptions o;
  std::string error;
  ASSERT_TRUE(parse_options({"--db", "f.sqlite", "--config", config, "--heartbeat-period", "1",
                             "--account", "k3:12:code3", "--port", "0"},
                            o, error))
      << error;
  EXPECT_EQ(o.gateway.port, 0);
  // The account from the flag is added behind the two from the file and does not replace them.
  ASSERT_EQ(o.gateway.accounts.size(), 3u);
  EXPECT_EQ(o.gateway.accounts[1].service_id, 7);
  EXPECT_EQ(o.gateway.accounts[2].service_key, "k3");
  EXPECT_EQ(o.gateway.accounts[2].service_id, 12);
  EXPECT_EQ(o.gateway.accounts[2].security_code, "code3");
  // This value comes from its flag; the pack settings below come from the file.
  EXPECT_EQ(o.gateway.login_answer.heartbeat_period, 1);
  EXPECT_EQ(o.gateway.login_answer.packed_data_transmit_period, 9);
  EXPECT_EQ(o.gateway.login_answer.packed_data_capacity, 4);
  EXPECT_EQ(hex(o.gateway.iv), "000102030405060708090a0b0c0d0e0f");

  // The object still holds port 0 and the file's IV from the first call. Parsing must start from
  // the defaults again for the checks below to hold.
  ASSERT_TRUE(parse_options({"--db", "f"}, o, error));
  EXPECT_EQ(o.gateway.port, 8300);
  EXPECT_EQ(o.gateway.iv, default_iv());
}

TEST(TraceServiceOptions, TheIvIsSixteenCharactersOrThirtyTwoHexDigitsAndNeverEchoed) {
  ProgramOptions o;
  std::string error;
  ASSERT_TRUE(parse_options({"--db", "f", "--iv", "fedcba9876543210"}, o, error)) << error;
  EXPECT_EQ(o.gateway.iv, testclient::text("fedcba9876543210"));
  // The same IV in its other form: each pair of hex digits is one character, 66 for "f" and 65 for
  // "e".
  ASSERT_TRUE(parse_options({"--db", "f", "--iv", "66656463626139383736353433323130"}, o, error))
      << error;
  EXPECT_EQ(o.gateway.iv, testclient::text("fedcba9876543210"));
  // Lengths 4, 15, 17 and 33 fit neither form. The fourth value has the right 32 characters, but
  // its last one is not a hex digit.
  for (const char* bad :
       {"0011", "fedcba987654321", "fedcba98765432100", "6665646362613938373635343332313z",
        "666564636261393837363534333231300"}) {
    error.clear();
    EXPECT_FALSE(parse_options({"--db", "f", "--iv", bad}, o, error)) << bad;
    EXPECT_NE(error.find("IV"), std::string::npos) << error;
    EXPECT_EQ(error.find(bad), std::string::npos) << "the value is never echoed";
  }

  // Each entry has one thing wrong. The limits come from the wire, where the periods and the
  // capacity take one byte each, so 256 and 300 are too large; a period of 0 is refused as well.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--db"},
      {"--db", "f", "--port", "-1"},
      {"--db", "f", "--heartbeat-period", "0"},
      {"--db", "f", "--pack-capacity", "256"},
      {"--db", "f", "--iv", "0011"},
      {"--db", "f", "--account", ":1"},
      {"--db", "f", "--account", "k:x"},
      {"--db", "f", "--config", write_file("bad1.json", "[1]")},
      {"--db", "f", "--config", write_file("bad2.json", R"({"accounts": [{"service_id": 1}]})")},
      {"--db", "f", "--config", write_file("bad3.json", R"({"heartbeat_period": 300})")},
      {"--db", "f", "--config", write_file("bad4.json", R"({"iv": 5})")},
      {"--db", "f", "--config", "/nonexistent/config.json"},
      {"--db", "f", "--frobnicate", "1"},
      {"--db", "f", "stray"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // Cleared so that the message has to come from this set of arguments and not from the one
    // before.
    error.clear();
    EXPECT_FALSE(parse_options(args, o, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

}  // namespace
}  // namespace korva::trace_service
