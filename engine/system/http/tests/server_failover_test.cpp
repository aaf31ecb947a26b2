// Server fail-over: the fallback URL chosen for a failed request, and the
// re-sent request on the same client with the same id.
#include <gtest/gtest.h>

#include <string>

#include "engine/system/http/CVServerForwardFailover.h"
#include "engine/system/http/http_endpoints.h"
#include "engine/system/http/tests/client_support.h"

namespace {

using _korva_framework::CVServerForwardFailover;
using korva_test::Narrow;
using korva_test::Wide;

class ServerFailover : public korva_test::HttpClientTest {
protected:
    void SetUp() override {
        korva_test::HttpClientTest::SetUp();
        _korva_vi::vi_map::SetHttpMapClientHost(Wide("client.test"));
        _korva_vi::vi_map::SetHttpMapApiHost(Wide("api.test"));
    }
};

TEST_F(ServerFailover, FallbackBaseFollowsThePathAndKeepsTheQueryAndScheme) {
    struct Case {
        const char* failed;
        const char* fallback;
    };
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

}  // namespace
