/*
 * Queues offline traffic downloads, runs them one request at a time, and deletes files and records
 * that are stale or surplus. An action leads to StartDownload, which puts a mission in the queue;
 * Request takes the head, works out where a partial file can resume and starts the client. The
 * client's events then clear m_bRunning and call Request again, which moves the queue on. Queue
 * and current mission are shared under the download lock, the readers under the driver lock and
 * the record list under the configuration lock, so nested locking has to keep that order.
 */
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"

#include <string>

#include "engine/config/CQVDBUrl.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"

namespace _korva_vi {

using _korva_framework::CVComServer;
using _korva_framework::IVHttpClientPoolFactory;
using _korva_framework::IVHttpClientPoolInterface;

namespace {

CVString Decimal(int n) { return CVString(std::to_string(n).c_str()); }

}  // namespace

CQVIDDataVMP::CQVIDDataVMP() {
  m_downloadLock.Create();
  m_driverLock.Create();
  m_cfgLock.Create();
}

CQVIDDataVMP::~CQVIDDataVMP() {
  if (m_pClient != nullptr) {
    // Delivery holds the client's observer lock, so once detached no event
    // of ours runs or will run.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    if (m_pPool != nullptr) m_pPool->ReleaseHttpClient(m_pClient);
    m_pClient = nullptr;
  }
  if (m_pPool != nullptr) m_pPool->Release();
}

int CQVIDDataVMP::Init(const CVString& vmpRoot, CQVDEDataCfg* cfg) {
  if (cfg == nullptr) return 0;
  return Init(vmpRoot, &cfg->traffic, &cfg->directory);
}

int CQVIDDataVMP::Init(const CVString& vmpRoot, CQVDCTrafficCfg* traffic,
                       CQVDCDirectory* directory) {
  if (traffic == nullptr || directory == nullptr || vmpRoot.IsEmpty()) return 0;
  CVString dir = vmpRoot;
  dir += "traffic/";
  if (!CVFile::IsDirectoryExist(dir) && !CVFile::CreateDirectory(dir)) return 0;
  // A repeated Init keeps the client it already has, so the observer is attached once; only the
  // directory, configuration and mission state are replaced.
  if (m_pClient == nullptr) {
    CVComServer::ComRegist(CVString(_korva_framework::kHttpClientPoolName),
                           &IVHttpClientPoolFactory::CreateInstance);
    void* pool = nullptr;
    if (CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpClientPoolName),
                                       CVString(_korva_framework::kHttpClientPoolInterface),
                                       &pool) != 0 ||
        pool == nullptr) {
      return 0;
    }
    m_pPool = static_cast<IVHttpClientPoolInterface*>(pool);
    m_pClient = m_pPool->GetHttpClient();
    if (m_pClient == nullptr) return 0;
    m_pClient->SetKeepAlive(1);
    m_pClient->SetRequestType(kRequestType);
    m_pClient->SetTimeOut(kTimeOutMs);
    m_pClient->AttachHttpEventObserver(this);
  }
  {
    // The driver lock ends with this block because the download lock comes before it in the lock
    // order and must not be taken inside it.
    CVMutexGuard driver(m_driverLock);
    m_driver.Init(dir, traffic);
  }
  CVMutexGuard lock(m_downloadLock);
  m_strDir = dir;
  m_pTraffic = traffic;
  m_pDirectory = directory;
  m_nCurCity = 0;
  m_mission.Release();
  return 1;
}

void CQVIDDataVMP::Release() {
  CVMutexGuard lock(m_downloadLock);
  m_strDir.Empty();
  m_queue.Release();
}

// With m_strDir "/d/traffic/", city 131 and suffix "_seg" the result is "/d/traffic/131.dat_seg".
CVString CQVIDDataVMP::FilePath(int city, const char* suffix) const {
  CVString path = m_strDir;
  path += Decimal(city);
  path += ".dat";
  path += suffix;
  return path;
}

