/*
 * Carries one HTTP exchange at a time as a chain of events on the socket thread. Execute parks a
 * clone of the request and AddRequest queues a key; the next task pass gives the owner its turn,
 * takes the parked request, fetches a socket and starts the connect. Socket events then lead to
 * OnSend and OnReceive, which feeds the response parser. Report tells the owner of a step, and
 * Fail reports an ending, success included, before it releases the socket. Connections share one
 * manager, which must be created before Init.
 */
#include "engine/system/http/CVHttpSocket.h"

#include <mutex>
#include <new>

#include "engine/base/CVException.h"
#include "engine/base/CVMem.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/system/http/http_text.h"

namespace _korva_vi {
namespace vi_map {

namespace {

// Guards the manager pointer, its set-up flag and its tear-down.
std::recursive_mutex g_managerLock;

}  // namespace

const char* const CVHttpSocket::kCancelKey = "default_cancel_key";
std::atomic<CVSocketMan*> CVHttpSocket::s_pSocketMan{nullptr};
// A plain int is enough because it is read and written only under g_managerLock.
int CVHttpSocket::s_bSocketManInit = 0;
std::atomic<std::uint32_t> CVHttpSocket::s_uiSendDataCount{0};
std::atomic<std::uint32_t> CVHttpSocket::s_uiReceiveDataCount{0};

CVSocketMan* CVHttpSocket::CreateSocketMan() {
  if (CVSocketMan* existing = s_pSocketMan.load()) return existing;
  std::lock_guard<std::recursive_mutex> lock(g_managerLock);
  // Checked again under the lock, since two callers may both have seen null above; without this a
  // second manager would replace the first.
  if (s_pSocketMan.load() == nullptr) s_pSocketMan.store(new (std::nothrow) CVSocketMan());
  return s_pSocketMan.load();
}

CVSocketMan* CVHttpSocket::GetSocketMan() { return s_pSocketMan.load(); }

void CVHttpSocket::TakeDataCounts(std::uint32_t& sent, std::uint32_t& received) {
  // Reading and clearing are one atomic step, so bytes counted meanwhile go into the next take
  // instead of being lost.
  sent = s_uiSendDataCount.exchange(0);
  received = s_uiReceiveDataCount.exchange(0);
}

CVHttpSocket::CVHttpSocket() {
  m_keyLock.Create(HttpW(u"action_mutex"));
  m_socketLock.Create();
}

CVHttpSocket::~CVHttpSocket() {
  UnInit();
  delete m_pPending;
  delete m_pCurrent;
  CVMem::Deallocate(m_pSendBuffer);
  CVMem::Deallocate(m_pRecvBuffer);
}

int CVHttpSocket::Init() {
  std::lock_guard<std::recursive_mutex> lock(g_managerLock);
  CVSocketMan* manager = s_pSocketMan.load();
  if (manager == nullptr) return 0;
  if (!s_bSocketManInit) {
    if (!manager->SetSocketMax(kMaxSockets) || !manager->InitSocketMan()) return 0;
    // Set only after both steps succeed, so a failed set-up is tried again by the next Init.
    s_bSocketManInit = 1;
  }
  if (manager->GetSocketCount() >= kMaxSockets) {
    CVException::SetLastError(CVString("Error: socket counts exceeded 256"), "http", __FILE__,
                              __LINE__);
    return 0;
  }
  if (!m_bRegistered) {
    manager->AddHttpTaskProcCB(this, &CVHttpSocket::VIHttpTaskProcCallBack);
    m_bRegistered = true;
  }
  return 1;
}

int CVHttpSocket::UnInit() {
  // No lock of ours is held here: the socket thread may be running this
  // connection's callbacks, which these two calls wait for.
  CVSocketMan* manager = GetSocketMan();
  const bool wasRegistered = m_bRegistered;
  if (manager != nullptr) {
    if (m_bRegistered) manager->DelHttpTaskProcCB(this);
    m_bRegistered = false;
    // After this the socket thread no longer calls this connection.
    manager->DetachOwner(this);
  }
  m_pSocket = nullptr;
  // Only the last registered connection ends the manager; one that never
  // took part leaves it to the others.
  if (wasRegistered) TearDownManagerIfUnused();
  return 1;
}

void CVHttpSocket::TearDownManagerIfUnused() {
  CVSocketMan* doomed = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_managerLock);
    CVSocketMan* manager = s_pSocketMan.load();
    // The socket thread cannot join itself; a later UnInit elsewhere tears down.
    if (manager == nullptr || manager->GetHttpTaskProcCBCnt() != 0 || CVSocketMan::OnSocketThread())
      return;
    doomed = manager;
    // Pointer and flag are cleared together under the lock, so a later CreateSocketMan and Init
    // build and set up a fresh manager while the old one is shut down outside the lock.
    s_pSocketMan.store(nullptr);
    s_bSocketManInit = 0;
  }
  doomed->UnInitSocketMan();
  delete doomed;
}

