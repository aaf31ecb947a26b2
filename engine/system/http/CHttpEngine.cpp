/*
 * Runs HTTP requests on clients borrowed from a pool and reports their progress to the registered
 * delegates. A request is checked, given an id, set up on a client and listed as a job before it
 * is sent; the client's events return through Update, which finds the job by client and id and
 * gathers the body in the job's buffer. Jobs and delegates have separate locks: Update copies what
 * it needs under the job lock and releases it before notifying, so a delegate may start or cancel
 * requests from its callback. Removing a job cancels its client and returns it to the pool.
 */
#include "engine/system/http/CHttpEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/system/CVComServer.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/http/http_map_each.h"
#include "engine/system/http/http_maps.h"

namespace _korva_framework {

using _korva_vi::CVBundle;
using _korva_vi::CVMapStringToString;
using _korva_vi::CVMutex;
using _korva_vi::CVMutexGuard;
using _korva_vi::vi_map::CVHttpClient;
using _korva_vi::vi_map::HttpForEachEntry;
using _korva_vi::vi_map::tag_MessageExtParam;
namespace ev = _korva_vi::vi_map;

const char* const kHttpEngineName = "korva_base_httpengine_0";
const char* const kHttpEngineInterface = "korva_base_httpengine_interface";

namespace {

// The process-wide request id sequence of every engine.
struct IDManage {
  IDManage() { m_mutex.Create(); }
  int Next() {
    CVMutexGuard lock(m_mutex);
    // Incremented before it is returned, so the first id is 1. AddToHttpRequestJobList relies on
    // this when it refuses ids below 1.
    return ++m_iCurID;
  }
  int m_iCurID = 0;
  CVMutex m_mutex;
};

// Built on first use, which C++ makes safe between threads, so an engine created during static
// initialisation elsewhere finds a working mutex.
IDManage& ids() {
  static IDManage manage;
  return manage;
}

// Empties the target first, so the result holds just the source's entries. Passing the same map
// twice would therefore lose them.
void CopyMap(const CVMapStringToString& from, CVMapStringToString& to) {
  to.RemoveAll();
  _korva_vi::vi_map::HttpCopyMapInOrder(from, to);
}

// Every member of a bundle, read as a string, into a map.
void BundleToMap(CVBundle* bundle, CVMapStringToString& to) {
  if (bundle == nullptr) return;
  _korva_vi::CVStringArray keys;
  bundle->GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    // A member for which GetString gives null is left out. The target is not emptied first:
    // entries already there stay unless the bundle has the same key.
    const CVString* value = bundle->GetString(keys[i]);
    if (value != nullptr) to.SetAt(keys[i], *value);
  }
}

void AddHeaders(const CHttpReqProtocol& req, CVHttpClient* client) {
  HttpForEachEntry(req.m_mapCustomParam, [client](const CVString& name, const CVString& value) {
    client->AddRequestHeader(name, value);
  });
}

}  // namespace

// ---- CHttpReqProtocol

CHttpReqProtocol::CHttpReqProtocol() { Reset(); }

// The members start from their in-class initialisers, then the assignment below fills them, so
// there is one list of fields to maintain instead of two.
CHttpReqProtocol::CHttpReqProtocol(const CHttpReqProtocol& other) { *this = other; }

// Copies field by field, so a new member must be added here and in Reset by hand; one forgotten
// here would silently be missing from each job and from each copy given to delegates.
CHttpReqProtocol& CHttpReqProtocol::operator=(const CHttpReqProtocol& other) {
  // Needed because CopyMap clears its target before reading the source: self-assignment would
  // empty both maps.
  if (this == &other) return *this;
  m_strReqUrl = other.m_strReqUrl;
  m_iReqMethod = other.m_iReqMethod;
  m_iReqTag = other.m_iReqTag;
  m_iResultCode = other.m_iResultCode;
  CopyMap(other.m_mapPostParam, m_mapPostParam);
  CopyMap(other.m_mapCustomParam, m_mapCustomParam);
  m_bUseGzip = other.m_bUseGzip;
  m_bUseZXProxy = other.m_bUseZXProxy;
  m_bSupportRange = other.m_bSupportRange;
  m_bKeepAlive = other.m_bKeepAlive;
  m_bRangeInUrl = other.m_bRangeInUrl;
  m_uiTimeOut = other.m_uiTimeOut;
  m_bDetect = other.m_bDetect;
  m_strUploadPath = other.m_strUploadPath;
  m_strUploadName = other.m_strUploadName;
  m_bMonitor = other.m_bMonitor;
  m_iMonitorAction = other.m_iMonitorAction;
  m_bNotifyPartial = other.m_bNotifyPartial;
  m_bNotifyRedirect = other.m_bNotifyRedirect;
  m_result = other.m_result;
  m_iResultLen = other.m_iResultLen;
  m_strRelocationUrl = other.m_strRelocationUrl;
  m_uiResponseDetail = other.m_uiResponseDetail;
  return *this;
}

