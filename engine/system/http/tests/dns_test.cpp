// The DNS cache and resolver: freshness under the engine clock, replacement
// rules, refreshes by host name, copies that outlive the cache, name limits.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "engine/system/http/CVDNSCache.h"
#include "engine/system/http/CVDNSParse.h"
#include "engine/system/http/tests/http_test_support.h"
#include "engine/system/tests/manual_ticks.h"
#include "engine/base/tick_source.h"

namespace _korva_vi {
namespace {

using korva_http_test::Ascii;
using korva_http_test::SteppedClock;
using korva_http_test::Str;
using korva_test::Eventually;

// Builds a one-entry IPv4 stream list for seeding the cache. The result of inet_pton is not
// checked, so callers must pass a valid dotted address. The port is not set here because the tests
// hand it to the cache separately.
VDNSAddressList ListOf(const char* ipv4) {
  VDNSAddress address;
  auto* in = reinterpret_cast<sockaddr_in*>(&address.addr);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, ipv4, &in->sin_addr);
  address.family = AF_INET;
  address.socktype = SOCK_STREAM;
  address.addrlen = sizeof(sockaddr_in);
  return {address};
}

std::string FirstIp(const VDNSAddressList& list) {
  if (list.empty() || list[0].family != AF_INET) return list.empty() ? "<none>" : "<v6>";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&list[0].addr)->sin_addr, text,
            sizeof text);
  return text;
}

std::string Lookup(const char* host, std::uint32_t port) {
  VDNSAddressList list;
  if (!CVDNSCache::Instance()->GetHostByName(Str(host), port, list)) return "<missing>";
  return FirstIp(list);
}

class DnsCache : public ::testing::Test {
 protected:
  // Both instances are shared by the whole process, so entries or queued tasks left behind would
  // show up in the next test's counts. TearDown runs before the fixture's members are destroyed,
  // so m_clock still exists during both releases.
  void TearDown() override {
    CVDNSParse::ReleaseInstance();
    CVDNSCache::ReleaseInstance();
  }
  SteppedClock m_clock;
};

TEST_F(DnsCache, FreshAnswersAreUsedAndStaleOnesAreRefreshedWhileStillUsed) {
  // Seeds an address that localhost does not normally resolve to, so that a different answer later
  // can be put down to a refresh.
  ASSERT_EQ(CVDNSCache::Instance()->AddHostAndName(Str("localhost"), ListOf("10.1.2.3"), 80,
                                                   DOMAIN_SOURCE_RESOLVER, 0),
            1);
  // An age of exactly kFreshMs still counts as fresh: the address is served and nothing is queued
  // for the resolver.
  m_clock.Advance(CVDNSCache::kFreshMs);
  EXPECT_EQ(Lookup("localhost", 80), "10.1.2.3");
  EXPECT_EQ(CVDNSParse::GetInstance()->GetQueuedCount(), 0);
  // One more millisecond makes the entry stale. The look-up still answers at once with the old
  // address while the refresh goes on in the background.
  m_clock.Advance(1);
  EXPECT_EQ(Lookup("localhost", 80), "10.1.2.3");
  // Polls because the answer comes from another thread. "<missing>" would also satisfy this
  // inequality, so the check after it rules that out.
  EXPECT_TRUE(Eventually([] { return Lookup("localhost", 80) != "10.1.2.3"; }));
  EXPECT_NE(Lookup("localhost", 80), "<missing>");
}

TEST_F(DnsCache, ResultsReplaceAnEntryOnlyWhenStaleForcedOrFromSourceZero) {
  struct Case {
    std::uint32_t age;
    eDOMAINSOURCE source;
    int generation;
    const char* expected;
  } cases[] = {
      {1000, DOMAIN_SOURCE_RESOLVER, 0, "10.0.0.1"},
      {1000, DOMAIN_SOURCE_RESOLVER, 1, "10.0.0.2"},
      {1000, DOMAIN_SOURCE_ALWAYS_REPLACE, 0, "10.0.0.2"},
      {CVDNSCache::kFreshMs + 1, DOMAIN_SOURCE_RESOLVER, 0, "10.0.0.2"},
  };
  // A new cache per case keeps the entries apart. The clock keeps running from case to case, but
  // an entry's age counts from its own add.
  for (const Case& c : cases) {
    CVDNSCache cache;
    cache.AddHostAndName(Str("h.example"), ListOf("10.0.0.1"), 80, DOMAIN_SOURCE_RESOLVER, 0);
    m_clock.Advance(c.age);
    // The return value is 1 even in the first case, where the old address is kept, so it does not
    // tell whether a replacement took place. The look-up that follows does.
    EXPECT_EQ(
        cache.AddHostAndName(Str("h.example"), ListOf("10.0.0.2"), 80, c.source, c.generation), 1);
    VDNSAddressList list;
    // Fresh again after a replacement, so no refresh is queued by this look-up.
    ASSERT_EQ(cache.GetHostByName(Str("h.example"), 80, list), 1);
    EXPECT_EQ(FirstIp(list), c.expected) << c.age << " " << c.source << " " << c.generation;
  }
}

