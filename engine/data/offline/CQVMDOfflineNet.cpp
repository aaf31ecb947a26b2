/*
 * Downloads city lists and offline map and search packages, one request at a time, over a pooled
 * HTTP client. Request takes a queued mission, Start sends it, and Update receives the client's
 * events, passes data through RstProc to CityFilePiece or PackagePiece, and asks for the next
 * mission. Held guards the current mission and its request id, which tells events of an abandoned
 * request from those of the present one. Changes to the records are queued with Defer and run in
 * order by ApplyChanges once the mutex is let go. Init must supply folder and configuration before
 * Request can send anything.
 */
#include "engine/data/offline/CQVMDOfflineNet.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/base/lock_ranks.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/store_parts.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"

namespace _korva_vi {

namespace {

using vi_map::CVMsg;

// A header's value as a plain decimal number that fits 32 bits; else 0.
int HeaderNumber(vi_map::CVHttpClient& client, const char* header) {
  CVString name(header);
  CVString value;
  if (client.GetResHeader(name, value) == 0) return 0;
  const int n = value.GetLength();
  // The longest 32-bit number, "-2147483648", has 11 characters. The limit also keeps the sum
  // below far inside a long long.
  if (n == 0 || n > 11) return 0;
  long long v = 0;
  int i = 0;
  const bool negative = value.GetAt(0) == '-';
  if (negative) i = 1;
  // A lone "-" has no digits and counts as no number.
  if (i == n) return 0;
  for (; i < n; ++i) {
    const unsigned short c = value.GetAt(i);
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  // Eleven digits can still be too large: "99999999999" passes the length test and gives 0 here.
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int>(v);
}

CVString ServText(int version) {
  CVString text;
  // The cast is needed because Format takes unsigned short text while a u"" literal is char16_t.
  // Version 12 gives "serv=12".
  text.Format(reinterpret_cast<const unsigned short*>(u"serv=%d"), version);
  return text;
}

// The URL with "serv=<from>" replaced by "serv=<to>".
void ReplaceServ(CVString& url, int from, int to) {
  const CVString old = ServText(from);
  const CVString now = ServText(to);
  url.Replace(static_cast<const unsigned short*>(old), static_cast<const unsigned short*>(now));
}

// The depth to which this thread holds a downloader's mutex: record
// changes wait until it is 0.
thread_local int t_held = 0;

}  // namespace

// One thread may nest these: Update holds the mutex while RstProc takes it again, so the depth
// reaches 2 and the mutex must allow re-entry. The depth is counted only after the lock is won.
CQVMDOfflineNet::Held::Held(CQVMDOfflineNet& net) : m_net(net) {
  m_net.m_mutex.Lock();
  ++t_held;
}

// The mutex is unlocked before the changes run, and an inner Held leaves them to the outermost
// one. Saving records therefore does not happen while this thread still holds the mutex.
CQVMDOfflineNet::Held::~Held() {
  --t_held;
  m_net.m_mutex.Unlock();
  if (t_held == 0) m_net.ApplyChanges();
}

// Queues a change to the records and sets m_retry, so that changes kept since a refusal get
// another try ahead of it. With no mutex held the queue is run at once; otherwise the last Held to
// end on this thread runs it.
void CQVMDOfflineNet::Defer(Change change) {
  {
    std::lock_guard<std::mutex> changes(m_changesLock);
    m_changes.push_back(std::move(change));
    m_retry = true;
  }
  if (t_held == 0) ApplyChanges();
}

void CQVMDOfflineNet::ApplyChanges() {
  {
    std::lock_guard<std::mutex> changes(m_changesLock);
    // After a refusal, only a new change or a request tries again: a
    // refusal may have waited for the data folder already.
    if (m_applying || m_changes.empty() || (m_refused && !m_retry)) return;
    m_applying = true;
    m_retry = false;
  }
  // One thread makes them, in the order they were asked for: a download's
  // end is never overwritten by its start. One the records refuse goes back
  // in front, and the rest wait behind it: none is made before it.
  for (;;) {
    // The change is taken out of the queue and run without m_changesLock, so it may take the
    // downloader's mutex or reach Defer without blocking on that lock.
    Change next;
    {
      std::lock_guard<std::mutex> changes(m_changesLock);
      // The queue is found empty and m_applying cleared under one lock. A change added by another
      // thread is thus either seen here or finds m_applying false and is run by that thread.
      if (m_changes.empty()) {
        if (m_refused) {
          CVLog::Log(CVString("download: the record changes kept since a refusal are made"));
        }
        m_refused = false;
        m_applying = false;
        return;
      }
      next = std::move(m_changes.front());
      m_changes.pop_front();
    }
    // True means finished with, which includes a record that no longer exists; false means
    // refused, to be tried again.
    if (next()) continue;
    std::lock_guard<std::mutex> changes(m_changesLock);
    m_changes.push_front(std::move(next));
    // Logged at the first refusal only, until the queue has been emptied. The refused change is
    // back in the queue by now, so with 3 waiting the line speaks of the 2 after it.
    if (!m_refused) {
      const std::string line = "download: the records refused a record change (the line before " +
                               std::string("says why); it and the ") +
                               std::to_string(m_changes.size() - 1) +
                               " after it are kept, and made again at the next change or request";
      CVLog::Log(CVString(line.c_str()));
    }
    m_refused = true;
    m_applying = false;
    return;
  }
}

// Looks the record up by name inside the writer's callback, changes it there and copies the result
// to after. The copy is to be used only on kMade: it is filled before the save is known to have
// worked.
CQVMDOfflineNet::Changed CQVMDOfflineNet::ChangeRecord(
    CQVDEDataCfg* cfg, const CVString& name, const std::function<void(CQVDCUserdatRecord&)>& change,
    CQVDCUserdatRecord* after) {
  // The function runs only on records the writer could read.
  bool read = false;
  bool found = false;
  const CQVDCUserdat::Saved saved = cfg->userdat.Change([&](CQVDCUserdatList& list) {
    read = true;
    CQVDCUserdatRecord* record = list.GetAt(name);
    found = record != nullptr;
    if (record == nullptr) return false;
    change(*record);
    if (after != nullptr) *after = *record;
    return true;
  });
  // Both a missing record and unreadable records leave found false; read tells them apart. The
  // first ends the change as kNoRecord, the second is kRefused and gets repeated.
  if (read && !found) return Changed::kNoRecord;
  return read && saved.saved ? Changed::kMade : Changed::kRefused;
}

CQVMDOfflineNet::CQVMDOfflineNet() {
  // Created first, since every Held needs it.
  m_mutex.Create(nullptr, 1, lock_ranks::kDownloader);
  _korva_framework::CVComServer::ComRegist(
      CVString(_korva_framework::kHttpClientPoolName),
      &_korva_framework::IVHttpClientPoolFactory::CreateInstance);
  void* out = nullptr;
  if (_korva_framework::CVComServer::ComCreateInstance(
          CVString(_korva_framework::kHttpClientPoolName),
          CVString(_korva_framework::kHttpClientPoolInterface), &out) == _korva_framework::V_S_OK) {
    m_pClientPool = static_cast<_korva_framework::IVHttpClientPoolInterface*>(out);
    // Without a pool there is no client, and Request and Repeated then return 0 instead of
    // sending.
    m_pClient = m_pClientPool->GetHttpClient();
  }
}

CQVMDOfflineNet::~CQVMDOfflineNet() {
  if (m_pClient != nullptr) {
    // Once detached, no event is running in this object.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    m_pClientPool->ReleaseHttpClient(m_pClient);
  }
  // The pool is released after its client has been handed back to it.
  if (m_pClientPool != nullptr) m_pClientPool->Release();
  DropKept("the downloader ends");
}

// Returns 0 and changes nothing when the configuration is null or the folder is empty. A missing
// HTTP client is no failure here: the result is still 1, and Request later returns 0.
int CQVMDOfflineNet::Init(const CVString& directory, CQVDEDataCfg* cfg,
                          CQVMDOfflineImport* import) {
  if (cfg == nullptr || directory.IsEmpty()) return 0;
  const Held lock(*this);
  m_strDirectory = directory;
  m_pDataCfg = cfg;
  m_pImport = import;
  if (m_pClient != nullptr) {
    m_pClient->SetKeepAlive(1);
    // Detached first, so that calling Init again does not attach this object a second time.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetRequestType(kClientRequestType);
    m_pClient->SetTimeOut(kTimeOutMs);
    m_pClient->SetMaxReadFailedCnt(kReadFailures);
    m_pClient->SetSupportRange(1, kRangeBlock);
  }
  // Request raises the id before sending, so the first request after Init has id 1.
  m_uiRequestId = 0;
  m_mission.Release();
  return 1;
}

void CQVMDOfflineNet::Release() {
  {
    // With the configuration gone, Request and Repeated return 0. When this block ends, waiting
    // changes are run as after any Held, and only what is left over is dropped below.
    const Held lock(*this);
    m_strDirectory.Empty();
    m_pDataCfg = nullptr;
  }
  // Their owner is forgotten: changes still refused are not made later.
  DropKept("the downloader was released");
}

// Empties the queue of kept changes and logs how many were lost. While a thread is applying
// changes it returns without touching the queue.
void CQVMDOfflineNet::DropKept(const char* why) {
  std::size_t dropped = 0;
  {
    std::lock_guard<std::mutex> changes(m_changesLock);
    if (m_applying) return;
    dropped = m_changes.size();
    m_changes.clear();
    // With the queue empty there is no refusal left to wait for, so later changes run as usual.
    m_refused = false;
  }
  if (dropped == 0) return;
  const std::string line = "download: " + std::to_string(dropped) +
                           " record changes the records refused are not made: " + why +
                           " (a map package downloaded whole is imported at the next start)";
  CVLog::Log(CVString(line.c_str()));
}

void CQVMDOfflineNet::Post(unsigned wParam, int lParam) {
  CVMsg::PostMessage(kMessage, wParam, lParam, nullptr);
}

void CQVMDOfflineNet::ResetBuffer() {
  // A buffer of 1024 bytes or more is kept at its size and cleared, so one that grew for a long
  // list is used again by the next mission.
  if (m_buffer.GetSize() < 1024) {
    m_buffer.Init(1024);
  } else {
    std::memset(m_buffer.GetData(), 0, m_buffer.GetSize());
    m_buffer.SetUsed(0);
  }
}

// Clearing m_bRunning lets Request and Repeated send again. Callers that drop a mission raise
// m_uiRequestId first, so that late events of the cancelled request no longer match.
void CQVMDOfflineNet::CancelClient() {
  m_bRunning = false;
  if (m_pClient != nullptr) m_pClient->CancelRequest();
}

// Gives the folder of a list, read under that list's own lock. Packages get an empty text, because
// their files are kept in m_strDirectory.
CVString CQVMDOfflineNet::FolderOf(int type) const {
  if (m_pDataCfg == nullptr) return CVString();
  if (type == QVDB_MISSION_DIRECTORY || type == QVDB_MISSION_SEARCH_DIRECTORY) {
    CVMutexGuard lock(m_pDataCfg->directory.lock);
    return m_pDataCfg->directory.directory;
  }
  if (type == QVDB_MISSION_HOTCITY) {
    CVMutexGuard lock(m_pDataCfg->hotcity.lock);
    return m_pDataCfg->hotcity.directory;
  }
  return CVString();
}

int CQVMDOfflineNet::DataTypeOf(const CVString& name) {
  if (m_pDataCfg == nullptr) return 0;
  const auto record = m_pDataCfg->userdat.Find(name);
  return record ? record->local.dataType : 0;
}

// Queues a new state for the record. True says that the record existed and the change was queued,
// not that it has been saved. The message is posted with the city id once the change is made, and
// not at all if message is negative or the city id is 0.
bool CQVMDOfflineNet::MarkRecord(const CVString& name, int state, long long message) {
  if (m_pDataCfg == nullptr || !m_pDataCfg->userdat.Find(name)) return false;
  // The pointer is captured by value because Release may clear m_pDataCfg before the change runs.
  // The configuration must therefore outlive the changes queued on it.
  CQVDEDataCfg* cfg = m_pDataCfg;
  Defer([this, cfg, name, state, message] {
    CQVDCUserdatRecord after;
    const Changed changed = ChangeRecord(
        cfg, name, [state](CQVDCUserdatRecord& r) { r.local.state = state; }, &after);
    if (changed == Changed::kRefused) return false;
    if (changed == Changed::kMade && message >= 0 && after.local.cityId != 0) {
      Post(static_cast<unsigned>(message), after.local.cityId);
    }
    return true;
  });
  return true;
}

// Returns 1 when a request was sent and 0 when nothing could be. A mission that Start settles
// without a request gives 2, and the loop goes on to the next one.
int CQVMDOfflineNet::Request() {
  // Changes kept after a refusal are made first, so the next mission is
  // chosen on the records they make.
  {
    std::lock_guard<std::mutex> changes(m_changesLock);
    m_retry = true;
  }
  if (t_held == 0) ApplyChanges();
  for (;;) {
    // Taken anew on each pass, so the changes a settled mission queued are made before the next is
    // chosen, unless the caller holds the mutex itself.
    const Held lock(*this);
    if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bStarting) return 0;
    // The mutex allows re-entry, so it would not stop a nested Request on this thread from taking
    // a second mission while Start is at work; this flag does.
    m_bStarting = 1;
    CQVDBMission next;
    if (m_queue.GetHead(next) == 0 || next.IsValid() == 0) {
      m_bStarting = 0;
      return 0;
    }
    m_bRetried = 0;
    ++m_uiRequestId;
    m_mission = next;
    ResetBuffer();
    const int started = Start(false);
    m_bStarting = 0;
    if (started != 2) return started;
  }
}

// Sends the current mission again under a new id, at most once: m_bRetried stays set until Request
// takes another mission. It returns 0 while m_bRunning is set, so callers clear that first.
int CQVMDOfflineNet::Repeated() {
  const Held lock(*this);
  if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bRetried != 0 ||
      m_mission.IsValid() == 0) {
    return 0;
  }
  m_bRetried = 1;
  ResetBuffer();
  ++m_uiRequestId;
  return Start(true) == 1 ? 1 : 0;
}

