// The map-data-server program: ports and CA file printed, a datagen world
// or its own demo dataset served, a clean exit on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/http-peer/tests/raw_client.h"

// Runs the built server binary as a child process and checks it from outside: what it prints, what
// it serves over HTTPS and how it exits. Two tests spawn it through Program, whose pipe carries
// the child's standard output. read_start has to take the startup lines first, since the port, CA
// file and dataset folder that body_of and the tests use come from them. Stopping then reads the
// remaining output before the exit status is collected. The test without a dataset needs only an
// exit code and goes through the shell.
extern char** environ;

namespace {

// An empty string stands for end of output as well as for a blank line; stop() relies on the
// former to end its loop.
std::string read_line(FILE* in) {
  char buffer[4096];
  if (!std::fgets(buffer, sizeof buffer, in)) return {};
  std::string line(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The program run with `options`, its standard output read line by line.
class Program {
 public:
  explicit Program(const std::vector<std::string>& options) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Port 0 lets the system pick free ports, so runs do not collide; the TLS one is read back
    // from the printed lines.
    std::vector<std::string> args = {MAP_DATA_SERVER_BIN, "--port", "0",
                                     "--tls-port",        "0",      "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers lead into the strings of `args`, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, MAP_DATA_SERVER_BIN, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    // The parent gives up its write end as well: while it stayed open, reading would never reach
    // end of file after the child's exit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    lines_ = fdopen(out[0], "r");
  }
  // Ends a child that a failed assertion left running. After stop() pid_ is -1, so a process
  // already waited for is not signalled again.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (lines_) std::fclose(lines_);
  }
  bool started() const { return pid_ > 0 && lines_; }
  std::string line() { return read_line(lines_); }
  // SIGTERM, then the exit status; -1 when it did not exit normally.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // The output is drained before the wait, so the child cannot block on a full pipe while the
    // parent waits for it. last_ ends up as the stop message, or empty if the output ended without
    // it.
    last_ = line();
    while (!last_.empty() && last_ != "map-data-server stopped") last_ = line();
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& last_line() const { return last_; }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  std::string last_;
};

struct Started {
  int tls_port = 0;
  std::string ca_file, dataset;
};

// Reads the four lines the program prints once it listens.
void read_start(Program& p, Started& s) {
  // The declarators are initialised from left to right, so the calls take the lines in the order
  // printed.
  const std::string http = p.line(), https = p.line(), ca = p.line(), dataset = p.line();
  ASSERT_EQ(http.rfind("map-data-server http port ", 0), 0u) << http;
  ASSERT_EQ(https.rfind("map-data-server https port ", 0), 0u) << https;
  ASSERT_EQ(ca.rfind("map-data-server CA file ", 0), 0u) << ca;
  ASSERT_EQ(dataset.rfind("map-data-server dataset ", 0), 0u) << dataset;
  // The offsets are the prefix lengths: 27 characters up to the port number, 24 for each of the
  // two paths below.
  s.tls_port = std::stoi(https.substr(27));
  s.ca_file = ca.substr(24);
  s.dataset = dataset.substr(24);
}

std::string body_of(const Started& s, const std::string& target) {
  std::string error;
  auto client = korva::http_peer::testing::RawClient::connect(
      static_cast<std::uint16_t>(s.tls_port), error, s.ca_file);
  EXPECT_TRUE(client) << error;
  if (!client) return {};
  // "Connection: close" is what lets read_until_closed() return once the answer is complete.
  client->send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string answer = client->read_until_closed();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 40);
  const std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

TEST(MapDataServerProgram, ServesDatagenWorldOutputAndStopsOnSigterm) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("map-data-program-" + std::to_string(::getpid()));
  ASSERT_EQ(
      std::system((std::string(DATAGEN_BIN) + " world " + dir.string() + " >/dev/null").c_str()),
      0);
  Program program({"--dataset", dir.string()});
  ASSERT_TRUE(program.started());
  Started s;
  ASSERT_NO_FATAL_FAILURE(read_start(program, s));
  EXPECT_EQ(body_of(s, "/vecdata/?qt=vCity&c=131&v=0&serv=1&fv=3000&dt=0").size(),
            std::filesystem::file_size(dir / "packages/131.dat"));
  EXPECT_EQ(program.stop(), 0);
  EXPECT_EQ(program.last_line(), "map-data-server stopped");
  std::filesystem::remove_all(dir);
}

TEST(MapDataServerProgram, DemoWritesItsOwnDatasetAndRemovesItOnExit) {
  Program program({"--demo"});
  ASSERT_TRUE(program.started());
  Started s;
  ASSERT_NO_FATAL_FAILURE(read_start(program, s));
  // Checked while the program runs, so that the folder's absence after stop() shows a removal and
  // not a folder that never existed.
  EXPECT_TRUE(std::filesystem::is_directory(s.dataset));
  EXPECT_EQ(body_of(s, "/vecdata/?qt=vFile&c=cityidx&fv=3000").rfind("{\"fver\":3000", 0), 0u);
  EXPECT_EQ(program.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(s.dataset));
}

TEST(MapDataServerProgram, RefusesToStartWithoutADataset) {
  const int raw =
      std::system((std::string(MAP_DATA_SERVER_BIN) + " --port 0 >/dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2);
}

}  // namespace
