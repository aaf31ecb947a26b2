#include "platform/base/single_name.h"
#include "platform/base/sqlite_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/paths.h"

namespace korva::files {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What the copy is checked against: a file written through another name
// while it was copied would leave a copy that is neither the old content
// nor the new.
bool sameContent(const struct stat& a, const struct stat& b) {
  return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Copies the bytes from `at` up to `end` of `in` to the same place in `out`.
bool copyRange(int in, int out, off_t at, off_t end, std::vector<char>& buffer) {
  if (at < end && ::lseek(out, at, SEEK_SET) != at) return false;
  while (at < end) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
    const ssize_t n = ::pread(in, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EAGAIN;
      return false;
    }
    if (!paths::writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return false;
    at += n;
  }
  return true;
}

// Copies exactly the first `size` bytes of `in` into `out` (moving `in`'s
// position); false when `in` ends early or goes on past them. Only the
// data is copied: a hole stays a hole (a sparse gigabyte with one page
// written costs a page), where the file system tells them apart.
bool copyExactly(int in, int out, off_t size) {
  std::vector<char> buffer(64 * 1024);
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    off_t hole = size;
    if (data < 0) {
      data = at;  // no way to tell: the rest is copied whole
    } else {
      if (data >= size) break;
      hole = ::lseek(in, data, SEEK_HOLE);
      if (hole <= data || hole > size) hole = size;
    }
    if (!copyRange(in, out, data, hole, buffer)) return false;
    at = hole;
  }
  if (::ftruncate(out, size) != 0) return false;
  char more = 0;
  ssize_t n = 0;
  do {
    n = ::pread(in, &more, 1, size);
  } while (n < 0 && errno == EINTR);
  if (n != 0) errno = EAGAIN;
  return n == 0;
}

// The names of partial copies: a hidden prefix no person types by habit and
// random letters or digits. Only makePartialCopy and the naming of an
// unnamed copy make them, and the clean-ups take nothing but names of
// exactly this shape.
constexpr char kPartialCopyPrefix[] = ".korva-partial-copy-";
constexpr std::size_t kPartialCopyRandom = 12;

std::string partialCopyName() {
  return kPartialCopyPrefix + paths::randomLetters(kPartialCopyRandom);
}

std::atomic<bool> g_noUnnamedFiles{false};
std::atomic<void (*)(void*)> g_copied{nullptr};
std::atomic<void*> g_copiedContext{nullptr};

// Gives the unnamed file `fd` (O_TMPFILE) a partial copy's name in `folder`.
bool nameUnnamed(int folder, int fd, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = partialCopyName();
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) continue;
    // Without /proc the descriptor itself is linked (where that is allowed).
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST) break;
  }
  // No name of ours: nothing for the caller to remove.
  name.clear();
  return false;
}

// A fresh file in `folder` to copy into, locked (flock) from the start: a
// clean-up takes a partial copy nobody holds, and this one is held until it
// has its name or is gone. Unnamed where the file system can make one, else
// a partial copy with its name (`name`, set at once).
int freshFile(int folder, std::string& name) {
  name.clear();
  const int unnamed =
      g_noUnnamedFiles ? -1 : ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed < 0) return makePartialCopy(folder, name);
  // Nothing else can reach it yet; a file system without locks refuses
  // the clean-up's lock as well.
  ::flock(unnamed, LOCK_EX | LOCK_NB);
  return unnamed;
}

// Reads a value of the size the system says, asking again while it grows.
template <class Call>
bool sized(std::string& out, Call call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t n = call(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the copy `to` what decides who may read the original `from`
// (`seen`): its owner where that is another user, its group, its ACL and
// its user attributes (a backup's exclusion among them), then its mode. The
// folder's default ACL or a setgid folder's group would otherwise reach
// the copy and widen it. Where any of them cannot be given (another user's
// file, a group this user is not in), the copy is left to its owner alone:
// false then.
bool giveAccess(int from, int to, const struct stat& seen) {
  const uid_t owner = seen.st_uid == ::geteuid() ? static_cast<uid_t>(-1) : seen.st_uid;
  bool given = ::fchown(to, owner, seen.st_gid) == 0;
  std::string value;
  if (sized(value,
            [from](char* at, std::size_t n) { return ::fgetxattr(from, kAccessAcl, at, n); })) {
    given = given && ::fsetxattr(to, kAccessAcl, value.data(), value.size(), 0) == 0;
  } else if (errno == ENODATA || errno == ENOTSUP) {
    given = given && (::fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP);
  } else {
    given = false;
  }
  std::string names;
  if (sized(names, [from](char* at, std::size_t n) { return ::flistxattr(from, at, n); })) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
      const char* name = names.c_str() + at;
      if (std::strncmp(name, "user.", 5) != 0) continue;
      given =
          given &&
          sized(value,
                [from, name](char* at, std::size_t n) { return ::fgetxattr(from, name, at, n); }) &&
          ::fsetxattr(to, name, value.data(), value.size(), 0) == 0;
    }
  } else if (errno != ENOTSUP) {
    given = false;
  }
  // A mode without group or other bits also masks whatever ACL stayed.
  if (!given) ::fremovexattr(to, kAccessAcl);
  // A file system without permissions keeps its own; the data still counts.
  ::fchmod(to, seen.st_mode & (given ? 07777 : 0700));
  return given;
}

}  // namespace

