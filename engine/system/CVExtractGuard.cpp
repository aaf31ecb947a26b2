#include "engine/system/CVExtractGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/extract_support.h"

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
// following a link there. A folder made here is on the disk (its name
// synced in `dir`) before anything is put in it: what is moved into it
// later must not vanish with it in a power cut.
int OpenFolderAt(int dir, const std::string& name, bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name.c_str(), 0755) == 0) {
      if (::fsync(dir) != 0) return -1;
    } else if (errno != EEXIST) {
      return -1;
    }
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

// Where minizip's open looks, and what it reports.
struct ArchiveOpen {
  int dir = AT_FDCWD;
  bool followLink = true;  // a link at the name
  CVFileIdentity* identity = nullptr;
  int open = -1;  // a file open already: read through a copy of it, the name unused
  int error = 0;  // why no stream could be had on `open`
};

thread_local int t_readError = 0;

// The file minizip reads, through its own descriptor and a window of it:
// minizip reads a header a byte or two at a time, which would be a system
// call each. Reads are positioned (pread), so a descriptor shared with the
// caller keeps its own offset. A read that fails is remembered
// (TakeReadError) and ends the stream's reading at that point.
struct ArchiveStream {
  static constexpr std::size_t kWindow = 64 * 1024;

  int fd = -1;
  int error = 0;
  std::uint64_t at = 0;        // minizip's position
  std::uint64_t windowAt = 0;  // where the window's bytes come from
  std::size_t windowSize = 0;
  std::unique_ptr<char[]> window = std::make_unique<char[]>(kWindow);

  // Up to `size` bytes at `from` into `to`; fewer at the end of the file
  // or on an error (remembered).
  std::size_t ReadAt(char* to, std::size_t size, std::uint64_t from) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd, to + done, size - done, static_cast<off_t>(from + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno != 0 ? errno : EIO;
        t_readError = error;
      }
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
};

// minizip's open: read-only, plain files only, never blocking in open().
// The opaque ArchiveOpen says where, and receives the identity of the file
// opened.
voidpf OpenArchiveFile(voidpf opaque, const void* path, int mode) {
  auto* where = static_cast<ArchiveOpen*>(opaque);
  if (path == nullptr || where == nullptr ||
      (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
    return nullptr;
  }
  struct stat st {};
  const int fd = where->open >= 0 ? ::fcntl(where->open, F_DUPFD_CLOEXEC, 0)
                                  : CVFile::OpenPlainAt(where->dir, static_cast<const char*>(path),
                                                        where->followLink, st);
  if (fd < 0) {
    if (where->open >= 0) where->error = errno;
    return nullptr;
  }
  if (where->identity != nullptr) *where->identity = CVFileIdentity::Of(st);
  auto* stream = new ArchiveStream;
  stream->fd = fd;
  return stream;
}

uLong ReadArchive(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  char* to = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t at = archive->at + done;
    if (at >= archive->windowAt && at < archive->windowAt + archive->windowSize) {
      const std::size_t offset = static_cast<std::size_t>(at - archive->windowAt);
      const std::size_t n = std::min<std::size_t>(size - done, archive->windowSize - offset);
      std::memcpy(to + done, archive->window.get() + offset, n);
      done += n;
      continue;
    }
    // A read as large as the window gains nothing from it.
    if (size - done >= ArchiveStream::kWindow) {
      done += archive->ReadAt(to + done, size - done, at);
      break;
    }
    archive->windowAt = at;
    archive->windowSize = archive->ReadAt(archive->window.get(), ArchiveStream::kWindow, at);
    if (archive->windowSize == 0) break;
  }
  archive->at += done;
  return static_cast<uLong>(done);
}

uLong WriteArchive(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellArchive(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->at; }

long SeekArchive(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = archive->at;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    struct stat st {};
    if (::fstat(archive->fd, &st) != 0) return -1;
    base = static_cast<std::uint64_t>(st.st_size);
  }
  archive->at = base + offset;
  return 0;
}

int CloseArchive(voidpf, voidpf stream) {
  auto* archive = static_cast<ArchiveStream*>(stream);
  ::close(archive->fd);
  delete archive;
  return 0;
}

int ArchiveError(voidpf, voidpf stream) { return static_cast<ArchiveStream*>(stream)->error; }

}  // namespace

