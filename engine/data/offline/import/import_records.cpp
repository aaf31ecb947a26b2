// What the import changes in the user's offline records: a package
// installed, an archive's search data taken in, a failure marked.
#include <optional>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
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

// The record of `city` (an id or a package name) as the records file has
// it now, to be marked and saved with the data folder held; none when the
// folder or the file cannot be had: a mark on a record another process
// changed since the load would write that record back as it was.
template <typename City>
CQVDCUserdatRecord* CurrentRecord(CQVDCUserdat& records, const CQVDCUserdat::FolderLock& held,
                                  const City& city, const std::string& named) {
  if (!held.Held() || !records.CatchUp()) {
    CVLog::Log(FromUtf8("offline import: " + named +
                        " not marked failed: the records as saved could not be had"));
    return nullptr;
  }
  return records.GetAt(city);
}

}  // namespace

bool CQVMDOfflineImport::Installed(const CQVDCUserdatRecord& record) const {
  return record.local.state == QVDC_USERDAT_INSTALLED &&
         CVFile::IsFileExist(
             (m_folders.first() + record.local.packageName + kInstalledSuffix).GetBuffer()) != 0;
}

CQVDCUserdatRecord CQVMDOfflineImport::NextRecord(const CQVDCDirectoryRecord& entry,
                                                  const PackageHead& head, std::uint64_t length,
                                                  CVHeldSearch::TakeInResult search,
                                                  const std::string& searchFolder) {
  const int city = static_cast<int>(head.cityId);
  // The package came with an archive's search data (or an archive without
  // any): the record takes the archive's changes too.
  const bool fromArchive =
      search == CVHeldSearch::kTakenIn || search == CVHeldSearch::kNoSearchData;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard lock(records.lock);
  CQVDCUserdatRecord record;
  if (const CQVDCUserdatRecord* r = records.GetAt(city)) {
    record = *r;
  } else {
    record.local.cityId = entry.id;
    record.local.name = entry.name;
    record.local.packageName = entry.pinyin;
    record.local.hText = entry.alias;
    record.local.level = entry.level;
    record.local.x = entry.centerX;
    record.local.y = entry.centerY;
  }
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
  return record;
}

std::optional<CQVDCUserdatRecord> CQVMDOfflineImport::NextSearchRecord(
    const CVString& package, const std::string& searchFolder) {
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard lock(records.lock);
  const CQVDCUserdatRecord* r = records.GetAt(package);
  if (r == nullptr) return std::nullopt;
  CQVDCUserdatRecord record = *r;
  TakeArchiveSearch(record, searchFolder);
  return record;
}

std::string CQVMDOfflineImport::RecordText(const std::optional<CQVDCUserdatRecord>& record) {
  std::string text;
  if (record) record->Format(text);
  return text;
}

bool CQVMDOfflineImport::SaveRecord(const std::optional<CQVDCUserdatRecord>& next) {
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard lock(records.lock);
  // What another process saved joins the list first: no pointer into it is
  // held here.
  records.Refresh();
  CQVDCUserdatRecord* r = next ? records.GetAt(next->local.cityId) : nullptr;
  std::optional<CQVDCUserdatRecord> before;
  if (r != nullptr) {
    before = *r;
    *r = *next;
    r->local.importMark = before->local.importMark;  // memory only, the request's
  } else if (next) {
    records.records.InsertAt(0, *next);
  }
  if (SaveRecords()) return true;
  // A change the records file does not hold is none: the records stay as
  // the file has them (a save changes no record's place).
  if (CQVDCUserdatRecord* again = next ? records.GetAt(next->local.cityId) : nullptr) {
    if (before) {
      *again = *before;
    } else {
      for (int i = 0; i < records.records.GetSize(); ++i) {
        if (&records.records[i] == again) {
          records.records.RemoveAt(i);
          break;
        }
      }
    }
  }
  return false;
}

