// The seam of file_faults.h: the C library's file calls, defined in the
// test program through this object, which every use of the seam's calls
// brings into the program.
#include "tools/file-faults/file_faults.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/file-faults/power_cut.h"

namespace file_faults {

Plan& plan() {
  static Plan p;
  return p;
}

std::size_t Threads() { return ThreadNames().size(); }

std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name.empty() ? task->d_name : name);
  }
  ::closedir(tasks);
  return names;
}

namespace {

// How deep the calling thread is in the seam: a call made inside another
// (the C library's own, a power cut's record making its own calls, a
// child's clean-up) goes straight to the C library, neither counted nor
// recorded.
thread_local int depth = 0;
// Set while a stream's read runs: the calls of the descriptor a stream of
// our own (fopencookie) reads through are recorded, but counted in the
// one operation of the read.
thread_local bool inStream = false;

struct Nested {
  Nested() { ++depth; }
  ~Nested() { --depth; }
  Nested(const Nested&) = delete;
  Nested& operator=(const Nested&) = delete;
};

// Held across each operation while a power cut is armed; again by the
// calls of a stream's descriptor inside its read.
std::recursive_mutex& SeamLock() {
  static std::recursive_mutex& lock = *new std::recursive_mutex;
  return lock;
}

enum class Kind {
  kCounted,
  kRead,       // counted, and asked of the plan's failRead first
  kStream,     // a read of a stream: what runs inside it is seen, not counted
  kUncounted,  // seen only by a power cut's record
};

// What an operation may do to the disk, for the plan's steps.
enum class Effect { kNone, kSync, kChange };

// The steps of the run armed last (Steps), and what came since the last
// counted operation.
struct StepLog {
  std::mutex lock;
  std::vector<Step> steps;
  Step since{true, false};
};
StepLog& Log() {
  static StepLog& log = *new StepLog;
  return log;
}
void Went(Step& step, Effect effect) {
  step.changed = step.changed || effect == Effect::kChange;
  step.synced = step.synced || effect == Effect::kSync;
}

bool PlainOrFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Counts an operation; true (errno set) when it is the one that fails.
bool Fails(Effect effect) {
  Plan& p = plan();
  long n = 0;
  if (p.noteSteps.load(std::memory_order_relaxed)) {
    StepLog& log = Log();
    const std::lock_guard<std::mutex> noted(log.lock);
    n = ++p.seen;
    log.steps.push_back(log.since);
    log.since = Step{};
    Went(log.since, effect);
  } else {
    n = ++p.seen;
  }
  if (n != p.failAt.load()) return false;
  if (p.kill) ::kill(::getpid(), SIGKILL);
  if (cut::Recording()) cut::Cut();
  errno = p.error;
  return true;
}

// One call through the seam, from its check to its end. The outermost
// call is counted (and fails, is killed or is cut there) when it is on a
// name, or on a plain file or folder other than standard input, output
// and error. While a power cut is armed, one on a name, a plain file or a
// folder holds the seam's lock to its end, and is recorded.
class Operation {
 public:
  explicit Operation(int fd, Kind kind = Kind::kCounted, Effect effect = Effect::kChange)
      : m_stream(kind == Kind::kStream) {
    if (depth > 0) {
      m_nested = true;
      return;
    }
    {
      const Nested checks;  // and a cut's own calls
      Check(fd, kind, kind == Kind::kRead || kind == Kind::kStream ? Effect::kNone : effect);
    }
    if (m_stream) {
      inStream = true;
    } else {
      ++depth;
    }
  }
  ~Operation() {
    if (m_nested) return;
    if (m_stream) {
      inStream = false;
    } else {
      --depth;
    }
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool failed() const { return m_failed; }
  bool recorded() const { return m_lock.owns_lock(); }

 private:
  void Check(int fd, Kind kind, Effect effect) {
    const bool recording = cut::Recording();
    const bool armed = plan().armed.load(std::memory_order_relaxed) && !inStream;
    const bool reads = (kind == Kind::kRead || kind == Kind::kStream) && !inStream;
    if (!recording && !armed && (!reads || !plan().failRead)) return;
    const bool file = fd < 0 || PlainOrFolder(fd);
    if (recording && file) m_lock = std::unique_lock(SeamLock());
    if (reads && plan().failRead && plan().failRead(fd)) {
      m_failed = true;
      return;
    }
    if (kind == Kind::kUncounted) {
      if (armed && plan().noteSteps.load(std::memory_order_relaxed)) {
        const std::lock_guard<std::mutex> noted(Log().lock);
        Went(Log().since, effect);
      }
      return;
    }
    m_failed = armed && (fd < 0 || (fd > 2 && file)) && Fails(effect);
  }

  std::unique_lock<std::recursive_mutex> m_lock;
  const bool m_stream;
  bool m_nested = false;
  bool m_failed = false;
};

// Whether this process may fork a child that runs work: a lock another
// thread holds stays held in the child, where that thread is missing.
bool Alone(const char* who) {
  // A thread just joined can still be listed for a moment: its exit wakes
  // the joiner before the kernel lets it go.
  std::vector<std::string> threads = ThreadNames();
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (threads.size() > 1 && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    threads = ThreadNames();
  }
  if (threads.size() == 1) return true;
  std::string named;
  for (const std::string& name : threads) named += (named.empty() ? "" : ", ") + name;
  ADD_FAILURE() << who << " needs a process of one thread to fork, and this one has "
                << threads.size() << " (" << named
                << "): only the forking thread lives on in the child, and a lock another held "
                   "stays held there for ever. Start the threads the work needs in its setUp "
                   "or work, and stop the test's own first.";
  return false;
}

// The wait status of `child`, or none when it did not end within the
// plan's bound: it is then killed, and the test fails.
std::optional<int> Ended(pid_t child, const char* who) {
  const auto bound = plan().childBound;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const int ends = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (ends < 0) ADD_FAILURE() << who << ": cannot wait for the child: " << std::strerror(errno);
  for (int ready = 0; ends >= 0 && ready == 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd end{ends, POLLIN, 0};
    ready = ::poll(&end, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) ready = 0;
  }
  if (ends >= 0) ::close(ends);
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) == child) return status;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  if (ends >= 0) {
    ADD_FAILURE() << who << ": the child did not end within " << bound.count()
                  << " s, and was killed";
  }
  return std::nullopt;
}

}  // namespace

