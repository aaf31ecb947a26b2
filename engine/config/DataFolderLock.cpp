#include "engine/config/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/config_file.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr const char* kLockName = "DVUserdat.lock";
constexpr std::chrono::milliseconds kWait{10000};
std::atomic<std::int64_t> g_waitMs{0};

std::string ErrorText(int error) { return std::strerror(error); }

// Why the data folder `directory` could not be had, for a line: only
// after a real wait.
std::string HeldElsewhere(const CVString& directory) {
  return "another process holds " + CVCMMap::ToUtf8(directory) + " for longer than " +
         std::to_string(DataFolderLock::Wait().count()) + " ms";
}

// The writers' mark: a shared lock (of an open file description,
// F_OFD_SETLK) on the first byte of the offline directory itself, set
// once the lock file is held. A clean-up of "*.lock" files may remove the
// lock file while it is held, and another process then locks a new one;
// the folder cannot be removed from under a mark. Each writer sets its mark
// and only then looks for another's: of two that overlap, the later to look
// sees the earlier, so two never both go on. A folder takes no exclusive
// lock of this kind (it cannot be opened for writing), hence a shared one
// and a look; and flock on the folder is the holds' lock already.
enum class Mark { kAlone, kOthers, kUnsupported };

Mark SetMark(int folder) {
  struct flock mark {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_len = 1;
  // A file system without such locks: the lock file is all there is.
  if (::fcntl(folder, F_OFD_SETLK, &mark) != 0) return Mark::kUnsupported;
  struct flock other = mark;
  other.l_type = F_WRLCK;
  if (::fcntl(folder, F_OFD_GETLK, &other) != 0) return Mark::kUnsupported;
  if (other.l_type == F_UNLCK) return Mark::kAlone;
  mark.l_type = F_UNLCK;
  ::fcntl(folder, F_OFD_SETLK, &mark);
  return Mark::kOthers;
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
  const std::string name = prefix + kLockName;
  const std::string path = CVCMMap::ToUtf8(directory) + kLockName;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (int tries = 1;; ++tries) {
    // Never through a link, and never a pipe that would hold the open.
    const int fd =
        ::openat(folder.get(), name.c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int error = errno;
      struct stat named {};
      const bool there = ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
      if (error == EROFS) {
        why = "the data folder " + CVCMMap::ToUtf8(directory) + " is read-only";
      } else if (there && !S_ISREG(named.st_mode)) {
        why = VCfgKindOf(named.st_mode) + " stands at " + path + ", where the lock file goes";
      } else if (there) {
        why = path + " cannot be opened for writing by this user (" + ErrorText(error) + ")";
      } else {
        why = "the lock file " + path + " cannot be made (" + ErrorText(error) + ")";
      }
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      why = !S_ISREG(st.st_mode)
                ? VCfgKindOf(st.st_mode) + " stands at " + path + ", where the lock file goes"
                : path + " is not this user's";
      ::close(fd);
      return false;
    }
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
      ::close(fd);
      why = HeldElsewhere(directory);
      return false;
    }
    // The name must still hold the file locked: one removed (and made
    // again) meanwhile is the one the others wait for.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0 ||
        ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      if (std::chrono::steady_clock::now() >= deadline && tries >= 3) {
        why = HeldElsewhere(directory);
        return false;
      }
      continue;
    }
    // The lock file may still go the moment after that look: the mark
    // excludes the writer that locks its successor.
    const int mark = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (mark < 0) {
      why = "the offline directory " + CVCMMap::ToUtf8(directory) + " cannot be marked (" +
            ErrorText(errno) + ")";
      ::close(fd);
      return false;
    }
    thread_local std::minstd_rand pause(static_cast<unsigned>(::getpid()));
    while (SetMark(mark) == Mark::kOthers) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(mark);
        ::close(fd);
        why = HeldElsewhere(directory);
        return false;
      }
      // Two that met at the mark both step back: one comes again first.
      ::usleep(1000 + static_cast<unsigned>(pause() % 2000));
    }
    m_lockFd = fd;
    m_markFd = mark;
    m_depth = 1;
#if defined(KORVA_LOCK_RANKS)
    lock_ranks::Taken(lock_ranks::kDataFolder, &m_lockFd);
#endif
    return true;
  }
}

void DataFolderLock::LetGo() {
#if defined(KORVA_LOCK_RANKS)
  if (m_depth > 0) lock_ranks::Released(&m_lockFd);
#endif
  if (m_depth > 0 && --m_depth == 0) {
    ::close(m_markFd);
    ::close(m_lockFd);
    m_markFd = m_lockFd = -1;
  }
}

}  // namespace _korva_vi
