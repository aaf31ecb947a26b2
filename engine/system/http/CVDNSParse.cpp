/*
 * Resolves queued host names one at a time on a thread of its own and stores the answers in the
 * DNS cache. AddDNSTask appends to m_queue, notes the host in m_names to refuse duplicates, and
 * opens the gate where the thread loop waits before each Pass. Pass works on a copy of the head
 * and takes the head off only once its lookup is settled, so a host being resolved still counts as
 * queued. m_lock guards the queue, the names and the exit flag together; g_instanceLock guards the
 * instance pointer.
 */
#include "engine/system/http/CVDNSParse.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/CVCMMap.h"
#include "engine/system/CVThreadEventMan.h"
#include "engine/base/tick_source.h"
#include "platform/base/clock.h"
#include "engine/system/http/CVDNSCache.h"
#include "engine/system/http/http_text.h"

namespace _korva_vi {

namespace {

std::mutex g_instanceLock;
CVDNSParse* g_instance = nullptr;

vi_map::CVThreadEventMan* Gates() { return vi_map::CVThreadEventMan::GetIntance(); }

CVString HostOf(const tag_DomainParam& task) {
  return CVCMMap::Utf8ToUnicode(task.host, static_cast<unsigned int>(std::strlen(task.host)));
}

}  // namespace

bool VMakeDomainTask(const CVString& host, std::uint32_t port, int generation,
                     tag_DomainParam& task) {
  std::memset(&task, 0, sizeof task);
  const std::string bytes = vi_map::HttpWireBytes(host);
  // The field also needs its terminating zero, which the memset has already put there: 127 bytes
  // fit, 128 are refused.
  if (bytes.empty() || bytes.size() >= sizeof task.host) return false;
  std::memcpy(task.host, bytes.data(), bytes.size());
  task.port = port;
  task.generation = generation;
  return true;
}

CVDNSParse* CVDNSParse::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (g_instance == nullptr) g_instance = new (std::nothrow) CVDNSParse();
  return g_instance;
}

void CVDNSParse::ReleaseInstance() {
  CVDNSParse* resolver = nullptr;
  {
    // The lock is let go before Join, so callers of GetInstance need not wait for a lookup in
    // progress.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    resolver = g_instance;
  }
  if (resolver == nullptr) return;
  // The object itself stays: a socket thread may hold it between a look-up
  // and its AddDNSTask. Only the thread is stopped and the queue emptied.
  resolver->Exit();
  resolver->m_thread.Join();
  CVMutexGuard guard(resolver->m_lock);
  resolver->m_queue.RemoveAll();
  resolver->m_names.RemoveAll();
}

CVDNSParse::CVDNSParse() { m_lock.Create(vi_map::HttpW(u"dnsparse_mutex")); }

CVDNSParse::~CVDNSParse() {
  {
    CVMutexGuard guard(m_lock);
    m_queue.RemoveAll();
    m_names.RemoveAll();
    m_exit = 1;
  }
  if (Gates() != nullptr) Gates()->Set(EN_THREAD_EVENT_DNS, 0);
  m_thread.Join();
}

int CVDNSParse::AddDNSTask(const tag_DomainParam& task) {
  // HostOf measures the field with strlen, so a host with no zero within its 128 bytes has to be
  // refused first.
  if (task.host[0] == 0 || std::memchr(task.host, 0, sizeof task.host) == nullptr) return 0;
  const CVString host = HostOf(task);
  {
    CVMutexGuard guard(m_lock);
    if (!m_threadRunning) {
      m_exit = 0;
      m_threadRunning = m_thread.CreateThread(&CVDNSParse::DNSParseThreadProc, this) != 0;
    }
    CVString queued;
    if (m_names.Lookup(host.GetBuffer(0), queued)) return 0;
    m_names[host.GetBuffer(0)] = host;
    m_queue.Add(task);
  }
  if (Gates() != nullptr) Gates()->Set(EN_THREAD_EVENT_DNS, 0);
  return 1;
}

void CVDNSParse::ExitInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (g_instance != nullptr) g_instance->Exit();
}

void CVDNSParse::Exit() {
  {
    CVMutexGuard guard(m_lock);
    m_exit = 1;
  }
  // Wake a thread held at its gate so that it sees the request.
  if (Gates() != nullptr) Gates()->Set(EN_THREAD_EVENT_DNS, 0);
}

