/*
 * Runs a queue of update missions over one HTTP client and looks map tiles up in offline packages
 * through a shared frame. Init prepares client, frame and offline manager in that order, repairs
 * the download records and calls Request. From then on the loop feeds itself: Request takes a
 * mission, Start sends it, Update passes its events to RstProc, Handle installs the whole reply,
 * and Update calls Request again. Tile lookups use only the frame and the user records. Mission
 * state and frame have a mutex each, and Init and Release take the two one after the other, never
 * nested.
 */
#include "engine/data/offline/CQVMDDataVMP.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDCMapRes.h"
#include "engine/config/CQVDCStyle.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/package_digest.h"
#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/vector/CQVMDDataset.h"
#include "engine/data/load_failures.h"
#include "engine/data/store_parts.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"

namespace _korva_vi {

// Raised in CheckMapMission and read by the statistics call, possibly on different threads, hence
// atomic.
std::atomic<int> g_bHasOffPackage{0};

namespace {

// Budgets for CVMutex::Lock: with zero the caller gives up at once on a mutex another thread
// holds, with all bits set it waits for it.
constexpr unsigned kNoWait = 0;
constexpr int kActionRefresh = 203;
constexpr int kActionImport = 210;
constexpr int kActionUpdateFlag = 216;
constexpr unsigned kWait = 0xFFFFFFFFu;

// Holds a CVMutex taken with a budget, for one scope.
class BudgetLock {
 public:
  // The constructor may return without the mutex, so users must test held() before touching what
  // it guards. The result is kept so that the destructor unlocks only what was really taken.
  BudgetLock(CVMutex& mutex, unsigned ms) : m_mutex(mutex), m_held(mutex.Lock(ms) != 0) {}
  ~BudgetLock() {
    if (m_held) m_mutex.Unlock();
  }
  BudgetLock(const BudgetLock&) = delete;
  BudgetLock& operator=(const BudgetLock&) = delete;
  bool held() const { return m_held; }

