/*
 * Runs the built program as a child process, so that its option parsing, printed lines and signal
 * handling are tested together. The child's stdout comes back through a pipe, and the port and CA
 * file for the HTTPS request are taken from its first two lines, whose order therefore matters.
 * SIGTERM then has to bring the closing line and exit status 0.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string read_line(FILE* in) {
  char buffer[4096];
  if (!std::fgets(buffer, sizeof buffer, in)) return {};
  std::string line(buffer);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

TEST(HttpPeerProgram, ServesItsSampleRoutesOverHttpsAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {HTTP_PEER_BIN, "--port", "0", "--tls", "--quiet"};
  std::vector<char*> argv;
  // The pointers refer into `args`, which must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, HTTP_PEER_BIN, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's copy of the write end is closed by now, so the pipe reaches its end when the
  // child exits and read_line returns an empty string instead of waiting.
  FILE* lines = fdopen(out[0], "r");

  const std::string listening = read_line(lines);
  const std::string prefix = "http-peer listening on https://127.0.0.1:";
  ASSERT_EQ(listening.rfind(prefix, 0), 0u) << listening;
  const int port = std::stoi(listening.substr(prefix.size()));
  EXPECT_GT(port, 0);
  const std::string ca_line = read_line(lines);
  ASSERT_EQ(ca_line.rfind("http-peer CA file ", 0), 0u) << ca_line;

  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = "https://localhost:" + std::to_string(port) + "/chunked";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // 18 is the length of the prefix checked above. curl copies the string, so the temporary may go.
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_line.substr(18).c_str());
  curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(body, "hello, chunked world\n");

  ::kill(pid, SIGTERM);
  EXPECT_EQ(read_line(lines), "http-peer stopped");
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::fclose(lines);
  // Death by the signal itself would fail WIFEXITED, so this shows that the program caught SIGTERM
  // and returned from main.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
