/*
 * Carries out the numbered offline-city actions that reach OnCommand: lookups in the city
 * directory and hot list, changes to the user's city records, and the downloads and imports that
 * follow from them. Init comes first, as the handlers that need the configuration refuse without
 * it. A record change runs as a callback inside userdat.Change, which edits the list and returns
 * whether there is anything to save. Downloads are queued at m_net and messages posted after
 * Change has returned, so the downloader's lock is not taken while the records are held. Where
 * locks nest, the records come first, then the directory or the package frame.
 */
#include "engine/data/offline/CQVMDOffline.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/CVProtocol.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/model/nanopb_map.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

// Callers pass these codes as plain ints, so each value is spelled out and has to keep its number.
// A code without a case in OnCommand, such as 216, gets the answer 0.
enum : int {
  kActionDircitySearch = 100,
  kActionHotcityGetAll = 101,
  kActionDircityIDQuery = 108,
  kActionUsrcityGetAll = 200,
  kActionUsrcityGetAt = 201,
  kActionUsrcityAdd = 202,
  kActionUsrcityRefresh = 203,
  kActionUsrcityBeginLoad = 204,
  kActionUsrcityUpdate = 205,
  kActionUsrcitySuspend = 206,
  kActionUsrcityRemove = 207,
  kActionUsrcityGetSize = 208,
  kActionUsrcityClean = 209,
  kActionUsrcityImport = 210,
  kActionSuspendAll = 211,
  kActionResumeAll = 212,
  kActionBatBegin = 213,
  kActionBatSuspend = 214,
  kActionMsgInterval = 215,
  kActionUsrcityImportFor = 217,
  kActionSDircityIDQuery = 1000,
};

// Choices for QueueFile, which tests for the hot list and the map directory by name and treats any
// other value as the search directory.
enum : int { kFileDirectory = 0, kFileSearchDirectory = 1, kFileHotcity = 2 };

// A null argument counts as 0, and 0 can be a real choice: kActionBatBegin with no input runs mode
// 0, and kActionBatSuspend suspends plainly.
int IntAt(const void* in) { return in != nullptr ? *static_cast<const int*>(in) : 0; }

// True for any nonzero flag, whereas UpdatePending wants exactly 1. A flag of 2 would keep a city
// out of a plain restart without making it ready for an update.
bool Updating(const CQVDCUserdatElement& local) {
  return local.updateFlag != 0 || local.searchUpdateFlag != 0;
}

bool UpdatePending(const CQVDCUserdatElement& local) {
  return local.updateFlag == 1 || local.searchUpdateFlag == 1;
}

}  // namespace

CQVMDOffline::CQVMDOffline() = default;

// The protocol instance made in Init is held until here. Release() does not give it back, so a
// later Init can use it again.
CQVMDOffline::~CQVMDOffline() {
  if (m_pProtocol != nullptr) m_pProtocol->Release();
  m_pProtocol = nullptr;
}

// Answers 1 when a protocol instance is held at the end. A refusal for an empty path or a null
// configuration changes nothing, while a 0 for want of the protocol comes after the paths, the
// importer and the downloader have been set up.
int CQVMDOffline::Init(const CVString& offlineDir, const CVString& importRoot, CQVDEDataCfg* cfg,
                       CQVMDFrame* frame, CVMutex* frameLock) {
  if (offlineDir.IsEmpty() || cfg == nullptr || importRoot.IsEmpty()) return 0;
  m_strOfflineDir = offlineDir;
  m_strImportRoot = importRoot;
  m_pDataCfg = cfg;
  if (CVFile::IsDirectoryExist(offlineDir.GetBuffer()) == 0) {
    CVFile::CreateDirectory(offlineDir.GetBuffer());
  }
  // The importer and the downloader are each given the other's address. The importer is set up
  // first, so it receives m_net before m_net's own Init has run.
  m_import.Init(offlineDir, importRoot, cfg, &m_net, frame, frameLock);
  m_net.Init(offlineDir, cfg, &m_import);
  m_pFrame = frame;
  m_pFrameLock = frameLock;
  // A second Init keeps the instance it already has; registering and creating again would replace
  // the pointer without releasing the old instance.
  if (m_pProtocol == nullptr) {
    _korva_framework::CVComServer::ComRegist(CVString(_korva_framework::kProtocolName),
                                             &_korva_framework::IVProtocolFactory::CreateInstance);
    void* out = nullptr;
    if (_korva_framework::CVComServer::ComCreateInstance(CVString(_korva_framework::kProtocolName),
                                                         CVString(_korva_framework::kProtocolId),
                                                         &out) == _korva_framework::V_S_OK) {
      m_pProtocol = static_cast<_korva_framework::IVProtocolInterface*>(out);
    }
  }
  return m_pProtocol != nullptr ? 1 : 0;
}

// Drops the borrowed pointers without deleting what they point to. From then on the handlers that
// test m_pDataCfg refuse, and ClosePackage does nothing for want of a frame.
void CQVMDOffline::Release() {
  m_strOfflineDir.Empty();
  m_pDataCfg = nullptr;
  m_pFrame = nullptr;
  m_pFrameLock = nullptr;
}