int CQVIDDataVMP::OnCommand(EQVDBAction action, int* in, void** /*out*/) {
  switch (static_cast<int>(action)) {
    case kActionAddCity:
      if (in != nullptr) OnWifcityAddRcd(*in);
      return 0;
    case kActionBatchStart:
      if (in != nullptr && *in == 2) {
        // Stays -1 until a city has been accepted by OnWifcityAddRcd; StartDownload refuses
        // negative ids, so the command then does nothing.
        int city = -1;
        {
          CVMutexGuard lock(m_downloadLock);
          city = m_nCityToDownload;
        }
        OnStartDownLoad(city);
      }
      return 0;
    case kActionBatchSuspend: return in != nullptr && *in == 2 ? OnStopDownload() : 0;
    case kActionClean: OnCleanOfflineData(); return 0;
    default: return 0;
  }
}

int CQVIDDataVMP::OnWifcityAddRcd(int city) {
  {
    CVMutexGuard lock(m_downloadLock);
    m_bSwitch = 1;
  }
  if (m_pDirectory == nullptr) return 0;
  bool traffic = false;
  {
    CVMutexGuard lock(m_pDirectory->lock);
    const CQVDCDirectoryRecord* record = m_pDirectory->GetAt(city);
    // Only the lowest bit counts: 3 passes, 2 does not. The record pointer is used only while the
    // directory's lock is held.
    traffic = record != nullptr && (record->its & 1) != 0;
  }
  if (!traffic) return 0;
  {
    CVMutexGuard lock(m_downloadLock);
    m_nCityToDownload = city;
  }
  // The order matters: the city's request normally runs by the time city 0 is queued, so city 0
  // waits at the tail. If the city's file is already complete, the first call returns 0 and city 0
  // can start at once.
  StartDownload(city);
  StartDownload(kInterCity);
  return 1;
}

void CQVIDDataVMP::OnStartDownLoad(int city) {
  {
    CVMutexGuard lock(m_downloadLock);
    m_bSwitch = 1;
  }
  StartDownload(city);
}

int CQVIDDataVMP::OnStopDownload() {
  {
    // Switching off before cancelling keeps an event that arrives in between from starting the
    // next mission.
    CVMutexGuard lock(m_downloadLock);
    m_bSwitch = 0;
  }
  return StopDownload();
}

int CQVIDDataVMP::BuildMission(int city, int gv, CQVDBMission& mission) {
  CVString url;  // GetITSOffPack appends to its output
  if (!CQVDBUrl().GetITSOffPack(url, city, kFormatVersion, gv)) return 0;
  mission.type = QVDB_MISSION_ITS_OFFLINE;
  // The decimal id is the mission's key: the queue finds duplicates by it and Request turns it
  // back into the city number.
  mission.name = Decimal(city);
  mission.url = url;
  mission.offset = 0;
  return 1;
}

int CQVIDDataVMP::StartDownload(int city) {
  if (city < 0 || m_pClient == nullptr) return 0;
  {
    CVMutexGuard lock(m_cfgLock);
    if (m_pTraffic == nullptr || m_pTraffic->GetOfflineFileFlag(city) == 1) return 0;
  }
  CQVDBMission mission;
  if (!BuildMission(city, 0, mission)) return 0;
  {
    CVMutexGuard lock(m_downloadLock);
    // A city takes over from whatever runs, while city 0 never interrupts. If 131 is running and
    // 289 is asked for, 131 is cancelled and the flag cleared by hand, so that Request below can
    // start 289.
    if (city != kInterCity && m_bRunning) {
      if (m_nCurCity == city) return 0;
      m_pClient->CancelRequest();
      m_bRunning = false;
      ClearHeader();
    }
    // Removing first keeps at most one entry per city in the queue.
    m_queue.RemoveAt(mission.name, QVDB_MISSION_ITS_OFFLINE);
    if (city == kInterCity) {
      m_queue.AddTail(mission);
    } else {
      m_queue.AddHead(mission);
    }
  }
  Request();
  // 1 means the mission was queued, even if Request started nothing.
  return 1;
}

