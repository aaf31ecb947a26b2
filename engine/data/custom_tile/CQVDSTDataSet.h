// CQVDSTDataSet: where the custom tile engine finds a tile: its memory cache
// first, then by source kind: 0 the layer's synchronous data callback, 1
// the URL-template store (CQVDSTDataTMP), 2 the arrival cache of tiles the
// application delivered after an asynchronous callback.
//
// Callback protocol: callback(bundle, layer id, slot) with the integers "x"
// (column), "y" (row), "zoom" (level) and "isSync" (1 or 0) in the bundle
// and a slot holding 23; a non-zero result means the callback took the
// request. Pixels come as "imagedata", a handle to a CVMem block of 262144
// bytes (256 × 256 premultiplied RGBA) that the engine takes over. The
// block's own usable size (CVMem::UsableSize) is what counts: a smaller
// block is no image. "imagedatalength" may stand beside it; when it does it
// must be 262144, else the block is no image either. A refused block is
// freed, and each of the two reasons is logged once per data set. Pixels are
// un-premultiplied (each channel clamped at 255).
// An asynchronous request outstanding for 10 s on the engine's tick source
// expires ("get async tile data failed"); a later arrival naming that tile
// is dropped, any other arrival is kept under the last asked key.
//
// Threads: everything but SetSDKTileData runs on the map controller's data
// thread; SetSDKTileData on the thread that delivers the application's
// tile. m_arrivalLock guards the busy flag, its time, the last and the
// expired asynchronous keys and the arrival cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVString.h"
#include "engine/data/heatmap/CQVDHCache.h"
#include "engine/data/custom_tile/CQVDSTDataTMP.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// The custom tile caches have the heat map's cache shape.
using CQVDSTCache = CQVDHCache;
using CQVDSTCacheElement = CQVDHCacheElement;

// The layer's data callback.
using SDKTileDataCallBack = int (*)(CVBundle& bundle, unsigned long layerId, void*& slot);

// Source kinds.
enum : int { QVDST_SOURCE_SYNC = 0, QVDST_SOURCE_URL = 1, QVDST_SOURCE_ASYNC = 2 };

class CQVDSTDataSet {
 public:
  static constexpr int kArrivalCapacity = 50;
  static constexpr unsigned kTileSide = 256;
  static constexpr unsigned kTileBytes = kTileSide * kTileSide * 4;
  static constexpr std::uint32_t kAsyncExpiryMs = 10000;

  CQVDSTDataSet();
  CQVDSTDataSet(const CQVDSTDataSet&) = delete;
  CQVDSTDataSet& operator=(const CQVDSTDataSet&) = delete;
  ~CQVDSTDataSet();

  // Folder, source kind, template, reserve (checked only), memory cache
  // capacity, then the store's records in memory, record and byte limits.
  // Kind 1 needs a folder and starts the store. 0, everything released, on
  // failure.
  int Init(const CVString& folder, int kind, const CVString& urlTemplate, int reserve, int capacity,
           int memoryRecords, int recordLimit, int byteLimit);
  void Release();
  void SetDataCallBackFunc(SDKTileDataCallBack callback) { m_callback = callback; }
  void SetTileLayerID(unsigned long id) { m_layerId = id; }

  int IsExisted(const CQVDBID& key);
  // The tile's entity (kept in the memory cache), or none; kind 2 asks the
  // callback for a tile it does not have yet.
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  int Request(CQVDBID** keys, int count);
  // An asynchronous tile from the application (any thread).
  void SetSDKTileData(CVBundle& bundle);
  // Only kind 1: 0 size, 1 clean, 2 save; everything else 0.
  int OnCommand(int action);

  CQVDSTCache& Cache() { return m_cache; }
  CQVDSTDataTMP& Store() { return m_tmp; }

  // Un-premultiplies 256 × 256 RGBA pixels in place (alpha 0 left as it is).
  static void Unpremultiply(unsigned char* pixels, unsigned count);

 private:
  std::shared_ptr<CQVDBEntiy> QuerySyncData(const CQVDBID& key);
  int QueryASyncData(const CQVDBID& key);
  // The tile entity of the bundle's "imagedata", or null (the block freed
  // when it is smaller than a tile or its stated length is wrong).
  std::unique_ptr<CQVDBEntiy> TakeImage(const CQVDBID& key, const CVBundle& bundle);
  enum : unsigned { kShortBlock = 1, kWrongLength = 2 };
  // Frees a refused block; the first refusal for `reason` logs `why`.
  void RefuseImage(unsigned reason, unsigned char* pixels, const char* why);
  // Expires an outstanding asynchronous request after 10 s; arrival lock held.
  void ExpireAsync();

  CQVDSTDataTMP m_tmp;
  CQVDSTCache m_cache;
  int m_nKind = -1;
  SDKTileDataCallBack m_callback = nullptr;
  unsigned long m_layerId = 0;
  CVMutex m_arrivalLock;
  CQVDSTCache m_arrivals;                     // guarded by m_arrivalLock (it also locks itself)
  bool m_bBusy = false;                       // guarded by m_arrivalLock
  std::uint32_t m_uiAskedAt = 0;              // guarded by m_arrivalLock
  CQVDBID m_lastAsync;                        // guarded by m_arrivalLock
  bool m_bHasExpired = false;                 // guarded by m_arrivalLock
  CQVDBID m_expired;                          // guarded by m_arrivalLock
  std::atomic<unsigned> m_refusalsLogged{0};  // reasons already logged (both threads)
};

}  // namespace _korva_vi
