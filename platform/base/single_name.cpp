#include "platform/base/single_name.h"
#include "platform/base/sqlite_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Copies exactly the first `size` bytes of `in` into `out`, leaving `in`'s
// position alone; false when `in` ends early or goes on past them.
bool copyExactly(int in, int out, off_t size) {
  std::vector<char> buffer(64 * 1024);
  off_t at = 0;
  while (at < size) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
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
  char more = 0;
  ssize_t n = 0;
  do {
    n = ::pread(in, &more, 1, size);
  } while (n < 0 && errno == EINTR);
  if (n != 0) errno = EAGAIN;
  return n == 0;
}

std::string freshName(const std::string& leaf) {
  return leaf.substr(0, 200) + ".detach-" + paths::randomLetters(6);
}

// Gives the unnamed file `fd` (O_TMPFILE) a fresh name in `folder`.
bool nameUnnamed(int folder, int fd, const std::string& leaf, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = freshName(leaf);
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

// A fresh file in `folder` to copy into: unnamed where the file system can
// make one (nothing is left behind when the process dies mid-copy), else
// made exclusively under a fresh name (`name`, set at once).
int freshFile(int folder, const std::string& leaf, std::string& name) {
  name.clear();
  const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = freshName(leaf);
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) name.clear();
      return fd;
    }
  }
  name.clear();
  return -1;
}

}  // namespace

int detachSecondName(int dir, const char* leaf, int fd, bool keepContent, bool* detached) {
  if (detached != nullptr) *detached = false;
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return -1;
  if (!S_ISREG(seen.st_mode) || seen.st_nlink <= 1) return fd;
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
  const int copy = freshFile(folder, name, fresh);
  int saved = copy < 0 ? errno : 0;
  // Keeps the first failure's errno (read once the step has run).
  const auto check = [&saved](bool done) {
    if (!done && saved == 0) saved = errno != 0 ? errno : EIO;
    return done;
  };
  bool ok = copy >= 0 && check(!keepContent || copyExactly(fd, copy, seen.st_size));
  // A file system without permissions keeps its own; the data still counts.
  if (ok) ::fchmod(copy, seen.st_mode & 07777);
  ok = ok && check(::fsync(copy) == 0) &&
       check(!fresh.empty() || nameUnnamed(folder, copy, name, fresh));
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) ::fcntl(copy, F_SETFL, O_APPEND);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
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
