// Where fixes come from. A Linux machine has no positioning hardware the
// SDKs can rely on, so the process installs a source: a route file replayed
// in time, or a script that tests feed fix by fix.
//
// A source runs only while at least one location manager is updating; it
// hands each fix to the function given to start(), from any thread. The
// managers take it from there to their own run loops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/run_loop.h"
#include "platform/location/location.h"
#include "platform/location/route.h"

namespace korva {

class PositionSource {
 public:
  using Deliver = std::function<void(const Location&)>;
  virtual ~PositionSource() = default;
  // Begins delivering; called when the first manager starts updating.
  virtual void start(Deliver deliver) = 0;
  // Ends delivering; no fix is delivered once this returns.
  virtual void stop() = 0;
};

// Fixes pushed by a test or a tool.
class ScriptedPositionSource final : public PositionSource {
 public:
  void start(Deliver deliver) override;
  void stop() override;
  // Delivers `fix` as it is, on the calling thread; false when no manager is
  // updating (the fix goes nowhere).
  bool deliver(const Location& fix);
  // Waits until a manager is updating from this source; false when none
  // started within `timeout`. Lets a test hand over a fix without guessing
  // how long another thread takes to start its updates.
  bool waitUntilStarted(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  Deliver deliver_;
};

// Replays a route: each fix comes at its offset after start, measured with the
// process clock (so a test clock drives it), divided by `rate` (2 plays twice
// as fast). Fixes are stamped with the wall time of their delivery. Every
// start replays from the first fix. Owns one thread while started.
class RouteFileSource final : public PositionSource {
 public:
  explicit RouteFileSource(std::vector<RouteFix> route, double rate = 1.0);
  // Nothing (and `error` set) when the file cannot be read or parsed.
  static std::shared_ptr<RouteFileSource> load(const std::filesystem::path& file,
                                               std::string* error, double rate = 1.0);
  ~RouteFileSource() override;

  void start(Deliver deliver) override;
  void stop() override;

 private:
  void scheduleNext(size_t index, TimePoint startedAt, const Deliver& deliver);

  const std::vector<RouteFix> route_;
  const double rate_;
  std::mutex mutex_;
  std::thread thread_;
  std::shared_ptr<RunLoop> loop_;
};

}  // namespace korva
