/*
 * Formats each message into a single line and hands it, under one process-wide lock, to the
 * installed sink or to standard error. That lock also covers replacing the sink, so a sink is
 * never swapped out in the middle of a call. CapturedLines builds on this by installing a sink
 * that appends to a list it shares with the object.
 */
#include "platform/base/log.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace korva::log {
namespace {

// Both live to the very end: threads joined during exit may still log.
std::mutex& logMutex() {
  static auto* m = new std::mutex;
  return *m;
}

Sink& currentSink() {
  static auto* sink = new Sink;
  return *sink;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
  }
  return "?";
}

}  // namespace

void write(Level level, std::string_view tag, std::string_view message) {
  std::string line;
  // The longest level name has 7 characters, plus one space and the two of ": " makes 10, so 12
  // avoids a second allocation.
  line.reserve(tag.size() + message.size() + 12);
  line.append(levelName(level)).append(" ").append(tag).append(": ").append(message);
  // A message must stay one line, or a reader could be fooled by a forged
  // line smuggled in through outside text.
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::lock_guard<std::mutex> lock(logMutex());
  if (currentSink()) {
    currentSink()(level, line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// An empty `fn` ends up here as well: calling it throws std::bad_function_call, which is logged
// like any other exception.
void runCatching(std::string_view tag, std::string_view what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    error(tag, std::string("uncaught exception in ").append(what).append(": ").append(e.what()));
  } catch (...) {
    error(tag, std::string("uncaught exception in ").append(what));
  }
}

Sink setSink(Sink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  Sink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  // The old sink goes back to the caller, so its captures are not destroyed under the log's lock.
  return previous;
}

struct CapturedLines::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

CapturedLines::CapturedLines() : state_(std::make_shared<State>()) {
  previous_ = setSink([state = state_](Level, const std::string& line) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->lines.push_back(line);
  });
}

// Nested captures must end in reverse order, since each one puts back the sink it found when it
// was created.
CapturedLines::~CapturedLines() { setSink(std::move(previous_)); }

std::vector<std::string> CapturedLines::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool CapturedLines::contains(std::string_view text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return std::any_of(state_->lines.begin(), state_->lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

}  // namespace korva::log