// Builds and sends the request for m_mission. The caller holds the mutex and has checked the
// client and the configuration. The result is 1 when sent, 0 when sending failed, and 2 when the
// mission needs no request; on a retry a mission passed over gives 0, as there is no loop to take
// the next.
int CQVMDOfflineNet::Start(bool retry) {
  m_pClient->ClearRequestHeader();
  const int type = m_mission.type;
  if (IsPackage(type)) {
    const CVString name = m_mission.name;
    if (!QVDCIsPackageName(name)) {
      // Never requested: a name that may not name a file fails its record.
      MarkRecord(name, QVDC_USERDAT_NET_FAILED, kFailed);
      m_mission.Release();
      return retry ? 0 : 2;
    }
    m_pClient->SetSupportRange(1, kRangeBlock);
    m_pClient->SetUseGzip(0);
    {
      // Decided on the records' snapshot; the record is changed once the
      // mutex is let go (in the order asked: before the answer's end).
      std::optional<CQVDCUserdatRecord> record = m_pDataCfg->userdat.Find(name);
      // OnOfflineReqSuspend puts its mission back and notes the name here, which lets that one
      // package start although its record says suspended. The note is cleared at once, so it
      // serves a single start.
      const bool resumable = m_strResumable == name;
      m_strResumable.Empty();
      if (!record || (record->local.state == QVDC_USERDAT_SUSPENDED && !resumable)) {
        // A city removed or suspended meanwhile is not fetched.
        m_mission.Release();
        return retry ? 0 : 2;
      }
      const CQVDCUserdatElement& local = record->local;
      CQVDEDataCfg* cfg = m_pDataCfg;
      // After the refresh the offset is taken as the number of bytes already in the partial file:
      // it is compared with the total and becomes the start of the range.
      m_mission.offset = 0;
      m_mission.Refresh(m_strDirectory, local.dataType);
      // A search package is a zip whatever the record's data type says; a map package is one only
      // for OFFLINE_DATA_ZIP.
      const bool zip = type == QVDB_MISSION_OFFLINE_SEARCH || local.dataType == OFFLINE_DATA_ZIP;
      if (CVFile::IsDirectoryExist(m_strDirectory + name + (zip ? ".zip_seg" : ".dat_seg")) != 0) {
        // Something else in the partial file's place holds no bytes of
        // the package; appending to it fails the download as a write.
        m_mission.offset = 0;
      }
      // With a total of 1000, an offset of 1200 starts again from 0, an offset of 1000 finishes
      // without a request, and an offset of 400 asks for "bytes=400-".
      const int total = type == QVDB_MISSION_OFFLINE_MAP ? local.toFetch : local.searchToFetch;
      bool zeroed = false;
      if (total > 0 && m_mission.offset > total) {
        // Longer than the package: no range can continue it, so it is
        // fetched again from the start.
        RestartFromZero(local.dataType);
        zeroed = true;
      }
      if (!retry && m_mission.offset == total && total > 0) {
        // The partial file already holds the whole package.
        const int finished = m_mission.Recevied(m_strDirectory, nullptr, 0, 1, local.dataType);
        Defer([this, cfg, name, type, finished, zeroed] {
          CQVDCUserdatRecord after;
          const Changed changed = ChangeRecord(
              cfg, name,
              [&](CQVDCUserdatRecord& r) {
                if (zeroed) ZeroRecord(r.local, type);
                if (finished != 0) {
                  if (type == QVDB_MISSION_OFFLINE_MAP) {
                    r.local.fetched = r.local.toFetch;
                  } else {
                    r.local.searchFetched = r.local.searchToFetch;
                  }
                  r.local.percent = 100;
                  r.local.state = QVDC_USERDAT_DOWNLOADED;
                } else {
                  r.local.state = QVDC_USERDAT_WRITE_FAILED;
                }
              },
              &after);
          // A record that is gone needs no change, so true drops it from the queue; a refusal
          // returns false and is kept. In both cases nothing is posted.
          if (changed != Changed::kMade) return changed == Changed::kNoRecord;
          if (finished != 0) {
            Post(kFinished, 0);
            Post(kRecordChanged, after.local.cityId);
          } else {
            Post(kRecordChanged, after.local.cityId);
            Post(kWriteFailed, 0);
          }
          return true;
        });
        m_mission.Release();
        return 2;
      }
      // The state is written before the answer's own changes (they are made
      // in order), so that a fast answer's final state is never overwritten.
      m_lastPercent = local.percent;
      Defer([cfg, name, type, zeroed] {
        return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) {
                 if (zeroed) ZeroRecord(r.local, type);
                 r.local.state = QVDC_USERDAT_REQUESTING;
               }) != Changed::kRefused;
      });
      // Lets the first change in percent be saved without waiting for the save interval.
      m_bSaveSoon = 1;
    }
    CVString range;
    // A fresh download asks for a range too, "bytes=0-".
    range.Format(reinterpret_cast<const unsigned short*>(u"bytes=%d-"), m_mission.offset);
    m_pClient->AddRequestHeader(CVString("Range"), range);
  } else if (type == QVDB_MISSION_DIRECTORY || type == QVDB_MISSION_SEARCH_DIRECTORY ||
             type == QVDB_MISSION_HOTCITY) {
    // Lists are fetched whole and get no Range header.
    m_mission.offset = 0;
    m_mission.Refresh(FolderOf(type), 0);
    m_pClient->SetUseGzip(0);
    if (type != QVDB_MISSION_HOTCITY) m_pClient->SetSupportRange(0, kRangeBlock);
  }
  // Lists are buffered whole: the client ends one that brings more than the
  // cap, declared length or not; packages stream into their partial files.
  m_pClient->SetMaxBodySize(IsPackage(type) ? 0 : store_parts::kMaxBufferedReply);
  // Set before the call, so that an event which ends the request early and clears the flag is not
  // overwritten afterwards.
  m_bRunning = true;
  CVString url = m_mission.url;
  if (m_pClient->RequestGet(url, m_uiRequestId, 1, 1) == 0) {
    m_bRunning = false;
    // Only packages have a record to mark as failed.
    if (IsPackage(type)) MarkRecord(m_mission.name, QVDC_USERDAT_NET_FAILED, kFailed);
    return 0;
  }
  return 1;
}

