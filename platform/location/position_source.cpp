/*
 * Feeds position fixes to one callback, either pushed by hand or replayed from a route on timers.
 * The scripted source keeps the callback under its mutex, and an empty callback is its stopped
 * state. The route source runs a thread with its own run loop, where each timer arms the next and
 * then delivers its fix, until stop() ends the loop and joins the thread.
 */
#include "platform/location/position_source.h"

#include <chrono>
#include <future>

namespace korva {

void ScriptedPositionSource::start(Deliver deliver) {
  {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
  }
  started_.notify_all();
}

bool ScriptedPositionSource::waitUntilStarted(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return started_.wait_for(lock, timeout, [this] { return static_cast<bool>(deliver_); });
}

void ScriptedPositionSource::stop() {
  std::lock_guard lock(mutex_);
  deliver_ = nullptr;
}

bool ScriptedPositionSource::deliver(const Location& fix) {
  Deliver target;
  {
    std::lock_guard lock(mutex_);
    // Calling a copy outside the lock lets the receiver call back into this source without
    // deadlocking.
    target = deliver_;
  }
  if (!target) return false;
  target(fix);
  return true;
}

// A zero, negative or NaN rate falls back to 1.
RouteFileSource::RouteFileSource(std::vector<RouteFix> route, double rate)
    : route_(std::move(route)), rate_(rate > 0 ? rate : 1.0) {}

std::shared_ptr<RouteFileSource> RouteFileSource::load(const std::filesystem::path& file,
                                                       std::string* error, double rate) {
  auto route = loadRoute(file, error);
  if (!route) return nullptr;
  return std::make_shared<RouteFileSource>(std::move(*route), rate);
}

RouteFileSource::~RouteFileSource() { stop(); }

void RouteFileSource::start(Deliver deliver) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  std::promise<std::shared_ptr<RunLoop>> ready;
  auto loop = ready.get_future();
  thread_ = std::thread([this, deliver = std::move(deliver), ready = std::move(ready)]() mutable {
    auto current = RunLoop::current();
    // Arming the first timer before the promise is fulfilled means that start() returns with fix 0
    // already scheduled.
    scheduleNext(0, Clock::now(), deliver);
    ready.set_value(current);
    current->run();
  });
  loop_ = loop.get();
}

void RouteFileSource::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  loop_->stop();
  // The join waits for the replay thread, so stop() must be called from another one.
  thread_.join();
  loop_.reset();
}

void RouteFileSource::scheduleNext(size_t index, TimePoint startedAt, const Deliver& deliver) {
  if (index >= route_.size()) return;
  // Due times count from the common start, so lateness does not add up: offset 10 at rate 2 is due
  // 5 s after startedAt.
  auto due = startedAt + std::chrono::duration_cast<Duration>(
                             std::chrono::duration<double>(route_[index].offset / rate_));
  auto delay = std::max(Duration::zero(), due - Clock::now());
  RunLoop::current()->performAfter(delay, [this, index, startedAt, deliver] {
    Location fix = route_[index].location;
    fix.timestamp = std::chrono::duration<double>(Clock::wallNow().time_since_epoch()).count();
    // The next fix is scheduled before this one is handed out: whoever reacts to
    // this fix by moving a test clock must find the next timer already armed.
    scheduleNext(index + 1, startedAt, deliver);
    deliver(fix);
  });
}

}  // namespace korva