// wParam tells the kind of change and lParam its subject. For kRecordChanged that is the id the
// caller named, -1 after a batch, or 0 after a clean; for kRefreshed it is the latest version
// date, or -1 when the reply brought nothing new.
void CQVMDOffline::Post(unsigned wParam, int lParam) {
  vi_map::CVMsg::PostMessage(kMessage, wParam, lParam, nullptr);
}

// The action alone decides what `in` points to, and the casts are not checked, so a caller has to
// pair each code with the right type. An unknown code answers 0, the same as a refused one.
long CQVMDOffline::OnCommand(int action, void* in, void** out) {
  switch (action) {
    case kActionDircitySearch: return OnDircitySearch(static_cast<const CVString*>(in), out);
    case kActionHotcityGetAll: return OnHotcityGetAll(out);
    case kActionDircityIDQuery: return OnDircityIDQuery(static_cast<const int*>(in), out);
    case kActionUsrcityGetAll: return OnUsrcityGetAll(out);
    case kActionUsrcityGetAt: return OnUsrcityGetAt(static_cast<const int*>(in), out);
    // Adding, loading, updating and batch restarts just queue their missions; the Request after
    // them is made whatever the handler answered.
    case kActionUsrcityAdd: {
      const int answer = OnUsrcityAddRcd(IntAt(in));
      m_net.Request();
      return answer;
    }
    case kActionUsrcityRefresh:
      return OnUsrcityRefresh(static_cast<const CVArray<CQVDCUserdatElement>*>(in));
    case kActionUsrcityBeginLoad: {
      const int answer = OnUsrcityBeginLoad(IntAt(in));
      m_net.Request();
      return answer;
    }
    case kActionUsrcityUpdate: {
      const int answer = OnUsrcityUpdate(IntAt(in));
      m_net.Request();
      return answer;
    }
    case kActionUsrcitySuspend: return OnUsrcitySuspend(IntAt(in));
    case kActionUsrcityRemove: return OnUsrcityRemove(IntAt(in), 1);
    case kActionUsrcityGetSize: return static_cast<long>(OnUsrcityGetSize());
    case kActionUsrcityClean: return OnUsrcityClean();
    // Here `out` carries input: *out points to a second int, read as 0 when either pointer is
    // null. Nothing is written back through it.
    case kActionUsrcityImport: {
      const int* b = out != nullptr ? static_cast<const int*>(*out) : nullptr;
      return m_import.OnUsrcityImport(IntAt(in), b != nullptr ? *b : 0);
    }
    case kActionUsrcityImportFor: {
      // A request whose end is wanted, told by the caller's id of it.
      const int* b = out != nullptr ? static_cast<const int*>(*out) : nullptr;
      const std::uint32_t id = in != nullptr ? *static_cast<const std::uint32_t*>(in) : 0;
      return m_import.OnUsrcityImport(1, b != nullptr ? *b : 0, id);
    }
    case kActionSuspendAll: return m_net.OnOfflineReqSuspend();
    case kActionResumeAll: return m_net.OnOfflineReqResume();
    case kActionBatBegin: {
      const int answer = OnUsrcityBatBegin(IntAt(in));
      m_net.Request();
      return answer;
    }
    case kActionBatSuspend: return OnUsrcityBatSuspend(IntAt(in));
    case kActionMsgInterval: return m_net.OnUsrcityMsgInterval(IntAt(in));
    case kActionSDircityIDQuery: return OnSDircityIDQuery(static_cast<const int*>(in), out);
    default: return 0;
  }
}

// ---- lookups

int CQVMDOffline::OnDircitySearch(const CVString* text, void** out) {
  if (text == nullptr || out == nullptr || m_pDataCfg == nullptr) return 0;
  CQVDCDirectory& directory = m_pDataCfg->directory;
  // Held until the copy is done, because `found` points at a list the directory hands out and not
  // at one of the caller's.
  CVMutexGuard lock(directory.lock);
  const CVArray<CQVDCDirectoryRecord>* found = directory.Find(*text);
  // *out goes both ways: on entry it is the caller's array, and it is set to null when there is no
  // match. That still answers 1, since 0 is kept for a call that could not be tried.
  if (found == nullptr || found->GetSize() == 0 || *out == nullptr) {
    *out = nullptr;
    return 1;
  }
  static_cast<CVArray<CQVDCDirectoryRecord>*>(*out)->Copy(*found);
  return 1;
}

int CQVMDOffline::OnHotcityGetAll(void** out) {
  if (out == nullptr || m_pDataCfg == nullptr) return 0;
  CQVDCHotcity& hot = m_pDataCfg->hotcity;
  CVMutexGuard lock(hot.lock);
  const CVArray<CQVDCDirectoryRecord>* all = hot.GetData();
  // An empty list is an answer too (no hot cities yet), told apart from a
  // missing one: the caller's array comes back empty.
  if (all == nullptr || *out == nullptr) {
    *out = nullptr;
    return 1;
  }
  static_cast<CVArray<CQVDCDirectoryRecord>*>(*out)->Copy(*all);
  return 1;
}

