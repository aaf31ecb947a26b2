/*
 * Keeps the list of offline indoor packages in step with their directory and routes lookups to the
 * package reader. Init hands the directory to the configuration, imports packages, then starts the
 * reader on the renamed files. A lookup first collects package names by rectangle under the
 * configuration lock, then asks m_frame for one name at a time under m_packageLock; the first hit
 * ends the search. The record list lives in the configuration, so each use of it goes through
 * IDRCfgLock.
 */
#include "engine/traffic_indoor/indoor/CQVDEDataIDRVMP.h"

#include <string>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

namespace {

constexpr std::int32_t kImportedFormat = 2000;

// Holds the configuration owner's indoor lock for a scope.
class IDRCfgLock {
 public:
  // A null configuration is accepted: nothing is locked and Get gives null, which the callers
  // treat as no record list.
  explicit IDRCfgLock(CQVDEDataCfg* cfg) : m_cfg(cfg) {
    if (m_cfg != nullptr) m_cfg->lockIDRCfg();
  }
  ~IDRCfgLock() {
    if (m_cfg != nullptr) m_cfg->unlockIDRCfg();
  }
  // A copy would unlock the same configuration a second time.
  IDRCfgLock(const IDRCfgLock&) = delete;
  IDRCfgLock& operator=(const IDRCfgLock&) = delete;
  CQVDCIDRCfg* Get() const { return m_cfg != nullptr ? m_cfg->getIDRCfg() : nullptr; }

 private:
  CQVDEDataCfg* m_cfg;
};

// The decimal text of a package id, as package files are named.
CVString IdName(std::uint32_t id) { return CVString(std::to_string(id).c_str()); }

// The record of an imported package: its header's id, version and bound.
CQVDCUserdatRecord RecordOf(const CQVDEIDRInfo& info) {
  // The bound is reordered for CVRect: header values 10, 20, 30, 40 become left 10, top 40, right
  // 30, bottom 20.
  CQVDCUserdatRecord record;
  record.format = kImportedFormat;
  record.local.cityId = static_cast<int>(info.m_id);
  record.local.version = static_cast<int>(info.m_version);
  // The header keeps left, bottom, right, top.
  record.bounds = CVRect(info.m_bound[0], info.m_bound[3], info.m_bound[2], info.m_bound[1]);
  record.server = record.local;
  return record;
}

// Replaces every record of the same id whose version is not above the
// package's; appends the record when none was replaced.
void Register(CVArray<CQVDCUserdatRecord>& records, const CQVDCUserdatRecord& record,
              std::uint32_t version) {
  // With records of id 7 at versions 3 and 5, a package of version 4 replaces the first and leaves
  // the second. If only version 5 is there, the new record is appended beside it.
  bool replaced = false;
  for (int i = 0; i < records.GetSize(); ++i) {
    CQVDCUserdatRecord& r = records[i];
    if (r.local.cityId == record.local.cityId &&
        static_cast<std::uint32_t>(r.local.version) <= version) {
      r = record;
      replaced = true;
    }
  }
  if (!replaced) records.Add(record);
}

}  // namespace

CQVDEDataIDRVMP::CQVDEDataIDRVMP() {
  m_packageLock.Create();
  m_importLock.Create();
}

int CQVDEDataIDRVMP::Init(const CVString& vmpRoot, const CVString& tmpPast, CQVDEDataCfg* cfg,
                          CQVDBBuffer* buffer, int cacheLimit) {
  if (vmpRoot.IsEmpty() || cfg == nullptr || buffer == nullptr) return 0;
  m_dir = vmpRoot + "idr/";
  m_tmpPast = tmpPast;
  m_cfg = cfg;
  m_buffer = buffer;
  {
    // The scope ends before the import, which takes this lock again for its own steps.
    IDRCfgLock lock(m_cfg);
    CQVDCIDRCfg* idr = lock.Get();
    if (idr == nullptr) {
      // Release sets m_cfg to null, but `lock` has its own copy of the pointer and still unlocks.
      Release();
      return 0;
    }
    idr->offlineDirectory = m_dir;
    idr->secondPath = m_tmpPast;
  }
  if (!CVFile::IsDirectoryExist(m_dir)) CVFile::CreateDirectory(m_dir);
  if (!ImportVMPFile(1)) return 0;
  int ok = 0;
  {
    CVMutexGuard guard(m_packageLock);
    ok = m_frame.Init(m_dir, cacheLimit, buffer, cfg);
  }
  if (!ok) {
    Release();
    return 0;
  }
  return 1;
}

