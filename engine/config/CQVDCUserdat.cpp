#include "engine/config/CQVDCUserdat.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/config_file.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"

namespace _korva_vi {

namespace {

void Say(const std::string& line) {
  CVLog::Log(CVCMMap::Utf8ToUnicode(line.c_str(), static_cast<unsigned>(line.size())));
}

// Where file times are whole seconds (two on some volumes), how long
// before the moment a reader last knew the records file's content the
// file's times must lie for its identity alone to prove that nothing was
// saved since (the kernel's clock for file times lags the real one a
// little). Within that, two saves of one size (the inode number of a
// removed file given again) look alike.
constexpr std::int64_t kCoarseTimesSettleNs = 3'000'000'000;

// Whether the identity `file` alone tells that the records file is the
// one whose content was known at `checkedAt`: its times are finer than a
// second (a later save shows other times), or they lie long enough before
// that moment.
bool IdentityTells(const CVFileIdentity& file, std::int64_t checkedAt) {
  if (file.modifiedNanoseconds != 0 || file.changedNanoseconds != 0) return true;
  const std::int64_t latest = std::max(file.modified, file.changed) * 1'000'000'000;
  return latest + kCoarseTimesSettleNs < checkedAt;
}

}  // namespace

// ---- Records -----------------------------------------------------------------------

CQVDCUserdat::CQVDCUserdat() : m_snapshot(std::make_shared<CQVDCUserdatList>()) {
  lock.Create(nullptr, 1, lock_ranks::kRecords);
}

int CQVDCUserdat::Open(Offline& vmp, const char* refused) const {
  return VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(Directory(), vmp.prefix), refused) ? 1 : 0;
}

CVString CQVDCUserdat::Directory() const {
  std::lock_guard<std::mutex> view(m_view);
  return m_directory;
}

std::shared_ptr<const CQVDCUserdatList> CQVDCUserdat::Snapshot() const {
  std::lock_guard<std::mutex> view(m_view);
  return m_snapshot;
}

void CQVDCUserdat::Publish(std::shared_ptr<const CQVDCUserdatList> list, const Seen& file) {
  std::lock_guard<std::mutex> view(m_view);
  m_snapshot = std::move(list);
  m_seen = file;
}

std::optional<CQVDCUserdatRecord> CQVDCUserdat::Find(int cityId) const {
  const auto list = Snapshot();
  const CQVDCUserdatRecord* r = list->GetAt(cityId);
  return r != nullptr ? std::optional<CQVDCUserdatRecord>(*r) : std::nullopt;
}

std::optional<CQVDCUserdatRecord> CQVDCUserdat::Find(const CVString& packageName) const {
  const auto list = Snapshot();
  const CQVDCUserdatRecord* r = list->GetAt(packageName);
  return r != nullptr ? std::optional<CQVDCUserdatRecord>(*r) : std::nullopt;
}

int CQVDCUserdat::Query(int level, const CVRect* rect, int describe, CVArray<CVString>& out) const {
  return Snapshot()->Query(level, rect, describe, out);
}

int CQVDCUserdat::GetDataCIDV(CVString& cities, CVString& versions, CVString& searchVersions,
                              CVString& dataTypes) const {
  return Snapshot()->GetDataCIDV(cities, versions, searchVersions, dataTypes);
}

std::int64_t CQVDCUserdat::GetDataSize() const { return Snapshot()->GetDataSize(); }

bool CQVDCUserdat::ImportMarked(int cityId) const {
  std::lock_guard<std::mutex> view(m_view);
  return m_importMarks.count(cityId) != 0;
}

void CQVDCUserdat::SetImportMark(int cityId, bool marked) {
  std::lock_guard<std::mutex> view(m_view);
  if (marked) {
    m_importMarks.insert(cityId);
  } else {
    m_importMarks.erase(cityId);
  }
}

