/*
 * Fetches heat-map tiles over HTTP, keeps them as records in a store and decodes them on demand.
 * Request sends keys through StartGet; Update passes the reply's bytes to RstProc, which collects
 * them and has RstParse store each finished entry for a later Query. CloudUpdate can put a
 * configuration download in between, which shares the client, request id and receive buffer with
 * the tiles. The request lock covers that shared state and the store lock the records and their
 * last version; StoreEntry, which needs both, runs under the request lock and takes the store lock
 * second.
 */
#include "engine/data/heatmap/CQVDHDataTMP.h"

#include <cstring>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/cJSON.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/heatmap/CQVDHCache.h"
#include "engine/data/image_tile.h"
#include "engine/data/store_parts.h"
#include "engine/data/le_fields.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/storage/CVDataStorage.h"

namespace _korva_vi {

namespace {

using store_parts::AppendListed;

const char kStoreName[] = "HMTempdat";
constexpr int kEmptyPayloadLength = 5;

// Lowest byte first whatever the host's byte order, as le_fields reads it back: 0x01020304 is
// written as 04 03 02 01.
void PutI32(unsigned char* at, std::uint32_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
  at[2] = static_cast<unsigned char>(v >> 16);
  at[3] = static_cast<unsigned char>(v >> 24);
}

// The reply's entry count when the head is in and names the count, else -1.
std::int64_t AnnouncedCount(const char* data, unsigned len) {
  // Sixteen bytes reach to the end of the count at offset 12. The -1 keeps a reply still arriving
  // apart from a real count of 0, which ends the request in RstParse.
  if (data == nullptr || len < 16 || le_fields::U32(data) > len) return -1;
  return le_fields::I32(data + 12);
}

// The JSON text of an object member, or null.
const char* Text(const cJSON* object, const char* name) {
  const cJSON* item = object != nullptr ? cJSON_GetObjectItem(object, name) : nullptr;
  return item != nullptr && item->type == cJSON_String ? item->valuestring : nullptr;
}

// Frees the parsed tree on every way out of CloudUpdate.
struct JsonTree {
  cJSON* root;
  ~JsonTree() {
    if (root != nullptr) cJSON_Delete(root);
  }
};

}  // namespace

CQVDHDataTMP::CQVDHDataTMP() { m_requestLock.Create(nullptr, 1); }

CQVDHDataTMP::~CQVDHDataTMP() {
  DetachClient();
  if (m_pCloud != nullptr) {
    // The observer is taken off before the reference is given up, so the cloud control is not left
    // with a pointer to a destroyed store.
    m_pCloud->UnregisterObserver(this);
    m_pCloud->Release();
    m_pCloud = nullptr;
  }
}

int CQVDHDataTMP::Init(const CVString& folder, const CVString& previousFolder, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, CQVDHCache* cache, int memoryRecords, int recordLimit,
                       int byteLimit) {
  if (cache == nullptr || buffer == nullptr || cfg == nullptr || folder.IsEmpty()) return 0;
  m_strFolder = folder;
  m_strPreviousFolder = previousFolder;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  OpenStore(folder, kStoreName, memoryRecords, recordLimit, byteLimit);
  CVMutexGuard lock(m_requestLock);
  SetUpClient(kClientRequestType, kTimeOutMs);
  if (m_pClient != nullptr) m_pClient->SetSupportRange(m_bRange, kRangeBlock);
  m_iRequestId = 0;
  // With no request running, RstProc has nothing to parse until StartGet or CloudUpdate sets a
  // state.
  m_iState = -1;
  HookCloudControl();
  return 1;
}

void CQVDHDataTMP::HookCloudControl() {
  // A repeated Init keeps the first registration. A missing cloud control is no error: the tiles
  // work without it.
  if (m_pCloud != nullptr) return;
  void* out = nullptr;
  if (_korva_framework::CVComServer::ComCreateInstance(CVString(kCloudControlName),
                                                       CVString(kCloudControlInterface),
                                                       &out) != _korva_framework::V_S_OK ||
      out == nullptr) {
    return;
  }
  m_pCloud = static_cast<IVCloudControlInterface*>(out);
  m_pCloud->RegisterObserver(this, CVString("heatmap"));
}

// Forgets the folder and the borrowed pointers only; the store and the client are left alone. Code
// that may run afterwards has to test m_pDataCfg and m_pCache for null.
void CQVDHDataTMP::Release() {
  m_strFolder.Empty();
  m_pDataCfg = nullptr;
  m_pCache = nullptr;
  m_pBuffer = nullptr;
}

int CQVDHDataTMP::CurrentRequestId() {
  CVMutexGuard lock(m_requestLock);
  return m_iRequestId;
}

int CQVDHDataTMP::CurrentState() {
  CVMutexGuard lock(m_requestLock);
  return m_iState;
}

int CQVDHDataTMP::LastPackageVersion() {
  CVMutexGuard lock(m_storeLock);
  return m_nLastVersion;
}

int CQVDHDataTMP::RangeFlag() {
  CVMutexGuard lock(m_requestLock);
  return m_bRange;
}

// ---- the store

int CQVDHDataTMP::IsExisted(const CQVDBID& key) {
  CVString name;
  {
    // The heat-map kind is part of the record name and is changed under the request lock, so the
    // name is made under it. That lock is let go before the store lock is taken.
    CVMutexGuard lock(m_requestLock);
    key.GetHeatMapID(name, m_nHeatMapKind);
  }
  CVMutexGuard lock(m_storeLock);
  return HasValue(name) ? 1 : 0;
}

// `found` and `expired` are set to 1 but not cleared, so the caller passes them in as 0. On a miss
// the key stays untouched. A null result with `found` at 1 means that no decoding was asked for or
// that the payload could not be decoded.
std::unique_ptr<CQVDBEntiy> CQVDHDataTMP::Query(CQVDBID& key, int& found, int& expired,
                                                int decode) {
  CVString name;
  {
    CVMutexGuard lock(m_requestLock);
    key.GetHeatMapID(name, m_nHeatMapKind);
  }
  StoredValue value;
  std::uint32_t version = 0, expiry = 0, empty = 0;
  {
    CVMutexGuard lock(m_storeLock);
    // A record is version, expiry, marker and empty flag, four bytes each, then the payload, as
    // StoreEntry writes it. One without payload or with another marker counts as missing.
    if (!GetValue(name, value) || value.length <= kRecordHead ||
        le_fields::U32(value.bytes() + 8) != kRecordMarker) {
      return nullptr;
    }
    version = le_fields::U32(value.bytes());
    expiry = le_fields::U32(value.bytes() + 4);
    empty = le_fields::U32(value.bytes() + 12);
    if (expiry < VSysTimeSecs()) expired = 1;
    // After a start the version is learned from the first record read. Otherwise a reply of
    // version 7 would differ from the initial 0 and StoreEntry would clear a store already full of
    // version 7 tiles.
    if (m_nLastVersion == 0) m_nLastVersion = static_cast<int>(version);
  }
  key.aux1 = expiry;
  key.version = version;
  key.kind = empty == 1 ? QVDB_KIND_HEATMAP_FLAGGED : QVDB_KIND_HEATMAP;
  found = 1;
  if (decode == 0) return nullptr;

  const unsigned char* payload = value.bytes() + kRecordHead;
  const int payloadLength = value.length - kRecordHead;
  // The empty mark is not an image: the tile gets an entity with its key and nothing else, and is
  // not taken for a decoding failure.
  if (payloadLength >= kEmptyPayloadLength &&
      std::memcmp(payload, kEmptyPayload, kEmptyPayloadLength) == 0) {
    auto entity = std::make_unique<CQVDBEntiy>();
    entity->SetID(key);
    return entity;
  }
  auto entity = DecodeImageTile(key, payload, payloadLength, 0);
  if (!entity) {
    // A payload that does not decode is removed, so the next Query misses and the tile can be
    // fetched again.
    CVMutexGuard lock(m_storeLock);
    RemoveValue(name);
  }
  return entity;
}

// ---- requests

bool CQVDHDataTMP::BuildUrl(CVString& url, int level, const CVString& ids) {
  return m_url.GetHemUnits(url, level, ids, m_nHeatMapKind, m_strUserId) != 0;
}

int CQVDHDataTMP::Request(CQVDBID** keys, int count) {
  if (keys == nullptr || count <= 0) return 0;
  CVMutexGuard lock(m_requestLock);
  // Nothing is sent if every key is already in the current package. One new key is enough to
  // replace the running request by one for all keys not loaded yet.
  bool allInFlight = true;
  for (int i = count - 1; i >= 0 && allInFlight; --i) {
    if (keys[i] != nullptr && m_package.IsHaveSendedData(keys[i]) == 0) allInFlight = false;
  }
  if (allInFlight) return 0;

  CVString ids, id;
  CVArray<CQVDBID> list;
  int level = 0;
  // The keys come farthest first, so walking from the end asks for the nearest first. The URL
  // names at most kKeysPerRequest of them while the list keeps up to kMaxKeys: with five keys more
  // than fit, the URL leaves out those five and Resumed sends them later.
  for (int i = count - 1; i >= 0 && list.GetSize() < kMaxKeys; --i) {
    if (keys[i] == nullptr || m_package.IsHaveLoadedData(keys[i]) != 0) continue;
    if (list.GetSize() < kKeysPerRequest) {
      keys[i]->GetDOMRID(id);
      AppendListed(ids, id);
    }
    list.Add(*keys[i]);
    // The URL carries a single level, that of the last key listed, so the keys of one call must
    // share it.
    level = keys[i]->level;
  }
  if (list.GetSize() == 0) return 0;
  CVString url;
  if (!BuildUrl(url, level, ids)) return 0;
  // Once the wait is over the tile request goes out under a new id, and a late configuration reply
  // is then ignored by its old one.
  if (m_iState == kStateConfiguration &&
      VSysTimeSecs() - m_uiCfgRequestTime < kConfigurationWaitSecs) {
    // The configuration reply sends these keys when it is in.
    m_package.Release();
    m_package.m_arrReqID.Copy(list);
    m_package.m_nReqCount = list.GetSize();
    return 0;
  }
  return StartGet(url, list);
}

// The caller holds the request lock. `list` must not be the package's own key array, which Release
// empties before the copy.
int CQVDHDataTMP::StartGet(const CVString& url, CVArray<CQVDBID>& list) {
  if (m_pClient == nullptr) return 0;
  // Events of the request before carry the old id and are ignored from here on.
  ++m_iRequestId;
  m_iState = kStateTiles;
  m_package.Release();
  m_package.m_arrReqID.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  m_received.Init(1024);
  // Set anew for each request, as a configuration download switches ranges off.
  m_pClient->SetSupportRange(m_bRange, kRangeBlock);
  CVString target = url;
  if (m_pClient->RequestGet(target, static_cast<unsigned>(m_iRequestId), 1, 1) == 0) {
    // Refused: the keys are not in flight.
    m_package.Release();
    return 0;
  }
  return 1;
}

// Sends the keys after the loaded ones as a new request; the caller holds the request lock. With
// 50 keys listed and 20 loaded, the new list has the 30 from index 20 on, and they start at index
// 0 of the new package.
int CQVDHDataTMP::Resumed() {
  CVString ids, id;
  CVArray<CQVDBID> list;
  int level = 0;
  const int end = std::min(m_package.m_nReqCount, m_package.m_arrReqID.GetSize());
  for (int i = m_package.m_nLoadedCount; i < end; ++i) {
    const CQVDBID& key = m_package.m_arrReqID.GetAt(i);
    if (list.GetSize() < kKeysPerRequest) {
      key.GetDOMRID(id);
      AppendListed(ids, id);
    }
    list.Add(key);
    level = key.level;
  }
  if (list.GetSize() == 0) return 0;
  CVString url;
  if (!BuildUrl(url, level, ids)) return 0;
  return StartGet(url, list);
}

// ---- events and parsing

int CQVDHDataTMP::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                         const vi_map::tag_MessageExtParam& ext) {
  if (ext.iReqType != kClientRequestType) return 0;
  switch (event) {
    case vi_map::HTTP_EVT_DATA:
    case vi_map::HTTP_EVT_COMPLETE:
      // The completion event may bring bytes too, so it takes the same way as data; null data
      // counts as no bytes.
      RstProc(event, static_cast<const char*>(data), data != nullptr ? len : 0, ext.iReqID);
      break;
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_ALLOC_ERROR:
    case vi_map::HTTP_EVT_TIMEOUT: {
      CVMutexGuard lock(m_requestLock);
      // A late error of a replaced request must not drop the current one.
      if (ext.iReqID == m_iRequestId) DropRequest();
      break;
    }
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED: {
      CVMutexGuard lock(m_requestLock);
      if (ext.iReqID != m_iRequestId) break;
      // Ranges stay off for later tile requests too, and the keys not loaded yet are asked again
      // without them.
      m_bRange = 0;
      if (m_iState == kStateTiles) Resumed();
      break;
    }
    default: break;
  }
  return 1;
}

