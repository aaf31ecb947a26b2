#include "engine/data/offline/CQVMDOfflineNet.h"

#include <cstring>
#include <string>

#include "engine/base/lock_ranks.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/store_parts.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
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
  if (n == 0 || n > 11) return 0;
  long long v = 0;
  int i = 0;
  const bool negative = value.GetAt(0) == '-';
  if (negative) i = 1;
  if (i == n) return 0;
  for (; i < n; ++i) {
    const unsigned short c = value.GetAt(i);
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int>(v);
}

CVString ServText(int version) {
  CVString text;
  text.Format(reinterpret_cast<const unsigned short*>(u"serv=%d"), version);
  return text;
}

// The URL with "serv=<from>" replaced by "serv=<to>".
void ReplaceServ(CVString& url, int from, int to) {
  const CVString old = ServText(from);
  const CVString now = ServText(to);
  url.Replace(static_cast<const unsigned short*>(old), static_cast<const unsigned short*>(now));
}

}  // namespace

CQVMDOfflineNet::CQVMDOfflineNet() {
  m_mutex.Create(nullptr, 1, lock_ranks::kDownloader);
  _korva_framework::CVComServer::ComRegist(
      CVString(_korva_framework::kHttpClientPoolName),
      &_korva_framework::IVHttpClientPoolFactory::CreateInstance);
  void* out = nullptr;
  if (_korva_framework::CVComServer::ComCreateInstance(
          CVString(_korva_framework::kHttpClientPoolName),
          CVString(_korva_framework::kHttpClientPoolInterface), &out) == _korva_framework::V_S_OK) {
    m_pClientPool = static_cast<_korva_framework::IVHttpClientPoolInterface*>(out);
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
  if (m_pClientPool != nullptr) m_pClientPool->Release();
}

int CQVMDOfflineNet::Init(const CVString& directory, CQVDEDataCfg* cfg,
                          CQVMDOfflineImport* import) {
  if (cfg == nullptr || directory.IsEmpty()) return 0;
  CVMutexGuard lock(m_mutex);
  m_strDirectory = directory;
  m_pDataCfg = cfg;
  m_pImport = import;
  if (m_pClient != nullptr) {
    m_pClient->SetKeepAlive(1);
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetRequestType(kClientRequestType);
    m_pClient->SetTimeOut(kTimeOutMs);
    m_pClient->SetMaxReadFailedCnt(kReadFailures);
    m_pClient->SetSupportRange(1, kRangeBlock);
  }
  m_uiRequestId = 0;
  m_mission.Release();
  return 1;
}

void CQVMDOfflineNet::Release() {
  CVMutexGuard lock(m_mutex);
  m_strDirectory.Empty();
  m_pDataCfg = nullptr;
}

void CQVMDOfflineNet::Post(unsigned wParam, int lParam) {
  CVMsg::PostMessage(kMessage, wParam, lParam, nullptr);
}

void CQVMDOfflineNet::ResetBuffer() {
  if (m_buffer.GetSize() < 1024) {
    m_buffer.Init(1024);
  } else {
    std::memset(m_buffer.GetData(), 0, m_buffer.GetSize());
    m_buffer.SetUsed(0);
  }
}

void CQVMDOfflineNet::CancelClient() {
  m_bRunning = false;
  if (m_pClient != nullptr) m_pClient->CancelRequest();
}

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
  CVMutexGuard records(m_pDataCfg->userdat.lock);
  const CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
  return record != nullptr ? record->local.dataType : 0;
}

bool CQVMDOfflineNet::MarkRecord(const CVString& name, int state, long long message) {
  if (m_pDataCfg == nullptr) return false;
  int city = 0;
  {
    CVMutexGuard records(m_pDataCfg->userdat.lock);
    CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
    if (record == nullptr) return false;
    record->local.state = state;
    m_pDataCfg->userdat.Save();
    city = record->local.cityId;
  }
  if (message >= 0) Post(static_cast<unsigned>(message), city);
  return true;
}

