#include "engine/data/offline/CQVMDOfflineImport.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <thread>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/package_digest.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/HandleBasemapMerge.h"
#include "engine/data/le_fields.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

const char kArchiveSuffix[] = ".zip_svc";
const char kPackageSuffix[] = ".dat_svc";
const char kPatchSuffix[] = ".dat_seg";
const char kInstalledSuffix[] = ".dat";

constexpr std::uint32_t kSmallestPackage = 256;
constexpr std::uint32_t kMapHead = 256;
constexpr std::uint32_t kMaxHeaderMessage = 1u << 20;
constexpr std::size_t kMaxEntryName = 256;
constexpr std::uint64_t kMaxEntrySize = 4ull << 30;
constexpr std::uint64_t kMaxArchiveSize = 8ull << 30;
constexpr std::uint64_t kMaxEntries = 65536;
constexpr std::uint32_t kCopyBuffer = 204800;

std::string Utf8(const CVString& s) {
  std::string out;
  const int n = s.GetLength();
  if (n == 0) return out;
  std::vector<char> buffer(static_cast<std::size_t>(n) * 4 + 1);
  const int written = CVCMMap::UnicodeToUtf8(s, buffer.data(), static_cast<int>(buffer.size()));
  if (written > 0) out.assign(buffer.data(), static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

CVString FromUtf8(const std::string& s) {
  return CVCMMap::Utf8ToUnicode(s.c_str(), static_cast<unsigned>(s.size()));
}

// P: the name up to its first '.'; empty when it is no package name.
CVString PackageOf(const CVString& file) {
  const int dot = file.Find('.');
  const CVString stem = dot < 0 ? file : file.Left(dot);
  return QVDCIsPackageName(stem) ? stem : CVString();
}

bool Remove(const CVString& path) { return CVFile::Remove(path.GetBuffer()) != 0; }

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

// An archive entry's checks, before anything is written.
bool EntryAllowed(const std::string& name, const unz_file_info64& info) {
  if (name.empty() || name.size() > kMaxEntryName || name.front() == '/' ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string part =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == ".." || part == "." || (part.empty() && slash != std::string::npos)) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Unix modes live in the high half of the external attributes of entries
  // made on Unix (host 3): only plain files and folders are taken.
  const unsigned host = static_cast<unsigned>(info.version >> 8);
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
  if (host == 3 && mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) return false;
  return info.uncompressed_size <= kMaxEntrySize;
}

// Closes a minizip archive on every path.
struct ArchiveHandle {
  unzFile file = nullptr;
  ~ArchiveHandle() {
    if (file != nullptr) unzClose(file);
  }
};

}  // namespace

CQVMDOfflineImport::CQVMDOfflineImport() {
  m_importLock.Create(nullptr, 1);
  m_queueLock.Create(nullptr, 1);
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
  return 1;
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
  {
    CVMutexGuard lock(m_queueLock);
    if (!m_threadStarted && m_run != 0) {
      m_threadStarted = m_thread.CreateThread(&CQVMDOfflineImport::OfflineUnZipThread, this) != 0;
    }
  }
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
      CVMutexGuard lock(m_queueLock);
      if (m_queue.empty()) m_event.ResetEvent();
      batch.swap(m_queue);
    }
    if (batch.empty()) {
      OnUsrcityImportDat(m_notify, m_delete);
      continue;
    }
    OfflineUnZip(batch, m_delete);
    if (m_run == 0) return;
    OnUsrcityImportDat(m_notify, m_delete);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int CQVMDOfflineImport::OfflineUnZip(const std::vector<Archive>& archives, int deleteFailed) {
  int count = 0;
  // The folder above the package folders: the first folder up to "vmp".
  const int vmp = m_firstFolder.Find("vmp");
  const CVString target = vmp < 0 ? CVString() : m_firstFolder.Left(vmp);
  CQVDCUserdat& records = m_pDataCfg->userdat;
  for (const Archive& a : archives) {
    if (m_run == 0) break;
    const CVString path = a.folder + a.name;
    const CVString package = PackageOf(a.name);
    std::vector<std::string> extracted;
    if (package.IsEmpty() || UnZipExtract(path, target, extracted) == 0) {
      AddLog(kLogUnpackFailed, 0);
      if (!package.IsEmpty()) CheckDataFail(package, kSearchPart);
      for (const std::string& p : extracted) Remove(FromUtf8(p));
      if (deleteFailed == 1) Remove(path);
      continue;
    }
    std::string search;
    for (const std::string& p : extracted) {
      if (p.find(".poi") != std::string::npos || p.find(".p") != std::string::npos) {
        search = p;
        break;
      }
    }
    int installedCity = -1;
    {
      CVMutexGuard lock(records.lock);
      if (CQVDCUserdatRecord* r = records.GetAt(package)) {
        CQVDCUserdatElement& local = r->local;
        local.searchToFetch = 0;
        if (!search.empty()) {
          local.unpackDirectory = FromUtf8(search.substr(0, search.rfind('/') + 1));
          if (local.dataType == 1) {
            local.toFetch = 0;
            local.zipVersion = r->server.zipVersion;
            local.state = QVDC_USERDAT_INSTALLED;
          } else {
            local.searchVersion = r->server.searchVersion;
            if (local.toFetch == 0) local.state = QVDC_USERDAT_INSTALLED;
          }
        } else {
          local.searchVersion = r->server.searchVersion;
          if (local.toFetch == 0) local.state = QVDC_USERDAT_INSTALLED;
        }
        if (local.state == QVDC_USERDAT_INSTALLED) installedCity = local.cityId;
      }
      records.Save();
    }
    if (installedCity >= 0) {
      AddLog(kLogArchiveInstalled, installedCity);
      Post(kRecordChanged, installedCity);
    }
    Remove(path);
    OnUsrcityImportDat(m_notify, deleteFailed);
    ++count;
  }
  return count;
}

int CQVMDOfflineImport::UnZipExtract(const CVString& archive, const CVString& target,
                                     std::vector<std::string>& extracted) {
  const std::string path = Utf8(archive);
  std::string root = Utf8(target);
  if (path.empty() || root.empty()) return 0;
  ArchiveHandle zip;
  zip.file = unzOpen64(path.c_str());
  unz_global_info64 global;
  if (zip.file == nullptr || unzGetGlobalInfo64(zip.file, &global) != UNZ_OK ||
      global.number_entry > kMaxEntries) {
    return 0;
  }
  if (root.back() != '/') root += '/';
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return 0;

  // First pass: every entry is checked before anything is written.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  std::uint64_t total = 0;
  for (int rc = unzGoToFirstFile(zip.file); rc == UNZ_OK; rc = unzGoToNextFile(zip.file)) {
    unz_file_info64 info;
    char name[2561];
    if (unzGetCurrentFileInfo64(zip.file, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        info.size_filename >= sizeof name) {
      return 0;
    }
    const std::string entry(name, info.size_filename);
    if (!EntryAllowed(entry, info)) return 0;
    total += info.uncompressed_size;
    if (total > kMaxArchiveSize) return 0;
    const fs::path out = fs::weakly_canonical(base / entry, ec);
    if (ec) return 0;
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), out.begin(), out.end());
    if (end != base.end()) return 0;  // leaves the target
    entries.emplace_back(entry, entry.back() == '/');
    if (entries.size() > kMaxEntries) return 0;
  }
  if (entries.size() != global.number_entry) return 0;

  std::vector<char> buffer(kCopyBuffer);
  int rc = unzGoToFirstFile(zip.file);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (rc != UNZ_OK) return 0;
    const auto& [entry, folder] = entries[i];
    const fs::path out = base / entry;
    if (folder) {
      fs::create_directories(out, ec);
      if (ec) return 0;
    } else {
      fs::create_directories(out.parent_path(), ec);
      if (ec) return 0;
      unz_file_info64 info;
      if (unzGetCurrentFileInfo64(zip.file, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
          unzOpenCurrentFile(zip.file) != UNZ_OK) {
        return 0;
      }
      Remove(FromUtf8(root + "tmp.dat"));
      extracted.push_back(out.string());
      CVFile file;
      bool ok = file.Open(FromUtf8(out.string()), VFILE_MODE_READWRITE | VFILE_MODE_CREATE) != 0;
      std::uint64_t written = 0;
      while (ok) {
        const int n =
            unzReadCurrentFile(zip.file, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0) break;
        written += n > 0 ? static_cast<std::uint64_t>(n) : 0;
        ok = n > 0 && written <= info.uncompressed_size &&
             file.Write(buffer.data(), static_cast<unsigned long>(n)) ==
                 static_cast<unsigned long>(n);
      }
      ok = unzCloseCurrentFile(zip.file) == UNZ_OK && ok && written == info.uncompressed_size;
      file.Close();
      if (!ok) return 0;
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
    if (r == nullptr) return;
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

int CQVMDOfflineImport::OnUsrcityMapMerge(const CVString& name, const CVString& folder) {
  const CVString package = folder + name + kPackageSuffix;
  char first = 0;
  {
    CVFile file;
    if (file.Open(package, VFILE_MODE_READ) == 0) return 0;
    if (file.Read(&first, 1) != 1 || first != '*') return 1;
  }
  const CVString patch = folder + name + kPatchSuffix;
  if (CVFile::Replace(package.GetBuffer(), patch.GetBuffer()) == 0) return 0;
  if (m_pFrameLock != nullptr && m_pFrame != nullptr) {
    CVMutexGuard lock(*m_pFrameLock);
    if (m_pFrame->GetName() == name) m_pFrame->Release();
  }
  const int merged = _korva_framework::HandleBasemapMerge(m_firstFolder + name + kInstalledSuffix,
                                                          patch, package, nullptr);
  Remove(patch);
  if (merged == 0) Remove(package);
  return merged;
}

int CQVMDOfflineImport::OnUsrcityImportDat(int notify, int deleteFailed) {
  int installed = 0;
  {
    CVMutexGuard lock(m_importLock);
    if (m_firstFolder.IsEmpty() || m_secondFolder.IsEmpty() || m_pDataCfg == nullptr) return 0;
    const CVString folder = notify != 0 ? m_secondFolder : m_firstFolder;
    CVArray<CVString> names;
    CVFile::GetDir(folder, CVString(kPackageSuffix), names);
    if (names.GetSize() == 0) {
      if (notify == 0) return 0;
      Post(kScanDone, 0);
    } else {
      if (notify != 0) Post(kFilesFound, names.GetSize());
      for (int i = 0; i < names.GetSize(); ++i) {
        if (InstallOne(folder, names[i], notify, deleteFailed, installed) < 0) break;
      }
      if (notify != 0) Post(kScanDone, installed);
    }
  }
  if (notify != 0) OnUsrcityImportDat(0, deleteFailed);
  return installed;
}

int CQVMDOfflineImport::InstallOne(const CVString& folder, const CVString& file, int notify,
                                   int deleteFailed, int& installed) {
  const CVString name = PackageOf(file);
  if (name.IsEmpty() || file != name + kPackageSuffix) return 0;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CQVDCDirectory& directory = m_pDataCfg->directory;
  int knownCity = 0;
  {
    CVMutexGuard lock(records.lock);
    if (const CQVDCUserdatRecord* r = records.GetAt(name)) {
      if (r->local.percent != 100) return 0;
      knownCity = r->local.cityId;
    }
  }
  if (OnUsrcityMapMerge(name, folder) == 0) {
    AddLog(kLogPrepareFailed, knownCity);
    CheckDataFail(name, kMapPart);
    return 0;
  }
  const CVString path = folder + file;
  const auto reject = [&] {
    if (deleteFailed == 1) Remove(path);
    CheckDataFail(name, kMapPart);
    return 0;
  };
  PackageHead head;
  std::string stored, computed;
  std::uint64_t length = 0;
  {
    CVFile package;
    if (package.Open(path, VFILE_MODE_READ) == 0) return 0;
    length = package.GetLength();
    if (length < kSmallestPackage) {
      package.Close();
      return reject();
    }
    const bool ok = length <= 0x7FFFFFFFu && ReadHead(package, length, stored, head) &&
                    QVDCSampledDigest(package, static_cast<std::uint32_t>(length), 32, computed);
    package.Close();
    if (!ok) return reject();
  }
  const int city = static_cast<int>(head.cityId);
  if (computed != stored) {
    AddLog(kLogDigestMismatch, city);
    CheckDataFail(name, kMapPart);
    if (notify == 0) {
      CVMutexGuard dirLock(directory.lock);
      if (directory.GetAt(city) != nullptr) {
        CVMutexGuard lock(records.lock);
        if (CQVDCUserdatRecord* r = records.GetAt(city)) r->local.state = QVDC_USERDAT_CHECK_FAILED;
        if (records.Save() == 0) return -1;
        Post(kRecordChanged, city);
      }
    }
    if (deleteFailed == 1) Remove(path);
    return 0;
  }

  CQVDCDirectoryRecord entry;
  {
    CVMutexGuard dirLock(directory.lock);
    const CQVDCDirectoryRecord* found = directory.GetAt(city);
    if (found == nullptr) return 0;
    entry = *found;
  }
  if (m_pNet != nullptr) m_pNet->RemoveMission(entry);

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
    CQVDCUserdatRecord& target = r != nullptr ? *r : made;
    CQVDCUserdatElement& local = target.local;
    target.format = static_cast<int>(head.format);
    target.bounds = CVRect(head.left, head.top, head.right, head.bottom);
    local.version = static_cast<int>(head.version);
    local.size = static_cast<int>(length);
    local.toFetch = local.fetched = local.targetVersion = 0;
    local.percent = 100;
    local.note = 0;
    if (local.searchToFetch == 0) local.state = QVDC_USERDAT_INSTALLED;
    target.server.version = static_cast<int>(head.version);
    target.server.size = static_cast<int>(length);
    target.server.percent = 100;
    target.server.note = 0;
    target.Update();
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

  bool moved = false;
  if (m_pFrameLock != nullptr) {
    CVMutexGuard lock(*m_pFrameLock);
    if (m_pFrame != nullptr && m_pFrame->GetName() == name) m_pFrame->Release();
    moved = CVFile::Replace(path.GetBuffer(),
                            (m_firstFolder + name + kInstalledSuffix).GetBuffer()) != 0;
  } else {
    moved = CVFile::Replace(path.GetBuffer(),
                            (m_firstFolder + name + kInstalledSuffix).GetBuffer()) != 0;
  }
  if (!moved) return 0;
  Remove(m_firstFolder + name + kPatchSuffix);
  ++installed;
  if (notify != 0) Post(kInstalled, installed);
  return 1;
}

}  // namespace _korva_vi
