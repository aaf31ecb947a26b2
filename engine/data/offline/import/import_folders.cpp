/*
 * Opens the import's folders as descriptors and looks at single names below them. OpenFirst must
 * succeed before OpenIn, which walks on from the first folder; the outcome of both ends in Opened
 * or Refuse, which share m_told so that a repeated failure stays quiet. UserFile and IdentityAt
 * then work on a folder's descriptor and a name, and hand back identities that callers compare
 * later to learn whether the same file still stands there.
 */
#include "engine/data/offline/import/import_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/base/CVCMMap.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi::offline_import {

namespace {

// A folder's path without its trailing slash, which would lead through a
// link at its name.
std::string FolderName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/a/b//" becomes "/a/b", while "/" alone stays as it is.
  return path;
}

// Words for UserFile's reason, as in "it is a pipe, no package file". Plain files are sorted out
// before the call, so the default covers only kinds not listed.
const char* KindOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK: return "a link";
    case S_IFIFO: return "a pipe";
    case S_IFDIR: return "a folder";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    default: return "no plain file";
  }
}

}  // namespace

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

void ImportFolders::Set(const CVString& first, const CVString& second) {
  m_first = first;
  m_second = second;
}

bool ImportFolders::Refuse(const std::string& path) {
  const std::string where = FolderName(path);
  {
    // Every request meets the folder again: the reason is told once, until
    // the folder opens again.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_told.insert(where).second) return false;
  }
  // The open has already failed; this second look only picks the wording. If lstat fails too, the
  // line says that the folder cannot be opened.
  struct stat st {};
  const bool link = ::lstat(where.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  CVLog::Log(FromUtf8("offline import: " + where +
                      (link ? " is a link, not the engine's own folder; left alone"
                            : " cannot be opened; nothing imported")));
  return false;
}

bool ImportFolders::Opened(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_told.erase(FolderName(path));
  return true;
}

bool ImportFolders::OpenFirst(CVExtractGuard& first) {
  const std::string top = CVCMMap::ToUtf8(m_first);
  return !top.empty() && (first.OpenOwnRoot(top, true) ? Opened(top) : Refuse(top));
}

bool ImportFolders::OpenIn(CVExtractGuard& first, const CVString& folder, CVExtractGuard& in) {
  // The prefix test below relies on the separator that ends the first path: with "/d/off/", the
  // folder "/d/off/h/" leaves "h/" to open, while "/d/off2/" does not match and is opened on its
  // own.
  const std::string top = CVCMMap::ToUtf8(m_first);
  const std::string path = CVCMMap::ToUtf8(folder);
  if (path.empty()) return false;
  if (path == top) return in.AdoptRoot(first.OpenFolder("", false)) ? Opened(path) : Refuse(path);
  // The second folder lies in the first (vmp/h/): reached from it one
  // component at a time; elsewhere it is a folder of its own.
  const bool opened = path.compare(0, top.size(), top) == 0
                          ? in.AdoptRoot(first.OpenFolder(path.substr(top.size()), true))
                          : in.OpenOwnRoot(path, true);
  return opened ? Opened(path) : Refuse(path);
}

// Leaves m_told alone: a failure here does not use up the one line that a later OpenIn would log.
bool ImportFolders::OpenExisting(CVExtractGuard& first, const CVString& folder,
                                 CVExtractGuard& in) {
  const std::string top = CVCMMap::ToUtf8(m_first);
  const std::string path = CVCMMap::ToUtf8(folder);
  if (path.empty()) return false;
  if (path == top) return in.AdoptRoot(first.OpenFolder("", false));
  return path.compare(0, top.size(), top) == 0
             ? in.AdoptRoot(first.OpenFolder(path.substr(top.size()), false))
             : in.OpenOwnRoot(path, false);
}

UserFile::UserFile(int folder, const std::string& name) {
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    // Set only by this first look. A file that vanishes before the open below counts as unopened,
    // not as missing.
    m_missing = errno == ENOENT;
    m_why = m_missing ? "it is gone" : "it cannot be looked at: " + ErrorText(errno);
    return;
  }
  if (!S_ISREG(named.st_mode)) {
    m_failure = ImportLook::Found::kNoFile;
    // The identity lets a caller remember this refusal; the other failures leave inode 0, which
    // RememberRefusal ignores.
    m_seen = CVFileIdentity::Of(named);
    m_why = std::string("it is ") + KindOf(named.st_mode) + ", no package file";
    return;
  }
  // Opened only as the plain file seen, without blocking or following a
  // link; no errno of the open's own means what stood there changed.
  struct stat st {};
  // Cleared so that a value left by an earlier call is not reported as the open's reason.
  errno = 0;
  const int fd = CVFile::OpenPlainAt(folder, name.c_str(), false, st);
  if (fd < 0) {
    m_why = errno != 0 ? "it cannot be opened: " + ErrorText(errno)
                       : "it was replaced as it was opened";
    return;
  }
  m_fd = fd;
  m_seen = CVFileIdentity::Of(st);
}

UserFile::~UserFile() {
  if (m_fd >= 0) ::close(m_fd);
}

CVFileIdentity UserFile::Now() const {
  struct stat st {};
  // Asks the descriptor, not the name: a renamed file is still followed, and a new file at the old
  // name goes unnoticed.
  return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? CVFileIdentity::Of(st) : m_seen;
}

// Meant for a file that is not open; on an open one it would report kUnopened with an empty
// reason.
ImportLook UserFile::Unopened() const {
  ImportLook look;
  look.found = m_failure;
  look.why = m_why;
  look.seen = look.left = m_seen;
  return look;
}

CVFileIdentity IdentityAt(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? CVFileIdentity::Of(st)
                                                                        : CVFileIdentity{};
}

CVFileIdentity IdentityAt(int folder, const std::string& name, Birth& birth) {
  // Cleared first, so every early miss leaves the birth unknown instead of the caller's old value.
  birth = Birth{};
  const CVFileIdentity identity = IdentityAt(folder, name);
  struct statx sx {};
  if (identity.inode != 0 &&
      ::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_mask & STATX_INO) != 0 &&
      sx.stx_ino == identity.inode) {
    birth.seconds = sx.stx_btime.tv_sec;
    birth.nanoseconds = sx.stx_btime.tv_nsec;
  }
  return identity;
}

}  // namespace _korva_vi::offline_import