 private:
  CVMutex& m_mutex;
  const bool m_held;
};

// Whether the download of `local`'s map package left it whole at P +
// ".dat_svc" in `dir`: as long as its record says, with the digest it
// carries of itself (its record may show less: the download's last change
// could not be saved before the program stopped). Printed when it is.
bool WholeDownload(const CVString& dir, const CQVDCUserdatElement& local) {
  // Cheap tests on the record come first, so that only a plausible candidate costs file reads. The
  // package name is checked before it becomes part of a path. A record of 5000 bytes to fetch with
  // 4096 fetched passes on; one with 5000 fetched has nothing to repair.
  if (local.dataType == OFFLINE_DATA_ZIP || local.toFetch <= 0 || local.percent == 100 ||
      local.fetched == local.toFetch || !QVDCIsPackageName(local.packageName)) {
    return false;
  }
  const std::string name = CVCMMap::ToUtf8(local.packageName) + ".dat_svc";
  const std::string folder = CVCMMap::ToUtf8(dir);
  struct stat seen {};
  // The size comes from the opened descriptor, and the digest is read through that same
  // descriptor, so all checks look at one and the same file.
  const CVDescriptor fd(CVFile::OpenPlainAt(AT_FDCWD, (folder + name).c_str(), false, seen));
  if (!fd || seen.st_size != local.toFetch) return false;
  std::string stored, digest;
  CVFile file;
  // The file's first 32 characters are the stored digest. The conditions run in order: a short
  // read, a failed open or a failed calculation ends the check before the two digests are
  // compared.
  if (!CVFile::ReadText(fd.get(), 32, stored) ||
      file.OpenDescriptor(fd.get(), VFILE_MODE_READ) == 0 ||
      !QVDCSampledDigest(file, static_cast<std::uint32_t>(local.toFetch), 32, digest) ||
      digest != stored) {
    return false;
  }
  const std::string line = "offline start: " + folder + name + " is whole (" +
                           std::to_string(local.toFetch) +
                           " bytes, its digest matches) though its record shows " +
                           std::to_string(local.percent) + "%: its download is finished";
  CVLog::Log(CVString(line.c_str()));
  return true;
}

// What the end of a map package's download writes in its record.
void FinishDownload(CQVDCUserdatElement& local) {
  CQVDBMission mission;
  mission.type = QVDB_MISSION_OFFLINE_MAP;
  mission.offset = local.toFetch;
  local.UpdateRation(mission, local.toFetch);
  local.fetched = local.toFetch;
  // The record counts as complete only when no search package is outstanding. With searchToFetch
  // 300 and searchFetched 0 the state is left as it is, so the record is not marked as downloaded
  // while the search part is missing.
  if (local.searchToFetch < 1 || local.searchToFetch == local.searchFetched) {
    local.percent = 100;
    local.state = QVDC_USERDAT_DOWNLOADED;
  }
}

// The service a mission asks, as the failure lines name it.
const char* ServiceOf(int type) {
  switch (type) {
    case QVDB_MISSION_VERSION: return "map asset version";
    case QVDB_MISSION_OFFLINE_VERSION: return "offline map version";
    case QVDB_MISSION_DIRECTORY: return "city directory";
    case QVDB_MISSION_HOTCITY: return "hot city list";
    case QVDB_MISSION_MAP_STYLE: return "map style";
    case QVDB_MISSION_MAP_RES: return "map resource";
    default: return "map data";
  }
}

void ReportFailure(int type, load_failures::Kind kind, int status = 0) {
  load_failures::Report(EDataUrlBase::kVectorData, ServiceOf(type), kind, status);
}

// 206 is the answer to a Range header and 200 a full reply; 0 passes as well, so a reply for which
// the client holds no status is not reported as a failure.
bool StatusOk(int status) { return status == 0 || status == 200 || status == 206; }

}  // namespace

int CQVMTStatistics_info_log(int& hasOfflinePackage, std::uint32_t& offlineRequests,
                             std::uint32_t& onlineRequests, std::uint32_t& cacheRequests) {
  hasOfflinePackage = g_bHasOffPackage.load();
  // Reading and zeroing are one atomic step per counter: a tile counted meanwhile lands in this
  // report or in the next, never in neither. The three counters are taken one by one, so they are
  // no common snapshot.
  offlineRequests = static_cast<std::uint32_t>(g_ulOfflineReqNum.exchange(0));
  onlineRequests = static_cast<std::uint32_t>(g_ulOnlinesReqNum.exchange(0));
  cacheRequests = static_cast<std::uint32_t>(g_ulOnCacheReqNum.exchange(0));
  return 1;
}

CQVMDDataVMP::CQVMDDataVMP() {
  m_frameLock.Create(nullptr, 1, lock_ranks::kFrame);
  m_missionLock.Create(nullptr, 1, lock_ranks::kMission);
  {
    CVMutexGuard lock(m_frameLock);
    m_frame.m_nDataKind = kQVMDVectorKind;
  }
  m_pooled = store_parts::PooledClient::Take();
  m_pClient = m_pooled.client;
}

CQVMDDataVMP::~CQVMDDataVMP() {
  // The order matters: detaching first means that the cancellation cannot call back into an object
  // being destroyed. Only then does the client go back to the pool, and the members its events
  // used are released last.
  if (m_pClient != nullptr) {
    // Once detached, no event is running in this object.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
  }
  m_pooled.Return(this);
  m_pClient = nullptr;
  Release();
  m_queue.Release();
}

int CQVMDDataVMP::Init(const CVString& offlineDir, const CVString& secondDir, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int cacheSize) {
  // The second directory is the previous temporary-store folder, which may
  // be empty.
  if (offlineDir.IsEmpty() || cfg == nullptr || buffer == nullptr) return 0;
  {
    CVMutexGuard lock(m_missionLock);
    m_strOfflineDir = offlineDir;
    m_strSecondDir = secondDir;
    m_pDataCfg = cfg;
    m_pBuffer = buffer;
    if (CVFile::IsDirectoryExist(offlineDir.GetBuffer()) == 0) {
      CVFile::CreateDirectory(offlineDir.GetBuffer());
    }
    if (m_pClient != nullptr) {
      m_pClient->SetKeepAlive(1);
      // Detaching before attaching keeps the observer registered once when Init is called again on
      // the same object.
      m_pClient->DetachHttpEventObserver(this);
      m_pClient->AttachHttpEventObserver(this);
      m_pClient->SetRequestType(kClientRequestType);
      m_pClient->SetTimeOut(kTimeOutMs);
      m_pClient->SetMaxReadFailedCnt(kReadFailures);
      m_pClient->SetSupportRange(0, kRangeBlock);
    }
    m_uiRequestId = 0;
    m_mission.Release();
  }
  int ok = 0;
  {
    CVMutexGuard lock(m_frameLock);
    ok = m_frame.Init(offlineDir, cacheSize, buffer, cfg);
  }
  // A refused frame undoes the first half of Init: Release clears the configuration pointer, after
  // which Request and RstProc turn back at once.
  if (ok == 0) {
    Release();
    return 0;
  }
  m_offline.Init(offlineDir, secondDir, cfg, &m_frame, &m_frameLock);
  // The manager must be initialised before this, since the import is its action. Init holds
  // neither mutex here, as the import may change records.
  if (CheckRecords()) {
    int notify = 0;
    m_offline.OnCommand(kActionImport, &notify, nullptr);
  }
  Request();
  return 1;
}

// Works in two stages: the files are examined first, on a snapshot, so that no digest is
// calculated while the records are being changed. The records are then edited from the set of
// names found.
bool CQVMDDataVMP::CheckRecords() {
  bool import = false;
  const auto unfinished = [](const CQVDCUserdatElement& local) {
    return local.percent != 100 &&
           (local.state == QVDC_USERDAT_REQUESTING || local.state == QVDC_USERDAT_WAITING);
  };
  // Map packages a download left whole, looked at once.
  std::set<std::string> whole;
  const auto records = m_pDataCfg->userdat.Snapshot();
  for (int i = 0; i < records->records.GetSize(); ++i) {
    const CQVDCUserdatElement& local = records->records[i].local;
    if (unfinished(local) && WholeDownload(m_strOfflineDir, local)) {
      whole.insert(CVCMMap::ToUtf8(local.packageName));
    }
  }
  // One pass serves as both rehearsal and edit: with change false it only tells whether something
  // would change. It resets import at its start, so the last pass decides. A record at 45% whose
  // file is whole gives changed in the rehearsal; in the edit FinishDownload lifts it to 100%, if
  // no search package is due, and import becomes true.
  const auto look = [&](CQVDCUserdatList& list, bool change) {
    import = false;
    bool changed = false;
    for (int i = 0; i < list.records.GetSize(); ++i) {
      CQVDCUserdatElement& local = list.records[i].local;
      // Tested again, because the edit runs on the current records, which may have moved on since
      // the snapshot was examined.
      if (unfinished(local) && local.fetched != local.toFetch &&
          whole.count(CVCMMap::ToUtf8(local.packageName)) != 0) {
        // Its download ended, but the record could not say so before the
        // program stopped: it says so now, and the package is imported
        // (or its search package fetched) rather than fetched again.
        if (change) FinishDownload(local);
        changed = true;
      }
      if (local.percent == 100) {
        if (local.state == QVDC_USERDAT_REQUESTING || local.state == QVDC_USERDAT_SUSPENDED ||
            local.state == QVDC_USERDAT_DOWNLOADED) {
          import = true;
        }
      } else if (local.state == QVDC_USERDAT_REQUESTING || local.state == QVDC_USERDAT_WAITING) {
        // No request of the earlier run survives a restart, so a record still marked as requesting
        // or waiting would claim a download that nobody is carrying out.
        if (change) local.state = QVDC_USERDAT_BATCH_SUSPENDED;
        changed = true;
      }
    }
    return changed;
  };
  // Looked at on the snapshot; changed, when there is something to
  // change, on the records as they stand.
  CQVDCUserdatList seen = *m_pDataCfg->userdat.Snapshot();
  if (look(seen, false)) {
    m_pDataCfg->userdat.Change([&](CQVDCUserdatList& list) { return look(list, true); });
  }
  return import;
}

void CQVMDDataVMP::Release() {
  {
    // Clearing the pointers under the mission mutex makes later client events return early in
    // RstProc. Queued missions stay in the queue; only the destructor empties it.
    CVMutexGuard lock(m_missionLock);
    m_strOfflineDir.Empty();
    m_strSecondDir.Empty();
    m_pDataCfg = nullptr;
    m_pBuffer = nullptr;
  }
  {
    CVMutexGuard lock(m_frameLock);
    m_frame.Release();
  }
  m_updateFlag = 1;
}

long CQVMDDataVMP::OnCommand(int action, void* in, void** out) {
  // 216 is deliberately absent from these ranges, which stop at 215 and resume at 217: it belongs
  // to this object and is handled below.
  if (action == 100 || action == 101 || action == 108 || (action >= 200 && action <= 215) ||
      action == 217 || action == 1000) {
    return m_offline.OnCommand(action, in, out);
  }
  if (action == kActionUpdateFlag) {
    if (in == nullptr) return 0;
    m_updateFlag = *static_cast<const int*>(in);
    return 1;
  }
  return 0;
}

int CQVMDDataVMP::CheckMapMission(CQVDEDataCfg* cfg) {
  if (cfg == nullptr) return 0;
  CVMutexGuard lock(m_missionLock);
  m_pDataCfg = cfg;
  CVString cities, versions, searchVersions, dataTypes;
  cfg->userdat.GetDataCIDV(cities, versions, searchVersions, dataTypes);
  CQVDBMission offlineVersions;
  CQVDBMission versionCheck;
  // The version lock is taken inside the mission mutex, the order used throughout, and held over
  // both calls so that the two missions describe the same state of the versions.
  cfg->version.Lock();
  cfg->version.GetOfflineDataMission(offlineVersions, cities, versions, searchVersions, dataTypes);
  cfg->version.GetMission(versionCheck, CVString(), CVString(), CVString());
  cfg->version.Unlock();
  // Only queued here: nothing is sent until Request is called. The offline versions go in ahead of
  // the version check.
  m_queue.AddTail(offlineVersions);
  m_queue.AddTail(versionCheck);
  if (!cities.IsEmpty()) g_bHasOffPackage = 1;
  return 1;
}

// ---- missions

void CQVMDDataVMP::ResetBuffer() {
  // A buffer that has grown is kept for later missions and only zeroed, so a series of replies
  // does not allocate each time.
  if (m_receive.GetSize() < 1024) {
    m_receive.Init(1024);
  } else {
    std::memset(m_receive.GetData(), 0, m_receive.GetSize());
    m_receive.SetUsed(0);
  }
}

CVString CQVMDDataVMP::FolderOf(int type) const {
  if (m_pDataCfg == nullptr) return CVString();
  switch (type) {
    case QVDB_MISSION_VERSION:
    case QVDB_MISSION_OFFLINE_VERSION: return m_pDataCfg->version.directory;
    case QVDB_MISSION_DIRECTORY: {
      // The list's own lock covers the copy of the string into the return value. Callers hold the
      // mission mutex already, which is the permitted order.
      CVMutexGuard lock(m_pDataCfg->directory.lock);
      return m_pDataCfg->directory.directory;
    }
    case QVDB_MISSION_HOTCITY: {
      CVMutexGuard lock(m_pDataCfg->hotcity.lock);
      return m_pDataCfg->hotcity.directory;
    }
    case QVDB_MISSION_MAP_STYLE:
    case QVDB_MISSION_MAP_RES: return m_pDataCfg->version.resourceDirectory;
    default: return CVString();
  }
}

int CQVMDDataVMP::Request() {
  for (;;) {
    // The mutex is taken anew in each round. Invalid missions and those that fail to start are
    // dropped, and the loop tries the next until one goes out or the queue is empty.
    CVMutexGuard lock(m_missionLock);
    if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bStarting) return 0;
    // The mission mutex is recursive and so would not stop a nested Request on this same thread
    // while Start is at work; this flag does.
    m_bStarting = 1;
    CQVDBMission next;
    if (m_queue.GetHead(next) == 0) {
      m_bStarting = 0;
      return 0;
    }
    if (next.IsValid() == 0) {
      m_bStarting = 0;
      continue;
    }
    // The mark left with a repeated mission moves to the mission taken now, and is cleared so that
    // it applies to one mission only.
    m_bRetried = m_retryNext;
    m_retryNext = 0;
    // Each start gets a new id, by which Update and RstProc recognise and drop late events of an
    // earlier request.
    ++m_uiRequestId;
    m_mission = next;
    const int started = Start();
    m_bStarting = 0;
    if (started != 0) return started;
  }
}

