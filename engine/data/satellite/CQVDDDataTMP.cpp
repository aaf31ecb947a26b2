/*
 * Downloads satellite tiles and keeps them in a file-backed store. Request collects the missing
 * keys and StartRequest queues a URL for the first part of them; the HTTP engine then calls
 * Update, RstProc appends each slice to m_received, and RstParse stores the entries that have
 * become complete. When a part is answered in full, Resumed asks for the next one, or DropRequest
 * ends the request if no keys are left. Slices whose id is no longer the current one are ignored.
 * Query reads the stored bytes back and decodes them.
 */
#include "engine/data/satellite/CQVDDDataTMP.h"

#include <cstring>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/satellite/CQVDDCache.h"
#include "engine/data/image_tile.h"
#include "engine/data/le_fields.h"
#include "engine/data/store_parts.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/storage/CVDataStorage.h"

namespace _korva_vi {

namespace {

using _korva_framework::CHttpReqProtocol;
using _korva_framework::CVComServer;
using store_parts::AppendListed;
using store_parts::StoredValue;

const char kStoreName[] = "DMTempdat";

// The reply's entry count when the head is in and names the count, else -1.
std::int64_t AnnouncedCount(const char* data, unsigned len) {
  // Text instead of a reply fails the offset test: a body starting with "<htm" reads as an offset
  // of about 1.8 billion, far past its length, and so gives -1 and not an empty answer.
  if (data == nullptr || len < 8 || le_fields::U32(data) > len) return -1;
  return le_fields::I32(data + 4);
}

}  // namespace

CQVDDDataTMP::CQVDDDataTMP() {
  m_requestLock.Create(nullptr, 1);
  CVComServer::ComRegist(CVString(_korva_framework::kHttpEngineName),
                         &_korva_framework::IVHttpEngineFactory::CreateInstance);
  void* out = nullptr;
  if (CVComServer::ComCreateInstance(CVString(_korva_framework::kHttpEngineName),
                                     CVString(_korva_framework::kHttpEngineInterface),
                                     &out) == _korva_framework::V_S_OK) {
    m_pEngine = static_cast<_korva_framework::IVHttpEngineInterface*>(out);
    m_pEngine->SetHttpCallback(this);
  }
  m_request.m_iReqMethod = 1;
  m_request.m_bKeepAlive = 1;
  m_request.m_uiTimeOut = kTimeOutMs;
  m_request.m_bUseGzip = 0;
  m_request.m_bUseZXProxy = 0;  // the URL carries the proxy wrapping itself
  m_request.m_iReqTag = kRequestTag;
  // Each slice is handed over as it arrives, so tiles are stored before the
  // whole reply is in.
  m_request.m_bNotifyPartial = 1;
}

CQVDDDataTMP::~CQVDDDataTMP() {
  // The engine cancels its jobs and waits for a delegate call in progress
  // before it lets go of this store.
  if (m_pEngine != nullptr) m_pEngine->Release();
  m_pEngine = nullptr;
}

int CQVDDDataTMP::Init(const CVString& root, const CVString& secondDir, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, CQVDDCache* cache, int memoryRecords, int recordLimit,
                       int byteLimit) {
  if (cache == nullptr || buffer == nullptr || cfg == nullptr || root.IsEmpty()) return 0;
  m_strRoot = root;
  m_strSecondDir = secondDir;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(root)) CVFile::CreateDirectory(root);
  m_storage.Open(root, kStoreName, memoryRecords, recordLimit, byteLimit);
  // With the type at -1, RstProc ignores slices of a request started before this call.
  CVMutexGuard lock(m_requestLock);
  m_iRequestId = 0;
  m_iRequestType = -1;
  return 1;
}

void CQVDDDataTMP::Release() {
  m_strRoot.Empty();
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_pCache = nullptr;
}

int CQVDDDataTMP::CurrentRequestId() {
  CVMutexGuard lock(m_requestLock);
  return m_iRequestId;
}