int CQVDCUserdat::Init(const CVString& packageRoot, const CVString& configRoot) {
  CVMutexGuard writers(lock);
  m_loaded = false;
  m_loadPending = false;
  Publish(std::make_shared<CQVDCUserdatList>(), Seen{});
  if (packageRoot.IsEmpty() || configRoot.IsEmpty()) return 0;
  {
    std::lock_guard<std::mutex> view(m_view);
    m_directory = packageRoot.Left(packageRoot.GetLength() - 2);
    m_packageRoot = packageRoot;
    m_configRoot = configRoot;
  }
  Offline vmp;
  if (!Open(vmp, "offline records not loaded")) return 0;
  if (!vmp.folder.IsOpen()) {
    // No offline directory yet: no records to load, and none to lose.
    struct stat st {};
    m_loaded = ::lstat(CVCMMap::ToUtf8(Directory()).c_str(), &st) != 0 && errno == ENOENT;
    return 0;
  }
  // The load's own closing save when the data folder is free now; else the
  // first change writes what the load changed. Loading never waits.
  const DataFolderLock::Guard folder(m_dataFolder, std::chrono::milliseconds(0));
  const bool locked = folder.Held();
  auto list = std::make_shared<CQVDCUserdatList>();
  Seen seen;
  bool changed = false;
  bool none = false;
  std::string why;
  if (!ReadIn(vmp, locked, true, *list, seen, changed, why, &none)) {
    Say("offline records not loaded: " + why);
    return 0;
  }
  m_loaded = true;
  int answer = 1;
  if (none) {
    // No usable records file and no package to rebuild from: none, and no
    // file either (the unusable one goes, as the rebuild's first step).
    if (locked) {
      vmp.folder.RemoveFile(vmp.Name(kQVDCUserdatFileName));
      seen = Seen{};
    }
    answer = 0;
  } else if (locked) {
    Seen written;
    const Saved saved = WriteIn(vmp, *list, &written);
    if (saved.saved) seen = written;
    answer = saved.durable ? 1 : 0;
    // Not saved: the file still says what the load changed away.
    m_loadPending = changed && !saved.saved;
  } else {
    // The first change writes what the load changed.
    answer = changed ? 0 : 1;
    m_loadPending = changed;
  }
  Publish(std::move(list), seen);
  return answer;
}

bool CQVDCUserdat::ReadIn(Offline& vmp, bool locked, bool load, CQVDCUserdatList& list, Seen& seen,
                          bool& changed, std::string& why, bool* rebuiltNothing, bool* gone) {
  QVDCUserdatRoots roots;
  roots.directory = Directory();
  {
    std::lock_guard<std::mutex> view(m_view);
    roots.packageRoot = m_packageRoot;
    roots.configRoot = m_configRoot;
  }
  const auto save = [this](Offline& folder, const CQVDCUserdatList& moved) {
    return WriteIn(folder, moved, nullptr).saved;
  };
  return QVDCReadUserdat(vmp, roots, save, locked, load, list, seen, changed, why, rebuiltNothing,
                         gone);
}