int CQVMDDataVMP::Repeated() {
  CVMutexGuard lock(m_missionLock);
  if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bRetried != 0 ||
      m_mission.IsValid() == 0) {
    return 0;
  }
  // Set before the start, so an attempt that fails to go out uses up the one repeat too.
  m_bRetried = 1;
  ++m_uiRequestId;
  return Start();
}

int CQVMDDataVMP::Start() {
  m_pClient->ClearRequestHeader();
  const int type = m_mission.type;
  switch (type) {
    case QVDB_MISSION_VERSION:
    case QVDB_MISSION_DIRECTORY:
    case QVDB_MISSION_HOTCITY:
    case QVDB_MISSION_MAP_STYLE:
    case QVDB_MISSION_MAP_RES: {
      m_pClient->SetSupportRange(1, kRangeBlock);
      // The range asked for is what the partial file holds, so that a
      // repeated mission never appends to a file it does not continue.
      m_mission.offset = 0;
      m_mission.Refresh(FolderOf(type), 0);
      CVString range;
      // With 4096 bytes in the partial file this asks for "bytes=4096-"; without any it is
      // "bytes=0-", the whole body.
      range.Format(reinterpret_cast<const unsigned short*>(u"bytes=%d-"), m_mission.offset);
      m_pClient->AddRequestHeader(CVString("Range"), range);
      // Byte offsets must count the plain bytes that the partial file stores, so compression is
      // turned off for the missions kept in files.
      if (type != QVDB_MISSION_VERSION) m_pClient->SetUseGzip(0);
      break;
    }
    case QVDB_MISSION_OFFLINE_VERSION:
      m_pClient->SetSupportRange(0, kRangeBlock);
      m_mission.Refresh(FolderOf(type), 0);
      break;
    default: break;
  }
  // Versions, lists and styles are buffered whole: the client ends one that
  // brings more than the cap, declared length or not; packs stream to files.
  m_pClient->SetMaxBodySize(type == QVDB_MISSION_MAP_RES ? 0 : store_parts::kMaxBufferedReply);
  ResetBuffer();
  // Set before the call: set afterwards, it could overwrite the false written by an event handled
  // during the call, and the queue would then stand still.
  m_bRunning = true;
  CVString url = m_mission.url;
  if (m_pClient->RequestGet(url, m_uiRequestId, 1, 1) == 0) {
    m_bRunning = false;
    return 0;
  }
  return 1;
}

