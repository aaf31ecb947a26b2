#include "engine/config/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/config_file.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

constexpr const char* kLockName = "DVUserdat.lock";
// Where writers also take turns when the folder cannot carry their marks:
// a folder of the engine's own whose names no clean-up of "*.lock" files
// reaches.
constexpr const char* kTurnFolder = "DVUserdat.writers";
constexpr const char* kTurnName = "turn";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::chrono::milliseconds kWait{10000};
std::atomic<std::int64_t> g_waitMs{0};

std::string ErrorText(int error) { return std::strerror(error); }

void Say(const std::string& line) {
  CVLog::Log(CVCMMap::Utf8ToUnicode(line.c_str(), static_cast<unsigned>(line.size())));
}

// Says `line` unless `said` (a lock's lines so far) has it: what stays as
// it is (a folder without marks, another program's lock) is said once, not
// at every change. Null: said each time.
void SayOnce(std::set<std::string>* said, const std::string& line) {
  if (said != nullptr && !said->insert(line).second) return;
  Say(line);
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Makes the open folder or file `fd` (named `path` in the line) of this
// user private, with a line, when others may reach it: their rights go,
// the user's own stay as they are (a folder made read-only stays so). One
// of another user is left as it is (this user cannot change it): the lock
// file of another is refused where it is checked.
void Tighten(int fd, const std::string& path, std::set<std::string>* said) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
  const mode_t own = st.st_mode & 0700;
  if (::fchmod(fd, own) != 0) {
    SayOnce(said, path + " is open to others (mode " + Octal(st.st_mode) +
                      ") and cannot be made private (" + ErrorText(errno) + ")");
    return;
  }
  Say(path + " was open to others (mode " + Octal(st.st_mode) + "); made private (" + Octal(own) +
      ")");
}

// The program of process `pid`, for a line: "pid N (name)", or "pid N"
// where the kernel does not tell.
std::string Holder(long pid) {
  std::string text = "pid " + std::to_string(pid);
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (std::getline(comm, name) && !name.empty()) text += " (" + name + ")";
  return text;
}

// The writers' mark: a shared lock (of an open file description,
// F_OFD_SETLK) on one byte of the offline directory itself, set once the
// lock file is held. A clean-up of "*.lock" files may remove the lock file
// while it is held, and another process then locks a new one; the folder
// cannot be removed from under a mark. Each writer sets its mark and only
// then looks for another's: of two that overlap, the later to look sees the
// earlier, so two never both go on. A folder takes no exclusive lock of
// this kind (it cannot be opened for writing), hence a shared one and a
// look; and flock on the folder is the holds' lock already.
//
// The byte is far from byte 0, where another program would lock a folder:
// a lock there is never taken for a writer's. A writer's mark is exactly
// that: an open-file-description read lock of that one byte (the kernel
// names no holder of one, l_pid -1). Anything else the look finds is
// another program's lock, named in a line and never waited for.
constexpr off_t kMarkAt = DataFolderLock::kMarkByte;

enum class Mark {
  kAlone,        // set, and no other writer's mark there
  kOthers,       // another writer's mark: let go, to try again
  kUnsupported,  // the folder takes no such lock (`error`)
  kHidden,       // set, but another program's lock covers the byte: the look sees nothing behind it
};

bool IsWritersMark(const struct flock& lock) {
  return lock.l_type == F_RDLCK && lock.l_pid == -1 && lock.l_start == kMarkAt && lock.l_len == 1;
}

// Another program's lock on the folder, as the kernel tells it, for a line.
std::string Describe(const struct flock& lock) {
  std::string text = lock.l_type == F_WRLCK ? "a write lock" : "a read lock";
  text += lock.l_pid > 0 ? " (classic POSIX)" : " (of an open file description)";
  const std::string start = std::to_string(static_cast<long long>(lock.l_start));
  if (lock.l_len == 0) {
    text += " from byte " + start + " to the end";
  } else if (lock.l_len == 1) {
    text += " on byte " + start;
  } else {
    text += " on bytes " + start + " to " +
            std::to_string(static_cast<long long>(lock.l_start + lock.l_len - 1));
  }
  text +=
      lock.l_pid > 0 ? " held by " + Holder(lock.l_pid) : ", whose holder the kernel does not name";
  return text;
}