// Handles the client's events. Events of another request type return 0 untouched. At the end of a
// request the mutex is let go before Request is called, so that the record changes are made before
// the next mission is chosen.
int CQVMDOfflineNet::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                            const vi_map::tag_MessageExtParam& ext) {
  if (ext.iReqType != kClientRequestType) return 0;
  const auto id = static_cast<unsigned>(ext.iReqID);
  switch (event) {
    case vi_map::HTTP_EVT_STATUS_LINE: {
      // The head that came with the status line may declare a list too long
      // to take: refused before its body is buffered.
      const Held lock(*this);
      if (id == m_uiRequestId && !IsPackage(m_mission.type)) RefuseLongReply(event, 0);
      break;
    }
    case vi_map::HTTP_EVT_DATA:
      if (m_pClient->IsHttpResponseUseGzip() == 0) {
        RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, id);
      }
      break;
    case vi_map::HTTP_EVT_COMPLETE: {
      {
        const Held lock(*this);
        if (id != m_uiRequestId) break;
        m_bRunning = false;
        RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, id);
      }
      // If RstProc has sent the mission again through Repeated, m_bRunning is set once more and
      // this call returns 0.
      Request();
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED:
    case vi_map::HTTP_EVT_TIMEOUT: {
      {
        const Held lock(*this);
        if (id != m_uiRequestId) break;
        m_bRunning = false;
        // This break leaves the whole switch, so the Request below is skipped: the same mission
        // has been restarted and is not reported as failed.
        if (m_pClient->GetResStatus() == 416 && RestartRefusedRange()) break;
        // Kept for a range mismatch that may follow with this id after m_mission has moved on.
        m_uiFailedId = id;
        m_failed = m_mission;
        if (IsPackage(m_mission.type)) {
          MarkRecord(m_mission.name, QVDC_USERDAT_NET_FAILED, kFailed);
        }
      }
      Request();
      break;
    }
    case vi_map::HTTP_EVT_RANGE_MISMATCH: {
      // Follows the receive failure of the same request, which may already
      // have started the next mission: the mission is the failed one.
      const Held lock(*this);
      CQVDBMission mission;
      bool current = false;
      if (id == m_uiRequestId) {
        mission = m_mission;
        current = true;
      } else if (id == m_uiFailedId) {
        mission = m_failed;
        // The next request may be for the same package again; its mission then needs the same
        // correction as the failed one.
        current = m_mission.type == mission.type && m_mission.name == mission.name;
      } else {
        break;
      }
      if (IsPackage(mission.type)) {
        if (m_pDataCfg == nullptr) break;
        const auto record = m_pDataCfg->userdat.Find(mission.name);
        if (!record) break;
        // The partial file does not fit the server's data, so it is removed and the record is set
        // back to nothing fetched, version 0 and failed. The package is not sent again from here.
        mission.RmCache(m_strDirectory, record->local.dataType);
        const int old = record->local.targetVersion;
        CQVDEDataCfg* cfg = m_pDataCfg;
        const CVString name = mission.name;
        const int type = mission.type;
        Defer([cfg, name, type] {
          return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) {
                   CQVDCUserdatElement& local = r.local;
                   local.targetVersion = 0;
                   local.percent = 0;
                   if (type == QVDB_MISSION_OFFLINE_MAP) {
                     local.fetched = 0;
                   } else {
                     local.searchFetched = 0;
                   }
                   local.state = QVDC_USERDAT_NET_FAILED;
                 }) != Changed::kRefused;
        });
        if (current) {
          // The URL still carries the record's former version: with 12 there, "serv=12" becomes
          // "serv=0", in step with the record.
          ReplaceServ(m_mission.url, old, 0);
          m_mission.offset = 0;
        }
        ReplaceServ(m_failed.url, old, 0);
      } else if (current) {
        if (mission.type == QVDB_MISSION_DIRECTORY || mission.type == QVDB_MISSION_HOTCITY ||
            mission.type == QVDB_MISSION_SEARCH_DIRECTORY) {
          m_mission.RmCache(FolderOf(mission.type), 0);
        }
        // A list is fetched again at once. Repeated would return 0 if m_bRunning were still set.
        m_bRunning = false;
        Repeated();
      }
      break;
    }
    default: break;
  }
  return 1;
}

