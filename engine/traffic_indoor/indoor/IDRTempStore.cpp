/*
 * Keeps one request in flight for a store and turns its streamed reply into stored entries. A
 * request filters out ids already in flight or answered, builds the URL, is adopted, and is sent
 * or held until the running transfer ends. Data events append to one receive buffer that is parsed
 * from its start, and newly complete entries go to the derived store. The last event settles the
 * request: it is followed up, repeated, dropped or left as answered, and a waiting URL then goes
 * out. The request number ties events to the adopted request; bytes carrying an older one are not
 * parsed.
 */
#include "engine/traffic_indoor/indoor/IDRTempStore.h"

#include <cstring>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/system/CVFile.h"
#include "engine/system/CVMsg.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"

namespace _korva_vi {

namespace {

void AppendListed(CVString& list, const CVString& text) {
  if (!list.IsEmpty()) list += ",";
  list += text;
}

struct Unlocker {
  CVMutex& mutex;
  ~Unlocker() { mutex.Unlock(); }
};

}  // namespace

IDRTempStore::IDRTempStore(const char* storeName, int requestKind, int clientRequestType)
    : m_storeName(storeName), m_requestKind(requestKind), m_clientRequestType(clientRequestType) {
  m_requestLock.Create(nullptr, 1);
}

int IDRTempStore::Init(const CVString& folder, const CVString& previousFolder, CQVDEDataCfg* cfg,
                       CQVDBBuffer* buffer, CQVDEIDRCache* cache, int memoryRecords,
                       int recordLimit, int byteLimit) {
  if (cfg == nullptr || buffer == nullptr || cache == nullptr || folder.IsEmpty()) return 0;
  m_strFolder = folder;
  m_strPreviousFolder = previousFolder;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  OpenStore(folder, m_storeName, memoryRecords, recordLimit, byteLimit);
  SetUpClient(m_clientRequestType, kTimeOutMs);
  CVMutexGuard lock(m_requestLock);
  m_uiRequestId = 0;
  m_iRequestKind = -1;
  return 1;
}

void IDRTempStore::Release() {
  m_strFolder.Empty();
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_pCache = nullptr;
  m_bNewData = 0;
}

std::uint32_t IDRTempStore::CurrentVersion() const {
  if (m_pDataCfg == nullptr) return 0;
  CQVDCVersion& version = m_pDataCfg->version;
  version.Lock();
  const int didr = version.local.didr;
  version.Unlock();
  return static_cast<std::uint32_t>(didr);
}

// Works from the last id to the first, so when more than 256 qualify, the earliest in the array
// are left out.
int IDRTempStore::RequestIds(CQVDBID* const* ids, int count) {
  if (ids == nullptr || count <= 0) return 0;
  CVMutexGuard lock(m_requestLock);
  const auto among = [&](const CQVDBID& id, int n) {
    n = n < m_package.m_arrReqID.GetSize() ? n : m_package.m_arrReqID.GetSize();
    for (int i = 0; i < n; ++i) {
      if (SameRequest(m_package.m_arrReqID.GetAt(i), id)) return true;
    }
    return false;
  };
  bool allInFlight = true;
  for (int i = count - 1; i >= 0 && allInFlight; --i) {
    if (ids[i] != nullptr && !among(*ids[i], m_package.m_nReqCount)) allInFlight = false;
  }
  if (allInFlight) return 0;

  // Ids the current reply has already answered are left out, while unanswered ones are asked for
  // again because the new request replaces the old: with 40 in flight and 30 loaded, only those 30
  // are skipped. After DropRequest the request count is 0 and nothing is skipped.
  const int answered = m_package.m_nReqCount > 0 ? m_package.m_nLoadedCount : 0;
  CVArray<CQVDBID> list;
  CVString text;
  for (int i = count - 1; i >= 0 && list.GetSize() < kMaxIds; --i) {
    if (ids[i] == nullptr || among(*ids[i], answered)) continue;
    if (!RequestText(*ids[i], text)) continue;
    list.Add(*ids[i]);
  }
  if (list.GetSize() == 0) return 0;
  return SendRequest(list, true);
}

// Taking a new number is what cuts off the replaced request: its late bytes fail the comparison in
// RstProc. FinishReply comes first so that whatever the old reply stored is still announced.
void IDRTempStore::AdoptRequest(const CVArray<CQVDBID>& list, bool freshRequest) {
  FinishReply();
  m_bResumePending = false;
  m_strWaitingUrl.Empty();
  if (freshRequest) m_bRetried = 0;
  ++m_uiRequestId;
  m_iRequestKind = m_requestKind;
  m_package.Release();
  m_package.m_arrReqID.Copy(list);
  m_package.m_nReqCount = list.GetSize();
  m_received.Init(1024);
}

int IDRTempStore::SendRequest(const CVArray<CQVDBID>& list, bool freshRequest) {
  CVString ids, versions, text, version;
  for (int i = 0; i < list.GetSize() && i < kIdsPerUrl; ++i) {
    if (!RequestText(list.GetAt(i), text)) return 0;
    list.GetAt(i).GetVer(version);
    AppendListed(ids, text);
    AppendListed(versions, version);
  }
  CVString url;
  if (m_pClient == nullptr || BuildUrl(url, ids, versions) == 0) return 0;
  // The full list is adopted although the URL names at most 30; with 70 ids answered 30 at a time,
  // the follow-ups carry 40 and then 10.
  AdoptRequest(list, freshRequest);
  if (m_bTransferring) {
    // The client ends a request queued while it transfers together with
    // that transfer; this one waits for the transfer's last event instead.
    m_strWaitingUrl = url;
    return 1;
  }
  return Send(url);
}

int IDRTempStore::Send(CVString& url) {
  if (m_pClient->RequestGet(url, m_uiRequestId, 1, 1) == 0) {
    m_package.Release();
    return 0;
  }
  m_bTransferring = true;
  return 1;
}

int IDRTempStore::Resumed() {
  CVArray<CQVDBID> list;
  for (int i = m_package.m_nLoadedCount; i < m_package.m_arrReqID.GetSize(); ++i) {
    list.Add(m_package.m_arrReqID.GetAt(i));
  }
  if (list.GetSize() == 0) return 0;
  return SendRequest(list, false);
}

int IDRTempStore::Update(void* /*sender*/, unsigned int event, void* data, unsigned int len,
                         const vi_map::tag_MessageExtParam& ext) {
  const auto id = static_cast<unsigned>(ext.iReqID);
  if (event == vi_map::HTTP_EVT_DATA) {
    RstProc(static_cast<const char*>(data), data != nullptr ? len : 0, id, false);
    return 1;
  }
  // The events that end the client's transfer.
  const bool ends = event == vi_map::HTTP_EVT_REDIRECT ||
                    (event >= vi_map::HTTP_EVT_COMPLETE && event <= vi_map::HTTP_EVT_TLS_TIMEOUT &&
                     event != vi_map::HTTP_EVT_CANCELLED);
  if (!ends) return 1;
  CVMutexGuard lock(m_requestLock);
  // Cleared for any ended transfer, also one whose request has been replaced, and before the
  // branches below, which may start a new transfer and set it again.
  m_bTransferring = false;
  if (event == vi_map::HTTP_EVT_COMPLETE) {
    RstProc(static_cast<const char*>(data), data != nullptr ? len : 0, id, true);
    // When the final parse itself sent the follow-up, the request number has moved on and both
    // branches are skipped, so no second one goes out.
    if (id == m_uiRequestId && m_bResumePending) {
      m_bResumePending = false;
      Resumed();
    } else if (id == m_uiRequestId) {
      // A reply that ended before answering every entry it announced (or
      // that could not be read at all) leaves its ids free to be asked
      // again, instead of counting them in flight until another set is.
      const int n = m_package.m_nRecordCount;
      if (!(n > 0 && m_package.m_nLoadedCount == n)) DropRequest();
    }
  } else if (event == vi_map::HTTP_EVT_RANGE_UNSUPPORTED && id == m_uiRequestId &&
             m_bRetried == 0 && m_pClient != nullptr) {
    m_bRetried = 1;
    // The repeat sends the body again from its first byte.
    m_received.SetUsed(0);
    m_package.m_nRecordCount = 0;
    m_package.m_nLoadedCount = 0;
    m_package.m_nPrevLoadedCount = 0;
    m_bResumePending = false;
    m_pClient->SetRangeInUrl(1);
    m_pClient->RepeatLastReq(0, 0);
    m_bTransferring = true;
  } else if (id == m_uiRequestId) {
    // Failed, or (a repeated 1008) not repeated again: the request has
    // ended without an answer.
    DropRequest();
  }
  // A URL waits here when the ended transfer belonged to a replaced request; the waiting one was
  // adopted under a newer number, so the branches above did not touch it.
  if (!m_bTransferring && !m_strWaitingUrl.IsEmpty()) {
    CVString url = m_strWaitingUrl;
    m_strWaitingUrl.Empty();
    Send(url);
  }
  return 1;
}

// Only the count is zeroed, not the id list: RequestIds compares against that many ids, so at 0
// none of them counts as in flight or answered.
void IDRTempStore::DropRequest() {
  m_package.m_nReqCount = 0;
  m_bResumePending = false;
  FinishReply();
}

// Several paths end a reply; the flag lets the first of them post and makes the others return.
void IDRTempStore::FinishReply() {
  if (!m_bReplyStored) return;
  m_bReplyStored = false;
  vi_map::CVMsg::PostMessage(kMessage, kIndoorData, 1, nullptr);
}

int IDRTempStore::RstProc(const char* data, unsigned len, unsigned requestId, bool replyEnded) {
  if (m_requestLock.Lock() == 0) return -1;
  // Update comes here with the lock already held on the last event, so this needs a mutex the same
  // thread can lock twice.
  Unlocker unlock{m_requestLock};
  if (requestId != m_uiRequestId) return -1;
  if (len > 0) {
    if (static_cast<std::uint64_t>(m_received.GetUsed()) + len > kMaxReceived) {
      // Treated as a failed receive: the ids may be asked again.
      DropRequest();
      // With the kind at -1, later chunks of this request are no longer parsed; adopting a request
      // sets it again.
      m_iRequestKind = -1;
      return -1;
    }
    void* room = m_received.GetBytes(len, 1024);
    if (room == nullptr) {
      DropRequest();
      m_iRequestKind = -1;
      return -1;
    }
    std::memcpy(room, data, len);
    m_received.SetUsed(m_received.GetUsed() + len);
  }
  if (m_iRequestKind == m_requestKind) {
    RstParse(reinterpret_cast<const char*>(m_received.GetData()), m_received.GetUsed(), replyEnded);
  }
  return 0;
}

void IDRTempStore::RstParse(const char* data, unsigned len, bool replyEnded) {
  m_package.Read(data, len, 0);
  bool stored = false;
  if (m_package.IsHaveReadedData() != 0) {
    const std::uint32_t version = CurrentVersion();
    // Handles just the entries completed since the previous parse: with 3 loaded before and 5 now,
    // entries 3 and 4. The record pointers refer to the receive buffer, which later chunks grow,
    // so none may be kept past this pass.
    for (int i = m_package.m_nPrevLoadedCount; i < m_package.m_nLoadedCount; ++i) {
      if (i >= m_package.m_arrReqID.GetSize()) break;
      if (HandleEntry(m_package.m_arrReqID.GetAt(i), m_package.m_pRecord[i],
                      m_package.m_nRecordLength[i], version)) {
        stored = true;
      }
    }
  }
  if (stored) {
    m_bNewData = 1;
    m_bReplyStored = true;
  }
  const int n = m_package.m_nRecordCount;
  if (m_package.m_nReqCount > 0 && n > 0 && m_package.m_nLoadedCount == n) {
    FinishReply();
    if (n < m_package.m_nReqCount && !m_bResumePending) {
      // The client drops a request queued while its current one runs
      // when that one ends, so the next batch goes out with the last event.
      if (replyEnded) {
        Resumed();
      } else {
        m_bResumePending = true;
      }
    }
  }
}

int IDRTempStore::CleanStore(const char* const* legacyFiles, int legacyCount) {
  {
    // Their values are gone: the ids answered last may be asked again.
    CVMutexGuard lock(m_requestLock);
    DropRequest();
  }
  ClearStore();
  // The pointer is null before Init and after Release; the store is cleared all the same.
  if (m_pCache != nullptr) m_pCache->Release();
  if (!m_strPreviousFolder.IsEmpty() && m_strPreviousFolder.Compare(m_strFolder) != 0) {
    for (int i = 0; i < legacyCount; ++i) {
      CVFile::Remove(m_strPreviousFolder + CVString(legacyFiles[i]));
    }
  }
  return 1;
}

}  // namespace _korva_vi
