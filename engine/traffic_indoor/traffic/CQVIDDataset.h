// CQVIDDataset: the working part of the traffic engine. It owns the traffic
// stores (temp store, event store, offline files) and two memory caches,
// downloads traffic tiles and traffic events over one HTTP client (request
// type 18) from one mission queue, feeds the received bodies to the stores,
// keeps the prediction time, and takes city update stamps from the
// cloud-control channel when one is registered.
//
// A tile request is paged: each URL lists at most 30 keys (a new prediction
// lists all of them), and each completed page asks for the keys still
// missing. A failed request is retried once with the same URL. Bodies are
// capped at 16 MiB; a longer one fails like a broken request. With a
// "CheckCode" answer header, records are stored only once the MD5 of every
// byte received so far equals it.
//
// Threads: Init, Release and the destructor on the owner's thread. Update
// (and RstProc under it) on the HTTP client's thread; Request, IsExisted,
// QueryBacks and QueryLable on the data thread; SetTime on the thread that
// sets the prediction time; OnCommand on any. m_lock (recursive) guards the
// queue, current mission, receive buffer, sequence number, current keys and
// prediction time; the stores are parsed under it. The directory lock of the
// configuration is never taken with m_lock held. RequestGet is called after
// m_lock is let go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/base/MD5.h"
#include "engine/config/CQVDBMission.h"
#include "engine/data/cloud_control.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/http/CVHttpEventObserver.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"
#include "engine/traffic_indoor/traffic/CQVIDCache.h"
#include "engine/traffic_indoor/traffic/CQVIDDataEVT.h"
#include "engine/traffic_indoor/traffic/CQVIDDataTMP.h"
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"

namespace _korva_framework {
class IVHttpClientPoolInterface;
}

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;
namespace vi_map {
class CVHttpClient;
}

class CQVIDDataset : public vi_map::CVHttpEventObserver, public CCloudEventObserver {
 public:
  static constexpr int kRequestType = 18;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kTileMission = 13;
  static constexpr int kEventMission = 12;
  static constexpr unsigned kMaxBody = 16u << 20;

  // Takes a client from the pool and attaches to a cloud-control component
  // when one is registered.
  CQVIDDataset();
  // Detaches from the client first (no event runs afterwards), then gives
  // it back and detaches from the cloud control.
  ~CQVIDDataset() override;
  CQVIDDataset(const CQVIDDataset&) = delete;
  CQVIDDataset& operator=(const CQVIDDataset&) = delete;