int CQVMDOffline::OnDircityIDQuery(const int* id, void** out) {
  if (id == nullptr || out == nullptr || m_pDataCfg == nullptr) return 0;
  CVMutexGuard lock(m_pDataCfg->directory.lock);
  CQVDCDirectoryRecord* record = m_pDataCfg->directory.GetAt(*id);
  if (record == nullptr) return 0;
  *out = record;
  return 1;
}

// An unknown id answers 1 with *out set to null, so a caller has to look at *out and not just at
// the answer. OnUsrcityGetAt answers 0 in the same case.
int CQVMDOffline::OnSDircityIDQuery(const int* id, void** out) {
  if (out == nullptr || m_pDataCfg == nullptr) return 0;
  CVMutexGuard lock(m_pDataCfg->directory.lock);
  CQVDCDirectorySearchRecord* record = id != nullptr ? m_pDataCfg->directory.GetAtS(*id) : nullptr;
  if (record == nullptr || *out == nullptr) {
    *out = nullptr;
    return 1;
  }
  *static_cast<CQVDCDirectorySearchRecord*>(*out) = *record;
  return 1;
}

// The getters read the records' snapshot, taking in first a save another
// process made (a look at the file): they never wait for a writer.
int CQVMDOffline::OnUsrcityGetAll(void** out) {
  // The caller's array is required here: a null *out is refused with 0, where the hot list getter
  // would answer 1.
  if (out == nullptr || *out == nullptr || m_pDataCfg == nullptr) return 0;
  m_pDataCfg->userdat.Follow();
  const auto records = m_pDataCfg->userdat.Snapshot();
  static_cast<CVArray<CQVDCUserdatRecord>*>(*out)->Copy(records->records);
  return 1;
}

int CQVMDOffline::OnUsrcityGetAt(const int* id, void** out) {
  if (out == nullptr || m_pDataCfg == nullptr) return 0;
  m_pDataCfg->userdat.Follow();
  const auto records = m_pDataCfg->userdat.Snapshot();
  const CQVDCUserdatRecord* record = id != nullptr ? records->GetAt(*id) : nullptr;
  if (record == nullptr || *out == nullptr) {
    *out = nullptr;
    return 0;
  }
  *static_cast<CQVDCUserdatRecord*>(*out) = *record;
  return 1;
}

// 0 stands both for an empty list and for a missing configuration.
long long CQVMDOffline::OnUsrcityGetSize() {
  if (m_pDataCfg == nullptr) return 0;
  m_pDataCfg->userdat.Follow();
  return m_pDataCfg->userdat.GetDataSize();
}

// ---- record changes

void CQVMDOffline::ClosePackage(const CQVDCUserdatRecord& record) {
  // Without a frame, or without the lock that guards it, there is no open package to close.
  if (m_pFrame == nullptr || m_pFrameLock == nullptr) return;
  CVMutexGuard lock(*m_pFrameLock);
  // Name and release are handled under one hold of the lock, so the frame cannot turn to another
  // package between the test and the close.
  if (m_pFrame->GetName() == record.local.packageName) m_pFrame->Release();
}

// Moves the server's half of a record into the local half before an update is downloaded: sizes,
// progress, percent and package type. The update flags must still be set on entry, as they decide
// which of the map and search parts start over; a part without its flag keeps its amounts fetched
// and still to fetch, unless the zip case below overrides them.
void CQVMDOffline::PrepareUpdate(CQVDCUserdatRecord& record) {
  CQVDCUserdatElement& local = record.local;
  const CQVDCUserdatElement& server = record.server;
  local.control = server.control;
  local.force = server.force;
  local.note = server.note;
  if (local.updateFlag != 0) local.toFetch = server.toFetch;
  local.size = server.size;
  local.searchSize = server.searchSize;
  if (local.searchUpdateFlag != 0) local.searchToFetch = server.searchToFetch;
  if (local.updateFlag != 0) local.fetched = 0;
  if (local.searchUpdateFlag != 0) local.searchFetched = 0;
  // What is already on the device of both packages; a record without sizes
  // has nothing to show.
  const double total = static_cast<double>(local.searchSize) + local.size;
  if (total > 0) {
    // Adds up, for both parts, the size less what is still to fetch plus what has been fetched.
    // With a map of 80 of which 30 must be fetched anew, and a search part of 20 fully fetched (20
    // to fetch, 20 fetched), that is 20 + 80 - 30 + 0 + 20 - 20 = 70 of 100, so 70 percent. The
    // clamp covers sizes that do not fit together, such as more to fetch than the package holds.
    const double have = static_cast<double>(local.searchFetched) + local.size - local.toFetch +
                        local.fetched + local.searchSize - local.searchToFetch;
    const double percent = std::clamp(have / total * 100.0, 0.0, 100.0);
    local.percent = static_cast<int>(percent);
  } else {
    local.percent = 0;
  }
  local.dataType = server.dataType;
  local.zipSize = server.zipSize;
  // A zip package is fetched whole, so its size replaces the amounts worked out above and the
  // percent returns to 0. This has to stay after the percent step, which would otherwise overwrite
  // the 0.
  if (local.zipSize > 0 && server.dataType == OFFLINE_DATA_ZIP) {
    local.toFetch = local.zipSize;
    local.fetched = 0;
    local.searchToFetch = 0;
    local.searchFetched = 0;
    local.percent = 0;
  }
  // The cache of a part is cleared when that part is being updated and the record yields a mission
  // for it. The other part's cache stays, matching the progress kept for it above.
  if (local.updateFlag != 0) {
    CQVDBMission mission;
    if (record.GetMission(mission, kQVDCUserdatFormat, 1) != 0) {
      mission.RmCache(m_strOfflineDir, OFFLINE_DATA_PLAIN);
    }
  }
  if (local.searchUpdateFlag != 0) {
    CQVDBMission mission;
    if (record.GetMissionS(mission) != 0) mission.RmCache(m_strOfflineDir, OFFLINE_DATA_PLAIN);
  }
  // Cleared last, since the steps above still test both flags. Afterwards UpdatePending is false,
  // so a caller that needs to know has to ask before calling this.
  local.updateFlag = 0;
  local.searchUpdateFlag = 0;
}