int CQVMDOfflineNet::Request() {
  for (;;) {
    CVMutexGuard lock(m_mutex);
    if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bStarting) return 0;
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

int CQVMDOfflineNet::Repeated() {
  CVMutexGuard lock(m_mutex);
  if (m_pClient == nullptr || m_pDataCfg == nullptr || m_bRunning || m_bRetried != 0 ||
      m_mission.IsValid() == 0) {
    return 0;
  }
  m_bRetried = 1;
  ResetBuffer();
  ++m_uiRequestId;
  return Start(true) == 1 ? 1 : 0;
}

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
    int city = 0;
    {
      CVMutexGuard records(m_pDataCfg->userdat.lock);
      CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
      const bool resumable = m_strResumable == name;
      m_strResumable.Empty();
      if (record == nullptr || (record->local.state == QVDC_USERDAT_SUSPENDED && !resumable)) {
        // A city removed or suspended meanwhile is not fetched.
        m_mission.Release();
        return retry ? 0 : 2;
      }
      CQVDCUserdatElement& local = record->local;
      city = local.cityId;
      m_mission.offset = 0;
      m_mission.Refresh(m_strDirectory, local.dataType);
      const bool zip = type == QVDB_MISSION_OFFLINE_SEARCH || local.dataType == OFFLINE_DATA_ZIP;
      if (CVFile::IsDirectoryExist(m_strDirectory + name + (zip ? ".zip_seg" : ".dat_seg")) != 0) {
        // Something else in the partial file's place holds no bytes of
        // the package; appending to it fails the download as a write.
        m_mission.offset = 0;
      }
      const int total = type == QVDB_MISSION_OFFLINE_MAP ? local.toFetch : local.searchToFetch;
      if (total > 0 && m_mission.offset > total) {
        // Longer than the package: no range can continue it, so it is
        // fetched again from the start.
        RestartFromZero(local);
      }
      if (!retry && m_mission.offset == total && total > 0) {
        // The partial file already holds the whole package.
        const int finished = m_mission.Recevied(m_strDirectory, nullptr, 0, 1, local.dataType);
        if (finished != 0) {
          if (type == QVDB_MISSION_OFFLINE_MAP) {
            local.fetched = local.toFetch;
          } else {
            local.searchFetched = local.searchToFetch;
          }
          local.percent = 100;
          local.state = QVDC_USERDAT_DOWNLOADED;
        } else {
          local.state = QVDC_USERDAT_WRITE_FAILED;
        }
        m_pDataCfg->userdat.Save();
        m_mission.Release();
        if (finished != 0) {
          Post(kFinished, 0);
          Post(kRecordChanged, city);
        } else {
          Post(kRecordChanged, city);
          Post(kWriteFailed, 0);
        }
        return 2;
      }
      // The state is written before the request goes out, so that a fast
      // answer's final state is never overwritten.
      local.state = QVDC_USERDAT_REQUESTING;
      if (m_pDataCfg->userdat.Save() == 0) {
        m_mission.Release();
        return retry ? 0 : 2;
      }
      m_bSaveSoon = 1;
    }
    CVString range;
    range.Format(reinterpret_cast<const unsigned short*>(u"bytes=%d-"), m_mission.offset);
    m_pClient->AddRequestHeader(CVString("Range"), range);
  } else if (type == QVDB_MISSION_DIRECTORY || type == QVDB_MISSION_SEARCH_DIRECTORY ||
             type == QVDB_MISSION_HOTCITY) {
    m_mission.offset = 0;
    m_mission.Refresh(FolderOf(type), 0);
    m_pClient->SetUseGzip(0);
    if (type != QVDB_MISSION_HOTCITY) m_pClient->SetSupportRange(0, kRangeBlock);
  }
  // Lists are buffered whole: the client ends one that brings more than the
  // cap, declared length or not; packages stream into their partial files.
  m_pClient->SetMaxBodySize(IsPackage(type) ? 0 : store_parts::kMaxBufferedReply);
  m_bRunning = true;
  CVString url = m_mission.url;
  if (m_pClient->RequestGet(url, m_uiRequestId, 1, 1) == 0) {
    m_bRunning = false;
    if (IsPackage(type)) MarkRecord(m_mission.name, QVDC_USERDAT_NET_FAILED, kFailed);
    return 0;
  }
  return 1;
}

