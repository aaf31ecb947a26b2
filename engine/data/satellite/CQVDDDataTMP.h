// CQVDDDataTMP: the satellite imagery's temporary tile store and its online
// loader. Images downloaded earlier are kept in the storage component (file
// "DMTempdat.sdb" in the root) under their GetDOMCID text, as received;
// tiles found nowhere are requested through the HTTP engine component, 30
// "column_row" texts per request, nearest first, up to 500 keys per request
// list. The reply is parsed as its bytes arrive and each complete image is
// stored at once; engine message 65289 / 31 then tells the map that new
// tiles are there. A tile the service has no image for (length 0) is stored
// as the satellite style's default image when there is one, so it is not
// asked for again.
//
// A request ends when its reply is complete (the next 30 keys may follow at
// once), when it fails or times out (10 s on the engine's tick source),
// when a newer request replaces it (the older one is cancelled at the HTTP
// engine), when its reply announces no entry, ends before every announced
// entry arrived, or grows past 64 MiB. Its keys are then asked again only
// by a later request.
//
// Threads: Init, Release, Request, IsExisted, Query and the actions come
// from the map controller's data thread (actions also from the view code's
// thread); Update runs on the HTTP engine's socket thread, inside the
// engine's delegate lock. m_requestLock guards the package, the receive
// buffer and the request id and type; m_storage.lock guards every storage
// call. Order: request lock before store lock. The HTTP engine's Request is
// called with the request lock held (it only queues); its CancelRequest
// without it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/data/satellite/CQVDDBinaryPackage.h"
#include "engine/data/store_parts.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/http/CHttpEngine.h"

namespace _korva_vi {

class CQVDDCache;
class CQVDEDataCfg;

class CQVDDDataTMP final : public _korva_framework::Delegate {
 public:
  static constexpr int kRequestType = 11;              // a satellite request is running
  static constexpr int kRequestTag = 15;               // our requests at the HTTP engine
  static constexpr int kKeysPerRequest = 30;           // keys named in one URL
  static constexpr int kMaxKeys = 500;                 // keys in one request list
  static constexpr unsigned kMaxReceived = 64u << 20;  // a longer reply is dropped
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr unsigned kMessage = 65289;  // 0xFF09
  static constexpr unsigned kNewTiles = 31;    // wParam: new satellite tiles stored
  static constexpr int kEmptyArcLayers = 2;    // after the image layer of an entity

  // Creates the storage component and an HTTP engine with this store as
  // its delegate.
  CQVDDDataTMP();
  ~CQVDDDataTMP();
  CQVDDDataTMP(const CQVDDDataTMP&) = delete;
  CQVDDDataTMP& operator=(const CQVDDDataTMP&) = delete;

  // Root, second directory, configuration owner, decode buffer and memory
  // cache (all borrowed), records kept in memory, then the record and byte
  // limits of the storage's file. 0 without cache, buffer or owner or with
  // an empty root. Opens "DMTempdat" in the root (a store that cannot open
  // finds and keeps nothing).
  int Init(const CVString& root, const CVString& secondDir, CQVDEDataCfg* cfg, CQVDBBuffer* buffer,
           CQVDDCache* cache, int memoryRecords, int recordLimit, int byteLimit);
  // Root emptied; owner, buffer and cache forgotten.
  void Release();

  // Requests the tiles of `keys` (pointers, farthest first) that are
  // neither in flight nor already received; 1 when a request was started.
  int Request(CQVDBID** keys, int count);
  // 1 when an image of the tile is stored.
  int IsExisted(const CQVDBID& key);
  // The tile as a new entity: the stored image inside satellite coverage,
  // the style's default image outside it; none otherwise. A stored image
  // that does not decode is removed, so the tile is requested again.
  std::unique_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // 500 the store's size in bytes, 501 cleans, 502 saves (waiting at most
  // 2 s for the store); others 0.
  int OnCommand(int action);
  // The storage's Close / Open with its stored parameters; 0 without one.
  int CloseCache();
  int OpenCache();

  // The HTTP engine's events (socket thread); 1 for ours, else 0.
  int Update(unsigned int event, _korva_framework::CHttpReqProtocol& req, int id) override;

  // The id the HTTP engine gave the current request (0 before any), and the
  // engine; for tests and diagnostics.
  int CurrentRequestId();
  _korva_framework::IVHttpEngineInterface* HttpEngine() { return m_pEngine; }

 private:
  // The URL of `ids`, a new package of `list` and the engine's Request.
  // Request lock held. `keepOnRefusal` keeps the package when refused.
  int StartRequest(const CVString& ids, int level, CVArray<CQVDBID>& list, bool keepOnRefusal);
  void RstProc(const char* data, int len, int id, bool complete);
  void RstParse(const char* data, unsigned len);
  int Resumed();
  // Stores one completed entry: 1 stored, 0 the store refused, -1 nothing
  // to store. Store lock taken inside.
  int StoreEntry(const CQVDBID& key, const char* data, int length);
  // The request ended without an answer: its keys count as not sent.
  void DropRequest();
  bool HasCoverage(const CQVDBID& key) const;

  CVString m_strRoot;
  CVString m_strSecondDir;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDDCache* m_pCache = nullptr;      // borrowed, the dataset's
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed, the shared decode buffer

  CVMutex m_requestLock;
  _korva_framework::IVHttpEngineInterface* m_pEngine = nullptr;  // one reference
  _korva_framework::CHttpReqProtocol m_request;                  // guarded by m_requestLock
  CQVDBUrl m_url;                                                // guarded by m_requestLock
  int m_iRequestId = 0;                                          // guarded by m_requestLock
  int m_iRequestType = -1;                                       // guarded by m_requestLock
  CQVDBBuffer m_received;                                        // guarded by m_requestLock
  CQVDDBinaryPackage m_package;                                  // guarded by m_requestLock

  store_parts::GuardedStorage m_storage;  // every storage call
};

}  // namespace _korva_vi
