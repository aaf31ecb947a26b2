// The data URL builder against a fixed common-parameter component registered
// before the builder's own: every form's exact text, the failures that leave
// the output alone, level caps, screen types, the proxy wrapping, and the
// signed forms checked by the map-data server's own checker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/config/CQVDCPhone.h"
#include "engine/config/data_url_settings.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/system/CVComServer.h"
#include "engine/system/system_settings.h"
#include "tools/datagen/world.h"
#include "tools/map-data-server/map_data_server.h"

using _korva_vi::CQVDBUrl;
using _korva_vi::CQVDCPhone;
using _korva_vi::CVString;
using _korva_vi::EDataUrlBase;
using config_test::FixedCommonParams;
using config_test::Narrow;
using config_test::ReadAll;
using config_test::WriteAll;
namespace mds = korva::map_data_server;

namespace {

// Each service gets its own host and port, so a URL built on the wrong base fails the text
// comparison. The mix of http and https shows that the configured scheme is carried into the URL
// as given.
const std::string kVec = "http://vec.test:81";
const std::string kGrid = "https://grid.test:82";
const std::string kIts = "https://its.test:83";
const std::string kSat = "http://sat.test:84";
const std::string kHeat = "http://hm.test:85";
const std::string kSearch = "https://os.test:86";
const std::string kSearchDownload = "http://osd.test:87";
const std::string kIndoor = "https://idr.test:88";
const std::string kOperation = "https://op.test:89";
const std::string kTravel = "https://tr.test:90";
const std::string kBar = "https://bar.test:91";
const std::string kProxy = "https://proxy.test:92";

// What the fixed component hands out, with and without the user token.
const std::string kCommon = FixedCommonParams::kParams;
// In the expected texts only the heat map form ends with this variant. The other forms that show a
// common block end with kCommon, so a form that switched variants would fail its comparison.
const std::string kCommonToken = FixedCommonParams::kParamsWithToken;

// Gives the text after the first "?", the part the server's signature check takes. A URL without
// "?" comes back whole, because npos + 1 wraps to 0. The signed forms are not proxy-wrapped, so
// their first "?" is the one that opens the signed parameters.
std::string Query(const std::string& url) { return url.substr(url.find('?') + 1); }

// Pairs each base with its test origin. SetOrigins installs these values, and the server test
// walks the same table to point each base at the local server. A base added here needs its string
// defined above, since these entries copy the strings during static initialization, which runs top
// to bottom within the file.
const std::pair<EDataUrlBase, std::string> kOrigins[] = {
    {EDataUrlBase::kVectorData, kVec},
    {EDataUrlBase::kGrid, kGrid},
    {EDataUrlBase::kTraffic, kIts},
    {EDataUrlBase::kSatellite, kSat},
    {EDataUrlBase::kHeatMap, kHeat},
    {EDataUrlBase::kOfflineSearch, kSearch},
    {EDataUrlBase::kOfflineSearchDownload, kSearchDownload},
    {EDataUrlBase::kIndoor, kIndoor},
    {EDataUrlBase::kOperation, kOperation},
    {EDataUrlBase::kTravel, kTravel},
    {EDataUrlBase::kBar, kBar},
};

// The origins, the proxy, the salt, the registered component and the screen type live outside the
// fixture object and outlast a single test. Suite setup runs once, so a test that changes one of
// them has to put it back for the tests that follow. Only builder_ is new for each test.
class UrlBuilder : public ::testing::Test {
 protected:
  // gtest runs this before it constructs the first fixture, so the fixed component is already
  // registered when the first builder_ comes into being. The salt must equal the one later handed
  // to check_signature, or the signed forms would be judged wrong.
  static void SetUpTestSuite() {
    _korva_vi::CVCMMap::GlobalInit();
    FixedCommonParams::Register();
    _korva_vi::SetUrlSignDefaultSalt(std::string(mds::kTestSalt));
    SetOrigins();
  }
  // Static, so that both the suite setup and the RestoreOrigins guard in the server test can call
  // it without a fixture object. It returns void because the ASSERT macros need that. A failed
  // assertion leaves this function only, not its caller.
  static void SetOrigins() {
    // The unqualified call is found through the namespace of its EDataUrlBase argument. The proxy
    // setter below has only a string to go by, so it must be written with its namespace.
    for (const auto& [base, origin] : kOrigins) ASSERT_TRUE(SetDataUrlOrigin(base, origin));
    ASSERT_TRUE(_korva_vi::SetDataUrlProxyOrigin(kProxy));
  }
  // Type 0 selects the "rawsateH" satellite text that the table of forms expects, so a screen type
  // left behind by another test would break it.
  void TearDown() override { CQVDCPhone::SetScreenType(0); }

