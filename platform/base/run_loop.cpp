/*
 * Gives a thread a loop that runs posted calls and timers and sleeps when there are none. Threads
 * hand in work through perform, addTimer and stop, which raise changes_ and notify the monitor;
 * runLoop repeats runOnePass, which collects what is due under the lock and runs it without. The
 * loop's monitor is locked before a timer's mutex, so Timer code lets go of its mutex before
 * calling the loop. A worker's loop is retired when its thread ends and then refuses work.
 */
#include "platform/base/run_loop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/base/log.h"
#include "platform/base/run_loop_idle.h"

namespace korva {
namespace {

// Also keeps interval_ above zero for repeating timers, as takeDue divides by it.
constexpr Duration kMinimumRepeatInterval = std::chrono::microseconds(100);
constexpr auto kConditionPoll = std::chrono::milliseconds(5);

// Idle hooks by loop (few: test drivers set one on the main loop).
std::mutex& idleHooksMutex() {
  static std::mutex m;
  return m;
}
std::map<const RunLoop*, std::shared_ptr<RunLoopIdleHook>>& idleHooks() {
  static std::map<const RunLoop*, std::shared_ptr<RunLoopIdleHook>> hooks;
  return hooks;
}
// Returns a shared copy, so a hook replaced or removed while it runs stays alive until it returns.
std::shared_ptr<RunLoopIdleHook> idleHookOf(const RunLoop* loop) {
  std::lock_guard<std::mutex> lock(idleHooksMutex());
  auto it = idleHooks().find(loop);
  return it == idleHooks().end() ? nullptr : it->second;
}

long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

bool onMainThread() { return currentThreadId() == static_cast<long>(::getpid()); }

}  // namespace

// Completed only here, so code elsewhere cannot construct a Token, and the constructor that takes
// one can be open to make_shared.
struct RunLoop::Token {};

// Owns a worker thread's loop; when the thread ends, the loop lets go of its
// work so that what the work captured is released on time.
struct ThreadLoopHolder {
  std::shared_ptr<RunLoop> loop;
  // Dropping the pointer would not be enough: other holders can keep the loop alive.
  ~ThreadLoopHolder() {
    if (loop) loop->retire();
  }
};

// ---- Timer ----------------------------------------------------------------

Timer::Timer(Duration interval, bool repeats, Action action, TimePoint firstFire)
    : interval_(repeats ? std::max(interval, kMinimumRepeatInterval) : interval),
      repeats_(repeats),
      fireDate_(firstFire),
      action_(std::make_shared<Action>(std::move(action))) {}

void Timer::fire() {
  std::shared_ptr<Action> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    // A second reference keeps the function alive if the action invalidates its own timer while it
    // runs.
    action = action_;
  }
  log::runCatching("runloop", "a timer", [&] { (*action)(*this); });
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  std::shared_ptr<Action> released;
  std::shared_ptr<RunLoop> loop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    // Destroyed at the end of the function, outside the mutex: what the action captured may call
    // back into this timer.
    released = std::move(action_);
    loop = loop_.lock();
  }
  if (loop) loop->removeTimer(this);
}

bool Timer::isValid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

TimePoint Timer::fireDate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fireDate_;
}

std::shared_ptr<Timer::Action> Timer::takeDue(TimePoint now, bool& oneShot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_ || fireDate_ > now) return nullptr;
  oneShot = !repeats_;
  if (repeats_) {
    // Firings missed while the loop was busy (or the clock jumped) are not
    // made up: the timer fires once and keeps to its original grid.
    auto missed = (now - fireDate_) / interval_;
    // With a fire date of 10 ms, an interval of 10 ms and now at 35 ms, missed is 2 and step 30
    // ms, so the next date is 40 ms. A step that would pass the end of the time range stops at its
    // maximum.
    auto step = interval_ * (missed + 1);
    fireDate_ = step > TimePoint::max() - fireDate_ ? TimePoint::max() : fireDate_ + step;
  } else {
    // The timer stays valid until its action has returned, so without this a loop run from inside
    // the action would take it again.
    fireDate_ = TimePoint::max();
  }
  return action_;
}

// ---- RunLoop --------------------------------------------------------------

RunLoop::RunLoop(const Token&) {}

RunLoop::~RunLoop() {
  // A later loop at the same address must not inherit the hook.
  std::lock_guard<std::mutex> lock(idleHooksMutex());
  idleHooks().erase(this);
}