void CVHttpSocket::SetCallBackFunc(VHttpSocketCallBack callback, void* owner) {
  m_callback = callback;
  m_owner = owner;
}

void CVHttpSocket::SetTimeOut(std::uint32_t ms) { m_uiTimeOut.store(ms); }

std::uint32_t CVHttpSocket::GetSocketState() {
  CVSocket* socket = m_pSocket;
  return socket != nullptr ? socket->GetSocketState() : 0;
}

void CVHttpSocket::SetProxy(const CVString& proxy) {
  std::lock_guard<std::mutex> lock(m_proxyLock);
  m_strProxy = proxy;
}

CVString CVHttpSocket::GetProxy() {
  std::lock_guard<std::mutex> lock(m_proxyLock);
  return m_strProxy;
}

int CVHttpSocket::Execute(CVHttpRequestBase& request) {
  CVHttpRequestBase* copy = request.Clone();
  if (copy == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // The newest request wins: one that was parked but not yet taken is dropped. The clone was
    // made beforehand, so a failed clone leaves the parked one in place.
    delete m_pPending;
    m_pPending = copy;
  }
  m_bCancelled.store(0);
  SetState(VHTTP_HANDED_OVER);
  return 1;
}

void CVHttpSocket::AddRequest(const CVString& key) {
  {
    CVMutexGuard guard(m_keyLock);
    // A pass gives the owner one turn however many ordinary keys wait, so a second is not needed:
    // [A] plus B stays [A]. After a cancel key it must be kept: [cancel] plus B becomes [cancel,
    // B].
    const bool onlyOneRequestWaits = m_keys.GetSize() == 1 && m_keys[0].Compare(kCancelKey) != 0;
    if (!onlyOneRequestWaits) m_keys.Add(key);
  }
  CVThreadEventMan::GetIntance()->Set(EN_THREAD_EVENT_SOCKET, 0);
}

void CVHttpSocket::CancelRequest(CVString key) {
  // Takes effect at once: socket events are ignored from here on, even before the pass that closes
  // the socket. With an empty key no such pass is requested.
  m_bCancelled.store(1);
  if (key.IsEmpty()) return;
  {
    CVMutexGuard guard(m_keyLock);
    m_keys.RemoveAll();
    m_keys.Add(CVString(kCancelKey));
  }
  CVThreadEventMan::GetIntance()->Set(EN_THREAD_EVENT_SOCKET, 0);
}

bool CVHttpSocket::IsBusy() const {
  const std::uint32_t state = m_uiState.load();
  // Codes 1 to 7 count as busy, so a completed request still does until the state changes; idle
  // (0) and the failure codes from 100 do not.
  return m_bCancelled.load() == 0 && state >= VHTTP_HANDED_OVER && state <= VHTTP_COMPLETE;
}