  CQVDBUrl builder_;
};

struct Form {
  const char* what;
  std::function<int(CQVDBUrl&, CVString&)> build;
  std::string expected;
};

// Compares whole URLs, so the order of the parameters, the fixed fv and stv numbers and the place
// of the common block are all pinned. A deliberate change to any of them has to be made here as
// well.
TEST_F(UrlBuilder, EveryFormWritesItsExpectedText) {
  // The inner URL of the satellite form, written before wrapping. The call asks for level 21 and
  // this text says l=19, the cap. The underscore in 3_4 is not escaped at this stage.
  const std::string satellite = kSat + "/?type=rawsateH&l=19&c=3_4" + kCommon;
  // Where a form has an optional argument, an empty string removes the parameter together with its
  // name: GetFileCityIdx with "12" writes "&v=12", with "" it writes no "v" at all. Some arguments
  // never reach the text, such as the three passed to GetLatestVersion.
  const std::vector<Form> forms = {
      {"version", [](CQVDBUrl& b, CVString& u) { return b.GetLatestVersion(u, "a", "b", "c"); },
       kVec + "/vecdata/?qt=version&fv=300&p=map" + kCommon},
      {"offline versions",
       [](CQVDBUrl& b, CVString& u) {
         // The fourth argument leaves no trace in the expected text. The other three become c, v
         // and dt, and their commas stay unescaped.
         return b.GetOfflineDataLatestVersion(u, "131,289", "7,9", "ignored", "0,1");
       },
       kVec + "/vecdata/?qt=vVer&c=131,289&v=7,9&dt=0,1&p=map" + kCommon},
      {"offline versions, no cities",
       [](CQVDBUrl& b, CVString& u) { return b.GetOfflineDataLatestVersion(u, "", "", "", ""); },
       kVec + "/vecdata/?qt=vVer&p=map" + kCommon},
      {"indoor version", [](CQVDBUrl& b, CVString& u) { return b.GetIDRLatestVersion(u); },
       kIndoor + "/indoorinside/?qt=vVer&p=map" + kCommon},
      {"city directory", [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdx(u, "12"); },
       kVec + "/vecdata/?qt=vFile&c=cityidx&v=12&fv=3000" + kCommon},
      {"city directory, no version",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdx(u, ""); },
       kVec + "/vecdata/?qt=vFile&c=cityidx&fv=3000" + kCommon},
      {"hot cities", [](CQVDBUrl& b, CVString& u) { return b.GetFileHotCity(u, "5"); },
       kVec + "/vecdata/?qt=vFile&c=hotcity&v=5&fv=3000" + kCommon},
      {"operation", [](CQVDBUrl& b, CVString& u) { return b.GetFileOpeationCfg(u, "3"); },
       kOperation + "/grid_vc/?qt=citylist&v=3&fv=1" + kCommon},
      {"travel", [](CQVDBUrl& b, CVString& u) { return b.GetFileTravelCfg(u, "4"); },
       kTravel + "/travel_vc/?qt=citylist&c=travel&v=4&fv=1" + kCommon},
      {"map style, its folder as %2F",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileMapStyle(u, "mode_1/map.sty", "2", "3"); },
       kVec + "/vecdata/?qt=vSty&c=mode_1%2Fmap.sty&v=2&serv=3&fv=300" + kCommon},
      {"map resources",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileMapRes(u, "mode_1/res.rs", "", "7"); },
       kVec + "/vecdata/?qt=vRes&c=mode_1%2Fres.rs&serv=7&fv=300" + kCommon},
      {"indoor style", [](CQVDBUrl& b, CVString& u) { return b.GetFileIDRStyle(u, "1", "2"); },
       kIndoor + "/indoorinside/?qt=vFile&c=idrstyle&v=1&serv=2&fv=200" + kCommon},
      {"indoor resources", [](CQVDBUrl& b, CVString& u) { return b.GetFileIDRRes(u, "", ""); },
       kIndoor + "/indoorinside/?qt=vFile&c=rsc&fv=1" + kCommon},
      {"indoor buildings", [](CQVDBUrl& b, CVString& u) { return b.GetFileIDRCfg(u, "8"); },
       kIndoor + "/indoorinside/?qt=vFile&c=idrbb&v=8&fv=1000" + kCommon},
      {"map tiles",
       [](CQVDBUrl& b, CVString& u) {
         // Commas between keys and between versions are kept as they are, while the "|" inside a
         // key of the description and traffic forms becomes %7C.
         return b.GetMapBlockUnit(u, "11510000000,11510010000", "3,4");
       },
       kGrid + "/grid_vc/?qt=vUnit&c=11510000000,11510010000&v=3,4&fv=3000" + kCommon},
      {"indoor tiles", [](CQVDBUrl& b, CVString& u) { return b.GetIDRBlockUnit(u, "a,b", "1,2"); },
       kIndoor + "/indoorinside/?qt=vUnit&c=a,b&v=1,2&fv=1000" + kCommon},
      {"indoor descriptions",
       [](CQVDBUrl& b, CVString& u) { return b.GetIDRDesBlockUnit(u, "a|f1", "1"); },
       kIndoor + "/indoorinside/?qt=vDesc&c=a%7Cf1&v=1&fv=1000" + kCommon},
      {"offline package",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackage(u, "131", "20", "21", 1); },
       kVec + "/vecdata/?qt=vCity&c=131&v=20&serv=21&fv=3000&dt=1" + kCommon},
      {"traffic events", [](CQVDBUrl& b, CVString& u) { return b.GetItsEvent(u, 131, "1200"); },
       kIts + "/its.php?qt=etra&c=131&time=1200" + kCommon},
      {"traffic events, no time", [](CQVDBUrl& b, CVString& u) { return b.GetItsEvent(u, 0, ""); },
       kIts + "/its.php?qt=etra&c=0" + kCommon},
      {"traffic tiles", [](CQVDBUrl& b, CVString& u) { return b.GetItsBacks(u, "a|b", "13"); },
       kIts + "/its.php?qt=vtra&idv=a%7Cb&fv=13&stv=4" + kCommon},
      {"traffic forecast",
       [](CQVDBUrl& b, CVString& u) { return b.GetItsPreBacks(2, 8, 30, u, "x", "13"); },
       kIts + "/its.php?qt=pvtra&fv=13&week=2&hour=8&min=30&idv=x&stv=4" + kCommon},
      {"offline traffic, appended twice",
       [](CQVDBUrl& b, CVString& u) {
         // This form adds to the string instead of replacing it, so two calls leave two URLs end
         // to end. Each call answers 1, and 1 + 1 - 1 gives the single 1 that the loop below
         // expects of each entry.
         return b.GetITSOffPack(u, 131, 13, 5) + b.GetITSOffPack(u, 0, 13, 5) - 1;
       },
       kIts + "/its.php?qt=geovtra&city=131&fv=13&gv=5&stv=4" + kCommon + kIts +
           "/its.php?qt=geovtra&city=0&fv=13&gv=5&stv=4" + kCommon},
      {"satellite, level capped, wrapped",
       [](CQVDBUrl& b, CVString& u) { return b.GetDomUnits(u, 21, "3_4"); },
       kProxy + "/?qt=rg&zxproxyver=1&url=" + mds::percent_encode(satellite)},
      {"heat map, level capped, user id encoded, wrapped",
       [](CQVDBUrl& b, CVString& u) { return b.GetHemUnits(u, 18, "1_2,3_4", 3, "u 1&x"); },
       kProxy + "/?qt=rg&zxproxyver=1&url=" +
           mds::percent_encode(kHeat +
                               "/sdkws/heatmap?qt=heatmap&l=17&type=3&c=1_2,3_4&uid=u%201%26x" +
                               kCommonToken)},
      {"common: style",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCommon(4, u, "s.sty", "1", "2"); },
       kVec + "/vecdata/?qt=vSty&c=s.sty&v=1&serv=2&fv=300" + kCommon},
      {"common: resources",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCommon(14, u, "r.rs", "1", "2"); },
       kVec + "/vecdata/?qt=vRes&c=r.rs&v=1&serv=2&fv=300" + kCommon},
      {"common: indoor style",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCommon(33, u, "unused", "1", "2"); },
       kIndoor + "/indoorinside/?qt=vFile&c=idrstyle&v=1&serv=2&fv=200" + kCommon},
      {"common: indoor resources",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCommon(36, u, "unused", "1", "2"); },
       kIndoor + "/indoorinside/?qt=vFile&c=rsc&v=1&serv=2&fv=1" + kCommon},
      {"a value cannot add a parameter",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdx(u, "1&qt=x=y"); },
       kVec + "/vecdata/?qt=vFile&c=cityidx&v=1%26qt%3Dx%3Dy&fv=3000" + kCommon},
  };
  // One builder serves the whole table in turn, so a form that left something behind in it would
  // show up in the text of a later one.
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    // A new string for each form is needed because GetITSOffPack appends to what it is given.
    CVString url;
    EXPECT_EQ(form.build(builder_, url), 1);
    EXPECT_EQ(Narrow(url), form.expected);
  }
}