// Looks for a lock on `len` bytes of `folder` from `start` that would keep a
// write lock out; false when the folder takes no such look.
bool Look(int folder, off_t start, off_t len, struct flock& found) {
  found = {};
  found.l_type = F_WRLCK;
  found.l_whence = SEEK_SET;
  found.l_start = start;
  found.l_len = len;
  return ::fcntl(folder, F_OFD_GETLK, &found) == 0;
}

Mark SetMark(int folder, std::string& foreign, int& error) {
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = kMarkAt;
  mark.l_len = 1;
  struct flock other {};
  if (::fcntl(folder, F_OFD_SETLK, &mark) != 0 || !Look(folder, kMarkAt, 1, other)) {
    error = errno;
    return Mark::kUnsupported;
  }
  if (IsWritersMark(other)) {
    mark.l_type = F_UNLCK;
    ::fcntl(folder, F_OFD_SETLK, &mark);
    return Mark::kOthers;
  }
  if (other.l_type != F_UNLCK) {
    foreign = Describe(other);
    return Mark::kHidden;
  }
  // No writer's mark: a lock elsewhere on the folder is another program's.
  struct flock any {};
  if (Look(folder, 0, 0, any) && any.l_type != F_UNLCK && !IsWritersMark(any)) {
    foreign = Describe(any);
  }
  return Mark::kAlone;
}

// The process that holds a flock on the open file `fd`, for a line (empty
// where the kernel does not tell): /proc/locks names it by device and inode.
std::string FlockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    char kind[16] = {};
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &devMajor,
                    &devMinor, &inode) != 5) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && devMajor == major(st.st_dev) &&
        devMinor == minor(st.st_dev)) {
      return Holder(pid);
    }
  }
  return "";
}

// Why the data folder `directory` could not be had, for a line: only
// after a real wait. `fd`: the lock file it waited for, whose holder is
// named where the kernel tells; `folder`: the offline directory, where a
// holder with no writer's mark beside its flock is said to be no writer of
// this app (-1: not said).
std::string HeldElsewhere(const CVString& directory, int fd, int folder) {
  std::string why = "another process holds " + CVCMMap::ToUtf8(directory) + " for longer than " +
                    std::to_string(DataFolderLock::Wait().count()) + " ms";
  if (fd < 0) return why;
  const std::string holder = FlockHolder(fd);
  if (holder.empty()) return why;
  why += " (" + holder + " holds its lock file";
  struct flock mark {};
  if (folder >= 0 && Look(folder, kMarkAt, 1, mark) && !IsWritersMark(mark)) {
    why += " and sets no writer's mark: no writer of this app";
  }
  return why + ")";
}

