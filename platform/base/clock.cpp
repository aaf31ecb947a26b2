#include "platform/base/clock.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace korva {

struct Monitor::Core {
  std::mutex mutex;
  std::condition_variable cv;
};

namespace {

class SystemClock final : public Clock {
 public:
  time_point monotonic() const override {
    return time_point(
        std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
};

const SystemClock& systemClock() {
  static const SystemClock* clock = new SystemClock;  // read by threads until the very end
  return *clock;
}

std::atomic<const Clock*> g_installed{nullptr};

// Threads reading the clock in force right now. Another thread's test clock
// may be taken away (and freed) at any moment: its destructor waits until no
// reader can still hold it.
std::atomic<int> g_readers{0};

// `read` of the clock in force, which stays alive while it runs.
template <class Read>
auto readClock(Read read) {
  g_readers.fetch_add(1);
  const Clock* c = g_installed.load();
  auto result = read(c ? *c : systemClock());
  g_readers.fetch_sub(1);
  return result;
}

// Monitors that are in a clock-timed wait right now. Waking them after the
// clock moves is what lets a test clock end a wait without real time passing.
struct TimedWait {
  std::shared_ptr<Monitor::Core> core;
  TimePoint deadline;
  std::optional<std::uint64_t> round;  // the test clock step that passed the deadline
  pid_t thread;                        // the waiting thread, for naming it
};

struct WokenMark;

struct WaitRegistry {
  std::mutex mutex;
  std::list<TimedWait> waiting;
  std::vector<const WokenMark*> carriers;  // threads carrying a count of theirs
  std::int64_t starting = 0;               // counted starts of this round not yet adopted
};

WaitRegistry& registry() {
  static WaitRegistry* r = new WaitRegistry;  // used by threads until the very end
  return *r;
}

// Threads that a test clock step woke at their deadline and that have not
// come back to a wait since: what the step set off is still running there.
// A wait counts from the step that reaches its deadline until its thread
// blocks again (or ends), so a driver that waits for zero after each step
// sees the same work done per step however slowly the threads are scheduled.
// Each step starts a new round: a thread still running from an earlier one
// (blocked on the outside world, say) was waited for as long as its driver
// would, and counts no more.
std::int64_t g_woken = 0;   // guarded by registry().mutex
std::uint64_t g_round = 0;  // guarded by registry().mutex

pid_t currentThread() {
  thread_local const pid_t id = ::gettid();
  return id;
}

// "NAME (thread TID)"; the name is what the thread set for itself, else the
// one it inherited from the thread that started it.
std::string threadName(pid_t id) {
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name.empty()) name = "unnamed";
  return name + " (thread " + std::to_string(id) + ")";
}

struct WokenMark {
  std::optional<std::uint64_t> round;  // the round that counts this thread
  pid_t thread = 0;
  ~WokenMark() { settle(); }
  // With registry().mutex held.
  void carry(std::uint64_t r) {
    if (!round) {
      thread = currentThread();
      registry().carriers.push_back(this);
    }
    round = r;
  }
  void settle() {
    if (!round) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (*round == g_round) --g_woken;
    round.reset();
    std::erase(registry().carriers, this);
  }
};
thread_local WokenMark t_woken;

// Wakes the clock-timed waits: all of them when the clock in force changes,
// those whose deadline `reached` passed after a step.
void wakeTimedWaiters(std::optional<TimePoint> reached = std::nullopt) {
  std::vector<std::shared_ptr<Monitor::Core>> cores;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (reached) {
      ++g_round;
      g_woken = 0;
      registry().starting = 0;
    }
    for (auto& w : registry().waiting) {
      if (!reached) {
        cores.push_back(w.core);
      } else if (w.deadline <= *reached) {
        // Only the waits whose deadline came are woken: one woken for
        // nothing could be between two waits, and so uncounted, when a
        // later step reaches its deadline.
        cores.push_back(w.core);
        if (!w.round) {
          w.round = g_round;
          ++g_woken;
        }
      }
    }
  }
  // Taking each monitor's mutex before notifying closes the window between a
  // waiter reading the old time and starting to wait.
  for (auto& core : cores) {
    std::lock_guard<std::mutex> lock(core->mutex);
    core->cv.notify_all();
  }
}

}  // namespace

Clock::time_point Clock::now() {
  return readClock([](const Clock& c) { return c.monotonic(); });
}

Clock::WallTime Clock::wallNow() {
  return readClock([](const Clock& c) { return c.wall(); });
}