int CQVDHDataTMP::RstProc(unsigned event, const char* data, unsigned len, int id) {
  CVMutexGuard lock(m_requestLock);
  if (id != m_iRequestId) return -1;
  if (len > 0) {
    // Added in 64 bits, so the sum cannot wrap around and slip under the limit.
    if (static_cast<std::uint64_t>(m_received.GetUsed()) + len > kMaxReceived) {
      // Dropped as on a failure; the rest of its bytes are ignored.
      DropRequest();
      m_iState = -1;
      return -1;
    }
    void* room = m_received.GetBytes(len, 1024);
    if (room == nullptr) return -1;
    std::memcpy(room, data, len);
    m_received.SetUsed(m_received.GetUsed() + len);
  }
  // Fetched after the append, as growing the buffer may move it.
  const char* bytes = reinterpret_cast<const char*>(m_received.GetData());
  const unsigned used = m_received.GetUsed();
  if (m_iState == kStateConfiguration) {
    // A configuration is read only when complete, unlike tiles, which are stored as they arrive.
    if (event != vi_map::HTTP_EVT_COMPLETE) return 0;
    if (used > 0 && m_pDataCfg != nullptr) {
      m_pDataCfg->heatMap.Init(CVString(), bytes, static_cast<int>(used));
    }
    m_iState = kStateTiles;
    // Runs even after an empty configuration reply: it sends the keys Request parked meanwhile, or
    // those left open by the tile request that the download replaced.
    Resumed();
    return 0;
  }
  if (m_iState != kStateTiles) return 0;
  RstParse(bytes, used);
  // A reply that ended before every announced entry arrived (or that was
  // never a reply) leaves its keys unanswered: they are asked again by a
  // later request instead of counting as in flight for ever.
  const int n = m_package.m_nRecordCount;
  // RstParse may have started the follow-up request through Resumed. The member id then differs
  // from `id`, and the new request must not be dropped for the old one's completion.
  if (event == vi_map::HTTP_EVT_COMPLETE && id == m_iRequestId && m_package.m_nReqCount > 0 &&
      !(n > 0 && m_package.m_nLoadedCount == n)) {
    DropRequest();
  }
  return 0;
}

