/*
 * Finds the entity of a custom tile and turns the application's pixel blocks into entities. Query
 * tries m_cache, then the source chosen at Init, and keeps what it finds in m_cache. An
 * asynchronous tile takes two rounds: Query misses and calls the application, SetSDKTileData files
 * the answer in m_arrivals and posts kTileArrived, and a later Query copies it from there. One
 * asynchronous request is outstanding at a time, and m_arrivalLock guards the state the two
 * threads share for it.
 */
#include "engine/data/custom_tile/CQVDSTDataSet.h"

#include <algorithm>
#include <cstdio>

#include "engine/base/CVMem.h"
#include "engine/base/tick_source.h"
#include "engine/data/image_tile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

constexpr int kEmptyArcLayers = 2;

void ForLog(const CVBundle& bundle, CQVDBID& key) {
  key.column = static_cast<std::uint32_t>(bundle.GetInt(CVString("x")));
  key.row = static_cast<std::uint32_t>(bundle.GetInt(CVString("y")));
  key.level = static_cast<std::uint8_t>(bundle.GetInt(CVString("zoom")));
}

// Compares just the three fields ForLog can fill from a bundle; a full key comparison would also
// look at fields the application never names.
bool SameTile(const CQVDBID& a, const CQVDBID& b) {
  return a.level == b.level && a.column == b.column && a.row == b.row;
}

}  // namespace

CQVDSTDataSet::CQVDSTDataSet() {
  m_arrivalLock.Create(nullptr, 1);
  // Level 255 lies outside the grid's levels 3 to 22, so the repeat check in QueryASyncData cannot
  // match a real tile before the first request.
  m_lastAsync.level = 0xFF;  // no tile asked yet
}

CQVDSTDataSet::~CQVDSTDataSet() { Release(); }

int CQVDSTDataSet::Init(const CVString& folder, int kind, const CVString& urlTemplate, int reserve,
                        int capacity, int memoryRecords, int recordLimit, int byteLimit) {
  if (reserve < 0 || capacity < 0 || (kind == QVDST_SOURCE_URL && folder.IsEmpty())) return 0;
  Release();
  m_cache.Init(capacity);
  m_nKind = kind;
  if (kind == QVDST_SOURCE_ASYNC) m_arrivals.Init(kArrivalCapacity);
  if (kind == QVDST_SOURCE_URL &&
      m_tmp.Init(folder, urlTemplate, &m_cache, memoryRecords, recordLimit, byteLimit) == 0) {
    Release();
    return 0;
  }
  return 1;
}

// The store goes first because Init gave it a pointer to m_cache.
void CQVDSTDataSet::Release() {
  m_tmp.Release();
  m_cache.Release();
}

int CQVDSTDataSet::IsExisted(const CQVDBID& key) {
  if (m_cache.IsExisted(key) != 0) return 1;
  if (m_nKind == QVDST_SOURCE_URL) return m_tmp.IsExisted(key);
  if (m_nKind == QVDST_SOURCE_ASYNC) {
    CVMutexGuard lock(m_arrivalLock);
    return m_arrivals.IsExisted(key);
  }
  return 0;
}

int CQVDSTDataSet::Request(CQVDBID** keys, int count) {
  return m_nKind == QVDST_SOURCE_URL ? m_tmp.Request(keys, count) : 0;
}

int CQVDSTDataSet::OnCommand(int action) {
  if (m_nKind != QVDST_SOURCE_URL) return 0;
  switch (action) {
    case 0: return m_tmp.OnTemporyGetSize();
    case 1: return m_tmp.OnTemporyClean();
    case 2: return m_tmp.OnTemporySave();
    default: return 0;
  }
}

