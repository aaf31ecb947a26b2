#include "engine/data/offline/CQVMDOfflineImport.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/package_digest.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/HandleBasemapMerge.h"
#include "engine/data/le_fields.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

const char kArchiveSuffix[] = ".zip_svc";
const char kPackageSuffix[] = ".dat_svc";
const char kPatchSuffix[] = ".dat_seg";
const char kInstalledSuffix[] = ".dat";

constexpr std::uint32_t kSmallestPackage = 256;
// The file layer reads below 2 GiB: a larger package is refused, and not
// copied past that.
constexpr std::uint64_t kLargestPackage = 0x7FFFFFFFu;
constexpr std::uint32_t kMapHead = 256;
constexpr std::uint32_t kMaxHeaderMessage = 1u << 20;
// The import's own folders inside the offline directory: one per archive
// or package, removed with everything in it when that one is done.
const char kPrivatePrefix[] = ".import-";
const char kSearchFolder[] = "search/";
constexpr std::uint32_t kCopyBuffer = 204800;

CVString FromUtf8(const std::string& s) {
  return CVCMMap::Utf8ToUnicode(s.c_str(), static_cast<unsigned>(s.size()));
}

// P: the name up to its first '.'; empty when it is no package name.
CVString PackageOf(const CVString& file) {
  const int dot = file.Find('.');
  const CVString stem = dot < 0 ? file : file.Left(dot);
  return QVDCIsPackageName(stem) ? stem : CVString();
}

bool ReadAt(CVFile& file, std::uint64_t at, void* into, std::uint32_t length) {
  return at <= static_cast<std::uint64_t>(INT_MAX) &&
         file.Seek(static_cast<int>(at), VFILE_SEEK_BEGIN) == at &&
         file.Read(into, length) == length;
}

// What the map head of a package file says, after its checks.
struct PackageHead {
  std::uint32_t cityId = 0, format = 0, version = 0;
  std::int32_t left = 0, bottom = 0, right = 0, top = 0;
};

// Reads the header message and the map head of an open package.
bool ReadHead(CVFile& file, std::uint64_t length, std::string& storedDigest, PackageHead& head) {
  unsigned char prefix[36];
  if (!ReadAt(file, 0, prefix, sizeof prefix)) return false;
  storedDigest.assign(reinterpret_cast<const char*>(prefix), 32);
  const std::uint32_t n = le_fields::U32(prefix + 32);
  if (n == 0 || n > kMaxHeaderMessage || n > length - 36) return false;
  std::vector<unsigned char> message(n);
  if (!ReadAt(file, 36, message.data(), n)) return false;
  pb_dezadu_vectordata_PackageHeader header{};
  bool found = false;
  std::uint32_t offset = 0;
  const bool decoded =
      nanopb_decode_vmap_package_header(message.data(), static_cast<int>(n), &header);
  if (decoded) {
    if (const auto* list = PBListOf<pb_dezadu_vectordata_SubDataIndex>(header.sub_data)) {
      for (int i = 0; i < list->GetSize(); ++i) {
        if (list->GetAt(i).kind == 0) {
          found = true;
          offset = list->GetAt(i).offset;
        }
      }
    }
  }
  nanopb_release_vmap_package_header(&header);
  if (!decoded || !found) return false;
  const std::uint64_t at = 36ull + n + offset;
  unsigned char map[kMapHead];
  if (at > length || length - at < kMapHead || !ReadAt(file, at, map, kMapHead)) return false;
  head.format = le_fields::U32(map + 4);
  if (head.format != 2000 && head.format != 3000) return false;
  head.cityId = le_fields::U32(map);
  head.version = le_fields::U32(map + 8);
  head.left = le_fields::I32(map + 44);
  head.bottom = le_fields::I32(map + 48);
  head.right = le_fields::I32(map + 52);
  head.top = le_fields::I32(map + 56);
  return true;
}

// Closes a minizip archive on every path.
struct ArchiveHandle {
  unzFile file = nullptr;
  ~ArchiveHandle() {
    if (file != nullptr) unzClose(file);
  }
};

std::uint64_t VolumeRoom(const std::string& folder) {
  struct statvfs v {};
  if (::statvfs(folder.c_str(), &v) != 0) return 0;
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

std::int64_t RealTime() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The last path component.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What an unpacked archive's search data (in `searchFolder`; empty: the
// archive held none) change in the record of its package.
void TakeArchiveSearch(CQVDCUserdatRecord& r, const std::string& searchFolder) {
  CQVDCUserdatElement& local = r.local;
  local.searchToFetch = 0;
  if (!searchFolder.empty()) {
    local.unpackDirectory = FromUtf8(searchFolder);
    if (local.dataType == 1) {
      local.toFetch = 0;
      local.zipVersion = r.server.zipVersion;
      local.state = QVDC_USERDAT_INSTALLED;
      return;
    }
  }
  local.searchVersion = r.server.searchVersion;
  if (local.toFetch == 0) local.state = QVDC_USERDAT_INSTALLED;
}

}  // namespace

CQVMDOfflineImport::CQVMDOfflineImport() : m_roomProbe(&VolumeRoom), m_clock(&RealTime) {
  m_importLock.Create(nullptr, 1);
  m_queueLock.Create(nullptr, 1);
  m_foldersToldLock.Create(nullptr, 1);
  m_event.CreateEvent(0);
}