// Uses level 5, below the heat map's cap of 17, so that the level passes through unchanged, and an
// empty tile list, so that "c" drops out of the inner query.
TEST_F(UrlBuilder, ProxyWrappingHidesTheInnerQueryAndTheHeatMapAsksForTheToken) {
  CVString url;
  ASSERT_EQ(builder_.GetHemUnits(url, 5, "", 1, "u 1&x"), 1);
  const std::string text = Narrow(url);
  const std::string prefix = kProxy + "/?qt=rg&zxproxyver=1&url=";
  // rfind with position 0 can match only at the start, which makes it a prefix test. It has to
  // hold before the substr below, which cuts by the length of the prefix.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const std::string wrapped = text.substr(prefix.size());
  // One parameter: every "&" and "=" of the inner URL is escaped.
  EXPECT_EQ(wrapped.find_first_of("&=?"), std::string::npos);
  // The user id is escaped twice. "u 1&x" first becomes "u%201%26x" as a value of the inner query,
  // then wrapping turns each "%" into "%25", giving "u%25201%2526x".
  EXPECT_NE(wrapped.find("qt%3Dheatmap%26l%3D5%26type%3D1%26uid%3Du%25201%2526x"),
            std::string::npos)
      << wrapped;
  // Decoding once must give back the complete inner URL with the user id still escaped. With a
  // single escaping the "&" of the id would reappear here and split off a parameter of its own.
  EXPECT_EQ(mds::percent_decode(wrapped),
            kHeat + "/sdkws/heatmap?qt=heatmap&l=5&type=1&uid=u%201%26x" + kCommonToken);
}