int CVHttpSocket::VIHttpTaskProcCallBack(void* connection) {
  return connection != nullptr
             ? static_cast<CVHttpSocket*>(connection)->InternalHttpTaskProcCallBack()
             : 0;
}

int CVHttpSocket::VISocketCallBack(void* connection) {
  if (connection != nullptr) static_cast<CVHttpSocket*>(connection)->InternalSocketCallBack();
  return 0;
}

void CVHttpSocket::SetState(std::uint32_t code) { m_uiState.store(code); }

void CVHttpSocket::Report(std::uint32_t code) {
  SetState(code);
  if (m_callback != nullptr) m_callback(m_owner, this, 1);
}

// Callers hold m_socketLock. Without a held socket it does nothing, so repeated calls do no harm.
void CVHttpSocket::GiveSocketBack() {
  CVSocket* socket = m_pSocket;
  if (socket == nullptr) return;
  CVSocketMan* manager = socket->GetSocketMan();
  if (manager != nullptr) manager->ReleaseSocket(socket);
  m_pSocket = nullptr;
}

void CVHttpSocket::Fail(std::uint32_t code) {
  // The owner is called before the lock is taken and while the socket is still held; the release
  // follows once the callback returns.
  Report(code);
  CVMutexGuard guard(m_socketLock);
  GiveSocketBack();
}

int CVHttpSocket::InternalHttpTaskProcCallBack() {
  CVArray<CVString> keys;
  {
    CVMutexGuard guard(m_keyLock);
    // Working on a copy lets the owner's callback queue new keys for the next pass without
    // m_keyLock being held.
    keys.Copy(m_keys);
    m_keys.RemoveAll();
  }
  bool ownersTurn = false;
  for (int i = 0; i < keys.GetSize() && !ownersTurn; ++i) {
    // Cancel keys ahead of the first ordinary key are carried out, and that key ends the loop:
    // [cancel, A] closes the socket and then gives the owner its turn.
    if (keys[i].Compare(kCancelKey) != 0) {
      ownersTurn = true;
      break;
    }
    {
      CVMutexGuard guard(m_socketLock);
      if (m_pSocket != nullptr) {
        m_pSocket->Close();
        GiveSocketBack();
      }
      std::lock_guard<std::mutex> lock(m_pendingLock);
      delete m_pPending;
      m_pPending = nullptr;
      SetState(VHTTP_IDLE);
    }
    m_bCancelled.store(0);
  }
  if (!ownersTurn) return 0;

  // The owner may call Execute inside this call, which is why the parked request is fetched only
  // afterwards.
  if (m_callback != nullptr) m_callback(m_owner, this, 0);

  CVHttpRequestBase* request = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    request = m_pPending;
    m_pPending = nullptr;
  }
  if (request == nullptr) return 0;

  CVMutexGuard guard(m_socketLock);
  GiveSocketBack();
  CVSocketMan* manager = GetSocketMan();
  CVSocket* socket = nullptr;
  if (manager != nullptr && !request->GetHost().IsEmpty() &&
      manager->GetSocket(socket, request->GetHost())) {
    // A time-out set by SetTimeOut reaches the socket only here, so a change made during a request
    // applies from the next one.
    socket->SetTimeOut(m_uiTimeOut.load());
    socket->SetTLS(request->IsHttps());
    m_pSocket = socket;
  }
  delete m_pCurrent;
  m_pCurrent = request;
  m_uiSent = 0;
  // The parser must be reset before each answer, or the new one would be appended to the state of
  // the last.
  m_response.Reset();

  CVString host = request->GetHost();
  int port = request->GetPort();
  const CVString proxy = GetProxy();
  if (!proxy.IsEmpty()) {
    CVHttpRequestBase::GetHttpHostName(proxy, host);
    CVHttpRequestBase::GetHttpPort(proxy, port);
  }
  // The range is checked before the cast below, which would turn 65536 into port 0. Fail is not
  // used because m_socketLock is already held here.
  if (m_pSocket == nullptr || port < 1 || port > 65535) {
    GiveSocketBack();
    Report(VHTTP_CONNECT_FAILED);
    return -1;
  }
  m_bCertificateRefused = 0;
  m_pSocket->Close();
  m_pSocket->Create(VSOCK_STREAM, this, &CVHttpSocket::VISocketCallBack);
  m_pSocket->Connect(host, static_cast<unsigned short>(port));
  // Only the code changes; the owner is not called for this step.
  SetState(VHTTP_CONNECTING);
  return 0;
}