namespace extract_support {

bool RemoveAt(int dir, const char* name, int depth, bool synced) {
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno != ENOTDIR && errno != ELOOP) return false;
    return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
  }
  const bool emptied =
      depth <= kMaxDepth && RemoveContents(fd, depth, synced) && (!synced || ::fsync(fd) == 0);
  ::close(fd);
  return emptied && (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool RemoveContents(int fd, int depth, bool synced) {
  std::vector<std::string> inside;
  if (!ListFolder(fd, kEveryEntry, inside)) return false;
  bool ok = true;
  for (const std::string& entry : inside) {
    ok = RemoveAt(fd, entry.c_str(), depth + 1, synced) && ok;
  }
  return ok;
}

std::string HexDigest(MD5_CTX& context) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace extract_support

using namespace extract_support;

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

bool CVExtractGuard::ArchiveAllowed(void* archive, std::uint64_t room, std::uint64_t* declared,
                                    std::string* why) {
  unzFile zip = static_cast<unzFile>(archive);
  unz_global_info64 global;
  const auto refuse = [&](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  if (zip == nullptr || unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    return refuse("its list of entries cannot be read");
  }
  if (global.number_entry > kMaxEntries) return refuse("it holds more entries than allowed");
  const std::uint64_t cap = room < kMaxArchiveSize ? room : kMaxArchiveSize;
  std::uint64_t entries = 0;
  std::uint64_t total = 0;
  // The files it holds, and every folder its entries lie in or name.
  std::set<std::string> files, folders;
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    std::string name;
    if (rc != UNZ_OK || !ReadEntry(zip, info, name)) {
      return refuse("its list of entries cannot be read");
    }
    if (!Allowed(name, info)) return refuse("an entry is refused");
    total = AddCapped(total, info.uncompressed_size);
    if (++entries > kMaxEntries) return refuse("it holds more entries than allowed");
    if (total > cap) return refuse("what it holds is larger than allowed");
    const bool folder = IsFolderEntry(name);
    const std::string body = folder ? name.substr(0, name.size() - 1) : name;
    (folder ? folders : files).insert(body);
    for (std::size_t slash = body.find('/'); slash != std::string::npos;
         slash = body.find('/', slash + 1)) {
      folders.insert(body.substr(0, slash));
    }
  }
  // A central directory that holds other than it announces is damaged.
  if (entries != global.number_entry) return refuse("its list of entries is damaged");
  // A name that is a file and a folder at once can never be unpacked whole.
  for (const std::string& file : files) {
    if (folders.count(file) != 0) {
      return refuse("an entry lies below a name the archive holds as a file");
    }
  }
  if (declared != nullptr) *declared = total;
  return true;
}

namespace {

// Opens `name` for minizip where `where` says; minizip calls the open
// function only here, while `where` lives.
void* OpenArchiveWhere(ArchiveOpen& where, const std::string& name) {
  if (name.empty()) return nullptr;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &OpenArchiveFile;
  functions.zread_file = &ReadArchive;
  functions.zwrite_file = &WriteArchive;
  functions.ztell64_file = &TellArchive;
  functions.zseek64_file = &SeekArchive;
  functions.zclose_file = &CloseArchive;
  functions.zerror_file = &ArchiveError;
  functions.opaque = &where;
  return unzOpen2_64(name.c_str(), &functions);
}

}  // namespace

void* CVExtractGuard::OpenArchive(const std::string& path, CVFileIdentity* identity) {
  ArchiveOpen where{AT_FDCWD, true, identity};
  return OpenArchiveWhere(where, path);
}

void* CVExtractGuard::OpenArchiveAt(int dir, const std::string& name, CVFileIdentity* identity) {
  ArchiveOpen where{dir, false, identity};
  return OpenArchiveWhere(where, name);
}

void* CVExtractGuard::OpenArchiveOn(int fd, int& error) {
  ArchiveOpen where;
  where.open = fd;
  void* zip = OpenArchiveWhere(where, "open");
  error = zip == nullptr ? where.error : 0;
  return zip;
}

int CVExtractGuard::TakeReadError() { return std::exchange(t_readError, 0); }

int CVExtractGuard::OpenPlainFile(const std::string& path) {
  struct stat st {};
  return path.empty() ? -1 : CVFile::OpenPlainAt(AT_FDCWD, path.c_str(), true, st);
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

bool CVExtractGuard::OpenOwnRoot(const std::string& folder, bool create) {
  if (m_root >= 0) ::close(m_root);
  m_root = -1;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  const std::string above = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string own = slash == std::string::npos ? path : path.substr(slash + 1);
  if (own.empty() || own == "." || own == "..") return false;
  const int parent = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  m_root = OpenFolderAt(parent, own, create);
  if (m_root < 0 && errno != ENOENT) {
    struct stat st {};
    if (::fstatat(parent, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      errno = ELOOP;
    }
  }
  const int error = errno;
  ::close(parent);
  errno = error;
  return m_root >= 0;
}

bool CVExtractGuard::AdoptRoot(int fd) {
  if (m_root >= 0) ::close(m_root);
  m_root = -1;
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
    ::close(fd);
    return false;
  }
  m_root = fd;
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
  m_fault = Fault::kWrite;
  if (IsFolderEntry(relative)) return -1;
  std::string leaf;
  const int parent = OpenParent(relative, true, leaf);
  if (parent < 0) return -1;
  // Truncated only once it is known to be a plain file of its own.
  int fd = ::openat(
      parent, leaf.c_str(),
      O_RDWR | O_NOFOLLOW | O_CREAT | (m_onlyNew ? O_EXCL : 0) | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0 && m_onlyNew && errno == EEXIST) m_fault = Fault::kTaken;
  if (fd < 0) {
    ::close(parent);
    return -1;
  }
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a planted pipe from blocking
  // the open, and anything but a plain file is refused. A file with another
  // name (a hard link, which may stand outside the root) is given an empty
  // copy of its own at this name first: the other name keeps its content.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ::close(parent);
    return -1;
  }
  const int own = CVFile::OwnName(
      parent, leaf.c_str(), fd, false,
      CVCMMap::Utf8ToUnicode(relative.data(), static_cast<unsigned>(relative.size())));
  ::close(parent);
  if (own != fd) ::close(fd);
  fd = own;
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) m_fault = Fault::kNone;
  return fd;
}