int CQVMDDataVMP::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                         const vi_map::tag_MessageExtParam& ext) {
  if (ext.iReqType != kClientRequestType) return 0;
  const auto id = static_cast<unsigned>(ext.iReqID);
  switch (event) {
    case vi_map::HTTP_EVT_STATUS_LINE: {
      // The head that came with the status line may declare a reply too
      // long to take: refused before its body is buffered.
      CVMutexGuard lock(m_missionLock);
      // Nothing is added yet, so this tests the declared length alone. Resource packs are exempt
      // because they stream to a file and never fill the receive buffer.
      if (id == m_uiRequestId && m_pDataCfg != nullptr && m_mission.type != QVDB_MISSION_MAP_RES) {
        RefuseLongReply(event, 0);
      }
      break;
    }
    case vi_map::HTTP_EVT_DATA:
      // Pieces of a compressed reply are not usable one by one and are skipped; for such a reply
      // RstProc works with what the completion event brings.
      if (m_pClient->IsHttpResponseUseGzip() == 0) {
        RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, id);
      }
      break;
    case vi_map::HTTP_EVT_COMPLETE: {
      {
        // Held over the id test, the handling and the clearing of the running flag, so no other
        // thread can start a mission in between. RstProc takes the mutex again, which its
        // recursion allows.
        CVMutexGuard lock(m_missionLock);
        if (id != m_uiRequestId) break;
        RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, id);
        m_bRunning = false;
      }
      // Must run after the mutex above is let go, and comes before Request so that the cities of
      // this reply are refreshed before the next mission goes out.
      RefreshCities();
      Request();
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED:
    case vi_map::HTTP_EVT_TIMEOUT: {
      CVMutexGuard lock(m_missionLock);
      // A stale event leaves the whole switch here, without reaching the Request below.
      if (id != m_uiRequestId) break;
      // The client ends a ranged request whose answer is an error this way.
      if (const int status = m_pClient->GetResStatus(); !StatusOk(status))
        ReportFailure(m_mission.type, load_failures::Kind::kStatus, status);
      m_bRunning = false;
      // The mission is copied because Request will overwrite m_mission, while a range mismatch
      // event for this id may still follow.
      m_uiFailedId = id;
      m_failed = m_mission;
      m_failedRetried = m_bRetried;
      // A broken resource pack is not continued.
      if (m_mission.type == QVDB_MISSION_MAP_RES) m_mission.RmCache(FolderOf(m_mission.type), 0);
    }
      Request();
      break;
    case vi_map::HTTP_EVT_RANGE_MISMATCH: {
      // Follows the failure event of the same request, which has started
      // the next mission already: the failed mission is repeated once, from
      // the start.
      {
        CVMutexGuard lock(m_missionLock);
        // Matches the saved failure and not the current id, which has usually moved on. The copy
        // is released below, so a second such event finds nothing to repeat.
        if (id != m_uiFailedId || m_failed.IsValid() == 0) break;
        const int type = m_failed.type;
        if (type == QVDB_MISSION_DIRECTORY || type == QVDB_MISSION_HOTCITY ||
            type == QVDB_MISSION_MAP_STYLE || type == QVDB_MISSION_MAP_RES) {
          m_failed.RmCache(FolderOf(type), 0);
        }
        if (m_failedRetried == 0) {
          m_failed.offset = 0;
          m_queue.AddHead(m_failed);
          // Say request 7 fails and Request starts a map style as 8. The mismatch event for 7 then
          // puts its mission at the head, and Request returns since 8 is running. When 8
          // completes, the repeat goes out as 9 with m_bRetried at 1; if that mismatches too,
          // m_failedRetried is 1 and it is not queued again.
          m_retryNext = 1;
        }
        m_failed.Release();
      }
      Request();
      break;
    }
    default: break;
  }
  return 1;
}