std::shared_ptr<RunLoop> RunLoop::main() {
  // Never destroyed: threads may post to the main loop until the very end.
  static std::shared_ptr<RunLoop>* loop = [] {
    // Whichever thread asks first creates this loop, so its owner is the process id, which on
    // Linux is the main thread's id, and not the caller's.
    auto* p = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(Token{}));
    (*p)->ownerThread_ = static_cast<long>(::getpid());
    return p;
  }();
  return *loop;
}

std::shared_ptr<RunLoop> RunLoop::current() {
  if (onMainThread()) return main();
  thread_local ThreadLoopHolder holder;
  if (!holder.loop) {
    holder.loop = std::make_shared<RunLoop>(Token{});
    holder.loop->ownerThread_ = currentThreadId();
  }
  return holder.loop;
}

bool RunLoop::isCurrent() const { return ownerThread_ == currentThreadId(); }

bool RunLoop::isRunning() const {
  auto lock = monitor_.lock();
  return runDepth_ > 0;
}

void RunLoop::run() { runLoop(nullptr, std::nullopt); }

bool RunLoop::runUntil(const std::function<bool()>& done, RealDuration realTimeout) {
  return runLoop(&done, std::chrono::steady_clock::now() + realTimeout);
}

// The flag stays set until a runLoop takes it and ends. With nested runs that is the innermost,
// and a stop made before run() ends that run at its first look.
void RunLoop::stop() {
  auto lock = monitor_.lock();
  stopRequested_ = true;
  ++changes_;
  monitor_.notifyAll();
}

