// CVSocket: one TCP (optionally TLS) connection as a small state machine.
//
// Its owner (an HTTP connection) queues actions (close, create, connect) and
// calls Send and Recv; the socket thread of CVSocketMan performs the actions,
// resolves the host through the DNS cache, connects without blocking, runs the
// TLS handshake, watches the descriptor and enforces time-outs, and calls the
// callback with the owner after every reported state change.
//
// TLS: at least TLS 1.2; the peer's chain is verified against the trust store
// or the CA file set on CVSocketMan, and its name against the host (SNI is
// sent for names, not for IP literals); any failure is state 23, and
// IsCertificateRefused tells a peer whose certificate failed those checks from
// one whose handshake broke for another reason. Host names
// longer than 127 bytes are refused (the connect reports state 12), never cut.
// Writing to a dropped connection never raises SIGPIPE. Time stamps come from
// the engine tick source, so tests can move time. The action queue, host and
// port are guarded by the socket's lock; owners hold their own lock around
// Send and Recv.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace _korva_vi {

class CVSocketMan;

enum _ESOCKETSTATES {
  VSOCKET_NONE = 0,
  VSOCKET_CONNECTING = 4,
  VSOCKET_REUSING = 5,
  VSOCKET_HANDSHAKING = 6,
  VSOCKET_CONNECTED = 7,
  VSOCKET_READABLE = 8,
  VSOCKET_WAITING_DATA = 9,
  VSOCKET_WRITABLE = 10,
  VSOCKET_SENDING = 11,
  VSOCKET_CONNECT_FAILED = 12,
  VSOCKET_CONNECT_TIMEOUT = 13,
  VSOCKET_RECV_ERROR = 14,
  VSOCKET_RECV_TIMEOUT = 15,
  VSOCKET_SEND_TIMEOUT = 17,
  VSOCKET_NO_RESOLVER = 18,
  VSOCKET_RESOLVE_TIMEOUT = 19,
  VSOCKET_KEEP_ALIVE = 20,
  VSOCKET_RESOLVING = 21,
  VSOCKET_HANDSHAKE_TIMEOUT = 22,
  VSOCKET_HANDSHAKE_FAILED = 23,
};

enum VSOCK_TYPE { VSOCK_STREAM = 1 };

enum { VSOCKET_ACTION_CLOSE = 1, VSOCKET_ACTION_CREATE = 2, VSOCKET_ACTION_CONNECT = 3 };

typedef int (*VSocketCallBack)(void* owner);

class CVSocket {
 public:
  static constexpr std::uint32_t kDefaultTimeOut = 10000;

  CVSocket();
  virtual ~CVSocket();
  CVSocket(const CVSocket&) = delete;
  CVSocket& operator=(const CVSocket&) = delete;

  // Stores owner and callback, state 0 unless kept alive, queues a create. 1.
  int Create(VSOCK_TYPE type, void* owner, VSocketCallBack callback);
  // Queues a connect (only that, when a kept-alive connection to the same
  // host and port exists). Always 0; failures are reported states.
  int Connect(const CVString& host, unsigned short port);
  // Leaves exactly one close action queued; marks the socket closing.
  void Close();
  // -1 without a descriptor or while a send is pending; else the result of
  // the write (bytes written, or <= 0 on failure).
  int Send(const unsigned char* data, int length);
  // Bytes read; -2 when nothing is to be read yet; -1 on an error or when the
  // peer closed (state 14).
  int Recv(unsigned char* buffer, int size);

  std::uint32_t SetTimeOut(std::uint32_t ms);
  std::uint32_t GetTimeOut() const;
  std::uint32_t GetSocketState() const;
  void SetSocketState(std::uint32_t state);
  int GetSocketHandle() const;
  void* GetObj() const;
  CVSocketMan* GetSocketMan() const;
  void SetTLS(int on);
  int GetTLS() const;
  // 1 when the last handshake failed because the peer's certificate (its
  // chain or its name) did not verify; cleared when a handshake starts.
  int IsCertificateRefused() const;
  int IsClosing() const;
  int IsInUse() const;
  // The host as stored for connecting (empty when refused).
  CVString GetHost() const;
  unsigned short GetPort() const;

 private:
  friend class CVSocketMan;

  // Socket-thread side; the caller holds the socket's lock where noted.
  void FreeConnection();
  void CloseDescriptor();

  VSocketCallBack m_callback = nullptr;
  CVArray<int> m_actions;
  char m_host[128] = {};
  bool m_hostRefused = false;
  std::uint16_t m_port = 0;
  std::atomic<std::uint32_t> m_closing{0};
  int m_handle = -1;
  mutable CVMutex m_lock;
  std::atomic<std::uint32_t> m_state{VSOCKET_NONE};
  void* m_owner = nullptr;
  std::atomic<int> m_inUse{0};
  X509* m_peerCertificate = nullptr;
  SSL_CTX* m_sslContext = nullptr;
  SSL* m_ssl = nullptr;
  std::atomic<std::uint32_t> m_tls{0};
  std::atomic<int> m_certificateRefused{0};
  std::atomic<std::uint32_t> m_timeOut{kDefaultTimeOut};
  std::uint32_t m_stamp = 0;
  CVSocketMan* m_manager = nullptr;
};

}  // namespace _korva_vi
