// Upload through crashes, with real processes: the SDK's host process
// (trace_sdk_host) is killed with SIGKILL at seeded random moments while it
// gathers and uploads, and started again on the same home; then the gateway
// simulator (trace-service) is killed and started again on the same port and
// store while the host uploads. After every kill the store must pass SQLite's
// integrity check; at the end every point the store took is on the gateway
// exactly once and the store is empty.
//
// KORVA_CRASH_SEED=<n> repeats a run; the seed is printed with any failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kOldRows = 200;    // under an older entity name, stored at the first start
constexpr int kBacklog = 2000;   // stored at the first start
constexpr int kGathered = 1500;  // then gathered, one every 20 ms of the host's life
constexpr int kRows = kOldRows + kBacklog + kGathered;
constexpr int kHostKills = 22;
constexpr int kGatewayKills = 3;

// A child process with its standard output on a pipe.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args,
        const std::vector<std::string>& env = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    kill(SIGKILL);
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  // The next line of its output (without the newline); empty when none came
  // within `timeout` or the output was closed.
  std::string line(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return {};
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Sends `signal` and waits for the process to end.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Runs one statement on a database file and answers the first column of
// its first row as text, or the error.
std::string queryFile(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    answer = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      answer = std::string("cannot prepare: ") + sqlite3_errmsg(db);
    } else if (const int rc = sqlite3_step(stmt); rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else if (rc != SQLITE_DONE) {
      answer = std::string("failed: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return answer;
}

// Checks the store as a crash left it: a copy of the file and its log is
// opened (which rolls the log forward) and checked, so the host's own next
// start still finds the log the crash left.
std::string integrityAfterCrash(const fs::path& store, const fs::path& scratch) {
  if (!fs::exists(store)) return "ok";  // killed before it made its store
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path copy = scratch / store.filename();
  for (const char* suffix : {"", "-wal"}) {
    const fs::path from = store.string() + suffix;
    if (fs::exists(from)) fs::copy_file(from, copy.string() + suffix);
  }
  return queryFile(copy, "pragma integrity_check");
}

// Starts the gateway simulator on `port` (0: any) and answers the port it
// listens on, or 0.
std::uint16_t startGateway(std::unique_ptr<Child>& gateway, const fs::path& db,
                           std::uint16_t port) {
  gateway = std::make_unique<Child>(
      TRACE_SERVICE_BIN,
      std::vector<std::string>{"--port", std::to_string(port), "--db", db.string(),
                               "--heartbeat-period", "1", "--quiet"});
  const std::string line = gateway->line();
  const auto colon = line.rfind(':');
  if (line.find("listening on") == std::string::npos || colon == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

std::unique_ptr<Child> startHost(const fs::path& home, std::uint16_t port) {
  return std::make_unique<Child>(
      TRACE_SDK_HOST_BIN,
      std::vector<std::string>{std::to_string(port), std::to_string(kOldRows),
                               std::to_string(kBacklog), std::to_string(kGathered)},
      std::vector<std::string>{"KORVA_HOME=" + home.string()});
}

// The number of points the gateway has stored.
int storedOnGateway(const fs::path& db) {
  return std::atoi(queryFile(db, "select count(*) from point").c_str());
}

TEST(CrashRecovery, EveryGatheredPointReachesTheGatewayOnceThroughKillsOfTheSdkAndTheGateway) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("KORVA_CRASH_SEED")) seed = std::strtoull(fixed, nullptr, 10);
  SCOPED_TRACE("KORVA_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  auto between = [&](int lo, int hi) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(lo, hi)(random));
  };

  const fs::path root = korva::paths::home() / "crash-test";
  fs::remove_all(root);
  const fs::path home = root / "sdk";
  const fs::path store = home / "Documents" / "trace.sqlite";
  const fs::path gatewayDb = root / "gateway.sqlite";
  fs::create_directories(root);

  std::unique_ptr<Child> gateway;
  const std::uint16_t port = startGateway(gateway, gatewayDb, 0);
  ASSERT_NE(port, 0);

  // The SDK dies at random moments: starting, storing its backlog,
  // gathering, packing, waiting for acknowledgements.
  for (int kill = 0; kill < kHostKills; ++kill) {
    auto host = startHost(home, port);
    ASSERT_TRUE(host->running());
    std::this_thread::sleep_for(between(50, 900));
    host->kill(SIGKILL);
    ASSERT_EQ(integrityAfterCrash(store, root / "check"), "ok") << "after host kill " << kill;
  }

  // The gateway dies while the SDK uploads (its rows piled up while the
  // gateway was away); it comes back on the same port and store, and the SDK
  // finds it again on its own.
  auto host = startHost(home, port);
  for (int kill = 0; kill < kGatewayKills; ++kill) {
    const int before = storedOnGateway(gatewayDb);
    for (const auto deadline = Clock::now() + 20s;
         storedOnGateway(gatewayDb) == before && Clock::now() < deadline;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GT(storedOnGateway(gatewayDb), before) << "no upload before gateway kill " << kill;
    std::this_thread::sleep_for(between(0, 100));
    gateway->kill(SIGKILL);
    ASSERT_EQ(queryFile(gatewayDb, "pragma integrity_check"), "ok")
        << "after gateway kill " << kill;
    std::this_thread::sleep_for(between(500, 1500));
    ASSERT_EQ(startGateway(gateway, gatewayDb, port), port) << "gateway restart " << kill;
  }

  // Everything is gathered, then uploaded.
  EXPECT_EQ(host->line(60s), "gathered " + std::to_string(kRows));
  // The host holds its store's file to itself; it says when the store is empty.
  const std::string drained = host->line(60s);
  host->kill(SIGKILL);
  EXPECT_EQ(drained, "empty") << queryFile(store, "select count(*) from location") << " rows left";
  EXPECT_EQ(integrityAfterCrash(store, root / "check"), "ok");
  gateway->kill(SIGTERM);

  // Every row the store ever took is on the gateway once: the gateway keeps a
  // repeated record once, so the count and the numbers tell.
  EXPECT_EQ(queryFile(store, "select seq from sqlite_sequence where name = 'location'"),
            std::to_string(kRows));
  for (const auto& [entity, first, last] :
       {std::tuple<std::string, int, int>{"old-car", 1, kOldRows},
        {"crash-car", kOldRows + 1, kRows}}) {
    const std::string where = " from point where entity_name = '" + entity + "'";
    EXPECT_EQ(queryFile(gatewayDb, "select count(*)" + where), std::to_string(last - first + 1))
        << entity;
    // "custom" holds the record's [key, value] pairs.
    const std::string number =
        "(select cast(json_extract(value, '$[1]') as integer) from json_each(custom)"
        " where json_extract(value, '$[0]') = 'point')";
    EXPECT_EQ(queryFile(gatewayDb, "select count(distinct " + number + ")" + where),
              std::to_string(last - first + 1))
        << entity;
    EXPECT_EQ(
        queryFile(gatewayDb, "select min(" + number + ") || '-' || max(" + number + ")" + where),
        std::to_string(first) + "-" + std::to_string(last))
        << entity;
  }
}

}  // namespace