void CQVDHDataTMP::RstParse(const char* data, unsigned len) {
  if (data == nullptr || len == 0) return;
  m_package.Read(data, len);
  int lastWrite = -1;
  const int keys = m_package.m_arrReqID.GetSize();
  // Each call reads the whole body again, but only entries completed since the last call are
  // stored: with 3 loaded before and 5 now, those at 3 and 4. Entry i answers key i.
  for (int i = m_package.m_nPrevLoadedCount; i < m_package.m_nLoadedCount && i < keys; ++i) {
    const int written =
        StoreEntry(m_package.m_arrReqID[i], m_package.m_pRecord[i], m_package.m_nRecordLength[i]);
    if (written >= 0) lastWrite = written;
  }
  m_package.m_nPrevLoadedCount = m_package.m_nLoadedCount;
  const int n = m_package.m_nRecordCount;
  if (m_package.m_nReqCount > 0) {
    if (AnnouncedCount(data, len) == 0) {
      // An answer without entries ends the request: asking again at once
      // would repeat for as long as the service answers so.
      m_package.Release();
    } else if (n > 0 && m_package.m_nLoadedCount == n) {
      // The reply answered only part of the keys: of 60 keys with 25 entries, Resumed asks for the
      // other 35. It needs the package as it is, so there is no Release first.
      if (m_package.m_nReqCount > n) {
        Resumed();
      } else {
        m_package.Release();
      }
    }
  }
  // One message serves all tiles of the slice; it depends on the last entry that StoreEntry did
  // not skip.
  if (lastWrite == 1) vi_map::CVMsg::PostMessage(kMessage, kTilesChanged, 0, nullptr);
}

