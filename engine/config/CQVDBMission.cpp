#include "engine/config/CQVDBMission.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/MD5.h"
#include "engine/base/bin_patch.h"
#include "engine/model/CQVMTAutoLock.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

// What happens to a download when its last chunk has arrived.
enum class Finish { kNone, kRename, kUnpack };

struct TypeFiles {
  const char* suffix = nullptr;  // null: never written to disk
  bool refresh = false;          // Refresh handles it
  bool rmCache = false;          // RmCache handles it
  Finish finish = Finish::kNone;
};

TypeFiles FilesOf(int type, int dataType) {
  constexpr bool R = true, C = true, o = false;
  switch (type) {
    case 2:
    case 3:
    case 18:
    case 37:
    case 47: return {".cfg", R, C, Finish::kRename};
    case 50: return {".cfg", o, C, Finish::kRename};
    case 53: return {".cfg", o, o, Finish::kRename};
    case 4:
    case 33: return {".sty", R, C, Finish::kUnpack};
    case 5:
    case 6:
    case 19:
    case 30:
    case 31: return {".sty", R, o, Finish::kUnpack};
    case 38:
    case 39:
    case 40:
    case 44:
    case 46:
    case 49:
    case 52: return {".sty", o, o, Finish::kUnpack};
    case 8: return {dataType == OFFLINE_DATA_ZIP ? ".zip" : ".dat", R, C, Finish::kRename};
    case 9: return {".zip", R, C, Finish::kRename};
    case 14:
    case 36: return {".rs", R, C, Finish::kRename};
    case 41:
    case 42:
    case 43:
    case 45:
    case 51: return {".rs", o, o, Finish::kRename};
    case 25: return {".dat", R, C, Finish::kRename};
    default: return {};
  }
}

// A relative path of non-empty components, none "." or "..", without
// backslashes or NULs.
bool SafeName(const CVString& name) {
  const int n = name.GetLength();
  if (n == 0 || name.GetAt(0) == '/') return false;
  int start = 0;
  for (int i = 0; i <= n; ++i) {
    const unsigned short unit = i < n ? name.GetAt(i) : '/';
    if (unit == 0 || unit == '\\') return false;
    if (unit != '/') continue;
    const int length = i - start;
    if (length == 0) return false;
    if (name.GetAt(start) == '.' && (length == 1 || (length == 2 && name.GetAt(start + 1) == '.')))
      return false;
    start = i + 1;
  }
  return true;
}

// Styles are small; anything claiming more is refused before allocation.
constexpr std::int64_t kMaxStyleBytes = 64 << 20;