CHttpReqProtocol::~CHttpReqProtocol() = default;

// Restores the same values as the in-class initialisers in the header; the two must be kept in
// step. Gzip, proxy, range and keep-alive start switched on, everything optional starts off.
void CHttpReqProtocol::Reset() {
  m_strReqUrl.Empty();
  m_iReqMethod = 0;
  m_iReqTag = 0;
  m_iResultCode = 0;
  m_mapPostParam.RemoveAll();
  m_mapCustomParam.RemoveAll();
  m_bUseGzip = 1;
  m_bUseZXProxy = 1;
  m_bSupportRange = 1;
  m_bKeepAlive = 1;
  m_bRangeInUrl = 0;
  m_uiTimeOut = 10000;
  m_bDetect = 0;
  m_strUploadPath.Empty();
  m_strUploadName.Empty();
  m_bMonitor = 0;
  m_iMonitorAction = 0;
  m_bNotifyPartial = 0;
  m_bNotifyRedirect = 0;
  m_result.clear();
  m_iResultLen = 0;
  m_strRelocationUrl.Empty();
  m_uiResponseDetail = 0;
}

// The pointer leads into m_result, so it is valid only until the result is replaced, the object is
// reset or assigned to, or it is destroyed. A delegate that needs the bytes after its callback
// must copy them.
void CHttpReqProtocol::GetReqResult(char*& data, int& len) {
  data = m_result.empty() ? nullptr : m_result.data();
  len = m_iResultLen;
}

