#include "engine/system/CVFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVException.h"
#include "engine/base/CVMem.h"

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

// Copies the file `src` into a fresh file beside `dst`, syncs it and renames
// it over `dst`; the fresh file goes again on any failure.
bool CopyOver(const std::string& src, const std::string& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string pattern = dst + ".copy-XXXXXX";
  const int out = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
    if (!ok) break;
  }
  struct stat st {};
  if (ok && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 07777);
  ok = ok && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  ok = ok && std::rename(pattern.c_str(), dst.c_str()) == 0;
  if (!ok) ::unlink(pattern.c_str());
  return ok;
}

}  // namespace

CVFile::~CVFile() { Close(); }

int CVFile::Open(const CVString& path, unsigned long mode) {
  Close();
  const unsigned long access = mode & 7;
  const char* how = nullptr;
  if (access == 1) {
    how = "rb";
  } else if (access == 2 || access == 4) {
    how = (mode & VFILE_MODE_CREATE) ? "w+b" : "r+b";
  } else {
    VReportError("invalid share mode", kModule);
    return 0;
  }
  const std::string utf8 = Utf8Path(Slashed(path));
  std::FILE* f = utf8.empty() ? nullptr : std::fopen(utf8.c_str(), how);
  if (!f) {
    VReportError("m_hHandle is invalid", kModule);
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
  std::FILE* f = own < 0 ? nullptr : ::fdopen(own, access == 1 ? "rb" : "r+b");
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

void CVFile::Close() {
  if (m_stream) std::fclose(m_stream);
  m_stream = nullptr;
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

void CVFile::Flush() {
  if (m_stream) std::fflush(m_stream);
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
  CreateParent(dst);
  if (Exists(dst) || !Exists(src)) return 0;
  std::error_code ec;
  fs::copy(src, dst, fs::copy_options::recursive, ec);
  return ec ? 0 : 1;
}

int CVFile::Rename(const unsigned short* from, const unsigned short* to) {
  if (!from || !to) return 0;
  const std::string src = Utf8Path(CVString(from));
  const std::string dst = Utf8Path(CVString(to));
  if (src.empty() || dst.empty()) return 0;
  CreateParent(dst);
  // The kernel refuses an existing target itself, so nothing can appear
  // there between a check and the move.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno != EXDEV || Exists(dst)) return 0;
  // Across file systems a move is a copy followed by removing the source.
  std::error_code ec;
  fs::copy(src, dst, fs::copy_options::recursive, ec);
  if (ec) return 0;
  fs::remove_all(src, ec);
  return 1;
}

int CVFile::Replace(const unsigned short* from, const unsigned short* to) {
  if (!from || !to) return 0;
  const std::string src = Utf8Path(CVString(from));
  const std::string dst = Utf8Path(CVString(to));
  if (src.empty() || dst.empty()) return 0;
  auto sync = [](const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  };
  if (!sync(src, O_RDONLY)) return 0;
  const std::string folder = fs::path(dst).parent_path().string();
  if (std::rename(src.c_str(), dst.c_str()) != 0) {
    // Across file systems the data goes into a file of its own beside the
    // target, reaches the disk, and only then takes the target's name: the
    // target is the old file or the whole new one, never a part.
    if (errno != EXDEV || !CopyOver(src, dst)) return 0;
    ::unlink(src.c_str());
  }
  return sync(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY) ? 1 : 0;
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