void Arm(long failAt, int error, bool kill) {
  Plan& p = plan();
  {
    StepLog& log = Log();
    const std::lock_guard<std::mutex> noted(log.lock);
    log.steps.clear();
    log.since = Step{true, false};
  }
  p.seen = 0;
  p.failAt = failAt;
  p.error = error;
  p.kill = kill;
  p.armed = true;
}

std::vector<Step> Steps() {
  const std::lock_guard<std::mutex> noted(Log().lock);
  return Log().steps;
}

bool KilledAt(long n, const std::function<void()>& work, const std::function<void()>& setUp) {
  if (!Alone("KilledAt")) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    if (setUp) setUp();
    Arm(n, EIO, true);
    work();
    ::_exit(0);
  }
  if (child < 0) {
    ADD_FAILURE() << "KilledAt: cannot fork: " << std::strerror(errno);
    return false;
  }
  const auto status = Ended(child, "KilledAt");
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

bool CutAt(long n, const std::string& root, const std::function<void()>& work,
           const std::function<void()>& setUp, const CutModel& model) {
  if (!Alone("CutAt")) return false;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ADD_FAILURE() << "CutAt: " << root << " is no folder to cut the power below";
    return false;
  }
  // The child says on it that its cut put the disk back, just before it dies.
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "CutAt: cannot make a pipe: " << std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(told[0]);
    if (setUp) setUp();
    std::string why;
    if (!cut::Start(root, told[1], model, why)) {
      ::dprintf(2, "CutAt: cannot record %s: %s\n", root.c_str(), why.c_str());
      ::_exit(cut::kCutFailed);
    }
    Arm(n);
    work();
    ::_exit(0);
  }
  ::close(told[1]);
  if (child < 0) {
    ADD_FAILURE() << "CutAt: cannot fork: " << std::strerror(errno);
    ::close(told[0]);
    return false;
  }
  const auto status = Ended(child, "CutAt");
  const Nested straight;
  char heard = 0;
  // A process the work started may hold the pipe open still.
  ::fcntl(told[0], F_SETFL, O_NONBLOCK);
  [[maybe_unused]] const ssize_t got = ::read(told[0], &heard, 1);
  ::close(told[0]);
  std::error_code ignored;
  std::filesystem::remove_all(cut::ShadowOf(root, child), ignored);
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == cut::kCutFailed) {
    ADD_FAILURE() << "CutAt: the power cut below " << root
                  << " could not record or put the disk back (the child's standard error says "
                     "why); "
                  << (model.kind == CutModel::Kind::kStrict ? "strict" : "ordered")
                  << " model, seed " << model.seed;
  }
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL && heard == 'c';
}