int CQVMDOfflineNet::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                            const vi_map::tag_MessageExtParam& ext) {
  if (ext.iReqType != kClientRequestType) return 0;
  const auto id = static_cast<unsigned>(ext.iReqID);
  switch (event) {
    case vi_map::HTTP_EVT_STATUS_LINE: {
      // The head that came with the status line may declare a list too long
      // to take: refused before its body is buffered.
      CVMutexGuard lock(m_mutex);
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
        CVMutexGuard lock(m_mutex);
        if (id != m_uiRequestId) break;
        m_bRunning = false;
        RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, id);
      }
      Request();
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED:
    case vi_map::HTTP_EVT_TIMEOUT: {
      {
        CVMutexGuard lock(m_mutex);
        if (id != m_uiRequestId) break;
        m_bRunning = false;
        if (m_pClient->GetResStatus() == 416 && RestartRefusedRange()) break;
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
      CVMutexGuard lock(m_mutex);
      CQVDBMission mission;
      bool current = false;
      if (id == m_uiRequestId) {
        mission = m_mission;
        current = true;
      } else if (id == m_uiFailedId) {
        mission = m_failed;
        current = m_mission.type == mission.type && m_mission.name == mission.name;
      } else {
        break;
      }
      if (IsPackage(mission.type)) {
        if (m_pDataCfg == nullptr) break;
        int old = 0;
        {
          CVMutexGuard records(m_pDataCfg->userdat.lock);
          CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(mission.name);
          if (record == nullptr) break;
          CQVDCUserdatElement& local = record->local;
          mission.RmCache(m_strDirectory, local.dataType);
          old = local.targetVersion;
          local.targetVersion = 0;
          local.percent = 0;
          if (mission.type == QVDB_MISSION_OFFLINE_MAP) {
            local.fetched = 0;
          } else {
            local.searchFetched = 0;
          }
          local.state = QVDC_USERDAT_NET_FAILED;
          m_pDataCfg->userdat.Save();
        }
        if (current) {
          ReplaceServ(m_mission.url, old, 0);
          m_mission.offset = 0;
        }
        ReplaceServ(m_failed.url, old, 0);
      } else if (current) {
        if (mission.type == QVDB_MISSION_DIRECTORY || mission.type == QVDB_MISSION_HOTCITY ||
            mission.type == QVDB_MISSION_SEARCH_DIRECTORY) {
          m_mission.RmCache(FolderOf(mission.type), 0);
        }
        m_bRunning = false;
        Repeated();
      }
      break;
    }
    default: break;
  }
  return 1;
}