int makePartialCopy(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = partialCopyName();
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    // A clean-up may take the file between its creation and the lock: it
    // then holds the lock, or the name no longer holds the file made, and
    // another name is tried. A file system without locks refuses the
    // clean-up's lock as well, so a copy there is never taken.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    struct stat made {
    }, named{};
    if (held && ::fstat(fd, &made) == 0 &&
        ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(made, named)) {
      return fd;
    }
    ::close(fd);
    errno = EEXIST;
  }
  name.clear();
  return -1;
}

bool isPartialCopyName(std::string_view name) {
  const std::size_t prefix = sizeof kPartialCopyPrefix - 1;
  return name.size() == prefix + kPartialCopyRandom &&
         name.substr(0, prefix) == kPartialCopyPrefix &&
         std::all_of(name.begin() + prefix, name.end(), paths::isRandomLetter);
}

void setDetachForTesting(bool noUnnamedFiles, void (*copied)(void*), void* context) {
  g_noUnnamedFiles = noUnnamedFiles;
  g_copiedContext = context;
  g_copied = copied;
}

int detachSecondName(int dir, const char* leaf, int fd, bool keepContent, bool* detached) {
  if (detached != nullptr) *detached = false;
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return -1;
  if (!S_ISREG(seen.st_mode) || seen.st_nlink <= 1) return fd;
  // The copy's data is found by seeking `fd`, which then goes on here.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  // Everything happens in the folder that holds the name, held open.
  const char* slash = std::strrchr(leaf, '/');
  const std::string parent =
      slash == nullptr ? std::string(".") : std::string(leaf, slash == leaf ? 1 : slash - leaf);
  const std::string name = slash == nullptr ? leaf : slash + 1;
  const int folder = ::openat(dir, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(there, seen)) {
    ::close(folder);
    errno = ESTALE;
    return -1;
  }
  std::string fresh;
  const int copy = freshFile(folder, fresh);
  int saved = copy < 0 ? errno : 0;
  // Keeps the first failure's errno (read once the step has run).
  const auto check = [&saved](bool done) {
    if (!done && saved == 0) saved = errno != 0 ? errno : EIO;
    return done;
  };
  bool ok = copy >= 0 && check(!keepContent || copyExactly(fd, copy, seen.st_size));
  if (position >= 0) ::lseek(fd, position, SEEK_SET);
  if (ok && !giveAccess(fd, copy, seen)) {
    log::warning("files", std::string(leaf) +
                              ": its copy could not be given the original's owner, group, ACL "
                              "or attributes; it is readable by its owner alone");
  }
  if (ok) {
    if (const auto copied = g_copied.load()) copied(g_copiedContext.load());
  }
  ok = ok && check(::fsync(copy) == 0) && check(!fresh.empty() || nameUnnamed(folder, copy, fresh));
  struct stat now {};
  if (ok && keepContent && (::fstat(fd, &now) != 0 || !sameContent(now, seen))) {
    errno = EAGAIN;
    ok = check(false);
  }
  // The name must still be the file copied when the copy takes it.
  if (ok && (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
             !sameFile(there, seen))) {
    errno = ESTALE;
    ok = check(false);
  }
  if (ok) ok = check(::renameat(folder, fresh.c_str(), folder, name.c_str()) == 0);
  if (!ok) {
    if (!fresh.empty()) ::unlinkat(folder, fresh.c_str(), 0);
    if (copy >= 0) ::close(copy);
    ::close(folder);
    errno = saved != 0 ? saved : EIO;
    return -1;
  }
  ::fsync(folder);
  ::close(folder);
  // Named now: no partial copy any more, and its lock would stand in the
  // way of whoever locks the file itself.
  ::flock(copy, LOCK_UN);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) ::fcntl(copy, F_SETFL, O_APPEND);
  ::lseek(copy, position < 0 ? 0 : position, SEEK_SET);
  if (detached != nullptr) *detached = true;
  return copy;
}

