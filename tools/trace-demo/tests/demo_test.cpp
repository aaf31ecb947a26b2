// The demo program's settings: an IV in neither accepted form stops it at
// once with a message that names the setting and never shows the value.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX has programs declare this variable themselves; runDemo copies the child's environment from
// it.
extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr together
  std::chrono::steady_clock::duration took{};
};

// Runs the demo to its end and collects its exit code, output and run time. The status stays -1
// when the pipe or the spawn fails, or when a signal ends the child, so a test for a real exit
// code fails in those cases too.
Outcome runDemo(std::vector<std::string> args, const std::vector<std::string>& extraEnv = {}) {
  Outcome outcome;
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  args.insert(args.begin(), TRACE_DEMO_BIN);
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must not change between here and the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Inherited trace settings are left out so that the caller's shell cannot affect a run; only
    // those in extraEnv reach the child.
    if (std::string(*e).rfind("KORVA_TRACE_", 0) != 0) env.emplace_back(*e);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, TRACE_DEMO_BIN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n = 0;
    // Reading ends when no write end is open, which is why the parent closed its own copy first.
    // Waiting for the child before reading could hang once its output filled the pipe.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  outcome.took = std::chrono::steady_clock::now() - started;
  return outcome;
}

std::filesystem::path home() {
  const char* env = std::getenv("KORVA_HOME");
  std::filesystem::path dir =
      env ? env : std::filesystem::temp_directory_path() / "korva-trace-demo";
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(TraceDemo, AnIvInNeitherFormIsRefusedAtOnceWithoutShowingIt) {
  const std::string route = KORVA_SOURCE_DIR "/demo/routes/city_drive.csv";
  const std::filesystem::path settings = home() / "bad-iv.settings";
  // One of a wrong length, one of the hexadecimal length that is not hexadecimal.
  const std::vector<std::string> bad = {"a-secret-iv-17chr", "303130323033303430353036303730zz"};
  for (const std::string& iv : bad) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // child reads it.
    std::ofstream(settings) << "ak=key\niv=" << iv << "\n";
    // The same bad value arrives by option, by environment and by settings file, and each way must
    // be refused alike.
    const std::vector<Outcome> runs = {
        runDemo({"--route", route, "--gateway", "127.0.0.1:9", "--iv", iv}),
        runDemo({"--route", route, "--gateway", "127.0.0.1:9"}, {"KORVA_TRACE_IV=" + iv}),
        runDemo({"--route", route, "--gateway", "127.0.0.1:9", "--settings", settings.string()}),
    };
    for (const Outcome& run : runs) {
      EXPECT_EQ(run.status, 2) << iv << ": " << run.output;
      EXPECT_NE(run.output.find("IV setting"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find(iv), std::string::npos) << "the value is never printed";
      EXPECT_LT(run.took, std::chrono::seconds(10)) << "refused before any connection is tried";
    }
  }
}

}  // namespace