// Only queues: RstProc calls this when a file is complete, and Update calls Request right
// afterwards.
void CQVIDDataVMP::AddInterCityMission() {
  int gv = 0;
  {
    CVMutexGuard lock(m_cfgLock);
    if (m_pTraffic == nullptr) return;
    if (const CQVDCTrafficRecord* record = m_pTraffic->GetAt(kInterCity)) {
      if (record->flag == 1) return;
      gv = record->gv;
    }
  }
  CQVDBMission mission;
  if (!BuildMission(kInterCity, gv, mission)) return;
  // RstProc already holds this lock when it calls, so the mutex must let the same thread enter
  // again.
  CVMutexGuard lock(m_downloadLock);
  m_queue.RemoveAt(mission.name, QVDB_MISSION_ITS_OFFLINE);
  m_queue.AddTail(mission);
}

int CQVIDDataVMP::Request() {
  if (m_pClient == nullptr) return 0;
  CVString url;
  int city = 0;
  {
    CVMutexGuard lock(m_downloadLock);
    if (m_bRunning) return 0;
    CQVDBMission mission;
    if (!m_queue.GetHead(mission) || !mission.IsValid()) return 0;
    m_mission = mission;
    m_nCurCity = _wtoi(m_mission.name);
    m_pClient->ClearRequestHeader();
    ClearHeader();
    m_pClient->SetUseGzip(0);
    m_mission.offset = 0;
    m_mission.Refresh(m_strDir, 0);
    if (m_mission.offset > 0) {
      CVString md5;
      {
        CVMutexGuard cfg(m_cfgLock);
        if (m_pTraffic != nullptr) md5 = m_pTraffic->GetDownloadMD5(m_nCurCity);
      }
      // Resuming needs the check code and the whole header already on disk.
      if (md5.GetLength() == 32 && m_mission.offset >= TrafficOfflineFileHeader::kSize) {
        m_pClient->AddRequestHeader(CVString("CheckCode"), md5);
      } else {
        CVMutexGuard cfg(m_cfgLock);
        RemoveCity(m_nCurCity);
        m_mission.offset = 0;
      }
    }
    // A resumed answer does not begin with the file header, so this flag makes ParseFileHeader
    // skip it.
    m_bResumed = m_mission.offset > 0 ? 1 : 0;
    // With 1000 bytes on disk and a 32-character check code this asks for "bytes=1000-". With 100
    // bytes, fewer than the 152 of the header, the partial file was deleted above and it asks for
    // "bytes=0-".
    m_pClient->AddRequestHeader(
        CVString("Range"), CVString(("bytes=" + std::to_string(m_mission.offset) + "-").c_str()));
    m_received.clear();
    if (!m_bSwitch) return 0;  // dropped until queued again
    url = m_mission.url;
    city = m_nCurCity;
    // Set before the request can end, which only its own events report.
    m_bRunning = true;
  }
  // Called after the download lock block has ended. If the start is refused, the flag must be
  // cleared here, or later calls would take a request to be running and return 0.
  if (m_pClient->RequestGet(url, static_cast<unsigned int>(city), 1, 1)) return 1;
  CVMutexGuard lock(m_downloadLock);
  m_bRunning = false;
  return 0;
}

// Neither the partial file nor its record is touched, so a later start can resume.
int CQVIDDataVMP::StopDownload() {
  CVMutexGuard lock(m_downloadLock);
  if (m_pClient != nullptr) m_pClient->CancelRequest();
  m_bRunning = false;
  ClearHeader();
  return 1;
}

void CQVIDDataVMP::OnCleanOfflineData() {
  StopDownload();
  CVMutexGuard driver(m_driverLock);
  // Readers are released before their files are deleted.
  m_driver.Release();
  CleanOfflineFile();
}

void CQVIDDataVMP::CleanOfflineFile() {
  CVMutexGuard lock(m_cfgLock);
  if (m_pTraffic == nullptr) return;
  // Files are found only through the records, so the list is emptied after the loop.
  for (int i = 0; i < m_pTraffic->records.GetSize(); ++i) {
    RemoveOfflineFile(m_pTraffic->records[i].id);
    RemoveTempFile(m_pTraffic->records[i].id);
  }
  m_pTraffic->RemoveAll();
}

int CQVIDDataVMP::RemoveOfflineFile(int city) {
  const CVString path = FilePath(city, "_svc");
  // A file that does not exist counts as removed.
  return !CVFile::IsFileExist(path) || CVFile::Remove(path) ? 1 : 0;
}