bool Allocate(std::vector<unsigned char>& buffer, std::int64_t size) {
  try {
    buffer.resize(static_cast<std::size_t>(size));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The whole of the open file of 1 to kMaxStyleBytes bytes; false otherwise.
bool ReadWhole(CVFile& file, std::vector<unsigned char>& out) {
  // The length is only 32 bits wide: the byte after it must be the end.
  const std::int64_t length = file.GetLength();
  if (length < 1 || length > kMaxStyleBytes || !Allocate(out, length)) return false;
  if (file.Read(out.data(), static_cast<unsigned long>(length)) !=
      static_cast<unsigned long>(length)) {
    return false;
  }
  unsigned char extra = 0;
  return file.Read(&extra, 1) == 0;
}

bool ReadWhole(const CVString& path, std::vector<unsigned char>& out) {
  CVFile file;
  return file.Open(path, VFILE_MODE_READ) && ReadWhole(file, out);
}

// Whether `text` is exactly the 32 lower-case hex digits of the MD5 of the
// bytes (case matters: an upper-case digest never matches).
bool DigestMatches(const void* text, const unsigned char* data, std::size_t length) {
  if (text == nullptr) return false;
  const char* given = static_cast<const char*>(text);
  if (std::strlen(given) != 32) return false;
  MD5_CTX context;
  MD5::MD5Init(&context);
  MD5::MD5Update(&context, data, static_cast<unsigned>(length));
  unsigned char digest[16];
  MD5::MD5Final(digest, &context);
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (given[2 * i] != kHex[digest[i] >> 4] || given[2 * i + 1] != kHex[digest[i] & 0xF])
      return false;
  }
  return true;
}

// The decoded container, released whichever way the check ends.
class Container {
 public:
  Container() { std::memset(static_cast<void*>(&m_message), 0, sizeof m_message); }
  ~Container() { nanopb_release_container_message(&m_message); }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  bool Decode(std::vector<unsigned char>& bytes) {
    return nanopb_decode_container_message(bytes.data(), static_cast<int>(bytes.size()),
                                           &m_message);
  }
  const tag_PBByteRecord* Payload() const {
    return static_cast<const tag_PBByteRecord*>(m_message.payload.arg);
  }
  bool PatchMode() const { return m_message.has_mode && m_message.mode != 0; }
  std::int64_t Size() const {
    return m_message.has_unpacked_length ? m_message.unpacked_length : 0;
  }
  const void* PatchedMd5() const { return m_message.patched_md5.arg; }
  const void* PayloadMd5() const { return m_message.payload_md5.arg; }

 private:
  pb_dezadu_vectorstyle_ContainerMessage m_message;
};

// The style the container holds, patched onto the live file or inflated;
// false when any check fails.
bool Unpack(Container& container, const CVString& livePath, std::vector<unsigned char>& out) {
  const tag_PBByteRecord* payload = container.Payload();
  if (payload == nullptr || payload->length < 1) return false;
  const std::int64_t size = container.Size();
  if (container.PatchMode()) {
    if (!DigestMatches(container.PayloadMd5(), payload->data, payload->length)) return false;
    std::vector<unsigned char> live;
    if (!ReadWhole(livePath, live)) return false;
    const std::int64_t capacity = static_cast<std::int64_t>(payload->length) + size;
    if (capacity < 1 || capacity > kMaxStyleBytes || !Allocate(out, capacity)) return false;
    int length = static_cast<int>(capacity);
    if (bin_patch_patch_ex(payload->data, payload->length, live.data(),
                           static_cast<int>(live.size()), out.data(), &length) < 0) {
      return false;
    }
    out.resize(static_cast<std::size_t>(length));
    return DigestMatches(container.PatchedMd5(), out.data(), out.size());
  }
  if (size < 1 || size > kMaxStyleBytes || !Allocate(out, size)) return false;
  uLongf length = static_cast<uLongf>(size);
  if (uncompress(out.data(), &length, payload->data, static_cast<uLong>(payload->length)) != Z_OK ||
      static_cast<std::int64_t>(length) != size) {
    return false;
  }
  return DigestMatches(container.PayloadMd5(), out.data(), out.size());
}

// The folder a mission's files live in, held open, and their common stem
// in it. The caller's folder is one the engine keeps: a link at its own
// name is refused (the path above it is followed as configured), and so is
// one at any sub-folder of the mission's name. Every file of the mission
// is then named relative to this folder, never by its path again.
class Place {
 public:
  // `stem` is the mission's name and suffix below `dir`.
  Place(const CVString& dir, const CVString& stem)
      : m_path(dir + stem), m_stem(LastPart(stem)), m_folder(OpenFolder(dir, stem, m_path)) {}
  explicit operator bool() const { return static_cast<bool>(m_folder); }
  int folder() const { return m_folder.get(); }
  // The name of the mission's file with `tail` after the stem, in the folder.
  std::string Name(const char* tail) const { return m_stem + tail; }

  // Opens (made when missing, truncated only when asked) the file `tail`
  // for reading and writing; -1 when it cannot be, or when anything but a
  // plain file is there: a link is refused with a line saying so, never
  // written through. A file with another name (a hard link whose other name
  // may be anywhere, or what an interrupted put-back left) is first given a
  // copy of its own at this name (one line printed), and the copy is what is
  // written; nothing is truncated before that.
  int OpenWritable(const char* tail, bool truncate) const {
    const std::string name = Name(tail);
    int fd = ::openat(m_folder.get(), name.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == ELOOP) TellLink(tail);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    const int own = CVFile::OwnName(m_folder.get(), name.c_str(), fd, !truncate, m_path + tail);
    if (own != fd) {
      ::close(fd);
      fd = own;
    }
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (fd >= 0 && ((truncate && ::ftruncate(fd, 0) != 0) || flags < 0 ||
                    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Opens the plain file `tail` for reading, never through a link (told).
  int OpenReadable(const char* tail) const {
    struct stat seen {};
    const std::string name = Name(tail);
    const int fd = CVFile::OpenPlainAt(m_folder.get(), name.c_str(), false, seen);
    if (fd < 0 && ::fstatat(m_folder.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(seen.st_mode)) {
      TellLink(tail);
    }
    return fd;
  }
  // Moves the plain file `from` over `to` in one step, as CVFile::Replace
  // does: its data, then the rename, reach the disk before it answers true.
  // A rename writes nothing, so another name `from` may have is no matter.
  bool Replace(const char* from, const char* to) const {
    const CVDescriptor file(OpenReadable(from));
    return file && ::fsync(file.get()) == 0 &&
           ::renameat(m_folder.get(), Name(from).c_str(), m_folder.get(), Name(to).c_str()) == 0 &&
           ::fsync(m_folder.get()) == 0;
  }
  void Remove(const char* tail) const { ::unlinkat(m_folder.get(), Name(tail).c_str(), 0); }

 private:
  static std::string LastPart(const CVString& stem) {
    const std::string relative = CVCMMap::ToUtf8(stem);
    return relative.substr(relative.rfind('/') + 1);
  }
  // The folder of the mission's files, or -1 (a refused link told).
  static int OpenFolder(const CVString& dir, const CVString& stem, const CVString& path) {
    const std::string relative = CVCMMap::ToUtf8(stem);
    const std::size_t slash = relative.rfind('/');
    CVExtractGuard root;
    int fd = -1;
    if (root.OpenOwnRoot(CVCMMap::ToUtf8(dir), false))
      fd = root.OpenFolder(slash == std::string::npos ? "" : relative.substr(0, slash), false);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      CVLog::Log(CVString("download: the folder of ") + path +
                 " is a link or no folder; nothing written");
    }
    return fd;
  }
  void TellLink(const char* tail) const {
    CVLog::Log(CVString("download: ") + m_path + tail + " is a link; not written through");
  }

  CVString m_path;  // for the log
  std::string m_stem;
  CVDescriptor m_folder;
};

// Writes `bytes` to a temporary file beside `target` and moves it over
// `target` in one step.
bool Install(const Place& place, const char* target, const std::vector<unsigned char>& bytes) {
  const std::string temporary = std::string(target) + ".tmp";
  const int fd = place.OpenWritable(temporary.c_str(), true);
  if (fd < 0) return false;
  bool written = CVFile::WriteAll(fd, bytes.data(), bytes.size());
  written = ::close(fd) == 0 && written;
  if (written && place.Replace(temporary.c_str(), target)) return true;
  place.Remove(temporary.c_str());
  return false;
}

}  // namespace

void CQVDBMission::Release() {
  type = QVDB_MISSION_NONE;
  name.Empty();
  url.Empty();
  offset = 0;
}

int CQVDBMission::IsValid() const {
  return type != QVDB_MISSION_NONE && !name.IsEmpty() && !url.IsEmpty() ? 1 : 0;
}

int CQVDBMission::Refresh(const CVString& dir, int dataType) {
  const TypeFiles files = FilesOf(type, dataType);
  if (dir.IsEmpty() || !SafeName(name) || !files.refresh) return 0;
  CVFile segment;
  if (!segment.Open(dir + name + files.suffix + "_seg", VFILE_MODE_READ)) return 0;
  offset = static_cast<int>(segment.GetLength());
  return 1;
}

int CQVDBMission::RmCache(const CVString& dir, int dataType) {
  const TypeFiles files = FilesOf(type, dataType);
  if (dir.IsEmpty() || !SafeName(name) || !files.rmCache) return 0;
  const Place place(dir, name + files.suffix);
  if (place) place.Remove("_seg");
  return 1;
}

int CQVDBMission::Recevied(const CVString& dir, const char* data, int length, int last,
                           int dataType) {
  const TypeFiles files = FilesOf(type, dataType);
  if (dir.IsEmpty() || !SafeName(name) || files.suffix == nullptr) return 0;
  const Place place(dir, name + files.suffix);
  if (!place) return 0;

  if (data != nullptr && length > 0) {
    // Written straight to the file, so that every write answers for
    // itself: a piece that does not go in whole (no room, a failing disk)
    // is a failed piece, and the file is cut back to what it held before
    // it, for the piece to be asked for again.
    const CVDescriptor fd(place.OpenWritable("_seg", false));
    struct stat before {};
    if (!fd || ::fstat(fd.get(), &before) != 0 || ::lseek(fd.get(), 0, SEEK_END) < 0) return 0;
    if (!CVFile::WriteAll(fd.get(), data, static_cast<std::size_t>(length))) {
      if (::ftruncate(fd.get(), before.st_size) != 0) {
        CVLog::Log(CVString("download: ") + dir + name + files.suffix +
                   "_seg could not be cut back after a failed write");
      }
      return 0;
    }
  }
  if (!last) return 1;

  if (files.finish == Finish::kRename) return place.Replace("_seg", "_svc") ? 1 : 0;

  // A style container: whatever the outcome, the segment has served.
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> style;
  Container container;
  bool read = false;
  {
    CVFile segment;
    const CVDescriptor fd(place.OpenReadable("_seg"));
    read = fd && segment.OpenDescriptor(fd.get(), VFILE_MODE_READ) && ReadWhole(segment, bytes);
  }
  const bool ok = read && container.Decode(bytes) &&
                  Unpack(container, dir + name + ".sty", style) && Install(place, "_svc", style);
  place.Remove("_seg");
  return ok ? 1 : 0;
}

CQVDBMissionQueue::CQVDBMissionQueue() { m_mutex.Create(nullptr, 1); }

CQVDBMissionQueue::~CQVDBMissionQueue() { Release(); }

void CQVDBMissionQueue::Release() {
  CQVMTAutoLock lock(&m_mutex);
  m_missions.RemoveAll();
  m_nOmitType = QVDB_MISSION_NONE;
}

int CQVDBMissionQueue::AddHead(const CQVDBMission& mission) {
  CQVMTAutoLock lock(&m_mutex);
  m_missions.InsertAt(0, mission);
  return 1;
}

int CQVDBMissionQueue::AddTail(const CQVDBMission& mission) {
  CQVMTAutoLock lock(&m_mutex);
  m_missions.Add(mission);
  return 1;
}

int CQVDBMissionQueue::AddHead(const CVArray<CQVDBMission>& missions) { return AddTail(missions); }

int CQVDBMissionQueue::AddTail(const CVArray<CQVDBMission>& missions) {
  if (missions.GetSize() == 0) return 0;
  CQVMTAutoLock lock(&m_mutex);
  m_missions.Append(missions);
  return 1;
}

int CQVDBMissionQueue::SetOmit(int type) {
  CQVMTAutoLock lock(&m_mutex);
  m_nOmitType = type;
  return 1;
}

int CQVDBMissionQueue::GetHead(CQVDBMission& out) {
  CQVMTAutoLock lock(&m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i) {
    const int type = m_missions[i].type;
    const bool omitted =
        type == m_nOmitType ||
        (m_nOmitType == QVDB_MISSION_OFFLINE_MAP &&
         (type == QVDB_MISSION_OFFLINE_MAP || type == QVDB_MISSION_OFFLINE_SEARCH));
    if (omitted) continue;
    out = m_missions[i];
    m_missions.RemoveAt(i);
    return 1;
  }
  return 0;
}

int CQVDBMissionQueue::IsExisted(const CVString& url) {
  CQVMTAutoLock lock(&m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i) {
    if (m_missions[i].url == url) return 1;
  }
  return 0;
}

int CQVDBMissionQueue::RemoveAt(const CVString& name, int type) {
  CQVMTAutoLock lock(&m_mutex);
  for (int i = 0; i < m_missions.GetSize(); ++i) {
    if (m_missions[i].type == type && m_missions[i].name == name) {
      m_missions.RemoveAt(i);
      return 1;
    }
  }
  return 0;
}

int CQVDBMissionQueue::RemoveAt(int type) {
  CQVMTAutoLock lock(&m_mutex);
  int removed = 0;
  for (int i = m_missions.GetSize() - 1; i >= 0; --i) {
    if (m_missions[i].type == type) {
      m_missions.RemoveAt(i);
      ++removed;
    }
  }
  return removed > 0 ? 1 : 0;
}

}  // namespace _korva_vi
