/*
 * Moves sockets from state to state by polling on one thread. A queued action takes a socket to
 * resolving or connecting, OnReady carries it on through the handshake to connected, writable and
 * readable, and SweepTimeOuts reports steps that last too long. Owners hear of this through
 * Report, whose callback may send, read or close at once, so code that goes on after a report has
 * to look at the socket afresh. The table lock is held for the socket part of a pass and taken
 * before a socket's own lock. SetSocketMax must have succeeded before GetSocket can create a
 * socket.
 */
#include "engine/system/http/CVSocketMan.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "engine/base/CVMem.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/base/tick_source.h"
#include "engine/system/http/CVDNSCache.h"
#include "engine/system/http/CVDNSParse.h"

namespace _korva_vi {

namespace {

std::atomic<float> g_weight{1.0f};
std::mutex g_caLock;
std::string g_caFile;
// Set by SocketThreadProc on its own thread; it lets UnInitSocketMan recognise a call that would
// make the thread join itself.
thread_local bool t_onSocketThread = false;

// The manager whose thread was started, for the stop at exit; set once the
// process begins to exit, after which no socket thread starts.
std::atomic<CVSocketMan*> g_started{nullptr};
std::atomic<bool> g_exiting{false};

// A process may exit with the socket thread running (nothing is obliged to
// shut the HTTP stack down). Registered by the first start, so it runs before
// the destructors of the statics the socket and resolver threads use (the DNS
// cache, the CA path): both threads are stopped and joined first.
void StopThreadsAtExit() {
  // Raised before the stop, so that a later StartSocketProc cannot bring the thread back while the
  // process exits.
  g_exiting = true;
  if (CVSocketMan* manager = g_started.load()) manager->UnInitSocketMan();
  CVDNSParse::ReleaseInstance();
}

vi_map::CVThreadEventMan* Gates() { return vi_map::CVThreadEventMan::GetIntance(); }

// Takes dotted IPv4 and plain IPv6 text; an IPv6 address in square brackets does not count.
// Sixteen bytes hold the larger of the two binary forms.
bool IsIpLiteral(const char* host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host, buffer) == 1 || inet_pton(AF_INET6, host, buffer) == 1;
}

// 0 when the pending connect succeeded.
int PendingError(int fd) {
  // SO_ERROR holds the outcome of a non-blocking connect, and reading it clears it, so the result
  // has to be used at the first call. If the query itself fails, the value returned is never 0, so
  // that is not taken for success.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno != 0 ? errno : -1;
  return error;
}

}  // namespace

CVSocketMan::CVSocketMan() {
  m_proxyLock.Create();
  m_tableLock.Create();
  m_taskLock.Create();
  Gates();
}

CVSocketMan::~CVSocketMan() {
  // The thread has to be gone before the sockets are deleted, as a pass works on them through
  // plain pointers.
  UnInitSocketMan();
  CVSocketMan* self = this;
  // Clears the pointer used at exit only if it still names this manager; one started later keeps
  // its entry. The exchange needs a variable it can overwrite, hence the local copy.
  g_started.compare_exchange_strong(self, nullptr);
  CVMutexGuard guard(m_tableLock);
  for (int i = 0; i < m_count; ++i) delete m_table[i];
  for (CVSocket* socket : m_retired) delete socket;
  m_retired.clear();
  CVMem::Deallocate(m_table);
  m_table = nullptr;
  m_count = m_max = 0;
}

int CVSocketMan::InitSocketMan() {
  OPENSSL_init_ssl(0, nullptr);
  return 1;
}

int CVSocketMan::SetSocketMax(int n) {
  CVMutexGuard guard(m_tableLock);
  // Owners may still hold pointers to these sockets, so they are kept until the destructor instead
  // of being deleted. Passes no longer serve them.
  for (int i = 0; i < m_count; ++i) m_retired.push_back(m_table[i]);
  CVMem::Deallocate(m_table);
  m_table = nullptr;
  m_count = 0;
  m_max = 0;
  // The old table is already gone when this returns 0. Testing n < 1 first keeps a negative n from
  // turning into a huge unsigned value; with 8-byte pointers the largest n accepted is 268435455.
  if (n < 1 || static_cast<unsigned long long>(n) * sizeof(CVSocket*) > 0x7FFFFFFFull) return 0;
  m_table = static_cast<CVSocket**>(
      CVMem::Allocate(static_cast<unsigned>(n * sizeof(CVSocket*)), __FILE__, __LINE__));
  if (m_table == nullptr) return 0;
  m_max = n;
  return 1;
}