// Collects an event's bytes and hands them on by mission type. A package's buffer is emptied for
// each event, while a list's keeps growing: three pieces of 1000 bytes reach PackagePiece as 1000
// each time, but CityFilePiece has 3000 by the end. An outdated id, a refused list or no room for
// the bytes gives -1.
int CQVMDOfflineNet::RstProc(unsigned event, const char* data, unsigned len, unsigned requestId) {
  const Held lock(*this);
  if (requestId != m_uiRequestId || m_pClient == nullptr || m_pDataCfg == nullptr) return -1;
  const int type = m_mission.type;
  if (IsPackage(type)) {
    m_buffer.SetUsed(0);
  } else if (RefuseLongReply(event, len)) {
    return -1;
  }
  if (len > 0) {
    void* room = m_buffer.GetBytes(len, 1024);
    if (room == nullptr) return -1;
    std::memcpy(room, data, len);
    m_buffer.SetUsed(m_buffer.GetUsed() + len);
  }
  int status = m_pClient->GetResStatus();
  if (IsPackage(type)) {
    const int total = m_pClient->GetResContentTotalSize();
    // So small a total cannot be a package and is treated as a server error: nothing is written,
    // and the record fails at the end. A total of 0 or less is not counted as short.
    if (total >= 1 && total <= kShortAnswer) status = 500;
    PackagePiece(event, reinterpret_cast<const char*>(m_buffer.GetData()), m_buffer.GetUsed(),
                 status);
  } else if (type == QVDB_MISSION_DIRECTORY || type == QVDB_MISSION_SEARCH_DIRECTORY ||
             type == QVDB_MISSION_HOTCITY) {
    CityFilePiece(event, reinterpret_cast<const char*>(m_buffer.GetData()), m_buffer.GetUsed(),
                  status);
  }
  return 0;
}

