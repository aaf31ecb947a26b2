/*
 * Keeps resolved host addresses in memory for the whole process. Address lists are stored under
 * host plus port and single addresses under the host alone, both in one map behind m_entriesLock;
 * a separate host-to-IP table has its own lock. Old entries are not dropped: a list lookup still
 * answers with them and queues a new resolution with CVDNSParse, whose tasks carry a generation.
 * Fresh entries resist overwriting unless the source or the generation says otherwise.
 */
#include "engine/system/http/CVDNSCache.h"

#include <mutex>
#include <new>
#include <utility>

#include "engine/base/CVCMMap.h"
#include "engine/base/tick_source.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/http_map_each.h"
#include "engine/system/http/http_text.h"

namespace _korva_vi {

namespace {

std::mutex g_instanceLock;
std::shared_ptr<CVDNSCache> g_instance;

// The limit applies to the bytes of the name as sent, not to its characters. Empty names are
// refused as well.
bool HostFits(const CVString& host) {
  return !host.IsEmpty() &&
         static_cast<int>(vi_map::HttpWireBytes(host).size()) <= CVDNSCache::kMaxHostBytes;
}

}  // namespace

int CVDNSCacheElement::Release() {
  m_uiIP = 0;
  m_uiTime = 0;
  m_iSource = -1;
  m_list.clear();
  return 0;
}

// May return null when memory runs out; the next call then tries again. Callers share ownership,
// so a cache they hold stays valid after ReleaseInstance.
std::shared_ptr<CVDNSCache> CVDNSCache::Instance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (!g_instance) {
    CVDNSCache* cache = new (std::nothrow) CVDNSCache();
    if (cache != nullptr) g_instance.reset(cache);
  }
  return g_instance;
}

void CVDNSCache::ReleaseInstance() {
  // Declared outside the locked block so that the cache, if this was its last owner, is destroyed
  // after g_instanceLock is released. A later Instance call starts with an empty cache.
  std::shared_ptr<CVDNSCache> dropped;
  {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    dropped.swap(g_instance);
  }
}

CVDNSCache::CVDNSCache() {
  m_entriesLock.Create();
  m_hostToIPLock.Create();
}

CVDNSCache::~CVDNSCache() { Clear(); }

// Joins the two without a separator: host "example.com" and port 80 give "example.com80".
CVString CVDNSCache::KeyOf(const CVString& host, std::uint32_t port) {
  CVString decimal;
  decimal.Format(vi_map::HttpW(u"%u"), port);
  return host + decimal;
}

// An entry aged exactly kFreshMs still counts as fresh. A fresh one gives way only to a generation
// above 0 or to DOMAIN_SOURCE_ALWAYS_REPLACE.
bool CVDNSCache::Replaces(const CVDNSCacheElement& entry, eDOMAINSOURCE source, int generation) {
  return VSysTick() - entry.m_uiTime > kFreshMs || generation > 0 ||
         source == DOMAIN_SOURCE_ALWAYS_REPLACE;
}

// Call with m_entriesLock held; the pointer is good only until it is released. Null means either
// that a fresh entry was kept or that memory ran out, and callers tell the two apart by looking
// the key up again.
CVDNSCacheElement* CVDNSCache::FindOrAdd(const CVString& key, eDOMAINSOURCE source,
                                         int generation) {
  CVDNSCacheElement* entry = m_entries.Find(key.GetBuffer(0));
  if (entry != nullptr) return Replaces(*entry, source, generation) ? entry : nullptr;
  // Without memory the map answers with a scratch value it does not keep.
  CVDNSCacheElement& added = m_entries[key.GetBuffer(0)];
  return m_entries.Find(key.GetBuffer(0)) == &added ? &added : nullptr;
}

int CVDNSCache::GetHostByName(const CVString& host, std::uint32_t port, VDNSAddressList& list) {
  if (host.IsEmpty()) return 0;
  const CVString key = KeyOf(host, port);
  CVMutexGuard guard(m_entriesLock);
  const CVDNSCacheElement* entry = m_entries.Find(key.GetBuffer(0));
  if (entry == nullptr) return 0;
  list = entry->m_list;
  // A stale list is still handed out, so the caller need not wait for the resolver. The task is
  // queued with generation 0 while m_entriesLock is held, so AddDNSTask must not wait for a thread
  // that needs this cache.
  if (VSysTick() - entry->m_uiTime > kFreshMs) {
    tag_DomainParam task;
    CVDNSParse* resolver = CVDNSParse::GetInstance();
    if (resolver != nullptr && VMakeDomainTask(entry->m_strHost, entry->m_uiPort, 0, task)) {
      resolver->AddDNSTask(task);
    }
  }
  return 1;
}

