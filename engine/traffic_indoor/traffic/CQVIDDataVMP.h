// CQVIDDataVMP: downloads the offline traffic file of the user's city and
// the inter-city file (city 0), keeps their list in the offline-traffic
// configuration, deletes files whose shape stamp the server replaced, and
// reads tile shapes out of them for the traffic temp store.
//
// A download is mission type 25 named by the city id. Bytes go to
// dir + id + ".dat_seg" and a finished file becomes dir + id + ".dat_svc"
// by the mission's atomic install, then its MD5 (sampled beyond 614400
// body bytes) is checked against the header's. The header's fields reach
// the configuration once, from the first 152 bytes of a download that
// starts at byte 0; a partial file is resumed with "Range" and the stored
// "CheckCode" only when it holds the whole header.
//
// Failures: a network failure (1004, 1005, 1006, 1011) keeps the partial
// file and its record and resumes; a refused range or a changed check code
// (1008, 1009) and a failed digest start the city again from byte 0. Each
// costs one of two retries; a third failure drops the mission and resets
// the counter. An answer other than 200 or 206 installs nothing.
//
// Threads: Init, Release, OnCommand and the On... actions run on the
// caller's thread (the facade's); Update and RstProc on the socket thread;
// UpdateVersion on the socket thread (the dataset's package parsing);
// GetKey on the data thread. Locks, always taken in this order: download
// (queue, current mission, header copy, switch, retry state), driver
// (readers), configuration (the offline-traffic list). RequestGet is never
// called with the download lock held by this object's own call chain
// except from Update, where the client allows it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBMission.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/system/http/CVHttpEventObserver.h"
#include "engine/traffic_indoor/traffic/OfflineFileDriver.h"
#include "engine/traffic_indoor/traffic/TrafficOfflineFileHeader.h"

namespace _korva_framework {
class IVHttpClientPoolInterface;
}

namespace _korva_vi {

class CQVDCTrafficCfg;
class CQVDEDataCfg;
class CQVDCDirectory;
namespace vi_map {
class CVHttpClient;
}

class CQVIDDataVMP : public vi_map::CVHttpEventObserver {
 public:
  static constexpr int kRequestType = 109;
  static constexpr unsigned int kTimeOutMs = 10000;
  static constexpr int kFormatVersion = 13;
  static constexpr int kInterCity = 0;
  static constexpr int kMaxCities = 5;
  static constexpr int kMaxRetries = 2;
  static constexpr int kWholeDigestLimit = 614400;
  static constexpr int kDigestSample = 204800;

  // Actions taken from the facade.
  enum : int {
    kActionAddCity = 102,
    kActionBatchStart = 213,
    kActionBatchSuspend = 214,
    kActionClean = 401,
  };

  CQVIDDataVMP();
  // Detaches from the HTTP client first (no event runs afterwards), then
  // cancels the request and gives the client back.
  ~CQVIDDataVMP() override;
  CQVIDDataVMP(const CQVIDDataVMP&) = delete;
  CQVIDDataVMP& operator=(const CQVIDDataVMP&) = delete;

  // Directory = vmpRoot + "traffic/" (created when missing); takes a client
  // from the pool. Of the configuration it uses the offline-traffic list and
  // the city directory (read under the directory's own lock). 0 for a null
  // configuration, an empty root or no client.
  int Init(const CVString& vmpRoot, CQVDEDataCfg* cfg);
  // The same over those two members.
  int Init(const CVString& vmpRoot, CQVDCTrafficCfg* traffic, CQVDCDirectory* directory);
  // Empties the directory text and the queue.
  void Release();

  // 102: OnWifcityAddRcd(*in); 213 with *in 2: OnStartDownLoad(city to
  // download); 214 with *in 2: OnStopDownload; 401: OnCleanOfflineData.
  // 0, except 1 for 214.
  int OnCommand(EQVDBAction action, int* in, void** out);
  // Switch on; when the directory marks the city for real-time traffic,
  // downloads it and then city 0: 1; otherwise 0.
  int OnWifcityAddRcd(int city);
  void OnStartDownLoad(int city);
  int OnStopDownload();
  // Cancels the download and deletes every listed file and record.
  void OnCleanOfflineData();