// Shows that only screen type 1 among the tried values gives "rawsate". Types 0 and 2 and the
// negative -3 all give "rawsateH".
TEST_F(UrlBuilder, SatelliteVariantFollowsTheScreenTypeAndLevelsUpTo19StayAsGiven) {
  struct Case {
    int screen;
    int level;
    std::string inner;
  };
  // Levels 20 and 21 both come out as 19, while 19, 7 and 0 are untouched, so the cap sits at 19
  // and nothing is raised at the lower end. The empty tile list passed below leaves "c" out of
  // each inner text.
  const Case cases[] = {
      {1, 21, "/?type=rawsate&l=19"}, {0, 19, "/?type=rawsateH&l=19"},
      {2, 7, "/?type=rawsateH&l=7"},  {1, 20, "/?type=rawsate&l=19"},
      {-3, 0, "/?type=rawsateH&l=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    // The type is set after builder_ was constructed and still decides the text, so it must not be
    // cached when a builder is created.
    CQVDCPhone::SetScreenType(c.screen);
    CVString url;
    ASSERT_EQ(builder_.GetDomUnits(url, c.level, ""), 1);
    EXPECT_EQ(Narrow(url),
              kProxy + "/?qt=rg&zxproxyver=1&url=" + mds::percent_encode(kSat + c.inner + kCommon));
  }
}

TEST_F(UrlBuilder, AnEmptyRequiredArgumentAnswers0AndLeavesTheOutputAlone) {
  // Each entry leaves out one required argument, or for GetFileCommon passes a type other than 4,
  // 14, 33 and 36, the ones the table of forms uses. For tiles and search packages both arguments
  // are tried in turn, since either one missing is enough for a refusal.
  const std::vector<std::pair<const char*, std::function<int(CQVDBUrl&, CVString&)>>> refusals = {
      {"tiles without versions",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapBlockUnit(u, "k", ""); }},
      {"tiles without keys",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapBlockUnit(u, "", "1"); }},
      {"indoor tiles", [](CQVDBUrl& b, CVString& u) { return b.GetIDRBlockUnit(u, "", "1"); }},
      {"indoor descriptions",
       [](CQVDBUrl& b, CVString& u) { return b.GetIDRDesBlockUnit(u, "k", ""); }},
      {"package without serv",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackage(u, "1", "2", "", 0); }},
      {"search package without version",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackageS(u, "1", ""); }},
      {"search package without city",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackageS(u, "", "1"); }},
      {"common with another type",
       [](CQVDBUrl& b, CVString& u) { return b.GetFileCommon(5, u, "s.sty", "1", "2"); }},
  };
  for (const auto& [what, build] : refusals) {
    SCOPED_TRACE(what);
    // Starts with text in it, because an empty string could not show whether a refusing form had
    // cleared its output.
    CVString url("keep");
    EXPECT_EQ(build(builder_, url), 0);
    EXPECT_EQ(Narrow(url), "keep");
  }
  // Traffic events for no city: the request type alone, no usable URL.
  CVString url("keep");
  // City -1 is refused while city 0 is accepted in the table of forms. This refusal does overwrite
  // the output, so a caller has to go by the returned 0 and not by whether the string changed.
  EXPECT_EQ(builder_.GetItsEvent(url, -1, "1200"), 0);
  EXPECT_EQ(Narrow(url), "?qt=etra");
}