int CQVDDDataTMP::Request(CQVDBID** keys, int count) {
  if (keys == nullptr || count <= 0 || m_pEngine == nullptr) return 0;
  int previous = 0;
  {
    CVMutexGuard lock(m_requestLock);
    bool allInFlight = true;
    // A null key counts as in flight here. A single key that is not makes the whole request be
    // replaced, and the keys still waiting are then asked for again as part of the new list.
    for (int i = count - 1; i >= 0 && allInFlight; --i) {
      if (keys[i] != nullptr && m_package.IsHaveSendedData(keys[i]) == 0) allInFlight = false;
    }
    if (allInFlight) return 0;
    previous = m_iRequestId;
  }
  // Called with the request lock free: Update takes that lock inside the engine's delegate lock,
  // so cancelling while holding it could block both threads. A slice may still be processed in
  // between, which is why the package is looked at anew below.
  if (previous != 0) m_pEngine->CancelRequest(previous);

  CVMutexGuard lock(m_requestLock);
  CVString ids, id;
  CVArray<CQVDBID> list;
  int level = 0;
  // Walks from the end because the nearest key is last. The list takes up to 500 keys but the URL
  // names only the first 30. Both grow in the same order, so entry i of the reply belongs to key i
  // of the list; a skipped key must be left out of both.
  for (int i = count - 1; i >= 0 && list.GetSize() < kMaxKeys; --i) {
    if (keys[i] == nullptr || m_package.IsHaveLoadedData(keys[i]) != 0) continue;
    if (keys[i]->GetDOMRID(id) == 0 || id.IsEmpty()) continue;
    if (list.GetSize() < kKeysPerRequest) AppendListed(ids, id);
    list.Add(*keys[i]);
    // The URL carries one level, that of the last key taken, so the keys of one call must share
    // their level.
    level = keys[i]->level;
  }
  if (list.GetSize() == 0) return 0;
  return StartRequest(ids, level, list, false);
}

int CQVDDDataTMP::StartRequest(const CVString& ids, int level, CVArray<CQVDBID>& list,
                               bool keepOnRefusal) {
  CVString url;
  // Nothing has changed yet if no URL can be built; the package of the previous request stays.
  if (m_url.GetDomUnits(url, level, ids) == 0) return 0;
  m_iRequestType = kRequestType;
  m_package.Release();
  m_package.m_arrReqID.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  m_received.Init(1024);
  m_request.m_strReqUrl = url;
  m_request.m_iReqTag = kRequestTag;
  // The engine's id goes into a local, so a refusal leaves m_iRequestId alone. Slices that arrive
  // before the new id is stored wait in RstProc for the request lock, which the caller holds.
  int id = m_iRequestId;
  if (m_pEngine->Request(m_request, id) == 0) {
    if (!keepOnRefusal) m_package.Release();
    return 0;
  }
  m_iRequestId = id;
  return 1;
}

// Asks for the keys behind the answered ones. With 70 keys, the first reply completes 30 entries,
// so i starts at 30 and the new list holds 40 keys, 30 of them in the URL; the next round holds
// the last 10. The rest is copied into a local list because StartRequest empties the package it
// comes from.
int CQVDDDataTMP::Resumed() {
  CVString ids, id;
  CVArray<CQVDBID> list;
  int level = 0;
  for (int i = m_package.m_nLoadedCount; i < m_package.m_arrReqID.GetSize(); ++i) {
    const CQVDBID& key = m_package.m_arrReqID.GetAt(i);
    if (key.GetDOMRID(id) == 0 || id.IsEmpty()) continue;
    if (list.GetSize() < kKeysPerRequest) AppendListed(ids, id);
    list.Add(key);
    level = key.level;
  }
  if (list.GetSize() == 0) return 0;
  return StartRequest(ids, level, list, true);
}

int CQVDDDataTMP::Update(unsigned int event, CHttpReqProtocol& req, int id) {
  if (req.m_iReqTag != kRequestTag) return 0;
  switch (event) {
    case _korva_framework::HTTP_ENGINE_FAILED:
    case _korva_framework::HTTP_ENGINE_NETWORK_FAILED: {
      CVMutexGuard lock(m_requestLock);
      // A late failure of a replaced request must not drop the package of its successor.
      if (id != m_iRequestId) return 0;
      DropRequest();
      break;
    }
    case _korva_framework::HTTP_ENGINE_PARTIAL:
    case _korva_framework::HTTP_ENGINE_COMPLETE: {
      char* data = nullptr;
      int len = 0;
      req.GetReqResult(data, len);
      // An event without bytes is passed on too, so that a COMPLETE with an empty body still ends
      // the request.
      RstProc(data, data != nullptr ? len : 0, id, event == _korva_framework::HTTP_ENGINE_COMPLETE);
      break;
    }
    default: break;
  }
  return 1;
}