int CVSocketMan::GetSocketMax() {
  CVMutexGuard guard(m_tableLock);
  return m_max;
}

int CVSocketMan::StartSocketProc() {
  if (m_threadRunning.load()) return 1;
  if (g_exiting.load()) return 0;
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(&StopThreadsAtExit); });
  g_started = this;
  // Cleared before the thread exists: after an earlier UnInitSocketMan the flag is still 1, and a
  // new thread that saw it would leave its loop at once.
  m_stop.store(0);
  const int started = m_thread.CreateThread(&CVSocketMan::SocketThreadProc, this);
  if (started) m_threadRunning.store(true);
  return started;
}

int CVSocketMan::StartSocketProc(const CVString& path) {
  // While a thread runs, the new path is ignored; it is handed to the cache only ahead of a start.
  if (m_threadRunning.load()) return 1;
  std::shared_ptr<CVDNSCache> cache = CVDNSCache::Instance();
  if (cache) cache->SetCachePath(path);
  return StartSocketProc();
}

void CVSocketMan::UnInitSocketMan() {
  {
    // A pass holds this lock, so a call from another thread waits for the pass to finish, and the
    // next pass sees the flag before it looks at the table. On the socket thread the recursive
    // lock lets the call through, which is why Pass tests the flag again between sockets.
    CVMutexGuard guard(m_tableLock);
    m_stop.store(1);
  }
  // Joining here would wait for the calling thread itself. The flag is enough to end the loop, and
  // a later call from another thread does the join.
  if (OnSocketThread()) return;
  // The thread may be waiting at its gate with no socket in use; without this the join would not
  // return.
  WakeThread();
  m_thread.Join();
  m_threadRunning.store(false);
}

void CVSocketMan::WakeThread() {
  if (Gates() != nullptr) Gates()->Set(EN_THREAD_EVENT_SOCKET, 0);
}

void CVSocketMan::AddHttpTaskProcCB(void* param, VHttpTaskProc proc) {
  CVMutexGuard guard(m_taskLock);
  m_tasks.Add(tagHttpTaskProc{param, proc});
}

// RunTaskProcs holds the same lock during its round, so a call from another thread returns only
// when no procedure is running. Just the first match is removed: a param added twice needs two
// calls.
void CVSocketMan::DelHttpTaskProcCB(void* param) {
  CVMutexGuard guard(m_taskLock);
  for (int i = 0; i < m_tasks.GetSize(); ++i) {
    if (m_tasks[i].param == param) {
      m_tasks.RemoveAt(i, 1);
      return;
    }
  }
}

int CVSocketMan::GetHttpTaskProcCBCnt() {
  CVMutexGuard guard(m_taskLock);
  return m_tasks.GetSize();
}

// On false the socket still belongs to the caller, which is why GetSocket deletes the one it could
// not add.
bool CVSocketMan::AddSocket(CVSocket* socket) {
  CVMutexGuard guard(m_tableLock);
  if (socket == nullptr || m_table == nullptr || m_count >= m_max) return false;
  m_table[m_count++] = socket;
  socket->m_manager = this;
  return true;
}

int CVSocketMan::RemoveSocket(CVSocket* socket) {
  CVMutexGuard guard(m_tableLock);
  for (int i = 0; i < m_count; ++i) {
    if (m_table[i] == socket) {
      socket->m_manager = nullptr;
      // Closes the gap and keeps the order: removing index 1 of 4 moves 4 - 1 - 1 = 2 entries. The
      // socket itself is not deleted, and the destructor no longer reaches it.
      std::memmove(m_table + i, m_table + i + 1,
                   sizeof(CVSocket*) * static_cast<std::size_t>(m_count - i - 1));
      --m_count;
      return 1;
    }
  }
  return 0;
}

