// The client pool: lending order, growth, and the reset of returned clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/http/tests/client_support.h"
#include "engine/system/http/tests/peer_support.h"

namespace {

using _korva_framework::CVHttpClientPool;
using _korva_framework::IVHttpClientPoolFactory;
using _korva_framework::IVHttpClientPoolInterface;
using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;
using korva_test::Wide;

// A reference to the process's pool through its factory; null on failure.
IVHttpClientPoolInterface* AcquirePool() {
  // Starts null, and a nonzero result from the factory is turned into null, so callers have one
  // value to check. Each pool obtained here must be matched by one Release.
  void* out = nullptr;
  if (IVHttpClientPoolFactory::CreateInstance(CVString("korva_base_httpclientpool_control"),
                                              &out) != 0u) {
    return nullptr;
  }
  return static_cast<IVHttpClientPoolInterface*>(out);
}

// Holds one pool reference for the length of each test. TearDown expects Release to return 0, so a
// test that takes a further reference must give it back itself.
class ClientPool : public korva_test::HttpClientTest {
 protected:
  void SetUp() override {
    korva_test::HttpClientTest::SetUp();
    m_pool = AcquirePool();
    // A fatal failure here skips the test body, but gtest still runs TearDown, which is why
    // TearDown checks for null.
    ASSERT_NE(m_pool, nullptr);
  }
  void TearDown() override {
    if (m_pool != nullptr) {
      // The pool goes before the base fixture is torn down, the reverse of the order in SetUp.
      EXPECT_EQ(m_pool->Release(), 0);
    }
    korva_test::HttpClientTest::TearDown();
  }
  IVHttpClientPoolInterface* m_pool = nullptr;
};

TEST_F(ClientPool, FactoryRefusesOtherInterfaces) {
  void* out = nullptr;
  EXPECT_EQ(IVHttpClientPoolFactory::CreateInstance(CVString("korva_base_httpclientpool_0"), &out),
            0x80004001u);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ClientPool, LendsThirtyDistinctClientsThenGrowsByTen) {
  // A set drops duplicates, so 30 entries after 30 loans prove that no client was lent twice.
  std::set<CVHttpClient*> lent;
  for (int i = 0; i < 30; ++i) lent.insert(m_pool->GetHttpClient());
  EXPECT_EQ(lent.size(), 30u);
  EXPECT_EQ(lent.count(nullptr), 0u);
  EXPECT_EQ(CVHttpClientPool::GetInstance()->GetSlotCount(), 30);
  // With all thirty clients out, the 31st loan has to grow the pool: 30 slots become 40, and the
  // new client is none of those already lent.
  CVHttpClient* extra = m_pool->GetHttpClient();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(lent.count(extra), 0u);
  EXPECT_EQ(CVHttpClientPool::GetInstance()->GetSlotCount(), 40);
  EXPECT_EQ(extra->GetSocketCount(), 3);
  for (CVHttpClient* c : lent) EXPECT_EQ(m_pool->ReleaseHttpClient(c), 1);
  EXPECT_EQ(m_pool->ReleaseHttpClient(extra), 1);
  // Growth is kept: returning all 31 clients does not shrink the pool back to 30.
  EXPECT_EQ(CVHttpClientPool::GetInstance()->GetSlotCount(), 40);
}

TEST_F(ClientPool, AReturnedClientIsLentLast) {
  CVHttpClient* a = m_pool->GetHttpClient();
  CVHttpClient* b = m_pool->GetHttpClient();
  ASSERT_EQ(m_pool->ReleaseHttpClient(a), 1);
  // The returned client is free again, yet the next loan must be a different one. A pool that
  // searched for the first free slot would hand out the same client here and fail. BorrowAgain
  // below relies on this order.
  CVHttpClient* c = m_pool->GetHttpClient();
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  m_pool->ReleaseHttpClient(b);
  m_pool->ReleaseHttpClient(c);
}

TEST_F(ClientPool, ReturnedClientIsResetToThePoolDefaults) {
  CVHttpClient* client = m_pool->GetHttpClient();
  ASSERT_NE(client, nullptr);
  // Attached by hand and never detached by the test. Returning the client has to drop it, or the
  // pooled client would keep a pointer to a recorder that dies with this test.
  korva_test::EventRecorder observer;
  client->AttachHttpEventObserver(&observer);
  // Each setting gets a value that differs from the one expected after the return, so a setting
  // the reset missed shows up below.
  client->AddRequestHeader(Wide("X-A"), Wide("1"));
  client->SetUseGzip(1);
  client->SetKeepAlive(1);
  client->SetUseZXProxy(1);
  client->SetSupportRange(0, 5);
  client->SetRangeInUrl(1);
  client->SetTimeOut(50);
  client->SetNeedDetailErrMSG(1);
  client->SetHostName(Wide("h.test"));
  client->SetMaxBodySize(1000);
  ASSERT_EQ(m_pool->ReleaseHttpClient(client), 1);
  // The client is read after its return. That relies on the pool keeping its clients alive while
  // the fixture holds its reference.
  EXPECT_EQ(client->GetHttpEventObserverCount(), 0);
  EXPECT_EQ(client->GetRequestHeaderCount(), 0);
  EXPECT_EQ(client->IsHttpRequestUseGzip(), 0);
  EXPECT_EQ(client->IsKeepAlive(), 0);
  EXPECT_EQ(client->IsUseZXProxy(), 0);
  EXPECT_EQ(client->IsUseZXProxyDefault(), 0);
  // The pool default for ranges is on, not off: the 0 and 5 set above must come back as 1 and
  // 204800.
  EXPECT_EQ(client->IsSupportRange(), 1);
  EXPECT_EQ(client->GetRangeBlockSize(), 204800);
  EXPECT_EQ(client->IsRangeInUrl(), 0);
  EXPECT_EQ(client->GetTimeOut(), 10000u);
  EXPECT_EQ(client->IsNeedDetailErrMSG(), 0);
  EXPECT_TRUE(client->GetHostName().IsEmpty());
  EXPECT_EQ(client->GetMaxBodySize(), 0u);
}

TEST_F(ClientPool, ReleaseRefusesNullAndForeignClientsAndToleratesRepeats) {
  // Built on the stack and so never part of the pool, which must answer 0 instead of taking it in.
  CVHttpClient foreign;
  EXPECT_EQ(m_pool->ReleaseHttpClient(nullptr), 0);
  EXPECT_EQ(m_pool->ReleaseHttpClient(&foreign), 0);
  CVHttpClient* client = m_pool->GetHttpClient();
  EXPECT_EQ(m_pool->ReleaseHttpClient(client), 1);
  // A repeated return also answers 1, but it must not make the client available twice. The loans
  // below check that.
  EXPECT_EQ(m_pool->ReleaseHttpClient(client), 1);
  // Lent once at a time: the 30 loans that follow hold it at most once.
  std::set<CVHttpClient*> lent;
  int seen = 0;
  for (int i = 0; i < 30; ++i) {
    CVHttpClient* c = m_pool->GetHttpClient();
    seen += c == client ? 1 : 0;
    lent.insert(c);
  }
  // If the second return had queued the client again, it would be seen twice and the set would
  // hold 29. Seeing it at all needs a pool of exactly 30 slots: in one grown to 40, the client
  // returned last would come after these 30 loans.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(lent.size(), 30u);
  for (CVHttpClient* c : lent) m_pool->ReleaseHttpClient(c);
}

}  // namespace

