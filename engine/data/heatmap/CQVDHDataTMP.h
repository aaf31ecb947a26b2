// CQVDHDataTMP: the heat map's temporary tile store, download client and
// reply parser. Tiles are kept in the storage component (file
// "HMTempdat.sdb" in the store folder) under "column_row_level_kind"
// (GetHeatMapID with the current heat-map kind; levels above 17 share the
// level-17 record), each as a 16-byte head {package version, expiry time
// (seconds since 1970), marker 0x02223344, 0 image / 1 empty tile} and the
// payload: the tile's PNG, or for an empty tile the configured default tile
// image or else the 5 bytes "korva". Missing or expired tiles are requested
// from the heat-map service through a pooled HTTP client, 30 "column_row"
// texts per GET, nearest first, up to 500 keys per request; the reply is
// parsed as its bytes arrive. A reply of a new package version empties the
// whole store first (message 65289 / 32 / 1); every parse step that wrote
// a tile posts 65289 / 32 / 0.
//
// A request ends when its reply is answered in full (the rest of its keys
// follow in the next GET), when it fails or times out (10 s on the engine's
// tick source), when a newer request replaces it, when action 801 cleans
// the store, when its reply announces no entry, ends before every announced
// entry arrived, or grows past 64 MiB. Its unanswered keys are then asked
// again only by a later request.
//
// Threads: Init, Release, IsExisted, Query, Request and the actions come
// from the map controller's data thread (action 803 from the main thread,
// which the controller serialises with the data thread); Update runs on
// the engine's socket thread; CloudUpdate on the caller's thread.
// m_requestLock guards the request id and state, the package, the receive
// buffer, the heat-map kind, the user id and the range flag; m_storeLock
// guards every storage call and the last package version. Order: request
// lock before store lock. GETs are started and messages posted with the
// request lock held (both only queue).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/data/CQVDBHttpTempStore.h"
#include "engine/data/heatmap/CQVDHBinaryPackage.h"
#include "engine/data/cloud_control.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/system/http/CVHttpEventObserver.h"

namespace _korva_vi {

class CQVDEDataCfg;
class CQVDHCache;

class CQVDHDataTMP final : public CQVDBHttpTempStore, public CCloudEventObserver {
 public:
  static constexpr int kClientRequestType = 16;
  static constexpr int kStateTiles = 26;
  static constexpr int kStateConfiguration = 27;
  static constexpr int kKeysPerRequest = 30;
  static constexpr int kMaxKeys = 500;
  static constexpr unsigned kMaxReceived = 64u << 20;  // a longer reply is dropped
  static constexpr unsigned kTimeOutMs = 10000;
  static constexpr int kRangeBlock = 204800;
  static constexpr std::uint32_t kConfigurationWaitSecs = 10;
  static constexpr std::uint32_t kRecordMarker = 0x02223344;
  static constexpr int kRecordHead = 16;
  static constexpr unsigned kMessage = 65289;  // 0xFF09
  static constexpr unsigned kTilesChanged = 32;
  static constexpr const char* kEmptyPayload = "korva";

  // The storage component and a client from the pool (CQVDBHttpTempStore).
  CQVDHDataTMP();
  ~CQVDHDataTMP();
  CQVDHDataTMP(const CQVDHDataTMP&) = delete;
  CQVDHDataTMP& operator=(const CQVDHDataTMP&) = delete;

  // Store folder, previous store folder, configuration owner, buffer and
  // memory cache (borrowed), records kept in memory, then the record and
  // byte limits of the storage's file. 0 without cache, buffer or owner or
  // with an empty folder; otherwise opens "HMTempdat" (its result is not
  // checked), sets the client up, asks for the cloud-control component and
  // answers 1.
  int Init(const CVString& folder, const CVString& previousFolder, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, CQVDHCache* cache, int memoryRecords, int recordLimit,
           int byteLimit);
  // Folder emptied; owner, cache and buffer forgotten.
  void Release();

  // 1 when a record of the tile is stored.
  int IsExisted(const CQVDBID& key);
  // Reads the tile's record: writes its version, expiry (aux1) and kind
  // (0xFFFFFFFF for an empty tile) into `key`, sets `found`, and `expired`
  // when its expiry has passed. With `decode`, the tile as a new entity
  // (none for an image that does not decode, which is then removed). None
  // for a missing, short or unmarked record.
  std::unique_ptr<CQVDBEntiy> Query(CQVDBID& key, int& found, int& expired, int decode);
  // Requests the tiles of `keys` (pointers, farthest first) that are
  // neither all in flight nor already answered; 1 when a GET was started.
  int Request(CQVDBID** keys, int count);
  // 800 size, 801 clean, 802 save, 803 heat-map kind (in: int*) and user
  // id (out: points to a CVString*, or null); others 0.
  int OnCommand(int action, void* in, void** out);

  // The client's events (socket thread): 0 unless for request type 16.
  int Update(void* sender, unsigned int event, void* data, unsigned int len,
             const vi_map::tag_MessageExtParam& ext) override;
  // A "heatmap" update of the cloud control (UTF-8 JSON).
  int CloudUpdate(const std::string& text, int& handled) override;

  // For tests and diagnostics.
  int CurrentRequestId();
  int CurrentState();
  int LastPackageVersion();
  int RangeFlag();

 private:
  // Builds the URL of `ids` at `level` with the current kind and user id.
  bool BuildUrl(CVString& url, int level, const CVString& ids);
  // A new request id, state 26, the package loaded with `list` and a GET.
  // Request lock held.
  int StartGet(const CVString& url, CVArray<CQVDBID>& list);
  int RstProc(unsigned event, const char* data, unsigned len, int id);
  void RstParse(const char* data, unsigned len);
  // The keys not yet answered, in the next GET; request lock held.
  int Resumed();
  // Writes one completed entry: 1 written, 0 refused, -1 nothing written.
  // Store lock taken inside.
  int StoreEntry(CQVDBID& key, const char* data, std::int32_t length);
  void DropRequest() { m_package.m_nReqCount = 0; }
  void HookCloudControl();

  CVString m_strFolder;
  CVString m_strPreviousFolder;
  CQVDEDataCfg* m_pDataCfg = nullptr;  // borrowed
  CQVDHCache* m_pCache = nullptr;      // borrowed, the dataset's
  CQVDBBuffer* m_pBuffer = nullptr;    // borrowed, the shared decode buffer

  CVMutex m_requestLock;
  int m_nHeatMapKind = 0;                       // guarded by m_requestLock
  CVString m_strUserId;                         // guarded by m_requestLock
  IVCloudControlInterface* m_pCloud = nullptr;  // one reference, or null
  std::uint32_t m_uiCfgRequestTime = 0;         // guarded by m_requestLock
  int m_bRange = 1;                             // guarded by m_requestLock
  CQVDBUrl m_url;                               // guarded by m_requestLock
  int m_iRequestId = 0;                         // guarded by m_requestLock
  int m_iState = -1;                            // guarded by m_requestLock
  CQVDBBuffer m_received;                       // guarded by m_requestLock
  CQVDHBinaryPackage m_package;                 // guarded by m_requestLock

  int m_nLastVersion = 0;  // guarded by m_storeLock
};

}  // namespace _korva_vi