int CVExtractGuard::OpenFile(const std::string& relative, std::uint64_t* size) {
  std::string leaf;
  const int parent = OpenParent(relative, false, leaf);
  if (parent < 0) return -1;
  struct stat st {};
  const int fd = CVFile::OpenPlainAt(parent, leaf.c_str(), false, st);
  ::close(parent);
  if (fd >= 0 && size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

namespace {

enum class KernelCopy { kDone, kUnsupported, kEnded, kFailed, kStopped };

// Whether a long read was told to stop.
bool Stopped(const std::function<bool()>& going) { return going && !going(); }

// Copies the first `size` bytes of `from` to the empty file `to` in the
// kernel, never asking for more than is left, in chunks short enough that
// `going` is looked at often. Unsupported when the kernel cannot copy
// between these two files (nothing is written then); ended when `from`
// ends first; failed when a call fails (the writing side, since reads of a
// plain file do not fail short of a broken disk).
KernelCopy CopyInKernel(int from, int to, std::uint64_t size, const std::function<bool()>& going) {
  constexpr std::uint64_t kChunk = 16u << 20;
  loff_t at = 0;
  while (static_cast<std::uint64_t>(at) < size) {
    if (Stopped(going)) return KernelCopy::kStopped;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - static_cast<std::uint64_t>(at), kChunk));
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && at == 0 &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      return KernelCopy::kUnsupported;
    }
    if (n < 0) return KernelCopy::kFailed;
    if (n == 0) return KernelCopy::kEnded;
  }
  return KernelCopy::kDone;
}

}  // namespace

int CVExtractGuard::CopyIn(int from, std::uint64_t size, const std::string& relative,
                           std::string* digest, const std::function<bool()>& going) {
  struct stat st {};
  if (from < 0 || ::fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_fault = Fault::kSource;
    return -1;
  }
  const int to = CreateFile(relative);
  if (to < 0) return -1;
  CVUnpackFolder::Reached(CVUnpackFolder::kCopying);
  const KernelCopy kernel =
      digest == nullptr ? CopyInKernel(from, to, size, going) : KernelCopy::kUnsupported;
  bool ended = kernel == KernelCopy::kEnded;
  bool stopped = kernel == KernelCopy::kStopped;
  bool ok = kernel == KernelCopy::kDone;
  if (kernel == KernelCopy::kUnsupported) {
    MD5_CTX context;
    MD5::MD5Init(&context);
    ok = CVFile::ReadExactly(
        from, size,
        [&](const unsigned char* data, std::size_t n) {
          if (Stopped(going)) {
            stopped = true;
            return false;
          }
          if (digest != nullptr) MD5::MD5Update(&context, data, static_cast<unsigned>(n));
          return CVFile::WriteAll(to, data, n);
        },
        &ended);
    if (ok && digest != nullptr) *digest = HexDigest(context);
  }
  // Content that ends early or goes on is not the file that was sized: it
  // is being written still.
  if (ok && CVFile::GoesOn(from, size)) ended = true;
  m_fault = stopped ? Fault::kStopped : ended ? Fault::kSource : ok ? Fault::kNone : Fault::kWrite;
  if (m_fault != Fault::kNone) {
    ::close(to);
    RemoveFile(relative);
    return -1;
  }
  return to;
}

bool CVExtractGuard::RemoveFile(const std::string& relative, const CVFileIdentity* same) {
  std::string leaf;
  const int parent = OpenParent(relative, false, leaf);
  if (parent < 0) return false;
  const bool gone = same != nullptr ? CVFile::RemoveIfSame(parent, leaf.c_str(), *same)
                                    : ::unlinkat(parent, leaf.c_str(), 0) == 0 || errno == ENOENT;
  ::close(parent);
  return gone;
}

