// CVHttpSocket: one HTTP connection slot of the engine's HTTP client.
//
// The client hands it at most one request at a time (Execute, during its turn
// in a pass of the socket thread). The connection takes a socket for the
// request's host from the socket manager (a kept-alive one when there is
// one), connects it, sends the request in writes of at most kSendPiece bytes,
// feeds what arrives (reads of at most kRecvPiece bytes) to its response
// parser, decides whether the connection may be kept alive, and reports each
// step by calling the owner's callback: flag 0 is the owner's turn, flag 1
// says the state code changed (codes >= 100 end the request; the socket has
// been given back by then).
//
// Threads: the socket thread runs the task procedure, the socket callback and
// so every call of the owner's callback. Other threads may call AddRequest,
// CancelRequest, IsBusy, SetTimeOut, UnInit and the destructor; the state
// code, the cancelled flag and the pending request are safe to share.
// The destructor and UnInit must not run on the socket thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"
#include "engine/system/http/CVHttpRequestBase.h"
#include "engine/system/http/CVHttpResponse.h"
#include "engine/system/http/CVSocketMan.h"

namespace _korva_vi {
namespace vi_map {

// callback(owner, connection, flag) -> int (result unused).
typedef int (*VHttpSocketCallBack)(void* owner, void* connection, int flag);

// The connection's state codes.
enum {
  VHTTP_IDLE = 0,
  VHTTP_HANDED_OVER = 1,
  VHTTP_CONNECTING = 2,
  VHTTP_CONNECTED = 3,
  VHTTP_STATUS_LINE = 4,
  VHTTP_HEAD = 5,
  VHTTP_MORE_DATA = 6,
  VHTTP_COMPLETE = 7,
  VHTTP_CONNECT_FAILED = 100,
  VHTTP_CONNECT_TIMEOUT = 101,
  VHTTP_SEND_FAILED = 102,
  VHTTP_SEND_TIMEOUT = 103,
  VHTTP_RECV_FAILED = 104,
  VHTTP_RECV_TIMEOUT = 105,
  VHTTP_NO_RESOLVER = 106,
  VHTTP_RESOLVE_TIMEOUT = 107,
  VHTTP_MALFORMED = 108,
  VHTTP_NO_MEMORY = 109,
  VHTTP_RANGE_NOT_HONOURED = 110,
  VHTTP_PROXY_NOT_GZIP = 111,
  VHTTP_HANDSHAKE_FAILED = 112,
  VHTTP_HANDSHAKE_TIMEOUT = 113,
};

class CVHttpSocket {
 public:
  static constexpr int kSendPiece = 5120;
  static constexpr int kRecvPiece = 21504;
  static constexpr int kMaxSockets = 256;
  // The wake-up key that cancels: the next pass closes the socket.
  static const char* const kCancelKey;  // "default_cancel_key"

  CVHttpSocket();
  ~CVHttpSocket();
  CVHttpSocket(const CVHttpSocket&) = delete;
  CVHttpSocket& operator=(const CVHttpSocket&) = delete;

  // Sets the manager up on first use (table of 256, needs CreateSocketMan
  // first) and registers this connection's task procedure. 1, or 0 when
  // there is no manager, it cannot be set up, or it holds 256 sockets.
  int Init();
  // Gives a held socket back; when this was the last registered
  // connection, tears the manager down. 1.
  int UnInit();

  void SetCallBackFunc(VHttpSocketCallBack callback, void* owner);
  void SetTimeOut(std::uint32_t ms);
  std::uint32_t GetTimeOut() const { return m_uiTimeOut.load(); }
  // The held socket's state, 0 when none.
  std::uint32_t GetSocketState();

  // Makes the pending request from a clone of request; 0 (nothing changed)
  // when the clone cannot be made.
  int Execute(CVHttpRequestBase& request);
  // Queues a wake-up key (dropped when exactly one non-cancel key waits) and
  // wakes the socket thread.
  void AddRequest(const CVString& key);
  // Marks cancelled; a non-empty key also queues the cancel key.
  void CancelRequest(CVString key);
  bool IsBusy() const;
  int IsCancelled() const { return m_bCancelled.load(); }