// The id is kept: type -1 already makes RstProc ignore further slices, and the next Request still
// cancels this id at the engine.
void CQVDDDataTMP::DropRequest() {
  m_package.Release();
  m_iRequestType = -1;
}

void CQVDDDataTMP::RstProc(const char* data, int len, int id, bool complete) {
  CVMutexGuard lock(m_requestLock);
  // Once Resumed has started the next part from a partial slice, the COMPLETE of the finished part
  // still arrives, but its id no longer matches.
  if (id != m_iRequestId || m_iRequestType != kRequestType) return;
  if (len > 0) {
    // Added in 64 bits so the sum cannot wrap. A body of exactly 64 MiB is still accepted.
    if (static_cast<std::uint64_t>(m_received.GetUsed()) + static_cast<unsigned>(len) >
        kMaxReceived) {
      DropRequest();
      return;
    }
    void* room = m_received.GetBytes(static_cast<unsigned>(len), 1024);
    if (room == nullptr) {
      DropRequest();
      return;
    }
    std::memcpy(room, data, static_cast<unsigned>(len));
    m_received.SetUsed(m_received.GetUsed() + static_cast<unsigned>(len));
  }
  RstParse(reinterpret_cast<const char*>(m_received.GetData()), m_received.GetUsed());
  // A reply that ended before every announced entry arrived (or that was
  // never a reply) leaves its keys unanswered: ask again later instead of
  // counting them in flight for ever.
  const int n = m_package.m_nRecordCount;
  // The id is compared again because RstParse may have started the next part; m_iRequestId then
  // names that request, whose package must stay.
  if (complete && m_iRequestId == id && m_iRequestType == kRequestType &&
      m_package.m_nReqCount > 0 && !(n > 0 && m_package.m_nLoadedCount == n)) {
    DropRequest();
  }
}

void CQVDDDataTMP::RstParse(const char* data, unsigned len) {
  m_package.Read(data, len);
  int lastStore = -1;  // -1: nothing stored in this step
  if (m_package.IsHaveReadedData() != 0) {
    // Stores only what this step completed: with 5 entries done before and 8 now, it handles 5, 6
    // and 7, and moving the previous count up afterwards keeps them from being stored twice.
    for (int i = m_package.m_nPrevLoadedCount; i < m_package.m_nLoadedCount; ++i) {
      if (i >= m_package.m_arrReqID.GetSize()) break;
      const std::int32_t length = m_package.m_nRecordLength[i];
      // Such entries count as complete but carry nothing to store. Length 0 goes on, since
      // StoreEntry turns it into the default image.
      if (length < 0 || length > CQVDDBinaryPackage::kMaxEntry) continue;
      if (length > 0 && m_package.m_pRecord[i] == nullptr) continue;
      const int stored = StoreEntry(m_package.m_arrReqID.GetAt(i), m_package.m_pRecord[i], length);
      // A -1 leaves lastStore alone, so an entry with nothing to store does not hide an earlier
      // success.
      if (stored >= 0) lastStore = stored;
    }
    m_package.m_nPrevLoadedCount = m_package.m_nLoadedCount;
  }
  // Comes after the stores, because Resumed and DropRequest empty the package and StartRequest
  // sets up anew the buffer its records point into.
  const int n = m_package.m_nRecordCount;
  if (m_package.m_nReqCount > 0) {
    // Asks the raw head, since a record count of 0 alone does not tell an empty answer from a head
    // that is not in yet, which gives -1 here.
    if (AnnouncedCount(data, len) == 0) {
      // An answer without entries ends the request; the keys are asked
      // again by a later query, not at once.
      DropRequest();
    } else if (n > 0 && m_package.m_nLoadedCount == n && n < m_package.m_nReqCount) {
      Resumed();
    } else if (n > 0 && m_package.m_nLoadedCount == n) {
      DropRequest();  // answered in full
    }
  }
  if (lastStore == 1) vi_map::CVMsg::PostMessage(kMessage, kNewTiles, 0, nullptr);
}