std::uint64_t Clock::unixSeconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(wallNow().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

TimePoint deadlineAfter(Duration after) {
  const TimePoint now = Clock::now();
  if (after > TimePoint::max() - now) return TimePoint::max();
  return now + after;
}

bool Clock::isTestClockInstalled() {
  return g_installed.load(std::memory_order_acquire) != nullptr;
}

TestClock::TestClock(WallTime wallStart)
    : previous_(g_installed.load()), monotonicStart_(Clock::now()), wallStart_(wallStart) {
  g_installed.store(this, std::memory_order_release);
  wakeTimedWaiters();
}

TestClock::~TestClock() {
  g_installed.store(previous_);
  while (g_readers.load() != 0) std::this_thread::yield();
  wakeTimedWaiters();
}

void TestClock::advance(Duration by) {
  if (by.count() > 0) offset_.fetch_add(by.count(), std::memory_order_acq_rel);
  wakeTimedWaiters(monotonic());
}

void TestClock::releaseWake() { t_woken.settle(); }

std::optional<std::uint64_t> TestClock::countStart() {
  if (!isTestClockInstalled()) return std::nullopt;
  std::lock_guard<std::mutex> lock(registry().mutex);
  ++g_woken;
  ++registry().starting;
  return g_round;
}

void TestClock::adoptStart(std::optional<std::uint64_t> started) {
  if (!started) return;
  std::lock_guard<std::mutex> lock(registry().mutex);
  // A step taken since the start began a new round, which counts it no more.
  if (*started != g_round) return;
  --registry().starting;
  t_woken.carry(g_round);
}

std::size_t TestClock::timedWaits() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().waiting.size();
}

std::int64_t TestClock::wokenThreads() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return g_woken;
}

std::vector<std::string> TestClock::wokenThreadNames() {
  // Each thread named here is held where it is (in its wait, or in its
  // settling on the way out) while the lock is, so its entry stays readable.
  std::lock_guard<std::mutex> lock(registry().mutex);
  std::vector<std::string> names;
  for (const TimedWait& w : registry().waiting)
    if (w.round && *w.round == g_round) names.push_back(threadName(w.thread));
  for (const WokenMark* mark : registry().carriers)
    if (mark->round && *mark->round == g_round) names.push_back(threadName(mark->thread));
  for (std::int64_t i = 0; i < registry().starting; ++i)
    names.emplace_back("a thread still starting");
  return names;
}

Clock::time_point TestClock::monotonic() const {
  return monotonicStart_ + Duration(offset_.load(std::memory_order_acquire));
}

Clock::WallTime TestClock::wall() const {
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(
                          Duration(offset_.load(std::memory_order_acquire)));
}

Monitor::Monitor() : core_(std::make_shared<Core>()) {}

std::unique_lock<std::mutex> Monitor::lock() const {
  return std::unique_lock<std::mutex>(core_->mutex);
}

void Monitor::notifyAll() { core_->cv.notify_all(); }

void Monitor::notifyOne() { core_->cv.notify_one(); }

void Monitor::wait(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline,
                   std::optional<RealTime> realDeadline) {
  if (!deadline) {
    t_woken.settle();
    if (realDeadline) {
      core_->cv.wait_until(lock, *realDeadline);
    } else {
      core_->cv.wait(lock);
    }
    return;
  }
  std::list<TimedWait>::iterator entry;
  {
    std::lock_guard<std::mutex> r(registry().mutex);
    entry = registry().waiting.insert(registry().waiting.end(),
                                      TimedWait{core_, *deadline, std::nullopt, currentThread()});
  }
  const auto [now, onSystemClock] =
      readClock([](const Clock& c) { return std::pair(c.monotonic(), &c == &systemClock()); });
  if (now < *deadline) {
    t_woken.settle();
    if (onSystemClock) {
      // The system clock's monotonic time is steady_clock's, so the deadline
      // converts directly.
      RealTime real{std::chrono::duration_cast<RealTime::duration>(deadline->time_since_epoch())};
      if (realDeadline) real = std::min(real, *realDeadline);
      core_->cv.wait_until(lock, real);
    } else if (realDeadline) {
      core_->cv.wait_until(lock, *realDeadline);
    } else {
      core_->cv.wait(lock);
    }
  }
  std::lock_guard<std::mutex> r(registry().mutex);
  if (entry->round && *entry->round == g_round) {
    // Counted by the step that reached the deadline; this thread carries the
    // count until it waits again.
    if (t_woken.round == g_round)
      --g_woken;
    else
      t_woken.carry(g_round);
  }
  registry().waiting.erase(entry);
}

}  // namespace korva