std::shared_ptr<CQVDBEntiy> CQVDSTDataSet::Query(const CQVDBID& key) {
  if (auto cached = m_cache.Query(key)) return cached;
  std::shared_ptr<CQVDBEntiy> entity;
  switch (m_nKind) {
    // Returns directly because QuerySyncData has already pushed its entity into m_cache.
    case QVDST_SOURCE_SYNC: return QuerySyncData(key);
    case QVDST_SOURCE_URL: entity = m_tmp.Query(key); break;
    case QVDST_SOURCE_ASYNC: {
      std::shared_ptr<CQVDBEntiy> arrived;
      {
        // Held for the lookup only, so that the application is not called under it further down;
        // the shared pointer keeps the entity alive after the lock is gone.
        CVMutexGuard lock(m_arrivalLock);
        arrived = m_arrivals.Query(key);
      }
      if (!arrived) {
        QueryASyncData(key);
        return nullptr;
      }
      // A copy, so that the entity handed out and the one in the arrival cache stay separate
      // objects.
      entity = std::make_shared<CQVDBEntiy>(*arrived);
      break;
    }
    default: return nullptr;
  }
  if (entity) m_cache.Push(key, entity);
  return entity;
}

// Computes channel * 255 / alpha, rounded down: 64 at alpha 128 gives 127, while 200 at alpha 100
// would give 510 and is clamped to 255. Skipping alpha 0 also avoids a division by zero.
void CQVDSTDataSet::Unpremultiply(unsigned char* pixels, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    unsigned char* p = pixels + 4 * i;
    const unsigned a = p[3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(std::min(255u, p[c] * 255u / a));
  }
}

std::unique_ptr<CQVDBEntiy> CQVDSTDataSet::TakeImage(const CQVDBID& key, const CVBundle& bundle) {
  auto* pixels = static_cast<unsigned char*>(bundle.GetHandle(CVString("imagedata")));
  if (pixels == nullptr) return nullptr;
  // The block's own size decides how much may be read: a length handed
  // beside it is only the callback's word, and many callbacks give none.
  const std::size_t usable = CVMem::UsableSize(pixels);
  const CVString lengthKey("imagedatalength");
  const bool hasLength = bundle.ContainsKey(lengthKey) != 0;
  const int length = hasLength ? bundle.GetInt(lengthKey) : 0;
  char why[160];
  // Only a lower bound, since an allocator may round a block up; a stated length, by contrast,
  // must match exactly.
  if (usable < kTileBytes) {
    std::snprintf(why, sizeof why,
                  "custom tile image refused: its block holds %zu bytes, a tile needs %u", usable,
                  kTileBytes);
    RefuseImage(kShortBlock, pixels, why);
    return nullptr;
  }
  if (hasLength && length != static_cast<int>(kTileBytes)) {
    std::snprintf(why, sizeof why,
                  "custom tile image refused: imagedatalength %d is not a tile's %u bytes", length,
                  kTileBytes);
    RefuseImage(kWrongLength, pixels, why);
    return nullptr;
  }
  // Rewrites all 262144 bytes in place, so it has to come after the size check.
  Unpremultiply(pixels, kTileSide * kTileSide);
  return ImageTileFromPixels(key, pixels, kTileBytes, kTileSide, kTileSide, kEmptyArcLayers);
}

void CQVDSTDataSet::RefuseImage(unsigned reason, unsigned char* pixels, const char* why) {
  CVMem::Deallocate(pixels);
  // Once per reason and data set: a faulty callback fails the same way for
  // every tile.
  if ((m_refusalsLogged.fetch_or(reason) & reason) == 0) CVLog::Log(CVLog::kPrinted, why);
}

std::shared_ptr<CQVDBEntiy> CQVDSTDataSet::QuerySyncData(const CQVDBID& key) {
  if (m_callback == nullptr) return nullptr;
  CQVDSTPrintLog("get sync tile data begin: (zoom_x_y) = %d_%d_%d", key);
  CVBundle bundle;
  bundle.SetInt(CVString("x"), static_cast<int>(key.column));
  bundle.SetInt(CVString("y"), static_cast<int>(key.row));
  bundle.SetInt(CVString("zoom"), key.level);
  bundle.SetInt(CVString("isSync"), 1);
  void* slot = reinterpret_cast<void*>(23);
  // No failure on this path is cached, so the next Query for the tile calls the application again.
  if (m_callback(bundle, m_layerId, slot) == 0) return nullptr;
  std::shared_ptr<CQVDBEntiy> entity(TakeImage(key, bundle));
  if (!entity) {
    CQVDSTPrintLog("get sync tile data failed: (zoom_x_y) = %d_%d_%d", key);
    return nullptr;
  }
  CQVDSTPrintLog("get sync tile data success: (zoom_x_y) = %d_%d_%d", key);
  m_cache.Push(key, entity);
  return entity;
}