int CVHttpSocket::InternalSocketCallBack() {
  CVSocket* socket = m_pSocket;
  if (m_callback == nullptr || m_owner == nullptr || socket == nullptr || socket->IsClosing() ||
      m_bCancelled.load() != 0) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // A parked request means the current one is superseded, so its events are dropped; the next
    // task pass that takes the new request gives the old socket back.
    if (m_pPending != nullptr) return 0;
  }
  switch (socket->GetSocketState()) {
    case VSOCKET_CONNECTED:
      Report(VHTTP_CONNECTED);
      OnSend();
      break;
    case VSOCKET_WRITABLE: OnSend(); break;
    case VSOCKET_READABLE: OnReceive(); break;
    case VSOCKET_CONNECT_FAILED: Fail(VHTTP_CONNECT_FAILED); break;
    case VSOCKET_CONNECT_TIMEOUT: Fail(VHTTP_CONNECT_TIMEOUT); break;
    case VSOCKET_RECV_TIMEOUT: Fail(VHTTP_RECV_TIMEOUT); break;
    case VSOCKET_SEND_TIMEOUT: Fail(VHTTP_SEND_TIMEOUT); break;
    case VSOCKET_NO_RESOLVER: Fail(VHTTP_NO_RESOLVER); break;
    case VSOCKET_RESOLVE_TIMEOUT: Fail(VHTTP_RESOLVE_TIMEOUT); break;
    case VSOCKET_HANDSHAKE_TIMEOUT: Fail(VHTTP_HANDSHAKE_TIMEOUT); break;
    case VSOCKET_HANDSHAKE_FAILED:
      // Stored before Fail, because the owner may read it inside the callback and the socket is
      // given up after that.
      m_bCertificateRefused = socket->IsCertificateRefused();
      Fail(VHTTP_HANDSHAKE_FAILED);
      break;
    default: break;
  }
  return 0;
}

// Sends one piece per call, starting at offset m_uiSent. If the socket takes each piece whole,
// 12000 bytes go out as 5120, 5120 and 1760; the next writable event finds nothing left and turns
// to receiving. A short write advances only by what was taken.
int CVHttpSocket::OnSend() {
  if (m_pSocket == nullptr || m_pCurrent == nullptr) return -3;
  if (static_cast<int>(m_uiSent) == m_pCurrent->GetSendDataSize()) {
    OnReceive();
    return 0;
  }
  if (m_pSendBuffer == nullptr) {
    m_pSendBuffer = static_cast<unsigned char*>(CVMem::Allocate(kSendPiece, __FILE__, __LINE__));
    if (m_pSendBuffer == nullptr) {
      Fail(VHTTP_NO_MEMORY);
      return -1;
    }
  }
  int n = m_pCurrent->GetSendData(m_pSendBuffer, static_cast<int>(m_uiSent), kSendPiece);
  {
    CVMutexGuard guard(m_socketLock);
    if (n > 0 && m_pSocket != nullptr) n = m_pSocket->Send(m_pSendBuffer, n);
  }
  if (n > 0) {
    s_uiSendDataCount += static_cast<std::uint32_t>(n);
    m_uiSent += static_cast<std::uint32_t>(n);
    return n;
  }
  Fail(VHTTP_SEND_FAILED);
  return -3;
}