int CQVMDDataVMP::RstProc(unsigned event, const char* data, unsigned len, unsigned requestId) {
  CVMutexGuard lock(m_missionLock);
  if (requestId != m_uiRequestId || m_pClient == nullptr || m_pDataCfg == nullptr) return -1;
  const int type = m_mission.type;
  const int status = m_pClient->GetResStatus();
  const bool ok = StatusOk(status);
  if (!ok && event == vi_map::HTTP_EVT_COMPLETE)
    ReportFailure(type, load_failures::Kind::kStatus, status);
  if (type == QVDB_MISSION_MAP_RES) {
    // Package bytes go straight into the partial file.
    if (!ok) return 0;
    const CVString folder = FolderOf(type);
    if (len > 0) {
      if (m_mission.Recevied(folder, data, static_cast<int>(len), 0, 0) == 0) {
        ++m_uiRequestId;
        m_bRunning = false;
        m_pClient->CancelRequest();
        return 0;
      }
      // Starts from what the partial file already held: 4096 plus pieces of 1000 and 500 gives
      // 5596. At the end an offset above 0 therefore means that there is a file to install, even
      // if the last event carried no bytes.
      m_mission.offset += static_cast<int>(len);
    }
    if (event == vi_map::HTTP_EVT_COMPLETE && m_mission.offset > 0) Handle(nullptr, 0);
    return 0;
  }
  if (RefuseLongReply(event, len)) return -1;
  if (len > 0) {
    void* room = m_receive.GetBytes(len, 1024);
    if (room == nullptr) return -1;
    std::memcpy(room, data, len);
    // The used count moves only after the copy, so it covers only bytes really written.
    m_receive.SetUsed(m_receive.GetUsed() + len);
  }
  // The body of an error reply is buffered like any other but never handled; an empty reply is
  // passed over as well.
  if (event == vi_map::HTTP_EVT_COMPLETE && ok && m_receive.GetUsed() > 0) {
    Handle(reinterpret_cast<const char*>(m_receive.GetData()), m_receive.GetUsed());
  }
  return 0;
}

