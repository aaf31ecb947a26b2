/*
 * Runs HTTP requests for one owner over a set of connections. RequestGet and RequestPost check the
 * URL and hand it to Enqueue, which either queues a job with the process-wide job manager or makes
 * the URL pending on the connections directly. RequestGetInternal and RequestPostInternal then
 * cancel what is running, choose the proxy, build the request from the client's settings, headers
 * and post data, and execute it on the first connection. Init must have created the connections
 * before that. Separate locks guard the pending URL, headers, post fields, observers, log and
 * received content.
 */
#include "engine/system/http/CVHttpClient.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVException.h"
#include "engine/system/CVRequestJobManager.h"
#include "engine/system/http/CVHttpGet.h"
#include "engine/system/http/CVHttpPost.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/http_endpoints.h"
#include "engine/system/http/http_map_each.h"
#include "engine/system/http/http_text.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {
namespace vi_map {

// Starts at 0, so Accept refuses requests until StartSocketProc sets it; Stop clears it again.
std::atomic<int> httpEnable{0};

std::atomic<int> CVHttpClient::m_bRequestJobManEnable{1};
std::atomic<int> CVHttpClient::m_bHttpsEnable{1};
// CloudUpdate writes 0 for disabled, 1 for "cdn" and 2 for "light". SetProxyOf tests only whether
// it is non-zero.
std::atomic<int> CVHttpClient::m_iProxyType{2};
std::atomic<int> CVHttpClient::m_bLightEnable{0};
std::atomic<int> CVHttpClient::sSendConnectedMsg{0};

namespace {

constexpr int kDefaultBlockSize = 204800;

const unsigned short* W(const char16_t* s) { return HttpW(s); }

// The light proxy address ("127.0.0.1:port"), shared by every client.
struct LightProxy {
  std::mutex mutex;
  CVString address;
};

// The object is built on the first call, which C++ makes thread-safe, so it does not depend on the
// order in which other globals are set up.
LightProxy& lightProxy() {
  static LightProxy p;
  return p;
}

// Request types that may go through the light proxy.
const char* const kLightTypes[] = {"qt=s&",  "qt=kr2",      "qt=cars",      "qt=walk2",
                                   "qt=bus", "qt=walkplan", "qt=multinavi", "qt=rgc"};

// True when `text` occurs in `url` at a position after its first character.
bool FoundAfterFirst(const CVString& url, const CVString& text) {
  // With no map host to look for, nothing counts as found, and SetProxyOf falls back to the
  // ordinary proxy.
  if (text.IsEmpty()) return false;
  return url.Find(static_cast<const unsigned short*>(text), 1) >= 1;
}

bool StartsWithNoCase(const CVString& s, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return s.GetLength() >= n && s.Left(n).CompareNoCase(prefix) == 0;
}

}  // namespace

CVHttpClient::CVHttpClient() {
  m_bufferLock.Create();
  m_pendingLock.Create();
  m_headerLock.Create();
  m_observerLock.Create();
  m_postLock.Create();
  m_logLock.Create();
  CVHttpSocket::CreateSocketMan();
}

// Jobs go first, then the connections, and only then the observers, headers and post data that
// requests make use of.
CVHttpClient::~CVHttpClient() {
  // The job queue must not start a request on a client that is going away.
  CVRequestJob job(this, CVString());
  g_RequestJobMan.RemoveAllRequestJobs(job);
  if (m_bInited) UnInit();
  {
    CVMutexGuard lock(m_observerLock);
    m_observers.clear();
  }
  ClearRequestHeader();
  ClearPostParam();
  m_arrPostData.clear();
  m_arrRangeStart.clear();
  m_mapSocketRange.clear();
}

// Returns 1 only when every requested connection started. If 3 are asked for and one fails, the
// result is 0 and an error is recorded, but the client is initialized and works with the other 2.
// A second call without UnInit in between returns 0 and changes nothing.
int CVHttpClient::Init(int iSocketCnt, int iRangeBlockSize) {
  if (iSocketCnt < 1 || iRangeBlockSize < 1 || m_bInited) return 0;
  UnInit();
  m_iSocketCnt = 0;
  // Range mode follows the number asked for. RequestGetInternal tests m_iSocketCnt again, so a
  // client left with a single connection still sends plain requests.
  if (iSocketCnt >= 2) {
    m_bSupportRange = 1;
    if (m_bUseZXProxy) m_bKeepAlive = 1;
  }
  m_iRangeBlockSize = iRangeBlockSize;
  for (int i = 0; i < iSocketCnt; ++i) {
    auto socket = std::make_unique<CVHttpSocket>();
    // A connection that could not start is left out: using it later would
    // touch a socket that was never set up.
    if (!socket->Init()) continue;
    // Settings made before Init exist only in the members, so each new connection has to be given
    // them here.
    socket->SetCallBackFunc(&CVHttpClient::HTTPSocketCallBack, this);
    socket->SetTimeOut(m_uiTimeOut);
    socket->SetKeepAlive(m_bKeepAlive);
    socket->SetRecordDetail(m_bRecordDetailProcess);
    m_pSockets.push_back(std::move(socket));
    ++m_iSocketCnt;
  }
  if (m_iSocketCnt != iSocketCnt) {
    CVException::SetLastError(CVString("Error: iSocketCnt != m_iSocketCnt"), "http", __FILE__,
                              __LINE__);
  }
  // Ranges are recorded by connection pointer, so entries from earlier connections must not
  // survive into the new set.
  m_arrRangeStart.clear();
  m_mapSocketRange.clear();
  m_mapFirstResHeader.RemoveAll();
  m_bInited = 1;
  // The socket thread ends with the last connection of the process (a pool
  // released by its last user takes every client with it). A client made
  // after that, while requests are enabled, would queue requests nobody
  // sends, so it brings the thread back.
  if (m_iSocketCnt > 0 && httpEnable.load() != 0) {
    if (CVSocketMan* manager = CVHttpSocket::GetSocketMan()) manager->StartSocketProc();
  }
  return m_iSocketCnt == iSocketCnt ? 1 : 0;
}

// Settings, headers and observers stay, so a later Init gives its new connections the same
// time-out and keep-alive. Returns 0 when the client is not initialized.
int CVHttpClient::UnInit() {
  if (!m_bInited) return 0;
  // No queued start may reach the connections about to go.
  g_RequestJobMan.RemoveAllRequestJobs(CVRequestJob(this, CVString()));
  for (auto& socket : m_pSockets) socket->UnInit();
  m_pSockets.clear();
  m_iSocketCnt = 0;
  m_bInited = 0;
  return 1;
}

// ---- settings

void CVHttpClient::SetTimeOut(unsigned int ms) {
  m_uiTimeOut = ms;
  for (auto& socket : m_pSockets) socket->SetTimeOut(ms);
}

void CVHttpClient::SetKeepAlive(int on) {
  m_bKeepAlive = on;
  for (auto& socket : m_pSockets) socket->SetKeepAlive(on);
}

void CVHttpClient::SetSupportRange(int on, int blockSize) {
  m_bSupportRange = on;
  m_iRangeBlockSize = blockSize;
}

// Switching on also sets m_bUseZXProxyDefault, which switching off leaves alone; that is how
// RequestGet knows it may turn the proxy on again when range detection allows it. Each switch-on
// puts the proxy type back to 0, and with more than one connection it forces keep-alive, which
// stays on after a switch-off.
void CVHttpClient::SetUseZXProxy(int v) {
  if (v) {
    m_bUseZXProxyDefault = 1;
    m_bUseZXProxy = v;
    if (m_iSocketCnt > 1) m_bKeepAlive = 1;
    for (auto& socket : m_pSockets) socket->SetKeepAlive(m_bKeepAlive);
    m_iZXProxyType = 0;
  } else {
    m_bUseZXProxy = 0;
    for (auto& socket : m_pSockets) socket->SetKeepAlive(m_bKeepAlive);
  }
}

// Works only while the proxy is on, and has to come after SetUseZXProxy(1), which resets the type.
// The value becomes the rc parameter in GenerateZXProxyUrl.
int CVHttpClient::SetZXProxyType(int t) {
  if (t < 0 || t > 2 || !m_bUseZXProxy) return 0;
  m_iZXProxyType = t;
  return 1;
}

void CVHttpClient::SetMaxReadFailedCnt(int n) {
  if (n >= 0) m_iMaxReadFailedCnt = n;
}

void CVHttpClient::SetRecordDetailProcess(int on) {
  m_bRecordDetailProcess = on;
  for (auto& socket : m_pSockets) socket->SetRecordDetail(on);
}

int CVHttpClient::SetHostName(const CVString& name) {
  if (name.IsEmpty()) return 0;
  m_strHostName = name;
  return 1;
}

CVString CVHttpClient::GetHostName() const { return m_strHostName; }

// Only stores the values; the next RequestGet applies them if iEnable is set. For iRange, 1 turns
// ranges on, -1 leaves them as they are and other values turn them off. For iGzip, -1 leaves the
// setting alone and other values replace it.
int CVHttpClient::SetDetectState(int iEnable, int iRange, int iGzip, int iReserved) {
  m_iDetectEnable = iEnable;
  m_iDetectRange = iRange;
  m_iDetectGzip = iGzip;
  m_iDetectReserved = iReserved;
  return 1;
}

// ---- headers and post data

void CVHttpClient::AddRequestHeader(const CVString& name, const CVString& value) {
  // A header that could break the request's framing is ignored like an empty name.
  if (name.IsEmpty() || !HttpIsHeaderName(name) || !HttpIsValueSafe(value)) return;
  CVMutexGuard lock(m_headerLock);
  m_mapReqHeader.SetAt(name, value);
}

void CVHttpClient::ClearRequestHeader() {
  CVMutexGuard lock(m_headerLock);
  m_mapReqHeader.RemoveAll();
}

int CVHttpClient::GetRequestHeaderCount() {
  CVMutexGuard lock(m_headerLock);
  return m_mapReqHeader.GetCount();
}

void CVHttpClient::AddPostParam(const CVString& name, const CVString& value) {
  if (name.IsEmpty()) return;
  CVMutexGuard lock(m_postLock);
  m_mapPostParam.SetAt(name, value);
}

void CVHttpClient::ClearPostParam() {
  CVMutexGuard lock(m_postLock);
  m_mapPostParam.RemoveAll();
}

void CVHttpClient::AddPostFile(const CVString& name, const CVString& path,
                               const CVString& contentType) {
  if (name.IsEmpty() || path.IsEmpty()) return;
  m_arrPostData.emplace_back(name, path, contentType);
}

void CVHttpClient::AddPostBinData(const CVString& name, unsigned char* data, int len) {
  // Null data must be refused: BuildHttpRequest treats an item without a data pointer as a file.
  if (len < 1 || data == nullptr || name.IsEmpty()) return;
  m_arrPostData.emplace_back(name, data, len);
}

// ---- requests

void CVHttpClient::RestartLog() {
  m_uiLastActiveTick = VSysTick();
  m_iRepeatCnt = 0;
  CVMutexGuard lock(m_logLock);
  m_bundleLog.Clear();
  m_bundleProgress.Clear();
  m_bundleLog.SetInt(CVString("range"), m_bSupportRange ? 1 : 0);
  m_bundleLog.SetInt(CVString("scnt"), m_iSocketCnt);
  m_bundleLog.SetInt(CVString("gzip"), m_bUseGzip ? 1 : 0);
  // The count of bytes sent so far is parked in the log, and GetHttpLog later subtracts it to get
  // the bytes sent since this point.
  m_bundleLog.SetDouble(CVString("befReqData"), CVHttpSocket::GetSendDataCount());
  // RecordProgress takes m_logLock again while it is held here, so this relies on a lock that its
  // own thread can re-enter.
  RecordProgress("socketreqtm");
}

void CVHttpClient::RecordProgress(const char* key) {
  CVString text;
  text.Format(W(u"%lu"), static_cast<unsigned long>(VSysTick()));
  CVMutexGuard lock(m_logLock);
  m_bundleProgress.SetString(CVString(key), text);
}

void CVHttpClient::QueueJob(const CVString& url) {
  // A newer request replaces one still waiting. A running one keeps its job,
  // so that its end removes that job and not this one.
  CVRequestJob old(this, CVString());
  g_RequestJobMan.RemoveWaitingRequestJob(old);
  // Set before the job is added. The start of a job clears the flag through CancelRequest, so
  // setting it afterwards could leave it at 1 for a job that has already begun.
  m_bJobQueued = 1;
  CVRequestJob job(this, url);
  g_RequestJobMan.AddRequestJob(job);
}

void CVHttpClient::MakePending(const CVString& url, bool allSockets) {
  if (CVSocketMan* man = CVHttpSocket::GetSocketMan()) {
    const int status = man->GetConnectStatus();
    if (status != 1 && status != 2) {
      EventNotify(m_eHttpType, HTTP_EVT_NET_ERROR, m_iReqType, m_iPendingReqID, nullptr, 0);
    }
  }
  // Reset before the URL is visible to the socket thread, and never under
  // the pending lock (the socket thread takes the buffer lock first).
  InitHttpContentAndFlag(nullptr);
  {
    CVMutexGuard lock(m_pendingLock);
    m_strPendingUrl = url;
  }
  // GET offers the URL to every connection; POST passes allSockets as false, so only the first one
  // gets it.
  for (auto& socket : m_pSockets) {
    socket->AddRequest(url);
    if (!allSockets) break;
  }
}

int CVHttpClient::RequestGet(CVString& url, unsigned int id, int iFlag, int bNewLog) {
  // A new log restarts the figures that GetSocketDataSize and GetSocketDataStatus combine. A
  // repeat that keeps its log lets them run on.
  if (bNewLog) {
    for (auto& socket : m_pSockets) {
      socket->SetReceivedTotal(0);
      socket->SetLastParseResult(0);
    }
  }
  if (!Accept(url)) return 0;
  if (m_iDetectEnable) {
    // Detection overrides the range settings on each GET: 1 selects blocks of 204800 bytes and
    // brings the proxy back if it was ever switched on, while anything but 1 and -1 switches
    // ranges and proxy off together.
    if (m_iDetectRange == 1) {
      m_bSupportRange = 1;
      m_iRangeBlockSize = kDefaultBlockSize;
      if (m_bUseZXProxyDefault) SetUseZXProxy(1);
    } else if (m_iDetectRange != -1) {
      m_bSupportRange = 0;
      m_iRangeBlockSize = kDefaultBlockSize;
      m_bUseZXProxy = 0;
      for (auto& socket : m_pSockets) socket->SetKeepAlive(m_bKeepAlive);
    }
    if (m_iDetectGzip != -1) m_bUseGzip = m_iDetectGzip;
  }
  // Type and flag must be in place before Enqueue, because the request may start on another thread
  // straight away.
  m_eHttpType = EN_HTTP_GET;
  m_iReqFlag = iFlag;
  Enqueue(url, id, true, bNewLog);
  return 1;
}

int CVHttpClient::RequestPost(CVString& url, unsigned int id, int bNewLog) {
  if (!Accept(url)) return 0;
  m_eHttpType = EN_HTTP_POST;
  Enqueue(url, id, false, bNewLog);
  return 1;
}

// Edits the caller's own string: with https switched off, the caller sees the http URL too, and
// that is the one queued. Returns 0 for an empty URL or while httpEnable is 0, and then nothing is
// queued.
int CVHttpClient::Accept(CVString& url) {
  if (url.IsEmpty()) return 0;
  if (!m_bHttpsEnable) {
    url.Replace(W(u"https://"), W(u"http://"));
    url.Replace(W(u"HTTPS://"), W(u"HTTP://"));
  }
  return httpEnable ? 1 : 0;
}

void CVHttpClient::Enqueue(const CVString& url, unsigned int id, bool allSockets, int bNewLog) {
  // A request by the owner starts the redirect count over; RepeatLastReq raises the flag around
  // its call to keep the count.
  if (!m_bFollowingRedirect) m_iRedirectCnt = 0;
  // The id is in place before the request can start on another thread.
  m_iPendingReqID = static_cast<int>(id);
  if (m_bRequestJobManEnable) {
    QueueJob(url);
  } else {
    MakePending(url, allSockets);
  }
  if (bNewLog) RestartLog();
}

// Puts the URL straight on every connection, past Accept and the job queue, so httpEnable and the
// https switch play no part here. As in MakePending, the content state is reset before the URL
// becomes visible.
int CVHttpClient::Request(const CVString& url) {
  InitHttpContentAndFlag(nullptr);
  {
    CVMutexGuard lock(m_pendingLock);
    m_strPendingUrl = url;
  }
  for (auto& socket : m_pSockets) socket->AddRequest(url);
  return 1;
}

// A job that merely waits in the queue does not count here, whereas IsBusy does count it.
bool CVHttpClient::IsRequestJobIsRunning() {
  if (m_bStarting) return true;
  {
    CVMutexGuard lock(m_pendingLock);
    if (!m_strPendingUrl.IsEmpty()) return true;
  }
  for (auto& socket : m_pSockets) {
    if (socket->IsBusy()) return true;
  }
  return false;
}

int CVHttpClient::IsRequestJobIsRunning(CVHttpSocket* socket) {
  if (socket != nullptr) return socket->IsBusy() ? 1 : 0;
  return IsRequestJobIsRunning() ? 1 : 0;
}

// The light proxy is used only if proxying is on, no ordinary proxy is set, the light switch is on
// and an address is known, and the URL holds both the map host and one of kLightTypes. Otherwise
// the connection gets m_strProxyName, which may be empty. BeginRequest has to refresh that name
// first.
void CVHttpClient::SetProxyOf(CVHttpSocket* socket, const CVString& url) {
  bool light = false;
  if (m_iProxyType && m_strProxyName.IsEmpty() && m_bLightEnable) {
    const CVString lightAddress = GetLightProxy();
    if (!lightAddress.IsEmpty() && FoundAfterFirst(url, HttpMapClientHost())) {
      for (const char* type : kLightTypes) {
        if (url.Find(type, 1) >= 1) {
          light = true;
          break;
        }
      }
    }
    if (light) {
      socket->SetProxy(lightAddress);
      return;
    }
  }
  socket->SetProxy(m_strProxyName);
}

// Cancels everything on this client, including a pending URL, before the new request starts, and
// records the URL for RepeatLastReq. The proxy name is read from the manager each time, so a
// changed proxy takes effect with the next request. Returns null when there are no connections.
CVHttpSocket* CVHttpClient::BeginRequest(const CVString& url, bool mayUseLightProxy) {
  CancelRequest(static_cast<CVHttpSocket*>(nullptr));
  m_strLastUrl = url;
  if (m_pSockets.empty()) return nullptr;
  CVHttpSocket* first = Socket(0);
  if (CVSocketMan* man = CVHttpSocket::GetSocketMan()) {
    m_strProxyName = man->GetProxyName();
    if (mayUseLightProxy) {
      SetProxyOf(first, url);
    } else {
      first->SetProxy(m_strProxyName);
    }
  }
  return first;
}

int CVHttpClient::RequestGetInternal(const CVString& url) {
  CVHttpSocket* first = BeginRequest(url, true);
  if (first == nullptr) return 0;
  CVHttpGet req;
  int built;
  std::int64_t firstEnd = 0;
  const bool ranged = m_iSocketCnt >= 2 && m_bSupportRange;
  if (ranged) {
    CVString range;
    {
      CVMutexGuard lock(m_headerLock);
      if (!m_mapReqHeader.Lookup(W(u"Range"), range)) range.Empty();
    }
    m_iRangeBegin = 0;
    m_iRangeEnd = 0;
    if (!range.IsEmpty()) {
      // "bytes=1000-5000" gives a begin of 1000 and an end of 5000. With nothing after the dash,
      // as in "bytes=1000-", the end stays 0.
      const int eq = range.Find('=');
      if (eq >= 0) m_iRangeBegin = _wtoi(range.GetBuffer(0) + eq + 1);
      const int dash = range.Find('-');
      if (dash >= 0) m_iRangeEnd = _wtoi(range.GetBuffer(0) + dash + 1);
    }
    // The end is inclusive: a begin of 1000 with blocks of 204800 ends at 205799. The sum is done
    // in 64 bits and capped at INT_MAX, so a begin near the top of the int range cannot overflow.
    firstEnd = std::min<std::int64_t>(
        INT_MAX, static_cast<std::int64_t>(m_iRangeBegin) + m_iRangeBlockSize - 1);
    built = BuildHttpRequest(req, url, m_iRangeBegin, static_cast<int>(firstEnd));
  } else {
    built = BuildHttpRequest(req, url, -1, -1);
  }
  if (built && first->Execute(req)) {
    if (ranged) {
      // An older entry of this connection is removed first so that it is not listed twice.
      EraseSocketRange(first);
      m_mapSocketRange.push_back({first, m_iRangeBegin, firstEnd, 0});
    }
    return 1;
  }
  // A failed build or Execute is reported to the observers here. Without any connection the method
  // has already returned 0 and sent no event.
  EventNotify(m_eHttpType, HTTP_EVT_NET_ERROR, m_iReqType, m_iPendingReqID, nullptr, 0);
  return 0;
}

// A POST is never split into ranges and never takes the light proxy; the two -1 values leave out
// the Range header.
int CVHttpClient::RequestPostInternal(const CVString& url) {
  CVHttpSocket* first = BeginRequest(url, false);
  if (first == nullptr) return 0;
  CVHttpPost req;
  if (BuildHttpRequest(req, url, -1, -1) && first->Execute(req)) return 1;
  EventNotify(m_eHttpType, HTTP_EVT_NET_ERROR, m_iReqType, m_iPendingReqID, nullptr, 0);
  return 0;
}

int CVHttpClient::BuildHttpRequest(CVHttpRequestBase& req, const CVString& url, int iRangeFrom,
                                   int iRangeTo) {
  CVString target = url;
  if (m_iSocketCnt >= 2 && m_bSupportRange && m_bUseZXProxy && m_eHttpType == EN_HTTP_GET) {
    if (!GenerateZXProxyUrl(url)) return 0;
    target = m_strZXProxyUrl;
  }
  // The URL has to be set first, since the host and port used for X-Online-Host below are read
  // back from the request.
  if (!req.SetUrl(target, m_strHostName)) return 0;
  if (m_bRangeInUrl) req.SetRangeInUrl(m_bRangeInUrl);
  if (m_bKeepAlive) req.AddHeader(CVString("Connection"), CVString("Keep-Alive"));
  if (m_bUseGzip) req.AddHeader(CVString("Accept-Encoding"), CVString("gzip"));
  if (!m_strProxyName.IsEmpty()) {
    // Port 80 is left out of the header value, while port 8080 gives "host:8080".
    CVString online = req.GetHost();
    if (req.GetPort() != 80) {
      CVString port;
      port.Format(W(u":%d"), req.GetPort());
      online += port;
    }
    req.AddHeader(CVString("X-Online-Host"), online);
  }
  {
    CVMutexGuard lock(m_bufferLock);
    if (!m_strCheckCode.IsEmpty()) req.AddHeader(CVString("CheckCode"), m_strCheckCode);
  }
  {
    CVMutexGuard lock(m_headerLock);
    // The map is walked with m_headerLock held, so AddRequestHeader and ClearRequestHeader on
    // other threads cannot change it midway.
    HttpForEachEntry(m_mapReqHeader, [&req](const CVString& name, const CVString& value) {
      req.AddHeader(name, value);
    });
  }
  // Both ends are inclusive, so 0 and 204799 ask for exactly 204800 bytes. If either is -1, no
  // Range header is added here.
  if (iRangeFrom != -1 && iRangeTo != -1) {
    CVString range;
    range.Format(W(u"bytes=%d-%d"), iRangeFrom, iRangeTo);
    req.AddHeader(CVString("Range"), range);
  }
  if (m_eHttpType == EN_HTTP_POST) {
    // The cast yields null when the request object is not a CVHttpPost, and then no post data is
    // added.
    auto* post = dynamic_cast<CVHttpPost*>(&req);
    if (post != nullptr) {
      {
        CVMutexGuard lock(m_postLock);
        HttpForEachEntry(m_mapPostParam, [post](const CVString& name, const CVString& value) {
          post->AddPostField(name, value);
        });
      }
      for (const tag_PostDataInfo& item : m_arrPostData) {
        if (item.pData != nullptr) {
          post->AddPostBinData(item.strName, item.pData, item.iDataLen);
        } else {
          post->AddPostFile(item.strName, item.strFilePath, item.strContentType);
        }
      }
    }
  }
  return 1;
}

int CVHttpClient::GenerateZXProxyUrl(const CVString& url) {
  // The rewrite never downgrades: an https request goes to the proxy over https.
  CVString proxy(StartsWithNoCase(url, "https://") ? "https://" : "http://");
  proxy += HttpMapClientHost();
  proxy += "/?qt=rg&zxproxyver=1&url=";
  // Encoding keeps the original URL's own "?" and "&" from being read as parameters of the proxy
  // URL.
  proxy += CVCMMap::UrlEncode(url);
  proxy += m_iZXProxyType == 1 ? "&rc=1" : (m_iZXProxyType == 2 ? "&rc=2" : "&rc=0");
  m_strZXProxyUrl = proxy;
  return 1;
}

void CVHttpClient::InitHttpContentAndFlag(CVHttpSocket* socket) {
  CVMutexGuard lock(m_bufferLock);
  // Only a null socket, standing for the whole request, resets anything. The counters are shared
  // by all connections, so one of them must not clear them for the others.
  if (socket != nullptr) return;
  m_iReadOutLen = 0;
  m_iRecvLen = 0;
  m_bRawDataSent = false;
  m_bStopNotify = 0;
  // BuildHttpRequest sends the check code as a header, so a code left from an earlier ranged
  // download must not go out with the new one.
  if (m_iSocketCnt >= 2 && m_bSupportRange) {
    m_iFirstResStatus = 0;
    m_iFirstResTotal = 0;
    m_strCheckCode.Empty();
  }
}

// Sends the last URL, or the redirect target, through the normal request path with the same id
// and, for GET, the same flag. With no URL stored it does nothing and returns 1. It works on a
// copy because Accept may rewrite the string it is given.
int CVHttpClient::RepeatLastReq(int bRedirect, int bKeepLog) {
  CVString url = bRedirect ? m_strRedirectUrl : m_strLastUrl;
  if (url.IsEmpty()) return 1;
  // A repeat continues the owner's request: the redirect count goes on.
  m_bFollowingRedirect = true;
  const int result =
      m_eHttpType == EN_HTTP_POST
          ? RequestPost(url, static_cast<unsigned int>(m_iReqID.load()), !bKeepLog)
          : RequestGet(url, static_cast<unsigned int>(m_iReqID.load()), m_iReqFlag, !bKeepLog);
  m_bFollowingRedirect = false;
  return result;
}

// Without a stored last URL, out keeps its old content; the redirect form overwrites it even with
// an empty string.
void CVHttpClient::GetLastReq(int bRedirect, CVString& out) {
  if (bRedirect) {
    out = m_strRedirectUrl;
  } else if (!m_strLastUrl.IsEmpty()) {
    out = m_strLastUrl;
  }
}

// With a socket, only that connection is cancelled, and the pending URL and job flag stay. With
// null, all connections and both of these are cleared. Neither form notifies observers, which lets
// BeginRequest use it quietly.
void CVHttpClient::CancelRequest(CVHttpSocket* socket) {
  if (socket != nullptr) {
    socket->CancelRequest(CVString());
    return;
  }
  for (auto& s : m_pSockets) s->CancelRequest(CVString());
  m_bJobQueued = 0;
  CVMutexGuard lock(m_pendingLock);
  m_strPendingUrl.Empty();
}

// Unlike the overload with a socket, this sends HTTP_EVT_CANCELLED for the current request id.
// StopRequest does the same but leaves out the second round with kCancelKey.
void CVHttpClient::CancelRequest() {
  CancelRequest(static_cast<CVHttpSocket*>(nullptr));
  for (auto& s : m_pSockets) s->CancelRequest(CVString(CVHttpSocket::kCancelKey));
  EventNotify(m_eHttpType, HTTP_EVT_CANCELLED, m_iReqType, m_iReqID, nullptr, 0);
}

void CVHttpClient::StopRequest() {
  CancelRequest(static_cast<CVHttpSocket*>(nullptr));
  EventNotify(m_eHttpType, HTTP_EVT_CANCELLED, m_iReqType, m_iReqID, nullptr, 0);
}

int CVHttpClient::IsBusy(CVHttpSocket* socket) {
  if (socket != nullptr) return socket->IsBusy() ? 1 : 0;
  return IsBusy();
}

// The pending URL is looked at only while the job manager is off; otherwise the queued and
// starting flags cover the time before a connection becomes busy.
int CVHttpClient::IsBusy() {
  if (!m_bRequestJobManEnable) {
    CVMutexGuard lock(m_pendingLock);
    if (!m_strPendingUrl.IsEmpty()) return 1;
  }
  if (m_bJobQueued || m_bStarting) return 1;
  for (auto& socket : m_pSockets) {
    if (socket->IsBusy()) return 1;
  }
  return 0;
}

// ---- observers

int CVHttpClient::AttachHttpEventObserver(CVHttpEventObserver* observer) {
  if (observer == nullptr) return 0;
  CVMutexGuard lock(m_observerLock);
  // The list holds plain pointers and does not own them, so an observer must be detached before it
  // is destroyed. Attaching one twice returns 0 and keeps a single entry.
  if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) return 0;
  m_observers.push_back(observer);
  return 1;
}