bool RunLoop::perform(Work work) {
  auto lock = monitor_.lock();
  if (retired_) return false;
  queue_.push_back(std::move(work));
  ++changes_;
  monitor_.notifyAll();
  return true;
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(Duration interval, bool repeats,
                                              Timer::Action action) {
  return scheduleTimer(deadlineAfter(interval), interval, repeats, std::move(action));
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(TimePoint firstFire, Duration interval, bool repeats,
                                              Timer::Action action) {
  auto timer = std::make_shared<Timer>(interval, repeats, std::move(action), firstFire);
  addTimer(timer);
  return timer;
}

std::shared_ptr<Timer> RunLoop::performAfter(Duration delay, Work work) {
  return scheduleTimer(delay, false, [work = std::move(work)](Timer&) { work(); });
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
  {
    std::lock_guard<std::mutex> lock(timer->mutex_);
    // Set before the timer is listed, so an invalidate() from then on can find the loop and leave
    // its list.
    timer->loop_ = weak_from_this();
  }
  auto lock = monitor_.lock();
  if (retired_) {
    // invalidate() comes back through removeTimer, which locks this monitor.
    lock.unlock();
    timer->invalidate();
    return;
  }
  timers_.push_back(timer);
  ++changes_;
  monitor_.notifyAll();
}

// A sleeping loop is not woken: at worst it wakes at the removed timer's date, finds nothing and
// sleeps again.
void RunLoop::removeTimer(const Timer* timer) {
  std::shared_ptr<Timer> removed;  // released after the lock
  auto lock = monitor_.lock();
  auto it = std::find_if(timers_.begin(), timers_.end(),
                         [timer](const std::shared_ptr<Timer>& t) { return t.get() == timer; });
  if (it != timers_.end()) {
    removed = std::move(*it);
    timers_.erase(it);
  }
}

// Takes at most one posted call but every timer that is due, then runs the call first and the
// timers by fire date; equal dates have no set order. The rest of the queue waits for later
// passes, so a flood of calls cannot hold up the timers.
bool RunLoop::runOnePass(std::optional<TimePoint>* nextFire, std::uint64_t* seenChanges) {
  Work work;
  std::vector<std::pair<std::shared_ptr<Timer>, std::shared_ptr<Timer::Action>>> due;
  std::vector<bool> oneShot;
  {
    auto lock = monitor_.lock();
    if (!queue_.empty()) {
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    const TimePoint now = Clock::now();
    std::vector<std::shared_ptr<Timer>> ordered = timers_;
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a->fireDate() < b->fireDate(); });
    std::optional<TimePoint> next;
    for (auto& t : ordered) {
      bool once = false;
      if (auto action = t->takeDue(now, once)) {
        due.emplace_back(t, std::move(action));
        oneShot.push_back(once);
      } else if (t->isValid()) {
        TimePoint at = t->fireDate();
        if (!next || at < *next) next = at;
      }
    }
    if (nextFire) *nextFire = next;
    // Read under the same lock as the lists, so a later change makes the count differ and runLoop
    // skips its sleep.
    if (seenChanges) *seenChanges = changes_;
    if (!work && due.empty()) return false;
  }
  if (work) log::runCatching("runloop", "a run loop call", work);
  for (std::size_t i = 0; i < due.size(); ++i) {
    auto& timer = due[i].first;  // not a structured binding: clang 14 cannot capture those
    auto& action = due[i].second;
    // An earlier action in this pass may have invalidated this timer.
    if (!timer->isValid()) continue;
    log::runCatching("runloop", "a timer", [&] { (*action)(*timer); });
    if (oneShot[i]) timer->invalidate();
  }
  return true;
}

// Each turn looks at the condition, then the stop flag, then runs a pass, and only then looks at
// the deadline, so even a zero timeout gets one pass. The deadline is checked after busy passes
// too, or steady work would outlast it.
bool RunLoop::runLoop(const std::function<bool()>* done,
                      std::optional<Monitor::RealTime> realDeadline) {
  if (!isCurrent()) {
    log::error("runloop", "a run loop can only be run on its own thread");
    return done ? (*done)() : false;
  }
  {
    auto lock = monitor_.lock();
    ++runDepth_;
  }
  bool finished = false;
  for (;;) {
    if (done && (*done)()) {
      finished = true;
      break;
    }
    {
      auto lock = monitor_.lock();
      if (stopRequested_) {
        stopRequested_ = false;
        break;
      }
    }
    std::optional<TimePoint> next;
    std::uint64_t seen = 0;
    if (!runOnePass(&next, &seen)) {
      if (realDeadline && std::chrono::steady_clock::now() >= *realDeadline) break;
      if (auto hook = idleHookOf(this); hook && (*hook)(next)) continue;
      std::optional<Monitor::RealTime> wakeAt = realDeadline;
      if (done) {
        // The condition may be changed by other threads without waking
        // this loop, so it is looked at again every few milliseconds.
        auto poll = std::chrono::steady_clock::now() + kConditionPoll;
        // The earlier time wins: with 3 ms left the loop wakes at the deadline, with 200 ms left
        // it wakes after 5 ms.
        if (!wakeAt || poll < *wakeAt) wakeAt = poll;
      }
      auto lock = monitor_.lock();
      // Work, timers or a stop that came since the pass looked are seen at
      // once. A stop that came after the check above but before the pass
      // took its count of changes is in that count: it is looked for here
      // too, or the loop would sleep on it.
      if (changes_ == seen && !stopRequested_) monitor_.wait(lock, next, wakeAt);
      continue;
    }
    if (realDeadline && std::chrono::steady_clock::now() >= *realDeadline) break;
  }
  {
    auto lock = monitor_.lock();
    --runDepth_;
  }
  // After a stop or a timeout the condition gets a last look, so one met in the final pass still
  // counts.
  return finished || (done && (*done)());
}

// The empty pass that proves the loop idle counts as a step: with one queued call that adds
// nothing, a maxSteps of 1 gives false and 2 gives true. Timers due later are not waited for, and
// the stop flag is not looked at.
bool RunLoop::runUntilIdle(int maxSteps) {
  if (!isCurrent()) {
    log::error("runloop", "a run loop can only be run on its own thread");
    return false;
  }
  {
    auto lock = monitor_.lock();
    ++runDepth_;
  }
  bool idle = false;
  for (int step = 0; step < maxSteps; ++step) {
    if (!runOnePass(nullptr, nullptr)) {
      idle = true;
      break;
    }
  }
  {
    auto lock = monitor_.lock();
    --runDepth_;
  }
  return idle;
}

std::optional<TimePoint> RunLoop::nextFireDate() const {
  std::vector<std::shared_ptr<Timer>> timers;
  {
    auto lock = monitor_.lock();
    timers = timers_;
  }
  std::optional<TimePoint> next;
  for (auto& t : timers) {
    if (!t->isValid()) continue;
    TimePoint at = t->fireDate();
    if (!next || at < *next) next = at;
  }
  return next;
}

void RunLoop::retire() {
  std::vector<std::shared_ptr<Timer>> timers;
  std::deque<Work> queue;
  {
    auto lock = monitor_.lock();
    retired_ = true;
    // Swapped out under the lock and released outside it: invalidate() calls removeTimer, which
    // takes the lock, and work being destroyed may post again, which is then refused.
    timers.swap(timers_);
    queue.swap(queue_);
  }
  for (auto& t : timers) t->invalidate();
}

}  // namespace korva

namespace korva {

void setRunLoopIdleHook(RunLoop& loop, RunLoopIdleHook hook) {
  std::lock_guard<std::mutex> lock(idleHooksMutex());
  if (hook)
    idleHooks()[&loop] = std::make_shared<RunLoopIdleHook>(std::move(hook));
  else
    idleHooks().erase(&loop);
}

}  // namespace korva
