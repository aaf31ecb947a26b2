// Plain log lines for the platform layer and everything built on it.
//
// Lines go to standard error unless a sink is installed (tests install one to
// read what was logged). A line is "<level> <tag>: <message>".
//
// Never pass a secret (service key, security code, session key, password) to
// these functions: a log line is readable by anyone who sees the terminal or
// the test output, and nothing here can tell a secret from other text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korva::log {

enum class Level { Debug, Info, Warning, Error };

// Writes one line. Safe from any thread; lines from different threads never
// interleave.
void write(Level level, std::string_view tag, std::string_view message);

inline void debug(std::string_view tag, std::string_view message) {
  write(Level::Debug, tag, message);
}
inline void info(std::string_view tag, std::string_view message) {
  write(Level::Info, tag, message);
}
inline void warning(std::string_view tag, std::string_view message) {
  write(Level::Warning, tag, message);
}
inline void error(std::string_view tag, std::string_view message) {
  write(Level::Error, tag, message);
}

// Runs `fn`; an exception it throws is logged as "uncaught exception in
// <what>" instead of escaping into the thread that runs it. Used wherever the
// platform layer calls out to work it was given.
void runCatching(std::string_view tag, std::string_view what, const std::function<void()>& fn);

// Receives every finished line (without a trailing newline).
using Sink = std::function<void(Level level, const std::string& line)>;

// Installs `sink` in place of standard error; an empty sink restores standard
// error. Returns the sink that was installed before. The sink is called with
// the log's lock held, so it must not log itself.
Sink setSink(Sink sink);

// Collects lines while alive (for tests); restores the previous sink when
// destroyed.
class CapturedLines {
 public:
  CapturedLines();
  ~CapturedLines();
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  std::vector<std::string> lines() const;
  // True when some captured line contains `text`.
  bool contains(std::string_view text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Sink previous_;
};

}  // namespace korva::log