bool CVExtractGuard::RemoveTree(const std::string& relative, bool synced) {
  std::string leaf;
  const std::string body =
      IsFolderEntry(relative) ? relative.substr(0, relative.size() - 1) : relative;
  // A folder on the way that is missing means there is nothing to remove.
  errno = 0;
  const int parent = OpenParent(body, false, leaf);
  if (parent < 0) return errno == ENOENT;
  const bool gone = RemoveAt(parent, leaf.c_str(), 0, synced) && (!synced || ::fsync(parent) == 0);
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

bool CVExtractGuard::EmptyFolder(const std::string& relative) {
  const int fd = OpenFolder(relative, false);
  if (fd < 0) return false;
  std::vector<std::string> inside;
  bool ok = ListFolder(fd, kEveryEntry, inside);
  for (const std::string& name : inside) {
    ok = (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT || errno == EISDIR) && ok;
  }
  ::close(fd);
  return ok;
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

bool CVExtractGuard::ListEntries(const std::string& relative, std::vector<std::string>& names) {
  return ListOpenFolder(OpenFolder(relative, false), kEveryEntry, names);
}

bool CVExtractGuard::ListFiles(const std::string& relative, std::vector<std::string>& names) {
  const auto regular = [](int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  };
  return ListOpenFolder(OpenFolder(relative, false), regular, names);
}

bool CVExtractGuard::MoveFrom(CVExtractGuard& source, const std::string& from,
                              const std::string& to, AtTarget at, bool* durable) {
  if (durable != nullptr) *durable = false;
  if (IsFolderEntry(from) || IsFolderEntry(to)) return false;
  CVUnpackFolder::Reached(CVUnpackFolder::kMovingOut);
  std::string fromLeaf, toLeaf;
  const CVDescriptor origin(source.OpenParent(from, false, fromLeaf));
  const CVDescriptor target(origin ? OpenParent(to, true, toLeaf) : -1);
  if (!target) return false;
  if (at == AtTarget::kReplace) {
    // Only a plain file is replaced; a folder or a link in the way stays.
    struct stat there {};
    if (::fstatat(target.get(), toLeaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
            ? !S_ISREG(there.st_mode)
            : errno != ENOENT) {
      return false;
    }
  }
  const CVFile::Placed placed = CVFile::PutInPlace(
      origin.get(), fromLeaf.c_str(), target.get(), toLeaf.c_str(),
      at == AtTarget::kKeep ? CVFile::PlaceMode::kNoReplace : CVFile::PlaceMode::kReplace, S_IFREG);
  if (durable != nullptr) *durable = placed == CVFile::Placed::kDone;
  return placed != CVFile::Placed::kNot;
}

bool CVExtractGuard::ExtractCurrent(void* archive, char* buffer, unsigned size,
                                    std::vector<std::string>& written, std::uint64_t* budget,
                                    const std::function<bool()>& going) {
  unzFile zip = static_cast<unzFile>(archive);
  unz_file_info64 info;
  std::string name;
  m_fault = Fault::kSource;
  if (zip == nullptr || buffer == nullptr || size == 0 || !ReadEntry(zip, info, name) ||
      !Allowed(name, info)) {
    return false;
  }
  // The archive may have changed since its check: no more is written than
  // the check allowed, whatever the entry declares now.
  if (budget != nullptr && info.uncompressed_size > *budget) return false;
  if (IsFolderEntry(name)) {
    if (!MakeFolders(name)) {
      m_fault = Fault::kWrite;
      return false;
    }
    m_fault = Fault::kNone;
    return true;
  }
  // An archive that names one file twice is at fault itself.
  if (std::find(written.begin(), written.end(), name) != written.end()) return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  const int fd = CreateFile(name);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return false;
  }
  written.push_back(name);
  std::uint64_t total = 0;
  bool read = true, wrote = true, stopped = false;
  for (;;) {
    if (Stopped(going)) {
      stopped = true;
      break;
    }
    const int n = unzReadCurrentFile(zip, buffer, size);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(std::max(n, 0));
    // An entry that holds more than it declares is cut off here.
    if (n < 0 || total > info.uncompressed_size) {
      read = false;
      break;
    }
    wrote = CVFile::WriteAll(fd, buffer, static_cast<std::size_t>(n));
    if (!wrote) break;
  }
  wrote = ::close(fd) == 0 && wrote;
  // A checksum that does not match shows when the entry is closed.
  read = unzCloseCurrentFile(zip) == UNZ_OK && read && total == info.uncompressed_size;
  if (budget != nullptr) *budget -= std::min(total, *budget);
  CVUnpackFolder::Reached(CVUnpackFolder::kEntryWritten);
  m_fault = stopped  ? Fault::kStopped
            : !wrote ? Fault::kWrite
            : !read  ? Fault::kSource
                     : Fault::kNone;
  return m_fault == Fault::kNone;
}

}  // namespace _korva_vi