int CQVDDDataTMP::StoreEntry(const CQVDBID& key, const char* data, int length) {
  CVString name;
  if (key.GetDOMCID(name) == 0 || name.IsEmpty()) return -1;
  std::vector<unsigned char> bytes;
  if (length > 0) {
    bytes.assign(data, data + length);
  } else {
    // No image there: the style's default image, so the tile is not asked
    // for again.
    if (m_pDataCfg == nullptr) return -1;
    const CQVDCDOMStyle& style = m_pDataCfg->satelliteStyle;
    if (style.hasDefaultImage == 0 || !style.defaultImage || style.defaultImageLength <= 0) {
      return -1;
    }
    bytes.assign(style.defaultImage.get(), style.defaultImage.get() + style.defaultImageLength);
  }
  CVMutexGuard lock(m_storage.lock);
  if (m_storage.engine == nullptr) return 0;
  // Removing the old value first means a refused SetKey leaves the tile missing, to be requested
  // again, and not outdated.
  m_storage.engine->Remove(name);
  return m_storage.engine->SetKey(name, bytes.data(), static_cast<int>(bytes.size())) != 0 ? 1 : 0;
}

int CQVDDDataTMP::IsExisted(const CQVDBID& key) {
  CVString name;
  if (key.GetDOMCID(name) == 0 || name.IsEmpty()) return 0;
  CVMutexGuard lock(m_storage.lock);
  return m_storage.engine != nullptr && m_storage.engine->IsExist(name) != 0 ? 1 : 0;
}

bool CQVDDDataTMP::HasCoverage(const CQVDBID& key) const {
  if (m_pDataCfg == nullptr) return false;
  const CVRect bound = key.bound;
  return m_pDataCfg->directory.IsHasDOM(key.requestLevel, &bound) != 0;
}

std::unique_ptr<CQVDBEntiy> CQVDDDataTMP::Query(const CQVDBID& key) {
  if (m_pDataCfg == nullptr) return nullptr;
  if (!HasCoverage(key)) {
    const CQVDCDOMStyle& style = m_pDataCfg->satelliteStyle;
    if (style.hasDefaultImage == 0 || !style.defaultImage) return nullptr;
    return DecodeImageTile(key, style.defaultImage.get(), style.defaultImageLength,
                           kEmptyArcLayers);
  }
  CVString name;
  if (key.GetDOMCID(name) == 0 || name.IsEmpty()) return nullptr;
  StoredValue value;
  {
    // Held only for the read. Decoding runs without it, so StoreEntry on the socket thread is not
    // kept waiting.
    CVMutexGuard lock(m_storage.lock);
    if (m_storage.engine == nullptr ||
        m_storage.engine->GetKey(name, value.data, value.length) == 0 || value.data == nullptr) {
      return nullptr;
    }
  }
  auto entity = DecodeImageTile(key, value.bytes(), value.length, kEmptyArcLayers);
  if (!entity) {
    CVMutexGuard lock(m_storage.lock);
    // Tested again because the lock was let go during decoding.
    if (m_storage.engine != nullptr) m_storage.engine->Remove(name);
  }
  return entity;
}

int CQVDDDataTMP::OnCommand(int action) {
  switch (action) {
    case 500: return m_storage.Size();
    case 501: {
      {
        CVMutexGuard lock(m_requestLock);
        // With no keys requested, IsHaveReadedData gives 0, so later slices of the running reply
        // put nothing into the cleaned store. A slice in progress finishes first, as it holds this
        // lock.
        m_package.m_nReqCount = 0;
      }
      m_storage.Clear();
      // Dropped after the store is cleaned: in the other order, a query in between could refill
      // the cache with an old tile from the store.
      if (m_pCache != nullptr) m_pCache->Release();
      if (!m_strSecondDir.IsEmpty() && m_strSecondDir != m_strRoot) {
        // The name is appended directly, so the directory must end with a separator.
        CVFile::Remove(m_strSecondDir + "DMTempidx.tmp");
        CVFile::Remove(m_strSecondDir + "DMTempdat.tmp");
      }
      return 1;
    }
    case 502: return m_storage.Save(2000);
    default: return 0;
  }
}

int CQVDDDataTMP::CloseCache() { return m_storage.Close(); }

int CQVDDDataTMP::OpenCache() { return m_storage.Reopen(); }

}  // namespace _korva_vi