// ------------------------------------------------------------ SQLite layer

namespace {

sqlite3_vfs* g_base = nullptr;  // set once, before the layer is registered

// What SQLite opens a named file as.
enum class Kind { Database, Journal, Log, Index, Other };

Kind kindOf(int flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) return Kind::Database;
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) != 0) return Kind::Journal;
  if ((flags & SQLITE_OPEN_WAL) != 0) return Kind::Log;
  return Kind::Other;
}

// A file as the layer keeps it. SQLite hands the layer raw memory of
// szOsFile bytes: the object is built there (placement new) and ended in
// close; the default layer's own file follows it in the same memory.
struct StoreFile {
  sqlite3_file base{};  // first: SQLite sees this
  sqlite3_file* real = nullptr;
  std::string path;
  // The lock SQLite holds on a database through this file, as it last set
  // it; SQLITE_LOCK_PENDING stands for "not known" (after a refusal).
  int lock = SQLITE_LOCK_NONE;
  bool indexLooked = false;  // the shared index judged for this mapping
};

bool isStoreFile(const sqlite3_file* file);

// The database file of the connection opening the journal or log `name`
// through this layer, or null.
StoreFile* databaseOf(sqlite3_filename name) {
  sqlite3_file* db = sqlite3_database_file_object(name);
  return db != nullptr && isStoreFile(db) ? reinterpret_cast<StoreFile*>(db) : nullptr;
}

// Runs `step` while no other connection, of this process or another, can
// have the store's log or shared index open, and answers whether it ran.
// Every connection in log mode holds a shared lock on the database for as
// long as it is in that mode, so the exclusive lock of this connection
// shuts them all out: SQLite's own test before it removes a log at a close.
// Held already, or taken through the layer below for the step's span when
// the connection holds a shared lock, then given back (the lock a refusal
// leaves too). Any other lock: not known here, so no.
template <class Step>
bool whileAlone(StoreFile& db, Step step) {
  if (db.lock == SQLITE_LOCK_EXCLUSIVE) {
    step();
    return true;
  }
  if (db.lock != SQLITE_LOCK_SHARED) return false;
  const bool alone = db.real->pMethods->xLock(db.real, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK;
  if (alone) step();
  if (db.real->pMethods->xUnlock(db.real, SQLITE_LOCK_SHARED) != SQLITE_OK)
    db.lock = SQLITE_LOCK_PENDING;
  return alone;
}

// Whether a descriptor of this process is open on the file `seen`: then
// this process may hold locks on it, which closing any descriptor of it
// drops. Not knowing counts as yes.
bool openHere(const struct stat& seen) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return true;
  bool found = false;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    struct stat st {};
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own &&
        ::fstatat(own, entry->d_name, &st, 0) == 0 && sameFile(st, seen)) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