// Checks the text up to the signature literally and leaves the signature itself to the server's
// checker, so no signature value is written down here.
TEST_F(UrlBuilder, SignedFormsKeepTheirOrderAndPassTheServersCheck) {
  struct Signed {
    const char* what;
    std::function<int(CQVDBUrl&, CVString&)> build;
    // The whole URL up to, but without, "&sign=". The signature must be the last parameter, after
    // the common block.
    std::string unsignedPart;
  };
  const Signed forms[] = {
      {"search cities", [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdxS(u, "9"); },
       kSearch + "/offline-search/?action=citylist&qt=vOSList&offsv=9&offsfv=1" + kCommon},
      {"search package",
       [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackageS(u, "131", "4"); },
       kSearchDownload + "/offline-search/?action=download&qt=vOSFile&c=131&offsv=4&offsfv=1" +
           kCommon},
      {"bar version", [](CQVDBUrl& b, CVString& u) { return b.GetBarLatestVersion(u, "2.1"); },
       kBar + "/phpui2/?qt=bar&action=getVersion&version=2.1&pversion=1&rp_format=json" + kCommon},
  };
  for (const Signed& form : forms) {
    SCOPED_TRACE(form.what);
    CVString url;
    ASSERT_EQ(form.build(builder_, url), 1);
    const std::string text = Narrow(url);
    ASSERT_EQ(text.rfind(form.unsignedPart + "&sign=", 0), 0u) << text;
    // Six characters for "&sign=" and 32 for the signature. With the prefix test above this also
    // proves that nothing follows the signature.
    EXPECT_EQ(text.size(), form.unsignedPart.size() + 6 + 32);
    // The common block carries an "rg_" parameter: the server leaves it out
    // of the signed text as the builder must.
    EXPECT_EQ(mds::check_signature(Query(text), mds::kTestSalt), mds::Verdict::good);
    std::string tampered = Query(text);
    // Puts an "x" in front of the request type and keeps the old signature: "qt=vOSList" becomes
    // "qt=xvOSList". The checker must notice, which shows that the good verdict above was not
    // given to just anything.
    tampered.replace(tampered.find("qt="), 3, "qt=x");
    EXPECT_EQ(mds::check_signature(tampered, mds::kTestSalt), mds::Verdict::wrong);
  }
}

TEST_F(UrlBuilder, TheEnginesOwnComponentGivesTheCommonBlockAndItIsSigned) {
  _korva_framework::CVComServer::InitComServer();  // nothing registered: the builder's own
  {
    // A new builder is needed, since builder_ was constructed while the fixed component was still
    // registered. The inner block ends its life before the fixed component is registered again.
    CQVDBUrl own;
    CVString url;
    ASSERT_EQ(own.GetFileCityIdxS(url, "1"), 1);
    const std::string text = Narrow(url);
    const std::string head =
        kSearch + "/offline-search/?action=citylist&qt=vOSList&offsv=1&offsfv=1&";
    // The head stops at the "&" that opens the common block. The values of that block are not
    // compared, only the presence of "ctm" and, through the signature, that the builder and the
    // server agree on the text that was signed.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("&ctm="), std::string::npos) << text;
    EXPECT_EQ(mds::check_signature(Query(text), mds::kTestSalt), mds::Verdict::good);
  }
  // Later tests compare against the fixed parameters, and the suite setup does not run again to
  // bring them back.
  FixedCommonParams::Register();
}

TEST_F(UrlBuilder, WithoutTheComponentUrlsCarryNoCommonParameters) {
  // Takes the component server down before the builder is constructed, so that the builder has no
  // source of common parameters.
  _korva_framework::CVComServer::UnitComServer();
  {
    CQVDBUrl bare;
    CVString url;
    ASSERT_EQ(bare.GetFileCityIdx(url, "1"), 1);
    // The URL ends right after the form's own last parameter, without a dangling "&". The signed
    // form below must also work without the common block, signing its own parameters alone.
    EXPECT_EQ(Narrow(url), kVec + "/vecdata/?qt=vFile&c=cityidx&v=1&fv=3000");
    ASSERT_EQ(bare.GetFileCityIdxS(url, "1"), 1);
    EXPECT_EQ(mds::check_signature(Query(Narrow(url)), mds::kTestSalt), mds::Verdict::good);
  }
  FixedCommonParams::Register();
}