// Tests the bytes buffered plus those about to be added. True tells the caller to leave the piece
// alone, since the mission has been dropped.
bool CQVMDOfflineNet::RefuseLongReply(unsigned event, unsigned adding) {
  if (!store_parts::ReplyTooLong(*m_pClient, m_buffer.GetUsed(), adding)) return false;
  // A list is buffered whole: one that claims or brings more than the cap is
  // refused, and the next mission starts (at a response's end the event's
  // handler starts it).
  ++m_uiRequestId;
  m_mission.Release();
  // Must come before Request, which returns 0 while m_bRunning is set.
  CancelClient();
  if (event != vi_map::HTTP_EVT_COMPLETE) Request();
  return true;
}

void CQVMDOfflineNet::CityFilePiece(unsigned event, const char* data, unsigned len, int status) {
  // RstProc calls this for every piece, but a list is written in one go when the response is
  // complete. An empty response leaves the old file in place.
  if (event != vi_map::HTTP_EVT_COMPLETE || len == 0) return;
  if (status != 0 && status != 200 && status != 206) return;
  const int type = m_mission.type;
  if (m_mission.Recevied(FolderOf(type), data, static_cast<int>(len), 1, 0) == 0) {
    CancelClient();
    return;
  }
  CQVDCVersion& version = m_pDataCfg->version;
  if (type == QVDB_MISSION_DIRECTORY) {
    // The local version is raised only once the new list has loaded. With latest 8 and local 7, a
    // failed load leaves 7, so the list still counts as out of date.
    if (m_pDataCfg->directory.Update() != 0) {
      version.Lock();
      version.local.c = version.latest.c;
      version.local.gc = version.latest.gc;
      version.Save();
      version.Unlock();
      // The records are changed once m_mutex is let go, like the
      // downloader's own changes.
      CQVDEDataCfg* cfg = m_pDataCfg;
      Defer([cfg] { return cfg->RefreshUserNames(); });
    }
  } else if (type == QVDB_MISSION_SEARCH_DIRECTORY) {
    if (m_pDataCfg->directory.UpdateS() != 0) {
      version.Lock();
      version.local.sc = version.latest.sc;
      version.Save();
      version.Unlock();
    }
  } else if (m_pDataCfg->hotcity.Update() != 0) {
    version.Lock();
    version.local.h = version.latest.h;
    version.Save();
    version.Unlock();
  }
}

