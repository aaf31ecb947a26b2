#include "engine/system/CVFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVException.h"
#include "engine/base/CVMem.h"
#include "engine/system/CVLog.h"
#include "platform/base/paths.h"
#include "platform/base/single_name.h"

namespace _korva_vi {

namespace {

constexpr const char* kModule = "vi/vos/vsi/VFile";
constexpr int kPathBytes = 512;
constexpr int kDirPathBytes = 1024;
constexpr unsigned long kGrowBlock = 10240;

namespace fs = std::filesystem;

void VReportError(const char* message, const char* module) {
  CVException::SetLastError(CVString(message), module, __FILE__, __LINE__);
}

CVString Slashed(const CVString& path) {
  CVString copy(path);
  copy.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
  return copy;
}

// The UTF-8 form of a path in a buffer of `bytes` with room for the
// terminator (and for an appended slash when asked). A path that does not fit
// gives "" (never a lone slash, which would name the root).
std::string Utf8Path(const CVString& path, int bytes = kPathBytes, bool appendSlash = false) {
  std::vector<char> buf(bytes, 0);
  const int room = bytes - 1 - (appendSlash ? 1 : 0);
  const int n = path.IsEmpty() ? 0 : CVCMMap::UnicodeToUtf8(path, buf.data(), room);
  if (!path.IsEmpty() && (n <= 0 || n > room)) return std::string();
  std::string out(buf.data(), n);
  if (appendSlash && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

tagVTime LocalTime(std::int64_t seconds, bool& ok) {
  tagVTime t{};
  const std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ok = localtime_r(&tt, &tm) != nullptr;
  if (ok) {
    t.year = tm.tm_year + 1900;
    t.month = static_cast<std::uint32_t>(tm.tm_mon + 1);
    t.day = static_cast<std::uint32_t>(tm.tm_mday);
    t.hour = static_cast<std::uint32_t>(tm.tm_hour);
    t.minute = static_cast<std::uint32_t>(tm.tm_min);
    t.second = static_cast<std::uint32_t>(tm.tm_sec);
  }
  return t;
}

void StoreTime(tagVTime* out, std::int64_t seconds) {
  if (!out) return;
  bool ok = false;
  const tagVTime t = LocalTime(seconds, ok);
  if (ok) *out = t;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

void CreateParent(const std::string& path) {
  std::error_code ec;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
}

bool Linked(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A stream on the open descriptor `fd`, which it owns once made (as fdopen
// does; on failure `fd` stays the caller's). A stream that only reads is the
// C library's own, which reads a large request straight into the caller's
// buffer. A stream that writes goes through the one write loop
// (korva::paths::writeAll), so a write that takes nothing fails the
// stream's write and flush: the C library's own loop would ask again for
// ever, holding the caller. Its reads, seeks and the close go to the
// descriptor.
std::FILE* StreamOn(int fd, const char* mode) {
  if (std::strchr(mode, '+') == nullptr && mode[0] == 'r') return ::fdopen(fd, mode);
  // The descriptor itself is the cookie: nothing to allocate or free.
  static constexpr auto kFd = [](void* cookie) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  };
  static const cookie_io_functions_t kThrough = {
      [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
        for (;;) {
          const ssize_t n = ::read(kFd(cookie), buffer, size);
          if (n >= 0 || errno != EINTR) return n;
        }
      },
      [](void* cookie, const char* buffer, std::size_t size) -> ssize_t {
        return korva::paths::writeAll(kFd(cookie), std::string_view(buffer, size))
                   ? static_cast<ssize_t>(size)
                   : -1;
      },
      [](void* cookie, off64_t* offset, int whence) -> int {
        const off_t at = ::lseek(kFd(cookie), *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
      },
      [](void* cookie) -> int { return ::close(kFd(cookie)); },
  };
  return ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode, kThrough);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::atomic<CVFile::CopyHook> g_copyHook{nullptr};
std::atomic<void*> g_copyContext{nullptr};
std::atomic<int> g_renameFlagsError{0};
std::atomic<int> g_linkError{0};

// Whether the file `now` is the file `same` but for its change time, which
// a rename sets on Linux and a new or removed name sets everywhere; it was
// compared before, and a write since then still shows in the size or the
// modification time.
bool SameButChange(const struct stat& now, const CVFileIdentity& same) {
  CVFileIdentity id = CVFileIdentity::Of(now);
  id.changed = same.changed;
  id.changedNanoseconds = same.changedNanoseconds;
  return id == same;
}

int RenameWithFlags(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (const int error = g_renameFlagsError.load()) {
    errno = error;
    return -1;
  }
  return ::renameat2(fromDir, from, toDir, to, flags);
}

int LinkAt(int fromDir, const char* from, int toDir, const char* to) {
  if (const int error = g_linkError.load()) {
    errno = error;
    return -1;
  }
  return ::linkat(fromDir, from, toDir, to, 0);
}

// The answers of a file system that has no renameat2 flags.
bool FlagsUnsupported(int error) { return error == EINVAL || error == ENOSYS; }

// The answers of one that has no hard links (or no more of them for a file).
bool LinksUnsupported(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK ||
         error == ENOSYS;
}

// Whether nothing at all is at `name` in `dir` (a link counts); errno is
// EEXIST when something is, or tells why it could not be looked at.
bool Free(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT;
}

// The folder that holds the last part of a path, held open, and that part:
// every later step names the target through the same folder, whatever
// happens to the path's upper levels meanwhile.
class Place {
 public:
  Place(int dir, const char* path) {
    const char* slash = std::strrchr(path, '/');
    const std::string parent =
        slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    m_leaf = slash == nullptr ? path : slash + 1;
    if (!m_leaf.empty() && m_leaf != "." && m_leaf != "..")
      m_folder = ::openat(dir, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Place() {
    if (m_folder >= 0) ::close(m_folder);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  explicit operator bool() const { return m_folder >= 0; }
  int folder() const { return m_folder; }
  const char* leaf() const { return m_leaf.c_str(); }
  bool Taken() const {
    struct stat st {};
    return ::fstatat(m_folder, leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  }

 private:
  int m_folder = -1;
  std::string m_leaf;
};

// Copies exactly `size` bytes of `in` from its start into `out`. What the
// source gains after it was looked at is not taken, and a source that ends
// early fails the copy rather than leave a short file for a whole one.
bool CopyExactly(int in, int out, off_t size) {
  return CVFile::ReadExactly(
      in, static_cast<std::uint64_t>(size),
      [out](const unsigned char* data, std::size_t n) { return CVFile::WriteAll(out, data, n); });
}

// A name for a file beside `leaf` that nothing held before (the caller
// makes it exclusively): `leaf`, cut short enough for any file system's
// name limit, then `tag` and six random characters.
std::string FreshName(const std::string& leaf, const char* tag) {
  return leaf.substr(0, 200) + tag + korva::paths::randomLetters(6);
}

// Copies the plain file open on `in` (`seen` is its status at the open) into
// a fresh file beside the target of `place`, with the source's permissions,
// and syncs it. Returns the fresh file's name ("" on failure, when nothing
// is left behind), its descriptor left open in `out`.
std::string CopyToFresh(int in, const struct stat& seen, const Place& place, int& out) {
  out = -1;
  if (!S_ISREG(seen.st_mode)) return std::string();
  // Named and locked as a partial copy: a copy killed halfway is taken
  // by the next start, and only then.
  std::string name;
  const int fd = korva::files::makePartialCopy(place.folder(), name);
  if (fd < 0) return std::string();
  bool ok = CopyExactly(in, fd, seen.st_size);
  if (const CVFile::CopyHook hook = g_copyHook.load()) hook(g_copyContext.load());
  // A file system without permissions keeps its own; the data still counts.
  if (ok) ::fchmod(fd, seen.st_mode & 07777);
  if (ok && ::fsync(fd) == 0) {
    out = fd;
    return name;
  }
  // Removed while still locked: no clean-up meets it unheld.
  ::unlinkat(place.folder(), name.c_str(), 0);
  ::close(fd);
  return std::string();
}

// Whether the file open on `in` is still what its open saw (`seen`), no more
// (a writer that went on during a copy) and no other (a rewrite in place).
bool Unchanged(int in, const struct stat& seen) {
  struct stat now {};
  return ::fstat(in, &now) == 0 && CVFileIdentity::Of(now) == CVFileIdentity::Of(seen) &&
         !CVFile::GoesOn(in, static_cast<std::uint64_t>(seen.st_size));
}

// Copies the plain file open on `in` to the target of `place`, which must
// not exist: the copy is whole and on the disk before it takes the target's
// name, and the kernel refuses an existing target at that last step. With
// `unchanged`, a source that changed while it was copied leaves nothing.
// The identity of the copy in place goes to `made` when given.
bool CopyToNew(int in, const struct stat& seen, const Place& place, bool unchanged,
               CVFileIdentity* made) {
  if (place.Taken()) return false;
  int out = -1;
  const std::string fresh = CopyToFresh(in, seen, place, out);
  if (fresh.empty()) return false;
  const CVDescriptor copy(out);
  if ((unchanged && !Unchanged(in, seen)) ||
      CVFile::RenameNoReplace(place.folder(), fresh.c_str(), place.folder(), place.leaf()) != 0) {
    ::unlinkat(place.folder(), fresh.c_str(), 0);
    return false;
  }
  // Taken after the rename, whose change time the copy now carries.
  struct stat st {};
  const CVFileIdentity copied =
      ::fstat(copy.get(), &st) == 0 ? CVFileIdentity::Of(st) : CVFileIdentity{};
  if (made != nullptr) *made = copied;
  if (::fsync(place.folder()) == 0) return true;
  CVFile::RemoveIfSame(place.folder(), place.leaf(), copied);
  return false;
}

// Copies the plain file open on `in` (`seen` is its status before the copy)
// into a fresh file beside `dst`, syncs it and renames it over `dst`; the
// fresh file goes again on any failure, a source that changed while it was
// copied included.
bool CopyOver(int in, const struct stat& seen, const std::string& dst) {
  const Place place(AT_FDCWD, dst.c_str());
  if (!place) return false;
  int out = -1;
  const std::string fresh = CopyToFresh(in, seen, place, out);
  if (fresh.empty()) return false;
  const CVDescriptor copy(out);
  if (Unchanged(in, seen) &&
      ::renameat(place.folder(), fresh.c_str(), place.folder(), place.leaf()) == 0) {
    return true;
  }
  ::unlinkat(place.folder(), fresh.c_str(), 0);
  return false;
}

}  // namespace

CVDescriptor::~CVDescriptor() {
  if (m_fd >= 0) ::close(m_fd);
}

int CVFile::OpenPlainAt(int dir, const char* name, bool followLink, struct stat& seen) {
  struct stat named {};
  if (name == nullptr || ::fstatat(dir, name, &named, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(named.st_mode)) {
    return -1;
  }
  const int fd = ::openat(
      dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode) || !SameFile(seen, named) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool CVFile::ReadText(int fd, std::uint64_t size, std::string& text) {
  text.assign(static_cast<std::size_t>(size), '\0');
  std::size_t at = 0;
  return ReadExactly(fd, size, [&](const unsigned char* data, std::size_t n) {
    std::memcpy(text.data() + at, data, n);
    at += n;
    return true;
  });
}

bool CVFile::ReadExactly(int fd, std::uint64_t size,
                         const std::function<bool(const unsigned char*, std::size_t)>& chunk,
                         bool* ended) {
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
  if (ended != nullptr) *ended = false;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - at, buffer.size()));
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 && ended != nullptr) *ended = true;
      return false;
    }
    at += static_cast<std::uint64_t>(n);
    if (!chunk(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
  return true;
}

bool CVFile::GoesOn(int fd, std::uint64_t size) {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &byte, 1, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

CVFileIdentity CVFileIdentity::Of(const struct stat& st) {
  CVFileIdentity id;
  id.type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified = st.st_mtim.tv_sec;
  id.modifiedNanoseconds = st.st_mtim.tv_nsec;
  id.changed = st.st_ctim.tv_sec;
  id.changedNanoseconds = st.st_ctim.tv_nsec;
  return id;
}

void CVFile::SetCopyHookForTesting(CopyHook hook, void* context) {
  g_copyContext = context;
  g_copyHook = hook;
}

void CVFile::SetRenameFlagsRefusedForTesting(int error, int linkError) {
  g_renameFlagsError = error;
  g_linkError = linkError;
}

namespace {

// Moves `leaf` to the fresh name `aside` in `folder`, never over anything
// but, where the file system has no such rename, a file put at that random
// name in the moment since it was seen free.
int MoveAside(int folder, const char* leaf, const char* aside) {
  if (RenameWithFlags(folder, leaf, folder, aside, RENAME_NOREPLACE) == 0) return 0;
  if (!FlagsUnsupported(errno)) return -1;
  if (!Free(folder, aside)) return -1;
  return ::renameat(folder, leaf, folder, aside);
}

// Puts the file moved aside back at `leaf`, never over a file put there
// since; where that cannot be, it stays at `aside`.
void PutBack(int folder, const char* aside, const char* leaf) {
  if (RenameWithFlags(folder, aside, folder, leaf, RENAME_NOREPLACE) == 0 ||
      !FlagsUnsupported(errno)) {
    return;
  }
  if (LinkAt(folder, aside, folder, leaf) == 0) {
    // The aside name goes only once the name holds the same file.
    struct stat back {
    }, kept{};
    if (::fstatat(folder, leaf, &back, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(folder, aside, &kept, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(back, kept)) {
      ::unlinkat(folder, aside, 0);
    }
    return;
  }
  if (LinksUnsupported(errno) && Free(folder, leaf)) ::renameat(folder, aside, folder, leaf);
}

// The no-replace move of RenameNoReplace on a file system without renameat2
// flags (see there).
int MoveByLink(int fromDir, const char* from, int toDir, const char* to) {
  struct stat before {};
  if (::fstatat(fromDir, from, &before, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const CVFileIdentity meant = CVFileIdentity::Of(before);
  if (LinkAt(fromDir, from, toDir, to) != 0) {
    if (!LinksUnsupported(errno)) return -1;
    // No hard links either: the target is seen free and the source
    // unchanged right before a plain rename, which replaces a name taken
    // in between.
    struct stat now {};
    if (!Free(toDir, to)) return -1;
    if (::fstatat(fromDir, from, &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!(CVFileIdentity::Of(now) == meant)) {
      errno = EAGAIN;
      return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
  }
  // The link took whatever `from` named at that moment: it must be the
  // file looked at, else the new name goes again.
  struct stat linked {};
  if (::fstatat(toDir, to, &linked, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!SameButChange(linked, meant)) {
    CVFile::RemoveIfSame(toDir, to, CVFileIdentity::Of(linked));
    errno = EAGAIN;
    return -1;
  }
  // Both names hold one file, whose identity is now the same at either.
  if (CVFile::RemoveIfSame(fromDir, from, CVFileIdentity::Of(linked))) return 0;
  // The old name could not go. While it still holds the file, the move is
  // undone; another file put there meanwhile stays, and the move is done.
  struct stat left {
  }, kept{};
  if (::fstatat(fromDir, from, &left, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(left, linked) &&
      ::fstatat(toDir, to, &kept, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(kept, linked)) {
    CVFile::RemoveIfSame(toDir, to, CVFileIdentity::Of(kept));
    errno = EBUSY;
    return -1;
  }
  return 0;
}

}  // namespace

int CVFile::RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (RenameWithFlags(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (!FlagsUnsupported(errno)) return -1;
  return MoveByLink(fromDir, from, toDir, to);
}

CVFile::Placed CVFile::PutInPlace(int fromDir, const char* from, int toDir, const char* to,
                                  PlaceMode mode, std::uint32_t kind) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return Placed::kNot;
  }
  // What moves is on the disk before any name points at it.
  const CVDescriptor moved(
      ::openat(fromDir, from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!moved) return Placed::kNot;
  if (::fstat(moved.get(), &st) != 0) return Placed::kNot;
  if ((!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) ||
      (kind != 0 && (st.st_mode & S_IFMT) != kind)) {
    errno = EINVAL;
    return Placed::kNot;
  }
  if (::fsync(moved.get()) != 0) return Placed::kNot;
  int renamed = -1;
  switch (mode) {
    case PlaceMode::kNoReplace: renamed = RenameNoReplace(fromDir, from, toDir, to); break;
    case PlaceMode::kExchange:
      // No file system call swaps two names without these flags: a second
      // name and a removal would leave a moment with one of them missing.
      renamed = RenameWithFlags(fromDir, from, toDir, to, RENAME_EXCHANGE);
      if (renamed != 0 && FlagsUnsupported(errno)) errno = EINVAL;
      break;
    case PlaceMode::kReplace: renamed = ::renameat(fromDir, from, toDir, to); break;
  }
  if (renamed != 0) return Placed::kNot;
  // Both folders' entries reach the disk: a move is undone by a power cut
  // until they have.
  struct stat a {
  }, b{};
  const bool oneFolder = ::fstat(fromDir, &a) == 0 && ::fstat(toDir, &b) == 0 && SameFile(a, b);
  const bool synced = ::fsync(toDir) == 0 && (oneFolder || ::fsync(fromDir) == 0);
  return synced ? Placed::kDone : Placed::kUnsynced;
}

bool CVFile::RemoveIfSame(int dir, const char* path, const CVFileIdentity& same) {
  if (path == nullptr) return false;
  const Place place(dir, path);
  if (!place) return false;
  struct stat st {};
  if (::fstatat(place.folder(), place.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (!(CVFileIdentity::Of(st) == same)) return false;
  // A check of the name and a removal by name would take whatever was put
  // at the name in between. So the name is moved aside first, to a fresh
  // name in the same folder (never over anything), and what moved is
  // checked and removed: the file removed is the file checked.
  std::string aside;
  for (int attempt = 0; attempt < 16 && aside.empty(); ++attempt) {
    aside = FreshName(place.leaf(), ".aside-");
    if (MoveAside(place.folder(), place.leaf(), aside.c_str()) == 0) break;
    if (errno == ENOENT) return true;
    if (errno != EEXIST) return false;
    aside.clear();
  }
  if (aside.empty()) return false;
  struct stat moved {};
  if (::fstatat(place.folder(), aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (SameButChange(moved, same) && ::unlinkat(place.folder(), aside.c_str(), 0) == 0) return true;
  // Another file took the name between the check and the move (or changed
  // in between): it goes back, never over a file put at the name since.
  // When the name was taken again meanwhile, it stays under its aside name
  // ("name.aside-XXXXXX" beside it), where a person finds it by its
  // original name: nothing is lost, and nothing removes such a file.
  PutBack(place.folder(), aside.c_str(), place.leaf());
  return false;
}

namespace {

// Removes the partial copy `name` in `dir` when it is one nobody holds (its
// writer ended however it ended): a plain file of this user, locked here
// on a descriptor opened without following a link, and removed by its
// identity while the lock is held. True when removed; `verdict` says what
// was done and why.
bool RemoveIfUnheld(int dir, const char* name, const char*& verdict) {
  struct stat named {
  }, opened{};
  verdict = "kept: not a file the engine made";
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid()) {
    return false;
  }
  verdict = "kept: changed while looked at";
  const CVDescriptor fd(
      ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !SameFile(opened, named)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    verdict = errno == EWOULDBLOCK ? "kept: being written" : "kept: cannot be locked here";
    return false;
  }
  if (!CVFile::RemoveIfSame(dir, name, CVFileIdentity::Of(opened))) return false;
  verdict = "removed: left by a copy that did not end";
  return true;
}

}  // namespace

int CVFile::RemovePartialCopies(const CVString& folder) {
  std::string path = Utf8Path(Slashed(folder));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return 0;
  // A link at the folder's own name is not walked into.
  const CVDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int listed = dir ? ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (d == nullptr) {
    if (listed >= 0) ::close(listed);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (korva::files::isPartialCopyName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string& name : names) {
    const char* verdict = nullptr;
    if (RemoveIfUnheld(dir.get(), name.c_str(), verdict)) ++removed;
    CVLog::Log(CVString("file: partial copy ") + CVString(name.c_str()) + " in " + folder + ": " +
               verdict);
  }
  return removed;
}

int CVFile::OwnName(int dir, const char* name, int fd, bool keepContent, const CVString& shown) {
  bool detached = false;
  const int own = korva::files::detachSecondName(dir, name, fd, keepContent, &detached);
  if (own < 0) {
    const int error = errno;
    CVLog::Log(
        CVString("file: ") + shown +
        " has another name (a hard link) and cannot be given a copy of its own; not written");
    errno = error;
    return -1;
  }
  if (detached) {
    CVLog::Log(CVString("file: ") + shown +
               " had another name (a hard link); given a copy of its own, the other name left as "
               "it was");
  }
  return own;
}

bool CVFile::WriteAll(int fd, const void* data, std::size_t length) {
  return korva::paths::writeAll(fd, std::string_view(static_cast<const char*>(data), length));
}

CVFile::~CVFile() { Close(); }

int CVFile::Open(const CVString& path, unsigned long mode) {
  Close();
  const unsigned long access = mode & 7;
  const bool create = (access == 2 || access == 4) && (mode & VFILE_MODE_CREATE);
  int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (access == 1) {
    flags |= O_RDONLY;
  } else if (access == 2 || access == 4) {
    // Nothing is written through a link at the name, nor created where a
    // dangling one points: a link planted in a folder the engine writes
    // would otherwise carry its writes anywhere.
    flags |= O_RDWR | O_NOFOLLOW | (create ? O_CREAT : 0);
  } else {
    VReportError("invalid share mode", kModule);
    return 0;
  }
  // Opened without waiting and kept only when it is a plain file: a pipe at a
  // path the engine reads would otherwise hold the open until a writer came,
  // and a creation truncates only once it knows what it truncates.
  const std::string utf8 = Utf8Path(Slashed(path));
  int fd = utf8.empty() ? -1 : ::open(utf8.c_str(), flags, 0666);
  int error = utf8.empty() ? ENAMETOOLONG : errno;
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    error = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    fd = -1;
  }
  // A second name is given a copy of its own before anything is truncated
  // or written; the copy stands at the name, and is what is written.
  if (fd >= 0 && access != 1) {
    const int own = OwnName(AT_FDCWD, utf8.c_str(), fd, !create, path);
    if (own != fd) {
      error = errno;
      ::close(fd);
      fd = own;
    }
  }
  if (fd >= 0 && ((create && ::ftruncate(fd, 0) != 0) ||
                  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    error = errno;
    ::close(fd);
    fd = -1;
  }
  if (fd < 0 && error == ELOOP && access != 1 && Linked(utf8))
    CVLog::Log(CVString("file: ") + path + " is a link; not opened for writing");
  std::FILE* f = fd < 0 ? nullptr : StreamOn(fd, access == 1 ? "rb" : "r+b");
  if (!f) {
    if (fd >= 0) {
      error = errno;
      ::close(fd);
    }
    VReportError("m_hHandle is invalid", kModule);
    errno = error;
    return 0;
  }
  std::fseek(f, 0, SEEK_SET);
  m_stream = f;
  m_mode = mode;
  return 1;
}

int CVFile::OpenDescriptor(int fd, unsigned long mode) {
  Close();
  const unsigned long access = mode & 7;
  if (fd < 0 || (access != 1 && access != 2 && access != 4)) return 0;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* f = own < 0 ? nullptr : StreamOn(own, access == 1 ? "rb" : "r+b");
  if (!f) {
    if (own >= 0) ::close(own);
    VReportError("m_hHandle is invalid", kModule);
    return 0;
  }
  std::fseek(f, 0, SEEK_SET);
  m_stream = f;
  m_mode = mode & ~static_cast<unsigned long>(VFILE_MODE_CREATE);
  return 1;
}

int CVFile::Close() {
  if (!m_stream) return 1;
  const bool clean = std::ferror(m_stream) == 0;
  const bool closed = std::fclose(m_stream) == 0;
  m_stream = nullptr;
  return clean && closed ? 1 : 0;
}

unsigned long CVFile::Read(void* buffer, unsigned long count) {
  if (count == 0 || !m_stream) return 0;
  if (!buffer) {
    VReportError("pBuffer is null", kModule);
    return 0;
  }
  return std::fread(buffer, 1, count, m_stream);
}

char* CVFile::ReadLine(char* buffer, int size) {
  if (!m_stream || !buffer || size < 1) return nullptr;
  return std::fgets(buffer, size, m_stream);
}

unsigned long CVFile::Write(const void* data, unsigned long count) {
  if (count == 0 || !m_stream) return 0;
  if (!data) {
    VReportError("pBuffer is null", kModule);
    return 0;
  }
  // A partial write is a failed write: callers must never take a file that
  // holds part of their data for a good one.
  return std::fwrite(data, 1, count, m_stream) == count ? count : 0;
}

int CVFile::Flush() {
  // A stream drops what a failed write could not hand on, and a later
  // flush may then succeed: its error mark says the file is short.
  return m_stream != nullptr && std::fflush(m_stream) == 0 && std::ferror(m_stream) == 0 ? 1 : 0;
}

unsigned int CVFile::Seek(int offset, VFileSeekPosition origin) {
  if (!m_stream) return 0xFFFFFFFFu;
  fseeko(m_stream, static_cast<off_t>(offset), static_cast<int>(origin));
  return static_cast<unsigned int>(ftello(m_stream));
}

unsigned int CVFile::GetPosition() const {
  return m_stream ? static_cast<unsigned int>(ftello(m_stream)) : 0;
}

void CVFile::SeekToBegin() {
  if (m_stream) fseeko(m_stream, 0, SEEK_SET);
}

unsigned int CVFile::SeekToEnd() {
  if (!m_stream) return 0;
  fseeko(m_stream, 0, SEEK_END);
  return static_cast<unsigned int>(ftello(m_stream));
}

unsigned int CVFile::GetLength() const {
  if (!m_stream) return 0;
  const off_t here = ftello(m_stream);
  fseeko(m_stream, 0, SEEK_END);
  const off_t end = ftello(m_stream);
  fseeko(m_stream, here, SEEK_SET);
  return static_cast<unsigned int>(end);
}

int CVFile::SetLength(unsigned long newLength) {
  if (!m_stream) {
    VReportError("m_hHandle is null", kModule);
    return 0;
  }
  const unsigned long current = GetLength();
  if (newLength <= current) {
    VReportError("dwNewLen is less than GetLength()", kModule);
    return 0;
  }
  if (m_mode == VFILE_MODE_READ) {
    VReportError("file is only read", kModule);
    return 0;
  }
  unsigned long left = newLength - current;
  const unsigned long blockSize = left < kGrowBlock ? left : kGrowBlock;
  void* block = CVMem::Allocate(static_cast<unsigned int>(blockSize), __FILE__, __LINE__);
  if (!block) {
    VReportError("cannot allocate", kModule);
    return 0;
  }
  std::memset(block, 0, blockSize);
  bool ok = true;
  while (left > 0 && ok) {
    const unsigned long n = left < blockSize ? left : blockSize;
    fseeko(m_stream, 0, SEEK_END);
    ok = std::fwrite(block, 1, n, m_stream) == n;
    left -= n;
  }
  CVMem::Deallocate(block);
  return ok ? 1 : 0;
}

void CVFile::InitFileSystem() {}

void CVFile::UnInitFileSystem() {}

unsigned int CVFile::GetFileLength(const CVString& path) {
  struct stat st {};
  const std::string utf8 = Utf8Path(path);
  if (utf8.empty() || stat(utf8.c_str(), &st) != 0) return 0;
  return static_cast<unsigned int>(st.st_size);
}

int CVFile::GetTimeStamp(const CVString& path, tagVTime* changed, tagVTime* modified,
                         tagVTime* accessed) {
  struct stat st {};
  const std::string utf8 = Utf8Path(path);
  if (utf8.empty() || stat(utf8.c_str(), &st) != 0) return 0;
  StoreTime(changed, st.st_ctime);
  StoreTime(modified, st.st_mtime);
  StoreTime(accessed, st.st_atime);
  return 1;
}

int CVFile::GetTimeStamp1970Seconds(const CVString& path, unsigned int& changed,
                                    unsigned int& modified, unsigned int& accessed) {
  struct stat st {};
  const std::string utf8 = Utf8Path(path);
  if (utf8.empty() || stat(utf8.c_str(), &st) != 0) return 0;
  changed = static_cast<unsigned int>(st.st_ctime);
  modified = static_cast<unsigned int>(st.st_mtime);
  accessed = static_cast<unsigned int>(st.st_atime);
  return 1;
}

int CVFile::Movename(const unsigned short* from, const unsigned short* to) {
  if (!from || !to) return 0;
  const std::string src = Utf8Path(CVString(from));
  const std::string dst = Utf8Path(CVString(to));
  if (src.empty() || dst.empty()) return 0;
  struct stat seen {};
  const CVDescriptor in(OpenPlainAt(AT_FDCWD, src.c_str(), true, seen));
  if (!in) return 0;
  CreateParent(dst);
  const Place place(AT_FDCWD, dst.c_str());
  return place && CopyToNew(in.get(), seen, place, false, nullptr) ? 1 : 0;
}

int CVFile::MoveFileAt(int fromDir, const char* from, int toDir, const char* to) {
  if (!from || !to || !*from || !*to) return 0;
  struct stat seen {};
  const CVDescriptor in(OpenPlainAt(fromDir, from, false, seen));
  if (!in) return 0;
  // An existing target is refused in the move itself, so nothing can
  // appear there between a check and the move.
  if (RenameNoReplace(fromDir, from, toDir, to) == 0) {
    // The name moved, not the descriptor: something put at `from` since
    // the check goes back where it was.
    struct stat moved {};
    if (::fstatat(toDir, to, &moved, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(moved, seen)) return 1;
    RenameNoReplace(toDir, to, fromDir, from);
    return 0;
  }
  if (errno != EXDEV) return 0;
  // Across file systems a move is a copy: taken only from a source that held
  // still while it was copied, and the source goes only once the copy is in
  // place and its name still holds the very file copied, unchanged.
  const Place place(toDir, to);
  CVFileIdentity made;
  if (!place || !CopyToNew(in.get(), seen, place, true, &made)) return 0;
  if (RemoveIfSame(fromDir, from, CVFileIdentity::Of(seen))) return 1;
  RemoveIfSame(place.folder(), place.leaf(), made);
  return 0;
}

int CVFile::Rename(const unsigned short* from, const unsigned short* to) {
  if (!from || !to) return 0;
  const std::string src = Utf8Path(CVString(from));
  const std::string dst = Utf8Path(CVString(to));
  if (src.empty() || dst.empty()) return 0;
  // A source that cannot move leaves no new folders behind it either.
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  CreateParent(dst);
  return MoveFileAt(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str());
}

int CVFile::Replace(const unsigned short* from, const unsigned short* to) {
  if (!from || !to) return 0;
  const std::string src = Utf8Path(CVString(from));
  const std::string dst = Utf8Path(CVString(to));
  if (src.empty() || dst.empty()) return 0;
  const CVDescriptor in(
      ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat seen {};
  if (!in || ::fsync(in.get()) != 0 || ::fstat(in.get(), &seen) != 0) return 0;
  const std::string folder = fs::path(dst).parent_path().string();
  if (std::rename(src.c_str(), dst.c_str()) != 0) {
    // Across file systems the data goes into a file of its own beside the
    // target, reaches the disk, and only then takes the target's name: the
    // target is the old file or the whole new one, never a part. The
    // source goes only while its name still holds the very file copied.
    if (errno != EXDEV || !S_ISREG(seen.st_mode) || !CopyOver(in.get(), seen, dst)) return 0;
    RemoveIfSame(AT_FDCWD, src.c_str(), CVFileIdentity::Of(seen));
  }
  const CVDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0 ? 1 : 0;
}

int CVFile::Remove(const unsigned short* path) {
  if (!path) return 0;
  // UTF-8 like every other operation: the double-byte code page would name
  // a different file (or none) for any path outside 7-bit text. A path too
  // long for its buffer is refused, never cut short.
  const std::string utf8 = Utf8Path(CVString(path));
  return !utf8.empty() && std::remove(utf8.c_str()) == 0 ? 1 : 0;
}

int CVFile::CreateDirectory(const unsigned short* path) {
  if (!path) return 0;
  const CVString slashed = Slashed(CVString(path));
  if (slashed.GetLength() > kPathBytes) return 0;
  const std::string text = Utf8Path(slashed, kPathBytes, true);
  if (text.empty()) return 0;
  std::error_code ec;
  fs::create_directories(text, ec);
  if (!ec && fs::is_directory(text, ec)) return 1;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    const std::string part = text.substr(0, i);
    if (!Exists(part) && mkdir(part.c_str(), 0755) != 0) return 0;
  }
  return 1;
}

int CVFile::IsFileExist(const unsigned short* path) {
  if (!path || !path[0]) return 0;
  const std::string utf8 = Utf8Path(CVString(path));
  return !utf8.empty() && access(utf8.c_str(), F_OK) == 0 ? 1 : 0;
}

int CVFile::IsDirectoryExist(const unsigned short* path) {
  if (!path) return 0;
  const CVString slashed = Slashed(CVString(path));
  if (slashed.GetLength() > kPathBytes) return 0;
  const std::string text = Utf8Path(slashed, kPathBytes, true);
  return !text.empty() && access(text.c_str(), F_OK) == 0 ? 1 : 0;
}

int CVFile::ListDir(const CVString& directory, const CVString& extension, bool filtered,
                    void* target, void (*sink)(void*, const CVString&)) {
  if (directory.GetLength() > 511 || (filtered && extension.GetLength() > 31) || !target) {
    VReportError("params illegal", kModule);
    return 0;
  }
  std::string suffix;
  if (filtered && !extension.IsEmpty()) {
    CVString ext(extension);
    if (ext.GetAt(0) != '.') ext = CVString(".") + ext;
    suffix = Utf8Path(ext, 32);
    if (suffix.empty()) {
      VReportError("params illegal", kModule);
      return 0;
    }
  }
  const std::string dir = Utf8Path(Slashed(directory), kDirPathBytes, true);
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!suffix.empty() && (name.size() < suffix.size() ||
                            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0))
      continue;
    sink(target, CVCMMap::Utf8ToUnicode(name.data(), static_cast<unsigned int>(name.size())));
  }
  closedir(d);
  return 1;
}

}  // namespace _korva_vi