TEST_F(DnsCache, PortsAreSeparateEntriesKeyedByHostAndPort) {
  CVDNSCache cache;
  cache.AddHostAndName(Str("h.example"), ListOf("10.0.0.1"), 80, DOMAIN_SOURCE_RESOLVER, 0);
  cache.AddHostAndName(Str("h.example"), ListOf("10.0.0.2"), 8080, DOMAIN_SOURCE_RESOLVER, 0);
  EXPECT_EQ(cache.GetCount(), 2);
  // The bare host name matches neither key: the call returns 1, yet the count stays at 2. Host and
  // port joined, as in "h.example8080", is what drops an entry.
  EXPECT_EQ(cache.RemoveHostByName(Str("h.example")), 1);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.RemoveHostByName(Str("h.example8080")), 1);
  VDNSAddressList list;
  EXPECT_EQ(cache.GetHostByName(Str("h.example"), 8080, list), 0);
  EXPECT_EQ(cache.GetHostByName(Str("h.example"), 80, list), 1);
  // An empty name is refused with 0 by removal and look-up alike.
  EXPECT_EQ(cache.RemoveHostByName(CVString()), 0);
  EXPECT_EQ(cache.GetHostByName(CVString(), 80, list), 0);
}

TEST_F(DnsCache, RefreshAllResolvesEachEntrysHostName) {
  // Port 8080 is part of the entry's key, so the refresh has to resolve the plain host name
  // "localhost". Resolving the joined key would not give a new address.
  CVDNSCache::Instance()->AddHostAndName(Str("localhost"), ListOf("10.9.9.9"), 8080,
                                         DOMAIN_SOURCE_RESOLVER, 0);
  EXPECT_EQ(CVDNSCache::Instance()->RefreshAll(1), 1);
  EXPECT_TRUE(Eventually([] { return Lookup("localhost", 8080) != "10.9.9.9"; }));
  EXPECT_NE(Lookup("localhost", 8080), "<missing>");
}

TEST_F(DnsCache, HandedOutCacheAndListsOutliveReleaseAndTheNextCacheStartsEmpty) {
  std::shared_ptr<CVDNSCache> held = CVDNSCache::Instance();
  held->AddHostAndName(Str("h.example"), ListOf("10.0.0.7"), 80, DOMAIN_SOURCE_RESOLVER, 0);
  VDNSAddressList copy;
  held->GetHostByName(Str("h.example"), 80, copy);
  // Releasing gives up the shared reference only. The cache in `held` keeps its one entry, while
  // the next Instance() call starts another cache with none.
  CVDNSCache::ReleaseInstance();
  EXPECT_EQ(held->GetCount(), 1);
  EXPECT_EQ(CVDNSCache::Instance()->GetCount(), 0);
  // Drops the test's last reference to the old cache, so reading `copy` afterwards shows that the
  // list does not point into it.
  held.reset();
  EXPECT_EQ(FirstIp(copy), "10.0.0.7");
}

TEST_F(DnsCache, TheDnsThreadsEndDropsTheCache) {
  CVDNSCache::Instance()->AddHostAndName(Str("h.example"), ListOf("10.0.0.7"), 80,
                                         DOMAIN_SOURCE_RESOLVER, 0);
  tag_DomainParam task;
  ASSERT_TRUE(VMakeDomainTask(Str("localhost"), 80, 0, task));
  EXPECT_EQ(CVDNSParse::GetInstance()->AddDNSTask(task), 1);
  // The thread ends in its own time, so the empty cache is polled for instead of being checked at
  // once.
  CVDNSParse::ExitInstance();
  EXPECT_TRUE(Eventually([] { return CVDNSCache::Instance()->GetCount() == 0; }));
}

TEST_F(DnsCache, HostNamesThatDoNotFitAreRefusedNotCut) {
  // 127 characters is the longest name accepted and 128 the first one refused.
  const std::string fits(127, 'a');
  const std::string tooLong(128, 'a');
  tag_DomainParam task;
  EXPECT_TRUE(VMakeDomainTask(Str(fits.c_str()), 80, 0, task));
  EXPECT_EQ(std::string(task.host), fits);
  EXPECT_FALSE(VMakeDomainTask(Str(tooLong.c_str()), 80, 0, task));
  // The task still held the 127-character name from the call before. A refusal empties it, so
  // neither the old name nor a shortened new one can be queued, and AddDNSTask turns the empty
  // task down with 0.
  EXPECT_EQ(task.host[0], 0);
  EXPECT_EQ(CVDNSParse::GetInstance()->AddDNSTask(task), 0);
  // The cache applies the same limit on its own, without going through a task.
  CVDNSCache cache;
  EXPECT_EQ(
      cache.AddHostAndName(Str(tooLong.c_str()), ListOf("10.0.0.1"), 80, DOMAIN_SOURCE_RESOLVER, 0),
      0);
  EXPECT_EQ(
      cache.AddHostAndName(Str(fits.c_str()), ListOf("10.0.0.1"), 80, DOMAIN_SOURCE_RESOLVER, 0),
      1);
}

TEST_F(DnsCache, CachePathIsTheDirectoryPlusIpDatAndNoFileIsMade) {
  korva_http_test::TempDir dir;
  CVDNSCache cache;
  EXPECT_EQ(cache.SetCachePath(Str((dir.path() + "/").c_str())), 1);
  // "/ip.dat" is appended to whatever directory was given, so a path that already ends in a slash
  // yields a double one.
  EXPECT_EQ(Ascii(cache.GetCachePath()), dir.path() + "//ip.dat");
  EXPECT_FALSE(std::ifstream(dir.path() + "/ip.dat").good());
  // An empty address is refused with 0, and the valid one after it is stored and read back.
  EXPECT_EQ(cache.SetHostToIP(Str("h"), CVString()), 0);
  EXPECT_EQ(cache.SetHostToIP(Str("h"), Str("10.0.0.1")), 1);
  CVString ip;
  EXPECT_EQ(cache.GetIPByHost(Str("h"), ip), 1);
  EXPECT_EQ(Ascii(ip), "10.0.0.1");
}

}  // namespace
}  // namespace _korva_vi
