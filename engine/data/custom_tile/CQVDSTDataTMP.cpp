/*
 * Downloads map tile images from a URL template, keeps them as received in a local store, and
 * decodes them when asked. Tile keys enter a pending list, a dispatch gives its head to an idle
 * downloader, and the HTTP client's events then drive that downloader until the reply is written
 * to the store or has failed. The outcome returns to the tile store object, which repeats the
 * request, requeues the key or posts a message. Init must come before any request, since it opens
 * the storage and builds the downloaders that borrow it. Reading is a separate path that touches
 * only the storage and the decoder.
 */
#include "engine/data/custom_tile/CQVDSTDataTMP.h"

#include <cstdio>
#include <cstring>

#include "engine/base/MD5.h"
#include "engine/data/heatmap/CQVDHCache.h"
#include "engine/data/image_tile.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVLog.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/storage/CVDataStorage.h"
#include "platform/graphics/image_codec.h"

namespace _korva_vi {

namespace {

// Atomic because the switch is read on whichever thread logs, including the socket thread inside
// Update.
std::atomic<bool> g_logSwitch{false};

// Level, column and row decide identity, the same three values that form the stored name. Other
// key fields, such as kind, are ignored.
bool SameTile(const CQVDBID& a, const CQVDBID& b) {
  return a.level == b.level && a.column == b.column && a.row == b.row;
}

// Replaces every `name` in `text` by `value`; how many were replaced.
int ReplaceAll(CVString& text, const char* name, int value) {
  const int nameLength = static_cast<int>(std::strlen(name));
  char number[16];
  std::snprintf(number, sizeof number, "%d", value);
  const CVString replacement(number);
  int count = 0;
  // The search resumes behind the inserted number, so replaced text is not scanned again. With
  // value 12, "a/{x}/b" is found at 2, becomes "a/12/b", and the next search starts at 4.
  for (int at = text.Find(name); at >= 0; at = text.Find(name, at)) {
    text = text.Left(at) + replacement + text.Mid(at + nameLength);
    at += replacement.GetLength();
    ++count;
  }
  return count;
}

// The URL without its query, for the log (a template may carry a key there).
CVString WithoutQuery(const CVString& url) {
  const int q = url.Find(static_cast<unsigned short>('?'));
  return q >= 0 ? url.Left(q) : url;
}

// The length is tested first, so a shorter buffer is never indexed. Only the first four signature
// bytes are compared; damage further on is left for the decoder to find.
bool IsPng(const unsigned char* b, int n) {
  return n >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
bool IsJpeg(const unsigned char* b, int n) { return n >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

// Tiles are shown at most 4096 pixels a side; a larger image (a few KiB of
// PNG can declare 8192 x 8192) would cost its whole decoded size for nothing,
// so it is refused from its header, before any pixel is decoded.
constexpr std::uint32_t kMaxTileSide = 4096;

// A side of exactly 4096 passes and 4097 is refused. If no size can be read the answer is false,
// and the signature check and decoder in Query decide instead.
bool TooLargeForATile(const unsigned char* b, int n) {
  const auto size = korva::ReadImageSize(b, static_cast<std::size_t>(n));
  return size && (size->width > kMaxTileSide || size->height > kMaxTileSide);
}

}  // namespace

void CQVDSTSetLogSwitch(bool on) { g_logSwitch = on; }

void CQVDSTPrintLog(const CVString& text) {
  if (g_logSwitch.load()) CVLog::Log(CVLog::kPrinted, &text);
}

// The format must hold exactly three %d, filled in the order level, column, row. Output beyond 255
// characters is cut off.
void CQVDSTPrintLog(const char* format, const CQVDBID& key) {
  if (!g_logSwitch.load()) return;
  char line[256];
  std::snprintf(line, sizeof line, format, static_cast<int>(key.level),
                static_cast<int>(key.column), static_cast<int>(key.row));
  CVLog::Log(CVLog::kPrinted, line);
}

// ---- one downloader

CQVDSTDataTMPClient::CQVDSTDataTMPClient() {
  m_clientLock.Create(nullptr, 1);
  m_pooled = store_parts::PooledClient::Take();
  m_pClient = m_pooled.client;
}

CQVDSTDataTMPClient::~CQVDSTDataTMPClient() {
  m_pooled.Return(this);
  m_pClient = nullptr;
}

int CQVDSTDataTMPClient::Init(const CVString& urlTemplate, store_parts::GuardedStorage* storage,
                              CQVDSTDataTMP* store) {
  CVMutexGuard lock(m_clientLock);
  m_strTemplate = urlTemplate;
  m_pStorage = storage;
  m_pStore = store;
  if (m_pClient != nullptr) {
    m_pClient->SetSupportRange(m_bRange, kRangeBlock);
    m_pClient->SetKeepAlive(1);
    // Detaching first keeps a second Init on the same object from registering this observer twice.
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetRequestType(kClientRequestType);
    m_pClient->SetTimeOut(kTimeOutMs);
    m_pClient->SetUseGzip(0);
  }
  m_iRequestId = 0;
  m_bBusy = false;
  return 1;
}

CQVDBID CQVDSTDataTMPClient::LastKey() {
  CVMutexGuard lock(m_clientLock);
  return m_key;
}

// Reads m_key, so Request sets the key first and calls this with the client lock held. For level
// 5, column 12, row 7, "t/{z}/{x}/{y}.png" becomes "t/5/12/7.png" and the result is 1. On a 0
// result, url may be left partly replaced.
int CQVDSTDataTMPClient::GetTileUrlString(CVString& url) const {
  url = m_strTemplate;
  if (url.IsEmpty()) return 0;
  if (ReplaceAll(url, "{x}", static_cast<int>(m_key.column)) == 0) return 0;
  if (ReplaceAll(url, "{y}", static_cast<int>(m_key.row)) == 0) return 0;
  return ReplaceAll(url, "{z}", m_key.level);
}

// Uses the store's own naming function, so the name written on completion is the one Query and
// IsExisted look up.
int CQVDSTDataTMPClient::GetTileCacheID(CVString& text) const {
  CQVDSTDataTMP::GetTileCacheID(m_key, text);
  return 1;
}

int CQVDSTDataTMPClient::Request(const CQVDBID& key) {
  if (m_bBusy.load() || m_pClient == nullptr || m_pClient->IsBusy() != 0) return 0;
  // Held until the new id and the busy flag are set. An event arriving early on the socket thread
  // waits for this lock in Update, so it is compared with the new id and cannot clear m_bBusy
  // before it is set here.
  CVMutexGuard lock(m_clientLock);
  m_key = key;
  CVString url;
  if (GetTileUrlString(url) == 0) return 0;
  // The buffer starts over for each request; bytes left from an earlier reply would otherwise end
  // up in front of this tile's file.
  m_received.Init(1024);
  m_pClient->CancelRequest();
  if (m_pClient->IsBusy() != 0 ||
      m_pClient->RequestGet(url, static_cast<unsigned>(m_iRequestId + 1), 1, 1) == 0) {
    return 0;
  }
  // The id advances only once the client has accepted the request. The first accepted request has
  // id 1, and a refused one leaves the number to be offered again.
  ++m_iRequestId;
  CQVDSTPrintLog(CVString("request url tile success: request url = ") + WithoutQuery(url));
  m_bBusy = true;
  return 1;
}

// Keeps m_key and m_iRequestId, so the repeat's events pass the filter in Update only under the id
// of the request being repeated. Takes the client lock itself, so callers here have released it
// first.
int CQVDSTDataTMPClient::Resumed() {
  if (m_pClient == nullptr) return 0;
  CVMutexGuard lock(m_clientLock);
  m_pClient->SetSupportRange(m_bRange, kRangeBlock);
  m_received.Init(1024);
  const int started = m_pClient->RepeatLastReq(0, 0);
  m_bBusy = started != 0;
  return started;
}

void CQVDSTDataTMPClient::Finish(EQVDSTDownloadState state) {
  // Cleared before the store is told, because DownloadComplete may call Resumed, which sets the
  // flag again. In the reverse order a running repeat would look idle and could be handed another
  // tile.
  m_bBusy = false;
  if (m_pStore != nullptr) m_pStore->DownloadComplete(state, this);
}

int CQVDSTDataTMPClient::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                                const vi_map::tag_MessageExtParam& ext) {
  {
    CVMutexGuard lock(m_clientLock);
    // Events of another request type or an earlier request are dropped here, so a late chunk
    // cannot get into the current tile's buffer.
    if (ext.iReqType != kClientRequestType || ext.iReqID != m_iRequestId) return 0;
  }
  switch (event) {
    case vi_map::HTTP_EVT_DATA: {
      CVMutexGuard lock(m_clientLock);
      if (data == nullptr || len == 0) break;
      void* room = m_received.GetBytes(len, 1024);
      if (room == nullptr) break;  // the chunk is dropped; the file will not decode
      std::memcpy(room, data, len);
      // GetBytes only provides the room; raising the used count is what makes the chunk part of
      // the body, so the next one lands behind it.
      m_received.SetUsed(m_received.GetUsed() + len);
      break;
    }
    case vi_map::HTTP_EVT_COMPLETE: {
      bool stored = false;
      CQVDBID key;
      {
        CVMutexGuard lock(m_clientLock);
        // The completion event can itself carry bytes, which must be appended before the body is
        // stored.
        if (data != nullptr && len > 0) {
          void* room = m_received.GetBytes(len, 1024);
          if (room != nullptr) {
            std::memcpy(room, data, len);
            m_received.SetUsed(m_received.GetUsed() + len);
          }
        }
        // Copied under the lock, so the log lines below can name the tile after the lock is
        // released.
        key = m_key;
        const int status = m_pClient != nullptr ? m_pClient->GetResStatus() : 0;
        // Only the whole file of a good answer becomes a tile: error pages
        // and cut replies are failed downloads.
        if ((status == 200 || status == 206) && m_received.GetUsed() > 0 && m_pStorage != nullptr) {
          CVString name;
          GetTileCacheID(name);
          // The storage lock is taken inside the client lock. Code that holds the storage lock
          // must therefore not call into a downloader.
          CVMutexGuard store(m_pStorage->lock);
          if (m_pStorage->engine != nullptr) {
            if (m_pStorage->engine->IsExist(name) != 0) m_pStorage->engine->Remove(name);
            stored = m_pStorage->engine->SetKey(name, m_received.GetData(),
                                                static_cast<int>(m_received.GetUsed())) != 0;
          }
        }
      }
      if (stored) {
        CQVDSTPrintLog("get url tile data and parse success: (zoom_x_y) = %d_%d_%d", key);
      } else {
        CQVDSTPrintLog("get url tile failed -> tile server error: (zoom_x_y) = %d_%d_%d", key);
      }
      // Called after the client lock's block has ended, since the store's handling comes back
      // through Resumed or LastKey, and both take that lock.
      Finish(stored ? QVDST_DOWNLOAD_SUCCESS : QVDST_DOWNLOAD_FAILED);
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_ALLOC_ERROR:
    case vi_map::HTTP_EVT_TIMEOUT:
      CQVDSTPrintLog("get url tile failed -> network error: (zoom_x_y) = %d_%d_%d", LastKey());
      Finish(QVDST_DOWNLOAD_FAILED);
      break;
    case vi_map::HTTP_EVT_RANGE_MISMATCH:
      CQVDSTPrintLog("get url tile failed -> tile server error: (zoom_x_y) = %d_%d_%d", LastKey());
      Finish(QVDST_DOWNLOAD_FAILED);
      break;
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED: {
      {
        CVMutexGuard lock(m_clientLock);
        // Nothing sets the flag back to 1, so later repeats by this downloader also go without
        // ranges. The switch bypasses Finish and does not count as a failure.
        m_bRange = 0;
      }
      Resumed();
      break;
    }
    default: break;
  }
  return 1;
}

// ---- the store

CQVDSTDataTMP::CQVDSTDataTMP() {
  m_pendingLock.Create(nullptr, 1);
  m_downloaderLock.Create(nullptr, 1);
}

// Release destroys the downloaders while m_storage, which they point to, still exists.
CQVDSTDataTMP::~CQVDSTDataTMP() { Release(); }

CVString CQVDSTDataTMP::StoreName(const CVString& urlTemplate) {
  if (urlTemplate.IsEmpty()) return CVString();
  std::vector<unsigned char> units;
  for (int i = 0; i < urlTemplate.GetLength(); ++i) {
    const unsigned short u = urlTemplate.GetAt(i);
    // Low byte first, whatever the machine's byte order: "A" gives 0x41, 0x00. Changing this would
    // change the store's name, and tiles already saved would no longer be found.
    units.push_back(static_cast<unsigned char>(u & 0xFF));
    units.push_back(static_cast<unsigned char>(u >> 8));
  }
  unsigned char hex[33] = {};
  MD5::MD5Check(hex, units.data(), static_cast<unsigned>(units.size()));
  if (std::strlen(reinterpret_cast<const char*>(hex)) != 32) return CVString();
  return CVString("sdktile") + CVString(reinterpret_cast<const char*>(hex));
}

void CQVDSTDataTMP::GetTileCacheID(const CQVDBID& key, CVString& text) {
  // Large enough for any key: 8 characters of prefix, three numbers of at most 11 and two
  // underscores make 43, plus the terminator.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "sdktile_%d_%d_%d", static_cast<int>(key.level),
                static_cast<int>(key.column), static_cast<int>(key.row));
  text = CVString(buffer);
}

int CQVDSTDataTMP::Init(const CVString& folder, const CVString& urlTemplate, CQVDHCache* cache,
                        int memoryRecords, int recordLimit, int byteLimit) {
  if (cache == nullptr || folder.IsEmpty() || urlTemplate.IsEmpty()) return 0;
  const CVString name = StoreName(urlTemplate);
  // 39 is the 7 letters of "sdktile" plus 32 hex digits; an empty name from a failed digest stops
  // here.
  if (name.GetLength() != 39) return 0;
  m_strFolder = folder;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  char narrow[64];
  for (int i = 0; i < name.GetLength() && i < 63; ++i) narrow[i] = static_cast<char>(name.GetAt(i));
  narrow[std::min(name.GetLength(), 63)] = '\0';
  m_storage.Open(folder, narrow, memoryRecords, recordLimit, byteLimit);
  m_strTemplate = urlTemplate;
  CVMutexGuard lock(m_downloaderLock);
  m_downloaders.clear();
  for (int i = 0; i < kDownloaders; ++i) {
    auto client = std::make_unique<CQVDSTDataTMPClient>();
    client->Init(urlTemplate, &m_storage, this);
    m_downloaders.push_back(std::move(client));
  }
  m_nFailures = 0;
  return 1;
}

void CQVDSTDataTMP::Release() {
  m_strFolder.Empty();
  m_pCache = nullptr;
  {
    CVMutexGuard lock(m_pendingLock);
    m_pending.RemoveAll();
  }
  // The downloaders are moved out under the lock but destroyed when this vector leaves scope,
  // after the lock has been released.
  std::vector<std::unique_ptr<CQVDSTDataTMPClient>> gone;
  {
    CVMutexGuard lock(m_downloaderLock);
    gone.swap(m_downloaders);
  }
}

// Tells only that a record exists. Query can still reject the same tile when its bytes do not
// decode.
int CQVDSTDataTMP::IsExisted(const CQVDBID& key) {
  CVString name;
  GetTileCacheID(key, name);
  CVMutexGuard lock(m_storage.lock);
  return m_storage.engine != nullptr && m_storage.engine->IsExist(name) != 0 ? 1 : 0;
}

std::unique_ptr<CQVDBEntiy> CQVDSTDataTMP::Query(const CQVDBID& key) {
  CVString name;
  GetTileCacheID(key, name);
  store_parts::StoredValue value;
  {
    // The lock covers only the fetch. Decoding runs without it, so downloads finishing meanwhile
    // can still be stored.
    CVMutexGuard lock(m_storage.lock);
    if (m_storage.engine == nullptr ||
        m_storage.engine->GetKey(name, value.data, value.length) == 0 || value.data == nullptr ||
        value.length <= 0) {
      return nullptr;
    }
  }
  std::unique_ptr<CQVDBEntiy> entity;
  if (TooLargeForATile(value.bytes(), value.length)) {
    CQVDSTPrintLog(
        "read url tile data failed, tile image larger than 4096 x 4096: (zoom_x_y) = "
        "%d_%d_%d",
        key);
  } else if (IsPng(value.bytes(), value.length) || IsJpeg(value.bytes(), value.length)) {
    entity = DecodeImageTile(key, value.bytes(), value.length, 2);
  } else {
    CQVDSTPrintLog(
        "read url tile data failed, tile image must be png or jpeg: (zoom_x_y) = %d_%d_%d", key);
  }
  if (entity) {
    CQVDSTPrintLog("read url tile data success: (zoom_x_y) = %d_%d_%d", key);
    return entity;
  }
  // Removing the rejected record makes IsExisted answer 0 for the tile, instead of the same bad
  // bytes being read on each query.
  CVMutexGuard lock(m_storage.lock);
  if (m_storage.engine != nullptr) m_storage.engine->Remove(name);
  return nullptr;
}

int CQVDSTDataTMP::Request(CQVDBID** keys, int count) {
  if (keys == nullptr || count < 1) return 0;
  for (int k = 0; k < count; ++k) {
    if (keys[k] == nullptr) continue;
    const CQVDBID& key = *keys[k];
    CVMutexGuard downloaders(m_downloaderLock);
    CVMutexGuard pending(m_pendingLock);
    int found = -1;
    for (int j = 0; j < m_pending.GetSize() && found < 0; ++j) {
      if (SameTile(m_pending[j], key)) found = j;
    }
    // With A, B, C, D waiting, asking for D gives A, D, B, C. Keys of one call each go to index 1,
    // so the last one ends up nearest the head.
    if (found >= 2) {
      m_pending.RemoveAt(found, 1);
      m_pending.InsertAt(1, key);
    } else if (found < 0) {
      bool fetched = false;
      for (const auto& client : m_downloaders) {
        if (SameTile(client->LastKey(), key)) fetched = true;
      }
      if (!fetched) {
        if (m_pending.GetSize() == 0) {
          m_pending.Add(key);
        } else {
          m_pending.InsertAt(1, key);
        }
      }
    }
    // Each key adds at most one entry, so one removal makes up for it: at 81 entries, index 80 is
    // dropped.
    if (m_pending.GetSize() > kMaxPending) m_pending.RemoveAt(kMaxPending, 1);
  }
  Request();
  return 1;
}

int CQVDSTDataTMP::Request() {
  CVMutexGuard downloaders(m_downloaderLock);
  for (const auto& client : m_downloaders) {
    if (client->IsBusy()) continue;
    CVMutexGuard pending(m_pendingLock);
    if (m_pending.GetSize() == 0) return 0;
    // The key leaves the list only if the downloader took it; otherwise it stays at the head for
    // the next idle one. The pending lock spans both steps, so the entry removed is the one handed
    // over.
    if (client->Request(m_pending[0]) == 1) m_pending.RemoveAt(0, 1);
  }
  return 1;
}

void CQVDSTDataTMP::DownloadComplete(EQVDSTDownloadState state, CQVDSTDataTMPClient* client) {
  if (client == nullptr) return;
  if (state == QVDST_DOWNLOAD_SUCCESS) {
    m_nFailures = 0;
    // fetch_add returns the count before adding, so successes see 0, 1, 2 and the third one saves
    // and resets the count.
    if (m_nSuccesses.fetch_add(1) >= 2) {
      OnTemporySave();
      m_nSuccesses = 0;
    }
    vi_map::CVMsg::PostMessage(kMessage, kTileArrived, 0, nullptr);
    return;
  }
  // The first two failures see 0 and 1 and are repeated at once. From the third on the key is
  // requeued, and this continues until some download succeeds and resets the count.
  if (m_nFailures.fetch_add(1) < 2) {
    client->Resumed();
    return;
  }
  const CQVDBID key = client->LastKey();
  CVMutexGuard pending(m_pendingLock);
  m_pending.Add(key);
}

int CQVDSTDataTMP::OnTemporyClean() {
  int cleared = 0;
  {
    CVMutexGuard lock(m_storage.lock);
    if (m_storage.engine != nullptr) cleared = m_storage.engine->Clear();
  }
  if (m_pCache != nullptr) m_pCache->Release();
  return cleared;
}

std::vector<CQVDBID> CQVDSTDataTMP::Pending() {
  CVMutexGuard lock(m_pendingLock);
  std::vector<CQVDBID> out;
  for (int i = 0; i < m_pending.GetSize(); ++i) out.push_back(m_pending[i]);
  return out;
}

// The pointer stays owned by the store and is valid only until the next Init or Release.
CQVDSTDataTMPClient* CQVDSTDataTMP::Downloader(int i) {
  CVMutexGuard lock(m_downloaderLock);
  return i >= 0 && i < static_cast<int>(m_downloaders.size())
             ? m_downloaders[static_cast<std::size_t>(i)].get()
             : nullptr;
}

}  // namespace _korva_vi