// The map-data server, serving datagen's demo world, routes every form the
// builder makes and accepts every signature; the style it serves arrives
// through a mission as the very file the world was written with.
TEST_F(UrlBuilder, TheMapDataServerAnswersEveryForm) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const char* home = std::getenv("KORVA_HOME");
  const std::filesystem::path dir =
      std::filesystem::path(home != nullptr ? home : std::filesystem::temp_directory_path()) /
      "url-builder" / info->name();
  // Clears what an earlier run that stopped halfway may have left. The folder carries the name of
  // the test, so other tests can keep theirs beside it.
  std::filesystem::remove_all(dir);
  korva::datagen::WorldSpec world = korva::datagen::demo_world();
  const std::string style = "style bytes of the demo world: roads, water, parks";
  // Stored under the name "map" and requested further down as "map.sty".
  world.styles.push_back({"map", korva::datagen::Bytes(style.begin(), style.end())});
  std::string error;
  ASSERT_TRUE(korva::datagen::write_world((dir / "world").string(), world, &error)) << error;
  // Placed into the finished world by hand, after write_world. City 131 is the one the search
  // package form asks for below.
  WriteAll(dir / "world/search/131.poi", "search data");
  mds::ServerConfig config;
  config.dataset = (dir / "world").string();
  std::unique_ptr<mds::MapDataServer> server = mds::MapDataServer::start(config, error);
  ASSERT_TRUE(server) << error;
  // The other tests' origins come back however this one ends.
  struct RestoreOrigins {
    // A failed ASSERT returns from the test at once, but local objects are still destroyed, so
    // this runs on each way out. The guard has to exist before the first origin is changed.
    ~RestoreOrigins() { SetOrigins(); }
  } restore;
  // The services and the proxy all share this one address, so the server can tell the forms apart
  // only by path and query. The common prefix also lets the loop below cut the origin off by its
  // length.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
  for (const auto& entry : kOrigins) ASSERT_TRUE(SetDataUrlOrigin(entry.first, origin));
  ASSERT_TRUE(_korva_vi::SetDataUrlProxyOrigin(origin));

  struct Served {
    // The route name the server's journal must show for the request. For the two proxy-wrapped
    // forms it is the inner one, "rawsate" or "heatmap", so the server has to unwrap the URL
    // before it routes.
    const char* route;
    std::function<int(CQVDBUrl&, CVString&)> build;
  };
  const Served forms[] = {
      {"version", [](CQVDBUrl& b, CVString& u) { return b.GetLatestVersion(u, "", "", ""); }},
      {"vVer",
       [](CQVDBUrl& b, CVString& u) {
         return b.GetOfflineDataLatestVersion(u, "131,289", "1,1", "", "0,0");
       }},
      {"indoor-vVer", [](CQVDBUrl& b, CVString& u) { return b.GetIDRLatestVersion(u); }},
      {"vFile", [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdx(u, "1"); }},
      {"vFile", [](CQVDBUrl& b, CVString& u) { return b.GetFileHotCity(u, "1"); }},
      {"vOSList", [](CQVDBUrl& b, CVString& u) { return b.GetFileCityIdxS(u, "1"); }},
      {"citylist", [](CQVDBUrl& b, CVString& u) { return b.GetFileOpeationCfg(u, "1"); }},
      {"citylist", [](CQVDBUrl& b, CVString& u) { return b.GetFileTravelCfg(u, "1"); }},
      {"indoor-vFile", [](CQVDBUrl& b, CVString& u) { return b.GetFileIDRCfg(u, "1"); }},
      {"vUnit", [](CQVDBUrl& b, CVString& u) { return b.GetMapBlockUnit(u, "1180000000", "1"); }},
      {"vCity", [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackage(u, "131", "1", "1", 0); }},
      {"vCity", [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackage(u, "289", "1", "1", 1); }},
      {"vOSFile", [](CQVDBUrl& b, CVString& u) { return b.GetMapOffPackageS(u, "131", "1"); }},
      {"rawsate", [](CQVDBUrl& b, CVString& u) { return b.GetDomUnits(u, 15, "1_2"); }},
      {"heatmap", [](CQVDBUrl& b, CVString& u) { return b.GetHemUnits(u, 15, "1_2", 1, "u&1"); }},
      {"bar", [](CQVDBUrl& b, CVString& u) { return b.GetBarLatestVersion(u, "1"); }},
      {"vSty", [](CQVDBUrl& b, CVString& u) { return b.GetFileMapStyle(u, "map.sty", "0", "1"); }},
  };
  for (const Served& form : forms) {
    SCOPED_TRACE(form.route);
    CVString url;
    ASSERT_EQ(form.build(builder_, url), 1);
    const std::string text = Narrow(url);
    // Hands the path and query straight to the server's answer function and does not send a
    // request over the network.
    const korva::http_peer::Route answer = server->answer(text.substr(origin.size()), false);
    EXPECT_EQ(answer.status, 200) << text << "\n" << answer.body;
    const std::vector<mds::JournalEntry> journal = server->journal();
    ASSERT_FALSE(journal.empty());
    // The last journal entry belongs to the call just made, as the requests go out one at a time.
    EXPECT_EQ(journal.back().route, form.route);
    // Asks for "not wrong" instead of "good", since the table mixes the signed search and bar
    // forms with forms whose expected text has no signature.
    EXPECT_NE(journal.back().verdict, mds::Verdict::wrong);
  }

  // The served style container, received in two chunks, unpacks to the file.
  CVString url;
  ASSERT_EQ(builder_.GetFileCommon(4, url, "map.sty", "0", "1"), 1);
  const std::string body = server->answer(Narrow(url).substr(origin.size()), false).body;
  _korva_vi::CQVDBMission mission;
  mission.type = _korva_vi::QVDB_MISSION_MAP_STYLE;
  mission.name = "map";
  mission.url = url;
  // The trailing slash belongs to the folder argument. The result is then looked for under the
  // mission's name plus ".sty_svc" inside it.
  const CVString folder(((dir / "styles").string() + "/").c_str());
  std::filesystem::create_directories(dir / "styles");
  // The first ten bytes go in with a fourth argument of 0 and the remainder with 1, which marks
  // the closing chunk. Both calls must answer 1, and the file is read only after the second.
  ASSERT_EQ(mission.Recevied(folder, body.data(), 10, 0, 0), 1);
  ASSERT_EQ(mission.Recevied(folder, body.data() + 10, static_cast<int>(body.size()) - 10, 1, 0),
            1);
  // Compares with the raw bytes given to the world, not with the body that was served, so both the
  // packing and the unpacking are covered.
  EXPECT_EQ(ReadAll(dir / "styles/map.sty_svc"), style);

  // The server is stopped before the folder it serves from is deleted.
  server->stop();
  std::filesystem::remove_all(dir);
}