bool CQVMDDataVMP::RefuseLongReply(unsigned event, unsigned adding) {
  if (!store_parts::ReplyTooLong(*m_pClient, m_receive.GetUsed(), adding)) return false;
  ReportFailure(m_mission.type, load_failures::Kind::kTooLarge);
  // Versions, lists and styles are buffered whole: one that claims or brings
  // more than the cap is refused, and the next mission starts (at a
  // response's end the event's handler starts it).
  ++m_uiRequestId;
  m_bRunning = false;
  m_pClient->CancelRequest();
  // At completion Update still clears the running flag after this returns. A mission started here
  // would lose its flag, and a second request could be sent beside it.
  if (event != vi_map::HTTP_EVT_COMPLETE) Request();
  return true;
}

void CQVMDDataVMP::Handle(const char* data, int len) {
  const int type = m_mission.type;
  CQVDCVersion& version = m_pDataCfg->version;
  switch (type) {
    case QVDB_MISSION_VERSION: {
      CVArray<CQVDBMission> assets;
      version.Lock();
      // Parsing and reading the resulting missions share one hold of the lock, so the asset list
      // matches the versions just parsed.
      const int parsed = version.AssetRstParse(data, len);
      if (parsed != -1) version.GetAssetMission(assets);
      version.Unlock();
      if (parsed == -1) {
        ReportFailure(type, load_failures::Kind::kUnreadable);
        return;
      }
      // Counting starts afresh with each version reply; HandleAsset counts down again, one for
      // each asset installed.
      m_assetCount = 0;
      const CVString folder = FolderOf(QVDB_MISSION_MAP_STYLE);
      for (int i = 0; i < assets.GetSize(); ++i) {
        assets[i].RmCache(folder, 0);
        m_queue.AddTail(assets[i]);
        ++m_assetCount;
      }
      return;
    }
    case QVDB_MISSION_OFFLINE_VERSION: HandleOfflineVersions(data, len); return;
    case QVDB_MISSION_DIRECTORY:
      if (m_mission.Recevied(FolderOf(type), data, len, 1, 0) == 0) return;
      // The local versions are raised only once the new list has been taken over. After a failure
      // they still differ from the latest ones, so the next offline versions reply queues the
      // download again.
      if (m_pDataCfg->directory.Update() != 0) {
        version.Lock();
        version.local.c = version.latest.c;
        version.local.gc = version.latest.gc;
        version.Save();
        version.Unlock();
      }
      return;
    case QVDB_MISSION_HOTCITY:
      if (m_mission.Recevied(FolderOf(type), data, len, 1, 0) == 0) return;
      if (m_pDataCfg->hotcity.Update() != 0) {
        version.Lock();
        version.local.h = version.latest.h;
        version.Save();
        version.Unlock();
      }
      return;
    case QVDB_MISSION_MAP_STYLE:
    case QVDB_MISSION_MAP_RES: HandleAsset(type); return;
    default: return;
  }
}