// Afterwards imports and saves answer 0 because m_dir is empty, and listings find no names because
// m_cfg is null.
void CQVDEDataIDRVMP::Release() {
  m_dir.Empty();
  m_cfg = nullptr;
  m_buffer = nullptr;
  CVMutexGuard guard(m_packageLock);
  m_frame.Release();
}

CVString CQVDEDataIDRVMP::UserDataPath() const { return m_dir + "DVUserdat" + ".cfg"; }

int CQVDEDataIDRVMP::ReadConfig() {
  IDRCfgLock lock(m_cfg);
  CQVDCIDRCfg* idr = lock.Get();
  if (idr == nullptr) return 0;
  // Cleared before the load, so a failed read leaves an empty list and not the previous one.
  idr->offlineRecords.RemoveAll();
  CVCfgDocument document;
  // A file of 1 byte or none is deleted by the load.
  if (document.Load(UserDataPath(), true) != VCfgRead::kParsed) return 0;
  const cJSON* root = document.Root();
  // A parsed file whose root is not an array also answers 0, which ImportVMPFile treats like a
  // missing file.
  if (root == nullptr || root->type != cJSON_Array) return 0;
  for (const cJSON* element = root->child; element != nullptr; element = element->next) {
    CQVDCUserdatRecord record;
    if (record.Init(element)) idr->offlineRecords.Add(record);
  }
  return 1;
}

int CQVDEDataIDRVMP::SaveConfig() {
  IDRCfgLock lock(m_cfg);
  CQVDCIDRCfg* idr = lock.Get();
  if (idr == nullptr || m_dir.IsEmpty()) return 0;
  idr->offlineDirectory = m_dir;
  return idr->SaveVMPConfige();
}

int CQVDEDataIDRVMP::ImportVMPFile(int first) {
  CVMutexGuard importGuard(m_importLock);
  if (m_dir.IsEmpty()) return 0;
  const int read = ReadConfig();
  // A readable record list limits the pass to "_svc" files; otherwise the plain ".dat" packages
  // are registered again from their headers.
  const char* suffix = read == 1 ? "_svc" : "";
  CVArray<CVString> names;
  CVFile::GetDir(m_dir, CVString(".dat") + suffix, names);
  const char* extensions[] = {".dat", ".des", ".idx"};
  for (int i = 0; i < names.GetSize(); ++i) {
    // The suffix has no dot, so "a.dat" and "a.dat_svc" both give the base "a".
    const int dot = names[i].ReverseFind('.');
    if (dot < 0) continue;
    const CVString base = names[i].Left(dot);
    bool complete = true;
    for (const char* ext : extensions) {
      if (!CVFile::IsFileExist(m_dir + base + ext + suffix)) complete = false;
    }
    if (!complete) continue;
    CVFile dat;
    if (!dat.Open(m_dir + base + ".dat" + suffix, VFILE_MODE_READ)) continue;
    char head[256];
    CQVDEIDRInfo info;
    const bool ok = dat.Read(head, sizeof head) == sizeof head &&
                    info.Read(head, sizeof head) == CQVDEIDRInfo::GetLength();
    dat.Close();
    if (!ok) continue;
    {
      // Held only while the record is entered, so the renames below do not keep other users of the
      // list waiting.
      IDRCfgLock lock(m_cfg);
      CQVDCIDRCfg* idr = lock.Get();
      if (idr == nullptr) return 0;
      Register(idr->offlineRecords, RecordOf(info), info.m_version);
    }
    const CVString id = IdName(info.m_id);
    for (const char* ext : extensions) {
      const CVString to = m_dir + id + ext;
      const CVString from = m_dir + base + ext + suffix;
      // A plain "12.dat" whose header id is 12 already has its final name; "12.dat_svc" replaces
      // "12.dat".
      if (to == from) continue;
      // One replacing rename: readers see the old file or the new one.
      CVFile::Replace(from, to);
    }
  }
  SaveConfig();
  // The list just saved lets the second pass read it and turn to "_svc" packages. It runs with
  // m_importLock still held, so that lock must be re-entrant. Passing 0 prevents a third pass.
  if (first && read == 0) return ImportVMPFile(0);
  return 1;
}