int CVHttpSocket::OnReceive() {
  if (m_pSocket == nullptr) return -4;
  if (m_pRecvBuffer == nullptr) {
    m_pRecvBuffer = static_cast<unsigned char*>(CVMem::Allocate(kRecvPiece, __FILE__, __LINE__));
    if (m_pRecvBuffer == nullptr) {
      Fail(VHTTP_NO_MEMORY);
      return -1;
    }
  }
  m_socketLock.Lock();
  const int n = m_pSocket->Recv(m_pRecvBuffer, kRecvPiece);
  if (n < 1) {
    m_socketLock.Unlock();
    // -2 leaves the request running until another event; any other result below 1, zero included,
    // ends it.
    if (n == -2) return 0;
    Fail(VHTTP_RECV_FAILED);
    return -4;
  }
  s_uiReceiveDataCount += static_cast<std::uint32_t>(n);
  // One read may complete several steps, so the parser's progress is noted before and compared
  // after. A small answer arriving whole reports 4, 5 and 7, without 6.
  const int statusBefore = m_response.IsStatusLineSeen();
  const int headBefore = m_response.IsHeadComplete();
  const int receivedBefore = m_response.GetReceived();
  const int result = m_response.AppendData(m_pRecvBuffer, n);
  m_iReceivedTotal += n;
  // Stored unsigned, so a parse result of -5 reads back as 4294967291.
  m_uiLastParse.store(static_cast<std::uint32_t>(result));
  m_socketLock.Unlock();

  if (result < 0) {
    Fail(result == -1 ? VHTTP_NO_MEMORY : VHTTP_MALFORMED);
    return result;
  }
  // A cancelled connection reports nothing more of this read.
  if (!statusBefore && m_response.IsStatusLineSeen()) {
    Report(VHTTP_STATUS_LINE);
    if (m_bCancelled.load()) return 0;
  }
  if (!headBefore && m_response.IsHeadComplete()) {
    CVString value;
    CVString contentRange("content-range");
    const unsigned int status = m_response.GetStatusCode();
    // A request with a Range header whose answer is 200 or 400 without Content-Range is ended
    // here, before the owner hears of the head. Other statuses, such as 206, pass.
    if (m_pCurrent != nullptr && m_pCurrent->GetHeader(CVString("Range"), value) &&
        !m_response.GetHeader(contentRange, value) && (status == 200 || status == 400)) {
      Fail(VHTTP_RANGE_NOT_HONOURED);
      return 0;
    }
    if (!IsSupportGzipInWap()) {
      Fail(VHTTP_PROXY_NOT_GZIP);
      return 0;
    }
    Report(VHTTP_HEAD);
    if (m_bCancelled.load()) return 0;
  }
  if (m_response.IsBodyReadFinished()) {
    CVString connection("connection");
    CVString value;
    const bool close = m_response.GetHeader(connection, value) && value.CompareNoCase("close") == 0;
    // The keep-alive mark must be set before Fail, which hands the socket back to the manager. An
    // answer without a Connection header does not prevent reuse.
    if (m_bKeepAlive.load() && !close) {
      CVMutexGuard guard(m_socketLock);
      if (m_pSocket != nullptr) m_pSocket->SetSocketState(VSOCKET_KEEP_ALIVE);
    }
    Fail(VHTTP_COMPLETE);
    return 0;
  }
  if (m_response.GetReceived() > receivedBefore) Report(VHTTP_MORE_DATA);
  return 0;
}

// False only when a proxy is set, the request accepts gzip and the answer has no Content-Encoding
// header at all; the header's value is not examined.
bool CVHttpSocket::IsSupportGzipInWap() {
  if (GetProxy().IsEmpty() || m_pCurrent == nullptr) return true;
  CVString encoding;
  if (!m_pCurrent->GetHeader(CVString("Accept-Encoding"), encoding)) return true;
  encoding.MakeLower();
  if (encoding.Find("gzip") < 0) return true;
  CVString name("content-encoding");
  CVString value;
  return m_response.GetHeader(name, value) != 0;
}

}  // namespace vi_map
}  // namespace _korva_vi
