// The controller's usage reports, sent through the real HTTP client pool
// with the real common parameters to the map-data server on loopback, which
// records them and checks the feature reports' signatures.
#include <gtest/gtest.h>

#include <string>

#include "engine/config/data_url_settings.h"
#include "engine/map/tests/interface_support.h"
#include "engine/render/CustomConfig.h"
#include "engine/system/CVCommonMemCacheEngine.h"
#include "engine/system/http/CVHttpClient.h"
#include "engine/system/http/CVHttpClientPool.h"
#include "engine/system/http/CVHttpSocket.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/system_settings.h"
#include "tools/map-data-server/map_data_server.h"

namespace _korva_framework {
namespace {

using namespace map_test;
namespace mds = korva::map_data_server;
using _korva_vi::EDataUrlBase;

// Each test builds a real controller, makes it send a report and reads what arrived from the
// server's journal. SetUp registers the components, starts the server, points both report origins
// and the signing salt at it, and only then starts the socket thread; TearDown stops the traffic
// before it restores those settings. Sending is asynchronous, so tests go through Reports to wait
// for arrivals before they assert. The journal accumulates over a test, so the expected counts are
// running totals and entries are indexed in order of arrival.
class MapStatsTest : public InterfaceTest {
 protected:
  void SetUp() override {
    InterfaceTest::SetUp();
    CVComServer::ComRegist(CVString(kCommonMemCacheName), &IVCommonMemCacheFactory::CreateInstance);
    CVComServer::ComRegist(CVString(kHttpClientPoolName), &IVHttpClientPoolFactory::CreateInstance);
    mds::ServerConfig config;
    config.dataset = m_root.string();
    std::string error;
    m_server = mds::MapDataServer::start(config, error);
    ASSERT_NE(nullptr, m_server) << error;
    // The salt and the origins are process-wide, so the values in force are kept here for TearDown
    // to put back.
    m_savedSalt = _korva_vi::UrlSignDefaultSalt();
    m_savedView = _korva_vi::DataUrlOrigin(EDataUrlBase::kViewReport);
    m_savedFeature = _korva_vi::DataUrlOrigin(EDataUrlBase::kFeatureReport);
    // The port is read from the running server, so the origin can only be built after start has
    // succeeded.
    const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(EDataUrlBase::kViewReport, origin));
    ASSERT_TRUE(_korva_vi::SetDataUrlOrigin(EDataUrlBase::kFeatureReport, origin));
    // The client has to sign with the salt the server checks against, or no feature report would
    // get the verdict good.
    _korva_vi::SetUrlSignDefaultSalt(std::string(mds::kTestSalt));
    ASSERT_NE(0, _korva_vi::vi_map::CVHttpClient::StartSocketProc());
  }
  void TearDown() override {
    // One test turns this global switch on; clearing it here keeps the switch-off test independent
    // of the order in which tests run.
    _korva_vi::g_qrsdk_custom_style_enable = 0;
    InterfaceTest::TearDown();
    // The socket thread would outlive the test otherwise: join it here.
    if (_korva_vi::CVSocketMan* sockets = _korva_vi::vi_map::CVHttpSocket::GetSocketMan()) {
      sockets->UnInitSocketMan();
    }
    _korva_vi::vi_map::CVHttpClient::Stop();
    // TearDown also runs after a fatal failure in SetUp, when the server may never have started.
    if (m_server != nullptr) m_server->stop();
    _korva_vi::SetUrlSignDefaultSalt(m_savedSalt);
    _korva_vi::SetDataUrlOrigin(EDataUrlBase::kViewReport, m_savedView);
    _korva_vi::SetDataUrlOrigin(EDataUrlBase::kFeatureReport, m_savedFeature);
  }

  // A controller whose start bundle names a custom style file.
  void MakeControlWithCustomStyle() {
    m_control = static_cast<CVMapControl*>(Create());
    ASSERT_NE(nullptr, m_control);
    // The view attaches its observers when constructed, so creating it before Init lets it record
    // messages sent during Init as well.
    m_view = std::make_unique<TestView>(m_control);
    CVBundle start;
    start.SetString(CVString("stylerespath"), CVString(StylePath().c_str()));
    start.SetString(CVString("customconfigfilepath"),
                    CVString((StylePath() + "custom.json").c_str()));
    ASSERT_EQ(1, m_control->Init(&start));
  }
  // The reports received, once `count` of them have arrived.
  std::vector<mds::JournalEntry> Reports(std::size_t count) {
    std::vector<mds::JournalEntry> entries;
    // If the wait ends without enough arrivals, whatever has come so far is returned, which is why
    // callers assert the exact size themselves.
    korva_test::Eventually([&] {
      entries = m_server->journal();
      return entries.size() >= count;
    });
    return entries;
  }
  static std::string Param(const mds::JournalEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry.parameters) {
      if (key == name) return value;
    }
    // A visible marker tells a missing parameter from one sent with an empty value.
    return "(none)";
  }