int CVSocketMan::RemoveAllSocket() {
  CVMutexGuard guard(m_tableLock);
  m_count = 0;
  return 1;
}

int CVSocketMan::GetSocket(CVSocket*& out, const CVString& host) {
  CVMutexGuard guard(m_tableLock);
  out = nullptr;
  for (int i = 0; i < m_count; ++i) {
    CVSocket* socket = m_table[i];
    // Only the host is compared here. If the port differs, the socket's Connect notices and queues
    // a new connection instead of a reuse.
    if (!socket->m_inUse && socket->m_state == VSOCKET_KEEP_ALIVE && socket->GetHost() == host) {
      socket->m_inUse = 1;
      out = socket;
      return 1;
    }
  }
  for (int i = 0; i < m_count; ++i) {
    CVSocket* socket = m_table[i];
    // A socket just released may be taken while its close is still queued. Create and Connect add
    // their actions behind it, so the old connection is closed before the new one is opened.
    // Kept-alive sockets of other hosts are passed over and stay available for their own host.
    if (!socket->m_inUse && socket->m_state != VSOCKET_KEEP_ALIVE) {
      socket->m_inUse = 1;
      out = socket;
      return 1;
    }
  }
  CVSocket* socket = new (std::nothrow) CVSocket();
  if (socket == nullptr) return 0;
  socket->m_inUse = 1;
  if (!AddSocket(socket)) {
    delete socket;
    return 0;
  }
  out = socket;
  return 1;
}

int CVSocketMan::ReleaseSocket(CVSocket*& socket) {
  if (socket == nullptr) return 0;
  CVMutexGuard guard(m_tableLock);
  for (int i = 0; i < m_count; ++i) {
    if (m_table[i] == socket) {
      CVMutexGuard socketGuard(socket->m_lock);
      // Reports are made with the table lock held, so clearing the callback under it means that no
      // report is under way on another thread and no later one reaches this owner. The table lock
      // comes before the socket's, in the same order as in Pass.
      socket->m_callback = nullptr;
      socket->m_owner = nullptr;
      socket->Close();
      socket->m_inUse = 0;
      return 1;
    }
  }
  return 0;
}

int CVSocketMan::DetachOwner(void* owner) {
  if (owner == nullptr) return 0;
  CVMutexGuard guard(m_tableLock);
  int released = 0;
  for (int i = 0; i < m_count; ++i) {
    CVSocket* socket = m_table[i];
    // ReleaseSocket takes the recursive table lock again and changes neither the order nor the
    // count of the table, so the loop index stays right.
    if (socket->m_owner == owner) released += ReleaseSocket(socket);
  }
  return released;
}

int CVSocketMan::GetSocketCount() {
  CVMutexGuard guard(m_tableLock);
  return m_count;
}

float CVSocketMan::SetOutTimeWeight(float weight) { return g_weight.exchange(weight); }

float CVSocketMan::GetOutTimeWeight() { return g_weight.load(); }

CVString CVSocketMan::GetProxyName() {
  CVMutexGuard guard(m_proxyLock);
  return m_strProxy;
}

void CVSocketMan::SetProxyName(const CVString& proxy) {
  CVMutexGuard guard(m_proxyLock);
  m_strProxy = proxy;
}

int CVSocketMan::EnumConnectionNames(CVArray<CVString>&) { return 0; }
int CVSocketMan::EstablishConnection(int) { return 1; }
int CVSocketMan::GetCurrentIapId() { return 0; }
int CVSocketMan::GetConnectStatus() { return 2; }

void CVSocketMan::SetCAFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_caLock);
  g_caFile = path;
}

std::string CVSocketMan::GetCAFile() {
  std::lock_guard<std::mutex> lock(g_caLock);
  return g_caFile;
}

bool CVSocketMan::OnSocketThread() { return t_onSocketThread; }

// The state is stored first because the owner's callback learns what happened by reading it. The
// callback may change the state or close the connection, so callers return or read the socket
// again afterwards. Without a callback only the state changes.
void CVSocketMan::Report(CVSocket& socket, std::uint32_t state) {
  socket.m_state = state;
  if (socket.m_callback != nullptr) socket.m_callback(socket.m_owner);
}