CQVDCUserdat::Saved CQVDCUserdat::WriteIn(Offline& vmp, const CQVDCUserdatList& list,
                                          Seen* written) {
  Saved saved;
  std::string text = "[\r\n";
  for (int i = 0; i < list.records.GetSize(); ++i) {
    if (i > 0) text += ",\r\n";
    list.records[i].Format(text);
  }
  if (list.records.GetSize() > 0) text += "\r\n";
  text += "]";
  CVFileIdentity made;
  errno = 0;
  const int done = VCfgWriteFileIn(vmp.folder, vmp.Name(kQVDCUserdatFileName), text.data(),
                                   static_cast<unsigned>(text.size()), &made);
  const int error = errno;
  // Saved is what the name holds: the file written here, whatever a sync
  // after the rename answered; durable only when every sync succeeded.
  const CVDescriptor folder(vmp.folder.OpenFolder("", false));
  struct stat st {};
  // Renamed in by now, and no other writer renames while this one holds
  // the data folder.
  const std::int64_t checkedAt = QVDCUserdatRealNow();
  const auto note = [&] {
    if (written == nullptr) return;
    *written = Seen{QVDCUserdatIdentityOf(st), QVDCUserdatDigest(text), checkedAt};
  };
  if (done == 1) {
    // Renamed in and synced: the name holds it.
    saved.saved = saved.durable = true;
    if (folder && ::fstatat(folder.get(), vmp.Name(kQVDCUserdatFileName).c_str(), &st,
                            AT_SYMLINK_NOFOLLOW) == 0) {
      note();
    }
  } else if (made.inode != 0 && folder &&
             ::fstatat(folder.get(), vmp.Name(kQVDCUserdatFileName).c_str(), &st,
                       AT_SYMLINK_NOFOLLOW) == 0 &&
             static_cast<std::uint64_t>(st.st_dev) == made.device &&
             static_cast<std::uint64_t>(st.st_ino) == made.inode) {
    // Renamed in, but a sync failed: saved, not durable.
    saved.saved = true;
    note();
  }
  const std::string path = CVCMMap::ToUtf8(Directory() + kQVDCUserdatFileName);
  if (!saved.saved) {
    // A folder (or a pipe, a link) at the records' name is never written
    // over: named for what it is.
    struct stat named {};
    if (folder &&
        ::fstatat(folder.get(), vmp.Name(kQVDCUserdatFileName).c_str(), &named,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(named.st_mode)) {
      Say("offline records not saved: " + VCfgKindOf(named.st_mode) + " stands at " + path);
    } else {
      Say("offline records not saved: " + path + " cannot be written (" +
          QVDCUserdatErrorText(error != 0 ? error : EIO) + ")");
    }
  } else if (!saved.durable) {
    Say("offline records saved in " + path + ", but not on the disk for sure: a sync failed (" +
        QVDCUserdatErrorText(error != 0 ? error : EIO) + ")");
  }
  return saved;
}

bool CQVDCUserdat::Follow() {
  const CVString directory = Directory();
  if (directory.IsEmpty()) return false;
  Offline vmp;
  if (!VCfgOpenOwnFolder(vmp.folder, VCfgFolderOf(directory, vmp.prefix),
                         "offline records not read again") ||
      !vmp.folder.IsOpen()) {
    return Loaded();
  }
  Seen before;
  {
    std::lock_guard<std::mutex> view(m_view);
    before = m_seen;
  }
  const bool loaded = Loaded();
  if (loaded) {
    const CVDescriptor folder(vmp.folder.OpenFolder("", false));
    struct stat st {};
    // No file (nothing saved yet, or removed: the next change rebuilds
    // it): nothing to take in.
    if (!folder || ::fstatat(folder.get(), vmp.Name(kQVDCUserdatFileName).c_str(), &st,
                             AT_SYMLINK_NOFOLLOW) != 0) {
      return true;
    }
    // The same file as last seen, its times fine or well before the moment
    // its content was last known: nothing was saved since. Else the
    // content tells (whole-second times may show two saves alike).
    if (QVDCUserdatIdentityOf(st) == before.file && IdentityTells(before.file, before.checkedAt)) {
      return true;
    }
  }
  auto list = std::make_shared<CQVDCUserdatList>();
  Seen seen;
  bool changed = false;
  bool gone = false;
  std::string why;
  if (!ReadIn(vmp, false, !loaded, *list, seen, changed, why, nullptr, &gone)) return Loaded();
  if (gone) return Loaded();
  {
    // Published only over what it was read after: a writer's newer list
    // published meanwhile stays.
    std::lock_guard<std::mutex> view(m_view);
    if (!(m_seen == before)) return true;
    if (loaded && !seen.digest.empty() && seen.digest == before.digest) {
      // The content seen already: only when it was known moves on.
      m_seen = seen;
      return true;
    }
    // What a load changed (installed records without a package dropped,
    // old partial downloads reset) is pending like the start's: the first
    // change reads as a load does and writes it, so it never publishes
    // again what the load dropped. Set before the records count as
    // loaded, which a writer looks at first.
    if (!loaded && changed) m_loadPending = true;
    m_snapshot = std::move(list);
    m_seen = seen;
  }
  if (!m_loaded.exchange(true)) {
    Say("offline records loaded: " + CVCMMap::ToUtf8(directory + kQVDCUserdatFileName));
  }
  return true;
}

void CQVDCUserdat::SetCoarseTimesForTesting(bool coarse) { QVDCUserdatSetCoarseTimes(coarse); }

// ---- Writers -----------------------------------------------------------------------

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records) : Writer(records, nullptr) {}

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records, const DataFolderLock::Guard& held)
    : Writer(records, &held) {}

CQVDCUserdat::Writer::Writer(CQVDCUserdat& records, const DataFolderLock::Guard* held)
    : m_records(records),
      m_held(held != nullptr ? *held : m_own.emplace(records.m_dataFolder)),
      m_vmp(std::make_unique<Offline>()) {
  const CVString directory = m_records.Directory();
  const auto refuse = [this](const std::string& why) {
    m_why = why;
    Say("offline records not saved: " + why);
  };
  if (directory.IsEmpty()) {
    m_why = "no offline directory";
    return;
  }
  if (!m_records.Open(*m_vmp, "offline records not saved")) {
    m_why = "the offline directory is refused";
    return;
  }
  if (!m_vmp->folder.IsOpen()) {
    refuse(CVCMMap::ToUtf8(directory) + " is missing");
    return;
  }
  if (!m_held.Held()) {
    refuse(m_held.Why());
    return;
  }
  Seen seen;
  const bool load = !m_records.Loaded() || m_records.m_loadPending;
  bool gone = false;
  std::string why;
  if (!m_records.ReadIn(*m_vmp, true, load, m_list, seen, m_readChanged, why, nullptr, &gone)) {
    refuse(why);
    return;
  }
  if (gone) {
    // The file went while the records were loaded (a reset, a clean-up):
    // an empty list is not the records. Read as a load does, the rebuild
    // from the package files included, with the data folder held.
    bool none = false;
    if (!m_records.ReadIn(*m_vmp, true, true, m_list, seen, m_readChanged, why, &none)) {
      refuse(why);
      return;
    }
    // Nothing to rebuild from: nothing to write but the caller's change.
    if (none) m_readChanged = false;
    Say("offline records: no records file at " + CVCMMap::ToUtf8(directory + kQVDCUserdatFileName) +
        "; read as a load does (rebuilt from the package files): " +
        std::to_string(m_list.records.GetSize()) + " records");
  }
  // The records as they stand are what readers see from now on.
  if (!m_records.m_loaded.exchange(true)) {
    Say("offline records loaded: " + CVCMMap::ToUtf8(directory + kQVDCUserdatFileName));
  }
  m_records.Publish(std::make_shared<CQVDCUserdatList>(m_list), seen);
  m_ready = true;
}

