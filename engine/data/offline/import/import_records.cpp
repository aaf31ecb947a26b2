// What the import changes in the user's offline records: a package
// installed, an archive's search data taken in, a failure marked.
#include <optional>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/offline/import/import_support.h"
#include "engine/data/offline/import/package_head.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

using namespace offline_import;

namespace {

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

bool CQVMDOfflineImport::Installed(const CQVDCUserdatRecord& record) const {
  return record.local.state == QVDC_USERDAT_INSTALLED &&
         CVFile::IsFileExist(
             (m_folders.first() + record.local.packageName + kInstalledSuffix).GetBuffer()) != 0;
}

bool CQVMDOfflineImport::RecordInstalled(const CQVDCDirectoryRecord& entry, const PackageHead& head,
                                         std::uint64_t length, CVHeldSearch::TakeInResult search,
                                         const std::string& searchFolder, int& searchToFetch) {
  const int city = static_cast<int>(head.cityId);
  // The package came with an archive's search data (or an archive without
  // any): the record takes the archive's changes too.
  const bool fromArchive =
      search == CVHeldSearch::kTakenIn || search == CVHeldSearch::kNoSearchData;
  if (fromArchive) AddLog(kLogArchiveInstalled, city);
  CQVDCUserdat& records = m_pDataCfg->userdat;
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
    TakeArchiveSearch(record, search == CVHeldSearch::kTakenIn ? searchFolder : std::string());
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
  return records.Save() != 0;
}

int CQVMDOfflineImport::RecordArchiveSearch(const CVString& package,
                                            const std::string& searchFolder, bool& saved) {
  CQVDCUserdat& records = m_pDataCfg->userdat;
  int installedCity = -1;
  CVMutexGuard lock(records.lock);
  CQVDCUserdatRecord* r = records.GetAt(package);
  std::optional<CQVDCUserdatRecord> before;
  if (r != nullptr) {
    before = *r;
    TakeArchiveSearch(*r, searchFolder);
    if (r->local.state == QVDC_USERDAT_INSTALLED) installedCity = r->local.cityId;
  }
  saved = records.Save() != 0;
  // A change the records file does not hold is none: the record stays as
  // the file has it, and the archive waits for a later request.
  if (!saved && r != nullptr) *r = *before;
  return saved ? installedCity : -1;
}

bool CQVMDOfflineImport::MarkDigestMismatch(int city) {
  CQVDCDirectory& directory = m_pDataCfg->directory;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  {
    CVMutexGuard dirLock(directory.lock);
    if (directory.GetAt(city) == nullptr) return true;
    CVMutexGuard lock(records.lock);
    CQVDCUserdatRecord* r = records.GetAt(city);
    if (r != nullptr && !Installed(*r)) r->local.state = QVDC_USERDAT_CHECK_FAILED;
    if (records.Save() == 0) return false;
  }
  Post(kRecordChanged, city);
  return true;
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
    city = local.cityId;
    if (records.Save() == 0) {
      CVLog::Log(FromUtf8("offline import: " + CVCMMap::ToUtf8(name) +
                          " marked failed, but the records could not be saved"));
    }
  }
  Post(kRecordChanged, city);
}

}  // namespace _korva_vi