int CQVDEDataIDRVMP::GetVMPFileList(std::uint16_t, const CVRect* rect, CVArray<CVString>& names) {
  if (rect == nullptr) return 1;
  IDRCfgLock lock(m_cfg);
  CQVDCIDRCfg* idr = lock.Get();
  if (idr == nullptr) return 1;
  for (int i = 0; i < idr->offlineRecords.GetSize(); ++i) {
    const CVRect& b = idr->offlineRecords[i].bounds;
    // Touching edges do not count: a view from 0 to 10 misses a bound from 10 to 20, since 10 < 10
    // fails.
    if (rect->left < b.right && b.left < rect->right && rect->bottom < b.top &&
        b.bottom < rect->top) {
      // The cast undoes the signed storage: id 3000000000 is kept as -1294967296 and must become
      // the unsigned text its file is named by.
      CVString name = IdName(static_cast<std::uint32_t>(idr->offlineRecords[i].local.cityId));
      names.Add(name);
    }
  }
  return 1;
}

void CQVDEDataIDRVMP::Candidates(const CVRect* rect, bool orOpen, CVArray<CVString>& names) {
  // The configuration lock is released again when this call returns, before the package lock is
  // taken.
  GetVMPFileList(0, rect, names);
  if (names.GetSize() == 0 && orOpen) {
    CVMutexGuard guard(m_packageLock);
    CVString open = m_frame.GetCurrentName();
    if (!open.IsEmpty()) names.Add(open);
  }
}

int CQVDEDataIDRVMP::IsExisted(std::uint16_t level, const CVRect* rect, int*) {
  if (rect == nullptr) return 0;
  CVArray<CVString> names;
  Candidates(rect, false, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    // Locked per package, so another thread can use the reader between two names.
    CVMutexGuard guard(m_packageLock);
    if (m_frame.IsExisted(names[i], level, rect, nullptr, 0)) return 1;
  }
  return 0;
}

std::unique_ptr<CQVDBEntiy> CQVDEDataIDRVMP::Query(const CQVDBID& key) {
  CVArray<CVString> names;
  // Passing false leaves out the open package: a tile comes only from packages whose bound
  // overlaps the key's, unlike descriptions and building lists.
  Candidates(&key.bound, false, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard guard(m_packageLock);
    if (auto tile = m_frame.Query(names[i], &key)) return tile;
  }
  return nullptr;
}

std::unique_ptr<CQVDEBaseIDRDes> CQVDEDataIDRVMP::QueryDes(const CQVDBID& key) {
  CVArray<CVString> names;
  Candidates(&key.bound, true, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard guard(m_packageLock);
    if (auto des = m_frame.QueryDes(names[i], &key)) return des;
  }
  return nullptr;
}

std::unique_ptr<CQVDBMap> CQVDEDataIDRVMP::QueryIDList(const CQVDBID* key) {
  if (key == nullptr) return nullptr;
  CVArray<CVString> names;
  Candidates(&key->bound, true, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard guard(m_packageLock);
    if (auto list = m_frame.QueryIDList(names[i], key)) return list;
  }
  return nullptr;
}

}  // namespace _korva_vi