// `id` may name a single city or a group; Port lists the cities under it. Answers 0 for an id the
// directory does not know or that yields no city, and otherwise 1, even when every city was passed
// over or the save failed. The message is posted just for a saved change.
int CQVMDOffline::OnUsrcityAddRcd(int id) {
  if (m_pDataCfg == nullptr) return 0;
  CQVDCDirectory& directory = m_pDataCfg->directory;
  CVArray<CQVDCDirectoryRecord> leaves;
  {
    // The leaves are copied and the lock let go before the records are changed. OnUsrcityRefresh
    // takes the directory inside a record change, so holding it across Change here would turn the
    // lock order round.
    CVMutexGuard lock(directory.lock);
    const CQVDCDirectoryRecord* group = directory.GetAt(id);
    if (group == nullptr || group->Port(&leaves) == 0) return 0;
  }
  int latestGd = 0;
  int latestSc = 0;
  {
    CQVDCVersion& version = m_pDataCfg->version;
    version.Lock();
    latestGd = version.latest.gd;
    latestSc = version.latest.sc;
    version.Unlock();
  }
  // What each city needs from the directory, copied and let go first.
  std::vector<CQVDCUserdatRecord> fresh;
  for (int i = 0; i < leaves.GetSize(); ++i) {
    const CQVDCDirectoryRecord& city = leaves[i];
    // -1 marks a city without a search record; it becomes a size of 0 when the record is filled
    // in.
    int searchSize = -1;
    int searchVersion = 0;
    {
      CVMutexGuard lock(directory.lock);
      if (const CQVDCDirectorySearchRecord* s = directory.GetAtS(city.id)) {
        searchSize = s->searchSize;
      }
      searchVersion = directory.dverS;
    }
    CQVDCUserdatRecord record;
    record.format = kQVDCUserdatFormat;
    CQVDCUserdatElement& local = record.local;
    local.cityId = city.id;
    local.name = city.name;
    local.packageName = city.pinyin;
    local.hText = city.alias;
    local.level = city.level;
    local.x = city.centerX;
    local.y = city.centerY;
    // Both versions start at 0, nothing being installed yet. OnUsrcityRefresh relies on this: a
    // plain package whose server half has 0 in both is not marked for an update.
    local.version = 0;
    local.targetVersion = 0;
    local.size = city.mapSize;
    local.toFetch = city.mapSize;
    local.fetched = 0;
    local.percent = 0;
    local.searchSize = std::max(searchSize, 0);
    local.searchToFetch = local.searchSize;
    local.searchFetched = 0;
    local.control = local.force = local.note = 0;
    local.dataType = city.hasGPackage;
    local.zipSize = city.gSize;
    // The latest known version wins once it is at least 1, otherwise the directory's own is used.
    // With gVersion 7, a latest of 0 gives 7 and a latest of 9 gives 9.
    local.zipVersion = latestGd >= 1 ? latestGd : city.gVersion;
    local.searchVersion = latestSc >= 1 ? latestSc : searchVersion;
    local.updateFlag = local.searchUpdateFlag = 0;
    local.state = QVDC_USERDAT_WAITING;
    // For a zip package the archive's size is what must be fetched, and the search amounts drop to
    // 0 so that they are not counted as well.
    if (local.dataType == OFFLINE_DATA_ZIP && local.zipSize > 0) {
      local.toFetch = local.zipSize;
      local.searchSize = local.searchToFetch = 0;
    }
    // Copied after the zip adjustment, so that both halves of a new record start out equal.
    record.server = local;
    record.bounds = city.bound;
    fresh.push_back(record);
  }
  // Each city is added, or queued again, on the records as they stand.
  std::vector<CQVDCUserdatRecord> queued;
  std::vector<bool> added;
  int last = 0;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    // Cleared at the start so that the result would be the same if the callback were run more than
    // once on a fresher list.
    queued.clear();
    added.clear();
    for (const CQVDCUserdatRecord& record : fresh) {
      const int city = record.local.cityId;
      const CQVDCUserdatRecord* existing = list.GetAt(city);
      if (existing == nullptr) {
        list.records.Add(record);
        queued.push_back(record);
        added.push_back(true);
        last = city;
        continue;
      }
      if (existing->local.state == QVDC_USERDAT_INSTALLED || Updating(existing->local)) {
        // Installed, or an update pending (updates go through their own action).
        continue;
      }
      // A city already recorded goes to the end of the list, in the order it is queued. It is
      // copied before the removal because `existing` points into the list that RemoveAt changes.
      CQVDCUserdatRecord moved = *existing;
      moved.local.state = QVDC_USERDAT_WAITING;
      for (int r = 0; r < list.records.GetSize(); ++r) {
        if (list.records[r].local.cityId == city) {
          list.records.RemoveAt(r);
          break;
        }
      }
      list.records.Add(moved);
      queued.push_back(moved);
      added.push_back(false);
      last = city;
    }
    // False when each city was skipped, which leaves nothing to save, queue or post.
    return !queued.empty();
  });
  // Queued once the records say so, and with them free: the downloader
  // takes its own lock.
  if (!saved.saved) return 1;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (added[i]) {
      // Only cancels queued downloads of the name: there was no record.
      CQVDCDirectoryRecord city;
      city.id = queued[i].local.cityId;
      city.pinyin = queued[i].local.packageName;
      m_net.RemoveMission(city);
    }
    m_net.AddMisson(queued[i], 0);
  }
  // One message for the whole group, carrying the id of the last city queued.
  Post(kAdded, last);
  return 1;
}