  // 0 for an empty cfgRoot, vmpRoot or tmpRoot, a negative cache limit, or a
  // null buffer or configuration (or a store that does not start).
  int Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
           const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int labelCacheLimit,
           int backsCacheLimit, int memoryEntries, int fileEntries, int byteLimit);
  // What Init refuses (also the traffic engine's Init).
  static bool InitArgumentsValid(const CVString& cfgRoot, const CVString& vmpRoot,
                                 const CVString& tmpRoot, int labelCacheLimit, int backsCacheLimit,
                                 const CQVDEDataCfg* cfg, const CQVDBBuffer* buffer);
  // Under the lock: cancels the client's request, then releases the stores
  // and the label cache and empties the current keys.
  void Release();

  // 400, 401, 405: temp store (401 also cleans the offline files and sets
  // the data-changed flag); 402, 404: event store; 102, 213, 214: offline
  // files; else 0.
  int OnCommand(EQVDBAction action, void* in, void** out);

  // A new tile request (farthest first): 1 when it was queued and started.
  int Request(CQVDBID** keys, int count);
  // Starts the queue's head mission when the client is free.
  int Request();
  // The next page of the current tile request, if keys are still missing.
  int Resumed();
  // The current mission once more, once.
  int Repeated();

  int Update(void* sender, unsigned int event, void* data, unsigned int length,
             const vi_map::tag_MessageExtParam& ext) override;
  static constexpr int kOverflow = -2;
  // One chunk of the request `requestId`: 0; -1 for another request's chunk
  // (the buffer is reset) or a digest mismatch; kOverflow once the body
  // passed 16 MiB (the buffer is emptied, later chunks are dropped, and the
  // request's end retries it).
  int RstProc(const void* data, unsigned length, unsigned requestId, bool final);

  std::unique_ptr<CQVDBEntiy> IsExisted(const CQVDBID* key);
  // The tile from the temp store, also kept in the backs cache.
  std::shared_ptr<CQVDBEntiy> QueryBacks(const CQVDBID* key);
  // The event labels inside the key's bound of its cities with events, also
  // kept in the label cache; event missions are queued for cities due.
  std::shared_ptr<CQVDBEntiy> QueryLable(const CQVDBID* key);

  void SetTime(int week, int hour, int minute);
  void GetTime(int& week, int& hour);

  // A cloud message: 1 for a text that does not parse or was handled, 0
  // for another type or a malformed "cctc" message.
  int CloudUpdate(CVString& text, int& handled);
  // The same for the UTF-8 text the cloud-control component delivers.
  int CloudUpdate(const std::string& text, int& handled) override;

  // New traffic data or stamps arrived (or the stores were cleaned).
  int IsDataChanged() const { return m_bDataChanged.load(); }
  void ResetDataChanged() { m_bDataChanged = 0; }

  // The stores (tests and the engine).
  CQVIDDataTMP& TempStore() { return m_tmp; }
  CQVIDDataEVT& EventStore() { return m_evt; }
  CQVIDDataVMP& OfflineFiles() { return m_vmp; }
  vi_map::CVHttpClient* GetHttpClient() const { return m_pClient; }
  // The current request's id, and whether a request runs or the end of one
  // is still being handled (its answer parsed, the next page asked for):
  // false only once what the last answer brought is in the stores (tests).
  unsigned CurrentRequestId() {
    CVMutexGuard lock(m_lock);
    return m_nSeq;
  }
  bool IsRequesting() {
    CVMutexGuard lock(m_lock);
    return m_bRunning || m_nEnding > 0;
  }

 private:
  // The mission for `count` keys, real-time or predicted; the lock is held.
  int BuildTileMission(CQVDBID** pointers, CQVDBID* keys, int count, CVArray<CQVDBID>& out,
                       CQVDBMission& mission);
  // Appends "&stat=1&c=" with the first city of the mission's first key
  // that has real-time traffic, once per switch-on.
  void AppendSwitchStat(const CQVDBID& key, CQVDBMission& mission);
  void ResetReceived();
  // True when the body received so far has the digest `code` (under m_lock).
  bool ReceivedMatches(const CVString& code) const;
  // Issues the current mission's GET with `seq`; the lock is not held.
  int Start(CVString url, unsigned seq);

  CQVDBMissionQueue m_queue;
  CVMutex m_lock;
  vi_map::CVHttpClient* m_pClient = nullptr;  // lent by the pool
  _korva_framework::IVHttpClientPoolInterface* m_pPool = nullptr;
  IVCloudControlInterface* m_pCloud = nullptr;  // one reference, or null
  unsigned m_nSeq = 0;                          // guarded by m_lock
  CQVDBMission m_mission;                       // guarded by m_lock
  int m_bRetried = 0;                           // guarded by m_lock
  // A request of ours runs (the client's IsBusy stays set after a request
  // has ended, so the dataset keeps its own account).
  bool m_bRunning = false;  // guarded by m_lock
  int m_nEnding = 0;        // ending events being handled; guarded by m_lock
  std::string m_received;   // guarded by m_lock
  // The digest of m_received so far, carried along so that checking a body
  // against the server's code costs the new bytes only, not all of them on
  // every slice (quadratic on a large body).
  MD5_CTX m_receivedDigest{};          // guarded by m_lock
  bool m_bOverflow = false;            // guarded by m_lock; the body passed the cap
  CQVDEDataCfg* m_pDataCfg = nullptr;  // not owned; set by Init
  CQVDBBuffer* m_pBuffer = nullptr;    // not owned; set by Init
  CQVIDDataEVT m_evt;
  CQVIDDataTMP m_tmp;
  CQVIDDataVMP m_vmp;
  CQVIDCache m_labelCache;
  CQVIDCache m_backsCache;
  CVArray<CQVDBID> m_keys;  // guarded by m_lock
  int m_week = 0;           // guarded by m_lock
  int m_hour = 0;           // guarded by m_lock
  int m_minute = 0;         // guarded by m_lock
  CQVIDBCity2TimeStampMap m_city2TimeStamp;
  std::atomic<int> m_bDataChanged{0};
};

}  // namespace _korva_vi