// Null detaches every observer and returns 1; an observer that is not attached gives 0.
int CVHttpClient::DetachHttpEventObserver(CVHttpEventObserver* observer) {
  CVMutexGuard lock(m_observerLock);
  if (observer == nullptr) {
    m_observers.clear();
    return 1;
  }
  auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it == m_observers.end()) return 0;
  m_observers.erase(it);
  return 1;
}

int CVHttpClient::GetHttpEventObserverCount() {
  CVMutexGuard lock(m_observerLock);
  return static_cast<int>(m_observers.size());
}

// ---- information

CVBundle CVHttpClient::GetHttpLog() {
  const int status = GetResStatus();
  const int total = GetResContentTotalSize();
  CVMutexGuard lock(m_logLock);
  m_bundleLog.SetInt(CVString("ver"), 1);
  m_bundleLog.SetInt(CVString("repeatcnt"), m_iRepeatCnt);
  m_bundleLog.SetInt(CVString("httpcode"), status);
  m_bundleLog.SetInt(CVString("dosize"), total);
  // The parked start count is replaced by the difference: 1500 at the start and 4200 now give an
  // upsize of 2700. The counter is process-wide, so bytes sent meanwhile by other clients are
  // included.
  const CVString before("befReqData");
  const double sentBefore = m_bundleLog.GetDouble(before);
  m_bundleLog.Remove(before);
  m_bundleLog.SetDouble(CVString("upsize"),
                        static_cast<unsigned int>(CVHttpSocket::GetSendDataCount() -
                                                  static_cast<unsigned int>(sentBefore)));
  m_bundleLog.SetInt(CVString("neterrorcode"), m_iLastSocketState);
  m_bundleLog.SetString(CVString("logid"), m_strLogId);
  m_bundleLog.SetBundle(CVString("progress"), m_bundleProgress);
  return m_bundleLog;
}

