// CQVMDOfflineNet: the offline package downloader. It fetches the city map
// packages (mission type 8) and city search packages (type 9) the user
// chose, and on request the city directory files (types 2 and 47) and the
// hot-city list (type 3), one mission at a time with one HTTP client from
// the pool. Package bytes are appended to the mission's "_seg" file in the
// package directory as they arrive, so a download resumes with
// "Range: bytes=N-" after a suspend, a failure or a restart of the engine.
// Progress, completion and failures go into the user's offline records
// ("ld" states 1, 3, 6, 7, 10) and onto the message bus as 65289 with
// wParam 0 (record changed), 8 (percent + city id * 256), 10 (failed),
// 12 (finished) or 0xFFFFFFFF (write failure).
//
// A package mission whose name may not name a package file is never
// requested: its record fails (state 6, message 10). A partial file longer
// than the package, or one the server answers 416, is deleted and the
// package fetched again from byte 0 (once per mission). Lists (directory,
// hot cities) are buffered whole up to 16 MiB: a reply that declares or
// brings more is refused at once and the next mission starts.
//
// Time-outs, progress intervals and periodic saves read the engine's tick
// source (VSysTick).
//
// Threads: HTTP events (Update, RstProc) arrive on the engine's socket
// thread; Init, Request, Repeated, the mission edits, suspend, resume and
// Release come from the offline manager's thread or the caller's. m_mutex
// (recursive) guards the current mission, the flags, the request id and
// the receive buffer; the queue has its own lock. Nothing waits for the
// records' writer (or the data folder) while m_mutex is held: decisions are
// made on the records' snapshot, and each record change asked for under
// m_mutex waits in a queue until the thread lets m_mutex go, then is made
// (CQVDCUserdat::Change), in the order asked for, by one thread at a time.
// A change the records refuse (the data folder held by another program
// past the wait, records not loaded, a failing disk) stays first in the
// queue, with those asked for after it behind it, and is made again at
// the next change asked for (a piece's progress save, an end, a failure)
// or the next Request; what it tells (finished, failed) is posted once it
// is made. Release and the destructor forget what is still kept, with a
// line; a map package downloaded whole is imported at the next start
// whatever its record says (CQVMDDataVMP).
// Calls
// from outside the socket thread cancel the client's request after
// m_mutex is released (the request id is raised first, so the cancelled
// request's late events are ignored); events are handled, and requests
// started from them, with m_mutex held, as the client expects of its
// observers on the socket thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_framework {
class IVHttpClientPoolInterface;
}

namespace _korva_vi {

namespace vi_map {
class CVHttpClient;
}

class CQVDEDataCfg;
class CQVDCUserdatRecord;
class CQVDCUserdatElement;

class CQVMDOfflineNet final : public vi_map::CVHttpEventObserver, public IVQVMDOfflineMissions {
 public:
  static constexpr unsigned kMessage = 65289;
  enum EMessage : unsigned {
    kRecordChanged = 0,
    kProgress = 8,
    kFailed = 10,
    kFinished = 12,
    kWriteFailed = 0xFFFFFFFFu,
  };
  static constexpr int kClientRequestType = 13;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kReadFailures = 10;
  static constexpr int kRangeBlock = 204800;
  // A package answer of 1 to this many bytes is a server failure.
  static constexpr int kShortAnswer = 255;

  CQVMDOfflineNet();
  ~CQVMDOfflineNet() override;
  CQVMDOfflineNet(const CQVMDOfflineNet&) = delete;
  CQVMDOfflineNet& operator=(const CQVMDOfflineNet&) = delete;

  // Package directory (ending in a separator), configuration owner and
  // import object (borrowed, kept only). 0 for a null owner or an empty
  // directory; else sets the client up and 1.
  int Init(const CVString& directory, CQVDEDataCfg* cfg, CQVMDOfflineImport* import);
  // Empties the directory and forgets the owner.
  void Release();

  // Starts the next queued mission; 1 when a request went out.
  int Request();
  // Re-issues the current mission once (from its partial file's size).
  int Repeated();

  // The client's events (socket thread); 0 for another request type.
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;
  // Received bytes and the end of a response; -1 for a stale request id or
  // when the buffer cannot grow, else 0. Socket thread.
  int RstProc(unsigned event, const char* data, unsigned len, unsigned requestId);

  // Queues at the head (non-zero) or the tail; a package mission with the
  // current mission's name cancels the running request first.
  int AddMisson(const CQVDBMission& mission, int atHead);
  // Queues the record's missing map package, else its missing search
  // package; 0 when neither applies or the mission cannot be made.
  int AddMisson(const CQVDCUserdatRecord& record, int atHead);
  // Drops the city's package missions (queued and running) and starts the
  // next; 1. The record form acts only for formats 2000 and 3000.
  int RemoveMission(const CQVDCUserdatRecord& record);
  int RemoveMission(const CQVDCDirectoryRecord& city) override;
  // Drops every package mission and the running one; starts nothing. 1.
  int RemoveAllMission();
  // Package missions wait (a running one is put back first, state 3); 1.
  int OnOfflineReqSuspend();
  int OnOfflineReqResume();
  // Progress message interval in ms (0: every change); 1.
  int OnUsrcityMsgInterval(int ms);

  // The pooled client, for its settings; null when the pool gave none.
  vi_map::CVHttpClient* Client() { return m_pClient; }
  // A request of this downloader is out (the client's own busy flag stays
  // set after completion).
  bool IsRunning() const { return m_bRunning.load(); }