// Answers -1 for an entry that is skipped, 0 if the write failed and 1 if it was stored. The
// caller holds the request lock, which guards the package and the kind.
int CQVDHDataTMP::StoreEntry(CQVDBID& key, const char* data, std::int32_t length) {
  if (length < 0 || length > CQVDHBinaryPackage::kMaxEntry || (length > 0 && data == nullptr)) {
    return -1;
  }
  const std::int32_t version = m_package.m_nVersion;
  key.version = static_cast<std::uint32_t>(version);
  // The expiry is an absolute time in seconds: received at 1000 with 600 to live gives 1600, and
  // Query calls the tile expired from 1601 on.
  key.aux1 = VSysTimeSecs() + static_cast<std::uint32_t>(m_package.m_nTimeToLive);
  CVString name;
  key.GetHeatMapID(name, m_nHeatMapKind);

  const unsigned char* payload = reinterpret_cast<const unsigned char*>(data);
  int payloadLength = length;
  std::uint32_t empty = 0;
  // An empty tile is stored as well, so it is known until it expires and need not be fetched for
  // every view. It holds the configured default image or else the empty mark; the flag set below
  // makes Query give the key the flagged kind in both cases.
  if (length == 0) {
    if (m_pDataCfg == nullptr) return -1;
    const CQVDCHEMCfg& heatMap = m_pDataCfg->heatMap;
    if (heatMap.hasDefaultImage != 0 && heatMap.defaultImage && heatMap.defaultImageLength > 0) {
      payload = heatMap.defaultImage.get();
      payloadLength = heatMap.defaultImageLength;
    } else {
      payload = reinterpret_cast<const unsigned char*>(kEmptyPayload);
      payloadLength = kEmptyPayloadLength;
    }
    empty = 1;
  }
  std::vector<unsigned char> record(static_cast<std::size_t>(kRecordHead + payloadLength));
  PutI32(record.data(), static_cast<std::uint32_t>(version));
  PutI32(record.data() + 4, key.aux1);
  PutI32(record.data() + 8, kRecordMarker);
  PutI32(record.data() + 12, empty);
  std::memcpy(record.data() + kRecordHead, payload, static_cast<std::size_t>(payloadLength));

  CVMutexGuard lock(m_storeLock);
  if (m_nLastVersion != version) {
    // A new package version: the tiles of the old one go at once.
    ClearStore();
    m_nLastVersion = version;
    vi_map::CVMsg::PostMessage(kMessage, kTilesChanged, 1, nullptr);
  }
  return PutValue(name, record.data(), static_cast<int>(record.size())) ? 1 : 0;
}