namespace {

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

int Opened(int dir, const char* path, int flags, const cut::Real& real) {
  const bool makes = (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  const Operation op(-1, Kind::kCounted, makes ? Effect::kChange : Effect::kNone);
  if (op.failed()) return -1;
  return op.recorded() ? cut::Open(dir, path, flags, real) : real();
}

// A write of the data of the file at `fd`: kept as it was first, while
// recording.
template <typename Call>
auto Changed(int fd, const Call& real) -> decltype(real()) {
  const Operation op(fd);
  if (op.failed()) return -1;
  if (op.recorded()) cut::Changing(fd);
  return real();
}

int Synced(int fd, int (*real)(int)) {
  const bool outermost = depth == 0;
  int answer = -1;
  {
    const Operation op(fd, Kind::kCounted, Effect::kSync);
    if (op.failed()) return -1;
    if (outermost && plan().failSync && plan().failSync(fd)) {
      errno = EIO;
      return -1;
    }
    answer = real(fd);
    if (answer == 0 && op.recorded()) cut::Synced(fd);
  }
  if (answer == 0 && outermost && plan().synced) plan().synced(fd);
  return answer;
}

// What a write of the data of the file at `fd` wrote, told to the plan.
template <typename Size>
Size Wrote(int fd, Size written) {
  if (written > 0 && depth == 0 && plan().wrote) plan().wrote(fd, static_cast<long>(written));
  return written;
}

int Renamed(int fromDir, const char* from, int toDir, const char* to, unsigned flags,
            const cut::Real& real) {
  if (depth == 0 && plan().failRename) {
    if (const int error = plan().failRename(to)) {
      errno = error;
      return -1;
    }
  }
  const Operation op(-1);
  if (op.failed()) return -1;
  return op.recorded() ? cut::Rename(fromDir, from, toDir, to, flags, real) : real();
}

int Linked(int fromDir, const char* from, int toDir, const char* to, int flags,
           const cut::Real& real) {
  const Operation op(-1);
  if (op.failed()) return -1;
  return op.recorded() ? cut::Link(fromDir, from, toDir, to, flags, real) : real();
}

int Unlinked(int dir, const char* name, int flags, const cut::Real& real) {
  if (depth == 0 && plan().beforeUnlink) plan().beforeUnlink(name);
  const Operation op(-1);
  if (op.failed()) return -1;
  if (!op.recorded()) return real();
  return (flags & AT_REMOVEDIR) != 0 ? cut::RemoveFolder(dir, name, real)
                                     : cut::Unlink(dir, name, real);
}

int MadeFolder(int dir, const char* name, const cut::Real& real) {
  const Operation op(-1);
  if (op.failed()) return -1;
  return op.recorded() ? cut::MakeFolder(dir, name, real) : real();
}

int MadeTemporary(char* name, int (*real)(char*)) {
  const Operation op(-1, Kind::kUncounted);
  const int fd = real(name);
  if (fd >= 0 && op.recorded()) cut::Made(AT_FDCWD, name, fd);
  return fd;
}

}  // namespace
}  // namespace file_faults