// Takes up to 32 characters after the first "sign=" in the last URL, the 5 being the length of
// that marker. Empty when the marker is missing.
CVString CVHttpClient::GetUrlSign() {
  const int at = m_strLastUrl.Find("sign=");
  if (at < 0) return CVString();
  return m_strLastUrl.Mid(at + 5, 32);
}

int CVHttpClient::GetSocketDataSize() {
  int sum = 0;
  for (auto& socket : m_pSockets) sum += socket->GetReceivedTotal();
  return sum;
}

int CVHttpClient::GetSocketDataStatus() {
  unsigned int bits = 0;
  // The results are merged as bits, so the sum shows what occurred on some connection but not on
  // which one.
  for (auto& socket : m_pSockets) bits |= socket->GetLastParseResult();
  return static_cast<int>(bits);
}

int CVHttpClient::ParseURL(const CVString& url, CVString& scheme, CVString& host, CVString& path,
                           int& port) {
  return CVHttpRequestBase::ParseURL(url, scheme, host, path, port);
}

void CVHttpClient::GetHttpHostName(const CVString& text, CVString& host) {
  CVHttpRequestBase::GetHttpHostName(text, host);
}

void CVHttpClient::GetHttpPort(const CVString& text, int& port) {
  CVHttpRequestBase::GetHttpPort(text, port);
}