void CQVMDDataVMP::HandleOfflineVersions(const char* data, int len) {
  CQVDCVersion& version = m_pDataCfg->version;
  CVArray<CQVDCUserdatElement> cities;
  // The service sends its envelope; the bare JSON text is taken too.
  if (m_offline.RstVersion(data, len, cities) == -1) {
    // The failed attempt may have left entries behind, which must not mix with those of the second
    // parser.
    cities.RemoveAll();
    version.Lock();
    const int parsed = version.MapOfflineDataRstParse(data, len, cities);
    version.Unlock();
    if (parsed == -1) {
      ReportFailure(QVDB_MISSION_OFFLINE_VERSION, load_failures::Kind::kUnreadable);
      return;
    }
  }
  version.Lock();
  const bool hot = version.latest.h != version.local.h;
  const bool directory =
      version.latest.c != version.local.c || version.latest.gc != version.local.gc;
  version.Unlock();
  if (hot) {
    CQVDBMission mission;
    m_pDataCfg->hotcity.GetMission(mission);
    mission.RmCache(FolderOf(QVDB_MISSION_HOTCITY), 0);
    m_queue.AddHead(mission);
  }
  if (directory) {
    CQVDBMission mission;
    m_pDataCfg->directory.GetMission(mission);
    mission.RmCache(FolderOf(QVDB_MISSION_DIRECTORY), 0);
    // Added to the head after the hot-city list, so the directory is fetched first, then the hot
    // cities, then whatever was waiting.
    m_queue.AddHead(mission);
  }
  // Refreshed once the mission mutex is let go: the change of the records
  // may wait for another process's hold of the data folder.
  m_refresh.Copy(cities);
  // Set even when the reply names no city, since RefreshCities also saves the versions the reply
  // announced.
  m_refreshing = true;
}

void CQVMDDataVMP::RefreshCities() {
  CVArray<CQVDCUserdatElement> cities;
  CQVDEDataCfg* cfg = nullptr;
  {
    CVMutexGuard lock(m_missionLock);
    if (!m_refreshing) return;
    // Cleared along with taking the cities over, so each reply is refreshed once. Everything
    // needed later is copied to locals, because the mutex is released before the manager is
    // called.
    m_refreshing = false;
    cities.Copy(m_refresh);
    m_refresh.RemoveAll();
    cfg = m_pDataCfg;
  }
  if (cfg == nullptr) return;
  // The refresh comes before the versions are saved: stopping in between leaves the old versions
  // on record.
  m_offline.OnCommand(kActionRefresh, &cities, nullptr);
  CQVDCVersion& version = cfg->version;
  version.Lock();
  if (version.latest.d != version.local.d || version.latest.gd != version.local.gd ||
      version.latest.sc != version.local.sc) {
    version.local.d = version.latest.d;
    version.local.gd = version.latest.gd;
    version.local.sc = version.latest.sc;
    version.Save();
  }
  version.Unlock();
}