using file_faults::Real;

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return file_faults::Opened(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return file_faults::Opened(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return file_faults::Opened(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}
int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return file_faults::Opened(dir, path, flags, [&] { return real(dir, path, flags, mode); });
}
ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  const file_faults::Operation op(fd, file_faults::Kind::kRead);
  return op.failed() ? -1 : real(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  const file_faults::Operation op(fd, file_faults::Kind::kRead);
  return op.failed() ? -1 : real(fd, buffer, size, at);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  const file_faults::Operation op(fd, file_faults::Kind::kRead);
  return op.failed() ? -1 : real(fd, buffer, size, at);
}
ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return file_faults::Wrote(fd, file_faults::Changed(fd, [&] { return real(fd, data, size); }));
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return file_faults::Wrote(fd, file_faults::Changed(fd, [&] { return real(fd, data, size, at); }));
}
ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return file_faults::Wrote(fd, file_faults::Changed(fd, [&] { return real(fd, data, size, at); }));
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size,
                        unsigned flags) {
  static const auto real =
      Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return file_faults::Wrote(
      out, file_faults::Changed(out, [&] { return real(in, inAt, out, outAt, size, flags); }));
}
int ftruncate(int fd, off_t size) noexcept {
  static const auto real = Real<int (*)(int, off_t)>("ftruncate");
  return file_faults::Changed(fd, [&] { return real(fd, size); });
}
int ftruncate64(int fd, off64_t size) noexcept {
  static const auto real = Real<int (*)(int, off64_t)>("ftruncate64");
  return file_faults::Changed(fd, [&] { return real(fd, size); });
}
int fallocate(int fd, int mode, off_t at, off_t size) {
  static const auto real = Real<int (*)(int, int, off_t, off_t)>("fallocate");
  return file_faults::Changed(fd, [&] { return real(fd, mode, at, size); });
}
int fallocate64(int fd, int mode, off64_t at, off64_t size) {
  static const auto real = Real<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  return file_faults::Changed(fd, [&] { return real(fd, mode, at, size); });
}
int truncate(const char* path, off_t size) noexcept {
  static const auto real = Real<int (*)(const char*, off_t)>("truncate");
  const file_faults::Operation op(-1);
  if (op.failed()) return -1;
  if (op.recorded()) file_faults::cut::ChangingAt(AT_FDCWD, path);
  return real(path, size);
}
int truncate64(const char* path, off64_t size) noexcept {
  static const auto real = Real<int (*)(const char*, off64_t)>("truncate64");
  const file_faults::Operation op(-1);
  if (op.failed()) return -1;
  if (op.recorded()) file_faults::cut::ChangingAt(AT_FDCWD, path);
  return real(path, size);
}
int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return file_faults::Synced(fd, real);
}
int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  return file_faults::Synced(fd, real);
}
int rename(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return file_faults::Renamed(AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return file_faults::Renamed(fromDir, from, toDir, to, 0,
                              [&] { return real(fromDir, from, toDir, to); });
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  // The seam's own calls (a power cut's) are the kernel's.
  const bool work = file_faults::depth == 0;
  return file_faults::Renamed(fromDir, from, toDir, to, flags, [&] {
    // A file system without such renames answers them so, and them alone.
    if (const int refused = file_faults::plan().renameFlagsRefused.load();
        work && refused != 0 && flags != 0) {
      errno = refused;
      return -1;
    }
    return real(fromDir, from, toDir, to, flags);
  });
}
int link(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("link");
  return file_faults::Linked(AT_FDCWD, from, AT_FDCWD, to, 0, [&] { return real(from, to); });
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return file_faults::Linked(fromDir, from, toDir, to, flags,
                             [&] { return real(fromDir, from, toDir, to, flags); });
}
int unlink(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("unlink");
  return file_faults::Unlinked(AT_FDCWD, name, 0, [&] { return real(name); });
}
int unlinkat(int dir, const char* name, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  return file_faults::Unlinked(dir, name, flags, [&] { return real(dir, name, flags); });
}
int mkdir(const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return file_faults::MadeFolder(AT_FDCWD, name, [&] { return real(name, mode); });
}
int mkdirat(int dir, const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return file_faults::MadeFolder(dir, name, [&] { return real(dir, name, mode); });
}
// A status that cannot be had: asked only of plan().failStat, never
// counted (nothing changes on the disk).
int fstat(int fd, struct stat* st) noexcept {
  static const auto real = Real<int (*)(int, struct stat*)>("fstat");
  if (file_faults::depth == 0 && file_faults::plan().failStat && file_faults::plan().failStat(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, st);
}

// Seen by a power cut's record only: these were never counted, and the
// counts stay what they were.
int rmdir(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("rmdir");
  const file_faults::Operation op(-1, file_faults::Kind::kUncounted);
  return op.recorded() ? file_faults::cut::RemoveFolder(AT_FDCWD, name, [&] { return real(name); })
                       : real(name);
}
int remove(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("remove");
  const file_faults::Operation op(-1, file_faults::Kind::kUncounted);
  if (!op.recorded()) return real(name);
  struct stat st {};
  const bool folder = ::lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
  const auto call = [&] { return real(name); };
  return folder ? file_faults::cut::RemoveFolder(AT_FDCWD, name, call)
                : file_faults::cut::Unlink(AT_FDCWD, name, call);
}
int mkstemp(char* name) {
  static const auto real = Real<int (*)(char*)>("mkstemp");
  return file_faults::MadeTemporary(name, real);
}
int mkstemp64(char* name) {
  static const auto real = Real<int (*)(char*)>("mkstemp64");
  return file_faults::MadeTemporary(name, real);
}

// A stream's reads: the C library's own streams (fdopen, fopen) read their
// descriptor through its internal read, which the calls above never see.
// A read that fails leaves the stream's error indicator set, as a failed
// read of the descriptor does.
size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  static const auto real = Real<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
  const file_faults::Operation op(::fileno(stream), file_faults::Kind::kStream);
  if (op.failed()) {
    stream->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  return real(buffer, size, count, stream);
}
char* fgets(char* buffer, int size, FILE* stream) {
  static const auto real = Real<char* (*)(char*, int, FILE*)>("fgets");
  const file_faults::Operation op(::fileno(stream), file_faults::Kind::kStream);
  if (op.failed()) {
    stream->_flags |= _IO_ERR_SEEN;
    return nullptr;
  }
  return real(buffer, size, stream);
}

int fcntl(int fd, int cmd, ...) {
  static const auto real = Real<int (*)(int, int, ...)>("fcntl");
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (file_faults::plan().ofdLocksRefused &&
      (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK)) {
    errno = EINVAL;
    return -1;
  }
  return real(fd, cmd, arg);
}

}  // extern "C"
