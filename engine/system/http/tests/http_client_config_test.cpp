// Client settings, headers, observers and the process-wide switches: what a
// client accepts and refuses before anything reaches the network.
#include <gtest/gtest.h>

#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/http_endpoints.h"
#include "engine/system/http/tests/client_support.h"

namespace {

using _korva_vi::CVString;
using _korva_vi::vi_map::CVHttpClient;
using korva_test::Narrow;
using korva_test::Wide;

class ClientConfig : public korva_test::HttpClientTest {};

TEST_F(ClientConfig, InitRefusesBadArgumentsAndASecondInit) {
  CVHttpClient client;
  // A refused Init leaves the client uninitialised, which is why the valid call after the two bad
  // ones still succeeds.
  EXPECT_EQ(client.Init(0, 204800), 0);
  EXPECT_EQ(client.Init(3, 0), 0);
  EXPECT_EQ(client.Init(3, 204800), 1);
  EXPECT_EQ(client.GetSocketCount(), 3);
  EXPECT_EQ(client.IsSupportRange(), 1);
  // A second Init is refused whole: the block size stays at 204800 and does not become 100.
  EXPECT_EQ(client.Init(2, 100), 0);
  EXPECT_EQ(client.GetRangeBlockSize(), 204800);
  EXPECT_EQ(client.UnInit(), 1);
  EXPECT_EQ(client.UnInit(), 0);
}

TEST_F(ClientConfig, HeadersIgnoreEmptyOrUnsafeNamesAndKeepTheLastValue) {
  CVHttpClient client;
  client.AddRequestHeader(CVString(), Wide("x"));
  client.AddRequestHeader(Wide("Bad Name"), Wide("x"));
  // CR LF inside a value would end the header line and begin another, so the header is dropped
  // entirely and the count stays at 0.
  client.AddRequestHeader(Wide("X-A"), Wide("one\r\nInjected: 1"));
  EXPECT_EQ(client.GetRequestHeaderCount(), 0);
  client.AddRequestHeader(Wide("X-A"), Wide("one"));
  // Adding a name again replaces its value, so the count stays at 1.
  client.AddRequestHeader(Wide("X-A"), Wide("two"));
  EXPECT_EQ(client.GetRequestHeaderCount(), 1);
  client.ClearRequestHeader();
  EXPECT_EQ(client.GetRequestHeaderCount(), 0);
}

TEST_F(ClientConfig, ObserversAttachOnceAndNullDetachesAll) {
  CVHttpClient client;
  korva_test::EventRecorder a;
  korva_test::EventRecorder b;
  EXPECT_EQ(client.AttachHttpEventObserver(nullptr), 0);
  EXPECT_EQ(client.AttachHttpEventObserver(&a), 1);
  EXPECT_EQ(client.AttachHttpEventObserver(&a), 0);
  EXPECT_EQ(client.AttachHttpEventObserver(&b), 1);
  EXPECT_EQ(client.DetachHttpEventObserver(&a), 1);
  EXPECT_EQ(client.DetachHttpEventObserver(&a), 0);
  // Null means every observer here: `b` is still attached and goes with this call. For attaching,
  // null is refused with 0.
  EXPECT_EQ(client.DetachHttpEventObserver(nullptr), 1);
  EXPECT_EQ(client.GetHttpEventObserverCount(), 0);
}

TEST_F(ClientConfig, ZxproxyTypeNeedsTheProxyAndAKnownType) {
  CVHttpClient client;
  ASSERT_EQ(client.Init(3, 204800), 1);
  // The type is refused while the proxy is off, although the same setter works once it is on.
  EXPECT_EQ(client.SetZXProxyType(1), 0);
  client.SetUseZXProxy(1);
  EXPECT_EQ(client.IsKeepAlive(), 1);
  EXPECT_EQ(client.IsUseZXProxyDefault(), 1);
  EXPECT_EQ(client.SetZXProxyType(3), 0);
  EXPECT_EQ(client.SetZXProxyType(2), 1);
  EXPECT_EQ(client.GetZXProxyType(), 2);
  // Switching the proxy off keeps the chosen type, so 2 is still read back.
  client.SetUseZXProxy(0);
  EXPECT_EQ(client.IsUseZXProxy(), 0);
  EXPECT_EQ(client.GetZXProxyType(), 2);
}

TEST_F(ClientConfig, ZxproxyRewriteKeepsTheRequestScheme) {
  CVHttpClient client;
  _korva_vi::vi_map::SetHttpMapClientHost(Wide("proxy.test"));
  // The whole request URL becomes one percent-encoded parameter, so its own "?" and "=" cannot mix
  // with the proxy's query.
  ASSERT_EQ(client.GenerateZXProxyUrl(Wide("http://a.test/x?q=1")), 1);
  EXPECT_EQ(Narrow(client.GetZXProxyUrl()),
            "http://proxy.test/?qt=rg&zxproxyver=1&url=http%3A%2F%2Fa.test%2Fx%3Fq%3D1&rc=0");
  ASSERT_EQ(client.GenerateZXProxyUrl(Wide("HTTPS://a.test/")), 1);
  EXPECT_EQ(Narrow(client.GetZXProxyUrl()).rfind("https://proxy.test/?qt=rg", 0), 0u);
}

TEST_F(ClientConfig, RequestsAreRefusedWithoutAUrlOrAfterStop) {
  CVHttpClient client;
  ASSERT_EQ(client.Init(1, 204800), 1);
  CVString empty;
  EXPECT_EQ(client.RequestGet(empty, 1, 1, 1), 0);
  // Stop is static and affects the process, not this client alone. The refused requests leave
  // nothing pending, so IsBusy stays 0, and the socket thread is started again at the end for
  // later tests.
  CVHttpClient::Stop();
  CVString url = Wide("http://127.0.0.1:9/");
  EXPECT_EQ(client.RequestGet(url, 1, 1, 1), 0);
  EXPECT_EQ(client.RequestPost(url, 1, 1), 0);
  EXPECT_EQ(client.IsBusy(), 0);
  ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
}

TEST_F(ClientConfig, HttpsSwitchRewritesTheCallersUrlFirst) {
  CVHttpClient client;
  ASSERT_EQ(client.Init(1, 204800), 1);
  CVHttpClient::SetHTTPSEnable(0);
  // With the socket thread stopped the request is refused, yet the URL passed by reference has
  // already been rewritten. That shows the rewrite without any traffic.
  CVHttpClient::Stop();
  CVString url = Wide("https://a.test/?u=HTTPS://b.test");
  EXPECT_EQ(client.RequestGet(url, 1, 1, 1), 0);
  // Both occurrences change, the one inside the query included, and each keeps its letter case.
  EXPECT_EQ(Narrow(url), "http://a.test/?u=HTTP://b.test");
  CVHttpClient::SetHTTPSEnable(1);
  ASSERT_NE(CVHttpClient::StartSocketProc(), 0);
}

TEST_F(ClientConfig, RepeatWithoutAnEarlierRequestDoesNothing) {
  CVHttpClient client;
  ASSERT_EQ(client.Init(1, 204800), 1);
  // With nothing to repeat the call still returns 1, but no request starts. GetLastReq likewise
  // leaves the caller's string as it was.
  EXPECT_EQ(client.RepeatLastReq(0, 1), 1);
  EXPECT_EQ(client.RepeatLastReq(1, 0), 1);
  EXPECT_EQ(client.IsBusy(), 0);
  CVString last = Wide("kept");
  client.GetLastReq(0, last);
  EXPECT_EQ(Narrow(last), "kept");
  EXPECT_TRUE(client.GetUrlSign().IsEmpty());
}

TEST_F(ClientConfig, CloudControlSetsTheProxyKind) {
  struct Case {
    const char* json;
    int result;
    int handled;
    int proxyType;  // -1: unchanged
  };
  // `handled` tells whether the message was of type "acc", `result` whether it was accepted. An
  // unknown content type gives handled 1 with result 0, and enable 0 sets the proxy type to 0 even
  // though "cdn" is named.
  const Case cases[] = {
      {"not json", 0, 0, -1},
      {"{\"type\":\"other\"}", 0, 0, -1},
      {"{\"type\":\"acc\"}", 1, 1, -1},
      {"{\"type\":\"acc\",\"content\":{\"enable\":1,\"type\":\"other\"}}", 0, 1, -1},
      {"{\"type\":\"acc\",\"content\":{\"enable\":1,\"type\":\"cdn\"}}", 1, 1, 1},
      {"{\"type\":\"acc\",\"content\":{\"enable\":1,\"type\":\"light\"}}", 1, 1, 2},
      {"{\"type\":\"acc\",\"content\":{\"enable\":0,\"type\":\"cdn\"}}", 1, 1, 0},
  };
  for (const Case& c : cases) {
    // The proxy type is static, so it is set back to 2 before each case. A case marked -1 must
    // therefore read 2 afterwards.
    CVHttpClient::SetProxyType(2);
    int handled = 0;
    EXPECT_EQ(CVHttpClient::CloudUpdate(Wide(c.json), handled), c.result) << c.json;
    EXPECT_EQ(handled, c.handled) << c.json;
    EXPECT_EQ(CVHttpClient::GetProxyType(), c.proxyType == -1 ? 2 : c.proxyType) << c.json;
  }
  CVHttpClient::SetProxyType(2);
}

TEST_F(ClientConfig, LightProxyIsALoopbackAddress) {
  // Just the port can be chosen here; the host part is fixed to 127.0.0.1.
  CVHttpClient::SetLightPort(8123);
  EXPECT_EQ(Narrow(CVHttpClient::GetLightProxy()), "127.0.0.1:8123");
}

}  // namespace