  static int VIHttpTaskProcCallBack(void* connection);
  static int VISocketCallBack(void* connection);
  int InternalHttpTaskProcCallBack();
  int InternalSocketCallBack();
  int OnSend();
  int OnReceive();
  bool IsSupportGzipInWap();

  std::uint32_t GetStateCode() const { return m_uiState.load(); }
  // With state 112: 1 when the handshake failed on the peer's certificate
  // (a retry would meet the same one), 0 for any other handshake failure.
  int IsCertificateRefused() const { return m_bCertificateRefused.load(); }
  // The parser of the current answer, read by the owner after flag-1 calls.
  CVHttpResponse& GetResponse() { return m_response; }
  // The request being sent or answered (owned by the connection); null when none.
  CVHttpRequestBase* GetCurrentRequest() { return m_pCurrent; }
  void SetProxy(const CVString& proxy);
  CVString GetProxy();
  void SetKeepAlive(int on) { m_bKeepAlive.store(on); }
  int GetKeepAlive() const { return m_bKeepAlive.load(); }
  void SetRecordDetail(int on) { m_bRecordDetail.store(on); }
  int GetRecordDetail() const { return m_bRecordDetail.load(); }
  int GetReceivedTotal() const { return m_iReceivedTotal.load(); }
  void SetReceivedTotal(int n) { m_iReceivedTotal.store(n); }
  std::uint32_t GetLastParseResult() const { return m_uiLastParse.load(); }
  void SetLastParseResult(std::uint32_t r) { m_uiLastParse.store(r); }

  // The one socket manager: Create makes it when none exists, Get returns it
  // or null. Neither blocks once the manager exists (safe on the socket
  // thread, inside callbacks). It is torn down when the last connection
  // is destroyed or uninitialised off the socket thread.
  static CVSocketMan* CreateSocketMan();
  static CVSocketMan* GetSocketMan();
  static std::uint32_t GetSendDataCount() { return s_uiSendDataCount.load(); }
  static std::uint32_t GetReceiveDataCount() { return s_uiReceiveDataCount.load(); }
  // Reads both counters and clears them.
  static void TakeDataCounts(std::uint32_t& sent, std::uint32_t& received);

  static std::atomic<std::uint32_t> s_uiSendDataCount;
  static std::atomic<std::uint32_t> s_uiReceiveDataCount;

 private:
  // The manager is set up (table and TLS) once, by the first Init.
  static std::atomic<CVSocketMan*> s_pSocketMan;
  static int s_bSocketManInit;

  void SetState(std::uint32_t code);
  // Sets the code, calls the owner with flag 1.
  void Report(std::uint32_t code);
  // Report, then give the socket back.
  void Fail(std::uint32_t code);
  void GiveSocketBack();
  static void TearDownManagerIfUnused();

  std::atomic<std::uint32_t> m_uiState{VHTTP_IDLE};
  CVMutex m_socketLock;
  CVSocket* m_pSocket = nullptr;
  std::atomic<std::uint32_t> m_uiTimeOut{CVSocket::kDefaultTimeOut};
  CVString m_strProxy;
  std::mutex m_proxyLock;
  VHttpSocketCallBack m_callback = nullptr;
  void* m_owner = nullptr;
  std::mutex m_pendingLock;  // guards m_pPending against Execute and cancel
  CVHttpRequestBase* m_pPending = nullptr;
  std::atomic<int> m_bCancelled{0};
  std::atomic<int> m_bCertificateRefused{0};
  CVHttpRequestBase* m_pCurrent = nullptr;
  unsigned char* m_pSendBuffer = nullptr;
  std::uint32_t m_uiSent = 0;
  CVHttpResponse m_response;
  unsigned char* m_pRecvBuffer = nullptr;
  CVArray<CVString> m_keys;
  CVMutex m_keyLock;
  std::atomic<int> m_iReceivedTotal{0};
  std::atomic<std::uint32_t> m_uiLastParse{0};
  std::atomic<int> m_bKeepAlive{0};
  std::atomic<int> m_bRecordDetail{0};
  bool m_bRegistered = false;
};

}  // namespace vi_map
}  // namespace _korva_vi