bool CQVMDOfflineImport::SaveRecords() {
  CQVDCUserdat& records = m_pDataCfg->userdat;
  if (records.Save() != 0) return true;
  // Failed once its own file took the name (its folder's sync): the file
  // holds the records in memory, and they count as saved.
  if (!records.LastSaveInPlace()) return false;
  CVLog::Log(
      CVString("offline import: the records file was replaced, but its folder "
               "could not be synced"));
  return true;
}

bool CQVMDOfflineImport::Install(InstallStep& step, bool withPackage,
                                 const std::function<std::optional<CQVDCUserdatRecord>()>& make,
                                 const InstallSource& source,
                                 std::optional<CQVDCUserdatRecord>& next, std::string& why) {
  if (InstallWaits(step.package())) {
    why = "an earlier install of it waits to be finished";
    return false;
  }
  CQVDCUserdat& records = m_pDataCfg->userdat;
  CVMutexGuard lock(records.lock);
  if (!records.Loaded()) {
    why = "the offline records were not loaded, and nothing is saved over them";
    return false;
  }
  // Two processes on one data folder take turns: neither puts anything in
  // place between the other's exchange and its save.
  const CQVDCUserdat::FolderLock held(records);
  if (!held.Held()) {
    why = "another process holds the data folder for longer than " +
          std::to_string(CQVDCUserdat::LockWait().count()) + " ms";
    return false;
  }
  // The record is made from the records as they are now: one another
  // process saved meanwhile is not written back as it was.
  if (!records.CatchUp()) {
    why = "the offline records another process saved could not be read";
    return false;
  }
  next = make();
  return step.Run(
      withPackage, RecordText(next), source, [&] { return SaveRecord(next); }, why);
}

bool CQVMDOfflineImport::PutRecord(const std::string& package, const std::string& text) {
  // A package without a record kept none: nothing to put.
  if (text.empty()) return SaveRecord(std::nullopt);
  CVCfgDocument document;
  CQVDCUserdatRecord record;
  if (document.Parse(text.data(), static_cast<unsigned>(text.size()), false) != VCfgRead::kParsed ||
      document.Object() == nullptr || record.Init(document.Object()) == 0 ||
      record.local.packageName != FromUtf8(package)) {
    return false;
  }
  return SaveRecord(record);
}

void CQVMDOfflineImport::MarkDigestMismatch(int city) {
  CQVDCDirectory& directory = m_pDataCfg->directory;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  {
    CVMutexGuard dirLock(directory.lock);
    if (directory.GetAt(city) == nullptr) return;
    CVMutexGuard lock(records.lock);
    const CQVDCUserdat::FolderLock held(records);
    CQVDCUserdatRecord* r = CurrentRecord(records, held, city, "city " + std::to_string(city));
    if (r == nullptr || Installed(*r)) return;
    const CQVDCUserdatRecord before = *r;
    r->local.state = QVDC_USERDAT_CHECK_FAILED;
    if (!SaveRecords()) {
      *r = before;
      CVLog::Log(FromUtf8("offline import: city " + std::to_string(city) +
                          " not marked failed: the records could not be saved"));
      return;
    }
  }
  Post(kRecordChanged, city);
}

void CQVMDOfflineImport::CheckDataFail(const CVString& name, int part) {
  if (m_pDataCfg == nullptr) return;
  CQVDCUserdat& records = m_pDataCfg->userdat;
  int city = -1;
  {
    CVMutexGuard lock(records.lock);
    const CQVDCUserdat::FolderLock held(records);
    CQVDCUserdatRecord* r = CurrentRecord(records, held, name, CVCMMap::ToUtf8(name));
    if (r == nullptr || Installed(*r)) return;
    const CQVDCUserdatRecord before = *r;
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
    if (!SaveRecords()) {
      // Not marked, as the records file has it: nothing is told.
      *r = before;
      CVLog::Log(FromUtf8("offline import: " + CVCMMap::ToUtf8(name) +
                          " not marked failed: the records could not be saved"));
      return;
    }
  }
  Post(kRecordChanged, city);
}

}  // namespace _korva_vi