CQVDCUserdat::Writer::~Writer() = default;

bool CQVDCUserdat::Writer::RemoveAt(int cityId, int deleteFiles) {
  for (int i = 0; i < m_list.records.GetSize(); ++i) {
    const CQVDCUserdatRecord& record = m_list.records[i];
    if (record.local.cityId != cityId) continue;
    if (deleteFiles && QVDCUserdatHasFiles(record, record.format)) {
      QVDCUserdatRemoveFiles(record, m_vmp->folder, m_vmp->prefix, m_records.Directory());
    }
    m_list.records.RemoveAt(i);
    return true;
  }
  return false;
}

bool CQVDCUserdat::Writer::RemoveAt(const CVString& packageName, int deleteFiles) {
  const CQVDCUserdatRecord* record = m_list.GetAt(packageName);
  return record != nullptr && RemoveAt(record->local.cityId, deleteFiles);
}

void CQVDCUserdat::Writer::RemoveAll() {
  for (int i = 0; i < m_list.records.GetSize(); ++i) {
    const CQVDCUserdatRecord& record = m_list.records[i];
    if (QVDCUserdatHasFiles(record, record.format)) {
      QVDCUserdatRemoveFiles(record, m_vmp->folder, m_vmp->prefix, m_records.Directory());
    }
  }
  m_list.records.RemoveAll();
}

CQVDCUserdat::Saved CQVDCUserdat::Writer::Commit() {
  if (!m_ready) return {};
  Seen written;
  const Saved saved = m_records.WriteIn(*m_vmp, m_list, &written);
  if (saved.saved) {
    m_readChanged = false;
    m_records.m_loadPending = false;
    m_records.Publish(std::make_shared<CQVDCUserdatList>(m_list), written);
  }
  return saved;
}

CQVDCUserdat::Saved CQVDCUserdat::Change(const std::function<bool(CQVDCUserdatList&)>& change) {
  Writer writer(*this);
  if (!writer.Ready()) return {};
  // What the load changed and could not save goes with the first change.
  if (!change(writer.List()) && !writer.ReadChanged()) return {true, true};
  return writer.Commit();
}

int CQVDCUserdat::RemoveAt(int cityId, int deleteFiles) {
  Writer writer(*this);
  if (!writer.Ready() || !writer.RemoveAt(cityId, deleteFiles)) return 0;
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::RemoveAt(const CVString& packageName, int deleteFiles) {
  Writer writer(*this);
  if (!writer.Ready() || !writer.RemoveAt(packageName, deleteFiles)) return 0;
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::RemoveAll() {
  Writer writer(*this);
  if (!writer.Ready()) return 0;
  writer.RemoveAll();
  return writer.Commit().saved ? 1 : 0;
}

int CQVDCUserdat::ChkMission() {
  return Change([](CQVDCUserdatList& list) {
           bool changed = false;
           for (int i = 0; i < list.records.GetSize(); ++i) {
             int& state = list.records[i].local.state;
             if (state == QVDC_USERDAT_REQUESTING || state == QVDC_USERDAT_WAITING) {
               state = QVDC_USERDAT_SUSPENDED;
               changed = true;
             }
           }
           return changed;
         }).saved
             ? 1
             : 0;
}

void CQVDCUserdat::Release() {
  CVMutexGuard writers(lock);
  m_loaded = false;
  Publish(std::make_shared<CQVDCUserdatList>(), Seen{});
  std::lock_guard<std::mutex> view(m_view);
  m_importMarks.clear();
}

}  // namespace _korva_vi