TEST(UrlBuilderSettings, OriginsAreSchemeAndHostOnly) {
  // Read first and written back at the end, because the origin is shared with the other tests in
  // the process.
  const std::string before = _korva_vi::DataUrlOrigin(EDataUrlBase::kTravel);
  // In order: another scheme, no host, a path, a query, user info, an empty port, a six-digit
  // port, no scheme, an unclosed IPv6 bracket and a space. The proxy setter must refuse the same
  // list.
  for (const char* bad :
       {"ftp://h", "https://", "https://h/path", "https://h?x", "https://u@h",
        "https://h:", "https://h:123456", "h:80", "https://[::1", "https://h a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(_korva_vi::SetDataUrlOrigin(EDataUrlBase::kTravel, bad));
    EXPECT_FALSE(_korva_vi::SetDataUrlProxyOrigin(bad));
  }
  // A refused value must leave the earlier origin in force, so one check after all the refusals is
  // enough.
  EXPECT_EQ(_korva_vi::DataUrlOrigin(EDataUrlBase::kTravel), before);
  // A port is optional, and an IPv6 host needs its brackets. The value is read back exactly as it
  // was set.
  for (const char* good : {"http://127.0.0.1:8080", "https://[::1]:443", "https://a-b.example"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(_korva_vi::SetDataUrlOrigin(EDataUrlBase::kTravel, good));
    EXPECT_EQ(_korva_vi::DataUrlOrigin(EDataUrlBase::kTravel), good);
  }
  EXPECT_TRUE(_korva_vi::SetDataUrlOrigin(EDataUrlBase::kTravel, before));
}

// Every service and the proxy default to https. A setting may still name
// plain http, which the log says once, when the setting changes to it, and
// without the host.
TEST(UrlBuilderSettings, DefaultsAreHttpsAndPlainHttpIsLoggedOnce) {
  for (EDataUrlBase base :
       {EDataUrlBase::kTraffic, EDataUrlBase::kSatellite, EDataUrlBase::kHeatMap,
        EDataUrlBase::kOfflineSearch, EDataUrlBase::kOfflineSearchDownload, EDataUrlBase::kGrid,
        EDataUrlBase::kVectorData, EDataUrlBase::kIndoor, EDataUrlBase::kOperation,
        EDataUrlBase::kTravel, EDataUrlBase::kBar, EDataUrlBase::kViewReport,
        EDataUrlBase::kFeatureReport}) {
    // Must report the built-in default and not the current setting, since the fixture's tests may
    // already have set plain http origins in this process.
    const std::string origin = _korva_vi::DefaultDataUrlOrigin(base);
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << static_cast<int>(base) << " " << origin;
  }
  EXPECT_EQ(_korva_vi::DefaultDataUrlProxyOrigin().rfind("https://", 0), 0u);

  const std::string before = _korva_vi::DataUrlOrigin(EDataUrlBase::kVectorData);
  const std::string proxyBefore = _korva_vi::DataUrlProxyOrigin();
  // The steps depend on their order, each starting from the setting the one before it left. The
  // first goes to https so that the second is a real change to http and logs one line. The third
  // repeats that value and logs none.
  const struct {
    const char* what;
    // Answers true when the step went as planned. The refused step therefore negates the setter's
    // result.
    std::function<bool()> set;
    int lines;  // of the plain-http warning
  } steps[] = {
      {"to https", [] { return SetDataUrlOrigin(EDataUrlBase::kVectorData, "https://v.test"); }, 0},
      {"to http", [] { return SetDataUrlOrigin(EDataUrlBase::kVectorData, "http://v.test:81"); },
       1},
      {"the same again",
       [] { return SetDataUrlOrigin(EDataUrlBase::kVectorData, "http://v.test:81"); }, 0},
      {"proxy to http", [] { return _korva_vi::SetDataUrlProxyOrigin("http://p.test"); }, 1},
      {"refused", [] { return !SetDataUrlOrigin(EDataUrlBase::kVectorData, "http://v.test/x"); },
       0},
  };
  for (const auto& step : steps) {
    ::testing::internal::CaptureStdout();
    // Only the setter runs while stdout is captured. The expectations come after the capture has
    // ended, so their failure messages still reach the real output.
    const bool ok = step.set();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << step.what;
    int lines = 0;
    // Counts each occurrence of the phrase, resuming one character past the last match, so a
    // warning logged twice gives 2 and fails a step that expects 1.
    for (std::size_t at = log.find("plain http"); at != std::string::npos;
         at = log.find("plain http", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, step.lines) << step.what << ": " << log;
    // Each step uses a host ending in ".test", so finding that text in the log would mean the host
    // had been written out.
    EXPECT_EQ(log.find(".test"), std::string::npos) << step.what << ": " << log;
  }
  EXPECT_TRUE(SetDataUrlOrigin(EDataUrlBase::kVectorData, before));
  EXPECT_TRUE(_korva_vi::SetDataUrlProxyOrigin(proxyBefore));
}

TEST(SortAndEncodeParam, SortsByNameAndEncodesValues) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // A piece without "=" is dropped, such as "junk" or a lone "b". Splitting happens at the first
  // "=", so "k=v=w" has the value "v=w" and gives "k=v%3Dw". Empty values and empty names are
  // kept. Names sort by character code: the empty name first, then "B" (0x42) before "a" (0x61).
  // Non-ASCII text is escaped as its UTF-8 bytes, so U+4E2D becomes %E4%B8%AD.
  const Case cases[] = {
      {u"b=2&a=1", "a=1&b=2"},
      {u"a=x y", "a=x%20y"},
      {u"c=3&a=1&b=2&junk", "a=1&b=2&c=3"},
      {u"a=1&b", "a=1"},
      {u"noequals", ""},
      {u"", ""},
      {u"k=v=w&j=", "j=&k=v%3Dw"},
      {u"=x&B=1&a=2", "=x&B=1&a=2"},
      {u"n=\u4e2d", "n=%E4%B8%AD"},
  };
  for (const Case& c : cases) {
    CVString in(reinterpret_cast<const unsigned short*>(c.in.c_str()));
    // Filled beforehand to show that the output is replaced, even when the result is empty, as for
    // "noequals" and the empty input.
    CVString out("stale");
    CQVDBUrl::SortAndEncodeParam(in, out);
    EXPECT_EQ(Narrow(out), c.out) << Narrow(in);
  }
}

}  // namespace