int CQVMDOfflineNet::RstProc(unsigned event, const char* data, unsigned len, unsigned requestId) {
  CVMutexGuard lock(m_mutex);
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

bool CQVMDOfflineNet::RefuseLongReply(unsigned event, unsigned adding) {
  if (!store_parts::ReplyTooLong(*m_pClient, m_buffer.GetUsed(), adding)) return false;
  // A list is buffered whole: one that claims or brings more than the cap is
  // refused, and the next mission starts (at a response's end the event's
  // handler starts it).
  ++m_uiRequestId;
  m_mission.Release();
  CancelClient();
  if (event != vi_map::HTTP_EVT_COMPLETE) Request();
  return true;
}

void CQVMDOfflineNet::CityFilePiece(unsigned event, const char* data, unsigned len, int status) {
  if (event != vi_map::HTTP_EVT_COMPLETE || len == 0) return;
  if (status != 0 && status != 200 && status != 206) return;
  const int type = m_mission.type;
  if (m_mission.Recevied(FolderOf(type), data, static_cast<int>(len), 1, 0) == 0) {
    CancelClient();
    return;
  }
  CQVDCVersion& version = m_pDataCfg->version;
  if (type == QVDB_MISSION_DIRECTORY) {
    if (m_pDataCfg->directory.Update() != 0) {
      version.Lock();
      version.local.c = version.latest.c;
      version.local.gc = version.latest.gc;
      version.Save();
      version.Unlock();
      m_pDataCfg->RefreshUserNames();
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
  const int errorCode = HeaderNumber(*m_pClient, "ErrorCode");
  const int dataVersion = HeaderNumber(*m_pClient, "DataVersion");
  const int total = m_pClient->GetResContentTotalSize();
  const bool last = event == vi_map::HTTP_EVT_COMPLETE;
  {
    CVMutexGuard records(m_pDataCfg->userdat.lock);
    CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
    if (record == nullptr) return;
    CQVDCUserdatElement& local = record->local;
    if (errorCode == 1 && dataVersion != local.targetVersion) {
      // The server holds a newer package: start it again from zero.
      m_mission.RmCache(m_strDirectory, local.dataType);
      if (type == QVDB_MISSION_OFFLINE_MAP) {
        local.fetched = 0;
      } else {
        local.searchFetched = 0;
      }
      local.percent = 0;
      const int old = local.targetVersion;
      local.targetVersion = dataVersion;
      record->server.version = dataVersion;
      m_pDataCfg->userdat.Save();
      ReplaceServ(m_mission.url, old, dataVersion);
      m_mission.offset = 0;
      ++m_uiRequestId;
      CancelClient();
      Repeated();
      return;
    }
    if (dataVersion > 0) {
      local.targetVersion = dataVersion;
      record->server.version = dataVersion;
    }
    if (m_mission.Recevied(m_strDirectory, data, static_cast<int>(len), last ? 1 : 0,
                           local.dataType) == 0) {
      ++m_uiRequestId;
      CancelClient();
      local.state = QVDC_USERDAT_WRITE_FAILED;
      m_pDataCfg->userdat.Save();
      Post(kRecordChanged, local.cityId);
      Post(kWriteFailed, 0);
      return;
    }
  }
  m_mission.offset += static_cast<int>(len);
  if (!last) {
    Progress(name, total);
    return;
  }
  CVMutexGuard records(m_pDataCfg->userdat.lock);
  CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
  if (record == nullptr) return;
  CQVDCUserdatElement& local = record->local;
  const int city = local.cityId;
  if (total > 256) local.UpdateRation(m_mission, total);
  if (type == QVDB_MISSION_OFFLINE_MAP) {
    local.fetched = local.toFetch;
  } else {
    local.searchFetched = local.searchToFetch;
  }
  if (m_pDataCfg->userdat.Save() == 0) {
    local.state = QVDC_USERDAT_SUSPENDED;
    CancelClient();
    Post(kRecordChanged, city);
    return;
  }
  if (type == QVDB_MISSION_OFFLINE_MAP && AddMisson(*record, 1) != 0) return;
  local.state = QVDC_USERDAT_DOWNLOADED;
  local.percent = 100;
  m_pDataCfg->userdat.Save();
  Post(kFinished, 0);
  Post(kRecordChanged, city);
}

void CQVMDOfflineNet::RestartFromZero(CQVDCUserdatElement& local) {
  m_mission.RmCache(m_strDirectory, local.dataType);
  m_mission.offset = 0;
  if (m_mission.type == QVDB_MISSION_OFFLINE_MAP) {
    local.fetched = 0;
  } else {
    local.searchFetched = 0;
  }
  local.percent = 0;
}

bool CQVMDOfflineNet::RestartRefusedRange() {
  // The server cannot continue the partial file (the package changed or the
  // file is not its prefix): it is fetched again from the start, once.
  if (m_pDataCfg == nullptr || !IsPackage(m_mission.type) || m_mission.offset <= 0 ||
      m_bRetried != 0) {
    return false;
  }
  {
    CVMutexGuard records(m_pDataCfg->userdat.lock);
    CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(m_mission.name);
    if (record == nullptr) return false;
    RestartFromZero(record->local);
    m_pDataCfg->userdat.Save();
  }
  ++m_uiRequestId;
  CancelClient();
  Repeated();
  return true;
}

void CQVMDOfflineNet::Progress(const CVString& name, int total) {
  // Only when the records are free: a busy record list must not stall the
  // socket thread, and the next data event reports the progress anyway.
  CVMutex& lock = m_pDataCfg->userdat.lock;
  if (lock.Lock(0) == 0) return;
  struct Unlock {
    CVMutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{lock};
  CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(name);
  if (record == nullptr) return;
  CQVDCUserdatElement& local = record->local;
  const int before = local.percent;
  if (total > 256) local.UpdateRation(m_mission, total);
  if (local.percent == before) return;
  const int interval = m_iMsgInterval.load();
  const std::uint32_t now = VSysTick();
  const int progress = local.percent + local.cityId * 256;
  if (interval == 0) {
    Post(kProgress, progress);
  } else if (local.percent == 100 ||
             now - m_uiLastMsgTime >= static_cast<std::uint32_t>(interval)) {
    Post(kProgress, progress);
    m_uiLastMsgTime = now;
  }
  if (m_bSaveSoon != 0 || now - m_uiLastSaveTime >= 3u * static_cast<std::uint32_t>(interval)) {
    m_pDataCfg->userdat.Save();
    m_uiLastSaveTime = now;
    m_bSaveSoon = 0;
  }
}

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

int CQVMDOfflineNet::AddMisson(const CQVDBMission& mission, int atHead) {
  bool cancel = false;
  {
    CVMutexGuard lock(m_mutex);
    if (IsPackage(mission.type) && IsPackage(m_mission.type) && m_mission.name == mission.name) {
      ++m_uiRequestId;
      m_mission.Release();
      cancel = m_bRunning.exchange(false);
    }
  }
  if (cancel) CancelClient();
  return atHead != 0 ? m_queue.AddHead(mission) : m_queue.AddTail(mission);
}

int CQVMDOfflineNet::AddMisson(const CQVDCUserdatRecord& record, int atHead) {
  CQVDBMission mission;
  const CQVDCUserdatElement& local = record.local;
  if (local.toFetch > 0 && local.toFetch != local.fetched) {
    if (record.GetMission(mission, kQVDCUserdatFormat, 1) == 0) return 0;
  } else if (local.searchToFetch >= 1 && local.searchToFetch != local.searchFetched) {
    if (record.GetMissionS(mission) == 0) return 0;
  } else {
    return 0;
  }
  AddMisson(mission, atHead);
  return 1;
}

int CQVMDOfflineNet::RemoveMission(const CQVDCUserdatRecord& record) {
  if (record.format != kQVDCUserdatFormatOld && record.format != kQVDCUserdatFormat) return 1;
  bool cancel = false;
  {
    CVMutexGuard lock(m_mutex);
    cancel = DropPackageMissions(record.local.packageName);
  }
  if (cancel) {
    CancelClient();
    Request();
  }
  return 1;
}

int CQVMDOfflineNet::RemoveMission(const CQVDCDirectoryRecord& city) {
  bool cancel = false;
  {
    CVMutexGuard lock(m_mutex);
    cancel = DropPackageMissions(city.pinyin);
  }
  if (cancel) {
    CancelClient();
    Request();
  }
  return 1;
}

int CQVMDOfflineNet::RemoveAllMission() {
  bool cancel = false;
  {
    CVMutexGuard lock(m_mutex);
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

int CQVMDOfflineNet::OnOfflineReqSuspend() {
  bool cancel = false;
  {
    CVMutexGuard lock(m_mutex);
    m_queue.SetOmit(QVDB_MISSION_OFFLINE_MAP);
    if (IsPackage(m_mission.type) && m_pDataCfg != nullptr) {
      const CQVDBMission mission = m_mission;
      ++m_uiRequestId;
      m_mission.Release();
      cancel = m_bRunning.exchange(false);
      int city = 0;
      int saved = 0;
      {
        CVMutexGuard records(m_pDataCfg->userdat.lock);
        CQVDCUserdatRecord* record = m_pDataCfg->userdat.GetAt(mission.name);
        if (record != nullptr) {
          record->local.state = QVDC_USERDAT_SUSPENDED;
          saved = m_pDataCfg->userdat.Save();
          city = record->local.cityId;
        }
      }
      if (saved != 0) {
        m_queue.AddHead(mission);
        m_strResumable = mission.name;
        Post(kRecordChanged, city);
      }
    }
  }
  if (cancel) CancelClient();
  Request();
  return 1;
}

int CQVMDOfflineNet::OnOfflineReqResume() {
  m_queue.SetOmit(QVDB_MISSION_NONE);
  Request();
  return 1;
}

int CQVMDOfflineNet::OnUsrcityMsgInterval(int ms) {
  m_iMsgInterval = ms;
  return 1;
}

}  // namespace _korva_vi