 private:
  static bool IsPackage(int type) {
    return type == QVDB_MISSION_OFFLINE_MAP || type == QVDB_MISSION_OFFLINE_SEARCH;
  }
  // Drops package missions named `name` (the running one too); true when the
  // running request must be cancelled. m_mutex held.
  bool DropPackageMissions(const CVString& name);
  // Cancels the client's request; m_mutex must not be held unless on the
  // socket thread.
  void CancelClient();
  // The folder of a non-package mission's files; empty when unknown.
  CVString FolderOf(int type) const;
  // The record's data type for `name`, from the snapshot.
  int DataTypeOf(const CVString& name);
  // Sets the record's state, saves, and posts `message` with the city id
  // (none for -1), once m_mutex is let go. False when there is no record.
  bool MarkRecord(const CVString& name, int state, long long message);
  // The record's missing map package, else its missing search package; 0
  // when neither applies or the mission cannot be made.
  static int MissionOf(const CQVDCUserdatRecord& record, CQVDBMission& mission);
  // Holds m_mutex; the record changes asked for meanwhile are made once
  // this thread lets it go.
  class Held {
   public:
    explicit Held(CQVMDOfflineNet& net);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    CQVMDOfflineNet& m_net;
  };
  // A record change and what follows it; false when the records refused
  // it (nothing of it was made, and it is made again later), true when it
  // was made or had nothing to change.
  using Change = std::function<bool()>;
  // Queues a record change; made at once when m_mutex is not held here.
  void Defer(Change change);
  // Makes the queued changes in order, up to the first the records refuse.
  void ApplyChanges();
  // Forgets the changes kept after a refusal, with a line saying `why`.
  void DropKept(const char* why);
  enum class Changed { kMade, kNoRecord, kRefused };
  // Changes the record of `name` on the records as they stand (see
  // CQVDCUserdat::Change); `after` receives it changed.
  static Changed ChangeRecord(CQVDEDataCfg* cfg, const CVString& name,
                              const std::function<void(CQVDCUserdatRecord&)>& change,
                              CQVDCUserdatRecord* after = nullptr);
  // Starts a record's sizes of a mission of `type` from zero.
  static void ZeroRecord(CQVDCUserdatElement& local, int type);
  void Post(unsigned wParam, int lParam);
  // Steps 3-6 of starting a mission (m_mutex held, m_mission set): 1 when
  // the request went out, 0 when it did not, 2 when the mission was done
  // or dropped without a request and the next should start.
  int Start(bool retry);
  void ResetBuffer();
  // Deletes the current package mission's partial file and starts it from
  // zero (its record: ZeroRecord). m_mutex held.
  void RestartFromZero(int dataType);
  // After a 416 to a ranged package request: the partial file goes and the
  // mission is asked once more from byte 0; false when that does not apply
  // (nothing was resumed, or it was asked again already). m_mutex held.
  bool RestartRefusedRange();
  void PackagePiece(unsigned event, const char* data, unsigned len, int status);
  // Sizes, percent, progress message and periodic save after a data event,
  // reckoned on the snapshot. m_mutex held.
  void Progress(const CVString& name, int total);
  // Refuses the current list answer when it declares, or with `adding` more
  // bytes would hold, more than the buffered-reply cap; true when refused.
  // m_mutex held.
  bool RefuseLongReply(unsigned event, unsigned adding);
  void CityFilePiece(unsigned event, const char* data, unsigned len, int status);

  CVString m_strDirectory;                  // guarded by m_mutex
  CQVDEDataCfg* m_pDataCfg = nullptr;       // borrowed; set by Init
  CQVMDOfflineImport* m_pImport = nullptr;  // borrowed, kept only
  CVMutex m_mutex;
  vi_map::CVHttpClient* m_pClient = nullptr;  // lent by the pool
  _korva_framework::IVHttpClientPoolInterface* m_pClientPool = nullptr;
  unsigned m_uiRequestId = 0;  // guarded by m_mutex
  CQVDBMission m_mission;      // guarded by m_mutex; the current mission
  CQVDBMissionQueue m_queue;   // own lock
  int m_bStarting = 0;         // guarded by m_mutex
  int m_bRetried = 0;          // guarded by m_mutex
  CQVDBBuffer m_buffer;        // guarded by m_mutex
  std::atomic<bool> m_bRunning{false};
  std::atomic<int> m_iMsgInterval{0};
  std::uint32_t m_uiLastMsgTime = 0;   // guarded by m_mutex
  std::uint32_t m_uiLastSaveTime = 0;  // guarded by m_mutex
  int m_bSaveSoon = 0;                 // guarded by m_mutex
  // The request that failed last, kept for the check-code event that
  // follows its failure event.
  unsigned m_uiFailedId = 0;  // guarded by m_mutex
  CQVDBMission m_failed;      // guarded by m_mutex
  // The package put back by a suspend: its record's state 3 does not stop
  // it when it is started again.
  CVString m_strResumable;  // guarded by m_mutex
  int m_lastPercent = -1;   // guarded by m_mutex: the percent last reckoned
  // Record changes waiting for m_mutex to be let go, or kept after a
  // refusal (a leaf lock).
  std::mutex m_changesLock;
  std::deque<Change> m_changes;
  bool m_applying = false;  // guarded by m_changesLock
  bool m_refused = false;   // guarded by m_changesLock: the first is kept
  bool m_retry = false;     // guarded by m_changesLock: a change or request since
};

}  // namespace _korva_vi