// Gives the journal, log or shared index at `path`, the file `seen`, a copy
// of its own (the index's content is rebuilt by its first opener: none
// copied). SQLite locks none of a journal or a log, and an index only while
// a connection maps it, which none does now; but a name planted there may
// lead to any file, one this process holds locks on among them (another
// store's database): such a file is never opened here.
int detachStoreFile(const std::string& path, const struct stat& seen, Kind kind, bool& made) {
  if (openHere(seen)) return EBUSY;
  // Opened again through a descriptor that only names the file, checked to
  // be the one looked at: closing that one drops nothing.
  const int named = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (named < 0) return errno == ENOENT ? ESTALE : errno;
  struct stat now {};
  int fd = -1;
  if (::fstat(named, &now) == 0 && sameFile(now, seen)) {
    fd =
        ::open(("/proc/self/fd/" + std::to_string(named)).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  } else {
    errno = ESTALE;
  }
  const int opening = errno;
  ::close(named);
  // One SQLite cannot write either is only read: nothing is written through it.
  if (fd < 0) return opening == EACCES || opening == EROFS ? 0 : opening;
  const int copy = detachSecondName(AT_FDCWD, path.c_str(), fd, kind != Kind::Index, &made);
  const int error = copy < 0 ? errno : 0;
  if (copy >= 0 && copy != fd) ::close(copy);
  ::close(fd);
  return error;
}

// The rule for a name SQLite is about to open, on the lines of SQLite's
// own. A link at the name is refused (SQLite's own open would follow none
// either: this says why). A store whose database has another name (a hard
// link) is used as it is, every file of it, with one line: its other name
// sees it change, and nothing of it is ever copied, since a connection
// elsewhere may have it open (an idle one holds no lock) and would go on in
// a file the name no longer leads to, splitting the store. A journal, log
// or shared index with another name beside a database of one name was
// planted there: it is given a copy of its own only while this connection
// shuts every other one out of it (the journal, made afresh at each write
// transaction and rolled back under the exclusive lock, under the
// database's write lock; the log and its index under the exclusive lock),
// else used as it is, with a line. A file opened only to be read is read as
// it is.
bool mayOpen(const std::string& path, Kind kind, StoreFile* db, bool readOnly) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode)) {
      log::warning("storage", path + " is a link; not opened");
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || readOnly || kind == Kind::Other) return true;
    if (kind == Kind::Database) {
      log::warning("storage", path +
                                  " has another name (a hard link); used as it is, the other "
                                  "name sharing every change");
      return true;
    }
    // The database's own line stands for every file of the store.
    struct stat store {};
    if (db != nullptr && ::lstat(db->path.c_str(), &store) == 0 && store.st_nlink > 1) return true;
    bool made = false;
    int error = 0;
    const auto detach = [&] { error = detachStoreFile(path, st, kind, made); };
    // A connection not seen here (db null): nothing is known of its locks.
    bool shutOut = false;
    if (db != nullptr && kind == Kind::Journal) {
      shutOut = db->lock == SQLITE_LOCK_RESERVED || db->lock == SQLITE_LOCK_EXCLUSIVE;
      if (shutOut) detach();
    } else if (db != nullptr) {
      shutOut = whileAlone(*db, detach);
    }
    if (!shutOut) {
      log::warning("storage", path +
                                  " has another name (a hard link) and another connection may "
                                  "have it open; used as it is");
      return true;
    }
    if (error == 0) {
      if (made) {
        log::warning("storage", path +
                                    " had another name (a hard link); given a copy of its own, "
                                    "the other name left as it was");
      }
      return true;
    }
    if (error == ESTALE || error == EAGAIN) continue;
    log::warning("storage", path +
                                " has another name (a hard link) and cannot be given a copy "
                                "of its own (" +
                                std::strerror(error) + "); not opened");
    return false;
  }
  log::warning("storage", path + " kept changing while it was looked at; not opened");
  return false;
}

constexpr std::size_t kRealOffset = (sizeof(StoreFile) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

StoreFile& storeFile(sqlite3_file* file) { return *reinterpret_cast<StoreFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return storeFile(file).real; }

int storeClose(sqlite3_file* file) {
  StoreFile& f = storeFile(file);
  const int rc = f.real->pMethods != nullptr ? f.real->pMethods->xClose(f.real) : SQLITE_OK;
  f.~StoreFile();
  return rc;
}

int storeRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xRead(real(file), out, amount, offset);
}
int storeWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int storeTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return real(file)->pMethods->xTruncate(real(file), size);
}
int storeSync(sqlite3_file* file, int flags) {
  return real(file)->pMethods->xSync(real(file), flags);
}
int storeFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return real(file)->pMethods->xFileSize(real(file), size);
}
// The lock is followed for the rule on a journal, log or index: a refusal
// may leave more than was held (a pending lock), so what is held is then
// not known.
int storeLock(sqlite3_file* file, int level) {
  StoreFile& f = storeFile(file);
  const int rc = f.real->pMethods->xLock(f.real, level);
  if (rc == SQLITE_OK)
    f.lock = std::max(f.lock, level);
  else if (level == SQLITE_LOCK_EXCLUSIVE)
    f.lock = SQLITE_LOCK_PENDING;
  return rc;
}
int storeUnlock(sqlite3_file* file, int level) {
  StoreFile& f = storeFile(file);
  const int rc = f.real->pMethods->xUnlock(f.real, level);
  f.lock = rc == SQLITE_OK ? std::min(f.lock, level) : SQLITE_LOCK_PENDING;
  return rc;
}
int storeCheckReservedLock(sqlite3_file* file, int* out) {
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}
int storeFileControl(sqlite3_file* file, int op, void* arg) {
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int storeSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int storeDeviceCharacteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}
// SQLite opens the shared index itself, not through xOpen, on a
// connection's first map of it: the rule is applied right before.
int storeShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
  StoreFile& f = storeFile(file);
  if (!f.indexLooked && !f.path.empty()) {
    if (!mayOpen(f.path + "-shm", Kind::Index, &f, false)) return SQLITE_IOERR_SHMOPEN;
    f.indexLooked = true;
  }
  return f.real->pMethods->xShmMap(f.real, page, pageSize, extend, out);
}
int storeShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void storeShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int storeShmUnmap(sqlite3_file* file, int deleteFlag) {
  StoreFile& f = storeFile(file);
  const int rc = f.real->pMethods->xShmUnmap(f.real, deleteFlag);
  f.indexLooked = false;
  return rc;
}
int storeFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int storeUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return real(file)->pMethods->xUnfetch(real(file), offset, page);
}