int CHttpReqProtocol::SetReqResult(const char* data, int len) {
  // Cleared before anything can fail, so a refused or failed call leaves an empty result and
  // length 0, never the bytes of an earlier one.
  m_result.clear();
  m_iResultLen = 0;
  if (data == nullptr || len < 1) return 1;
  try {
    m_result.assign(data, data + len);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_iResultLen = len;
  return 1;
}

// Returns 0 and leaves out untouched when no redirect target has been recorded.
int CHttpReqProtocol::GetRelocationURL(CVString& out) const {
  if (m_strRelocationUrl.IsEmpty()) return 0;
  out = m_strRelocationUrl;
  return 1;
}

int CHttpReqProtocol::GetResPonseDetailInfo(unsigned int& out) const {
  out = m_uiResponseDetail;
  return 1;
}

// ---- CHttpEngineBuffer

CHttpEngineBuffer::CHttpEngineBuffer(const CHttpEngineBuffer& other) { *this = other; }

CHttpEngineBuffer& CHttpEngineBuffer::operator=(const CHttpEngineBuffer& other) {
  if (this == &other) return *this;
  // The copy gets 1024 spare bytes behind the source's whole block, but only the used bytes are
  // copied; the rest is zero.
  m_data.assign(other.m_data.size() + 1024, 0);
  if (other.m_uiUsed > 0) std::memcpy(m_data.data(), other.m_data.data(), other.m_uiUsed);
  m_uiUsed = other.m_uiUsed;
  return *this;
}

// Only makes room: the bytes count once the caller has written them and called AddUsed. For
// example, 100 bytes asked of an empty buffer with extra 1024 allocate 1124; with those 100 used,
// a request for 2000 exceeds the 1024 free and moves everything to a block of 2000 + 1024 + 100 =
// 3124. Growth invalidates pointers handed out earlier.
char* CHttpEngineBuffer::Reserved(unsigned int len, unsigned int extra) {
  if (len == 0) return nullptr;
  if (m_data.size() - m_uiUsed < len) {
    try {
      // Built beside the old block and swapped in only when complete, so running out of memory
      // here leaves the stored bytes and the used count as they were.
      std::vector<char> grown(static_cast<size_t>(len) + extra + m_uiUsed, 0);
      if (m_uiUsed > 0) std::memcpy(grown.data(), m_data.data(), m_uiUsed);
      m_data.swap(grown);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return m_data.data() + m_uiUsed;
}

char* CHttpEngineBuffer::Allocate(unsigned int len) {
  try {
    if (m_data.size() < len) m_data.assign(len, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  m_uiUsed = 0;
  return m_data.empty() ? nullptr : m_data.data();
}

void CHttpEngineBuffer::Release() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<char>().swap(m_data);
  m_uiUsed = 0;
}

// ---- CHttpEngine

CHttpEngine::CHttpEngine() {
  m_jobLock.Create();
  m_delegateLock.Create();
  // Registered before the instance is asked for, because the registry can only create components
  // it knows by name.
  CVComServer::ComRegist(CVString(kHttpClientPoolName), &IVHttpClientPoolFactory::CreateInstance);
  void* pool = nullptr;
  if (CVComServer::ComCreateInstance(CVString(kHttpClientPoolName),
                                     CVString(kHttpClientPoolInterface), &pool) == V_S_OK) {
    // If the pool cannot be created the pointer stays null; the engine still exists, but ReqGet
    // and ReqPost refuse every request with 0.
    m_pClientPool = static_cast<IVHttpClientPoolInterface*>(pool);
  }
}

CHttpEngine::~CHttpEngine() {
  // Jobs go first, while the pool is still held, because removing a job hands its client back to
  // the pool. The pool reference is dropped last for the same reason.
  RemoveHttpRequestJob(-1);
  {
    CVMutexGuard lock(m_delegateLock);
    m_arrDelegate.clear();
  }
  if (m_pClientPool != nullptr) m_pClientPool->Release();
}

VHRESULT CHttpEngine::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kHttpEngineInterface)) return V_E_NOINTERFACE;
  // The count starts at 0, so for a new engine this is the first reference, and it belongs to the
  // caller, who gives it up with Release.
  AddRef();
  *out = static_cast<IVHttpEngineInterface*>(this);
  return V_S_OK;
}

int CHttpEngine::AddRef() { return ++m_iRefCnt; }

int CHttpEngine::Release() {
  const int count = --m_iRefCnt;
  // The engine deletes itself here, so it must live on the heap and must not be touched after the
  // last Release; the count is returned from a local for that reason.
  if (count == 0) delete this;
  return count;
}

// Reads the list without locking; the caller holds m_delegateLock.
bool CHttpEngine::IsExistHttpCallback(Delegate* delegate) {
  return std::find(m_arrDelegate.begin(), m_arrDelegate.end(), delegate) != m_arrDelegate.end();
}

// Keeps the bare pointer without owning it, so the delegate must outlive the engine's last
// notification. A null or already listed delegate is not added, yet the call still returns 1; 0
// means the lock could not be taken.
int CHttpEngine::SetHttpCallback(Delegate* delegate) {
  if (!m_delegateLock.Lock()) return 0;
  if (delegate != nullptr && !IsExistHttpCallback(delegate)) m_arrDelegate.push_back(delegate);
  m_delegateLock.Unlock();
  return 1;
}

int CHttpEngine::SetHttpCallback(std::vector<Delegate*>& delegates) {
  for (Delegate* d : delegates) SetHttpCallback(d);
  return 1;
}

// Partial and redirect notification have no bundle key, so a request made from a bundle gets its
// body whole and has its redirects followed.
void CHttpEngine::Bundle2ReqProtocol(CVBundle& bundle, CHttpReqProtocol& req) {
  if (const CVString* url = bundle.GetString(CVString("url"))) req.m_strReqUrl = *url;
  req.m_iReqMethod = bundle.GetInt(CVString("reqtype"));
  const CVString* path = bundle.GetString(CVString("strpath"));
  req.m_strUploadPath = path != nullptr ? *path : CVString();
  // The form field of the upload has its own key; a path without a name
  // (or the reverse) is refused by CheckParams.
  const CVString* name = bundle.GetString(CVString("strname"));
  req.m_strUploadName = name != nullptr ? *name : CVString();
  BundleToMap(bundle.GetBundle(CVString("postparam")), req.m_mapPostParam);
  BundleToMap(bundle.GetBundle(CVString("customparam")), req.m_mapCustomParam);
  // These switches are assigned whatever the bundle holds, so the defaults set by Reset do not
  // survive: a caller who wants gzip or keep-alive must say so in the bundle.
  req.m_bUseGzip = bundle.GetBool(CVString("busegzip"));
  req.m_bUseZXProxy = bundle.GetBool(CVString("busezxproxy"));
  req.m_bSupportRange = bundle.GetBool(CVString("bsupportrange"));
  req.m_bKeepAlive = bundle.GetBool(CVString("bkeepalive"));
  req.m_bRangeInUrl = bundle.GetBool(CVString("brangeinurl"));
  req.m_bMonitor = bundle.GetBool(CVString("bmonitor"));
  req.m_iMonitorAction = bundle.GetInt(CVString("monitoraction"));
  const int timeout = bundle.GetInt(CVString("reqtimeout"));
  // A time-out of 0 counts as not given and leaves the 10000 set by Reset.
  if (timeout != 0) req.m_uiTimeOut = static_cast<unsigned int>(timeout);
  req.m_bDetect = bundle.GetBool(CVString("bdetect"));
}

int CHttpEngine::Request(CVBundle& bundle, int& id) {
  CHttpReqProtocol req;
  Bundle2ReqProtocol(bundle, req);
  return Request(req, id);
}

int CHttpEngine::Request(CHttpReqProtocol& req, int& id) {
  if (req.m_iReqMethod == 2) return ReqPost(req, id);
  if (req.m_iReqMethod == 1) return ReqGet(req, id);
  // Any other method is refused before an id is produced or a client borrowed.
  return 0;
}

// Returns 1 if a job was removed and 0 if none had this id, for instance because it has already
// finished. An id of -1 cancels every job of this engine.
int CHttpEngine::CancelRequest(int id) { return RemoveHttpRequestJob(id); }

int CHttpEngine::CancelRequest(std::vector<int>& ids) {
  for (int id : ids) CancelRequest(id);
  return 1;
}

int CHttpEngine::ProduceID(int& id) {
  id = ids().Next();
  return 1;
}

int CHttpEngine::GetJobCount() {
  CVMutexGuard lock(m_jobLock);
  return static_cast<int>(m_arrJob.size());
}

// May change the caller's description, since the upload path is rewritten in place: "a\b.bin"
// becomes "a/b.bin".
int CHttpEngine::CheckParams(CHttpReqProtocol& req) {
  if (req.m_strReqUrl.IsEmpty()) return 0;
  // Upload path and form field name must be both present or both absent; the comparison is true
  // when exactly one of them is empty.
  if (req.m_strUploadPath.IsEmpty() != req.m_strUploadName.IsEmpty()) return 0;
  // Paths written with backslashes are opened with forward slashes.
  if (!req.m_strUploadPath.IsEmpty()) req.m_strUploadPath.Replace('\\', '/');
  return 1;
}

// On 0 nothing was listed and the client still belongs to the caller, who must return it to the
// pool. On 1 the job holds it, and only RemoveHttpRequestJob gives it back.
int CHttpEngine::AddToHttpRequestJobList(int id, CVHttpClient* client,
                                         const CHttpReqProtocol& req) {
  if (id < 1 || client == nullptr) return 0;
  CHttpEngineJob job;
  job.m_iJobID = id;
  job.m_pHttpClient = client;
  job.m_protocol = req;
  CVMutexGuard lock(m_jobLock);
  m_arrJob.push_back(std::move(job));
  return 1;
}

int CHttpEngine::ReqGet(CHttpReqProtocol& req, int& id) {
  if (m_pClientPool == nullptr || !CheckParams(req)) return 0;
  int newId = 0;
  if (!ProduceID(newId)) return 0;
  CVHttpClient* client = m_pClientPool->GetHttpClient();
  if (client == nullptr) return 0;
  // The client comes from a pool and may have served another request, so its old headers are
  // cleared before this request's are added.
  client->ClearRequestHeader();
  client->SetRequestType(kEngineRequestType);
  client->AttachHttpEventObserver(this);
  client->SetUseGzip(req.m_bUseGzip);
  client->SetUseZXProxy(req.m_bUseZXProxy);
  client->SetTimeOut(req.m_uiTimeOut);
  client->SetSupportRange(req.m_bSupportRange, CVHttpClientPool::kRangeBlockSize);
  client->SetKeepAlive(req.m_bKeepAlive);
  client->SetRangeInUrl(req.m_bRangeInUrl);
  client->SetNeedDetailErrMSG(1);
  client->SetRecordDetailProcess(1);
  AddHeaders(req, client);
  // The job is listed before the request is sent, because events come on another thread and may
  // arrive before RequestGet returns; Update drops an event that has no job.
  if (!AddToHttpRequestJobList(newId, client, req)) {
    m_pClientPool->ReleaseHttpClient(client);
    return 0;
  }
  CVString url = req.m_strReqUrl;
  if (!client->RequestGet(url, static_cast<unsigned int>(newId), 1, 1)) {
    // The client now belongs to the job, so removing the job is what returns it; releasing it here
    // as well would return it twice.
    RemoveHttpRequestJob(newId);
    return 0;
  }
  // Written only on success; after a refusal the caller's id keeps its old value.
  id = newId;
  return 1;
}

int CHttpEngine::ReqPost(CHttpReqProtocol& req, int& id) {
  if (m_pClientPool == nullptr || !CheckParams(req)) return 0;
  int newId = 0;
  if (!ProduceID(newId)) return 0;
  CVHttpClient* client = m_pClientPool->GetHttpClient();
  if (client == nullptr) return 0;
  // Form fields and data left from an earlier use of the pooled client would otherwise be sent
  // with this request.
  client->ClearPostParam();
  client->ClearPostData();
  client->ClearRequestHeader();
  client->SetRequestType(kEngineRequestType);
  client->AttachHttpEventObserver(this);
  client->SetNeedDetailErrMSG(1);
  client->SetUseGzip(req.m_bUseGzip);
  client->SetTimeOut(req.m_uiTimeOut);
  client->SetKeepAlive(req.m_bKeepAlive);
  client->SetRecordDetailProcess(1);
  HttpForEachEntry(req.m_mapPostParam, [client](const CVString& name, const CVString& value) {
    client->AddPostParam(name, value);
  });
  AddHeaders(req, client);
  if (!req.m_strUploadPath.IsEmpty() && !req.m_strUploadName.IsEmpty()) {
    client->AddPostFile(req.m_strUploadName, req.m_strUploadPath,
                        CVString("application/octet-stream"));
  }
  // As in ReqGet, the job must be listed before the request goes out, and from then on the client
  // is returned through the job.
  if (!AddToHttpRequestJobList(newId, client, req)) {
    m_pClientPool->ReleaseHttpClient(client);
    return 0;
  }
  CVString url = req.m_strReqUrl;
  if (!client->RequestPost(url, static_cast<unsigned int>(newId), 1)) {
    RemoveHttpRequestJob(newId);
    return 0;
  }
  id = newId;
  return 1;
}

// Works in two steps: matching jobs are moved to a local list under the lock, then their clients
// are cancelled and returned with the lock free. An event that arrives in between finds no job and
// is ignored, and because a job is taken out only once, its client is returned only once even when
// two threads cancel the same id.
int CHttpEngine::RemoveHttpRequestJob(int id) {
  std::vector<CHttpEngineJob> taken;
  if (!m_jobLock.Lock()) return 0;
  for (auto it = m_arrJob.begin(); it != m_arrJob.end();) {
    if (id == -1 || it->m_iJobID == id) {
      taken.push_back(std::move(*it));
      it = m_arrJob.erase(it);
    } else {
      ++it;
    }
  }
  m_jobLock.Unlock();
  for (CHttpEngineJob& job : taken) {
    if (job.m_pHttpClient == nullptr) continue;
    job.m_pHttpClient->CancelRequest();
    if (m_pClientPool != nullptr) m_pClientPool->ReleaseHttpClient(job.m_pHttpClient);
  }
  return taken.empty() ? 0 : 1;
}

// Client and id must both match. Clients are reused, so a late event of a finished request can
// come from a client that now serves another job, and only the id tells them apart. The pointer
// leads into m_arrJob and is valid only while the lock is held, as adding or erasing jobs moves
// the elements.
CHttpEngineJob* CHttpEngine::IsHttpChannelCallback(void* sender, const tag_MessageExtParam& ext) {
  if (ext.iReqType != kEngineRequestType) return nullptr;
  for (CHttpEngineJob& job : m_arrJob) {
    if (job.m_pHttpClient == sender && job.m_iJobID == ext.iReqID) return &job;
  }
  return nullptr;
}

// Each delegate is told of every request of the engine, not just its own, and must pick its events
// by id. All of them get the same req object in turn, so a change made by one is seen by the next.
void CHttpEngine::Notify(unsigned int event, CHttpReqProtocol& req, int id) {
  CVMutexGuard lock(m_delegateLock);
  for (size_t i = 0; i < m_arrDelegate.size(); ++i) m_arrDelegate[i]->Update(event, req, id);
}

void CHttpEngine::FailJob(void* sender, const tag_MessageExtParam& ext, unsigned int event,
                          int code) {
  CHttpReqProtocol copy;
  {
    CVMutexGuard lock(m_jobLock);
    CHttpEngineJob* job = IsHttpChannelCallback(sender, ext);
    if (job == nullptr) return;
    // The job may be removed by another thread once the lock is released, so the delegates work on
    // a copy.
    copy = job->m_protocol;
  }
  copy.m_iResultCode = code;
  Notify(event, copy, ext.iReqID);
  RemoveHttpRequestJob(ext.iReqID);
}

int CHttpEngine::Update(void* sender, unsigned int event, void* data, unsigned int len,
                        const tag_MessageExtParam& ext) {
  auto* client = static_cast<CVHttpClient*>(sender);
  switch (event) {
    case ev::HTTP_EVT_DATA: {
      // Chunks of a gzip response are skipped, also in partial mode; for such a response only the
      // data that comes with HTTP_EVT_COMPLETE is used.
      if (len < 1 || client->IsHttpResponseUseGzip()) break;
      CHttpReqProtocol copy;
      bool stored = true;
      {
        CVMutexGuard lock(m_jobLock);
        CHttpEngineJob* job = IsHttpChannelCallback(sender, ext);
        if (job == nullptr) break;
        job->m_protocol.m_uiResponseDetail =
            static_cast<unsigned int>(client->GetResContentTotalSize());
        copy = job->m_protocol;
        // With partial notification the chunk goes straight to the delegates and the job's buffer
        // stays empty; otherwise it is appended there until completion.
        if (!copy.m_bNotifyPartial) {
          char* at = job->m_buffer.Reserved(len, 1024);
          if (at == nullptr) {
            // Only noted here: reporting the failure and removing the job both have to wait until
            // the job lock is released.
            stored = false;
          } else {
            std::memcpy(at, data, len);
            job->m_buffer.AddUsed(len);
          }
        }
      }
      if (copy.m_bNotifyPartial) {
        copy.SetReqResult(static_cast<const char*>(data), static_cast<int>(len));
        copy.m_iResultCode = HTTP_ENGINE_PARTIAL;
        Notify(HTTP_ENGINE_PARTIAL, copy, ext.iReqID);
      } else if (!stored) {
        copy.m_iResultCode = kHttpEngineStoreFailed;
        Notify(HTTP_ENGINE_FAILED, copy, ext.iReqID);
        RemoveHttpRequestJob(ext.iReqID);
      }
      break;
    }
    case ev::HTTP_EVT_COMPLETE: {
      CHttpReqProtocol copy;
      unsigned int outcome = HTTP_ENGINE_COMPLETE;
      {
        CVMutexGuard lock(m_jobLock);
        CHttpEngineJob* job = IsHttpChannelCallback(sender, ext);
        if (job == nullptr) break;
        job->m_protocol.m_uiResponseDetail =
            static_cast<unsigned int>(client->GetResContentTotalSize());
        copy = job->m_protocol;
        const int status = client->GetResStatus();
        // Status 0 passes along with 200 and 206. Any other, such as 404, ends the request with
        // event 1060 and result code 1021, and the body is not handed over.
        if (status != 0 && status != 200 && status != 206) {
          outcome = HTTP_ENGINE_FAILED;
          copy.m_iResultCode = kHttpEngineBadStatus;
        } else if (copy.m_bNotifyPartial) {
          // In partial mode the last piece comes with 1063 instead of a further 1062, so the owner
          // must append this result too.
          copy.SetReqResult(static_cast<const char*>(data), static_cast<int>(len));
          copy.m_iResultCode = 0;
        } else {
          // The final event may carry the last bytes of the body. For example, chunks of 300 and
          // 200 followed by a completion with 50 give a result of 550 bytes. With no bytes at all
          // the request still completes, with an empty result.
          if (len > 0) {
            char* at = job->m_buffer.Reserved(len, 1024);
            if (at == nullptr) {
              outcome = HTTP_ENGINE_FAILED;
              copy.m_iResultCode = kHttpEngineStoreFailed;
            } else {
              std::memcpy(at, data, len);
              job->m_buffer.AddUsed(len);
            }
          }
          if (outcome == HTTP_ENGINE_COMPLETE) {
            copy.SetReqResult(job->m_buffer.GetData(), static_cast<int>(job->m_buffer.GetUsed()));
            copy.m_iResultCode = 0;
          }
        }
      }
      Notify(outcome, copy, ext.iReqID);
      RemoveHttpRequestJob(ext.iReqID);
      break;
    }
    case ev::HTTP_EVT_NET_ERROR:
    case ev::HTTP_EVT_SEND_ERROR:
    case ev::HTTP_EVT_RECV_ERROR:
    case ev::HTTP_EVT_ALLOC_ERROR:
    case ev::HTTP_EVT_RANGE_UNSUPPORTED:
    case ev::HTTP_EVT_TIMEOUT:
    case ev::HTTP_EVT_DNS_ERROR:
    case ev::HTTP_EVT_TLS_ERROR:
      // The client's event number becomes the result code, so the delegate can tell these failures
      // apart although they share event 1061. The time-outs below do the same under 1060.
      FailJob(sender, ext, HTTP_ENGINE_NETWORK_FAILED, static_cast<int>(event));
      break;
    case ev::HTTP_EVT_CONNECT_TIMEOUT:
    case ev::HTTP_EVT_SEND_TIMEOUT:
    case ev::HTTP_EVT_RECV_TIMEOUT:
    case ev::HTTP_EVT_DNS_TIMEOUT:
    case ev::HTTP_EVT_TLS_TIMEOUT:
      FailJob(sender, ext, HTTP_ENGINE_FAILED, static_cast<int>(event));
      break;
    case ev::HTTP_EVT_NETWORK_UP: client->RepeatLastReq(0, 0); break;
    case ev::HTTP_EVT_REDIRECT: {
      CHttpReqProtocol copy;
      bool report = false;
      {
        CVMutexGuard lock(m_jobLock);
        CHttpEngineJob* job = IsHttpChannelCallback(sender, ext);
        if (job == nullptr) break;
        // Whatever was gathered so far belongs to the redirecting response; left in place, it
        // would stand in front of the body of the next one.
        job->m_protocol.SetReqResult(nullptr, 0);
        job->m_buffer.Release();
        job->m_protocol.m_uiResponseDetail = 0;
        CVString location;
        client->GetLastReq(1, location);
        job->m_protocol.m_strRelocationUrl = location;
        report = job->m_protocol.m_bNotifyRedirect != 0;
        if (report) copy = job->m_protocol;
      }
      if (report) {
        // When redirects are reported the engine does not follow them. The job stays listed with
        // its client until it is cancelled or a later event ends it.
        copy.m_iResultCode = ev::HTTP_EVT_REDIRECT;
        Notify(HTTP_ENGINE_REDIRECT, copy, ext.iReqID);
      } else {
        // Called after the lock is released; job and id stay the same, so the events of the
        // repeated request still find this job.
        client->RepeatLastReq(1, 0);
      }
      break;
    }
    default: break;
  }
  return 1;
}

// On success the caller owns the one reference that QueryInterface took. If that fails the count
// is still 0, so the engine is deleted directly instead of released.
VHRESULT IVHttpEngineFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr || iid != CVString(kHttpEngineInterface)) return V_E_NOINTERFACE;
  auto* engine = new (std::nothrow) CHttpEngine();
  if (engine == nullptr) return V_E_UNEXPECTED;
  const VHRESULT result = engine->QueryInterface(iid, out);
  if (result != V_S_OK) {
    delete engine;
    *out = nullptr;
  }
  return result;
}

}  // namespace _korva_framework
