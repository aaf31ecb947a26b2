// The reacting half of CVHttpClient: connection states become events,
// retries and failures; bodies go through the receive buffer; ranged downloads
// fan out over the client's connections; redirects and carrier pages end a
// request with the URL to follow. Everything here runs on the socket thread
// except the accessors.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/CGZIP2A.h"
#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/xml_parser.h"
#include "engine/system/CVRequestJobManager.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpGet.h"
#include "engine/system/http/CVHttpResponse.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/http_endpoints.h"
#include "engine/system/http/http_maps.h"
#include "engine/system/http/http_text.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {
namespace vi_map {

namespace {

// First size of the receive buffer. GrowBuffer doubles it or jumps straight to the size needed,
// whichever is larger: 60000 bytes give a buffer of 102400, while 250000 bytes give exactly
// 250000.
constexpr int kInitialBuffer = 51200;
// Most bytes NotifyReceiveArrival copies out for one data event. With 150000 readable bytes the
// event carries 102400, and the other 47600 wait for the next arrival or for the completion.
constexpr int kMaxDataEvent = 102400;

// Connection states reported with flag 1.
enum : int {
  // Values below 100 are steps of a request that is going well; values from 100 on are failures,
  // for which OnState picks a retry or an end.
  ST_CONNECTED = 3,
  ST_STATUS = 4,
  ST_HEAD = 5,
  ST_DATA = 6,
  ST_DONE = 7,
  ST_CONNECT_ERROR = 100,
  ST_CONNECT_TIMEOUT = 101,
  ST_SEND_ERROR = 102,
  ST_SEND_TIMEOUT = 103,
  ST_RECV_ERROR = 104,
  ST_RECV_TIMEOUT = 105,
  ST_DNS_ERROR = 106,
  ST_DNS_TIMEOUT = 107,
  ST_BAD_DATA = 108,
  ST_NO_MEMORY = 109,
  ST_NO_RANGE = 110,
  ST_NO_GZIP = 111,
  ST_TLS_ERROR = 112,
  ST_TLS_TIMEOUT = 113,
};

// TLS failures share the keys of the plain connect failures. A state without a key gives null, and
// OnState then records nothing.
const char* ProgressKey(int state) {
  switch (state) {
    case ST_CONNECTED: return "conoktm";
    case ST_STATUS: return "resstoktm";
    case ST_HEAD: return "resheadctm";
    case ST_DATA: return "resdatartm";
    case ST_DONE: return "resdatactm";
    case ST_CONNECT_ERROR:
    case ST_TLS_ERROR: return "conerrtm";
    case ST_CONNECT_TIMEOUT:
    case ST_TLS_TIMEOUT: return "contouttm";
    case ST_SEND_ERROR: return "serrtm";
    case ST_SEND_TIMEOUT: return "stouttm";
    case ST_RECV_ERROR: return "rerrtm";
    case ST_RECV_TIMEOUT: return "rtouttm";
    case ST_DNS_ERROR: return "dnserrtm";
    case ST_DNS_TIMEOUT: return "dnstouttm";
    case ST_BAD_DATA: return "dataerrtm";
    case ST_NO_MEMORY: return "allocerrtm";
    case ST_NO_RANGE: return "nsuprangetm";
    case ST_NO_GZIP: return "nsupgziptm";
    default: return nullptr;
  }
}

// Bytes of a response already taken out of its parser.
int ReadOut(CVHttpResponse& r) { return r.GetReceived() - r.GetAvailable(); }

bool HasScheme(const CVString& url, const char* scheme) {
  const int n = static_cast<int>(std::strlen(scheme));
  return url.GetLength() >= n && url.Left(n).CompareNoCase(scheme) == 0;
}

// The scheme and authority ("http://host:port") of an absolute URL.
CVString Origin(const CVString& url) {
  const int sep = url.Find("://");
  if (sep < 0) return CVString();
  const int slash = url.Find('/', sep + 3);
  const int query = url.Find('?', sep + 3);
  int end = url.GetLength();
  if (slash >= 0) end = slash;
  if (query >= 0 && query < end) end = query;
  return url.Left(end);
}

bool IsAbsolute(const CVString& url) {
  const int sep = url.Find("://");
  if (sep < 1) return false;
  for (int i = 0; i < sep; ++i) {
    const unsigned short c = url[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A Location taken relative to the URL that was answered.
CVString ResolveLocation(const CVString& base, const CVString& location) {
  if (IsAbsolute(location)) return location;
  const CVString origin = Origin(base);
  // Without an origin there is nothing to resolve against, so the location goes back unchanged.
  if (origin.IsEmpty()) return location;
  if (location.GetLength() >= 2 && location[0] == '/' && location[1] == '/') {
    // A location that begins with two slashes names a new host and borrows only the scheme. The +
    // 1 keeps the colon: "https:" plus "//cdn/x".
    return origin.Left(origin.Find("://") + 1) + location;
  }
  if (location.GetLength() >= 1 && location[0] == '/') return origin + location;
  // A relative path replaces the last segment of the base path.
  CVString path = base.Mid(origin.GetLength());
  const int query = path.Find('?');
  if (query >= 0) path = path.Left(query);
  const int lastSlash = path.ReverseFind('/');
  CVString dir = lastSlash >= 0 ? path.Left(lastSlash + 1) : CVString("/");
  return origin + dir + location;
}

// The target of a carrier WAP page: a "wml" element whose "card" has an
// "onenterforward" child or an "onevent" child with "go" and "href".
CVString WapTarget(tag_XML_NodeInfo* doc) {
  tag_XML_NodeInfo* node = doc;
  while (node != nullptr && xmlIsBlankNode(node)) node = node->next;
  // Skip a "?xml" prolog element.
  if (node != nullptr && node->text.Compare(CVString("?xml")) == 0) {
    node = node->next;
    while (node != nullptr && xmlIsBlankNode(node)) node = node->next;
  }
  if (node == nullptr || node->text.Compare(CVString("wml")) != 0) return CVString();
  // Looks at direct children, not deeper, and returns the first match. Attributes hang in the same
  // child list as elements, so one lookup serves for both.
  auto childNamed = [](tag_XML_NodeInfo* parent, const char* name) -> tag_XML_NodeInfo* {
    for (tag_XML_NodeInfo* c = parent->child; c != nullptr; c = c->next) {
      if (c->type == XML_NODE_ELEMENT || c->type == XML_NODE_ATTRIBUTE) {
        if (c->text.Compare(CVString(name)) == 0) return c;
      }
    }
    return nullptr;
  };
  // Null is accepted and gives an empty string, so the result of childNamed can be passed in
  // unchecked.
  auto textOf = [](tag_XML_NodeInfo* n) -> CVString {
    if (n == nullptr) return CVString();
    for (tag_XML_NodeInfo* c = n->child; c != nullptr; c = c->next) {
      if (c->type == XML_NODE_TEXT) return c->text;
    }
    return CVString();
  };
  tag_XML_NodeInfo* card = childNamed(node, "card");
  if (card == nullptr) return CVString();
  // An "onenterforward" child decides the result even when it holds no text; "onevent" is then not
  // looked at.
  if (tag_XML_NodeInfo* forward = childNamed(card, "onenterforward")) return textOf(forward);
  if (tag_XML_NodeInfo* onevent = childNamed(card, "onevent")) {
    if (tag_XML_NodeInfo* go = childNamed(onevent, "go")) return textOf(childNamed(go, "href"));
  }
  return CVString();
}

}  // namespace

// ---- helpers

int CVHttpClient::SocketIndex(CVHttpSocket* socket) const {
  // Gives -1 for a socket this client does not own. OnFirstSubRange relies on index 0 being the
  // connection whose answer sets the reference for the download.
  for (size_t i = 0; i < m_pSockets.size(); ++i) {
    if (m_pSockets[i].get() == socket) return static_cast<int>(i);
  }
  return -1;
}

// Evaluated afresh on every call, so clearing m_bSupportRange in the middle of a request, as the
// ST_NO_RANGE case does, at once turns the client back to whole answers.
bool CVHttpClient::RangedMode() const {
  return m_iSocketCnt >= 2 && m_bSupportRange && m_eHttpType == EN_HTTP_GET;
}

// A range start of -1 stands for an answer without "Content-Range". A 200 or 206 of that kind
// still counts as ranged, which lets OnReceive notice it and report that ranges are unsupported; a
// 302 or 404 is read as a whole body.
bool CVHttpClient::IsRangedAnswer(CVHttpSocket* socket) {
  if (!RangedMode() || socket == nullptr) return false;
  CVHttpResponse& r = socket->GetResponse();
  if (r.GetRangeStart() != -1) return true;
  const int status = static_cast<int>(r.GetStatusCode());
  return status == 200 || status == 206;
}

// The pointer leads into the vector, so it is good only until the next insertion or erasure. Read
// what you need from it before calling EraseSocketRange.
CVHttpClient::SocketRange* CVHttpClient::SocketRangeOf(CVHttpSocket* socket) {
  for (SocketRange& r : m_mapSocketRange) {
    if (r.socket == socket) return &r;
  }
  return nullptr;
}

void CVHttpClient::EraseSocketRange(CVHttpSocket* socket) {
  m_mapSocketRange.erase(
      std::remove_if(m_mapSocketRange.begin(), m_mapSocketRange.end(),
                     [socket](const SocketRange& r) { return r.socket == socket; }),
      m_mapSocketRange.end());
}

// The result is a position in the file, not a count. It starts one past the last wanted byte and
// is pulled back to the earliest gap. With range end 199, one socket at 0..99 with 60 bytes done
// and another at 100..199 complete, it is min(200, 60, 200) = 60: the second block stays hidden
// until the first has caught up.
std::int64_t CVHttpClient::ContiguousEnd() {
  std::int64_t h = static_cast<std::int64_t>(m_iRangeEnd) + 1;
  for (const SocketRange& r : m_mapSocketRange) h = std::min(h, r.start + r.done);
  for (std::int64_t start : m_arrRangeStart) h = std::min(h, start);
  return h;
}

// The caller holds the buffer lock. Growth may move the storage, so pointers into the buffer taken
// earlier become invalid. When memory runs out the result is false and the bytes already stored
// stay as they were.
bool CVHttpClient::GrowBuffer(int need) {
  try {
    // Happens even for a need of 0; OnReceiveComplete uses that to be sure a buffer exists.
    if (m_recvBuf.empty()) m_recvBuf.assign(kInitialBuffer, 0);
    if (need > static_cast<int>(m_recvBuf.size())) {
      const size_t grown = std::max(m_recvBuf.size() * 2, static_cast<size_t>(need));
      m_recvBuf.resize(grown, 0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---- events

int CVHttpClient::HTTPSocketCallBack(void* client, void* socket, int flag) {
  if (client != nullptr) {
    static_cast<CVHttpClient*>(client)->InternalHttpSocketCallBack(
        static_cast<CVHttpSocket*>(socket), flag);
  }
  return 0;
}

// Flag 0 is a turn without news of a connection and starts pending requests; flag 1 says that the
// socket's state changed. Other flags are ignored.
int CVHttpClient::InternalHttpSocketCallBack(CVHttpSocket* socket, int flag) {
  if (flag == 0) {
    OnPoll();
  } else if (flag == 1 && socket != nullptr) {
    OnState(socket);
  }
  return 0;
}

void CVHttpClient::EventNotify(int type, unsigned int event, int reqType, int reqId, void* data,
                               unsigned int len) {
  // Events that end a request take its job off the started list before any observer hears of them.
  // The range test depends on the numeric order of the event constants: a new final event must lie
  // between these two or be added here.
  if (event == HTTP_EVT_REDIRECT || (event >= HTTP_EVT_COMPLETE && event <= HTTP_EVT_TLS_TIMEOUT)) {
    CVRequestJob job(this, CVString());
    g_RequestJobMan.RemoveStartedRequestJob(job);
  }
  if (event == HTTP_EVT_CANCELLED) return;
  tag_MessageExtParam ext;
  ext.eHttpType = type;
  ext.iReqType = reqType;
  ext.iReqID = reqId;
  CVMutexGuard lock(m_observerLock);
  // By index: an observer may attach or detach observers while it is called.
  for (size_t i = 0; i < m_observers.size(); ++i) {
    // An observer that returns 1 consumes the event, and those attached after it do not see it.
    if (m_observers[i]->Update(this, event, data, len, ext) == 1) break;
  }
}

void CVHttpClient::OnPoll() {
  if (!m_pSockets.empty()) {
    if (CVSocketMan* man = CVHttpSocket::GetSocketMan()) {
      if (man->GetConnectStatus() == 2) {
        // The flag is static, so of all clients the first one polled after the network came up
        // reports it, and the others stay silent until the status has left 2 and come back.
        if (!sSendConnectedMsg.exchange(1)) {
          EventNotify(m_eHttpType, HTTP_EVT_NETWORK_UP, m_iReqType, 0, nullptr, 0);
        }
      } else {
        sSendConnectedMsg = 0;
      }
    }
  }
  CVString url;
  {
    CVMutexGuard lock(m_pendingLock);
    if (m_strPendingUrl.IsEmpty()) return;
    url = m_strPendingUrl;
    // The id is taken under the same lock as the URL, so the two belong to the same request.
    m_iReqID = m_iPendingReqID.load();
    // Busy until the connection holds the request (BeginRequest's cancel
    // also clears the queued mark in between).
    m_bStarting = 1;
    // Taken under the lock, so a request made meanwhile is not lost.
    m_strPendingUrl.Empty();
  }
  // The sub-ranges and content of the previous request must be gone before the new one starts, or
  // its first bytes would be placed by old offsets.
  m_mapSocketRange.clear();
  InitHttpContentAndFlag(nullptr);
  if (m_eHttpType == EN_HTTP_POST) {
    RequestPostInternal(url);
  } else {
    RequestGetInternal(url);
  }
  RecordProgress("socketreqtm");
  m_bJobQueued = 0;
  m_bStarting = 0;
}

void CVHttpClient::OnState(CVHttpSocket* socket) {
  // A cancelled connection's late reports belong to a request that is over.
  if (socket->IsCancelled()) return;
  const int state = static_cast<int>(socket->GetStateCode());
  m_iLastSocketState = state;
  if (const char* key = ProgressKey(state)) {
    if (state == ST_NO_MEMORY) {
      CVMutexGuard lock(m_logLock);
      m_bundleProgress.SetInt(CVString(key), static_cast<int>(VSysTick()));
    } else {
      RecordProgress(key);
    }
  }
  CVHttpResponse& resp = socket->GetResponse();
  switch (state) {
    case ST_CONNECTED:
      EventNotify(m_eHttpType, HTTP_EVT_CONNECTED, m_iReqType, m_iReqID, nullptr, 0);
      // A different pending id means that a newer request was recorded in the meantime. The event
      // above still carries the old id; from here on the client reports under the new one, with
      // its content state reset.
      if (m_iPendingReqID != m_iReqID) {
        m_iReqID = m_iPendingReqID.load();
        InitHttpContentAndFlag(nullptr);
      }
      break;
    case ST_STATUS:
      m_uiLastActiveTick = VSysTick();
      EventNotify(m_eHttpType, HTTP_EVT_STATUS_LINE, m_iReqType, m_iReqID, nullptr, 0);
      m_bResUseGzip = resp.IsGzip() ? 1 : 0;
      // The first sub-range's status is the yardstick for the others. If it was 206 and a later
      // connection answers 503, the parts do not form one body and the whole download ends.
      if (RangedMode() && m_iFirstResStatus != 0 &&
          m_iFirstResStatus != static_cast<int>(resp.GetStatusCode())) {
        // Copied before the cancel, so that the event names the request being ended whatever the
        // cancel does to the member. The other failure paths do the same.
        const int id = m_iReqID;
        CancelRequest();
        EventNotify(m_eHttpType, HTTP_EVT_RECV_ERROR, m_iReqType, id, nullptr, 0);
      }
      break;
    case ST_HEAD: {
      CVString name("http_x_kr_logid");
      CVString value;
      if (resp.GetHeader(name, value)) m_strLogId = value;
      m_uiLastActiveTick = VSysTick();
      // Done at the headers, before the body state, so that a sub-range that does not fit is
      // refused before its bytes are stored.
      if (RangedMode()) OnFirstSubRange(socket);
      break;
    }
    case ST_DATA:
      m_uiLastActiveTick = VSysTick();
      if (OnReceive(socket) < 0) {
        // A body that cannot be stored ends the request.
        const int id = m_iReqID;
        CancelRequest();
        EventNotify(m_eHttpType, HTTP_EVT_RECV_ERROR, m_iReqType, id, nullptr, 0);
      }
      break;
    case ST_DONE: {
      m_uiLastActiveTick = VSysTick();
      // The count covers timeouts in a row; one complete answer starts it again from zero.
      m_iTimeOutCnt = 0;
      // The last body bytes may still be in the parser when the answer is done, so they are
      // fetched before the completion is judged. A negative result is passed on and makes
      // OnComplete fail the request.
      const int received = OnReceive(socket);
      OnComplete(socket, received);
      break;
    }
    case ST_CONNECT_ERROR:
      // This switch is static: one failed connection turns the light proxy off for all clients,
      // not just this one.
      m_bLightEnable = 0;
      ErrorRule(socket, HTTP_EVT_NET_ERROR);
      break;
    case ST_CONNECT_TIMEOUT: TimeoutRule(socket, HTTP_EVT_CONNECT_TIMEOUT, false); break;
    case ST_SEND_ERROR: ErrorRule(socket, HTTP_EVT_SEND_ERROR); break;
    case ST_SEND_TIMEOUT: TimeoutRule(socket, HTTP_EVT_SEND_TIMEOUT, false); break;
    case ST_RECV_ERROR: ErrorRule(socket, HTTP_EVT_RECV_ERROR); break;
    case ST_RECV_TIMEOUT: TimeoutRule(socket, HTTP_EVT_RECV_TIMEOUT, false); break;
    case ST_DNS_ERROR: ErrorRule(socket, HTTP_EVT_DNS_ERROR); break;
    case ST_DNS_TIMEOUT: TimeoutRule(socket, HTTP_EVT_DNS_TIMEOUT, true); break;
    case ST_BAD_DATA:
    case ST_NO_MEMORY: {
      ++m_iRepeatCnt;
      const int id = m_iReqID;
      CancelRequest();
      EventNotify(m_eHttpType, state == ST_BAD_DATA ? HTTP_EVT_RECV_ERROR : HTTP_EVT_ALLOC_ERROR,
                  m_iReqType, id, nullptr, 0);
      break;
    }
    case ST_NO_RANGE: {
      ++m_iRepeatCnt;
      const int id = m_iReqID;
      CancelRequest();
      // Behind the zxproxy the request is tried again as one whole download, which works because
      // clearing m_bSupportRange ends the ranged mode. Otherwise the owner is told.
      if (m_bSupportRange && m_bUseZXProxy) {
        m_bSupportRange = 0;
        RepeatLastReq(0, 1);
      } else {
        // Keeps OnReceive and the two notify methods from delivering anything more. EventNotify
        // does not look at this flag, so the event below still goes out.
        m_bStopNotify = 1;
        EventNotify(m_eHttpType, HTTP_EVT_RANGE_UNSUPPORTED, m_iReqType, id, nullptr, 0);
      }
      break;
    }
    case ST_NO_GZIP:
      ++m_iRepeatCnt;
      CancelRequest();
      // This is the client's own setting, so its later requests go without gzip as well until it
      // is set again.
      m_bUseGzip = 0;
      RepeatLastReq(0, 1);
      break;
    case ST_TLS_ERROR:
      m_bLightEnable = 0;
      if (socket->IsCertificateRefused()) {
        // The same host shows the same certificate on every try: retrying
        // would only hammer it, so the request ends here.
        FailRequest(m_bNeedDetailErrMSG ? HTTP_EVT_TLS_ERROR : HTTP_EVT_NET_ERROR);
      } else {
        ErrorRule(socket, HTTP_EVT_TLS_ERROR);
      }
      break;
    case ST_TLS_TIMEOUT: TimeoutRule(socket, HTTP_EVT_TLS_TIMEOUT, false); break;
    default: break;
  }
}

// Retries are limited by time, not by number. With the default of 5000 ms and the last activity at
// tick 10000, an error at 12000 is tried again, while one at 15000 fails, since 5000 is not below
// 5000. The error itself does not refresh the activity tick.
void CVHttpClient::ErrorRule(CVHttpSocket* socket, unsigned int detailEvent) {
  ++m_iRepeatCnt;
  if (VSysTick() - m_uiLastActiveTick.load() < m_uiMaxReadFailedTime && CanRepeat()) {
    RepeatSocketWork(socket);
    return;
  }
  const bool summaryOnly = detailEvent == HTTP_EVT_NET_ERROR;
  // Without the detail setting every error that reaches this point is reported as
  // HTTP_EVT_NET_ERROR.
  FailRequest(m_bNeedDetailErrMSG && !summaryOnly ? detailEvent : HTTP_EVT_NET_ERROR);
}

// Retries are limited by number, with one counter for all connections and kinds of timeout. With
// the default of 3 the first two timeouts are tried again and the third fails. For DNS that rule
// is fixed; for the others SetMaxReadFailedCnt moves it, and a value of 1 fails on the first
// timeout.
void CVHttpClient::TimeoutRule(CVHttpSocket* socket, unsigned int detailEvent, bool dnsRule) {
  ++m_iRepeatCnt;
  const int before = m_iTimeOutCnt++;
  const bool again = dnsRule ? before < 2 : m_iTimeOutCnt < m_iMaxReadFailedCnt;
  if (again && CanRepeat()) {
    RepeatSocketWork(socket);
    return;
  }
  FailRequest(m_bNeedDetailErrMSG ? detailEvent : HTTP_EVT_TIMEOUT);
}

void CVHttpClient::RepeatSocketWork(CVHttpSocket* socket) {
  if (RangedMode()) {
    std::int64_t s = 0;
    // The bytes already stored are kept: a sub-range from 100 with 40 bytes done continues at 140.
    // This must be read before the entry is erased.
    if (SocketRange* r = SocketRangeOf(socket)) s = r->start + r->done;
    EraseSocketRange(socket);
    // Goes to the front because it is the earliest gap the owner may be waiting for; the blocks
    // behind it cannot be handed out before it is filled.
    m_arrRangeStart.insert(m_arrRangeStart.begin(), s);
    // Frees the connection, as ProcRangeTask passes over busy ones.
    CancelRequest(socket);
    ProcRangeTask();
    return;
  }
  CancelRequest(socket);
  RepeatLastReq(0, 1);
}

bool CVHttpClient::CanRepeat() {
  // A ranged download asks again from where the sub-range stopped.
  if (RangedMode()) return true;
  CVMutexGuard lock(m_bufferLock);
  // Both marks are needed: ReadData counts what was taken out of the buffer, whereas gzip data
  // events hand out raw bytes without taking them, so m_iReadOutLen stays 0 there.
  return m_iReadOutLen == 0 && !m_bRawDataSent;
}

void CVHttpClient::FailRequest(unsigned int event) {
  const int id = m_iReqID;
  CancelRequest();
  EventNotify(m_eHttpType, event, m_iReqType, id, nullptr, 0);
  m_iTimeOutCnt = 0;
}

// Serves all sub-ranges in spite of its name. Once a total is known, an answer must agree with it;
// the first connection's answer at the download's start sets the total, status, check code and
// headers, and then splits the rest into blocks.
void CVHttpClient::OnFirstSubRange(CVHttpSocket* socket) {
  CVHttpResponse& resp = socket->GetResponse();
  if (m_iFirstResTotal != 0) {
    CVString name("CheckCode");
    CVString code;
    resp.GetHeader(name, code);
    CVString expected;
    {
      CVMutexGuard lock(m_bufferLock);
      expected = m_strCheckCode;
    }
    // A different total or check code means the file changed on the server between two answers,
    // and mixing them would corrupt the body. If neither answer sent a check code, both strings
    // are empty and the total alone decides.
    if (resp.GetRangeTotal() != m_iFirstResTotal || code != expected) {
      const int id = m_iReqID;
      CancelRequest();
      EventNotify(m_eHttpType, HTTP_EVT_RECV_ERROR, m_iReqType, id, nullptr, 0);
      EventNotify(m_eHttpType, HTTP_EVT_RANGE_MISMATCH, m_iReqType, id, nullptr, 0);
      return;
    }
  }
  if (SocketIndex(socket) != 0 || resp.GetRangeStart() != m_iRangeBegin) return;
  m_iFirstResStatus = static_cast<int>(resp.GetStatusCode());
  m_iFirstResTotal = resp.GetRangeTotal();
  {
    CVString name("CheckCode");
    CVString code;
    resp.GetHeader(name, code);
    CVMutexGuard lock(m_bufferLock);
    m_strCheckCode = code;
  }
  m_mapFirstResHeader.RemoveAll();
  // Copied because the connection's own response is replaced when it takes the next sub-range,
  // while the accessors must go on showing the first answer.
  HttpCopyMapInOrder(resp.GetHeaders(), m_mapFirstResHeader);
  m_arrRangeStart.clear();
  // An end of 0 means "to the end of the file". An end beyond the file is clipped to its last
  // byte, so a total of 1000 gives 999.
  if (m_iRangeEnd == 0 || m_iRangeEnd >= m_iFirstResTotal) m_iRangeEnd = m_iFirstResTotal - 1;
  const int length = resp.GetContentLength();
  // The one answer already brings the complete file, so there is nothing to split.
  if (length > 0 && length == m_iFirstResTotal) return;
  // The first block is already on its way, so the list starts with the second. With begin 0, block
  // size 300 and end 999 it holds 300, 600 and 900. The block size must be at least 1: this loop
  // steps by it and ProcRangeTask divides by it.
  for (std::int64_t start = static_cast<std::int64_t>(m_iRangeBegin) + m_iRangeBlockSize;
       start < m_iRangeEnd; start += m_iRangeBlockSize) {
    m_arrRangeStart.push_back(start);
  }
  for (auto& other : m_pSockets) {
    if (other.get() != socket) CancelRequest(other.get());
  }
  ProcRangeTask();
}

// Gives each idle connection at most one waiting sub-range, lowest list position first. It is
// called whenever a connection comes free, and that keeps the download going. The result is 1 even
// when no connection was idle.
int CVHttpClient::ProcRangeTask() {
  if (!RangedMode() || m_strLastUrl.IsEmpty()) return 0;
  for (auto& holder : m_pSockets) {
    if (m_arrRangeStart.empty()) break;
    CVHttpSocket* socket = holder.get();
    if (socket->IsBusy()) continue;
    if (CVSocketMan* man = CVHttpSocket::GetSocketMan()) m_strProxyName = man->GetProxyName();
    SetProxyOf(socket, m_strLastUrl);
    const std::int64_t s = m_arrRangeStart.front();
    const std::int64_t begin = m_iRangeBegin;
    // The next block border above s, counted from the download's begin. With blocks of 300, a
    // sub-range resumed at 340 gets the border 600 and asks for 340..599, so it stays inside its
    // block. A start of 900 with range end 999 gets 1200 and is cut to 999.
    const std::int64_t b = begin + static_cast<std::int64_t>(m_iRangeBlockSize) *
                                       ((s - begin) / m_iRangeBlockSize + 1);
    const std::int64_t e = (m_iRangeEnd > 0 && b >= m_iRangeEnd) ? m_iRangeEnd : b - 1;
    CVHttpGet req;
    if (!BuildHttpRequest(req, m_strLastUrl, static_cast<int>(s), static_cast<int>(e)) ||
        !socket->Execute(req)) {
      EventNotify(m_eHttpType, HTTP_EVT_NET_ERROR, m_iReqType, m_iReqID, nullptr, 0);
      return 0;
    }
    // Removed only after the connection accepted the request; on the failure path above the start
    // is still in the list.
    m_arrRangeStart.erase(m_arrRangeStart.begin());
    EraseSocketRange(socket);
    m_mapSocketRange.push_back({socket, s, e, 0});
    // Wakes the socket thread for a connection that is not taking its turn now.
    socket->AddRequest(m_strLastUrl);
  }
  return 1;
}

// Moves body bytes from the socket's parser into the receive buffer. Returns the number taken, 0
// when there is nothing to do, or a negative value that makes the caller fail the request: -1 no
// memory, -5 an answer that does not fit, -7 no room at the position, -8 body over the limit.
int CVHttpClient::OnReceive(CVHttpSocket* socket) {
  if (socket == nullptr || m_bStopNotify) return 0;
  CVHttpResponse& resp = socket->GetResponse();
  m_bResUseGzip = resp.IsGzip() ? 1 : 0;
  const bool rangedAnswer = IsRangedAnswer(socket);
  int count = 0;
  int changed = 0;
  {
    CVMutexGuard lock(m_bufferLock);
    // The buffer starts at the first byte the owner has not taken yet. With 80000 bytes received
    // and 30000 read out, 50000 must fit.
    std::int64_t need = static_cast<std::int64_t>(resp.GetReceived()) - m_iReadOutLen;
    if (RangedMode()) {
      const int r = resp.GetRangeStart();
      if (r != -1) {
        // A sub-range lies at its offset in the download, and the buffer must reach that far even
        // while earlier blocks are missing: 50 bytes received from offset 600 need 650.
        need += r - m_iRangeBegin;
      } else if (rangedAnswer) {
        // 200 or 206 without "Content-Range": the server ignored the range.
        m_bStopNotify = 1;
        const int id = m_iReqID;
        CancelRequest();
        EventNotify(m_eHttpType, HTTP_EVT_RANGE_UNSUPPORTED, m_iReqType, id, nullptr, 0);
        return 0;
      }
    }
    if (need < 0) {
      CancelRequest();
      return -5;
    }
    // Checked before the bytes are taken in: without a declared length a
    // request on several connections hands nothing out until it ends, so
    // only this keeps an endless body from growing the buffer.
    const std::uint64_t cap = m_uiMaxBodySize.load();
    // Adding the bytes read out again gives the position in the body, so reading quickly does not
    // get round the limit. A body of exactly the limit passes.
    if (cap != 0 && static_cast<std::uint64_t>(need + m_iReadOutLen) > cap) return -8;
    if (need > 0x7FFFFFFF || !GrowBuffer(static_cast<int>(need))) return -1;
    const int capacity = static_cast<int>(m_recvBuf.size());
    const int length = resp.GetContentLength();
    const int total = resp.GetRangeTotal();
    // An answer that is the entire body is simply appended; only true parts are placed by offset.
    if (!rangedAnswer || (length > 0 && length == total)) {
      const int room = capacity - m_iRecvLen;
      count = room > 0 ? resp.ReadData(
                             reinterpret_cast<unsigned char*>(m_recvBuf.data()) + m_iRecvLen, room)
                       : 0;
      if (count < 0) count = 0;
      m_iLastStoredPos = m_iRecvLen;
      m_iRecvLen += count;
      if (SocketRange* sr = SocketRangeOf(socket)) sr->done += count;
    } else {
      const std::int64_t o = static_cast<std::int64_t>(resp.GetRangeStart()) - m_iRangeBegin;
      const std::int64_t read = ReadOut(resp);
      // The place for the next bytes: the answer's offset, plus what was already taken from it,
      // minus what the owner has removed from the front. For an answer at 300 with 50 bytes taken
      // and 100 read out, that is 250.
      const std::int64_t pos = o + read - m_iReadOutLen;
      // What remains of the block the answer lies in, so that a longer answer does not write into
      // the next connection's block. A resumed answer at 340 with blocks of 300 has 260 bytes left
      // at first.
      const std::int64_t left = m_iRangeBlockSize - (o % m_iRangeBlockSize) - read;
      const std::int64_t unread = resp.GetAvailable();
      const std::int64_t take = std::max<std::int64_t>(0, std::min(unread, left));
      if (pos + take > capacity) return -7;
      const std::int64_t rangeLength =
          static_cast<std::int64_t>(resp.GetRangeEnd()) - resp.GetRangeStart() + 1;
      // The answer must hold every byte this socket asked for (up to the
      // download's end): one that starts elsewhere or stops short would
      // leave a gap that completion would hand over as body.
      const SocketRange* asked = SocketRangeOf(socket);
      const std::int64_t askedEnd =
          asked == nullptr
              ? 0
              : (m_iRangeEnd > 0 ? std::min<std::int64_t>(asked->end, m_iRangeEnd) : asked->end);
      if (asked == nullptr || resp.GetRangeStart() != asked->start ||
          resp.GetRangeEnd() < askedEnd || pos < 0 || length != rangeLength) {
        CancelRequest();
        return -5;
      }
      count = take > 0 ? resp.ReadData(reinterpret_cast<unsigned char*>(m_recvBuf.data()) + pos,
                                       static_cast<int>(take))
                       : 0;
      if (count < 0) count = 0;
      m_iLastStoredPos = static_cast<int>(pos);
      if (SocketRange* sr = SocketRangeOf(socket)) sr->done += count;
      const std::int64_t recv = ContiguousEnd() - m_iRangeBegin - m_iReadOutLen;
      const int before = m_iRecvLen;
      // Only the gapless part counts as readable. Bytes stored behind a gap leave this length
      // alone, changed stays 0, and no data event is sent for them.
      m_iRecvLen = static_cast<int>(std::max<std::int64_t>(0, recv));
      changed = m_iRecvLen != before ? 1 : 0;
    }
  }
  // Called after the buffer lock of the block above is released.
  NotifyReceiveArrival(socket, count, changed);
  return count;
}

void CVHttpClient::NotifyReceiveArrival(CVHttpSocket* socket, int len, int bChanged) {
  if (socket == nullptr || m_bStopNotify) return;
  if (m_bNeedReceivedMSG && len > 0) {
    if (m_bResUseGzip) {
      CVMutexGuard lock(m_bufferLock);
      // The raw bytes are shown but stay in the buffer, because OnReceiveComplete needs the full
      // gzip body to inflate it. The lock is held during the event so the pointer stays valid.
      m_bRawDataSent = true;
      EventNotify(m_eHttpType, HTTP_EVT_DATA, m_iReqType, m_iReqID,
                  m_recvBuf.data() + m_iLastStoredPos, static_cast<unsigned int>(len));
    } else if (m_iSocketCnt == 1 || m_eHttpType == EN_HTTP_POST || bChanged) {
      int n;
      {
        CVMutexGuard lock(m_bufferLock);
        n = std::min(m_iRecvLen, kMaxDataEvent);
      }
      if (n > 0) {
        std::vector<unsigned char> chunk(static_cast<size_t>(n));
        // Takes the bytes out into a copy, so the event runs without the buffer lock. From then on
        // a request with one answer can no longer be repeated.
        n = ReadData(chunk.data(), n);
        if (n > 0) {
          EventNotify(m_eHttpType, HTTP_EVT_DATA, m_iReqType, m_iReqID, chunk.data(),
                      static_cast<unsigned int>(n));
        }
      }
    }
  }
  // A connection that has finished its part is freed at once and given the next waiting block,
  // before the other connections are done.
  if (socket->GetStateCode() == ST_DONE && m_iSocketCnt >= 2 && m_eHttpType == EN_HTTP_GET) {
    CancelRequest(socket);
    ProcRangeTask();
  }
}

// In a ranged download every connection that finishes comes through here, but the request goes on
// to completion just once, when no block is waiting and no connection is busy.
void CVHttpClient::OnComplete(CVHttpSocket* socket, int receiveResult) {
  // A body that could not be stored ends the request now, whatever other
  // sub-ranges are still on their way.
  if (receiveResult >= 0 && IsRangedAnswer(socket) && (!m_arrRangeStart.empty() || IsBusy()))
    return;
  const int completeResult = receiveResult < 0 ? 0 : OnReceiveComplete(socket);
  socket->CancelRequest(CVString(CVHttpSocket::kCancelKey));
  if (receiveResult < 0 || completeResult < 0) {
    const int id = m_iReqID;
    CancelRequest();
    EventNotify(m_eHttpType, HTTP_EVT_RECV_ERROR, m_iReqType, id, nullptr, 0);
    return;
  }
  if (GetResStatus() == 404) {
    // The error page is dropped, so the owner gets a completion without a body and learns the
    // reason from GetResStatus. With several connections the stored first answer is cleared as
    // well, and GetResStatus then reads the first socket.
    CVMutexGuard lock(m_bufferLock);
    m_iReadOutLen = 0;
    m_iRecvLen = 0;
    if (m_iSocketCnt >= 2) {
      m_iFirstResStatus = 0;
      m_iFirstResTotal = 0;
      m_strCheckCode.Empty();
    }
  }
  // A result of 1 means that the request has already ended with its own event, so no completion
  // may follow.
  if (!Process302orWapXML()) {
    CancelRequest(static_cast<CVHttpSocket*>(nullptr));
    NotifyReceiveComplete(socket);
  }
}

// Makes the buffer hold the final body: fixes its length for a ranged download and inflates gzip
// in place. Returns 0 on success and a negative value that OnComplete turns into
// HTTP_EVT_RECV_ERROR.
int CVHttpClient::OnReceiveComplete(CVHttpSocket* socket) {
  if (socket == nullptr || m_bStopNotify) return 0;
  const bool ranged = IsRangedAnswer(socket);
  if (ranged && (!m_arrRangeStart.empty() || IsBusy())) return 0;
  CVMutexGuard lock(m_bufferLock);
  if (ranged) {
    if (!GrowBuffer(0)) return -1;
    // With all blocks in, everything up to the range end is body, except for what the owner has
    // read: for 0..999 with 400 bytes read out, 600 remain.
    const std::int64_t left =
        static_cast<std::int64_t>(m_iRangeEnd) - m_iRangeBegin - m_iReadOutLen + 1;
    if (left < 0 || left > static_cast<std::int64_t>(m_recvBuf.size())) return -5;
    m_iRecvLen = static_cast<int>(left);
  }
  if (m_bResUseGzip && !m_recvBuf.empty() && m_iRecvLen != 0) {
    char* out = nullptr;
    unsigned int outLen = 0;
    // The smallest of three limits applies. A body of 1000 bytes may inflate to 256000; one of
    // 1000000 would be allowed 256000000 by the ratio, but the default setting stops it at
    // 67108864. The last limit keeps the length within an int.
    const std::uint64_t byRatio = static_cast<std::uint64_t>(m_iRecvLen) * kMaxInflateRatio;
    const unsigned int limit = static_cast<unsigned int>(std::min<std::uint64_t>(
        m_uiMaxInflatedSize.load(), std::min<std::uint64_t>(byRatio, 0x7FFFFFFF)));
    if (!UncompressGzip(m_recvBuf.data(), static_cast<unsigned int>(m_iRecvLen), &out, &outLen,
                        limit))
      return -2;
    if (outLen > 0x7FFFFFFFu || !GrowBuffer(static_cast<int>(outLen))) {
      CVMem::Deallocate(out);
      return -1;
    }
    // Clears the compressed bytes, which would otherwise remain behind an inflated body shorter
    // than them.
    std::fill(m_recvBuf.begin(), m_recvBuf.end(), 0);
    std::memcpy(m_recvBuf.data(), out, outLen);
    m_iRecvLen = static_cast<int>(outLen);
    CVMem::Deallocate(out);
  }
  return 0;
}

// For gzip the completion event itself carries the inflated body, since the data events showed raw
// bytes. For plain answers the unread rest goes out as a last data event, and the completion comes
// empty. The pointers are valid only during the event.
void CVHttpClient::NotifyReceiveComplete(CVHttpSocket* socket) {
  if (socket == nullptr || m_bStopNotify) return;
  CVMutexGuard lock(m_bufferLock);
  char* data = m_recvBuf.empty() ? nullptr : m_recvBuf.data();
  if (m_bResUseGzip) {
    EventNotify(m_eHttpType, HTTP_EVT_COMPLETE, m_iReqType, m_iReqID,
                m_iRecvLen > 0 ? data : nullptr,
                static_cast<unsigned int>(std::max(m_iRecvLen, 0)));
  } else {
    if (m_iRecvLen > 0) {
      EventNotify(m_eHttpType, HTTP_EVT_DATA, m_iReqType, m_iReqID, data,
                  static_cast<unsigned int>(m_iRecvLen));
    }
    EventNotify(m_eHttpType, HTTP_EVT_COMPLETE, m_iReqType, m_iReqID, nullptr, 0);
  }
  // Swapping with an empty vector really gives the memory back; clear() would keep the capacity.
  // Whatever the owner has not read by now is gone.
  std::vector<char>().swap(m_recvBuf);
  m_iRecvLen = 0;
}

bool CVHttpClient::RedirectRefused(const CVString& location, const CVString& target) {
  if (location.Find("error.") >= 0) return true;
  const CVString download = HttpAppDownloadHost();
  if (!download.IsEmpty() && location.Find(static_cast<const unsigned short*>(download)) >= 0)
    return true;
  // Never from https to anything weaker, and never in an endless chain.
  if (HasScheme(m_strLastUrl, "https://") && !HasScheme(target, "https://")) return true;
  // The count is raised after this check, so it is 0 to 4 for the five redirects that pass, and
  // the sixth is refused.
  return m_iRedirectCnt >= kMaxRedirects;
}

int CVHttpClient::Process302orWapXML() {
  if (m_pSockets.empty()) return 0;
  CVHttpResponse& resp = Socket(0)->GetResponse();
  if (resp.GetStatusCode() == 302) {
    CVString name("Location");
    CVString location;
    // A 302 without a usable Location is delivered to the owner like any other answer.
    if (!resp.GetHeader(name, location)) return 0;
    if (location.IsEmpty()) return 0;
    const CVString target = ResolveLocation(m_strLastUrl, location);
    // A refused redirect still returns 1, because the error event has ended the request.
    if (RedirectRefused(location, target)) {
      EventNotify(m_eHttpType, HTTP_EVT_RECV_ERROR, m_iReqType, m_iReqID, nullptr, 0);
      return 1;
    }
    // Nothing is requested here: the target is stored before the event goes out, so an observer
    // can already follow it from inside the event.
    m_strRedirectUrl = target;
    ++m_iRedirectCnt;
    EventNotify(m_eHttpType, HTTP_EVT_REDIRECT, m_iReqType, m_iReqID, nullptr, 0);
    return 1;
  }
  // Carrier pages are looked for only when a proxy is in use and the answer is text that begins
  // with '<'; everything else is left alone.
  if (m_strProxyName.IsEmpty()) return 0;
  CVString name("CONTENT_TYPE");
  CVString type;
  if (!resp.GetHeader(name, type) || type.Find("text") < 0) return 0;
  CVString text;
  {
    CVMutexGuard lock(m_bufferLock);
    if (m_iRecvLen < 1 || m_recvBuf.empty() || m_recvBuf[0] != '<') return 0;
    // Converted into a copy under the lock, so the parsing below runs without it.
    text = CVCMMap::Utf8ToUnicode(m_recvBuf.data(), static_cast<unsigned int>(m_iRecvLen));
  }
  tag_XML_NodeInfo* doc = xmlParseBuff(text);
  const CVString target = WapTarget(doc);
  xmlFreeDoc(doc);
  if (target.IsEmpty()) return 0;
  m_strRedirectUrl = m_strLastUrl;
  EventNotify(m_eHttpType, HTTP_EVT_REDIRECT, m_iReqType, m_iReqID, nullptr, 0);
  return 1;
}

// ---- response accessors

int CVHttpClient::GetResStatus() {
  // The first answer's values stand for the whole download, as the first socket may by now hold
  // the answer to some later block.
  if (RangedMode() && m_iFirstResStatus != 0) return m_iFirstResStatus;
  if (m_pSockets.empty()) return 0;
  return static_cast<int>(Socket(0)->GetResponse().GetStatusCode());
}

int CVHttpClient::GetResContentTotalSize() {
  if (RangedMode() && m_iFirstResStatus != 0) return m_iFirstResTotal;
  if (m_pSockets.empty()) return 0;
  CVHttpResponse& resp = Socket(0)->GetResponse();
  const int total = resp.GetRangeTotal();
  // Without a "Content-Range" total this is the number of body bytes received so far, so it grows
  // while the answer is arriving.
  return total != -1 ? total : resp.GetReceived();
}

int CVHttpClient::GetResHeader(CVString& name, CVString& value) {
  if (RangedMode() && m_iFirstResStatus != 0) {
    // The stored map is searched with lower-case names, so the caller's string is changed before
    // the lookup.
    name.MakeLower();
    return m_mapFirstResHeader.Lookup(name, value);
  }
  if (m_pSockets.empty()) return 0;
  return Socket(0)->GetResponse().GetHeader(name, value);
}

void CVHttpClient::GetCheckCode(CVString& out) {
  CVMutexGuard lock(m_bufferLock);
  out = m_strCheckCode;
}

int CVHttpClient::ReadData(unsigned char* dst, int size) {
  if (dst == nullptr || size < 1) return 0;
  CVMutexGuard lock(m_bufferLock);
  // Limited to the gapless part, so a ranged download never hands out the zeros of a block still
  // missing.
  const int n = std::min(size, m_iRecvLen);
  if (n <= 0) return 0;
  std::memcpy(dst, m_recvBuf.data(), static_cast<size_t>(n));
  // Only the bytes still in the buffer move: ranged data beyond the
  // contiguous part sit at their offsets and must move with them.
  std::memmove(m_recvBuf.data(), m_recvBuf.data() + n, m_recvBuf.size() - static_cast<size_t>(n));
  std::fill(m_recvBuf.end() - n, m_recvBuf.end(), 0);
  m_iRecvLen -= n;
  // OnReceive subtracts this count from its positions, so it must grow by exactly the distance the
  // bytes moved: after 100 bytes are taken, the byte at 300 sits at 200.
  m_iReadOutLen += n;
  return n;
}

int CVHttpClient::ReadData(unsigned char* dst, int size, int offset) {
  if (dst == nullptr || size < 1 || offset < 0) return 0;
  CVMutexGuard lock(m_bufferLock);
  if (m_iRecvLen <= 0) return 0;
  // An offset beyond the data is pulled back to its end, which leaves 0 bytes to copy.
  const int o = std::min(offset, m_iRecvLen);
  const int n = std::min(size, m_iRecvLen - o);
  if (n > 0) std::memcpy(dst, m_recvBuf.data() + o, static_cast<size_t>(n));
  return n;
}

}  // namespace vi_map
}  // namespace _korva_vi
