/*
 * Downloads map tiles in batches, keeps their records in a key/value store and decodes them on
 * demand. Request picks the keys and starts a GET through StartRequest; the client's events enter
 * at Update, RstProc gathers the bytes, RstParse hands completed entries to StoreEntry, and
 * Resumed asks for the rest of the list. IsExisted and Query read the store, with DecodeRecord
 * turning a value into an entity. Init must come first, since it opens the store and sets up the
 * client. The request id ties events to their request, so those of a replaced request are ignored.
 */
#include "engine/data/vector/CQVMDDataTMP.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/le_fields.h"
#include "engine/data/load_failures.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"

namespace _korva_vi {

std::atomic<unsigned long> g_ulOnlinesReqNum{0};

namespace {

const char kStoreName[] = "DTTempdat";
constexpr char kService[] = "vector tiles";

// The request and version texts of a key, when it has both.
bool KeyTexts(const CQVDBID& key, CVString& id, CVString& version) {
  // Ids and versions go out as two parallel lists, so a key with just one of the texts would shift
  // the pairs after it.
  return key.GetMapRID(id) != 0 && !id.IsEmpty() && key.GetVer(version) != 0 && !version.IsEmpty();
}

void AppendListed(CVString& list, const CVString& text) {
  if (!list.IsEmpty()) list += ",";
  list += text;
}

}  // namespace

CQVMDDataTMP::CQVMDDataTMP() { m_requestLock.Create(nullptr, 1); }

CQVMDDataTMP::~CQVMDDataTMP() { DetachClient(); }

int CQVMDDataTMP::Init(const CVString& root, const CVString& secondDir, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, int memoryRecords, int recordLimit, int byteLimit) {
  if (buffer == nullptr || cfg == nullptr || root.IsEmpty()) return 0;
  m_strRoot = root;
  m_strSecondDir = secondDir;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (!CVFile::IsDirectoryExist(root)) CVFile::CreateDirectory(root);
  if (m_nMode != 1) return 0;
  OpenStore(root, kStoreName, memoryRecords, recordLimit, byteLimit);
  SetUpClient(kClientRequestType, kTimeOutMs);
  if (m_pClient != nullptr) m_pClient->SetSupportRange(1, kRangeBlock);
  // The client is set up by now and its events take this lock. StartRequest raises the id before
  // use, so the first request after Init runs as 1.
  CVMutexGuard lock(m_requestLock);
  m_uiRequestId = 0;
  m_iRequestType = -1;
  return 1;
}

void CQVMDDataTMP::Release() {
  m_strRoot.Empty();
  m_pBuffer = nullptr;
  m_bUpdate = 1;
  m_context.Release();
}

// Without a configuration this answers 0, and IsExisted, which compares unsigned, then finds no
// stored tile older than that.
int CQVMDDataTMP::CurrentDataVersion() const {
  if (m_pDataCfg == nullptr) return 0;
  CQVDCVersion& version = m_pDataCfg->version;
  version.Lock();
  const int d = version.local.d;
  version.Unlock();
  return d;
}

int CQVMDDataTMP::Request(CQVDBID** keys, int count) {
  if (keys == nullptr || count <= 0) return 0;
  CVMutexGuard lock(m_requestLock);
  // One key not yet sent is enough to go on. The new request then replaces the running one, which
  // is why keys in flight but not yet received are listed again below.
  bool allInFlight = true;
  for (int i = count - 1; i >= 0 && allInFlight; --i) {
    if (keys[i] != nullptr && m_package.IsHaveSendedData(keys[i]) == 0) allInFlight = false;
  }
  if (allInFlight) return 0;

  CVString ids, versions, id, version;
  CVArray<CQVDBID> list;
  int taken = 0;
  for (int i = count - 1; i >= 0 && list.GetSize() < kMaxKeys; --i) {
    if (keys[i] == nullptr || m_package.IsHaveLoadedData(keys[i]) != 0) continue;
    if (!KeyTexts(*keys[i], id, version)) continue;
    // The URL carries the first 30 usable keys, while the list keeps up to 500 for Resumed. With
    // 70 keys the URLs carry 30, 30 and 10, as long as each reply completes.
    if (taken++ < kKeysPerRequest) {
      AppendListed(ids, id);
      AppendListed(versions, version);
    }
    list.Add(*keys[i]);
  }
  if (list.GetSize() == 0 || m_nMode != 1) return 0;
  return StartRequest(ids, versions, list, true, false);
}

int CQVMDDataTMP::StartRequest(const CVString& ids, const CVString& versions,
                               CVArray<CQVDBID>& list, bool resetRangeRetry, bool keepOnRefusal) {
  CVString url;
  if (m_pClient == nullptr || m_url.GetMapBlockUnit(url, ids, versions) == 0) return 0;
  if (resetRangeRetry) m_bRangeRetried = 0;
  // With a new id, late events of the previous request no longer match. A failure above this line
  // leaves the running request untouched.
  ++m_uiRequestId;
  m_iRequestType = kRequestType;
  m_package.Release();
  m_package.m_arrReqID.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  m_received.Init(1024);
  if (m_pClient->RequestGet(url, m_uiRequestId, 1, 1) == 0) {
    if (!keepOnRefusal) m_package.Release();
    return 0;
  }
  return 1;
}

// Entries answer keys by position, so with 30 of 70 loaded, keys 30 to 69 form the new list. It is
// a local copy because StartRequest releases the package. Needs the request lock.
int CQVMDDataTMP::Resumed() {
  CVString ids, versions, id, version;
  CVArray<CQVDBID> list;
  int taken = 0;
  for (int i = m_package.m_nLoadedCount; i < m_package.m_arrReqID.GetSize(); ++i) {
    const CQVDBID& key = m_package.m_arrReqID.GetAt(i);
    if (!KeyTexts(key, id, version)) continue;
    if (taken++ < kKeysPerRequest) {
      AppendListed(ids, id);
      AppendListed(versions, version);
    }
    list.Add(key);
  }
  if (list.GetSize() == 0 || m_nMode != 1) return 0;
  return StartRequest(ids, versions, list, false, true);
}

int CQVMDDataTMP::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                         const vi_map::tag_MessageExtParam& ext) {
  switch (event) {
    case vi_map::HTTP_EVT_DATA:
      RstProc(static_cast<const char*>(data), data != nullptr ? len : 0,
              static_cast<unsigned>(ext.iReqID));
      break;
    case vi_map::HTTP_EVT_COMPLETE: {
      RstProc(static_cast<const char*>(data), data != nullptr ? len : 0,
              static_cast<unsigned>(ext.iReqID));
      // A reply that ended before every announced entry arrived (or that
      // was never a reply) leaves its keys unanswered: ask again later
      // instead of counting them in flight for ever.
      CVMutexGuard lock(m_requestLock);
      // RstProc may already have started the next batch, which raises the id; the event's id then
      // no longer matches and the new request is left alone.
      const int n = m_package.m_nRecordCount;
      if (static_cast<unsigned>(ext.iReqID) == m_uiRequestId &&
          !(n > 0 && m_package.m_nLoadedCount == n)) {
        ReportUnanswered(true);
        DropRequest();
      }
      break;
    }
    case vi_map::HTTP_EVT_NET_ERROR:
    case vi_map::HTTP_EVT_SEND_ERROR:
    case vi_map::HTTP_EVT_RECV_ERROR:
    case vi_map::HTTP_EVT_TIMEOUT: {
      CVMutexGuard lock(m_requestLock);
      if (static_cast<unsigned>(ext.iReqID) == m_uiRequestId) {
        ReportUnanswered(false);
        DropRequest();
      }
      break;
    }
    case vi_map::HTTP_EVT_RANGE_UNSUPPORTED: {
      CVMutexGuard lock(m_requestLock);
      if (static_cast<unsigned>(ext.iReqID) != m_uiRequestId) break;
      // Request clears this flag but Resumed does not, so a list gets one repeat for all its
      // batches and cannot loop on a server that keeps refusing ranges.
      if (m_bRangeRetried == 0 && m_pClient != nullptr) {
        m_bRangeRetried = 1;
        // The repeat starts the body again from its first byte.
        m_received.SetUsed(0);
        m_package.m_nRecordCount = 0;
        m_package.m_nLoadedCount = 0;
        m_package.m_nPrevLoadedCount = 0;
        m_pClient->SetRangeInUrl(1);
        m_pClient->RepeatLastReq(0, 0);
      } else {
        // The request has ended without an answer: ask again later.
        DropRequest();
      }
      break;
    }
    default: break;
  }
  return 1;
}

