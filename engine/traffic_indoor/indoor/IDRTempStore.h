// IDRTempStore: what the two online indoor stores share (building
// descriptions, CQVDEIDRDesTMP, and floor tiles, CQVDEDataIDRTMP). Each keeps
// downloaded values in the key/value storage component (a SQLite file in its
// data folder) and fetches what is missing from the indoor service with one
// pooled HTTP client: up to 256 ids in a request list, the first 30 of them
// in the URL, the rest asked for by follow-up requests as soon as the reply
// has answered the first ones. A request made while the client still
// transfers an earlier one goes out when that transfer ends (the client
// would drop it with the earlier one's end). A reply (the indoor reply
// package) is parsed
// again as each chunk arrives; every entry that has become complete is handed
// to the store's HandleEntry. Once a reply that stored anything is over,
// engine message 65289 / 51 / 1 tells the map controllers that indoor data
// is new.
//
// Replies are outside input: the received body is capped at 16 MiB (a larger
// one fails the request), entries are never modified in place (the store
// keeps copies) and a reply that ends without having answered every entry it
// announced frees its ids for a later request.
//
// Threads: Init, Release, the requests, queries and actions come from the
// map engine's data thread; Update and the parsing under it run on the
// engine's socket thread. m_requestLock guards the request in flight (id,
// kind, retry flag, receive buffer, package); m_storeLock every call of the
// storage component. Order: request lock, then store lock. A request is sent
// and the message posted with the request lock held (the client only queues
// the request, the bus only queues the message).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/CQVDBHttpTempStore.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRBinaryPackage.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDEIDRCache;

// Tests and fuzzers reach the protected parts through this (defined there).
struct IDRTempStoreAccess;

class IDRTempStore : public CQVDBHttpTempStore {
 public:
  static constexpr int kIdsPerUrl = 30;
  static constexpr int kMaxIds = 256;
  static constexpr unsigned kMaxReceived = 16u << 20;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr unsigned kMessage = 65289;  // 0xFF09
  static constexpr unsigned kIndoorData = 51;  // wParam: new indoor data stored
  static constexpr std::uint32_t kRecordType = 1000;

  // Data folder, previous data folder (cleaning removes an older store's
  // files there when it differs), configuration, shared byte buffer and
  // cache (borrowed), then the memory-record, record and byte limits of the
  // storage. 0 without configuration, buffer or cache or with an empty data
  // folder; else the folder is made if missing, the store opened (a store
  // that does not open keeps nothing) and the client set up. Data thread.
  int Init(const CVString& folder, const CVString& previousFolder, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, CQVDEIDRCache* cache, int memoryRecords, int recordLimit,
           int byteLimit);
  // Forgets the folder and the three pointers and clears the new-data flag.
  void Release();

  // Set when a reply stored something; the indoor dataset reads and clears
  // it. Any thread.
  int IsNewData() const { return m_bNewData.load(); }
  void ClearNewData() { m_bNewData = 0; }

  // The client's events (socket thread); always 1.
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;

 protected:
  // `storeName`: the storage file's name; `requestKind`: the kind of the
  // request in flight; `clientRequestType`: the client's request type.
  IDRTempStore(const char* storeName, int requestKind, int clientRequestType);
  // A derived store calls DetachClient first thing in its own destructor.
  ~IDRTempStore() override = default;

  // The request text of an id that may be requested (the id safety rules),
  // else false.
  virtual bool RequestText(const CQVDBID& id, CVString& out) const = 0;
  // Both ids name the same request (a building, a tile).
  virtual bool SameRequest(const CQVDBID& a, const CQVDBID& b) const = 0;
  virtual int BuildUrl(CVString& url, const CVString& ids, const CVString& versions) = 0;
  // One complete reply entry for `requested`: `size` bytes at `entry`, or
  // a negative size (-1 nothing there, -2 unchanged). True when the store
  // changed. Socket thread, request lock held; take m_storeLock inside.
  virtual bool HandleEntry(const CQVDBID& requested, const char* entry, int size,
                           std::uint32_t version) = 0;

  // Requests the ids not in flight (see the stores' Request); 1 when a
  // request was sent. Null pointers are skipped. Data thread.
  int RequestIds(CQVDBID* const* ids, int count);

  // Clears the store and the cache, frees the ids of the last request, and
  // removes `legacyFiles` (names in the previous folder, when it differs
  // from the data folder). 1.
  int CleanStore(const char* const* legacyFiles, int legacyCount);

  // The configured indoor data version ("didr"). Any thread.
  std::uint32_t CurrentVersion() const;

  CVString m_strFolder;
  CVString m_strPreviousFolder;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed, the data thread's
  CQVDEIDRCache* m_pCache = nullptr;   // borrowed

 private:
  friend struct IDRTempStoreAccess;

  // Request lock held: the list becomes the request in flight (new id,
  // package filled, receive buffer emptied). `freshRequest` clears the
  // retry flag.
  void AdoptRequest(const CVArray<CQVDBID>& list, bool freshRequest);
  // Request lock held: the first 30 texts of `list` joined into the URL,
  // the list adopted and sent, or kept to be sent when the client's
  // current transfer ends. 0 when nothing was sent or kept.
  int SendRequest(const CVArray<CQVDBID>& list, bool freshRequest);
  // Request lock held: `url` for the adopted request, now; 0 (the package
  // reset) when the client refuses it.
  int Send(CVString& url);
  // Request lock held: the ids the reply has not answered yet, asked for.
  int Resumed();
  // Appends one event's bytes and parses the reply; -1 for another
  // request's bytes or a reply grown past kMaxReceived.
  int RstProc(const char* data, unsigned len, unsigned requestId, bool replyEnded);
  // Request lock held: parses the whole body received so far.
  // `replyEnded`: called for the request's last event.
  void RstParse(const char* data, unsigned len, bool replyEnded);
  // Request lock held: the request failed; its ids count as not sent.
  void DropRequest();
  // Request lock held: the reply is over (answered, failed or replaced);
  // when it stored anything the map controllers are told, once.
  void FinishReply();

  const char* const m_storeName;
  const int m_requestKind;
  const int m_clientRequestType;

  CVMutex m_requestLock;
  unsigned m_uiRequestId = 0;       // guarded by m_requestLock
  int m_iRequestKind = -1;          // guarded by m_requestLock
  int m_bRetried = 0;               // guarded by m_requestLock
  bool m_bReplyStored = false;      // guarded by m_requestLock
  bool m_bResumePending = false;    // guarded by m_requestLock
  bool m_bTransferring = false;     // the client is busy with our request; m_requestLock
  CVString m_strWaitingUrl;         // sent when that transfer ends; m_requestLock
  CQVDBBuffer m_received;           // guarded by m_requestLock
  CQVDEIDRBinaryPackage m_package;  // guarded by m_requestLock

  std::atomic<int> m_bNewData{0};
};

}  // namespace _korva_vi