// Opens and locks the file `name` in `folder` (`path` in the lines) until
// `deadline`, checking that the name still holds the very file locked.
// The descriptor, or -1 with `why`. `marks`: the offline directory, where
// a holder's mark is looked for when it is waited for in vain (-1: none);
// `said`: the lock's lines said once.
int LockFile(int folder, const std::string& name, const std::string& path,
             const CVString& directory, int marks, std::chrono::steady_clock::time_point deadline,
             std::set<std::string>& said, std::string& why) {
  for (int tries = 1;; ++tries) {
    // Never through a link, and never a pipe that would hold the open.
    const int fd =
        ::openat(folder, name.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      const int error = errno;
      struct stat named {};
      const bool there = ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
      if (error == EROFS) {
        why = "the data folder " + CVCMMap::ToUtf8(directory) + " is read-only";
      } else if (there && !S_ISREG(named.st_mode)) {
        why = VCfgKindOf(named.st_mode) + " stands at " + path + ", where the lock file goes";
      } else if (there) {
        why = path + " cannot be opened for writing by this user (" + ErrorText(error) + ")";
      } else {
        why = "the lock file " + path + " cannot be made (" + ErrorText(error) + ")";
      }
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      why = !S_ISREG(st.st_mode)
                ? VCfgKindOf(st.st_mode) + " stands at " + path + ", where the lock file goes"
                : path + " is not this user's";
      ::close(fd);
      return -1;
    }
    Tighten(fd, path, &said);
    bool locked = true;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool busy = errno == EWOULDBLOCK || errno == EINTR;
      // A file system without locks: nothing can be held there, and the
      // work goes on as it did before there was a lock.
      if (!busy) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        locked = false;
        break;
      }
      ::usleep(2 * 1000);
    }
    if (!locked) {
      why = HeldElsewhere(directory, fd, marks);
      ::close(fd);
      return -1;
    }
    // The name must still hold the file locked: one removed (and made
    // again) meanwhile is the one the others wait for.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0 ||
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline && tries >= 3) {
        why = HeldElsewhere(directory, -1, marks);
        return -1;
      }
      continue;
    }
    return fd;
  }
}

// Opens the folder of turns in `folder` (made private when missing), or -1
// with `why`.
int OpenTurnFolder(int folder, const std::string& prefix, const std::string& path,
                   std::set<std::string>& said, std::string& why) {
  const std::string name = prefix + kTurnFolder;
  if (::mkdirat(folder, name.c_str(), kFolderMode) == 0) ::fsync(folder);
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat named {};
    why =
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(named.st_mode)
            ? VCfgKindOf(named.st_mode) + " stands at " + path + ", where the writers take turns"
            : path + " cannot be opened (" + ErrorText(error) + ")";
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    why = path + " is not this user's";
    ::close(fd);
    return -1;
  }
  Tighten(fd, path, &said);
  return fd;
}

}  // namespace

DataFolderLock::DataFolderLock(CVMutex& writers, std::function<CVString()> directory)
    : m_writers(writers), m_directory(std::move(directory)) {}

DataFolderLock::Guard::Guard(DataFolderLock& folder, std::chrono::milliseconds wait)
    : m_folder(folder), m_writers(folder.m_writers) {
  m_held = folder.Take(m_why, wait);
}

DataFolderLock::Guard::~Guard() {
  if (m_held) m_folder.LetGo();
}

std::chrono::milliseconds DataFolderLock::Wait() {
  const std::int64_t set = g_waitMs.load();
  return set > 0 ? std::chrono::milliseconds(set) : kWait;
}

void DataFolderLock::SetWaitForTesting(std::chrono::milliseconds wait) { g_waitMs = wait.count(); }

void DataFolderLock::MakePrivate(const CVString& directory) {
  std::string prefix;
  std::string path = CVCMMap::ToUtf8(VCfgFolderOf(directory, prefix));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  // Only a folder of its own: a directory that stops inside a name shares
  // its folder with other files, which is left as it is.
  if (!prefix.empty() || path.empty() || slash == std::string::npos) return;
  if (slash > 0) CVFile::CreateDirectory(CVCMMap::Utf8ToUnicode(path.c_str(), slash + 1));
  ::mkdir(path.c_str(), kFolderMode);
  // Never through a link at its own name: one there is refused (and said)
  // by whoever opens the folder.
  CVExtractGuard vmp;
  if (!vmp.OpenOwnRoot(path, false)) return;
  const CVDescriptor folder(vmp.OpenFolder("", false));
  if (folder) Tighten(folder.get(), "the data folder " + path + "/", nullptr);
}

