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

extern char** environ;

namespace {

std::string read_line(FILE* in) {
  char buffer[4096];
  if (!std::fgets(buffer, sizeof buffer, in)) return {};
  std::string line(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(MapDataServerProgram, ServesDatagenWorldOutputAndStopsOnSigterm) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("map-data-program-" + std::to_string(::getpid()));
  ASSERT_EQ(
      std::system((std::string(DATAGEN_BIN) + " world " + dir.string() + " >/dev/null").c_str()),
      0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {MAP_DATA_SERVER_BIN, "--port",     "0",      "--tls-port", "0",
                                   "--dataset",         dir.string(), "--quiet"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, MAP_DATA_SERVER_BIN, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FILE* lines = fdopen(out[0], "r");

  const std::string http = read_line(lines), https = read_line(lines), ca = read_line(lines);
  ASSERT_EQ(http.rfind("map-data-server http port ", 0), 0u) << http;
  ASSERT_EQ(https.rfind("map-data-server https port ", 0), 0u) << https;
  ASSERT_EQ(ca.rfind("map-data-server CA file ", 0), 0u) << ca;
  const int tls_port = std::stoi(https.substr(27));
  std::string error;
  auto client = korva::http_peer::testing::RawClient::connect(static_cast<std::uint16_t>(tls_port),
                                                              error, ca.substr(24));
  ASSERT_TRUE(client) << error;
  ASSERT_TRUE(
      client->send("GET /vecdata/?qt=vCity&c=131&v=0&serv=1&fv=3000&dt=0 HTTP/1.1\r\nHost: x\r\n"
                   "Connection: close\r\n\r\n"));
  const std::string answer = client->read_until_closed();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(answer.size() - body - 4, std::filesystem::file_size(dir / "packages/131.dat"));

  ::kill(pid, SIGTERM);
  read_line(lines);  // the dataset line
  EXPECT_EQ(read_line(lines), "map-data-server stopped");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(lines);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