// ---- process-wide

int CVHttpClient::StartSocketProc() {
  // Requests are enabled before the thread is started, so Accept lets them through as soon as it
  // runs.
  httpEnable = 1;
  CVSocketMan* man = CVHttpSocket::CreateSocketMan();
  return man != nullptr ? man->StartSocketProc() : 0;
}

int CVHttpClient::StartSocketProc(const CVString& path) {
  httpEnable = 1;
  CVSocketMan* man = CVHttpSocket::CreateSocketMan();
  return man != nullptr ? man->StartSocketProc(path) : 0;
}

// Only makes Accept refuse new requests; it does not cancel queued or running ones and does not
// end the socket thread.
int CVHttpClient::Stop() {
  httpEnable = 0;
  return 1;
}

void CVHttpClient::SetProxyName(const CVString& name) {
  if (CVSocketMan* man = CVHttpSocket::CreateSocketMan()) man->SetProxyName(name);
}

CVString CVHttpClient::GetProxyName() {
  CVSocketMan* man = CVHttpSocket::CreateSocketMan();
  return man != nullptr ? man->GetProxyName() : CVString();
}

int CVHttpClient::EstabishMobileNetwork(int type) {
  CVSocketMan* man = CVHttpSocket::CreateSocketMan();
  return man != nullptr ? man->EstablishConnection(type) : 0;
}