namespace {

using korva_test::EventRecorder;
namespace hp = korva::http_peer;

// Runs real requests through pooled clients against a test peer, once for each parameter value.
class PooledClientRequests : public korva_test::PeerClientTest,
                             public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    korva_test::PeerClientTest::SetUp();
    // A static setting, so it is not tied to one client. It is in place before the pool is
    // acquired.
    CVHttpClient::SetRequestJobManEnable(GetParam());
    m_pool = AcquirePool();
    ASSERT_NE(m_pool, nullptr);
  }
  void TearDown() override {
    // Null when the test has already released the pool itself, as the last test in this file does.
    if (m_pool != nullptr) m_pool->Release();
    korva_test::PeerClientTest::TearDown();
  }
  // Borrows until `wanted` comes back (a returned client is lent last).
  CVHttpClient* BorrowAgain(CVHttpClient* wanted) {
    // The others are kept on loan until the search ends, so each round yields a client not seen
    // before.
    std::vector<CVHttpClient*> others;
    CVHttpClient* got = nullptr;
    // In a pool of 30 with the rest free, 29 others come first and the wanted client is the 30th
    // loan. The limit of 64 ends the search if it never comes.
    for (int i = 0; i < 64 && got != wanted; ++i) {
      got = m_pool->GetHttpClient();
      if (got != wanted) others.push_back(got);
    }
    for (CVHttpClient* c : others) m_pool->ReleaseHttpClient(c);
    // After a failed search this is some other client that has already been returned, so callers
    // must compare it with the one they wanted before using it.
    return got;
  }
  IVHttpClientPoolInterface* m_pool = nullptr;
};