// Handles one piece of a package: first the status, then a newer version on the server, then the
// write, and last the progress or the end. The caller holds the mutex, so the record is read from
// a snapshot and changed through Defer.
void CQVMDOfflineNet::PackagePiece(unsigned event, const char* data, unsigned len, int status) {
  const int type = m_mission.type;
  const CVString name = m_mission.name;
  if (status == 204) return;
  if (status == 416 && RestartRefusedRange()) return;
  if (status != 0 && status != 200 && status != 206) {
    // Nothing of a failed answer is kept; it fails once, at its end.
    if (event == vi_map::HTTP_EVT_COMPLETE) MarkRecord(name, QVDC_USERDAT_NET_FAILED, kFailed);
    return;
  }
  // A missing or malformed header reads as 0, which neither starts the package again nor changes
  // the recorded version.
  const int errorCode = HeaderNumber(*m_pClient, "ErrorCode");
  const int dataVersion = HeaderNumber(*m_pClient, "DataVersion");
  const int total = m_pClient->GetResContentTotalSize();
  const bool last = event == vi_map::HTTP_EVT_COMPLETE;
  // Decided on the records' snapshot; the record is changed once the
  // mutex is let go.
  const auto record = m_pDataCfg->userdat.Find(name);
  if (!record) return;
  const CQVDCUserdatElement& local = record->local;
  CQVDEDataCfg* cfg = m_pDataCfg;
  if (errorCode == 1 && dataVersion != local.targetVersion) {
    // The server holds a newer package: start it again from zero.
    m_mission.RmCache(m_strDirectory, local.dataType);
    // The old version is needed to find the text in the URL. With a target of 12 and an answer of
    // 13, the file is removed, "serv=12" becomes "serv=13" and the download restarts at 0.
    const int old = local.targetVersion;
    Defer([cfg, name, type, dataVersion] {
      return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) {
               if (type == QVDB_MISSION_OFFLINE_MAP) {
                 r.local.fetched = 0;
               } else {
                 r.local.searchFetched = 0;
               }
               r.local.percent = 0;
               r.local.targetVersion = dataVersion;
               r.server.version = dataVersion;
             }) != Changed::kRefused;
    });
    ReplaceServ(m_mission.url, old, dataVersion);
    m_mission.offset = 0;
    // The new id makes the rest of the old answer count as outdated, and CancelClient clears
    // m_bRunning, without which Repeated would send nothing.
    ++m_uiRequestId;
    CancelClient();
    Repeated();
    return;
  }
  // The version the server answers with goes on the record.
  const bool newVersion = dataVersion > 0 && (dataVersion != local.targetVersion ||
                                              dataVersion != record->server.version);
  if (m_mission.Recevied(m_strDirectory, data, static_cast<int>(len), last ? 1 : 0,
                         local.dataType) == 0) {
    // After a failed write the remaining pieces must not be appended behind the gap; the new id
    // keeps them out. The download stops here and is not repeated.
    ++m_uiRequestId;
    CancelClient();
    Defer([this, cfg, name, dataVersion, newVersion] {
      CQVDCUserdatRecord after;
      const Changed changed = ChangeRecord(
          cfg, name,
          [&](CQVDCUserdatRecord& r) {
            if (newVersion) r.local.targetVersion = r.server.version = dataVersion;
            r.local.state = QVDC_USERDAT_WRITE_FAILED;
          },
          &after);
      if (changed != Changed::kMade) return changed == Changed::kNoRecord;
      Post(kRecordChanged, after.local.cityId);
      Post(kWriteFailed, 0);
      return true;
    });
    return;
  }
  m_mission.offset += static_cast<int>(len);
  if (!last) {
    if (newVersion) {
      Defer([cfg, name, dataVersion] {
        return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) {
                 r.local.targetVersion = r.server.version = dataVersion;
               }) != Changed::kRefused;
      });
    }
    Progress(name, total);
    return;
  }
  // Copied, because m_mission may already be another one, or released, when the change runs.
  const CQVDBMission mission = m_mission;
  // One change: the sizes, and the state downloaded unless a map package's
  // search package is still to come (queued once the change is made), so
  // that a refused end is kept whole and told once, when it is made.
  Defer([this, cfg, name, type, total, mission, dataVersion, newVersion] {
    CQVDCUserdatRecord after;
    CQVDBMission next;
    bool more = false;
    const Changed changed = ChangeRecord(
        cfg, name,
        [&](CQVDCUserdatRecord& r) {
          CQVDCUserdatElement& local = r.local;
          if (newVersion) local.targetVersion = r.server.version = dataVersion;
          if (total > 256) local.UpdateRation(mission, total);
          if (type == QVDB_MISSION_OFFLINE_MAP) {
            // Set before MissionOf looks at the record, so that the map counts as whole. With 800
            // search bytes to fetch and 0 fetched, next becomes the search mission and the state
            // is not yet downloaded.
            local.fetched = local.toFetch;
          } else {
            local.searchFetched = local.searchToFetch;
          }
          more = type == QVDB_MISSION_OFFLINE_MAP && MissionOf(r, next) != 0;
          if (!more) {
            local.state = QVDC_USERDAT_DOWNLOADED;
            local.percent = 100;
          }
        },
        &after);
    if (changed != Changed::kMade) return changed == Changed::kNoRecord;
    if (more) {
      // Placed at the head before Update reaches its own Request, because the changes run as soon
      // as Update lets the mutex go. The search package therefore follows its map directly, unless
      // this change was refused and had to wait.
      AddMisson(next, 1);
      return true;
    }
    Post(kFinished, 0);
    Post(kRecordChanged, after.local.cityId);
    return true;
  });
}

