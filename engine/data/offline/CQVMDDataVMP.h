// CQVMDDataVMP: the vector map's offline store, the offline city packages
// behind the memory cache. It holds the package frame under its frame mutex
// and answers the dataset's two lookups; it keeps the data that makes the
// offline packages current with a download queue of its own (the offline
// data versions and the version check, then the city directory, the
// hot-city list and the style and resource-pack assets whose versions
// changed), and it contains the offline city-map manager, to which it hands
// the offline-city actions (100, 101, 108, 200-215, 217, 1000). Action 216 sets
// its update flag.
//
// Missions run one at a time with one pooled HTTP client (request type 13);
// each is handled when its response ends. Replies other than resource packs
// are buffered whole up to 16 MiB: one that declares or brings more is
// refused at once and the next mission starts. Replies of the offline data
// versions come as the service's envelope, or as their bare JSON text.
// When the last open asset was installed it posts 65289 / 13 / 0 with the
// data pointer value 1.
//
// Choosing the package: city packages serve levels above 10, the
// country-wide package levels 10 and below. A lookup first asks the package
// already open (when it is of the wanted class), then each package the user
// records list for the rectangle, in their order, switching the frame's
// package as needed.
//
// Threads: IsExisted and Query come from the map controller's data thread;
// Init, CheckMapMission, OnCommand and Release from the data thread or the
// thread that owns the dataset; HTTP events (Update, RstProc) from the
// socket thread. The frame mutex (recursive) guards the frame; whoever
// deletes or replaces a package releases the frame under it first
// (GetFrameLock, GetFrame). Both read the records' snapshot, which never
// waits for a writer. IsExisted never waits: it only try-locks the frame
// mutex, and a frame it cannot take counts as a miss. Query waits for the
// frame mutex. The frame mutex is never held while a record is changed or
// the data folder's lock is waited for. The mission mutex (recursive; rank
// 45 of the lock order, docs/engine-data.md) guards the current mission,
// the flags, the request id, the receive buffer and the open-asset count;
// the version lock and the directory's are taken under it (never the other
// way round), and it is never held while a record is changed: the offline
// manager's refresh (action 203) of an offline versions reply runs once the
// socket thread has let it go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBMission.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/CQVMDOffline.h"
#include "engine/data/store_parts.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDCUserdatElement;

namespace vi_map {
class CVHttpClient;
}

// Set once a downloaded offline city is known; never cleared.
extern std::atomic<int> g_bHasOffPackage;

// Reports the offline-package flag and the tile counters (tiles taken from
// the offline packages, parsed from replies, taken from the temporary store)
// and then sets the three counters to 0; 1. Any thread.
int CQVMTStatistics_info_log(int& hasOfflinePackage, std::uint32_t& offlineRequests,
                             std::uint32_t& onlineRequests, std::uint32_t& cacheRequests);

class CQVMDDataVMP final : public vi_map::CVHttpEventObserver {
 public:
  // Levels at or below this are served by the country-wide package.
  static constexpr int kCountryLevel = 10;
  static constexpr unsigned kMessage = 65289;
  static constexpr unsigned kAssetsUpdated = 13;
  static constexpr int kClientRequestType = 13;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kReadFailures = 10;
  static constexpr int kRangeBlock = 204800;

  CQVMDDataVMP();
  // Detaches from the client and returns it, releases, empties the queue.
  ~CQVMDDataVMP() override;
  CQVMDDataVMP(const CQVMDDataVMP&) = delete;
  CQVMDDataVMP& operator=(const CQVMDDataVMP&) = delete;

  // The offline directory (created when missing), a second data directory
  // (the offline manager's import root), the configuration owner and the
  // shared work buffer (borrowed) and the index cache's size. 0 when the
  // offline directory is empty or a pointer null, or when the frame refuses
  // (everything released then). Otherwise sets the client up, initialises
  // the offline manager (which stays without owner, answering 0 to every
  // action, when the second directory is empty), runs the start-up check of
  // the user records (records fetched whole but not installed are imported;
  // unfinished ones in states 1 and 2 become 8) and starts the next mission; 1.
  int Init(const CVString& offlineDir, const CVString& secondDir, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, int cacheSize);
  // Forgets directories, owner and buffer, releases the frame (under the
  // frame mutex) and sets the update flag to 1.
  void Release();