int CQVIDDataVMP::RemoveTempFile(int city) {
  const CVString path = FilePath(city, "_seg");
  return !CVFile::IsFileExist(path) || CVFile::Remove(path) ? 1 : 0;
}

int CQVIDDataVMP::RemoveCity(int city) {
  // The single & makes both removals run even when the first fails.
  const int gone = RemoveOfflineFile(city) & RemoveTempFile(city);
  if (m_pTraffic != nullptr) m_pTraffic->RemoveAt(city);
  return gone;
}

int CQVIDDataVMP::GetOfflineFileFlag(int city) {
  CVMutexGuard lock(m_cfgLock);
  return m_pTraffic != nullptr ? m_pTraffic->GetOfflineFileFlag(city) : 0;
}

void CQVIDDataVMP::CheckOfflineFileCount() {
  CVMutexGuard driver(m_driverLock);
  CVMutexGuard lock(m_cfgLock);
  // One city goes per call: with six records, the one at index 5 is removed.
  if (m_pTraffic == nullptr || m_pTraffic->records.GetSize() <= kMaxCities) return;
  const int oldest = m_pTraffic->records[m_pTraffic->records.GetSize() - 1].id;
  m_driver.CloseFileByCityID(oldest);
  const int complete = RemoveOfflineFile(oldest);
  const int partial = RemoveTempFile(oldest);
  // If a file could not be deleted, its record stays and a later call can try again.
  if (complete && partial) m_pTraffic->RemoveAt(oldest);
}

int CQVIDDataVMP::GetKey(const CVString& key, char*& data, int& length) {
  CVMutexGuard driver(m_driverLock);
  // The driver was given the traffic list in Init, so the list's lock is needed too.
  CVMutexGuard lock(m_cfgLock);
  m_driver.GetKey(key, data, length);
  return 0;
}

void CQVIDDataVMP::UpdateVersion(const std::unordered_map<unsigned, unsigned>& shapeStamps) {
  int city = -1;
  {
    CVMutexGuard lock(m_downloadLock);
    // Nothing is checked during a download, so the file being written is not deleted under it.
    if (m_pClient == nullptr || m_bRunning) return;
    city = m_nCityToDownload;
    CVMutexGuard driver(m_driverLock);
    m_driver.Release();
    if (HandleGeoVersionLow(shapeStamps, city) != 1) return;
  }
  // Runs after both locks are released, because it can reach RequestGet.
  if (city >= 0) StartDownload(city);
}

int CQVIDDataVMP::HandleGeoVersionLow(const std::unordered_map<unsigned, unsigned>& shapeStamps,
                                      int city) {
  CVMutexGuard lock(m_cfgLock);
  if (m_pTraffic == nullptr) return 0;
  int result = 0;
  // Walks backwards because RemoveCity takes entries out of the list.
  for (int i = m_pTraffic->records.GetSize() - 1; i >= 0; --i) {
    const CQVDCTrafficRecord& record = m_pTraffic->records[i];
    const auto stamp = shapeStamps.find(static_cast<unsigned>(record.id));
    if (stamp == shapeStamps.end()) {
      // A record the map does not name is kept, but the user's city still reports 1; StartDownload
      // then declines if its file is complete.
      if (record.id == city) result = 1;
      continue;
    }
    if (stamp->second == static_cast<unsigned>(record.gv)) continue;
    // Copied because the reference points into the list that RemoveCity changes. For example, gv 7
    // against stamp 8 deletes the city.
    const int id = record.id;
    RemoveCity(id);
    if (id == city) result = 1;
  }
  return result;
}

int CQVIDDataVMP::GetCurrentCity() {
  CVMutexGuard lock(m_downloadLock);
  return m_nCurCity;
}

int CQVIDDataVMP::IsDownloading() {
  CVMutexGuard lock(m_downloadLock);
  return m_bRunning ? 1 : 0;
}

// Back at 0 after a verified file or once the retries are used up.
int CQVIDDataVMP::GetRetryCount() {
  CVMutexGuard lock(m_downloadLock);
  return m_nRetry;
}

}  // namespace _korva_vi