// Clears only the partial file and the offset. Its callers queue ZeroRecord themselves, so that
// the record agrees with the file.
void CQVMDOfflineNet::RestartFromZero(int dataType) {
  m_mission.RmCache(m_strDirectory, dataType);
  m_mission.offset = 0;
}

// Only the given kind's count goes back to 0: starting a search package again leaves the fetched
// map as it is.
void CQVMDOfflineNet::ZeroRecord(CQVDCUserdatElement& local, int type) {
  if (type == QVDB_MISSION_OFFLINE_MAP) {
    local.fetched = 0;
  } else {
    local.searchFetched = 0;
  }
  local.percent = 0;
}

// True means that the restart has taken over and the caller must not report a failure. False
// leaves the failure to the caller, for instance at offset 0, where no partial file can be to
// blame.
bool CQVMDOfflineNet::RestartRefusedRange() {
  // The server cannot continue the partial file (the package changed or the
  // file is not its prefix): it is fetched again from the start, once.
  if (m_pDataCfg == nullptr || !IsPackage(m_mission.type) || m_mission.offset <= 0 ||
      m_bRetried != 0) {
    return false;
  }
  const auto record = m_pDataCfg->userdat.Find(m_mission.name);
  if (!record) return false;
  RestartFromZero(record->local.dataType);
  CQVDEDataCfg* cfg = m_pDataCfg;
  const CVString name = m_mission.name;
  const int type = m_mission.type;
  Defer([cfg, name, type] {
    return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) { ZeroRecord(r.local, type); }) !=
           Changed::kRefused;
  });
  ++m_uiRequestId;
  CancelClient();
  Repeated();
  return true;
}

void CQVMDOfflineNet::Progress(const CVString& name, int total) {
  // Reckoned on the records' snapshot, which never waits; the record is
  // saved now and then, once the mutex is let go.
  auto record = m_pDataCfg->userdat.Find(name);
  if (!record) return;
  // This is a copy, so updating the sizes here does not touch the stored record.
  CQVDCUserdatElement& local = record->local;
  if (total > 256) local.UpdateRation(m_mission, total);
  if (local.percent == m_lastPercent) return;
  m_lastPercent = local.percent;
  const int interval = m_iMsgInterval.load();
  const std::uint32_t now = VSysTick();
  // The percent sits in the low byte with the city id above it: city 131 at 42 percent gives 131 *
  // 256 + 42 = 33578. This needs a percent below 256.
  const int progress = local.percent + local.cityId * 256;
  // An interval of 0 posts every change in percent. Otherwise messages are spaced out, but 100 is
  // always posted so that the end is not lost.
  if (interval == 0) {
    Post(kProgress, progress);
  } else if (local.percent == 100 ||
             now - m_uiLastMsgTime >= static_cast<std::uint32_t>(interval)) {
    Post(kProgress, progress);
    m_uiLastMsgTime = now;
  }
  // Saves come at a third of the message rate at most: an interval of 500 saves after 1500 ticks.
  // An interval of 0 saves at each change in percent.
  if (m_bSaveSoon != 0 || now - m_uiLastSaveTime >= 3u * static_cast<std::uint32_t>(interval)) {
    CQVDEDataCfg* cfg = m_pDataCfg;
    const CQVDBMission mission = m_mission;
    Defer([cfg, name, mission, total] {
      return ChangeRecord(cfg, name, [&](CQVDCUserdatRecord& r) {
               if (total > 256) r.local.UpdateRation(mission, total);
             }) != Changed::kRefused;
    });
    m_uiLastSaveTime = now;
    m_bSaveSoon = 0;
  }
}

