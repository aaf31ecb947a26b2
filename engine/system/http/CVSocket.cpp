/*
 * Keeps one connection's state and moves bytes for its owner. Create, Connect and Close only queue
 * actions under the lock, while Send and Recv work on the descriptor or TLS session at once, on
 * the calling thread. They meet the socket thread through m_state: Send leaves 11 and Recv leaves
 * 9 to ask for the next report, and Recv reads only after that thread has set 8. m_stamp marks the
 * moment from which time-outs count.
 */
#include "engine/system/http/CVSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/tick_source.h"
#include "engine/system/http/http_text.h"

namespace _korva_vi {

CVSocket::CVSocket() { m_lock.Create(); }

CVSocket::~CVSocket() {
  FreeConnection();
  m_state = VSOCKET_NONE;
}

void CVSocket::CloseDescriptor() {
  if (m_handle >= 0) ::close(m_handle);
  m_handle = -1;
}

// SSL_free leaves a descriptor given by SSL_set_fd open, so the descriptor is closed separately,
// after the session that uses it. Pointers and handle are reset as they are released, which makes
// a second call, such as the destructor's after a close action, do nothing.
void CVSocket::FreeConnection() {
  if (m_ssl != nullptr) SSL_free(m_ssl);
  m_ssl = nullptr;
  CloseDescriptor();
  if (m_peerCertificate != nullptr) X509_free(m_peerCertificate);
  m_peerCertificate = nullptr;
  if (m_sslContext != nullptr) SSL_CTX_free(m_sslContext);
  m_sslContext = nullptr;
}

int CVSocket::Create(VSOCK_TYPE, void* owner, VSocketCallBack callback) {
  CVMutexGuard guard(m_lock);
  m_callback = callback;
  m_owner = owner;
  // State 20 has to survive here, because the Connect that follows looks at it to decide whether
  // the open connection can be reused.
  if (m_state != VSOCKET_KEEP_ALIVE) m_state = VSOCKET_NONE;
  m_actions.Add(VSOCKET_ACTION_CREATE);
  return 1;
}

int CVSocket::Connect(const CVString& host, unsigned short port) {
  CVMutexGuard guard(m_lock);
  const std::string bytes = vi_map::HttpWireBytes(host);
  // Strictly less leaves room for the terminating zero: 127 bytes fit in the 128-byte array, 128
  // do not.
  const bool fits = bytes.size() < sizeof m_host;
  if (m_state == VSOCKET_KEEP_ALIVE && fits && !m_hostRefused && bytes == m_host &&
      port == m_port) {
    m_actions.Add(VSOCKET_ACTION_CONNECT);
    return 0;
  }
  // Leaving state 20 makes the queued connect open a new connection instead of reusing the old
  // one, which went to another host or port.
  m_state = VSOCKET_NONE;
  // Clearing the whole array also supplies the terminator, since the copy below brings none. A
  // refused host leaves it empty.
  std::memset(m_host, 0, sizeof m_host);
  m_hostRefused = !fits;
  if (fits) std::memcpy(m_host, bytes.data(), bytes.size());
  m_port = port;
  m_actions.Add(VSOCKET_ACTION_CONNECT);
  return 0;
}

void CVSocket::Close() {
  CVMutexGuard guard(m_lock);
  m_closing = 1;
  // A create or connect still waiting is dropped, so it cannot open a connection after the close.
  // The state stays as it is: a socket in state 20 is left open when the action runs.
  m_actions.RemoveAll();
  m_actions.Add(VSOCKET_ACTION_CLOSE);
}

int CVSocket::Send(const unsigned char* data, int length) {
  if (m_handle < 0 || m_state == VSOCKET_SENDING || data == nullptr || length < 1) return -1;
  m_stamp = VSysTick();
  m_state = VSOCKET_SENDING;
  if (m_tls) return m_ssl != nullptr ? SSL_write(m_ssl, data, length) : -1;
  return static_cast<int>(::send(m_handle, data, static_cast<std::size_t>(length), MSG_NOSIGNAL));
}

int CVSocket::Recv(unsigned char* buffer, int size) {
  if (m_handle < 0 || m_state == VSOCKET_WAITING_DATA || buffer == nullptr || size < 1) return -1;
  // Without a reported 8 this call only asks for one: state 9 makes the next readable descriptor a
  // report, and the owner calls again from there.
  if (m_state != VSOCKET_READABLE) {
    m_state = VSOCKET_WAITING_DATA;
    return -2;
  }
  errno = 0;
  if (m_tls) {
    if (m_ssl == nullptr) return -1;
    // SSL_read hands out one record at a time; a peer that writes small
    // records would otherwise get one record per pass of the socket
    // thread. Take what is already here, up to the buffer's size.
    int total = 0;
    // With a size of 4096 and three records of 1000 bytes waiting, the loop reads three times, the
    // fourth read returns no data, and 3000 is returned.
    int n = SSL_read(m_ssl, buffer, size);
    while (n > 0) {
      total += n;
      if (total == size) break;
      n = SSL_read(m_ssl, buffer + total, size - total);
    }
    if (total > 0) {
      // A close or an error behind the data shows on the next read.
      ERR_clear_error();
      m_state = VSOCKET_WAITING_DATA;
      return total;
    }
    const int error = SSL_get_error(m_ssl, n);
    if (error == SSL_ERROR_NONE) return n;
    // A readable descriptor may hold just part of a record, or a TLS message without application
    // data, so this is no error and the socket waits again.
    if (error == SSL_ERROR_WANT_READ) {
      m_state = VSOCKET_WAITING_DATA;
      return -2;
    }
    m_state = VSOCKET_RECV_ERROR;
    return -1;
  }
  const ssize_t n = ::recv(m_handle, buffer, static_cast<std::size_t>(size), 0);
  if (n > 0) {
    m_state = VSOCKET_WAITING_DATA;
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    m_state = VSOCKET_WAITING_DATA;
    return -2;
  }
  m_state = VSOCKET_RECV_ERROR;
  errno = 0;
  return -1;
}

std::uint32_t CVSocket::SetTimeOut(std::uint32_t ms) {
  const std::uint32_t previous = m_timeOut;
  m_timeOut = ms;
  return previous;
}

std::uint32_t CVSocket::GetTimeOut() const { return m_timeOut; }
std::uint32_t CVSocket::GetSocketState() const { return m_state; }
void CVSocket::SetSocketState(std::uint32_t state) { m_state = state; }
int CVSocket::GetSocketHandle() const { return m_handle; }
void* CVSocket::GetObj() const { return m_owner; }
CVSocketMan* CVSocket::GetSocketMan() const { return m_manager; }
void CVSocket::SetTLS(int on) { m_tls = on ? 1 : 0; }
int CVSocket::GetTLS() const { return static_cast<int>(m_tls); }
int CVSocket::IsCertificateRefused() const { return m_certificateRefused.load(); }
int CVSocket::IsClosing() const { return static_cast<int>(m_closing); }
int CVSocket::IsInUse() const { return m_inUse; }

CVString CVSocket::GetHost() const {
  // StartConnect calls this with the lock already held, which works because the lock is recursive.
  CVMutexGuard guard(m_lock);
  return CVCMMap::Utf8ToUnicode(m_host, static_cast<unsigned int>(std::strlen(m_host)));
}

unsigned short CVSocket::GetPort() const { return m_port; }

}  // namespace _korva_vi
