// CVDNSCache: the engine's process-wide cache of resolved host names.
//
// The socket thread looks a host and port up here once per pass and never
// resolves names itself; the DNS thread (CVDNSParse) stores what it resolved.
// An answer is used without a refresh for kFreshMs; an older one is still
// handed out while a refresh is queued. Look-ups hand out copies of the
// address list, and Instance() hands out a shared handle, so an answer and
// the cache stay valid for as long as a caller holds them, even across
// ReleaseInstance (the next Instance() then starts an empty cache).
// Every entry keeps its host name, which is what a refresh resolves again.
// Host names of 128 bytes or more (UTF-8) are refused, never cut. Thread-safe.
// The cache keeps no file.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVMap.h"
#include "engine/base/CVString.h"
#include "engine/base/CVMutex.h"

namespace _korva_vi {

// One address of a resolution, copied out of the platform's list.
struct VDNSAddress {
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage addr{};
  socklen_t addrlen = 0;
};
using VDNSAddressList = std::vector<VDNSAddress>;

// Where an entry came from: results of the DNS thread replace an entry only
// when it is stale or a refresh asks for it; results of source 0 always do.
enum eDOMAINSOURCE { DOMAIN_SOURCE_ALWAYS_REPLACE = 0, DOMAIN_SOURCE_RESOLVER = 1 };

class CVDNSCacheElement {
 public:
  CVDNSCacheElement() = default;
  int Release();

  std::uint32_t m_uiIP = 0;
  std::uint32_t m_uiPort = 0;
  VDNSAddressList m_list;
  std::uint32_t m_uiTime = 0;
  int m_iSource = -1;
  CVString m_strHost;  // the name resolved again by RefreshAll
};

class CVDNSCache {
 public:
  static constexpr std::uint32_t kFreshMs = 300000;
  // Longest host name accepted, in bytes of its UTF-8 form.
  static constexpr int kMaxHostBytes = 127;

  // The cache, created on first use; null only without memory.
  static std::shared_ptr<CVDNSCache> Instance();
  // Drops the process's handle; holders keep their copy alive.
  static void ReleaseInstance();

  CVDNSCache();
  ~CVDNSCache();
  CVDNSCache(const CVDNSCache&) = delete;
  CVDNSCache& operator=(const CVDNSCache&) = delete;

  // 1 with a copy of the list of host + port; a stale entry queues a refresh
  // and is still returned. 0 when missing or for an empty host.
  int GetHostByName(const CVString& host, std::uint32_t port, VDNSAddressList& list);
  // 1 when stored or the fresher entry kept; 0 for an empty or too long host.
  int AddHostAndName(const CVString& host, VDNSAddressList list, std::uint32_t port,
                     eDOMAINSOURCE source, int generation);
  // The IPv4 twins, keyed by the host alone.
  int GetHostByName(const CVString& host, std::uint32_t& ip);
  int AddHostAndName(const CVString& host, std::uint32_t ip, std::uint32_t port,
                     eDOMAINSOURCE source, int generation);
  // Removes the entry stored under exactly this text (host + decimal port for
  // address lists); 0 for an empty text.
  int RemoveHostByName(const CVString& key);
  // Queues a resolution of every entry's host with the generation, which
  // makes its result replace the entry. Returns the number queued.
  int RefreshAll(int generation);
  void Clear();
  void DeleteAll();
  int GetCount();

  // Stores directory + "/ip.dat"; nothing reads or writes that file.
  int SetCachePath(const CVString& directory);
  CVString GetCachePath();
  int SetHostToIP(const CVString& host, const CVString& ip);
  int GetIPByHost(const CVString& host, CVString& ip);

 private:
  static CVString KeyOf(const CVString& host, std::uint32_t port);
  static bool Replaces(const CVDNSCacheElement& entry, eDOMAINSOURCE source, int generation);
  // The entry of key to (re)write, added when missing; null when a present
  // entry is kept or memory ran out. Caller holds m_entriesLock.
  CVDNSCacheElement* FindOrAdd(const CVString& key, eDOMAINSOURCE source, int generation);

  CVString m_strCachePath;
  // Entries by host (IPv4 twins) or host + decimal port (address lists).
  // The map owns them by value; its hash order is the order RefreshAll
  // queues them in. Guarded by m_entriesLock, as is m_strCachePath.
  VStringKeyMap<CVDNSCacheElement> m_entries{10};
  CVMutex m_entriesLock;
  CVMapStringToString m_hostToIP{10};
  CVMutex m_hostToIPLock;
};

}  // namespace _korva_vi
