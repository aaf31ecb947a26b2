// For tests of what several processes do at once on one folder: children
// forked together that start their work at one signal, used by the
// engine's records and install tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korva_test {

// Forks `n` children that wait on one pipe until all are made, then run
// `work` (given their index) and end with its answer as their exit code.
// Answers each child's exit code (128 + the signal for one killed), -1 for
// one that did not end within a minute (then killed). Fork only while this
// process runs one thread: a child has none of the others.
inline std::vector<int> ChildrenAtOnce(int n, const std::function<int(int child)>& work) {
  int go[2];
  if (::pipe(go) != 0) return std::vector<int>(static_cast<std::size_t>(n), -1);
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char byte = 0;
      if (::read(go[0], &byte, 1) != 1) ::_exit(100);
      ::_exit(work(i));
    }
    children.push_back(child);
  }
  ::close(go[0]);
  const std::string bytes(static_cast<std::size_t>(n), 'x');
  const bool started = ::write(go[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(n);
  ::close(go[1]);
  std::vector<int> codes;
  for (const pid_t child : children) {
    int status = 0, code = -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (child > 0 && std::chrono::steady_clock::now() < limit) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (child > 0 && code == -1) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    codes.push_back(started ? code : -1);
  }
  return codes;
}

}  // namespace korva_test