// ---- actions

int CQVDHDataTMP::OnCommand(int action, void* in, void** out) {
  switch (action) {
    case 800: return StoreSize();
    case 801: {
      {
        CVMutexGuard lock(m_requestLock);
        // Dropped before the store is cleared: tiles that a running request wrote after the
        // clearing would remain.
        DropRequest();
      }
      ClearStore();
      // If both folders were the same, this would delete the files of the store in use. The names
      // are joined without a separator, so the folder has to end with one.
      if (!m_strPreviousFolder.IsEmpty() && m_strPreviousFolder != m_strFolder) {
        CVFile::Remove(m_strPreviousFolder + "HMTempidx.tmp");
        CVFile::Remove(m_strPreviousFolder + "HMTempdat.tmp");
      }
      return 1;
    }
    case 802: return SaveStore();
    // Both pointers are inputs here: `in` gives the kind, and `*out` is read as the user id, not
    // written. The answer is 0 even when something changed.
    case 803: {
      if (in != nullptr) {
        const int kind = *static_cast<const int*>(in);
        bool changed = false;
        {
          CVMutexGuard lock(m_requestLock);
          changed = kind != m_nHeatMapKind;
          m_nHeatMapKind = kind;
        }
        if (changed) {
          // The cache is searched by key without the kind, so decoded tiles of the old kind would
          // be found for the new one. Stored records have the kind in their names and can stay.
          if (m_pCache != nullptr) m_pCache->Release();
          CVMutexGuard lock(m_storeLock);
          // With 0 the next record read sets the version again.
          m_nLastVersion = 0;
        }
      }
      if (out != nullptr && *out != nullptr) {
        CVMutexGuard lock(m_requestLock);
        m_strUserId = *static_cast<const CVString*>(*out);
      }
      return 0;
    }
    default: return 0;
  }
}