int CVDNSCache::AddHostAndName(const CVString& host, VDNSAddressList list, std::uint32_t port,
                               eDOMAINSOURCE source, int generation) {
  if (!HostFits(host)) return 0;
  const CVString key = KeyOf(host, port);
  CVMutexGuard guard(m_entriesLock);
  CVDNSCacheElement* entry = FindOrAdd(key, source, generation);
  // A fresh entry that was kept counts as success, although the new list is dropped; 0 means there
  // was no memory for the entry.
  if (entry == nullptr) return m_entries.Find(key.GetBuffer(0)) != nullptr ? 1 : 0;
  entry->m_list = std::move(list);
  entry->m_uiPort = port;
  entry->m_uiTime = VSysTick();
  entry->m_iSource = source;
  entry->m_strHost = host;
  return 1;
}

// Unlike the list lookup, this one ignores the entry's age and queues no refresh. On 0 ip is left
// untouched.
int CVDNSCache::GetHostByName(const CVString& host, std::uint32_t& ip) {
  if (host.IsEmpty()) return 0;
  CVMutexGuard guard(m_entriesLock);
  const CVDNSCacheElement* entry = m_entries.Find(host.GetBuffer(0));
  if (entry == nullptr) return 0;
  ip = entry->m_uiIP;
  return 1;
}

int CVDNSCache::AddHostAndName(const CVString& host, std::uint32_t ip, std::uint32_t port,
                               eDOMAINSOURCE source, int generation) {
  if (!HostFits(host)) return 0;
  CVMutexGuard guard(m_entriesLock);
  CVDNSCacheElement* entry = FindOrAdd(host, source, generation);
  if (entry == nullptr) return m_entries.Find(host.GetBuffer(0)) != nullptr ? 1 : 0;
  entry->m_uiIP = ip;
  entry->m_uiPort = port;
  entry->m_uiTime = VSysTick();
  entry->m_iSource = source;
  entry->m_strHost = host;
  return 1;
}

// Takes the map key itself, so a list entry is removed by host and port joined as KeyOf does, a
// single address by the host alone.
int CVDNSCache::RemoveHostByName(const CVString& key) {
  if (key.IsEmpty()) return 0;
  CVMutexGuard guard(m_entriesLock);
  m_entries.RemoveKey(key.GetBuffer(0));
  return 1;
}

int CVDNSCache::RefreshAll(int generation) {
  CVMutexGuard guard(m_entriesLock);
  CVDNSParse* resolver = CVDNSParse::GetInstance();
  if (resolver == nullptr) return 0;
  int queued = 0;
  vi_map::HttpForEachEntry(m_entries, [&](const CVString& key, const CVDNSCacheElement& entry) {
    tag_DomainParam task;
    // The task is built from the stored host and port, because the key may have the port's digits
    // attached to the name.
    if (!key.IsEmpty() && VMakeDomainTask(entry.m_strHost, entry.m_uiPort, generation, task)) {
      queued += resolver->AddDNSTask(task);
    }
  });
  return queued;
}

// The two locks are taken one after the other, never together, so no locking order arises between
// them.
void CVDNSCache::Clear() {
  {
    CVMutexGuard guard(m_entriesLock);
    m_entries.RemoveAll();
  }
  CVMutexGuard guard(m_hostToIPLock);
  m_hostToIP.RemoveAll();
}

void CVDNSCache::DeleteAll() { Clear(); }

int CVDNSCache::GetCount() {
  CVMutexGuard guard(m_entriesLock);
  return m_entries.GetCount();
}

int CVDNSCache::SetCachePath(const CVString& directory) {
  CVMutexGuard guard(m_entriesLock);
  // Only the path is remembered, no file is touched: "/data" becomes "/data/ip.dat".
  m_strCachePath = directory + "/ip.dat";
  return 1;
}

CVString CVDNSCache::GetCachePath() {
  CVMutexGuard guard(m_entriesLock);
  return m_strCachePath;
}

// Overwrites an earlier address for the host at once; the freshness rules of the other map do not
// apply here.
int CVDNSCache::SetHostToIP(const CVString& host, const CVString& ip) {
  if (host.IsEmpty() || ip.IsEmpty()) return 0;
  CVMutexGuard guard(m_hostToIPLock);
  m_hostToIP[host.GetBuffer(0)] = ip;
  return 1;
}

int CVDNSCache::GetIPByHost(const CVString& host, CVString& ip) {
  if (host.IsEmpty()) return 0;
  CVMutexGuard guard(m_hostToIPLock);
  return m_hostToIP.Lookup(host.GetBuffer(0), ip);
}

}  // namespace _korva_vi