// Drops both of a package's missions, queued or current; the caller holds the mutex. The loops
// repeat because a name may be queued more than once. True means a request was under way, which
// the caller must then cancel.
bool CQVMDOfflineNet::DropPackageMissions(const CVString& name) {
  while (m_queue.RemoveAt(name, QVDB_MISSION_OFFLINE_MAP) != 0) {
  }
  while (m_queue.RemoveAt(name, QVDB_MISSION_OFFLINE_SEARCH) != 0) {
  }
  if (IsPackage(m_mission.type) && m_mission.name == name) {
    ++m_uiRequestId;
    m_mission.Release();
    return m_bRunning.exchange(false);
  }
  return false;
}

// Queues a mission after dropping the current one if it is for the same package, even if one is
// the map and the other the search. Nothing is sent from here: the mission waits for the next
// Request.
int CQVMDOfflineNet::AddMisson(const CQVDBMission& mission, int atHead) {
  bool cancel = false;
  {
    const Held lock(*this);
    if (IsPackage(mission.type) && IsPackage(m_mission.type) && m_mission.name == mission.name) {
      ++m_uiRequestId;
      m_mission.Release();
      cancel = m_bRunning.exchange(false);
    }
  }
  if (cancel) CancelClient();
  return atHead != 0 ? m_queue.AddHead(mission) : m_queue.AddTail(mission);
}

// Chooses what a record still needs, the map first. With the map at 5000 of 5000 and the search at
// 0 of 800 it gives the search mission, and 0 when both are whole.
int CQVMDOfflineNet::MissionOf(const CQVDCUserdatRecord& record, CQVDBMission& mission) {
  const CQVDCUserdatElement& local = record.local;
  if (local.toFetch > 0 && local.toFetch != local.fetched) {
    return record.GetMission(mission, kQVDCUserdatFormat, 1);
  }
  if (local.searchToFetch >= 1 && local.searchToFetch != local.searchFetched) {
    return record.GetMissionS(mission);
  }
  return 0;
}

int CQVMDOfflineNet::AddMisson(const CQVDCUserdatRecord& record, int atHead) {
  CQVDBMission mission;
  if (MissionOf(record, mission) == 0) return 0;
  AddMisson(mission, atHead);
  return 1;
}

// Records of other formats have no missions here and are passed over, still with 1. The next
// mission is started only if a running request was dropped; otherwise the present one simply goes
// on.
int CQVMDOfflineNet::RemoveMission(const CQVDCUserdatRecord& record) {
  if (record.format != kQVDCUserdatFormatOld && record.format != kQVDCUserdatFormat) return 1;
  bool cancel = false;
  {
    const Held lock(*this);
    cancel = DropPackageMissions(record.local.packageName);
  }
  if (cancel) {
    CancelClient();
    Request();
  }
  return 1;
}

// Does the same for a city of the directory, whose pinyin serves as the package name.
int CQVMDOfflineNet::RemoveMission(const CQVDCDirectoryRecord& city) {
  bool cancel = false;
  {
    const Held lock(*this);
    cancel = DropPackageMissions(city.pinyin);
  }
  if (cancel) {
    CancelClient();
    Request();
  }
  return 1;
}

// Drops all package missions, while queued lists stay. No new request is started here.
int CQVMDOfflineNet::RemoveAllMission() {
  bool cancel = false;
  {
    const Held lock(*this);
    m_queue.RemoveAt(QVDB_MISSION_OFFLINE_MAP);
    m_queue.RemoveAt(QVDB_MISSION_OFFLINE_SEARCH);
    if (IsPackage(m_mission.type)) {
      ++m_uiRequestId;
      m_mission.Release();
      cancel = m_bRunning.exchange(false);
    }
  }
  if (cancel) CancelClient();
  return 1;
}

// Stops a package under way and keeps its mission for later. The omit setting holds until
// OnOfflineReqResume puts it back to QVDB_MISSION_NONE, and the Request at the end lets other
// missions go on.
int CQVMDOfflineNet::OnOfflineReqSuspend() {
  bool cancel = false;
  {
    const Held lock(*this);
    m_queue.SetOmit(QVDB_MISSION_OFFLINE_MAP);
    if (IsPackage(m_mission.type) && m_pDataCfg != nullptr) {
      // Copied before Release empties m_mission; the copy is what goes back into the queue.
      const CQVDBMission mission = m_mission;
      ++m_uiRequestId;
      m_mission.Release();
      cancel = m_bRunning.exchange(false);
      // Put back once its record says suspended, with the mutex let go.
      CQVDEDataCfg* cfg = m_pDataCfg;
      Defer([this, cfg, mission] {
        CQVDCUserdatRecord after;
        const Changed changed = ChangeRecord(
            cfg, mission.name,
            [](CQVDCUserdatRecord& r) { r.local.state = QVDC_USERDAT_SUSPENDED; }, &after);
        if (changed != Changed::kMade) return changed == Changed::kNoRecord;
        {
          // The mutex is free while a change runs, so it is taken again here. When this Held ends
          // it does not start the queue a second time, because m_applying is set.
          const Held lock(*this);
          m_queue.AddHead(mission);
          m_strResumable = mission.name;
        }
        Post(kRecordChanged, after.local.cityId);
        return true;
      });
    }
  }
  if (cancel) CancelClient();
  Request();
  return 1;
}

// Leaves the records alone: Start sets a suspended package to requesting when its turn comes.
int CQVMDOfflineNet::OnOfflineReqResume() {
  m_queue.SetOmit(QVDB_MISSION_NONE);
  Request();
  return 1;
}

// Progress reads the interval at each step, so a new value takes effect during a running download.
int CQVMDOfflineNet::OnUsrcityMsgInterval(int ms) {
  m_iMsgInterval = ms;
  return 1;
}

}  // namespace _korva_vi
