// Server fail-over: the fallback URL chosen for a failed request, and the
// re-sent request on the same client with the same id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/system/CVMsg.h"
#include "engine/system/http/CVServerForwardFailover.h"
#include "engine/system/http/http_endpoints.h"
#include "engine/system/http/tests/peer_support.h"

namespace {

using _korva_framework::CVServerForwardFailover;
using _korva_framework::IVServerForwardFailOverFactory;
using _korva_framework::IVServerForwardFailoverInterface;
using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;
using _korva_vi::vi_map::CVMsg;
using korva_test::Narrow;
using korva_test::Wide;
namespace hp = korva::http_peer;

// One local peer plays both the failing server and the fallback service. Tests that send requests
// call StartPeer first, then finish a request, then create the fail-over component.
class ServerFailover : public korva_test::PeerClientTest {
 protected:
  void SetUp() override {
    korva_test::PeerClientTest::SetUp();
    // The hosts are set anew for each test, because FinishRequestThenCreateFailover points the
    // client host at the peer and does not set it back.
    _korva_vi::vi_map::SetHttpMapClientHost(Wide("client.test"));
    _korva_vi::vi_map::SetHttpMapApiHost(Wide("api.test"));
  }
  void TearDown() override {
    // The fixture holds the last reference, so Release must bring the count to 0. Tests that made
    // no component have a null pointer here.
    if (m_failover != nullptr) {
      EXPECT_EQ(m_failover->Release(), 0);
    }
    korva_test::PeerClientTest::TearDown();
  }
  // A finished request for `path` on the peer, which also serves as the map
  // client service; then the fail-over component.
  void FinishRequestThenCreateFailover(const std::string& path, unsigned int id) {
    m_client = std::make_unique<CVHttpClient>();
    ASSERT_EQ(m_client->Init(1, 204800), 1);
    // Attached before the request so that WaitForEnd cannot miss its end event.
    m_client->AttachHttpEventObserver(&m_events);
    _korva_vi::vi_map::SetHttpMapClientHost(Wide("127.0.0.1:" + std::to_string(m_peer->port())));
    CVString url = Wide(m_peer->url(path));
    // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(m_client->RequestGet(url, id, 1, 1), 1);
    ASSERT_TRUE(m_events.WaitForEnd());
    void* out = nullptr;
    ASSERT_EQ(IVServerForwardFailOverFactory::CreateInstance(
                  CVString("korva_base_serverforwardfailover_interface"), &out),
              0u);
    m_failover = static_cast<IVServerForwardFailoverInterface*>(out);
  }

  // Declared before m_client and thus destroyed after it, since this observer is attached to the
  // client.
  korva_test::EventRecorder m_events;
  std::unique_ptr<CVHttpClient> m_client;
  IVServerForwardFailoverInterface* m_failover = nullptr;
};

TEST_F(ServerFailover, FallbackBaseFollowsThePathAndKeepsTheQueryAndScheme) {
  struct Case {
    const char* failed;
    const char* fallback;
  };
  // The start of the path picks the host and base, the query is carried over unchanged, and https
  // stays https. Without a query there is no fallback, shown by an empty string.
  const Case cases[] = {
      {"http://a.test/phpui/x?qt=1&b=2", "http://client.test/?qt=1&b=2"},
      {"http://a.test/apimap/v1/search?q=1", "http://api.test/s?q=1"},
      {"http://a.test/apimap/other?q=1", "http://api.test/?q=1"},
      {"http://a.test/elsewhere?q=1", "http://client.test/phpui2/?q=1"},
      {"https://a.test/phpui/x?q=1", "https://client.test/?q=1"},
      {"http://a.test/phpui/x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(CVServerForwardFailover::FallbackUrl(Wide(c.failed))), c.fallback) << c.failed;
  }
}

TEST_F(ServerFailover, FailedRequestIsSentAgainToTheFallbackWithItsId) {
  auto& peer = StartPeer();
  peer.set_route("/phpui/list", hp::text("down", 500));
  peer.set_route("/", hp::text("fallback"));
  ASSERT_NO_FATAL_FAILURE(FinishRequestThenCreateFailover("/phpui/list?qt=cities&v=3", 21));
  auto* observer = CVServerForwardFailover::GetInstance();
  // Message 2079 is ignored and answers 0; 2080 makes the client send again under the id in the
  // message, 22 here.
  EXPECT_EQ(observer->Update(m_client.get(), 2079, 0, 21), 0);
  EXPECT_EQ(observer->Update(m_client.get(), 2080, 0, 22), 1);
  ASSERT_TRUE(peer.wait_for([](const hp::Journal& j) { return j.count("/") == 1; }));
  ASSERT_TRUE(m_events.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return e.back().event == 1003 && e.back().reqId == 22;
  }));
  EXPECT_EQ(peer.journal().requests.back().target, "/?qt=cities&v=3");
}

TEST_F(ServerFailover, ListensOnlyBetweenStartAndStop) {
  auto& peer = StartPeer();
  peer.set_route("/x", hp::text("x"));
  // The fallback's answer waits for the test, so the re-sent request is
  // still in flight when the client is asked whether it is busy.
  hp::Route fallback = hp::text("fallback");
  fallback.before_head = hp::Pause::until_released();
  peer.set_route("/phpui2/", fallback);
  ASSERT_EQ(CVMsg::GlobalInit(), 1);
  ASSERT_NO_FATAL_FAILURE(FinishRequestThenCreateFailover("/x?a=1", 1));
  // Nothing listens before Start, so the message leaves the client idle.
  CVMsg::SendMessage(2080, 0, 2, m_client.get());
  EXPECT_EQ(m_client->IsBusy(), 0);
  // A second Start also answers 1, and the single Stop below is enough to end listening.
  EXPECT_EQ(m_failover->Start(), 1);
  EXPECT_EQ(m_failover->Start(), 1);
  CVMsg::SendMessage(2080, 0, 3, m_client.get());
  // Reading this right after the send relies on the observer having run before SendMessage
  // returns.
  EXPECT_EQ(m_client->IsBusy(), 1);
  // Released only once the answer waits: a release before that is missed.
  ASSERT_TRUE(
      peer.wait_for([](const hp::Journal& j) { return j.count("/phpui2/") == 1 && j.held == 1; }));
  // Stop ends listening but does not cancel the request in flight, which still ends under id 3
  // once released.
  EXPECT_EQ(m_failover->Stop(), 1);
  peer.release();
  ASSERT_TRUE(m_events.WaitFor([](const std::vector<korva_test::RecordedEvent>& e) {
    return e.back().reqId == 3 && korva_test::IsEndEvent(e.back().event);
  }));
  CVMsg::SendMessage(2080, 0, 4, m_client.get());
  EXPECT_EQ(m_client->IsBusy(), 0);
  CVMsg::GlobalUnInit();
}

}  // namespace