void CQVMDDataVMP::HandleAsset(int type) {
  const CVString folder = FolderOf(type);
  // A style is still in the receive buffer and is passed on from there; the bytes of a pack are
  // already in its partial file, hence null and length 0.
  const char* data =
      type == QVDB_MISSION_MAP_STYLE ? reinterpret_cast<const char*>(m_receive.GetData()) : nullptr;
  const int len = type == QVDB_MISSION_MAP_STYLE ? m_receive.GetUsed() : 0;
  if (m_mission.Recevied(folder, data, len, 1, 0) == 0) {
    // A style that does not unpack; a pack's file could not be kept.
    if (type == QVDB_MISSION_MAP_STYLE) ReportFailure(type, load_failures::Kind::kUnreadable);
    return;
  }
  int accepted = 0;
  CVString path = m_mission.name;
  if (type == QVDB_MISSION_MAP_STYLE) {
    CStyleConfig config;
    config.missionType = type;
    config.directory = folder;
    config.name = m_mission.name;
    CQVDCStyle style;
    accepted = style.Init(config) != 0 && style.Update() != 0 ? 1 : 0;
    path += ".sty";
  } else {
    CResConfig config;
    config.missionType = type;
    config.name = m_mission.name;
    config.directory = folder;
    CQVDCMapRes pack;
    accepted = pack.Init(config) != 0 && pack.Update() != 0 ? 1 : 0;
    path += ".rs";
  }
  // A refused asset leaves its version unchanged and does not lower the open-asset count.
  if (accepted == 0) {
    ReportFailure(type, load_failures::Kind::kUnreadable);
    return;
  }
  CQVDCVersion& version = m_pDataCfg->version;
  version.Lock();
  version.UpdateAssetVersion(path);
  version.Save();
  version.Unlock();
  // With three assets queued the count goes 2, 1, 0, and the message is posted on the third
  // installation only.
  if (--m_assetCount == 0) {
    vi_map::CVMsg::PostMessage(kMessage, kAssetsUpdated, 0, reinterpret_cast<void*>(1));
  }
}

int CQVMDDataVMP::IsExisted(std::uint16_t level, const CVRect* rect, int* version, int describe) {
  if (rect == nullptr || describe == 0) return 0;
  const int wanted = PackageClass(level);
  {
    // This scope ends before the records are queried, so the frame mutex is not held during that
    // lookup. Asking the open package first can spare a switch of packages.
    BudgetLock lock(m_frameLock, kNoWait);
    if (!lock.held()) return 0;
    if (m_frame.IsOpened() != 0 && m_frame.GetClassTag() == wanted &&
        m_frame.IsExisted(m_frame.GetName(), wanted, level, rect, version, 0) != 0) {
      return 1;
    }
  }
  if (m_pDataCfg == nullptr) return 0;
  // The records' snapshot: never waits for a writer.
  CVArray<CVString> names;
  m_pDataCfg->userdat.Query(level, rect, describe, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    // Locked per package and not around the loop, which lets other threads use the frame in
    // between. A package whose turn finds the mutex taken is passed over.
    BudgetLock lock(m_frameLock, kNoWait);
    if (lock.held() && m_frame.IsExisted(names[i], wanted, level, rect, version, 0) != 0) return 1;
  }
  return 0;
}

std::unique_ptr<CQVDBEntiy> CQVMDDataVMP::Query(std::uint16_t level, const CVRect* rect,
                                                int describe) {
  if (rect == nullptr || describe == 0) return nullptr;
  const int wanted = PackageClass(level);
  {
    // Failing to get the mutex here is no miss yet: the open package is only a shortcut, and the
    // loop below goes through the listed packages with a waiting lock.
    BudgetLock lock(m_frameLock, kNoWait);
    if (lock.held() && m_frame.IsOpened() != 0 && m_frame.GetClassTag() == wanted) {
      if (auto entity = m_frame.Query(m_frame.GetName(), wanted, level, rect)) return entity;
    }
  }
  if (m_pDataCfg == nullptr) return nullptr;
  // The records' snapshot: never waits for a writer, never missed for one.
  CVArray<CVString> names;
  m_pDataCfg->userdat.Query(level, rect, describe, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    BudgetLock lock(m_frameLock, kWait);
    if (!lock.held()) continue;
    // The first package that yields an entity wins, so the order of the records decides where
    // packages overlap.
    if (auto entity = m_frame.Query(names[i], wanted, level, rect)) return entity;
  }
  return nullptr;
}

}  // namespace _korva_vi