int CQVMDOffline::OnUsrcityRefresh(const CVArray<CQVDCUserdatElement>* elements) {
  if (elements == nullptr) return 0;
  if (m_pDataCfg == nullptr) return 0;
  CQVDCDirectory& directory = m_pDataCfg->directory;
  // The server half of each city the reply names, on the records as they
  // stand; the directory is looked at inside (records, then directory).
  bool changed = false;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    changed = false;
    for (int i = 0; i < elements->GetSize(); ++i) {
      const CQVDCUserdatElement& e = (*elements)[i];
      CQVDCUserdatRecord* record = list.GetAt(e.cityId);
      // A record in a newer format than this code knows is left as it is.
      if (record == nullptr || record->format > kQVDCUserdatFormat) continue;
      CQVDCUserdatElement& server = record->server;
      // A reply without any map version skips this block and goes straight to the search check, so
      // a search update can arrive alone.
      if (e.version >= 1 || e.zipVersion >= 1) {
        bool newer = false;
        {
          CVMutexGuard lock(directory.lock);
          const CQVDCDirectoryRecord* city = directory.GetAt(record->local.cityId);
          if (city != nullptr && city->hasGPackage == 0) {
            // A version of 0 counts as older just when a target version is known. A server version
            // of 3 against 5 is an update; 0 with target 0 is a city not yet downloaded, which
            // will get the current package anyway.
            if (server.version < e.version &&
                (server.version > 0 || (server.version == 0 && server.targetVersion != 0))) {
              server.version = e.version;
              server.size = e.size;
              server.dataType = OFFLINE_DATA_PLAIN;
              server.name = city->name;
              record->local.name = city->name;
              newer = true;
            }
          } else if (city != nullptr) {
            if (server.zipVersion < e.version) {
              server.zipVersion = e.version;
              server.zipSize = e.size;
              server.dataType = OFFLINE_DATA_ZIP;
              newer = true;
            }
          }
        }
        // Nothing newer of the map: the search part is not looked at either.
        if (!newer) continue;
        // The amounts go into the server half alone. The local half keeps describing what is on
        // the device until PrepareUpdate takes them over, and until then the flag set below marks
        // the update as pending.
        server.toFetch = e.toFetch;
        server.control = e.control;
        server.note = e.note;
        server.force = e.force;
        record->local.targetVersion = e.version;
        record->local.updateFlag = 1;
        // A package the server withdrew is closed at once.
        if (server.note == 4) ClosePackage(*record);
        changed = true;
      }
      // Reached after a newer map or when the reply names no map version. A zip package is left
      // out. A stored search version of 4 against 6 is marked for update, while a stored 0 is not.
      if (e.searchVersion > 0 && server.dataType != OFFLINE_DATA_ZIP && server.searchVersion > 0 &&
          server.searchVersion < e.searchVersion) {
        server.searchVersion = e.searchVersion;
        server.searchSize = e.searchSize;
        server.searchToFetch = e.searchToFetch;
        record->local.searchUpdateFlag = 1;
        changed = true;
      }
    }
    return changed;
  });
  if (!changed) {
    Post(kRefreshed, -1);
    return 1;
  }
  // A change that could not be saved posts nothing, though the answer is still 1.
  if (saved.saved) {
    CQVDCVersion& version = m_pDataCfg->version;
    version.Lock();
    const int date = version.latest.date;
    version.Unlock();
    Post(kRefreshed, date);
  }
  return 1;
}

