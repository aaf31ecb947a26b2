// CQVMDDataTMP: the vector map's temporary tile store and its online
// loader. Tiles downloaded earlier are kept in the key/value storage
// component (file "DTTempdat.sdb" in the root, its most recent records also
// in memory); tiles found nowhere are requested from the grid service in
// batches of 30 keys, nearest first, up to 500 per request list. The reply
// is parsed as its bytes arrive and each complete tile record is stored at
// once; engine message 65289 / 11 then tells the map that new data is
// there.
//
// Stored value of a tile (under its GetMapCID text): the tile record as
// received ({version, format, raw length, packed length} and payload, its
// version raised to the current data version), or the one byte 0 for a
// tile that exists and is empty. The store is never trimmed: records stay
// until they are replaced, removed as corrupt, or the store is cleaned
// (action 302).
//
// Threads: Init, Release, Request, IsExisted, Query and the actions come
// from the map controller's data thread; Update (and the parsing under it)
// runs on the engine's socket thread. m_requestLock guards the reply
// package, the receive buffer, the request id and type and the range retry
// flag; m_storeLock guards every call of the storage component. Order:
// request lock before store lock. Requests are started and the message is
// posted with the request lock held (the client queues the request; the bus
// only queues the message).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/data/vector/CQVMDBinaryPackage.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/model/CQVMDPBContex.h"
#include "engine/data/CQVDBHttpTempStore.h"

namespace _korva_vi {

class CQVDEDataCfg;

// Tile records parsed from replies (each completed entry counts once).
extern std::atomic<unsigned long> g_ulOnlinesReqNum;

class CQVMDDataTMP final : public CQVDBHttpTempStore {
 public:
  static constexpr int kRequestType = 7;               // a tile request is running
  static constexpr int kKeysPerRequest = 30;           // keys sent in one URL
  static constexpr int kMaxKeys = 500;                 // keys in one request list
  static constexpr unsigned kMaxReceived = 64u << 20;  // a longer reply is dropped
  static constexpr int kClientRequestType = 14;
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kRangeBlock = 102400;
  static constexpr unsigned kMessage = 65289;  // 0xFF09
  static constexpr unsigned kNewTiles = 11;    // wParam: new vector tiles stored

  CQVMDDataTMP();
  ~CQVMDDataTMP() override;
  CQVMDDataTMP(const CQVMDDataTMP&) = delete;
  CQVMDDataTMP& operator=(const CQVMDDataTMP&) = delete;

  // Root, second directory, configuration owner and decode buffer
  // (borrowed), records kept in memory, then the record and byte limits of
  // the storage's file. 0 without owner or buffer, with an empty root or
  // outside tile mode. Opens "DTTempdat" in the root (its result is not
  // checked: a store that cannot open finds and keeps nothing) and sets the
  // client up.
  int Init(const CVString& root, const CVString& secondDir, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
           int memoryRecords, int recordLimit, int byteLimit);
  // Root emptied, buffer forgotten, update flag 1, decode context released.
  void Release();

  // Requests the tiles of `keys` (pointers, farthest first) that are
  // neither in flight nor already received; 1 when a request was started.
  int Request(CQVDBID** keys, int count);
  // 1 when the tile is stored and, with the update flag, is current: a
  // stored tile older than the current data version answers 0 and writes
  // its version into `key` (so the request sends it); a stored record of an
  // unknown format is removed.
  int IsExisted(CQVDBID& key);
  // The stored tile decoded into a new entity, or none. A record that does
  // not unpack or decode is removed, so the tile is requested again.
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // A stored value decoded for `key` (the empty-tile marker gives an entity
  // with presence 1); none for a value that is no tile record. `corrupt`
  // tells that the value is a record that does not unpack or decode (or
  // whose lengths are out of bounds), which the store removes. Any thread
  // with its own context.
  static std::unique_ptr<CQVDBEntiy> DecodeRecord(CQVMDPBContex& context, const CQVDBID& key,
                                                  const unsigned char* value, int length,
                                                  bool& corrupt);

  // 300 sets the update flag to *in (1), 301 the store's size in bytes, 302
  // cleans, 303 saves; others 0.
  int OnCommand(int action, int* in);
  void OnTemporySetUpdate(int flag) { m_bUpdate = flag; }

  // The client's events (socket thread); always 1.
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;

  int m_nMode = 1;  // 1: tile mode, the only mode that stores or requests

 private:
  // Steps common to Request and Resumed: the URL of the first 30 keys, a
  // new request id and list, and the GET. `keepOnRefusal` keeps the package
  // when the client refuses. Request lock held.
  int StartRequest(const CVString& ids, const CVString& versions, CVArray<CQVDBID>& list,
                   bool resetRangeRetry, bool keepOnRefusal);
  // Appends one event's bytes and parses the reply; -1 for another request's
  // bytes or a reply grown past kMaxReceived.
  int RstProc(const char* data, unsigned len, unsigned requestId);
  void RstParse(const char* data, unsigned len);
  int Resumed();
  // Stores, refreshes or marks one completed entry; true when the store
  // changed. Store lock taken inside.
  bool StoreEntry(const CQVDBID& key, const char* record, int length, int currentVersion);
  // The request failed: its keys count as not sent.
  void DropRequest();
  // Request lock held, when a request ends with keys unanswered: logs (once
  // per origin and kind) an answer's status other than 200 or 206, or, for
  // a reply that ended (`replyEnded`), that it did not parse.
  void ReportUnanswered(bool replyEnded);
  int CurrentDataVersion() const;

  CVString m_strRoot;
  CVString m_strSecondDir;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed, the shared decode buffer
  std::atomic<int> m_bUpdate{1};

  CVMutex m_requestLock;
  CQVDBUrl m_url;
  unsigned m_uiRequestId = 0;    // guarded by m_requestLock
  int m_iRequestType = -1;       // guarded by m_requestLock
  int m_bRangeRetried = 0;       // guarded by m_requestLock
  CQVDBBuffer m_received;        // guarded by m_requestLock
  CQVMDBinaryPackage m_package;  // guarded by m_requestLock

  CQVMDPBContex m_context;  // data thread only (Query)
};

}  // namespace _korva_vi