TEST_P(PooledClientRequests, AClientLentAgainStillSendsItsRequests) {
  auto& peer = StartPeer();
  // Pooled clients ask for ranges.
  for (const char* path : {"/a", "/b"}) {
    hp::Route route = hp::text(path);
    route.ranges = true;
    peer.set_route(path, route);
  }
  CVHttpClient* client = m_pool->GetHttpClient();
  ASSERT_NE(client, nullptr);
  {
    EventRecorder events;
    // Declared after the recorder and so destroyed before it. Both are gone before the client is
    // returned.
    korva_test::ScopedObserver watch(*client, events);
    CVString url = Wide(m_peer->url("/a"));
    ASSERT_EQ(client->RequestGet(url, 1, 1, 1), 1);
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Events().back().event, 1003u);
  }
  ASSERT_EQ(m_pool->ReleaseHttpClient(client), 1);
  // The second request must run on the very same object, otherwise the test would say nothing
  // about reuse.
  ASSERT_EQ(BorrowAgain(client), client);
  {
    EventRecorder events;
    korva_test::ScopedObserver watch(*client, events);
    CVString url = Wide(m_peer->url("/b"));
    ASSERT_EQ(client->RequestGet(url, 2, 1, 1), 1);
    ASSERT_TRUE(events.WaitForEnd(std::chrono::seconds(10)));
    EXPECT_EQ(events.Events().back().event, 1003u);
  }
  // One request per path: the short bodies fit into a single range, and nothing may be sent twice.
  EXPECT_EQ(peer.journal().requests.size(), 2u);
  m_pool->ReleaseHttpClient(client);
}

// gtest pairs tests and values by suite name at start-up, so the TEST_P cases further down also
// run with both 0 and 1.
INSTANTIATE_TEST_SUITE_P(QueueOffAndOn, PooledClientRequests, ::testing::Values(0, 1));

}  // namespace

namespace {

TEST_P(PooledClientRequests, AClientReturnedMidTransferSendsTheNextBorrowersRequest) {
  auto& peer = StartPeer();
  hp::Route slow = hp::text(std::string(300000, 'x'));
  slow.ranges = true;
  // The body is held back for 300 ms and is longer than one range block (300000 against 204800
  // bytes), so that the client can be returned before the transfer is over.
  slow.before_body = hp::Pause::lasting(std::chrono::milliseconds(300));
  peer.set_route("/slow", slow);
  hp::Route quick = hp::text("quick");
  quick.ranges = true;
  peer.set_route("/b", quick);
  CVHttpClient* client = m_pool->GetHttpClient();
  ASSERT_NE(client, nullptr);
  {
    EventRecorder events;
    korva_test::ScopedObserver watch(*client, events);
    CVString url = Wide(m_peer->url("/slow"));
    ASSERT_EQ(client->RequestGet(url, 1, 1, 1), 1);
    // Any first event will do. Waiting for the end would defeat the purpose, which is to return
    // the client while request 1 is still under way.
    ASSERT_TRUE(events.WaitFor([](const auto& e) { return !e.empty(); }));
  }
  ASSERT_EQ(m_pool->ReleaseHttpClient(client), 1);
  ASSERT_EQ(BorrowAgain(client), client);
  EventRecorder events;
  korva_test::ScopedObserver watch(*client, events);
  CVString url = Wide(m_peer->url("/b"));
  ASSERT_EQ(client->RequestGet(url, 2, 1, 1), 1);
  // Only an end event of request 2 counts, so a late event of the abandoned request 1 cannot
  // satisfy the wait.
  ASSERT_TRUE(events.WaitFor(
      [](const auto& e) {
        return std::any_of(e.begin(), e.end(), [](const auto& r) {
          return r.reqId == 2 && korva_test::IsEndEvent(r.event);
        });
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(events.Events().back().event, 1003u);
  m_pool->ReleaseHttpClient(client);
}

}  // namespace

namespace {

// The last pool user takes every client, and with them the socket thread;
// a pool made afterwards must still get its requests sent.
TEST_P(PooledClientRequests, APoolMadeAfterTheLastOneWentStillSends) {
  auto& peer = StartPeer();
  hp::Route route = hp::text("again");
  route.ranges = true;
  peer.set_route("/c", route);
  // The result 0 shows that this was the last reference, which the rest of the test depends on.
  ASSERT_EQ(m_pool->Release(), 0);
  // Keeps TearDown from releasing the same reference again.
  m_pool = nullptr;
  // The fixture's pool never sent anything, so only the second round follows a pool that has
  // carried traffic.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    IVHttpClientPoolInterface* pool = AcquirePool();
    ASSERT_NE(pool, nullptr);
    CVHttpClient* client = pool->GetHttpClient();
    ASSERT_NE(client, nullptr);
    {
      EventRecorder events;
      korva_test::ScopedObserver watch(*client, events);
      CVString url = Wide(m_peer->url("/c"));
      ASSERT_EQ(client->RequestGet(url, 3, 1, 1), 1);
      ASSERT_TRUE(events.WaitForEnd(std::chrono::seconds(10)));
      EXPECT_EQ(events.Events().back().event, 1003u);
    }
    pool->ReleaseHttpClient(client);
    // Must reach 0 again, so that the next round starts from a new pool and not from this one.
    EXPECT_EQ(pool->Release(), 0);
  }
  EXPECT_EQ(peer.journal().requests.size(), 2u);
}

}  // namespace