// Sets the state of one record if `allowed` accepts it. The answer is -1 when refused, 0 when the
// change was made but not saved, and 1 when saved. `copy` is filled just for an accepted change,
// so callers must not use it after -1.
int CQVMDOffline::ChangeState(int id, int state,
                              const std::function<bool(const CQVDCUserdatElement&)>& allowed,
                              CQVDCUserdatRecord& copy) {
  if (m_pDataCfg == nullptr) return -1;
  // Starts as true so that a callback that never ran also counts as a refusal.
  bool refused = true;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    CQVDCUserdatRecord* record = list.GetAt(id);
    refused = record == nullptr || !allowed(record->local);
    if (refused) return false;
    record->local.state = state;
    copy = *record;
    return true;
  });
  if (refused) return -1;
  return saved.saved ? 1 : 0;
}

int CQVMDOffline::OnUsrcityBeginLoad(int id) {
  CQVDCUserdatRecord copy;
  const int saved = ChangeState(
      id, QVDC_USERDAT_WAITING,
      [](const CQVDCUserdatElement& local) {
        return local.updateFlag == 0 || local.searchUpdateFlag == 0;
      },
      copy);
  // A refusal answers 0. A failed save answers 1, but nothing is queued or posted for it.
  if (saved == -1) return 0;
  if (saved != 0) {
    if (copy.format == kQVDCUserdatFormatOld || copy.format == kQVDCUserdatFormat) {
      m_net.AddMisson(copy, 1);
    }
    Post(kRecordChanged, id);
  }
  return 1;
}

// Starts the pending update of one city, or fetches a city again whose package failed its check.
// Answers 0 when there is no record or no update is pending.
int CQVMDOffline::OnUsrcityUpdate(int id) {
  if (m_pDataCfg == nullptr) return 0;
  bool found = false;
  bool checkFailed = false;
  bool pending = false;
  bool queue = false;
  CQVDCUserdatRecord copy;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    CQVDCUserdatRecord* record = list.GetAt(id);
    found = record != nullptr;
    if (record == nullptr) return false;
    // Just noted here and acted on after Change returns, since the removal and the new add each
    // change the records themselves.
    checkFailed = record->local.state == QVDC_USERDAT_CHECK_FAILED;
    if (checkFailed) return false;
    // Noted before PrepareUpdate clears the flags, as the code after Change still needs the
    // answer.
    pending = UpdatePending(record->local);
    if (!pending) return false;
    if (record->format <= kQVDCUserdatFormat) {
      record->local.state = QVDC_USERDAT_WAITING;
      // The package is closed before PrepareUpdate clears its cached files. The copy for the
      // downloader is taken last, so that it carries the new sizes and the waiting state.
      ClosePackage(*record);
      PrepareUpdate(*record);
      copy = *record;
      queue = true;
    }
    return true;
  });
  if (!found) return 0;
  // The 0 passed to the removal holds back its message; the add posts its own once the city is
  // queued again.
  if (checkFailed) {
    // A package that failed its check is fetched again from scratch.
    OnUsrcityRemove(id, 0);
    OnUsrcityAddRcd(id);
    return 1;
  }
  if (!pending) return 0;
  // Queued with the records free: the downloader takes its own lock.
  if (queue && saved.saved) m_net.AddMisson(copy, 1);
  if (saved.saved) Post(kRecordChanged, id);
  return 1;
}

// Just a city that is waiting or being requested can be suspended; in any other state the answer
// is 0. The record is saved as suspended before its download is cancelled.
int CQVMDOffline::OnUsrcitySuspend(int id) {
  CQVDCUserdatRecord copy;
  const int saved = ChangeState(
      id, QVDC_USERDAT_SUSPENDED,
      [](const CQVDCUserdatElement& local) {
        return local.state == QVDC_USERDAT_REQUESTING || local.state == QVDC_USERDAT_WAITING;
      },
      copy);
  if (saved == -1) return 0;
  if (saved != 0) {
    m_net.RemoveMission(copy);
    Post(kRecordChanged, id);
  }
  return 1;
}