void CVSocketMan::RunTaskProcs() {
  CVMutexGuard guard(m_taskLock);
  // A procedure may unregister itself during its call, so the size is read anew each round and the
  // entry is copied before use. If entry 0 of three removes itself, the next one moves to index 0
  // and gets its turn in the following pass.
  for (int i = 0; i < m_tasks.GetSize(); ++i) {
    const tagHttpTaskProc task = m_tasks[i];
    if (task.param != nullptr && task.proc != nullptr) task.proc(task.param);
  }
}

// Prepares the session without sending anything; the handshake starts once OnReady finds the
// descriptor connected. A false return may leave the context or session allocated, and
// StartConnect frees them with FreeConnection.
bool CVSocketMan::StartTls(CVSocket& socket) {
  socket.m_certificateRefused = 0;
  socket.m_sslContext = SSL_CTX_new(TLS_client_method());
  if (socket.m_sslContext == nullptr) return false;
  SSL_CTX* context = socket.m_sslContext;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  const std::string caFile = GetCAFile();
  const int trusted = caFile.empty()
                          ? SSL_CTX_set_default_verify_paths(context)
                          : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
  if (trusted != 1) return false;
  socket.m_ssl = SSL_new(context);
  if (socket.m_ssl == nullptr) return false;
  // Partial writes let SSL_write report fewer bytes than it was given, as send does. The second
  // mode allows a repeated write to come from a buffer at another address.
  SSL_set_mode(socket.m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_set_fd(socket.m_ssl, socket.m_handle) != 1) return false;
  // A literal address has to appear in the certificate as an IP entry. For names, SSL_set1_host
  // adds the check against the host; chain verification alone would accept a valid certificate
  // issued for a different one.
  if (IsIpLiteral(socket.m_host)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(socket.m_ssl), socket.m_host) == 1;
  }
  return SSL_set_tlsext_host_name(socket.m_ssl, socket.m_host) == 1 &&
         SSL_set1_host(socket.m_ssl, socket.m_host) == 1;
}