void CQVMDDataTMP::DropRequest() { m_package.m_nReqCount = 0; }

void CQVMDDataTMP::ReportUnanswered(bool replyEnded) {
  const int status = m_pClient != nullptr ? m_pClient->GetResStatus() : 0;
  // A 404 is logged as a status, and a 200 whose reply ended with keys still counted as
  // unreadable. A connection error with status 0 logs nothing here. Must run before DropRequest,
  // which zeroes the count read below.
  if (status != 0 && status != 200 && status != 206) {
    load_failures::Report(EDataUrlBase::kGrid, kService, load_failures::Kind::kStatus, status);
  } else if (replyEnded && m_package.m_nReqCount > 0) {
    // A request dropped for its size was reported then; an answer of no
    // entries is the service's own word.
    load_failures::Report(EDataUrlBase::kGrid, kService, load_failures::Kind::kUnreadable);
  }
}

int CQVMDDataTMP::RstProc(const char* data, unsigned len, unsigned requestId) {
  if (m_requestLock.Lock() == 0) return -1;
  struct Unlock {
    CVMutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{m_requestLock};
  if (requestId != m_uiRequestId) return -1;
  if (len > 0) {
    // The sum is made in 64 bits so that it cannot wrap. The limit is 67108864 bytes: 67108000
    // held plus 1000 more makes 67109000, and the request is dropped.
    if (static_cast<std::uint64_t>(m_received.GetUsed()) + len > kMaxReceived) {
      load_failures::Report(EDataUrlBase::kGrid, kService, load_failures::Kind::kTooLarge);
      DropRequest();
      // Later pieces of this reply still carry the current id and may be appended, but with the
      // type at -1 they are not parsed, so bytes after a gap are not read as tiles.
      m_iRequestType = -1;
      return -1;
    }
    void* room = m_received.GetBytes(len, 1024);
    if (room == nullptr) return -1;
    std::memcpy(room, data, len);
    m_received.SetUsed(m_received.GetUsed() + len);
  }
  if (m_iRequestType == kRequestType) {
    // The parser gets the whole buffer again, not just the new bytes, so an entry split between
    // two events can complete when its second part arrives.
    RstParse(reinterpret_cast<const char*>(m_received.GetData()), m_received.GetUsed());
  }
  return 0;
}

void CQVMDDataTMP::RstParse(const char* data, unsigned len) {
  m_package.Read(data, len);
  bool stored = false;
  if (m_package.IsHaveReadedData() != 0) {
    const int current = CurrentDataVersion();
    // Covers just the entries completed by this pass: with 3 loaded before and 5 now, indexes 3
    // and 4.
    for (int i = m_package.m_nPrevLoadedCount; i < m_package.m_nLoadedCount; ++i) {
      ++g_ulOnlinesReqNum;
      // Entry i belongs to key i, as the list and the URL share one order. Entries beyond the list
      // have no key, so they are counted but not stored.
      if (m_nMode != 1 || i >= m_package.m_arrReqID.GetSize()) continue;
      if (StoreEntry(m_package.m_arrReqID.GetAt(i), m_package.m_pRecord[i],
                     m_package.m_nRecordLength[i], current)) {
        stored = true;
      }
    }
  }
  const int n = m_package.m_nRecordCount;
  if (m_package.m_nReqCount > 0) {
    if (len >= 4 && le_fields::I32(data) == 0) {
      // An answer without entries ends the request; the keys are asked
      // again by a later query, not at once.
      DropRequest();
    } else if (n > 0 && m_package.m_nLoadedCount == n && n < m_package.m_nReqCount) {
      // With 30 entries announced and loaded and 70 keys wanted, the next batch starts here. The
      // loop above must be finished first, because StartRequest releases the package it reads.
      Resumed();
    }
  }
  if (stored) vi_map::CVMsg::PostMessage(kMessage, kNewTiles, 1, nullptr);
}

bool CQVMDDataTMP::StoreEntry(const CQVDBID& key, const char* record, int length,
                              int currentVersion) {
  CVString name;
  if (key.GetMapCID(name) == 0 || name.IsEmpty()) return false;
  if (length > 0) {
    const auto head = VectorTileHead::Of(reinterpret_cast<const unsigned char*>(record),
                                         static_cast<std::uint64_t>(length));
    if (record == nullptr || !head || !head->KnownFormat()) return false;
    std::vector<unsigned char> copy(record, record + length);
    // The record is stamped with the current version because it has just been fetched. A tile of
    // version 5 under data version 7 is stored as 7; left at 5, IsExisted would call it stale at
    // each check and it would be requested again.
    if (head->version < currentVersion) {
      le_fields::PutU32(copy.data(), static_cast<std::uint32_t>(currentVersion));
    }
    CVMutexGuard lock(m_storeLock);
    return PutValue(name, copy.data(), length);
  }
  if (length == CQVMDBinaryPackage::kUnchangedTile) {
    // One lock spans the read and the write, so no other store call comes between them. An
    // empty-tile marker has no head to stamp and gives false.
    CVMutexGuard lock(m_storeLock);
    StoredValue value;
    if (!GetValue(name, value) || value.length < static_cast<int>(VectorTileHead::kSize)) {
      return false;
    }
    le_fields::PutU32(static_cast<unsigned char*>(value.data),
                      static_cast<std::uint32_t>(currentVersion));
    return PutValue(name, value.data, value.length);
  }
  if (length == CQVMDBinaryPackage::kEmptyTile) {
    const unsigned char empty = 0;
    CVMutexGuard lock(m_storeLock);
    return PutValue(name, &empty, 1);
  }
  return false;
}

int CQVMDDataTMP::IsExisted(CQVDBID& key) {
  CVString name;
  if (key.GetMapCID(name) == 0 || name.IsEmpty()) return 0;
  CVMutexGuard lock(m_storeLock);
  if (m_bUpdate == 0) return HasValue(name) ? 1 : 0;
  StoredValue value;
  if (!GetValue(name, value)) return 0;
  // The one-byte marker of an empty tile is shorter than a head and holds no version to compare,
  // so it counts as present.
  if (value.length < static_cast<int>(VectorTileHead::kSize)) return 1;
  const auto head = VectorTileHead::Of(value.bytes(), static_cast<std::uint64_t>(value.length));
  if (!head->KnownFormat()) {
    RemoveValue(name);
    return 0;
  }
  // A packed length of 0 means the payload is stored unpacked, so it passes. Raw 1000 with packed
  // 1000 does not, and the tile is reported as missing.
  if (head->rawLength == 0 || (head->packedLength != 0 && head->packedLength >= head->rawLength)) {
    return 0;
  }
  if (m_nMode != 1) return 0;
  const auto current = static_cast<std::uint32_t>(CurrentDataVersion());
  if (static_cast<std::uint32_t>(head->version) < current) {
    key.version = static_cast<std::uint32_t>(head->version);
    return 0;
  }
  return 1;
}

std::unique_ptr<CQVDBEntiy> CQVMDDataTMP::Query(const CQVDBID& key) {
  m_context.SetBound(key.bound);
  CVString name;
  if (key.GetMapCID(name) == 0 || name.IsEmpty()) return nullptr;
  StoredValue value;
  {
    // The lock covers the lookup but not the decoding, so the socket thread can store tiles while
    // this one is unpacked.
    CVMutexGuard lock(m_storeLock);
    if (!GetValue(name, value)) return nullptr;
  }
  bool corrupt = false;
  auto entity = DecodeRecord(m_context, key, value.bytes(), value.length, corrupt);
  if (corrupt) {
    CVMutexGuard lock(m_storeLock);
    RemoveValue(name);
  }
  return entity;
}

std::unique_ptr<CQVDBEntiy> CQVMDDataTMP::DecodeRecord(CQVMDPBContex& context, const CQVDBID& key,
                                                       const unsigned char* value, int length,
                                                       bool& corrupt) {
  corrupt = false;
  if (value == nullptr || length <= 0) return nullptr;
  if (length == 1 && value[0] == 0) {
    auto entity = std::make_unique<CQVDBEntiy>();
    entity->SetID(key);
    entity->presence = 1;
    return entity;
  }
  const auto head = VectorTileHead::Of(value, static_cast<std::uint64_t>(length));
  if (!head || !head->KnownFormat() || head->rawLength == 0 ||
      (head->packedLength != 0 && head->packedLength >= head->rawLength)) {
    return nullptr;
  }
  // Beyond the checks above: a block over 16 MiB, or a payload longer than
  // the record, is corrupt and is never inflated.
  corrupt = true;
  // The flag is set ahead of the checks, so each early return from here on reports corruption; it
  // is cleared once the entity has read the whole block.
  if (!head->Decodable(static_cast<std::uint64_t>(length))) return nullptr;
  const unsigned char* payload = value + VectorTileHead::kSize;
  std::vector<unsigned char> unpacked;
  const char* block = reinterpret_cast<const char*>(payload);
  if (head->packedLength != 0) {
    unpacked.resize(head->rawLength);
    // uncompress takes the buffer size in out and writes back the size produced. A stream giving
    // 900 bytes where the head says 1000 still returns Z_OK, so the size is compared too.
    uLongf out = head->rawLength;
    if (uncompress(unpacked.data(), &out, payload, head->packedLength) != Z_OK ||
        out != head->rawLength) {
      return nullptr;
    }
    block = reinterpret_cast<const char*>(unpacked.data());
  }
  context.SetBound(key.bound);
  auto entity = std::make_unique<CQVDBEntiy>();
  entity->SetID(key);
  if (entity->Read(context, block, head->rawLength, static_cast<unsigned>(head->format)) !=
      head->rawLength) {
    return nullptr;
  }
  corrupt = false;
  return entity;
}

int CQVMDDataTMP::OnCommand(int action, int* in) {
  switch (action) {
    case 300:
      if (in != nullptr) m_bUpdate = *in;
      return 1;
    case 301: return StoreSize();
    case 302: {
      {
        CVMutexGuard lock(m_requestLock);
        DropRequest();
      }
      ClearStore();
      // File names are appended directly, so the second directory must end with a separator. When
      // it equals the root, ClearStore alone does the work.
      if (!m_strSecondDir.IsEmpty() && m_strSecondDir != m_strRoot) {
        if (m_nMode != 1) return 0;
        CVFile::Remove(m_strSecondDir + "DTTempidx.tmp");
        CVFile::Remove(m_strSecondDir + "DTTempdat.tmp");
        CVFile::Remove(m_strSecondDir + "DTTempdat.sdb");
      }
      return 1;
    }
    case 303: return SaveStore();
    default: return 0;
  }
}

}  // namespace _korva_vi