// ---- cloud control

int CQVDHDataTMP::CloudUpdate(const std::string& text, int& handled) {
  JsonTree tree{cJSON_Parse(text.c_str(), 0)};
  const char* type = Text(tree.root, "type");
  if (type == nullptr || std::strcmp(type, "heatmap") != 0) return 0;
  {
    CVMutexGuard lock(m_requestLock);
    // Once a download has been started, further messages are answered without being looked at, as
    // long as its time is set.
    if (m_uiCfgRequestTime != 0) return 1;
  }
  handled = 1;
  const cJSON* content = cJSON_GetObjectItem(tree.root, "content");
  if (content == nullptr || m_pDataCfg == nullptr) return 1;
  const cJSON* ver = cJSON_GetObjectItem(content, "ver");
  // A missing or non-numeric version counts as 0. Only a higher one is taken: with version 4 held,
  // 4 is passed over and 5 is used.
  const int newVersion = ver != nullptr && ver->type == cJSON_Number ? ver->valueint : 0;
  if (newVersion <= m_pDataCfg->heatMap.ver) return 1;
  // Configuration text in the message itself goes before a URL and needs no request.
  if (const char* data = Text(content, "data"); data != nullptr && data[0] != '\0') {
    // The text is UTF-8 already (the JSON text is).
    m_pDataCfg->heatMap.Init(CVString(), data, static_cast<int>(std::strlen(data)));
    return 1;
  }
  const char* url = Text(content, "url");
  if (url == nullptr || url[0] == '\0' || m_pClient == nullptr) return 1;
  CVMutexGuard lock(m_requestLock);
  // The new id makes a running tile request's events stale. Its package is kept, so that Resumed
  // can ask for the open keys once the configuration is in.
  ++m_iRequestId;
  m_iState = kStateConfiguration;
  m_received.Init(1024);
  m_pClient->SetSupportRange(0, kRangeBlock);
  CVString target = CVCMMap::Utf8ToUnicode(url, static_cast<unsigned>(std::strlen(url)));
  if (m_pClient->RequestGet(target, static_cast<unsigned>(m_iRequestId), 1, 1) == 0) return 0;
  // Set only after the client accepted the request. After a refusal the time stays 0, so a later
  // message may try again and Request does not hold its keys back.
  m_uiCfgRequestTime = VSysTimeSecs();
  return 1;
}

}  // namespace _korva_vi