// With the shared index (a database's file), and without it (a journal or a
// log): SQLite asks for one only where the default layer has one.
const sqlite3_io_methods kWithIndex = {3,
                                       storeClose,
                                       storeRead,
                                       storeWrite,
                                       storeTruncate,
                                       storeSync,
                                       storeFileSize,
                                       storeLock,
                                       storeUnlock,
                                       storeCheckReservedLock,
                                       storeFileControl,
                                       storeSectorSize,
                                       storeDeviceCharacteristics,
                                       storeShmMap,
                                       storeShmLock,
                                       storeShmBarrier,
                                       storeShmUnmap,
                                       storeFetch,
                                       storeUnfetch};
// The same calls where the layer below has no shared index (no log mode
// then), and where it is older than every current SQLite (the first
// version's calls only).
constexpr sqlite3_io_methods WithoutIndex(sqlite3_io_methods methods) {
  methods.xShmMap = nullptr;
  methods.xShmLock = nullptr;
  methods.xShmBarrier = nullptr;
  methods.xShmUnmap = nullptr;
  return methods;
}
constexpr sqlite3_io_methods FirstVersion(sqlite3_io_methods methods) {
  methods = WithoutIndex(methods);
  methods.iVersion = 1;
  methods.xFetch = nullptr;
  methods.xUnfetch = nullptr;
  return methods;
}
const sqlite3_io_methods kWithoutIndex = WithoutIndex(kWithIndex);
const sqlite3_io_methods kVersion1 = FirstVersion(kWithIndex);

bool isStoreFile(const sqlite3_file* file) {
  return file->pMethods == &kWithIndex || file->pMethods == &kWithoutIndex ||
         file->pMethods == &kVersion1;
}

const sqlite3_io_methods* methodsFor(const sqlite3_io_methods* real) {
  // A default layer older than the one every current SQLite has gets the
  // first version's calls only (no log mode then).
  if (real->iVersion < 3) return &kVersion1;
  return real->xShmMap != nullptr ? &kWithIndex : &kWithoutIndex;
}

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = new (file) StoreFile();
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  const auto fail = [&](int rc) {
    // SQLite closes a file only when its methods are set.
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~StoreFile();
    file->pMethods = nullptr;
    return rc;
  };
  // A temporary file has no name: nothing else can name it either.
  if (name != nullptr) {
    f->path = name;
    const Kind kind = kindOf(flags);
    const bool journal = kind == Kind::Journal || kind == Kind::Log;
    if (!mayOpen(f->path, kind, journal ? databaseOf(name) : nullptr,
                 (flags & SQLITE_OPEN_READONLY) != 0)) {
      return fail(SQLITE_CANTOPEN);
    }
  }
  const int rc = g_base->xOpen(g_base, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr)
    return fail(rc != SQLITE_OK ? rc : SQLITE_CANTOPEN);
  file->pMethods = methodsFor(f->real->pMethods);
  return SQLITE_OK;
}

}  // namespace

const char* sqliteVfs() {
  static const char* name = []() -> const char* {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    g_base = sqlite3_vfs_find(nullptr);
    if (g_base == nullptr) return nullptr;
    // Lives for the process: SQLite keeps a pointer to it once registered.
    static sqlite3_vfs layer{};
    return korva::files::registerSqliteLayer(layer, g_base, "korva-single-name",
                                             static_cast<int>(kRealOffset), layerOpen);
  }();
  return name;
}

}  // namespace korva::files