bool DataFolderLock::Take(std::string& why, std::chrono::milliseconds wait) {
#if defined(KORVA_LOCK_RANKS)
  // Nested within this process under the writers' mutex, so held by this
  // very thread.
  lock_ranks::Taking(lock_ranks::kDataFolder, &m_lockFd, true);
#endif
  if (m_depth > 0) {
    ++m_depth;
#if defined(KORVA_LOCK_RANKS)
    lock_ranks::Taken(lock_ranks::kDataFolder, &m_lockFd);
#endif
    return true;
  }
  const CVString directory = m_directory();
  std::string prefix;
  CVExtractGuard vmp;
  // Never through a link at the folder's own name; the holder has looked
  // at the folder and said what stands there.
  if (directory.IsEmpty() ||
      !vmp.OpenOwnRoot(CVCMMap::ToUtf8(VCfgFolderOf(directory, prefix)), false)) {
    why = "the offline directory " + CVCMMap::ToUtf8(directory) + " cannot be opened";
    return false;
  }
  const CVDescriptor folder(vmp.OpenFolder("", false));
  if (!folder) {
    why = "the offline directory " + CVCMMap::ToUtf8(directory) + " cannot be opened (" +
          ErrorText(errno) + ")";
    return false;
  }
  const std::string at = CVCMMap::ToUtf8(directory);
  if (prefix.empty()) Tighten(folder.get(), "the data folder " + at, &m_said);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const int fd = LockFile(folder.get(), prefix + kLockName, at + kLockName, directory, folder.get(),
                          deadline, m_said, why);
  if (fd < 0) return false;
  // The lock file may still go the moment after that look: the mark
  // excludes the writer that locks its successor.
  const int mark = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
  if (mark < 0) {
    why = "the offline directory " + at + " cannot be marked (" + ErrorText(errno) + ")";
    ::close(fd);
    return false;
  }
  thread_local std::minstd_rand pause(static_cast<unsigned>(::getpid()));
  std::string foreign;
  int error = 0;
  Mark set;
  while ((set = SetMark(mark, foreign, error)) == Mark::kOthers) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(mark);
      ::close(fd);
      why = HeldElsewhere(directory, -1, -1) + " (a writer's mark on the folder)";
      return false;
    }
    // Two that met at the mark both step back: one comes again first.
    ::usleep(1000 + static_cast<unsigned>(pause() % 2000));
  }
  if (set == Mark::kAlone && !foreign.empty()) {
    SayOnce(&m_said, "the data folder " + at + " carries " + foreign +
                         ": no writer's mark of this app, not waited for");
  }
  // Without a mark to see, the writers also take turns on a file no
  // clean-up of "*.lock" files reaches, and whose removal is no one's
  // routine.
  int turn = -1;
  if (set == Mark::kUnsupported || set == Mark::kHidden) {
    const std::string turns = at + kTurnFolder + "/";
    SayOnce(&m_said, set == Mark::kUnsupported
                         ? "the data folder " + at + " takes no open-file-description lock (" +
                               ErrorText(error) + "): writers also take turns on " + turns +
                               kTurnName
                         : "the data folder " + at + " cannot show the writers' marks past " +
                               foreign + ": writers also take turns on " + turns + kTurnName);
    const int turnFolder = OpenTurnFolder(folder.get(), prefix, turns, m_said, why);
    if (turnFolder >= 0) {
      turn =
          LockFile(turnFolder, kTurnName, turns + kTurnName, directory, -1, deadline, m_said, why);
      ::close(turnFolder);
    }
    if (turn < 0) {
      ::close(mark);
      ::close(fd);
      return false;
    }
  }
  m_lockFd = fd;
  m_markFd = mark;
  m_turnFd = turn;
  m_depth = 1;
#if defined(KORVA_LOCK_RANKS)
  lock_ranks::Taken(lock_ranks::kDataFolder, &m_lockFd);
#endif
  return true;
}

void DataFolderLock::LetGo() {
#if defined(KORVA_LOCK_RANKS)
  if (m_depth > 0) lock_ranks::Released(&m_lockFd);
#endif
  if (m_depth > 0 && --m_depth == 0) {
    if (m_turnFd >= 0) ::close(m_turnFd);
    ::close(m_markFd);
    ::close(m_lockFd);
    m_markFd = m_lockFd = m_turnFd = -1;
  }
}

}  // namespace _korva_vi
