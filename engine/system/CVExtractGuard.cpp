#include "engine/system/CVExtractGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace _korva_vi {

namespace {

constexpr unsigned kUnixHost = 3;

// The components of `relative`; empty when one of them is not allowed.
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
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

}  // namespace _korva_vi