  // Keeps the owner and queues the offline data versions of the user's
  // cities and the version check; they start with the next Request. Sets
  // g_bHasOffPackage when there is a user city.
  int CheckMapMission(CQVDEDataCfg* cfg);
  // Starts the next queued mission; 1 when a request went out.
  int Request();
  // Re-issues the current mission once.
  int Repeated();
  // The client's events (socket thread); 0 for another request type.
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;
  // Received bytes and the end of a response; -1 for a stale request id,
  // without owner, or when the buffer cannot grow; else 0. Socket thread.
  int RstProc(unsigned event, const char* data, unsigned len, unsigned requestId);

  // The offline-city actions go to the manager; 216 stores the int at `in`
  // as the update flag (1); anything else 0.
  long OnCommand(int action, void* in, void** out);

  // 1 when an offline package holds a non-empty tile whose bound is `rect`
  // at `level`. `version` is left alone. 0 at once for a null rect, a
  // describe value of 0, or when a lock is taken by another thread.
  int IsExisted(std::uint16_t level, const CVRect* rect, int* version, int describe);
  // That tile decoded (presence 1 and no layers for an empty tile), owned by
  // the caller; none for a null rect, a describe value of 0 or a miss.
  std::unique_ptr<CQVDBEntiy> Query(std::uint16_t level, const CVRect* rect, int describe);

  CVMutex& GetFrameLock() { return m_frameLock; }
  // Only under GetFrameLock.
  CQVMDFrame& GetFrame() { return m_frame; }
  CQVMDOffline& Offline() { return m_offline; }
  int GetUpdateFlag() const { return m_updateFlag.load(); }
  // The pooled client, for its settings; null when the pool gave none.
  vi_map::CVHttpClient* Client() { return m_pClient; }

  static int PackageClass(std::uint16_t level) {
    return level > kCountryLevel ? QVMD_PACKAGE_CITY : QVMD_PACKAGE_COUNTRY;
  }

 private:
  // Steps of starting m_mission (mission mutex held): 1 when the request
  // went out, 0 when not.
  int Start();
  void ResetBuffer();
  // Refuses the current buffered reply when it declares, or with `adding`
  // more bytes would hold, more than the buffered-reply cap; true when
  // refused. Mission mutex held.
  bool RefuseLongReply(unsigned event, unsigned adding);
  // The folder of a mission type's partial files; empty for none.
  CVString FolderOf(int type) const;
  // The reply of the current mission, whole (mission mutex held).
  void Handle(const char* data, int len);
  // Keeps the cities of an offline versions reply for RefreshCities.
  void HandleOfflineVersions(const char* data, int len);
  // The offline manager's refresh (action 203) of the cities kept, and the
  // versions that reply announced saved; with the mission mutex free.
  void RefreshCities();
  void HandleAsset(int type);
  // Start-up check of the user records; true when one waits for import.
  bool CheckRecords();

  // Fixed between Init and Release.
  CVString m_strOfflineDir;
  CVString m_strSecondDir;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed

  CVMutex m_frameLock;
  CQVMDFrame m_frame;  // guarded by m_frameLock

  CQVDBMissionQueue m_queue;  // own lock
  int m_assetCount = 0;       // guarded by m_missionLock
  CVMutex m_missionLock;
  store_parts::PooledClient m_pooled;
  vi_map::CVHttpClient* m_pClient = nullptr;  // m_pooled's client
  unsigned m_uiRequestId = 0;                 // guarded by m_missionLock
  CQVDBMission m_mission;                     // guarded by m_missionLock
  int m_bStarting = 0;                        // guarded by m_missionLock
  int m_bRetried = 0;                         // guarded by m_missionLock
  bool m_bRunning = false;                    // guarded by m_missionLock
  CQVDBBuffer m_receive;                      // guarded by m_missionLock
  // The mission whose request failed last, for the check-code event that
  // follows the failure event.
  unsigned m_uiFailedId = 0;  // guarded by m_missionLock
  CQVDBMission m_failed;      // guarded by m_missionLock
  int m_failedRetried = 0;    // guarded by m_missionLock
  int m_retryNext = 0;        // guarded by m_missionLock: the head is a repeat
  // An offline versions reply's cities, waiting for RefreshCities.
  CVArray<CQVDCUserdatElement> m_refresh;  // guarded by m_missionLock
  bool m_refreshing = false;               // guarded by m_missionLock
  std::atomic<int> m_updateFlag{1};

  // Destroyed before the frame it borrows.
  CQVMDOffline m_offline;
};

}  // namespace _korva_vi
