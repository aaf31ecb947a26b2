// What the import changes in the user's offline records: a package
// installed, an archive's search data taken in, a failure marked.
#include <optional>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
#include "engine/data/offline/CQVMDFrame.h"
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

CQVDCUserdatRecord CQVMDOfflineImport::NextRecord(const CQVDCUserdatList& records,
                                                  const CQVDCDirectoryRecord& entry,
                                                  const PackageHead& head, std::uint64_t length,
                                                  CVHeldSearch::TakeInResult search,
                                                  const std::string& searchFolder) {
  const int city = static_cast<int>(head.cityId);
  // The package came with an archive's search data (or an archive without
  // any): the record takes the archive's changes too.
  const bool fromArchive =
      search == CVHeldSearch::kTakenIn || search == CVHeldSearch::kNoSearchData;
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
    const CQVDCUserdatList& records, const CVString& package, const std::string& searchFolder) {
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

void CQVMDOfflineImport::PutInList(CQVDCUserdatList& list,
                                   const std::optional<CQVDCUserdatRecord>& next) {
  if (!next) return;
  if (CQVDCUserdatRecord* r = list.GetAt(next->local.cityId)) {
    *r = *next;
  } else {
    list.records.InsertAt(0, *next);
  }
}

bool CQVMDOfflineImport::Install(
    InstallStep& step, bool withPackage,
    const std::function<std::optional<CQVDCUserdatRecord>(const CQVDCUserdatList&)>& make,
    const InstallSource& source, std::optional<CQVDCUserdatRecord>& next, std::string& why) {
  if (InstallWaits(step.package())) {
    why = "an earlier install of it waits to be finished";
    return false;
  }
  // Two processes on one data folder take turns: neither puts anything in
  // place between the other's read of the records and its save. The
  // records are read as they stand on the disk, and the record is made
  // from them; the save reads them again within the same guard, so finds
  // them as they were.
  CQVDCUserdat& records = m_pDataCfg->userdat;
  const DataFolderLock::Guard held(records.DataFolder());
  {
    CQVDCUserdat::Writer writer(records, held);
    if (!writer.Ready()) {
      why = "the offline records cannot be changed now: " + writer.Why();
      return false;
    }
    next = make(writer.List());
  }
  // The package the frame has open is closed (under the frame lock, taken
  // here inside the records' locks and let go at once) before a new one
  // takes its place, and again after, should it have been opened meanwhile.
  const auto closeFrame = [&] {
    if (!withPackage || m_pFrameLock == nullptr || !next) return;
    CVMutexGuard frame(*m_pFrameLock);
    if (m_pFrame != nullptr && m_pFrame->GetName() == next->local.packageName) m_pFrame->Release();
  };
  closeFrame();
  const bool installed = step.Run(
      held, withPackage, RecordText(next), source,
      [&] {
        // A commit that does not save publishes nothing: the writer's list
        // goes with it, and the records stay as the file has them.
        CQVDCUserdat::Writer writer(records, held);
        if (!writer.Ready()) return RecordsSaved{};
        PutInList(writer.List(), next);
        const CQVDCUserdat::Saved saved = writer.Commit();
        return RecordsSaved{saved.saved, saved.durable};
      },
      why);
  closeFrame();
  return installed;
}

bool CQVMDOfflineImport::PutRecord(const DataFolderLock::Guard& held, const std::string& package,
                                   const std::string& text) {
  // A package without a record kept none: nothing to put.
  std::optional<CQVDCUserdatRecord> next;
  if (!text.empty()) {
    CVCfgDocument document;
    CQVDCUserdatRecord record;
    if (document.Parse(text.data(), static_cast<unsigned>(text.size()), false) !=
            VCfgRead::kParsed ||
        document.Object() == nullptr || record.Init(document.Object()) == 0 ||
        record.local.packageName != FromUtf8(package)) {
      return false;
    }
    next = record;
  }
  // Counted as saved only when it is on the disk for sure: the person's
  // file goes on the strength of it.
  CQVDCUserdat::Writer writer(m_pDataCfg->userdat, held);
  if (!writer.Ready()) return false;
  PutInList(writer.List(), next);
  const CQVDCUserdat::Saved saved = writer.Commit();
  return saved.saved && saved.durable;
}

void CQVMDOfflineImport::MarkDigestMismatch(int city) {
  {
    // The directory is asked and let go before the records are changed.
    CQVDCDirectory& directory = m_pDataCfg->directory;
    CVMutexGuard dirLock(directory.lock);
    if (directory.GetAt(city) == nullptr) return;
  }
  bool marked = false;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    CQVDCUserdatRecord* r = list.GetAt(city);
    marked = r != nullptr && !Installed(*r);
    if (marked) r->local.state = QVDC_USERDAT_CHECK_FAILED;
    return marked;
  });
  if (!marked) return;
  if (!saved.saved) {
    CVLog::Log(FromUtf8("offline import: city " + std::to_string(city) +
                        " not marked failed: the records could not be saved"));
    return;
  }
  Post(kRecordChanged, city);
}

void CQVMDOfflineImport::CheckDataFail(const CVString& name, int part, bool evenInstalled) {
  if (m_pDataCfg == nullptr) return;
  int city = -1;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    CQVDCUserdatRecord* r = list.GetAt(name);
    city = -1;
    if (r == nullptr || (!evenInstalled && Installed(*r))) return false;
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
    return true;
  });
  if (city < 0) return;
  if (!saved.saved) {
    // Not marked, as the records file has it: nothing is told.
    CVLog::Log(FromUtf8("offline import: " + CVCMMap::ToUtf8(name) +
                        " not marked failed: the records could not be saved"));
    return;
  }
  Post(kRecordChanged, city);
}

}  // namespace _korva_vi
