// CVDNSParse: the engine's resolver. Tasks queued by the socket thread (and by
// CVDNSCache::RefreshAll) are resolved one at a time on the DNS thread, which
// waits at gate 200 while nothing is queued, and stored in the DNS cache.
//
// A host is queued at most once at a time, whatever its port. A failed
// resolution is dropped and reported to nobody (the socket's own time-out ends
// the wait). The DNS thread ends when the socket thread ends (Exit) and then
// empties the resolver and drops the cache; the next AddDNSTask starts a new
// thread. Host names that do not fit the task's 128-byte field are refused.
// getaddrinfo runs with no lock held. Thread-safe.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"
#include "engine/system/CVThread.h"

namespace _korva_vi {

struct tag_DomainParam {
  char host[128];
  char alternativeName[128];  // resolved instead of host when not empty
  std::uint32_t firstFailure;
  std::uint32_t retryWindow;
  std::int32_t generation;
  std::uint32_t port;
};

// A zeroed task for host and port; false (task left empty) when the host's
// UTF-8 form does not fit the 128-byte field with its terminator.
bool VMakeDomainTask(const CVString& host, std::uint32_t port, int generation,
                     tag_DomainParam& task);

class CVDNSParse {
 public:
  // The resolver, created on first use; null only without memory.
  static CVDNSParse* GetInstance();
  // Stops and joins the DNS thread and empties the queue; the resolver
  // object stays valid (the next AddDNSTask starts a new thread). Engine
  // shut-down and tests call it; never from the DNS thread.
  static void ReleaseInstance();
  // Exit on the resolver when one exists (never creates one).
  static void ExitInstance();

  // Starts the DNS thread when none runs, then queues the task unless its
  // host is already queued (or empty). 1 when queued, 0 when dropped.
  int AddDNSTask(const tag_DomainParam& task);
  // Asks the DNS thread to end at its next gate pass.
  void Exit();
  // Tasks waiting (the one being resolved included).
  int GetQueuedCount();

  static unsigned int DNSParseThreadProc(void* resolver);

 private:
  CVDNSParse();
  ~CVDNSParse();
  // One pass; false when the thread has to end.
  bool Pass();
  // Empties the queue and releases the thread record under the lock.
  void EndThread();
  void RemoveHead();

  CVArray<tag_DomainParam> m_queue;
  CVMapStringToString m_names{10};
  std::uint32_t m_exit = 0;
  CVThread m_thread;
  bool m_threadRunning = false;
  CVMutex m_lock;
};

}  // namespace _korva_vi