// The descriptor does not block, so one handshake takes several calls, and 0 means to call again
// when the descriptor is ready. A missing session counts as a failure. On -1 the owner has already
// been told, so callers must not report again.
int CVSocketMan::ContinueHandshake(CVSocket& socket) {
  const int result = socket.m_ssl != nullptr ? SSL_connect(socket.m_ssl) : 0;
  if (result == 1) {
    // SSL_get1_peer_certificate returns a reference that this socket owns, so the previous one is
    // released before it is overwritten.
    if (socket.m_peerCertificate != nullptr) X509_free(socket.m_peerCertificate);
    socket.m_peerCertificate = SSL_get1_peer_certificate(socket.m_ssl);
    return 1;
  }
  if (result < 0) {
    const int error = SSL_get_error(socket.m_ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  }
  // A peer whose certificate does not verify ends here too; the owner is told
  // so, because asking that peer again gets the same certificate.
  if (socket.m_ssl != nullptr && SSL_get_verify_result(socket.m_ssl) != X509_V_OK) {
    socket.m_certificateRefused = 1;
  }
  // OpenSSL's error queue belongs to the thread, not to the session; entries left here could
  // distort SSL_get_error for the next socket this thread serves.
  ERR_clear_error();
  socket.CloseDescriptor();
  Report(socket, VSOCKET_HANDSHAKE_FAILED);
  return -1;
}

// Works over several passes: without a cached address it asks the resolver and queues the connect
// again, and a later pass finds the address in the cache and opens the connection. The wait is
// bounded by the resolve limit.
void CVSocketMan::StartConnect(CVSocket& socket, bool& resolverUsed) {
  if (socket.m_hostRefused || socket.m_host[0] == 0) {
    socket.CloseDescriptor();
    Report(socket, VSOCKET_CONNECT_FAILED);
    return;
  }
  const CVString host = socket.GetHost();
  VDNSAddressList list;
  std::shared_ptr<CVDNSCache> cache = CVDNSCache::Instance();
  if (cache && cache->GetHostByName(host, socket.m_port, list) && !list.empty()) {
    // Releases what an earlier connection left, such as a kept-alive one to another host, before
    // its handle and pointers are overwritten.
    socket.FreeConnection();
    const VDNSAddress& first = list.front();
    socket.m_handle =
        ::socket(first.family, first.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, first.protocol);
    if (socket.m_handle < 0) {
      Report(socket, VSOCKET_CONNECT_FAILED);
      return;
    }
    if (socket.m_tls && !StartTls(socket)) {
      socket.FreeConnection();
      Report(socket, VSOCKET_HANDSHAKE_FAILED);
      return;
    }
    // The owner is not called for state 4. The stamp set here also serves the handshake, which
    // does not restart it.
    socket.m_state = VSOCKET_CONNECTING;
    socket.m_stamp = VSysTick();
    // EINPROGRESS is the normal answer of a non-blocking connect. The real outcome is read in
    // OnReady once the descriptor becomes writable, and a connect that succeeds at once takes the
    // same path.
    if (::connect(socket.m_handle, reinterpret_cast<const sockaddr*>(&first.addr), first.addrlen) !=
            0 &&
        errno != EINPROGRESS) {
      socket.CloseDescriptor();
      Report(socket, VSOCKET_CONNECT_FAILED);
    }
    return;
  }
  CVDNSParse* parse = CVDNSParse::GetInstance();
  if (parse == nullptr) {
    Report(socket, VSOCKET_NO_RESOLVER);
    return;
  }
  resolverUsed = true;
  // Only the first round sets the stamp. Setting it again at each retry would keep the limit below
  // from ever being reached.
  if (socket.m_state != VSOCKET_RESOLVING) {
    socket.m_state = VSOCKET_RESOLVING;
    socket.m_stamp = VSysTick();
  }
  // Half the weighted time-out: 10000 ms with a weight of 1 gives 5000 ms for the lookup.
  const float limit = static_cast<float>(socket.m_timeOut) * GetOutTimeWeight() * 0.5f;
  if (static_cast<float>(VSysTick() - socket.m_stamp) > limit) {
    Report(socket, VSOCKET_RESOLVE_TIMEOUT);
    return;
  }
  tag_DomainParam task;
  if (VMakeDomainTask(host, socket.m_port, 0, task)) parse->AddDNSTask(task);
  // Pass has emptied the queue and walks a copy, so this entry runs in the next pass, not in this
  // one. It also marks the socket as active while it has no descriptor, and Close can still remove
  // it.
  socket.m_actions.Add(VSOCKET_ACTION_CONNECT);
}

void CVSocketMan::PerformAction(CVSocket& socket, int action, bool& resolverUsed) {
  switch (action) {
    case VSOCKET_ACTION_CLOSE:
      // A close on a socket in state 20 leaves the connection open; this is how a finished
      // connection stays in the table for the next request.
      if (socket.m_state != VSOCKET_KEEP_ALIVE) {
        socket.FreeConnection();
        socket.m_state = VSOCKET_NONE;
      }
      socket.m_closing = 0;
      break;
    case VSOCKET_ACTION_CREATE:
      // The descriptor is made by the connect that always follows.
      break;
    case VSOCKET_ACTION_CONNECT:
      if (socket.m_state == VSOCKET_KEEP_ALIVE) {
        // The reused connection is not reported yet. State 5 makes OnReady check the descriptor
        // first, and the new stamp keeps the idle time from counting against the connect limit.
        socket.m_state = VSOCKET_REUSING;
        socket.m_stamp = VSysTick();
      } else {
        StartConnect(socket, resolverUsed);
      }
      break;
    default: break;
  }
}

void CVSocketMan::OnReady(CVSocket& socket, short revents) {
  // Hang-ups and errors count as readable, so that the next read or check finds out what went
  // wrong instead of waiting for a time-out.
  bool readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  const bool writable = (revents & (POLLOUT | POLLERR)) != 0;
  const std::uint32_t state = socket.m_state;
  // Decrypted bytes OpenSSL already holds never show on the descriptor.
  if (state == VSOCKET_WAITING_DATA && socket.m_ssl != nullptr && SSL_pending(socket.m_ssl) > 0)
    readable = true;
  if (readable) {
    if (state == VSOCKET_CONNECTING || state == VSOCKET_REUSING) {
      sockaddr_storage peer;
      socklen_t length = sizeof peer;
      if (::getpeername(socket.m_handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0 &&
          errno == ENOTCONN) {
        socket.CloseDescriptor();
        Report(socket, VSOCKET_CONNECT_FAILED);
        return;
      }
    } else if (state == VSOCKET_HANDSHAKING) {
      const int result = ContinueHandshake(socket);
      // 0 leaves the state at 6 for a later pass, and -1 has been reported. After success, control
      // runs on to the part below.
      if (result <= 0) return;
      Report(socket, VSOCKET_CONNECTED);
    } else if (state == VSOCKET_WAITING_DATA) {
      Report(socket, VSOCKET_READABLE);
      return;
    }
  } else if (state == VSOCKET_HANDSHAKING && writable && socket.m_ssl != nullptr &&
             SSL_want_write(socket.m_ssl)) {
    // Reached only when TLS itself is waiting to write. A descriptor is writable most of the time,
    // so going by that alone would repeat SSL_connect on nearly every pass while the peer's answer
    // is still due.
    if (ContinueHandshake(socket) == 1) Report(socket, VSOCKET_CONNECTED);
    return;
  }
  if (socket.m_handle < 0) return;
  // Read again because the owner may have acted on the connected report above. If it sent its
  // request there, the state is now 11, and state 10 can follow in the same call.
  const std::uint32_t now = socket.m_state;
  if (writable) {
    if (now == VSOCKET_CONNECTING) {
      // Writable means that the connect has ended, not that it succeeded; a refused connection
      // gets here too.
      if (PendingError(socket.m_handle) != 0) {
        socket.CloseDescriptor();
        Report(socket, VSOCKET_CONNECT_FAILED);
      } else if (!socket.m_tls) {
        Report(socket, VSOCKET_CONNECTED);
      } else {
        const int result = ContinueHandshake(socket);
        if (result == 1) {
          Report(socket, VSOCKET_CONNECTED);
        } else if (result == 0) {
          socket.m_state = VSOCKET_HANDSHAKING;
        }
      }
    } else if (now == VSOCKET_SENDING) {
      Report(socket, VSOCKET_WRITABLE);
    } else if (now == VSOCKET_REUSING) {
      if (PendingError(socket.m_handle) == 0) {
        Report(socket, VSOCKET_CONNECTED);
      } else {
        socket.CloseDescriptor();
        Report(socket, VSOCKET_CONNECT_FAILED);
      }
    }
  } else if (now == VSOCKET_KEEP_ALIVE) {
    // Dropped without a report: a kept-alive connection that cannot take a write is no use to the
    // next request.
    socket.FreeConnection();
    socket.m_state = VSOCKET_NONE;
  }
}

// Pass runs this after OnReady, so an event that arrived just before the limit moves the state on
// before the time is judged.
void CVSocketMan::SweepTimeOuts(CVSocket& socket, short revents) {
  if (socket.m_handle < 0) return;
  // Unsigned subtraction stays right when the tick wraps: a stamp of 0xFFFFFF00 and a tick of
  // 0x100 give 512.
  const std::uint32_t elapsed = VSysTick() - socket.m_stamp;
  // With a time-out of 10000 ms and a weight of 2 the limit is 20000 ms, and connecting gets half
  // of it, 10000 ms. The idle limit of kept-alive connections is not weighted.
  const float limit = static_cast<float>(socket.m_timeOut) * GetOutTimeWeight();
  const float waited = static_cast<float>(elapsed);
  switch (socket.m_state) {
    case VSOCKET_CONNECTING:
    case VSOCKET_REUSING:
      if (waited > limit * 0.5f) Report(socket, VSOCKET_CONNECT_TIMEOUT);
      break;
    case VSOCKET_HANDSHAKING:
      if (waited > limit) Report(socket, VSOCKET_HANDSHAKE_TIMEOUT);
      break;
    case VSOCKET_READABLE:
    case VSOCKET_WAITING_DATA:
      if (waited > limit) Report(socket, VSOCKET_RECV_TIMEOUT);
      break;
    case VSOCKET_SENDING:
      if (waited > limit) Report(socket, VSOCKET_SEND_TIMEOUT);
      break;
    case VSOCKET_KEEP_ALIVE:
      if (elapsed > kKeepAliveIdleMs) {
        socket.FreeConnection();
        socket.m_state = VSOCKET_NONE;
      } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
        unsigned char byte;
        const ssize_t n = ::recv(socket.m_handle, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          socket.FreeConnection();
          socket.m_state = VSOCKET_NONE;
        }
        errno = 0;
      }
      break;
    default: break;
  }
}

// The task procedures run before the table lock is taken. The steps after that keep a fixed order:
// actions first, as they open and close descriptors, then one poll over the result, then reports,
// then time-outs.
int CVSocketMan::Pass(bool& resolverUsed) {
  RunTaskProcs();
  CVMutexGuard guard(m_tableLock);
  if (m_stop.load()) return -1;
  if (m_count == 0) {
    if (Gates() != nullptr) Gates()->Reset(EN_THREAD_EVENT_SOCKET);
    return 0;
  }
  // The two lists are filled in step: entry i of one belongs to entry i of the other.
  std::vector<pollfd> fds;
  std::vector<CVSocket*> watched;
  bool active = false;
  for (int i = 0; i < m_count; ++i) {
    CVSocket& socket = *m_table[i];
    CVMutexGuard socketGuard(socket.m_lock);
    // The queue is copied and emptied before anything is performed, because an action or its
    // callback may queue more. Those wait for the next pass.
    m_arrActions.RemoveAll();
    m_arrActions.Append(socket.m_actions);
    socket.m_actions.RemoveAll();
    for (int a = 0; a < m_arrActions.GetSize(); ++a) {
      if (m_stop.load()) return -1;
      PerformAction(socket, m_arrActions[a], resolverUsed);
    }
    if (socket.m_handle >= 0) {
      fds.push_back(pollfd{socket.m_handle, POLLIN | POLLOUT, 0});
      watched.push_back(&socket);
    }
    // A socket waiting for its name has no descriptor yet but needs passes.
    if (socket.m_inUse && (socket.m_handle >= 0 || !socket.m_actions.IsEmpty())) active = true;
  }
  if (!active) {
    if (Gates() != nullptr) Gates()->Reset(EN_THREAD_EVENT_SOCKET);
    return 0;
  }
  // A time-out of 0 returns at once, so the table lock is not held while waiting; the pause is
  // left to SocketThreadProc, after the lock is released.
  const int ready = ::poll(fds.data(), fds.size(), 0);
  if (ready > 0) {
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (m_stop.load()) return -1;
      // A report may have closed this descriptor (or another's) meanwhile.
      if (watched[i]->m_handle != fds[i].fd) continue;
      OnReady(*watched[i], fds[i].revents);
    }
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (m_stop.load()) return -1;
    // Reports made in the loop above may have closed or replaced descriptors, and the events noted
    // for the old one say nothing about the new one.
    if (watched[i]->m_handle != fds[i].fd) continue;
    SweepTimeOuts(*watched[i], ready > 0 ? fds[i].revents : 0);
  }
  // Something was ready, so the next pass comes after 10 ms; otherwise, for instance while a
  // connect is still unanswered, after 100 ms.
  return ready > 0 ? 10 : 100;
}

unsigned int CVSocketMan::SocketThreadProc(void* manager) {
  if (manager == nullptr) return 0;
  auto* self = static_cast<CVSocketMan*>(manager);
  t_onSocketThread = true;
  // Writes to a dropped TLS connection go through OpenSSL's own write; keep
  // the broken-pipe signal off this thread.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  bool resolverUsed = false;
  for (;;) {
    if (Gates() != nullptr) Gates()->Wait(EN_THREAD_EVENT_SOCKET);
    // UnInitSocketMan sets the flag and then opens the gate, so the flag is tested right after the
    // wait, before another pass begins.
    if (self->m_stop.load()) break;
    const int sleepMs = self->Pass(resolverUsed);
    if (sleepMs < 0) break;
    // Pacing only: time-outs read the engine tick source, not this sleep.
    if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
  // resolverUsed is carried across the passes, so the resolver is told to end only if this thread
  // ever needed it for a lookup.
  if (resolverUsed) CVDNSParse::ExitInstance();
  return 0;
}

}  // namespace _korva_vi
