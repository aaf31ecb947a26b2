#include "engine/system/CVExtractGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "engine/base/MD5.h"

namespace _korva_vi {

namespace {

constexpr unsigned kUnixHost = 3;

// The components of `relative`; empty when one of them is not allowed (a
// trailing '/' is an empty last component).
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  if (!relative.empty() && relative.back() == '/') return parts;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return {};
    parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// Opens (making it when `create`) the folder `name` inside `dir` without
// following a link there.
int OpenFolderAt(int dir, const std::string& name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dir, name.c_str(), flags);
  }
  return fd;
}

// The current entry's info and whole name; false when unreadable.
bool ReadEntry(unzFile zip, unz_file_info64& info, std::string& name) {
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  name.assign(info.size_filename, '\0');
  return info.size_filename == 0 ||
         unzGetCurrentFileInfo64(zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr,
                                 0, nullptr, 0) == UNZ_OK;
}

bool Allowed(const std::string& name, const unz_file_info64& info) {
  return CVExtractGuard::EntryAllowed(name, info.version, info.external_fa, info.uncompressed_size);
}

CVFileIdentity IdentityOf(const struct stat& st) {
  CVFileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified = st.st_mtim.tv_sec;
  id.modifiedNanoseconds = st.st_mtim.tv_nsec;
  id.changed = st.st_ctim.tv_sec;
  id.changedNanoseconds = st.st_ctim.tv_nsec;
  return id;
}

// minizip's open: read-only, plain files only, never blocking in open().
// The opaque pointer, when set, receives the identity of the file opened.
voidpf OpenPlainFile(voidpf opaque, const void* path, int mode) {
  if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
    return nullptr;
  }
  const int fd = ::open(static_cast<const char*>(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  std::FILE* file = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    file = ::fdopen(fd, "rb");
  }
  if (file == nullptr) {
    ::close(fd);
  } else if (opaque != nullptr) {
    *static_cast<CVFileIdentity*>(opaque) = IdentityOf(st);
  }
  return file;
}

