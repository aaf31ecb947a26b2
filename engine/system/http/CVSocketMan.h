// CVSocketMan: the engine's one socket manager and its socket thread.
//
// Each pass of the socket thread gives every registered HTTP connection a
// turn (its task procedure), performs the sockets' queued actions, watches
// every descriptor with poll (any descriptor number works), reports readiness,
// enforces time-outs, keeps finished connections open for reuse (state 20)
// and drops idle ones. The thread waits at gate 201 while no socket is in use.
//
// The table holds at most SetSocketMax sockets; when it is full GetSocket
// fails rather than handing out a socket the thread would never serve. The
// manager owns its sockets and deletes them with itself. UnInitSocketMan and
// the destructor stop and join the thread (they must not be called from it).
// Callbacks run on the socket thread with the table lock held (and, for those
// made by actions, the socket's lock); all locks are recursive.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVThread.h"
#include "engine/system/http/CVSocket.h"

namespace _korva_vi {

class CVDNSParse;

typedef int (*VHttpTaskProc)(void* param);

struct tagHttpTaskProc {
  void* param;
  VHttpTaskProc proc;
};

class CVSocketMan {
 public:
  // Idle kept-alive connections are dropped after this long.
  static constexpr std::uint32_t kKeepAliveIdleMs = 55000;

  CVSocketMan();
  virtual ~CVSocketMan();
  CVSocketMan(const CVSocketMan&) = delete;
  CVSocketMan& operator=(const CVSocketMan&) = delete;

  // OpenSSL's process-wide set-up (nothing to do with OpenSSL 3). 1.
  int InitSocketMan();
  // A fresh, empty table of n entries: 1, or 0 (maximum 0) without memory.
  int SetSocketMax(int n);
  int GetSocketMax();
  // Starts the socket thread unless one runs; 1 when it runs.
  int StartSocketProc();
  int StartSocketProc(const CVString& path);
  // Asks the thread to stop, wakes it and joins it.
  void UnInitSocketMan();

  void AddHttpTaskProcCB(void* param, VHttpTaskProc proc);
  void DelHttpTaskProcCB(void* param);
  int GetHttpTaskProcCBCnt();

  bool AddSocket(CVSocket* socket);
  int RemoveSocket(CVSocket* socket);
  int RemoveAllSocket();
  // 1 with a socket marked in use (a kept-alive one for this host first);
  // 0 and out null when none can be had (no memory, or the table is full).
  int GetSocket(CVSocket*& out, const CVString& host);
  // Queues a close and clears the in-use mark; 1, or 0 when not listed.
  int ReleaseSocket(CVSocket*& socket);
  // Releases every socket that owner holds and stops their callbacks to it.
  // Once it returns, the socket thread calls owner no more (with its task
  // procedure unregistered). Returns the number released.
  int DetachOwner(void* owner);
  int GetSocketCount();

  static float SetOutTimeWeight(float weight);
  static float GetOutTimeWeight();
  CVString GetProxyName();
  void SetProxyName(const CVString& proxy);

  // Network-bearer queries with this platform's fixed answers.
  int EnumConnectionNames(CVArray<CVString>& names);
  int EstablishConnection(int id);
  int GetCurrentIapId();
  int GetConnectStatus();

  // The certificate authorities that TLS peers are verified against: a PEM
  // file, or empty for the system's trust store. Read at each connect.
  static void SetCAFile(const std::string& path);
  static std::string GetCAFile();

  static unsigned int SocketThreadProc(void* manager);
  // True on a socket thread (the joining operations must not run there).
  static bool OnSocketThread();

 private:
  // One pass: the pause before the next one in ms, -1 when the thread ends.
  int Pass(bool& resolverUsed);
  void RunTaskProcs();
  // Performs one action on a socket (its lock held).
  void PerformAction(CVSocket& socket, int action, bool& resolverUsed);
  void StartConnect(CVSocket& socket, bool& resolverUsed);
  bool StartTls(CVSocket& socket);
  // Runs SSL_connect: 1 connected, 0 wants more, -1 failed (reported).
  int ContinueHandshake(CVSocket& socket);
  void Report(CVSocket& socket, std::uint32_t state);
  void OnReady(CVSocket& socket, short revents);
  void SweepTimeOuts(CVSocket& socket, short revents);
  void WakeThread();

  CVSocket** m_table = nullptr;
  int m_count = 0;
  int m_max = 0;
  CVString m_strProxy;
  CVMutex m_proxyLock;
  CVMutex m_tableLock;
  CVThread m_thread;
  std::atomic<int> m_stop{0};
  std::atomic<bool> m_threadRunning{false};
  CVArray<tagHttpTaskProc> m_tasks;
  CVMutex m_taskLock;
  CVArray<int> m_arrActions;
  std::vector<CVSocket*> m_retired;  // sockets of a table replaced by SetSocketMax
};

}  // namespace _korva_vi