float CVHttpClient::SetOutTimeWeight(float weight) {
  // Looks for an existing manager and does not create one, so before the first client or
  // StartSocketProc the weight is not set and 0 is returned.
  if (CVHttpSocket::GetSocketMan() == nullptr) return 0;
  return CVSocketMan::SetOutTimeWeight(weight);
}

unsigned int CVHttpClient::GetTotalSendedDataCount() { return CVHttpSocket::GetSendDataCount(); }

unsigned int CVHttpClient::GetTotalReceivedDataCount() {
  return CVHttpSocket::GetReceiveDataCount();
}

int CVHttpClient::GetFlaxLength(int& sent, int& received) {
  std::uint32_t s = 0;
  std::uint32_t r = 0;
  CVHttpSocket::TakeDataCounts(s, r);
  sent = static_cast<int>(s);
  received = static_cast<int>(r);
  return 1;
}

int CVHttpClient::SetProxyType(int type) {
  m_iProxyType = type;
  return 1;
}

void CVHttpClient::SetLightPort(int port) {
  CVString address;
  address.Format(W(u"127.0.0.1:%d"), port);
  LightProxy& p = lightProxy();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.address = address;
}

CVString CVHttpClient::GetLightProxy() {
  LightProxy& p = lightProxy();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.address;
}

// Applies a pushed setting such as {"type":"acc","content":{"enable":1,"type":"light"}}, which
// sets the proxy type to 2. bHandled becomes 1 as soon as the outer type is "acc", even if the
// result is then 0 for an unknown inner type; for other messages it is left untouched.
int CVHttpClient::CloudUpdate(const CVString& json, int& bHandled) {
  CVBundle bundle;
  if (!bundle.InitWithString(json)) return 0;
  const CVString* type = bundle.GetString(CVString("type"));
  if (type == nullptr || *type != CVString("acc")) return 0;
  bHandled = 1;
  const CVBundle* content = bundle.GetBundle(CVString("content"));
  if (content == nullptr) return 1;
  if (content->GetInt(CVString("enable")) == 0) {
    m_iProxyType = 0;
    return 1;
  }
  const CVString* kind = content->GetString(CVString("type"));
  if (kind == nullptr) return 0;
  if (*kind == CVString("cdn")) {
    m_iProxyType = 1;
    return 1;
  }
  if (*kind == CVString("light")) {
    m_iProxyType = 2;
    return 1;
  }
  return 0;
}

}  // namespace vi_map
}  // namespace _korva_vi