// No timer runs: expiry is noticed only at the next request or arrival. A request made at tick
// 5000 is still pending at 14999 and expires from 15000 on. Only the latest expired tile is
// remembered.
void CQVDSTDataSet::ExpireAsync() {
  if (!m_bBusy || VSysTick() - m_uiAskedAt < kAsyncExpiryMs) return;
  CQVDSTPrintLog("get async tile data failed: (zoom_x_y) = %d_%d_%d", m_lastAsync);
  m_bBusy = false;
  m_bHasExpired = true;
  m_expired = m_lastAsync;
  // Forgetting the key lets the same tile be asked for again, which QueryASyncData would otherwise
  // refuse as a repeat.
  m_lastAsync = CQVDBID();
  m_lastAsync.level = 0xFF;
}

int CQVDSTDataSet::QueryASyncData(const CQVDBID& key) {
  SDKTileDataCallBack callback = nullptr;
  {
    CVMutexGuard lock(m_arrivalLock);
    ExpireAsync();
    // The last key stays set after its answer came, so a tile whose answer is still being turned
    // into an entity is not asked for twice.
    if (m_bBusy || key == m_lastAsync || m_callback == nullptr) return 0;
    m_bBusy = true;
    m_uiAskedAt = VSysTick();
    m_lastAsync = key;
    // The tile is wanted again, so its next answer must be accepted instead of dropped as late.
    if (m_bHasExpired && SameTile(m_expired, key)) m_bHasExpired = false;
    callback = m_callback;
  }
  CQVDSTPrintLog("get async tile data begin: (zoom_x_y) = %d_%d_%d", key);
  CVBundle bundle;
  bundle.SetInt(CVString("x"), static_cast<int>(key.column));
  bundle.SetInt(CVString("y"), static_cast<int>(key.row));
  bundle.SetInt(CVString("zoom"), key.level);
  bundle.SetInt(CVString("isSync"), 0);
  void* slot = reinterpret_cast<void*>(23);
  // Called without the lock, and after the busy state is set, so an answer delivered during the
  // call finds its request recorded and need not wait for the callback to return.
  callback(bundle, m_layerId, slot);
  return 1;
}

void CQVDSTDataSet::SetSDKTileData(CVBundle& bundle) {
  CQVDBID named;
  ForLog(bundle, named);
  CQVDBID key;
  {
    CVMutexGuard lock(m_arrivalLock);
    ExpireAsync();
    if (m_bHasExpired && SameTile(named, m_expired)) {
      // The answer to a request that expired: dropped.
      auto* pixels = static_cast<unsigned char*>(bundle.GetHandle(CVString("imagedata")));
      if (pixels != nullptr) CVMem::Deallocate(pixels);
      return;
    }
    m_bBusy = false;
    // The entity is filed under the key that was asked for; the bundle's own numbers serve only
    // the expiry check and the log.
    key = m_lastAsync;
  }
  // Converting 65536 pixels happens between the two locked sections, so the data thread is not
  // held up meanwhile.
  std::unique_ptr<CQVDBEntiy> entity = TakeImage(key, bundle);
  if (entity) {
    CQVDSTPrintLog("get async tile data success: (zoom_x_y) = %d_%d_%d", named);
  } else {
    CQVDSTPrintLog("get async tile data failed: (zoom_x_y) = %d_%d_%d", named);
    // An empty entity stands for the failed tile: while it is in the arrival cache, Query finds it
    // there and does not ask the application again.
    entity = std::make_unique<CQVDBEntiy>();
    entity->SetID(key);
  }
  {
    CVMutexGuard lock(m_arrivalLock);
    m_arrivals.Push(key, std::shared_ptr<CQVDBEntiy>(std::move(entity)));
  }
  // Posted after the push, so a receiver that queries the tile in response can find it.
  vi_map::CVMsg::PostMessage(CQVDSTDataTMP::kMessage, CQVDSTDataTMP::kTileArrived, 0, nullptr);
}

}  // namespace _korva_vi