// Removes a city, or each recorded city of a group, with its downloads and package files. Answers
// 1 when at least one record was found and the change was saved; `post` of 0 holds back the
// message.
int CQVMDOffline::OnUsrcityRemove(int id, int post) {
  if (m_pDataCfg == nullptr) return 0;
  CVArray<CQVDCDirectoryRecord> leaves;
  {
    CVMutexGuard lock(m_pDataCfg->directory.lock);
    const CQVDCDirectoryRecord* group = m_pDataCfg->directory.GetAt(id);
    if (group == nullptr || group->Port(&leaves) == 0) return 0;
  }
  // The downloads go first, with the records free: the downloader takes
  // its own lock, and changes records once it lets it go.
  for (int i = 0; i < leaves.GetSize(); ++i) m_net.RemoveMission(leaves[i]);
  // What is on the disk is removed, the records another process saved
  // included: every city of the group in one change.
  bool removed = false;
  std::vector<CVString> packages;
  {
    // The block ends the writer's hold on the records before the importer is told of the removal.
    CQVDCUserdat::Writer writer(m_pDataCfg->userdat);
    if (!writer.Ready()) return 0;
    bool found = false;
    for (int i = 0; i < leaves.GetSize(); ++i) {
      const int city = leaves[i].id;
      const CQVDCUserdatRecord* record = writer.GetAt(city);
      if (record == nullptr) continue;
      found = true;
      // The name is copied out before RemoveAt takes away the record it is read from; the importer
      // needs it after the commit.
      packages.push_back(record->local.packageName);
      // The frame stays locked while the package file goes; it is let go
      // before the records are written.
      if (m_pFrame != nullptr && m_pFrameLock != nullptr) {
        CVMutexGuard frame(*m_pFrameLock);
        // An open package is closed before its file is removed. Another city's package stays open.
        if (m_pFrame->GetName() == record->local.packageName) m_pFrame->Release();
        writer.RemoveAt(city, 1);
      } else {
        writer.RemoveAt(city, 1);
      }
    }
    // Without a found record there is no commit, and the answer is 0.
    removed = found && writer.Commit().saved;
  }
  // An install of a removed city that waits to be finished goes with it,
  // with the records free.
  if (removed) {
    for (const CVString& package : packages) m_import.OnCityRemoved(package);
  }
  if (post != 0 && removed) Post(kRecordChanged, id);
  return removed ? 1 : 0;
}

int CQVMDOffline::OnUsrcityClean() {
  if (m_pDataCfg == nullptr) return 0;
  // The downloads are cancelled before the writer takes the records, the same order as in
  // OnUsrcityRemove.
  m_net.RemoveAllMission();
  {
    CQVDCUserdat::Writer writer(m_pDataCfg->userdat);
    if (writer.Ready()) {
      // Every package file goes: the open one is closed first.
      if (m_pFrame != nullptr && m_pFrameLock != nullptr) {
        CVMutexGuard frame(*m_pFrameLock);
        m_pFrame->Release();
        writer.RemoveAll();
      } else {
        writer.RemoveAll();
      }
      writer.Commit();
    }
  }
  m_pDataCfg->wifilog.RemoveAll();
  Post(kRecordChanged, 0);
  return 1;
}

// Puts the records that fit `mode` back to waiting: 0 takes stopped cities that are neither
// installed nor updating, 1 pending updates, 2 those suspended as a batch, 3 those the network
// failed. A city that failed on the network is thus taken by mode 3, and by mode 0 if no update
// flag is set.
int CQVMDOffline::OnUsrcityBatBegin(int mode) {
  if (m_pDataCfg == nullptr || mode < 0 || mode > 3) return 0;
  CVArray<CQVDCUserdatRecord> queued;
  bool changed = false;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    queued.RemoveAll();
    changed = false;
    for (int i = 0; i < list.records.GetSize(); ++i) {
      CQVDCUserdatRecord& record = list.records[i];
      CQVDCUserdatElement& local = record.local;
      const int state = local.state;
      bool restart = false;
      switch (mode) {
        case 0:
          restart = state != QVDC_USERDAT_REQUESTING && state != QVDC_USERDAT_WAITING &&
                    state != QVDC_USERDAT_INSTALLED && !Updating(local);
          break;
        case 1:
          restart = state != QVDC_USERDAT_REQUESTING && state != QVDC_USERDAT_WAITING &&
                    UpdatePending(local);
          break;
        case 2: restart = state == QVDC_USERDAT_BATCH_SUSPENDED; break;
        default: restart = state == QVDC_USERDAT_NET_FAILED; break;
      }
      if (!restart) continue;
      local.state = QVDC_USERDAT_WAITING;
      // Done before the record is copied into the queue, so that the mission is built from the
      // sizes of the update.
      if (mode == 1 && record.format <= kQVDCUserdatFormat) PrepareUpdate(record);
      changed = true;
      if (record.format <= kQVDCUserdatFormat) queued.Add(record);
    }
    return changed;
  });
  // 0 means that no record fitted the mode. Once one did, the answer is 1, even if the save failed
  // and nothing was queued.
  if (!changed) return 0;
  if (!saved.saved) return 1;
  for (int i = 0; i < queued.GetSize(); ++i) m_net.AddMisson(queued[i], 0);
  Post(kRecordChanged, -1);
  return 1;
}