// Removes `name` inside `dir` with everything below it, never following a
// link (a link is removed itself). Deeper than any archive reaches: refused.
bool RemoveAt(int dir, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  if (depth > 64) return false;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> inside;
  while (const dirent* e = ::readdir(listing)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") inside.push_back(entry);
  }
  bool ok = true;
  for (const std::string& entry : inside) {
    ok = RemoveAt(::dirfd(listing), entry.c_str(), depth + 1) && ok;
  }
  ::closedir(listing);
  return ok && (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

constexpr char kHex[] = "0123456789abcdef";

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool CVExtractGuard::EntryAllowed(const std::string& name, unsigned long versionMadeBy,
                                  unsigned long externalAttributes,
                                  std::uint64_t uncompressedSize) {
  if (name.empty() || name.size() > kMaxEntryName || name.front() == '/' ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  const std::string body = IsFolderEntry(name) ? name.substr(0, name.size() - 1) : name;
  if (Components(body).empty()) return false;
  // Unix modes live in the high half of the external attributes of entries
  // made on Unix; mode bits without a type are a plain file.
  if (((versionMadeBy >> 8) & 0xFF) == kUnixHost) {
    const unsigned type = static_cast<unsigned>(externalAttributes >> 16) & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return false;
  }
  return uncompressedSize <= kMaxEntrySize;
}

bool CVExtractGuard::CurrentEntry(void* zip, std::string& name, std::uint64_t& compressedSize,
                                  std::uint64_t& uncompressedSize) {
  unz_file_info64 info;
  if (zip == nullptr || !ReadEntry(static_cast<unzFile>(zip), info, name)) {
    return false;
  }
  compressedSize = info.compressed_size;
  uncompressedSize = info.uncompressed_size;
  return true;
}

bool CVExtractGuard::ArchiveAllowed(void* archive, std::uint64_t room, std::uint64_t* declared) {
  unzFile zip = static_cast<unzFile>(archive);
  unz_global_info64 global;
  if (zip == nullptr || unzGetGlobalInfo64(zip, &global) != UNZ_OK ||
      global.number_entry > kMaxEntries) {
    return false;
  }
  const std::uint64_t cap = room < kMaxArchiveSize ? room : kMaxArchiveSize;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    std::string name;
    if (rc != UNZ_OK || !ReadEntry(zip, info, name) || !Allowed(name, info)) {
      return false;
    }
    total = AddCapped(total, info.uncompressed_size);
    if (++entries > kMaxEntries || total > cap) return false;
  }
  // A central directory that holds other than it announces is damaged.
  if (entries != global.number_entry) return false;
  if (declared != nullptr) *declared = total;
  return true;
}

void* CVExtractGuard::OpenArchive(const std::string& path, CVFileIdentity* identity) {
  if (path.empty()) return nullptr;
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &OpenPlainFile;
  functions.opaque = identity;
  return unzOpen2_64(path.c_str(), &functions);
}

std::vector<std::string> CVExtractGuard::SearchFiles(const std::vector<std::string>& extracted,
                                                     const std::string& except) {
  const auto first = std::find_if(extracted.begin(), extracted.end(), [&](const std::string& p) {
    const std::string base = BaseName(p);
    return p != except &&
           (base.find(".poi") != std::string::npos || base.find(".p") != std::string::npos);
  });
  std::vector<std::string> files;
  if (first == extracted.end()) return files;
  const std::string folder = first->substr(0, first->size() - BaseName(*first).size());
  for (const std::string& path : extracted) {
    if (path != except && path.size() > folder.size() &&
        path.compare(0, folder.size(), folder) == 0 &&
        path.find('/', folder.size()) == std::string::npos) {
      files.push_back(path);
    }
  }
  return files;
}

CVExtractGuard::~CVExtractGuard() {
  if (m_root >= 0) ::close(m_root);
}

bool CVExtractGuard::OpenRoot(const std::string& folder) {
  if (m_root >= 0) {
    ::close(m_root);
    m_root = -1;
  }
  if (folder.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  m_root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return m_root >= 0;
}

int CVExtractGuard::OpenParent(const std::string& relative, bool create, std::string& leaf) {
  std::vector<std::string> parts = Components(relative);
  if (m_root < 0 || parts.empty()) return -1;
  leaf = parts.back();
  parts.pop_back();
  int dir = ::dup(m_root);
  for (const std::string& part : parts) {
    if (dir < 0) return -1;
    const int next = OpenFolderAt(dir, part, create);
    ::close(dir);
    dir = next;
  }
  return dir;
}

bool CVExtractGuard::MakeFolders(const std::string& relative) {
  const bool folder = IsFolderEntry(relative);
  const std::string body = folder ? relative.substr(0, relative.size() - 1) : relative;
  std::string leaf;
  const int parent = OpenParent(body, true, leaf);
  if (parent < 0) return false;
  bool ok = true;
  if (folder) {
    const int fd = OpenFolderAt(parent, leaf, true);
    ok = fd >= 0;
    if (fd >= 0) ::close(fd);
  }
  ::close(parent);
  return ok;
}

int CVExtractGuard::CreateFile(const std::string& relative) {
  if (IsFolderEntry(relative)) return -1;
  std::string leaf;
  const int parent = OpenParent(relative, true, leaf);
  if (parent < 0) return -1;
  const int fd = ::openat(parent, leaf.c_str(),
                          O_WRONLY | O_NOFOLLOW | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  ::close(parent);
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a planted pipe from blocking
  // the open, and anything but a plain file is refused.
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

bool CVExtractGuard::RemoveFile(const std::string& relative) {
  std::string leaf;
  const int parent = OpenParent(relative, false, leaf);
  if (parent < 0) return false;
  const bool gone = ::unlinkat(parent, leaf.c_str(), 0) == 0 || errno == ENOENT;
  ::close(parent);
  return gone;
}

bool CVExtractGuard::RemoveTree(const std::string& relative) {
  std::string leaf;
  const std::string body =
      IsFolderEntry(relative) ? relative.substr(0, relative.size() - 1) : relative;
  // A folder on the way that is missing means there is nothing to remove.
  errno = 0;
  const int parent = OpenParent(body, false, leaf);
  if (parent < 0) return errno == ENOENT;
  const bool gone = RemoveAt(parent, leaf.c_str(), 0);
  ::close(parent);
  return gone;
}

bool CVExtractGuard::RemoveEmptyFolder(const std::string& relative) {
  std::string leaf;
  const int parent = OpenParent(relative, false, leaf);
  if (parent < 0) return false;
  const bool gone = ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0;
  ::close(parent);
  return gone;
}

bool CVExtractGuard::Exists(const std::string& relative) {
  std::string leaf;
  const int parent = OpenParent(relative, false, leaf);
  if (parent < 0) return false;
  struct stat st {};
  const bool there = ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(parent);
  return there;
}

int CVExtractGuard::OpenFolder(const std::string& relative, bool create) {
  if (m_root < 0) return -1;
  const std::string body =
      IsFolderEntry(relative) ? relative.substr(0, relative.size() - 1) : relative;
  // A descriptor of its own, not a copy of the root's: a lock taken on it
  // is not the root's.
  if (body.empty()) return ::openat(m_root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string leaf;
  const int parent = OpenParent(body, create, leaf);
  if (parent < 0) return -1;
  const int fd = OpenFolderAt(parent, leaf, create);
  ::close(parent);
  return fd;
}

namespace {

// The sorted names of an open folder's entries that `keep` takes; closes `fd`.
template <class Keep>
bool ListOpenFolder(int fd, Keep keep, std::vector<std::string>& names) {
  names.clear();
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && keep(::dirfd(listing), e->d_name)) names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  return true;
}

}  // namespace

bool CVExtractGuard::ListEntries(const std::string& relative, std::vector<std::string>& names) {
  return ListOpenFolder(
      OpenFolder(relative, false), [](int, const char*) { return true; }, names);
}

bool CVExtractGuard::ListFiles(const std::string& relative, std::vector<std::string>& names) {
  const auto regular = [](int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  };
  return ListOpenFolder(OpenFolder(relative, false), regular, names);
}

bool CVExtractGuard::MoveWithin(const std::string& from, const std::string& to) {
  if (IsFolderEntry(from) || IsFolderEntry(to)) return false;
  std::string fromLeaf, toLeaf;
  const int source = OpenParent(from, false, fromLeaf);
  if (source < 0) return false;
  struct stat st {};
  bool ok =
      ::fstatat(source, fromLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  const int target = ok ? OpenParent(to, true, toLeaf) : -1;
  if (target >= 0) {
    struct stat there {};
    ok = ::fstatat(target, toLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
             ? errno == ENOENT
             : S_ISREG(there.st_mode);
    ok = ok && ::renameat(source, fromLeaf.c_str(), target, toLeaf.c_str()) == 0;
    if (ok) ::fsync(target);
    ::close(target);
  } else {
    ok = false;
  }
  ::close(source);
  return ok;
}

bool CVExtractGuard::MoveIn(const std::string& from, const std::string& relative) {
  if (from.empty() || IsFolderEntry(relative)) return false;
  {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) == 0;
    ::close(fd);
    if (!plain) return false;
  }
  std::string leaf;
  const int parent = OpenParent(relative, true, leaf);
  if (parent < 0) return false;
  struct stat there {};
  bool ok = ::fstatat(parent, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
                ? errno == ENOENT
                : S_ISREG(there.st_mode);
  ok = ok && ::renameat(AT_FDCWD, from.c_str(), parent, leaf.c_str()) == 0;
  if (ok) ::fsync(parent);
  ::close(parent);
  return ok;
}

bool CVExtractGuard::ExtractCurrent(void* archive, char* buffer, unsigned size,
                                    std::vector<std::string>& written, std::uint64_t* budget) {
  unzFile zip = static_cast<unzFile>(archive);
  unz_file_info64 info;
  std::string name;
  if (zip == nullptr || buffer == nullptr || size == 0 || !ReadEntry(zip, info, name) ||
      !Allowed(name, info)) {
    return false;
  }
  // The archive may have changed since its check: no more is written than
  // the check allowed, whatever the entry declares now.
  if (budget != nullptr && info.uncompressed_size > *budget) return false;
  if (IsFolderEntry(name)) return MakeFolders(name);
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  const int fd = CreateFile(name);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return false;
  }
  written.push_back(name);
  std::uint64_t total = 0;
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(zip, buffer, size);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    total += static_cast<std::uint64_t>(n);
    // An entry that holds more than it declares is cut off here.
    if (total > info.uncompressed_size) {
      ok = false;
      break;
    }
    for (int done = 0; ok && done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<std::size_t>(n - done));
      ok = w > 0;
      if (ok) done += static_cast<int>(w);
    }
    if (!ok) break;
  }
  ok = ::close(fd) == 0 && ok;
  // A checksum that does not match shows when the entry is closed.
  ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
  if (budget != nullptr) *budget -= std::min(total, *budget);
  return ok && total == info.uncompressed_size;
}

CVUnpackFolder::CVUnpackFolder(const std::string& area, const std::string& prefix) {
  if (area.empty() || area.back() != '/') return;
  std::string pattern = area + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern + "/";
}

CVUnpackFolder::~CVUnpackFolder() {
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

void CVUnpackFolder::RemoveLeftovers(const std::string& area, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::string CVHeldSearch::Digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  MD5_CTX context;
  MD5::MD5Init(&context);
  std::vector<unsigned char> chunk(65536);
  while (ok) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    MD5::MD5Update(&context, chunk.data(), static_cast<unsigned>(n));
  }
  ::close(fd);
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  if (!ok) return {};
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

namespace {

// The folder of one hold, and the package's folder of holds.
std::string HoldsOf(const std::string& area, const std::string& package) {
  return area + package + CVHeldSearch::kSuffix;
}
std::string HoldOf(const std::string& area, const std::string& package, const std::string& digest) {
  return HoldsOf(area, package) + "/" + digest;
}

bool UsablePackage(const std::string& package) {
  return !package.empty() && package.find('/') == std::string::npos;
}
bool Usable(const std::string& package, const std::string& digest) {
  return UsablePackage(package) && !digest.empty() && digest.find('/') == std::string::npos;
}

// Removes one hold, and the package's folder of holds once it is empty.
void RemoveHold(CVExtractGuard& root, const std::string& area, const std::string& package,
                const std::string& digest) {
  root.RemoveTree(HoldOf(area, package, digest));
  root.RemoveEmptyFolder(HoldsOf(area, package));
}

}  // namespace

bool CVHeldSearch::Hold(CVExtractGuard& root, const std::string& area, const std::string& package,
                        const std::string& digest, const std::vector<std::string>& files) {
  if (!Usable(package, digest)) return false;
  const std::string hold = HoldOf(area, package, digest);
  // One hold a name: what earlier files of the name left goes, and so does
  // whatever was planted in the hold's place (removed, never followed).
  if (!root.RemoveTree(HoldsOf(area, package)) || !root.MakeFolders(hold + "/")) return false;
  for (const std::string& file : files) {
    if (!root.MoveIn(file, hold + "/" + BaseName(file))) {
      DropAll(root, area, package);
      return false;
    }
  }
  return true;
}

bool CVHeldSearch::Holds(CVExtractGuard& root, const std::string& area,
                         const std::string& package) {
  return UsablePackage(package) && root.Exists(HoldsOf(area, package));
}

CVHeldSearch::TakeInResult CVHeldSearch::TakeIn(CVExtractGuard& root, const std::string& area,
                                                const std::string& package,
                                                const std::string& digest, const std::string& to) {
  if (!UsablePackage(package)) return kNothingHeld;
  TakeInResult result = kNothingHeld;
  std::vector<std::string> files;
  if (Usable(package, digest) && root.ListFiles(HoldOf(area, package, digest), files)) {
    result = files.empty() ? kNoSearchData : kTakenIn;
    for (const std::string& file : files) {
      if (!root.MoveWithin(HoldOf(area, package, digest) + "/" + file, to + file)) {
        result = kFailed;
      }
    }
  }
  // Once a package of this name is in, what waits for other files of the
  // name (ones that never came, or were replaced) is of no use any more.
  DropAll(root, area, package);
  return result;
}

void CVHeldSearch::Drop(CVExtractGuard& root, const std::string& area, const std::string& package,
                        const std::string& digest) {
  if (Usable(package, digest)) RemoveHold(root, area, package, digest);
}

std::vector<std::string> CVHeldSearch::HeldPackages(CVExtractGuard& root, const std::string& area) {
  std::vector<std::string> names, packages;
  root.ListEntries(area, names);
  const std::string suffix = kSuffix;
  for (const std::string& name : names) {
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      packages.push_back(name.substr(0, name.size() - suffix.size()));
    }
  }
  return packages;
}

void CVHeldSearch::DropAll(CVExtractGuard& root, const std::string& area,
                           const std::string& package) {
  if (UsablePackage(package)) root.RemoveTree(HoldsOf(area, package));
}

CVHeldSearch::Lock::Lock(CVExtractGuard& root, const std::string& area)
    : m_fd(root.OpenFolder(area, true)) {
  // Without the folder there is nothing to hold either: every use of the
  // area fails on its own then.
  while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

CVHeldSearch::Lock::~Lock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace _korva_vi
