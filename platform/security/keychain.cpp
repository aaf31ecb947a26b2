#include "platform/security/keychain.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'A', 'K', 'C', '1'};
// Far above any real store; refuses to load a file that cannot be one.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;
// The longest pause between two tries at a lock another user holds; the first
// pauses are shorter, so a lock held for a moment costs a moment.
constexpr std::chrono::milliseconds kLockPollCap{50};

struct Item {
  std::string service;
  std::string account;
  Keychain::Data data;
};

std::string systemError(const std::string& what) {
  return "keychain: " + what + ": " + std::strerror(errno);
}

// Says why a name was not used, in the call's error and in the log.
void refuse(std::string& error, const std::string& what) {
  error = "keychain: " + what;
  log::warning("keychain", what);
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putField(std::string& out, const void* bytes, size_t size) {
  putU32(out, static_cast<std::uint32_t>(size));
  out.append(static_cast<const char*>(bytes), size);
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool u32(std::uint32_t& value) {
    if (bytes_.size() - pos_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool field(std::string& out) {
    std::uint32_t size;
    if (!u32(size) || bytes_.size() - pos_ < size) return false;
    out.assign(bytes_, pos_, size);
    pos_ += size;
    return true;
  }
  bool skip(size_t size) {
    if (bytes_.size() - pos_ < size) return false;
    pos_ += size;
    return true;
  }
  bool atEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

bool parse(const std::string& bytes, std::vector<Item>& items, std::string& error) {
  Reader in(bytes);
  std::uint32_t count = 0;
  bool valid = bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) == 0 &&
               in.skip(sizeof kMagic) && in.u32(count);
  for (std::uint32_t i = 0; valid && i < count; ++i) {
    Item item;
    std::string data;
    valid = in.field(item.service) && in.field(item.account) && in.field(data);
    item.data.assign(data.begin(), data.end());
    items.push_back(std::move(item));
  }
  if (!valid || !in.atEnd() || bytes.size() > kMaxFileSize) {
    items.clear();
    error = "keychain: the store is damaged; it is left untouched";
    return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// The turns of this process's threads at one store file. A file lock alone
// does not order them where a file system locks per process rather than
// per open file (as network volumes emulate flock): there two threads would
// both hold it and one save would undo the other. One turn at a time, loads
// too: a load is short, and a waiter sleeps in the mutex until its turn
// comes, where shared turns could keep a save waiting for as long as loads
// overlap. Each store file has turns of its own.
struct Turns {
  // Replaced in a forked child, where the thread that held it is gone; the
  // old one is left as it is (a held mutex is never destroyed).
  std::timed_mutex* mutex = new std::timed_mutex;
  // The descriptor of the store's lock file while a call has it open (-1:
  // none), set and cleared under turnsMutex(), so that a forked child closes
  // its copy: the copy would keep the file lock of a call that never ends
  // there.
  int lockFd = -1;
};

std::mutex& turnsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Every store's turns, by its path; guarded by turnsMutex().
std::map<std::string, Turns>& allTurns() {
  static auto* turns = new std::map<std::string, Turns>;
  return *turns;
}

// A child forked while a thread held a turn would wait for a thread it does
// not have: every child starts with free turns and no inherited lock.
void forkedChild() {
  for (auto& [file, turns] : allTurns()) {
    if (turns.lockFd >= 0) ::close(turns.lockFd);
    turns.lockFd = -1;
    turns.mutex = new std::timed_mutex;
  }
  turnsMutex().unlock();
}

Turns& turnsOf(const fs::path& file) {
  static const int registered =
      ::pthread_atfork([] { turnsMutex().lock(); }, [] { turnsMutex().unlock(); }, forkedChild);
  (void)registered;
  std::error_code ignored;
  const fs::path absolute = fs::absolute(file, ignored).lexically_normal();
  const std::lock_guard<std::mutex> hold(turnsMutex());
  return allTurns()[absolute.empty() ? file.string() : absolute.string()];
}

// Tries `operation` (LOCK_SH or LOCK_EX) on `fd` until it is granted or
// `deadline` has passed; errno is EWOULDBLOCK when another holder outlasted
// it.
bool lockUntil(int fd, int operation, Clock::time_point deadline) {
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLockPollCap);
  }
}

// The store's folder, lock and file for one call, all reached through the
// folder's descriptor.
class Store {
 public:
  explicit Store(const fs::path& file)
      : turns_(turnsOf(file)),
        folderPath_(file.parent_path()),
        leaf_(file.filename()),
        lockLeaf_(leaf_ + ".lock"),
        tempLeaf_(leaf_ + ".new") {}

  // Takes this thread's turn in the process, opens the folder (made first
  // when `create`) and takes the file lock, all within `wait`. False with
  // `error` set on failure; false with `error` empty when, without
  // `create`, there is no folder or no store, so nothing to read.
  bool open(bool create, int operation, std::chrono::milliseconds wait, std::string& error) {
    const Clock::time_point deadline = Clock::now() + wait;
    {
      const std::lock_guard<std::mutex> hold(turnsMutex());
      turn_ = std::unique_lock(*turns_.mutex, std::defer_lock);
    }
    if (!turn_.try_lock_until(deadline)) {
      error = "keychain: the store is in use by another thread of this process; gave up after " +
              std::to_string(wait.count()) + " ms";
      return false;
    }
    if (!openFolder(create, error)) return false;
    struct stat st {};
    if (!create && ::fstatat(folder_.get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) error = systemError("cannot look at " + where(leaf_));
      return false;
    }
    {
      const std::lock_guard<std::mutex> hold(turnsMutex());
      lock_ = openFile(lockLeaf_, O_RDWR | O_CREAT, st, error);
      turns_.lockFd = lock_.get();
    }
    if (!lock_) return false;
    if (lockUntil(lock_.get(), operation, deadline)) return true;
    error = errno == EWOULDBLOCK ? "keychain: the store is locked by another user; gave up after " +
                                       std::to_string(wait.count()) + " ms"
                                 : systemError("cannot lock the store");
    closeLock();
    return false;
  }

  ~Store() { closeLock(); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The items of the store (none when there is no store yet).
  bool read(std::vector<Item>& items, std::string& error) {
    items.clear();
    struct stat st {};
    Descriptor fd = openFile(leaf_, O_RDONLY, st, error);
    if (!fd) return error.empty();
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) {
      error = "keychain: the store is damaged; it is left untouched";
      return false;
    }
    std::string bytes;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = systemError("cannot read the store");
        return false;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > kMaxFileSize) break;
    }
    return parse(bytes, items, error);
  }

  // Replaces the store with `items`: a fresh temporary, synced, renamed over
  // the store, and the folder synced. On failure the old store is untouched
  // and the temporary gone.
  bool write(const std::vector<Item>& items, std::string& error) {
    std::string bytes(kMagic, sizeof kMagic);
    putU32(bytes, static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
      putField(bytes, item.service.data(), item.service.size());
      putField(bytes, item.account.data(), item.account.size());
      putField(bytes, item.data.data(), item.data.size());
    }
    // Only the lock's holder writes, so whatever stands at the temporary's
    // name was left by a writer that died: it goes itself, never followed.
    const int dir = folder_.get();
    if (::unlinkat(dir, tempLeaf_.c_str(), 0) != 0 && errno != ENOENT) {
      error = systemError("cannot clear " + where(tempLeaf_));
      return false;
    }
    struct stat st {};
    Descriptor fd = openFile(tempLeaf_, O_WRONLY | O_CREAT | O_EXCL, st, error);
    bool ok = static_cast<bool>(fd);
    if (ok &&
        !(::fchmod(fd.get(), 0600) == 0 && paths::writeAll(fd.get(), bytes) &&
          ::fsync(fd.get()) == 0 && ::renameat(dir, tempLeaf_.c_str(), dir, leaf_.c_str()) == 0)) {
      error = systemError("cannot write the store");
      ok = false;
    }
    if (!ok) {
      ::unlinkat(dir, tempLeaf_.c_str(), 0);
      return false;
    }
    ::fsync(dir);  // makes the rename durable
    return true;
  }

 private:
  std::string where(const std::string& leaf) const { return (folderPath_ / leaf).string(); }

  // Closes the lock file (which gives up the file lock) while no fork can
  // copy a descriptor the record no longer names.
  void closeLock() {
    const std::lock_guard<std::mutex> hold(turnsMutex());
    if (lock_) turns_.lockFd = -1;
    lock_ = Descriptor();
  }

  // The folder, opened without following a link at its own name; with
  // `create` a missing one is made, and the mode is set on the descriptor.
  bool openFolder(bool create, std::string& error) {
    const fs::path above = folderPath_.has_parent_path() ? folderPath_.parent_path() : ".";
    const std::string own = folderPath_.filename();
    if (own.empty() || own == "." || own == "..") {
      error = "keychain: no folder for the store " + where(leaf_);
      return false;
    }
    if (create) {
      if (auto made = paths::createPrivateFolders(above); !made) {
        error = "keychain: " + made.error();
        return false;
      }
    }
    const Descriptor parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
      if (errno != ENOENT) error = systemError("cannot open " + above.string());
      return false;
    }
    if (create && ::mkdirat(parent.get(), own.c_str(), 0700) != 0 && errno != EEXIST) {
      error = systemError("cannot create " + folderPath_.string());
      return false;
    }
    folder_ = Descriptor(
        ::openat(parent.get(), own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder_) {
      struct stat st {};
      if (errno == ENOENT) return false;
      if (::fstatat(parent.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        refuse(error, folderPath_.string() + " is a link; nothing is read or written through it");
      } else {
        error = systemError("cannot open " + folderPath_.string());
      }
      return false;
    }
    // A file system without permissions keeps its own.
    if (create) ::fchmod(folder_.get(), 0700);
    return true;
  }

  // Opens `leaf` in the folder never through a link and never waiting on
  // anything but a plain file; a link and anything else than a plain file
  // are refused before anything is read or written. Without O_CREAT a
  // missing file is no error. How many names a file has is no matter here:
  // nothing is written in place (the store is replaced by a fresh file and
  // a rename, the lock is never written, the temporary file is made anew),
  // so another name of the store or the lock (a snapshot of the home made
  // with hard links) keeps its content whatever happens here.
  Descriptor openFile(const std::string& leaf, int flags, struct stat& st, std::string& error) {
    Descriptor fd(::openat(folder_.get(), leaf.c_str(),
                           flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == ELOOP) {
        refuse(error, where(leaf) + " is a link; refused");
      } else if (errno != ENOENT || (flags & O_CREAT) != 0) {
        error = systemError("cannot open " + where(leaf));
      }
      return fd;
    }
    if (::fstat(fd.get(), &st) != 0) {
      error = systemError("cannot look at " + where(leaf));
    } else if (!S_ISREG(st.st_mode)) {
      refuse(error, where(leaf) + " is not a plain file; refused");
    } else {
      return fd;
    }
    return Descriptor();
  }

  Turns& turns_;
  const fs::path folderPath_;
  const std::string leaf_;
  const std::string lockLeaf_;
  const std::string tempLeaf_;
  // Given up after the file lock (closeLock, in the destructor).
  std::unique_lock<std::timed_mutex> turn_;
  Descriptor folder_;
  Descriptor lock_;  // held until the call ends
};

}  // namespace

Keychain& Keychain::shared() {
  static Keychain keychain(paths::home() / "Library" / "Keychains" / "korva.keychain");
  return keychain;
}

Keychain::Keychain(std::filesystem::path file, std::chrono::milliseconds lockWait)
    : file_(std::move(file)), lockWait_(lockWait) {}

std::optional<Keychain::Data> Keychain::load(const std::string& service, const std::string& account,
                                             std::string* error) {
  std::string message;
  std::optional<Data> result;
  {
    Store store(file_);
    std::vector<Item> items;
    if (store.open(false, LOCK_SH, lockWait_, message) && store.read(items, message)) {
      for (Item& item : items) {
        if (item.service == service && item.account == account) result = std::move(item.data);
      }
    }
  }
  if (error) *error = message;
  return result;
}

bool Keychain::save(const std::string& service, const std::string& account, const Data& data,
                    std::string* error) {
  std::string message;
  bool ok = false;
  {
    Store store(file_);
    std::vector<Item> items;
    if (store.open(true, LOCK_EX, lockWait_, message) && store.read(items, message)) {
      bool found = false;
      for (Item& item : items) {
        if (item.service == service && item.account == account) {
          item.data = data;
          found = true;
        }
      }
      if (!found) items.push_back({service, account, data});
      ok = store.write(items, message);
    }
  }
  if (error) *error = message;
  return ok;
}

bool Keychain::remove(const std::string& service, const std::string& account, std::string* error) {
  std::string message;
  bool ok = false;
  {
    Store store(file_);
    std::vector<Item> items;
    if (store.open(false, LOCK_EX, lockWait_, message) && store.read(items, message)) {
      auto before = items.size();
      std::erase_if(items, [&](const Item& item) {
        return item.service == service && item.account == account;
      });
      ok = items.size() == before || store.write(items, message);
    } else {
      ok = message.empty();  // no store: nothing to remove
    }
  }
  if (error) *error = message;
  return ok;
}

}  // namespace korva