int CQVMDOffline::OnUsrcityBatSuspend(int mode) {
  if (m_pDataCfg == nullptr) return 0;
  m_net.RemoveAllMission();
  // The state chosen decides which restart finds the city again. Mode 1 leaves it batch suspended,
  // which mode 2 of OnUsrcityBatBegin picks up; a plain suspension is not found by that mode, but
  // is by mode 0 if no update flag is set.
  const int suspended = mode == 2   ? QVDC_USERDAT_WRITE_FAILED
                        : mode == 1 ? QVDC_USERDAT_BATCH_SUSPENDED
                                    : QVDC_USERDAT_SUSPENDED;
  bool changed = false;
  const CQVDCUserdat::Saved saved = m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) {
    changed = false;
    for (int i = 0; i < list.records.GetSize(); ++i) {
      CQVDCUserdatElement& local = list.records[i].local;
      // Just cities with a download waiting or requested change state, so installed and failed
      // ones keep theirs.
      if (local.state == QVDC_USERDAT_REQUESTING || local.state == QVDC_USERDAT_WAITING) {
        local.state = suspended;
        changed = true;
      }
    }
    return changed;
  });
  if (!changed) return 0;
  if (saved.saved) {
    m_net.Request();
    Post(kRecordChanged, -1);
  }
  return 1;
}

// ---- handlers without callers in the engine

int CQVMDOffline::RstVersion(const char* data, int length, CVArray<CQVDCUserdatElement>& elements) {
  // Reads a version reply in three steps: its status, the message buffer inside it, then the map
  // and search texts of that message. A failure in any of them answers -1, as does a reply without
  // a map text.
  if (m_pProtocol == nullptr || m_pDataCfg == nullptr || data == nullptr || length < 1) return -1;
  CVBundle result;
  // The reply has to carry both a type and an error of 0; a missing error key is a failure, not a
  // success.
  if (m_pProtocol->ParseResultData(data, length, result, _korva_framework::kProtocolFormatPb) !=
          1 ||
      result.ContainsKey(CVString("type")) == 0 || result.ContainsKey(CVString("error")) == 0 ||
      result.GetInt(CVString("error")) != 0) {
    return -1;
  }
  void* buffer = nullptr;
  int bufferLength = 0;
  if (m_pProtocol->ParseDataGetBuffer(data, length, &buffer, bufferLength,
                                      _korva_framework::kProtocolFormatPb, 0) != 1) {
    return -1;
  }
  // Takes over the buffer, so each return below frees it, the one for a failed decode included.
  std::unique_ptr<void, CVMemDeleter> owned(buffer);
  OfflineVersion message{};
  if (!nanopb_decode_offline_version(buffer, bufferLength, &message)) {
    // Decoding can fail after some fields were already read, so the message is released on this
    // path too.
    nanopb_release_offline_version(&message);
    return -1;
  }
  // Both texts belong to the message, which is why its release waits until they have been parsed.
  const char* mapText = static_cast<const char*>(message.map_version.arg);
  const char* searchText = static_cast<const char*>(message.search_version.arg);
  int answer = -1;
  if (mapText != nullptr) {
    CQVDCVersion& version = m_pDataCfg->version;
    version.Lock();
    answer =
        version.MapOfflineDataRstParse(mapText, static_cast<int>(std::strlen(mapText)), elements);
    // The search text is looked at once the map text has answered 0, and its answer then replaces
    // the map's. Both are parsed under one hold of the version lock.
    if (answer == 0 && searchText != nullptr && *searchText != '\0') {
      answer = version.SearchOfflineDataRstParse(
          searchText, static_cast<int>(std::strlen(searchText)), elements);
    }
    version.Unlock();
  }
  nanopb_release_offline_version(&message);
  return answer;
}

// Queues the download of one of the three list files and answers 1. The folder is copied under the
// lock of the list that owns it, and the lock is let go before the downloader is called.
int CQVMDOffline::QueueFile(int which) {
  if (m_pDataCfg == nullptr) return 0;
  CQVDBMission mission;
  CVString folder;
  if (which == kFileHotcity) {
    m_pDataCfg->hotcity.GetMission(mission);
    CVMutexGuard lock(m_pDataCfg->hotcity.lock);
    folder = m_pDataCfg->hotcity.directory;
  } else {
    if (which == kFileDirectory) {
      m_pDataCfg->directory.GetMission(mission);
    } else {
      m_pDataCfg->directory.GetMissionS(mission);
    }
    CVMutexGuard lock(m_pDataCfg->directory.lock);
    folder = m_pDataCfg->directory.directory;
  }
  // The cache is cleared before the mission is queued, so that the downloader does not meet it.
  mission.RmCache(folder, 0);
  m_net.AddMisson(mission, 1);
  // The Update functions below are not OnCommand actions, so the Request that OnCommand makes
  // after queuing is made here.
  m_net.Request();
  return 1;
}

int CQVMDOffline::UpdateMapDirectoryFile() { return QueueFile(kFileDirectory); }
int CQVMDOffline::UpdateSearchDirectoryFile() { return QueueFile(kFileSearchDirectory); }
int CQVMDOffline::UpdateHotFile() { return QueueFile(kFileHotcity); }

// Adds the directory entry with id 1 when it has no record yet. An existing record, whatever its
// state, is left alone with the answer 0.
int CQVMDOffline::TryReloadQuanguo() {
  if (m_pDataCfg == nullptr) return 0;
  if (m_pDataCfg->userdat.Find(1)) return 0;
  return OnUsrcityAddRcd(1);
}

}  // namespace _korva_vi