CQVMDOfflineImport::~CQVMDOfflineImport() {
  m_run = 0;
  {
    CVMutexGuard lock(m_queueLock);
    m_queue.clear();
  }
  m_event.SetEvent();
  m_thread.Join();
  m_event.CloseEvent();
}

int CQVMDOfflineImport::Init(const CVString& firstFolder, const CVString& secondFolder,
                             CQVDEDataCfg* cfg, IVQVMDOfflineMissions* net, CQVMDFrame* frame,
                             CVMutex* frameLock) {
  if (firstFolder.IsEmpty() || secondFolder.IsEmpty() || cfg == nullptr) return 0;
  m_firstFolder = firstFolder;
  m_secondFolder = secondFolder;
  m_pDataCfg = cfg;
  m_pNet = net;
  m_pFrame = frame;
  m_pFrameLock = frameLock;
  // Folders a scan of an earlier run left behind (it ended inside one).
  CVExtractGuard first;
  if (OpenFirst(first)) CVUnpackFolder::RemoveLeftovers(first, kPrivatePrefix);
  return 1;
}

namespace {

// A folder's path without its trailing slash, which would lead through a
// link at its name.
std::string FolderName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool CQVMDOfflineImport::Refuse(const std::string& path) {
  const std::string where = FolderName(path);
  {
    // Every scan and unpack meets the folder again: the reason is told
    // once, until the folder opens again.
    CVMutexGuard lock(m_foldersToldLock);
    if (!m_foldersTold.insert(where).second) return false;
  }
  struct stat st {};
  const bool link = ::lstat(where.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  CVLog::Log(FromUtf8("offline import: " + where +
                      (link ? " is a link, not the engine's own folder; left alone"
                            : " cannot be opened; nothing imported")));
  return false;
}

bool CQVMDOfflineImport::Opened(const std::string& path) {
  CVMutexGuard lock(m_foldersToldLock);
  m_foldersTold.erase(FolderName(path));
  return true;
}

bool CQVMDOfflineImport::OpenFirst(CVExtractGuard& first) {
  const std::string top = CVCMMap::ToUtf8(m_firstFolder);
  return !top.empty() && (first.OpenOwnRoot(top, true) ? Opened(top) : Refuse(top));
}

bool CQVMDOfflineImport::OpenFolders(const CVString& folder, CVExtractGuard& first,
                                     CVExtractGuard& in) {
  return OpenFirst(first) && OpenIn(first, folder, in);
}

bool CQVMDOfflineImport::OpenIn(CVExtractGuard& first, const CVString& folder, CVExtractGuard& in) {
  const std::string top = CVCMMap::ToUtf8(m_firstFolder);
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

void CQVMDOfflineImport::PutOff(const CVString& name, int city, const std::string& why) {
  AddLog(kLogPutOff, city);
  CVLog::Log(FromUtf8("offline import: " + CVCMMap::ToUtf8(name) +
                      " put off, kept for the next scan: " + why));
}

void CQVMDOfflineImport::SetRoomProbe(RoomProbe probe) {
  m_roomProbe = probe != nullptr ? probe : &VolumeRoom;
}

void CQVMDOfflineImport::SetSettleTime(std::chrono::milliseconds settle) { m_settle = settle; }

void CQVMDOfflineImport::SetClock(WallClock clock) {
  m_clock = clock != nullptr ? clock : &RealTime;
}

bool CQVMDOfflineImport::Settling(const CVFileIdentity& file) const {
  if (file.inode == 0) return false;  // no file was opened
  const std::int64_t now = m_clock.load()();
  // A time ahead of the clock (kept from a copy made on another clock) says
  // nothing of when the file last changed here.
  std::optional<std::int64_t> last;
  for (const std::int64_t at : {file.modified * 1000000000 + file.modifiedNanoseconds,
                                file.changed * 1000000000 + file.changedNanoseconds}) {
    if (at <= now && (!last || at > *last)) last = at;
  }
  return last && now - *last < std::chrono::nanoseconds(m_settle.load()).count();
}

void CQVMDOfflineImport::Post(unsigned wParam, int lParam) {
  vi_map::CVMsg::PostMessage(kMessage, wParam, lParam, nullptr);
}

void CQVMDOfflineImport::AddLog(int /*code*/, int /*cityId*/) {}

int CQVMDOfflineImport::GetQueuedCount() {
  CVMutexGuard lock(m_queueLock);
  return static_cast<int>(m_queue.size());
}

int CQVMDOfflineImport::OnUsrcityImport(int notify, int deleteFailed) {
  m_notify = notify;
  m_delete = deleteFailed;
  OnUsrcityImportZip(1, deleteFailed, 1);
  OnUsrcityImportZip(0, deleteFailed, 1);
  CVMutexGuard lock(m_queueLock);
  if (!m_threadStarted && m_run != 0) {
    m_threadStarted = m_thread.CreateThread(&CQVMDOfflineImport::OfflineUnZipThread, this) != 0;
  }
  // Set under the queue's lock, which the thread holds while it resets the
  // event and takes the queue: the round that takes this request's archives
  // is the one that ends it.
  m_event.SetEvent();
  return 1;
}

int CQVMDOfflineImport::OnUsrcityImportZip(int fromSecond, int deleteFailed, int queue) {
  const CVString& folder = fromSecond != 0 ? m_secondFolder : m_firstFolder;
  if (folder.IsEmpty() || m_pDataCfg == nullptr) return 0;
  CVArray<CVString> names;
  if (CVFile::GetDir(folder, CVString(kArchiveSuffix), names) <= 0) return 0;
  std::vector<Archive> found;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  for (int i = 0; i < names.GetSize(); ++i) {
    const CVString package = PackageOf(names[i]);
    if (package.IsEmpty()) continue;
    CVMutexGuard lock(records.lock);
    CQVDCUserdatRecord* record = records.GetAt(package);
    if (record != nullptr && record->local.importMark == 1) continue;
    if (record != nullptr) record->local.importMark = 1;
    found.push_back({folder, names[i]});
  }
  if (queue == 0) {
    OfflineUnZip(found, deleteFailed);
    return 0;
  }
  CVMutexGuard lock(m_queueLock);
  for (Archive& a : found) {
    bool queued = false;
    for (const Archive& q : m_queue) queued |= q.folder == a.folder && q.name == a.name;
    if (!queued) m_queue.push_back(std::move(a));
  }
  return 0;
}

unsigned int CQVMDOfflineImport::OfflineUnZipThread(void* self) {
  static_cast<CQVMDOfflineImport*>(self)->RunThread();
  return 0;
}

void CQVMDOfflineImport::RunThread() {
  for (;;) {
    m_event.Wait();
    if (m_run == 0) return;
    std::vector<Archive> batch;
    {
      // A request that comes after this wakes the thread for another round;
      // one that came before is served by this one.
      CVMutexGuard lock(m_queueLock);
      m_event.ResetEvent();
      batch.swap(m_queue);
    }
    if (!batch.empty()) {
      OfflineUnZip(batch, m_delete);
      if (m_run == 0) return;
    }
    // One notify scan a round, whatever the archives installed on the way:
    // the caller hears the end of its import once.
    OnUsrcityImportDat(m_notify, m_delete);
  }
}

int CQVMDOfflineImport::OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed) {
  int count = 0;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  for (const Archive& a : archives) {
    if (m_run == 0) break;
    const CVString package = PackageOf(a.name);
    const std::string file = CVCMMap::ToUtf8(a.name);
    CVExtractGuard first, in;
    // A link in place of a folder: nothing is read or written through it.
    if (!OpenFolders(a.folder, first, in)) continue;
    std::string search;
    bool held = false;
    bool unpacked = false;
    bool putOff = false;
    // The archive as its unpacking opened it: only that file is removed.
    CVFileIdentity opened;
    const auto removeArchive = [&] { in.RemoveFile(file, opened.inode != 0 ? &opened : nullptr); };
    {
      // Unpacked into a folder of our own in the offline directory; only
      // what the package may install leaves it, once the whole archive has
      // unpacked and passed its checks.
      // The folder is reached through its own descriptor throughout.
      CVUnpackFolder work(first, kPrivatePrefix);
      std::vector<std::string> extracted;
      putOff = !package.IsEmpty() && !work.IsMade();
      unpacked = !package.IsEmpty() && work.IsMade() &&
                 Unpack(in, file, work.root(), CVCMMap::ToUtf8(m_firstFolder), extracted, putOff,
                        &opened) != 0 &&
                 InstallUnpacked(package, first, work.root(), extracted, held, search, putOff);
    }
    if (!unpacked && putOff) {
      // Queued again by the next import.
      {
        CVMutexGuard lock(records.lock);
        if (CQVDCUserdatRecord* r = records.GetAt(package)) r->local.importMark = 0;
      }
      PutOff(package, 0, "no room to unpack it, or its work folder was in use");
      continue;
    }
    if (!unpacked) {
      AddLog(kLogUnpackFailed, 0);
      if (!package.IsEmpty()) CheckDataFail(package, kSearchPart);
      if (deleteFailed == 1) removeArchive();
      continue;
    }
    int installedCity = -1;
    // With a map package the search data and the record's changes wait for
    // that package's check (InstallOne); without one nothing else decides.
    if (!held) {
      CVMutexGuard lock(records.lock);
      if (CQVDCUserdatRecord* r = records.GetAt(package)) {
        TakeArchiveSearch(*r, search);
        if (r->local.state == QVDC_USERDAT_INSTALLED) installedCity = r->local.cityId;
      }
      records.Save();
    }
    if (installedCity >= 0) {
      AddLog(kLogArchiveInstalled, installedCity);
      Post(kRecordChanged, installedCity);
    }
    removeArchive();
    // Its package waits in the first folder: installed now, before the next
    // archive needs the room, by a scan that tells nobody (the round's
    // notify scan ends the import).
    OnUsrcityImportDat(0, deleteFailed);
    ++count;
  }
  return count;
}

bool CQVMDOfflineImport::InstallUnpacked(const CVString& package, CVExtractGuard& area,
                                         CVExtractGuard& work,
                                         const std::vector<std::string>& extracted, bool& held,
                                         std::string& searchFolder, bool& putOff) {
  const std::string name = CVCMMap::ToUtf8(package);
  const std::string mapName = name + kPackageSuffix;
  std::string map;
  for (const std::string& path : extracted) {
    if (BaseName(path) != mapName) continue;
    // Two of them: which one is meant cannot be told.
    if (!map.empty()) return false;
    map = path;
  }
  const std::vector<std::string> search = CVExtractGuard::SearchFiles(extracted, map);
  if (!map.empty()) {
    // The map package goes beside the installed ones as P.dat_svc, where the
    // package scan checks its head and digest before it installs it; its
    // search data (none: an empty hold) wait for that check, under the
    // digest of the file let out. A file larger than any package has none
    // (and is not read for one); a teardown stops the digest and puts the
    // archive off.
    static_assert(CVHeldSearch::kLargestPackage == kLargestPackage);
    const std::string digest = CVHeldSearch::Digest(work, map, Going());
    if (digest.empty()) {
      putOff = m_run == 0;
      return false;
    }
    const CVHeldSearch::Lock lock(area, "", LockPatience());
    if (!lock.Held()) {
      putOff = true;
      return false;
    }
    if (!CVHeldSearch::Hold(area, "", name, digest, work, search)) return false;
    if (!area.MoveFrom(work, map, mapName)) {
      CVHeldSearch::Drop(area, "", name, digest);
      return false;
    }
    held = true;
    return true;
  }
  if (!search.empty()) {
    // Search data alone: the files beside the first search file, into the
    // package's own search folder (which removing its record empties).
    const std::string to = std::string(kSearchFolder) + name + "/";
    for (const std::string& path : search) {
      if (!area.MoveFrom(work, path, to + BaseName(path))) return false;
    }
    searchFolder = CVCMMap::ToUtf8(m_firstFolder) + to;
  }
  return true;
}

int CQVMDOfflineImport::UnZipExtract(const CVString& archive, const CVString& target,
                                     std::vector<std::string>& extracted) {
  const std::string path = CVCMMap::ToUtf8(archive);
  std::string root = CVCMMap::ToUtf8(target);
  if (path.empty() || root.empty()) return 0;
  if (root.back() != '/') root += '/';
  CVExtractGuard guard, from;
  if (!guard.OpenRoot(root) || !from.AdoptRoot(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    return 0;
  }
  std::vector<std::string> written;
  bool putOff = false;
  const int unpacked = Unpack(from, path, guard, root, written, putOff);
  for (const std::string& name : written) extracted.push_back(root + name);
  return unpacked;
}

int CQVMDOfflineImport::Unpack(CVExtractGuard& from, const std::string& name, CVExtractGuard& guard,
                               const std::string& volume, std::vector<std::string>& written,
                               bool& putOff, CVFileIdentity* opened) {
  if (name.empty() || !guard.IsOpen()) return 0;
  ArchiveHandle zip;
  {
    const int dir = from.OpenFolder("", false);
    if (dir < 0) return 0;
    // A path names the archive itself wherever it lies; a name is looked up
    // in the folder, never through a link.
    zip.file = name.find('/') != std::string::npos
                   ? CVExtractGuard::OpenArchive(name, opened)
                   : CVExtractGuard::OpenArchiveAt(dir, name, opened);
    ::close(dir);
  }
  // Every entry is checked before anything is written; what it holds must
  // then fit on the volume with room to spare, or the archive waits.
  unz_global_info64 global;
  std::uint64_t budget = 0;  // what the check allowed: never more is written
  if (zip.file == nullptr ||
      !CVExtractGuard::ArchiveAllowed(zip.file, CVExtractGuard::kMaxArchiveSize, &budget) ||
      unzGetGlobalInfo64(zip.file, &global) != UNZ_OK) {
    return 0;
  }
  const std::uint64_t free = m_roomProbe(volume);
  const std::uint64_t room = free > kRoomMargin ? free - kRoomMargin : 0;
  if (budget > room) {
    putOff = true;
    return 0;
  }
  std::vector<char> buffer(kCopyBuffer);
  int rc = unzGoToFirstFile(zip.file);
  for (std::uint64_t i = 0; i < global.number_entry; ++i) {
    if (rc != UNZ_OK ||
        !guard.ExtractCurrent(zip.file, buffer.data(), static_cast<unsigned>(buffer.size()),
                              written, &budget, Going())) {
      putOff = guard.fault() == CVExtractGuard::Fault::kWrite ||
               guard.fault() == CVExtractGuard::Fault::kTaken ||
               guard.fault() == CVExtractGuard::Fault::kStopped;
      return 0;
    }
    rc = unzGoToNextFile(zip.file);
  }
  return 1;
}

void CQVMDOfflineImport::CheckDataFail(const CVString& name, int part) {
  if (m_pDataCfg == nullptr) return;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  int city = -1;
  {
    CVMutexGuard lock(records.lock);
    CQVDCUserdatRecord* r = records.GetAt(name);
    if (r == nullptr || Installed(*r)) return;
    CQVDCUserdatElement& local = r->local;
    if (part == kMapPart) {
      local.toFetch = local.size;
      local.fetched = 0;
      local.percent = 0;
      local.version = 0;
      local.targetVersion = 0;
    } else if (local.dataType == 1) {
      local.toFetch = local.zipSize;
      local.fetched = 0;
      local.zipVersion = 0;
    } else {
      local.searchToFetch = local.searchSize;
      local.searchFetched = 0;
    }
    local.state = QVDC_USERDAT_CHECK_FAILED;
    records.Save();
    city = local.cityId;
  }
  Post(kRecordChanged, city);
}

bool CQVMDOfflineImport::Installed(const CQVDCUserdatRecord& record) const {
  return record.local.state == QVDC_USERDAT_INSTALLED &&
         CVFile::IsFileExist(
             (m_firstFolder + record.local.packageName + kInstalledSuffix).GetBuffer()) != 0;
}

namespace {

using Prepared = CQVMDOfflineImport::Prepared;
using EPrepared = CQVMDOfflineImport::EPrepared;

Prepared Refused() { return Prepared{}; }

Prepared PutOffBecause(std::string why) {
  Prepared out;
  out.verdict = EPrepared::kPutOff;
  out.why = std::move(why);
  return out;
}

// Why a file could not be brought into a work folder, when that is no
// verdict on the file.
Prepared NotWritten(const CVExtractGuard& work) {
  switch (work.fault()) {
    case CVExtractGuard::Fault::kTaken:
      return PutOffBecause("a name in its work folder was taken by someone else");
    case CVExtractGuard::Fault::kSource:
      return PutOffBecause("it changed while it was copied (still being written?)");
    case CVExtractGuard::Fault::kStopped: return PutOffBecause("the import was stopped");
    default: return PutOffBecause("its copy could not be written (no room, or a failing disk)");
  }
}

// Takes the identity of an open file into `into` when it goes: the file as
// its reader leaves it, whichever way the reading ended.
class IdentityAtEnd {
 public:
  IdentityAtEnd(int fd, CVFileIdentity* into) : m_fd(fd), m_into(into) {}
  ~IdentityAtEnd() {
    struct stat st {};
    if (m_into != nullptr && ::fstat(m_fd, &st) == 0) *m_into = CVFileIdentity::Of(st);
  }
  IdentityAtEnd(const IdentityAtEnd&) = delete;
  IdentityAtEnd& operator=(const IdentityAtEnd&) = delete;

 private:
  int m_fd;
  CVFileIdentity* m_into;
};

std::string RoomText(std::uint64_t needed, std::uint64_t free) {
  return "its copy needs " + std::to_string(needed) + " bytes free on the data volume, " +
         std::to_string(free) + " are";
}

}  // namespace

CQVMDOfflineImport::Prepared CQVMDOfflineImport::OnUsrcityMapMerge(
    const CVString& name, CVExtractGuard& folder, CVExtractGuard& first, CVExtractGuard& work,
    std::string* digest, CVFileIdentity* seen, CVFileIdentity* left) {
  const std::string staged = CVCMMap::ToUtf8(name) + kInstalledSuffix;
  // The user's file is opened once, and only when that open is of a plain
  // file (a pipe or device in its place would block or never end, a link
  // lead elsewhere); from then on only that descriptor is read, and no
  // further than the size that open saw, into a copy nobody else can write,
  // so that what is checked, digested and moved into place is one content.
  std::uint64_t size = 0;
  const CVDescriptor user(folder.OpenFile(CVCMMap::ToUtf8(name) + kPackageSuffix, &size));
  if (!user || !work.IsOpen()) return Refused();
  struct stat st {};
  if (seen != nullptr && ::fstat(user.get(), &st) == 0) *seen = CVFileIdentity::Of(st);
  // Declared after `user`, so taken while it is still open: whatever a
  // writer did to the file until the last read of it shows there.
  const IdentityAtEnd leaving(user.get(), left);
  // A file refused before its copy is read no further, not even for a
  // digest when search data wait for its name: it cannot be a package, so
  // it brought none (InstallOne drops its name's holds without one).
  const auto refused = [] { return Refused(); };
  if (size > kLargestPackage) return refused();
  char first_byte = 0;
  if (::pread(user.get(), &first_byte, 1, 0) != 1) first_byte = 0;
  const std::uint64_t free = m_roomProbe(CVCMMap::ToUtf8(m_firstFolder));
  if (first_byte != '*') {
    // A whole package: its head is read where it lies before anything is
    // copied, so a file that cannot be a package costs a few bytes.
    PackageHead head;
    std::string stored;
    CVFile view;
    if (size < kSmallestPackage || view.OpenDescriptor(user.get(), VFILE_MODE_READ) == 0 ||
        !ReadHead(view, size, stored, head)) {
      return refused();
    }
    view.Close();
    if (free < size) return PutOffBecause(RoomText(size, free));
    Prepared out;
    out.fd = work.CopyIn(user.get(), size, staged, digest, Going());
    if (out.fd < 0) return NotWritten(work);
    out.verdict = EPrepared::kReady;
    return out;
  }
  // A patch is merged with the installed package into the staged file from
  // its copy beside it: the patch merged is the one whose digest a hold is
  // matched with. The user's patch stays where it is, so a merge that fails
  // loses nothing. Room is needed for the patch's copy and the package it
  // makes, which is about the installed one and the patch.
  std::uint64_t installedSize = 0;
  const CVDescriptor installed(first.OpenFile(staged, &installedSize));
  if (!installed) return refused();
  const std::uint64_t needed = size + installedSize + size;
  if (free < needed) return PutOffBecause(RoomText(needed, free));
  const CVDescriptor patch(
      work.CopyIn(user.get(), size, CVCMMap::ToUtf8(name) + kPatchSuffix, digest, Going()));
  if (!patch) return NotWritten(work);
  Prepared out;
  out.fd = work.CreateFile(staged);
  if (out.fd < 0) return NotWritten(work);
  if (m_pFrameLock != nullptr && m_pFrame != nullptr) {
    CVMutexGuard lock(*m_pFrameLock);
    if (m_pFrame->GetName() == name) m_pFrame->Release();
  }
  CVFile base, from, into;
  bool unwritten = false;
  const bool merged =
      base.OpenDescriptor(installed.get(), VFILE_MODE_READ) != 0 &&
      from.OpenDescriptor(patch.get(), VFILE_MODE_READ) != 0 &&
      into.OpenDescriptor(out.fd, VFILE_MODE_READWRITE) != 0 &&
      _korva_framework::HandleBasemapMerge(base, from, into, &unwritten, Going()) != 0;
  if (!merged) {
    ::close(out.fd);
    work.RemoveFile(staged);
    if (m_run == 0) return PutOffBecause("the import was stopped");
    // Room that ran out while the package was merged says nothing of the
    // patch, which waits like a copy that could not be written.
    if (unwritten) {
      return PutOffBecause("its merged package could not be written (no room, or a failing disk)");
    }
    return Refused();
  }
  out.verdict = EPrepared::kReady;
  return out;
}

CVHeldSearch::Patience CQVMDOfflineImport::LockPatience() {
  return CVHeldSearch::Patience(Going());
}

std::function<bool()> CQVMDOfflineImport::Going() const {
  return [this] { return m_run.load() != 0; };
}

void CQVMDOfflineImport::DropUnclaimedSearch(CVExtractGuard& area,
                                             const CVHeldSearch::Patience& patience) {
  // Without the second folder nobody can tell what still waits there.
  CVExtractGuard second;
  if (!OpenIn(area, m_secondFolder, second)) return;
  const CVHeldSearch::Lock lock(area, "", patience);
  if (!lock.Held()) return;
  CVHeldSearch::DropUnclaimed(area, "", [&](const std::string& package) {
    const std::string svc = package + kPackageSuffix;
    return area.Exists(svc) || second.Exists(svc);
  });
}

void CQVMDOfflineImport::DropHoldsOfRefused(CVExtractGuard& area, const std::string& package,
                                            const CVFileIdentity& refused,
                                            const CVHeldSearch::Patience& patience) {
  CVExtractGuard second;
  if (!OpenIn(area, m_secondFolder, second)) return;
  const CVHeldSearch::Lock lock(area, "", patience);
  if (!lock.Held()) return;
  // Under the lock no package of the name is let out with a hold: a file of
  // the name found now, other than the one refused, may be what the holds
  // wait for.
  const std::string svc = package + kPackageSuffix;
  const auto another = [&](CVExtractGuard& folder) {
    if (!folder.Exists(svc)) return false;
    const CVDescriptor file(folder.OpenFile(svc));
    struct stat st {};
    return !file || ::fstat(file.get(), &st) != 0 || !(CVFileIdentity::Of(st) == refused);
  };
  if (!another(area) && !another(second)) CVHeldSearch::DropAll(area, "", package);
}

void CQVMDOfflineImport::RecallRefusals(CVExtractGuard& in, bool second, int deleteFailed) {
  const CVDescriptor listed(in.OpenFolder("", false));
  for (auto it = m_refusedFiles.begin(); it != m_refusedFiles.end();) {
    const auto& [where, identity] = *it;
    struct stat st {};
    bool stays = where.first != second;
    if (!stays && listed &&
        ::fstatat(listed.get(), where.second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        CVFileIdentity::Of(st) == identity) {
      stays = deleteFailed != 1 || !in.RemoveFile(where.second, &identity);
    }
    it = stays ? std::next(it) : m_refusedFiles.erase(it);
  }
}

int CQVMDOfflineImport::OnUsrcityImportDat(int notify, int deleteFailed) {
  // The holds' lock held elsewhere is waited for once in the whole scan,
  // whichever of its steps meet it.
  return OnUsrcityImportDat(notify, deleteFailed, LockPatience());
}

int CQVMDOfflineImport::OnUsrcityImportDat(int notify, int deleteFailed,
                                           const CVHeldSearch::Patience& patience) {
  int installed = 0;
  {
    CVMutexGuard lock(m_importLock);
    if (m_firstFolder.IsEmpty() || m_secondFolder.IsEmpty() || m_pDataCfg == nullptr) return 0;
    const CVString folder = notify != 0 ? m_secondFolder : m_firstFolder;
    CVExtractGuard first, in;
    std::vector<std::string> names;
    if (OpenFolders(folder, first, in)) {
      DropUnclaimedSearch(first, patience);
      const bool second = notify != 0;
      RecallRefusals(in, second, deleteFailed);
      std::vector<std::string> entries;
      in.ListEntries("", entries);
      const std::string suffix = kPackageSuffix;
      for (std::string& entry : entries) {
        if (entry.size() >= suffix.size() &&
            entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            m_refusedFiles.count({second, entry}) == 0) {
          names.push_back(std::move(entry));
        }
      }
    }
    if (names.empty()) {
      if (notify == 0) return 0;
      Post(kScanDone, 0);
    } else {
      if (notify != 0) Post(kFilesFound, static_cast<int>(names.size()));
      for (const std::string& name : names) {
        if (InstallOne(first, in, FromUtf8(name), notify, deleteFailed, installed, patience) < 0) {
          break;
        }
      }
      if (notify != 0) Post(kScanDone, installed);
    }
  }
  if (notify != 0) OnUsrcityImportDat(0, deleteFailed, patience);
  return installed;
}

int CQVMDOfflineImport::InstallOne(CVExtractGuard& area, CVExtractGuard& in, const CVString& file,
                                   int notify, int deleteFailed, int& installed,
                                   const CVHeldSearch::Patience& patience) {
  const CVString name = PackageOf(file);
  if (name.IsEmpty() || file != name + kPackageSuffix) return 0;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CQVDCDirectory& directory = m_pDataCfg->directory;
  int knownCity = 0;
  bool hasRecord = false;
  {
    CVMutexGuard lock(records.lock);
    if (const CQVDCUserdatRecord* r = records.GetAt(name)) {
      if (r->local.percent != 100) return 0;
      knownCity = r->local.cityId;
      hasRecord = true;
    }
  }
  const std::string userFile = CVCMMap::ToUtf8(file);
  // The package is checked and installed from a private copy in a folder of
  // our own: the file that is moved into place is the content whose head
  // and digest were read, and the user's file stays untouched until it is
  // installed.
  const std::string package = CVCMMap::ToUtf8(name);
  const std::string staged = package + kInstalledSuffix;
  CVUnpackFolder work(area, kPrivatePrefix);
  // Search data an archive brought with this very content wait for its
  // verdict: taken in with it, dropped when it is refused. A file that is
  // only put off (not yet checked, or not moved) keeps them waiting. The
  // digest that matches them (of the package read, or of the patch merged)
  // is taken during the copy, only when something waits for this name.
  const bool holding = CVHeldSearch::Holds(area, "", package);
  std::string digest;
  // The user's file as opened: removing it never takes another file put
  // at its name since (a newer download, say).
  CVFileIdentity seen;
  const auto dropSearch = [&] {
    if (!holding) return;
    // Refused before its copy, the file was read no further: it brought no
    // search data, and what waits for its name waits for a package that is
    // not there.
    if (digest.empty()) {
      if (seen.inode != 0) DropHoldsOfRefused(area, package, seen, patience);
      return;
    }
    const CVHeldSearch::Lock lock(area, "", patience);
    if (lock.Held()) CVHeldSearch::Drop(area, "", package, digest);
  };
  const auto removeUserFile = [&] { in.RemoveFile(userFile, seen.inode != 0 ? &seen : nullptr); };
  // A refusal is remembered (the file as opened), not answered by removing
  // the file: without the delete flag the file is the caller's to keep, the
  // SDK's extracted copy included. The scans that follow skip it while its
  // name holds that very file, so it is reported once.
  const auto remember = [&] {
    if (seen.inode != 0) m_refusedFiles[{notify != 0, userFile}] = seen;
  };
  // The user's file when the import was done reading it.
  CVFileIdentity left;
  // A refusal is a verdict only on a file that holds still: one that fails
  // its check a moment after its last change may be one a writer is not
  // done with, and is looked at again by a later scan.
  const auto settling = [&] {
    if (!Settling(left)) return false;
    PutOff(name, knownCity,
           "it fails its check but last changed less than " +
               std::to_string(m_settle.load().count()) + " ms ago (still being written?)");
    return true;
  };
  // `log` (none: -1) is the statistics event of a refusal.
  const auto reject = [&](int log = -1) {
    if (settling()) return 0;
    if (log >= 0) AddLog(log, knownCity);
    remember();
    dropSearch();
    if (deleteFailed == 1) removeUserFile();
    CheckDataFail(name, kMapPart);
    return 0;
  };
  if (!work.IsMade()) {
    PutOff(name, knownCity, "no work folder can be made in the data folder");
    return 0;
  }
  const Prepared prepared =
      OnUsrcityMapMerge(name, in, area, work.root(), holding ? &digest : nullptr, &seen, &left);
  if (prepared.verdict == EPrepared::kPutOff) {
    PutOff(name, knownCity, prepared.why);
    return 0;
  }
  // What was read of a file that changed meanwhile is no content of it to
  // judge or install, whatever it holds.
  if (left != seen) {
    if (prepared.fd >= 0) ::close(prepared.fd);
    PutOff(name, knownCity, "it changed while it was read (still being written?)");
    return 0;
  }
  if (prepared.verdict != EPrepared::kReady) return reject(kLogPrepareFailed);
  PackageHead head;
  std::string stored, computed;
  std::uint64_t length = 0;
  {
    // Read through the descriptor the copy was written by.
    CVFile copy;
    const bool opened = copy.OpenDescriptor(prepared.fd, VFILE_MODE_READ) != 0;
    ::close(prepared.fd);
    if (!opened) return 0;
    length = copy.GetLength();
    if (length < kSmallestPackage) {
      copy.Close();
      return reject();
    }
    const bool ok = length <= kLargestPackage && ReadHead(copy, length, stored, head) &&
                    QVDCSampledDigest(copy, static_cast<std::uint32_t>(length), 32, computed);
    copy.Close();
    if (!ok) return reject();
  }
  const int city = static_cast<int>(head.cityId);
  if (computed != stored) {
    if (settling()) return 0;
    AddLog(kLogDigestMismatch, city);
    remember();
    dropSearch();
    CheckDataFail(name, kMapPart);
    if (notify == 0) {
      CVMutexGuard dirLock(directory.lock);
      if (directory.GetAt(city) != nullptr) {
        CVMutexGuard lock(records.lock);
        CQVDCUserdatRecord* r = records.GetAt(city);
        if (r != nullptr && !Installed(*r)) r->local.state = QVDC_USERDAT_CHECK_FAILED;
        if (records.Save() == 0) return -1;
        Post(kRecordChanged, city);
      }
    }
    if (deleteFailed == 1) removeUserFile();
    return 0;
  }

  CQVDCDirectoryRecord entry;
  {
    CVMutexGuard dirLock(directory.lock);
    const CQVDCDirectoryRecord* found = directory.GetAt(city);
    if (found == nullptr) {
      if (!settling()) dropSearch();
      return 0;
    }
    entry = *found;
  }
  // The file's name says where it goes, its head which city it holds: a
  // package of another city under this name would replace this city's map.
  if (entry.pinyin != name || (hasRecord && knownCity != city)) return reject();
  // The holds are locked from before the move until their search data are
  // in: a lock held elsewhere for too long puts the package off before
  // anything changed.
  std::optional<CVHeldSearch::Lock> holds;
  if (holding) {
    holds.emplace(area, "", patience);
    if (!holds->Held()) {
      PutOff(name, city, "the held search data are locked by another user");
      return 0;
    }
  }
  if (m_pNet != nullptr) m_pNet->RemoveMission(entry);

  // Moved into place before the record says installed: a move that fails
  // leaves the record (and the installed package) as they were.
  bool moved = false;
  if (m_pFrameLock != nullptr) {
    CVMutexGuard lock(*m_pFrameLock);
    if (m_pFrame != nullptr && m_pFrame->GetName() == name) m_pFrame->Release();
    moved = area.MoveFrom(work.root(), staged, staged);
  } else {
    moved = area.MoveFrom(work.root(), staged, staged);
  }
  if (!moved) return 0;
  removeUserFile();
  area.RemoveFile(package + kPatchSuffix);
  // Only now do the search data that came with the package replace the old.
  const std::string searchFolder = std::string(kSearchFolder) + package + "/";
  CVHeldSearch::TakeInResult search = CVHeldSearch::kNothingHeld;
  if (holds) {
    search = CVHeldSearch::TakeIn(area, "", package, digest, searchFolder);
    holds.reset();
  }
  const bool fromArchive =
      search == CVHeldSearch::kTakenIn || search == CVHeldSearch::kNoSearchData;
  if (fromArchive) AddLog(kLogArchiveInstalled, city);

  int searchToFetch = 0;
  {
    CVMutexGuard lock(records.lock);
    CQVDCUserdatRecord* r = records.GetAt(city);
    CQVDCUserdatRecord made;
    if (r == nullptr) {
      made.local.cityId = entry.id;
      made.local.name = entry.name;
      made.local.packageName = entry.pinyin;
      made.local.hText = entry.alias;
      made.local.level = entry.level;
      made.local.x = entry.centerX;
      made.local.y = entry.centerY;
    }
    CQVDCUserdatRecord& record = r != nullptr ? *r : made;
    if (fromArchive) {
      TakeArchiveSearch(record, search == CVHeldSearch::kTakenIn
                                    ? CVCMMap::ToUtf8(m_firstFolder) + searchFolder
                                    : std::string());
    }
    CQVDCUserdatElement& local = record.local;
    record.format = static_cast<int>(head.format);
    record.bounds = CVRect(head.left, head.top, head.right, head.bottom);
    local.version = static_cast<int>(head.version);
    local.size = static_cast<int>(length);
    local.toFetch = local.fetched = local.targetVersion = 0;
    local.percent = 100;
    local.note = 0;
    if (local.searchToFetch == 0) local.state = QVDC_USERDAT_INSTALLED;
    record.server.version = static_cast<int>(head.version);
    record.server.size = static_cast<int>(length);
    record.server.percent = 100;
    record.server.note = 0;
    record.Update();
    if (r == nullptr) records.records.InsertAt(0, made);
    searchToFetch = local.searchToFetch;
    if (records.Save() == 0) {
      AddLog(kLogInstalled, city);
      if (searchToFetch == 0 && notify == 0) Post(kRecordChanged, city);
      return -1;
    }
  }
  AddLog(kLogInstalled, city);
  if (searchToFetch == 0 && notify == 0) Post(kRecordChanged, city);
  ++installed;
  if (notify != 0) Post(kInstalled, installed);
  return 1;
}

}  // namespace _korva_vi