  int StartDownload(int city);
  int StopDownload();
  // Starts the queue's head mission; 0 when none started.
  int Request();
  void AddInterCityMission();
  void CheckOfflineFileCount();
  // 1 when the city's complete file matches its header's digest.
  int checkFileMD5(int city);

  int Update(void* sender, unsigned int event, void* data, unsigned int length,
             const vi_map::tag_MessageExtParam& ext) override;
  int RstProc(unsigned int event, const void* data, int length, unsigned int requestId);

  int RemoveOfflineFile(int city);
  int RemoveTempFile(int city);
  void CleanOfflineFile();
  int GetOfflineFileFlag(int city);

  // Under the driver lock and then the configuration lock: the tile's
  // block in a CVMem block the caller frees (data null when none). 0.
  int GetKey(const CVString& key, char*& data, int& length);

  // City id -> shape stamp, as the traffic package announces them. Deletes
  // the files of cities whose stamp changed; downloads the user's city
  // again when its file went (or it has a record the map does not name).
  void UpdateVersion(const std::unordered_map<unsigned, unsigned>& shapeStamps);
  int HandleGeoVersionLow(const std::unordered_map<unsigned, unsigned>& shapeStamps, int city);

  void SetAvailable(int on) { m_bAvailable = on; }
  int IsAvailable() const { return m_bAvailable; }

  // What the download holds now (tests). IsDownloading: a request of ours
  // was started and has not ended.
  int GetCurrentCity();
  int IsDownloading();
  int GetRetryCount();
  // The client lent by the pool (tests change its own retry rules).
  vi_map::CVHttpClient* GetHttpClient() const { return m_pClient; }

 private:
  enum class Restart { kResume, kRemovePartial, kRemoveComplete };

  CVString FilePath(int city, const char* suffix) const;
  int BuildMission(int city, int gv, CQVDBMission& mission);
  // Takes one retry (unless `countRetry` is false) and queues the current
  // city again at the head; false when the retries were used up (the
  // counter is reset and the mission dropped) or `requeue` is false.
  bool ReStartMission(Restart how, bool countRetry, bool requeue = true);
  void ParseFileHeader();
  int AddRecordToConfig();
  void ClearHeader();
  // Deletes the city's complete and partial files and its record (the
  // caller holds the configuration lock). 1 when both files are gone.
  int RemoveCity(int city);

  // Fixed after Init.
  CVString m_strDir;
  CQVDCTrafficCfg* m_pTraffic = nullptr;   // guarded by m_cfgLock; not owned
  CQVDCDirectory* m_pDirectory = nullptr;  // read under its own lock; not owned
  _korva_framework::IVHttpClientPoolInterface* m_pPool = nullptr;
  vi_map::CVHttpClient* m_pClient = nullptr;  // lent by the pool

  CVMutex m_downloadLock;
  CQVDBMissionQueue m_queue;  // guarded by m_downloadLock (and its own lock)
  CQVDBMission m_mission;     // guarded by m_downloadLock
  int m_nCurCity = 0;         // guarded by m_downloadLock; also the request id
  std::string m_received;     // guarded by m_downloadLock; the first 152 bytes
  unsigned char m_header[TrafficOfflineFileHeader::kSize] = {};  // guarded by m_downloadLock
  bool m_bHeaderCopied = false;                                  // guarded by m_downloadLock
  int m_bSwitch = 0;                                             // guarded by m_downloadLock
  // A request of ours runs. The client's own IsBusy stays set after a
  // request completed, so the downloader keeps its own account.
  bool m_bRunning = false;          // guarded by m_downloadLock
  int m_nCityToDownload = -1;       // guarded by m_downloadLock
  int m_nRetry = 0;                 // guarded by m_downloadLock
  int m_bResumed = 0;               // guarded by m_downloadLock
  unsigned int m_nLastFailure = 0;  // guarded by m_downloadLock; pairs 1009 with its 1006
  bool m_bLastRequeued = false;     // guarded by m_downloadLock; that 1006 queued a resume

  CVMutex m_driverLock;
  OfflineFileDriver m_driver;  // guarded by m_driverLock

  CVMutex m_cfgLock;  // guards *m_pTraffic

  int m_bAvailable = 1;
};

}  // namespace _korva_vi