  std::unique_ptr<mds::MapDataServer> m_server;
  std::string m_savedSalt;
  std::string m_savedView;
  std::string m_savedFeature;
};

TEST_F(MapStatsTest, TheViewReportCarriesTheDeviceParametersDirectlyAfterItsQuery) {
  MakeControl();
  m_control->PostStatInfo();
  const auto entries = Reports(1);
  ASSERT_EQ(1u, entries.size());
  const mds::JournalEntry& view = entries[0];
  EXPECT_EQ("view-report", view.route);
  // rfind with position 0 can match only at the start, so this is a prefix test; the trailing "&"
  // requires another parameter right after qt.
  EXPECT_EQ(0u, view.target.rfind("/imap/sdk/tj?qt=vmap&", 0)) << view.target;
  const std::size_t ctm = view.target.rfind("&ctm=");
  ASSERT_NE(std::string::npos, ctm) << view.target;
  EXPECT_EQ(std::string::npos, view.target.find('&', ctm + 1)) << "the time comes last";
  EXPECT_EQ(mds::Verdict::not_signed, view.verdict);
}

TEST_F(MapStatsTest, FeatureReportsAreSignedLastAndOnlyTheTwoKindsAreSent) {
  MakeControl();
  m_control->PostStatInfo(static_cast<EN_STATINFO_TYPE>(2));
  m_control->PostStatInfo(STATINFO_CUSTOM_MAP);
  // Waiting for the first report before posting the next fixes the journal order that the kinds
  // array below relies on.
  auto entries = Reports(1);
  m_control->PostStatInfo(STATINFO_INDOOR_MAP);
  entries = Reports(2);
  ASSERT_EQ(2u, entries.size()) << "kind 2 sent nothing";
  const char* kinds[] = {"custommap", "indoormap"};
  for (int i = 0; i < 2; ++i) {
    const mds::JournalEntry& report = entries[static_cast<std::size_t>(i)];
    EXPECT_EQ("feature-report", report.route);
    EXPECT_EQ(200, report.status);
    EXPECT_EQ(mds::Verdict::good, report.verdict) << report.target;
    EXPECT_EQ(kinds[i], Param(report, "qt"));
    const std::string expectedPath =
        "/sdkproxy/" + _korva_vi::FeatureReportLibrarySegment() + "/statistics/v1/?qt=";
    EXPECT_EQ(0u, report.target.rfind(expectedPath, 0)) << report.target;
    const std::size_t sign = report.target.rfind("&sign=");
    ASSERT_NE(std::string::npos, sign);
    // A missing ctm would make rfind return npos, the largest size_t, so this comparison fails in
    // that case too.
    EXPECT_GT(sign, report.target.rfind("&ctm="));
    EXPECT_EQ(std::string::npos, report.target.find('&', sign + 1));
  }
  // The server refuses a report whose signature does not match.
  EXPECT_EQ(403,
            m_server->answer("/sdkproxy/x/statistics/v1/?qt=custommap&ctm=1&sign=0", false).status);
}

TEST_F(MapStatsTest, ACustomStyleAtInitAndShowingIndoorMapsAreReported) {
  // The switch has to be on before Init, since the first report expected here comes from Init
  // itself.
  _korva_vi::g_qrsdk_custom_style_enable = 1;
  MakeControlWithCustomStyle();
  ASSERT_NE(nullptr, m_control);
  auto entries = Reports(1);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("custommap", Param(entries[0], "qt"));

  // Hiding goes first, so a report wrongly sent for it would add an entry to the two expected
  // below.
  m_control->ShowBaseIndoorMap(0);
  m_control->ShowBaseIndoorMap(1);
  entries = Reports(2);
  ASSERT_EQ(2u, entries.size()) << "hiding reports nothing";
  EXPECT_EQ("indoormap", Param(entries[1], "qt"));
  m_control->ResetMapStyle(1);
  entries = Reports(3);
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ("custommap", Param(entries[2], "qt"));
  EXPECT_EQ(mds::Verdict::good, entries[2].verdict);
}

TEST_F(MapStatsTest, WithTheSwitchOffACustomStyleAtInitIsNotReported) {
  MakeControlWithCustomStyle();
  ASSERT_NE(nullptr, m_control);
  // A report that is not sent cannot be waited for, so a view report is posted as a marker: it
  // must be the only entry, with nothing from Init beside it.
  m_control->PostStatInfo();
  const auto entries = Reports(1);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("view-report", entries[0].route);
}

}  // namespace
}  // namespace _korva_framework