int CVDNSParse::GetQueuedCount() {
  CVMutexGuard guard(m_lock);
  return m_queue.GetSize();
}

// Queue and names must change together: a name left behind would make AddDNSTask refuse that host
// from then on. The caller holds m_lock.
void CVDNSParse::RemoveHead() {
  if (m_queue.GetSize() == 0) return;
  const CVString host = HostOf(m_queue[0]);
  m_names.RemoveKey(host.GetBuffer(0));
  m_queue.RemoveAt(0, 1);
}

bool CVDNSParse::Pass() {
  tag_DomainParam task;
  std::memset(&task, 0, sizeof task);
  std::uint32_t start = 0;
  {
    CVMutexGuard guard(m_lock);
    if (m_exit) return false;
    start = VSysTick();
    if (m_queue.GetSize() == 0) {
      // Closing the gate under m_lock keeps a wake from getting lost: AddDNSTask adds its task
      // under the same lock and opens the gate afterwards.
      if (Gates() != nullptr) Gates()->Reset(EN_THREAD_EVENT_DNS);
    } else {
      task = m_queue[0];
    }
  }
  if (task.host[0] == 0) return true;

  char service[16];
  std::snprintf(service, sizeof service, "%u", task.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const char* node = task.alternativeName[0] != 0 ? task.alternativeName : task.host;
  korva::TestClock::releaseWake();  // a lookup may take seconds of real time
  const int rc = ::getaddrinfo(node, service, &hints, &found);
  VDNSAddressList list;
  for (addrinfo* a = rc == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    VDNSAddress address;
    address.family = a->ai_family;
    address.socktype = a->ai_socktype;
    address.protocol = a->ai_protocol;
    std::memcpy(&address.addr, a->ai_addr, a->ai_addrlen);
    address.addrlen = a->ai_addrlen;
    list.push_back(address);
  }
  if (found != nullptr) ::freeaddrinfo(found);

  CVMutexGuard guard(m_lock);
  // The queue was unlocked during the lookup and may have changed, so the head is touched only if
  // it still names the same host.
  const bool headIsTask = m_queue.GetSize() > 0 && std::strcmp(m_queue[0].host, task.host) == 0;
  if (list.empty()) {
    if (headIsTask) {
      tag_DomainParam& head = m_queue[0];
      // The window runs from the start of the first failed attempt. With a window of 5000 and a
      // start at 1000, a failure at 3000 keeps the task and one at 6200 drops it.
      if (task.firstFailure == 0) head.firstFailure = start;
      // A window of 0 drops the task at its first failure; the socket
      // thread queues it again on its next pass while it still waits.
      if (VSysTick() - head.firstFailure >= head.retryWindow) RemoveHead();
    }
    return true;
  }
  if (m_exit) return false;
  // The cache is filled without m_lock held. The guard still unlocks at the end of the scope, so
  // the lock must be taken again before returning.
  m_lock.Unlock();
  std::shared_ptr<CVDNSCache> cache = CVDNSCache::Instance();
  if (cache)
    cache->AddHostAndName(HostOf(task), std::move(list), task.port, DOMAIN_SOURCE_RESOLVER,
                          task.generation);
  m_lock.Lock();
  if (m_queue.GetSize() > 0 && std::strcmp(m_queue[0].host, task.host) == 0) RemoveHead();
  return true;
}

void CVDNSParse::EndThread() {
  {
    CVMutexGuard guard(m_lock);
    m_queue.RemoveAll();
    m_names.RemoveAll();
    // Cleared under the lock so that the next AddDNSTask starts a new thread instead of counting
    // on this one.
    m_threadRunning = false;
    m_thread.TerminateThread();
  }
  CVDNSCache::ReleaseInstance();
}

unsigned int CVDNSParse::DNSParseThreadProc(void* resolver) {
  if (resolver == nullptr) return 0;
  auto* self = static_cast<CVDNSParse*>(resolver);
  CVThread::SetName(const_cast<char*>("Zelcom-Dns"));
  for (;;) {
    if (Gates() != nullptr) Gates()->Wait(EN_THREAD_EVENT_DNS);
    if (!self->Pass()) break;
  }
  self->EndThread();
  return 0;
}

}  // namespace _korva_vi
