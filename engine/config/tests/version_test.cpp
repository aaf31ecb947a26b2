// The version file and the version replies, and the style, resource-pack
// and satellite-style configurations, over datagen files and replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCDOMStyle.h"
#include "engine/config/CQVDCMapRes.h"
#include "engine/config/CQVDCStyle.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDCVersion.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/config_test_support.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/pb/messages.h"
#include "tools/datagen/resource_packs.h"
#include "tools/datagen/service_replies.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

// Fixture for the version tests. GoogleTest builds a new one for each test, so version and cities
// start untouched there but carry their state from step to step inside one test.
class Versions : public ConfigFiles {
 protected:
  void SetUp() override {
    ConfigFiles::SetUp();
    FixedCommonParams::Register();
  }
  CVString Res() const { return Dir() + "res/"; }
  // With the default name this writes the main file; the merge test passes DVVersion_pkg.cfg to
  // write the package file in the same format.
  void WriteVersions(const dg::VersionValues& v, const std::vector<dg::AssetPath>& assets,
                     const std::string& name = "DVVersion.cfg") {
    Write(name, *dg::version_file(v, assets));
  }
  // Takes a pointer to the parser under test, so one helper serves the asset, indoor and bar
  // replies. The length is passed explicitly, which lets an empty reply reach the parser as length
  // 0.
  int Parse(int (CQVDCVersion::*parse)(const char*, int), const std::string& reply) {
    return (version.*parse)(reply.data(), static_cast<int>(reply.size()));
  }
  // Chosen by signature for the parsers that also fill a city list. The shared cities array is not
  // cleared here, so a second reply is merged into what the first one left.
  int Parse(int (CQVDCVersion::*parse)(const char*, int, CVArray<CQVDCUserdatElement>&),
            const std::string& reply) {
    return (version.*parse)(reply.data(), static_cast<int>(reply.size()), cities);
  }

  CQVDCVersion version;
  CVArray<CQVDCUserdatElement> cities;
};

TEST_F(Versions, MissingFileIsWrittenFreshAndTheFileRoundTrips) {
  // The directory holds no version file yet; Init still succeeds and writes one with zero values
  // and an empty asset list.
  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  EXPECT_EQ(Read("DVVersion.cfg"),
            "{\"d\":0,\"gd\":0,\"note\":0,\"didr\":0,\"idrs\":0,\"idrresver\":0,\"idrcfgver\":0,"
            "\"c\":0,\"gc\":0,\"sc\":0,\"h\":0,\"bardataver\":0,\"assets\":[]}");
  dg::VersionValues v;
  v.d = 1;
  v.gd = 2;
  v.note = 3;
  v.didr = 4;
  v.c = 8;
  v.h = 11;
  // Above 2147483647, the largest signed 32-bit value, so this checks that the upper half of the
  // unsigned range survives reading and saving. The comparison below casts to unsigned for the
  // same reason.
  v.bardataver = 4000000000u;
  WriteVersions(v, {{"mode_1/base.sty", 5}, {"x", 1}, {".sty", 1}, {"mode_1/../../x.rs", 2}});
  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  EXPECT_EQ(version.local.d, 1);
  EXPECT_EQ(version.local.h, 11);
  EXPECT_EQ(static_cast<unsigned>(version.local.bardataver), 4000000000u);
  // No reply has been parsed, so Init must have filled latest from the file as well as local.
  EXPECT_EQ(version.latest.note, 3);
  ASSERT_EQ(version.localAssets.GetSize(), 1);  // the other paths are dropped
  EXPECT_EQ(version.latestAssets.GetSize(), 1);
  ASSERT_EQ(version.Save(), 1);
  // The saved file must match the generator's output byte for byte, now with just the one accepted
  // asset. The two version_file temporaries live until the end of the full expression, so the
  // pointer is still valid while the string copies it.
  EXPECT_EQ(Read("DVVersion.cfg"),
            std::string(reinterpret_cast<const char*>(
                            dg::version_file(v, {{"mode_1/base.sty", 5}})->data()),
                        dg::version_file(v, {{"mode_1/base.sty", 5}})->size()));
}

TEST_F(Versions, DamagedFileIsKeptAsideBeforeTheFirstSave) {
  Write("DVVersion.cfg", std::string("{\"d\":"));
  // Init reports failure on this five-byte fragment but leaves it on disk; Save then moves the old
  // bytes to the .damaged name before writing. The one-byte file further down is treated
  // differently and is gone after Init.
  EXPECT_EQ(version.Init(Dir(), Res()), 0);
  EXPECT_EQ(Read("DVVersion.cfg"), "{\"d\":");
  // Save is called here after a failed Init, so the test supplies the directory itself.
  version.directory = Dir();
  ASSERT_EQ(version.Save(), 1);
  EXPECT_EQ(Read("DVVersion.cfg.damaged"), "{\"d\":");
  Write("DVVersion.cfg", std::string("x"));
  EXPECT_EQ(version.Init(Dir(), Res()), 0);
  EXPECT_FALSE(Exists("DVVersion.cfg"));  // one byte: deleted
}

TEST_F(Versions, PackageVersionFileMergesInBothDirections) {
  dg::VersionValues shipped;
  shipped.d = 9;
  shipped.sc = 4;
  // Without a main file the package file becomes it unchanged.
  WriteVersions(shipped, {{"mode_1/a.sty", 3}}, "DVVersion_pkg.cfg");
  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  // The package file is consumed by Init; if it stayed, the next start would merge it again.
  EXPECT_FALSE(Exists("DVVersion_pkg.cfg"));
  EXPECT_EQ(Read("DVVersion.cfg"),
            std::string(reinterpret_cast<const char*>(
                            dg::version_file(shipped, {{"mode_1/a.sty", 3}})->data()),
                        dg::version_file(shipped, {{"mode_1/a.sty", 3}})->size()));
  // With a main file: the package's values win, its assets overwrite or extend.
  dg::VersionValues mine;
  mine.d = 1;
  mine.h = 7;
  WriteVersions(mine, {{"mode_1/a.sty", 1}, {"mode_1/b.rs", 2}});
  WriteVersions(shipped, {{"mode_1/a.sty", 3}, {"mode_2/c.sty", 6}}, "DVVersion_pkg.cfg");
  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  EXPECT_FALSE(Exists("DVVersion_pkg.cfg"));
  EXPECT_EQ(version.local.d, 9);
  // mine had h = 7 and the package leaves h unset. The result is 0, so the package's values
  // replace the whole set and a zero does not fall back to the main file's value.
  EXPECT_EQ(version.local.h, 0);
  EXPECT_EQ(version.latest.sc, 4);
  // a.sty is in both lists and goes from 1 to 3, b.rs stays from the main file, and c.sty is added
  // from the package: three entries.
  ASSERT_EQ(version.localAssets.GetSize(), 3);
  int local = -1, latest = -1;
  ASSERT_EQ(version.GetAssetVersion(CVString("mode_1/a.sty"), local, latest), 1);
  EXPECT_EQ(local, 3);
  // A second object reads the directory again, which proves that the merge reached the disk and
  // not just the memory of the first object.
  CQVDCVersion reread;
  ASSERT_EQ(reread.Init(Dir(), Res()), 1);
  EXPECT_EQ(reread.localAssets.GetSize(), 3);
  EXPECT_EQ(reread.local.d, 9);
}

TEST_F(Versions, AssetMissionsFollowTheRules) {
  // mode_1 is the one asset directory that exists under res. The reply below also lists paths
  // under mode_9 and mod, which are never created, and they yield no mission.
  fs::create_directories(Path("res/mode_1"));
  WriteVersions({}, {{"mode_1/same.sty", 4}, {"mode_1/old.rs", 1}});
  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  CVArray<CQVDBMission> missions;
  // With an empty latest list nothing is asked.
  version.latestAssets.RemoveAll();
  ASSERT_EQ(version.GetAssetMission(missions), 1);
  EXPECT_EQ(missions.GetSize(), 0);

  ASSERT_EQ(Parse(&CQVDCVersion::AssetRstParse, dg::version_reply({{"mode_1/same.sty", 4},
                                                                   {"mode_1/old.rs", 3},
                                                                   {"mode_1/new.sty", 2},
                                                                   {"mode_9/absent.sty", 5},
                                                                   {"mod/short.sty", 5},
                                                                   {"mode_1/../../x.rs", 9}})),
            1);
  EXPECT_EQ(version.latestAssets.GetSize(), 5);  // the "../" path is dropped
  ASSERT_EQ(version.GetAssetMission(missions), 1);
  // same.sty is 4 on both sides and is skipped. old.rs goes from 1 to 3, and new.sty has no local
  // entry, so these two are asked for, in the order of the reply.
  ASSERT_EQ(missions.GetSize(), 2);
  // The extension selects the mission type, .rs for a resource pack and .sty for a style, and is
  // then left out of the mission name.
  EXPECT_EQ(missions[0].type, QVDB_MISSION_MAP_RES);
  EXPECT_EQ(missions[0].name.Compare("mode_1/old"), 0);
  EXPECT_EQ(missions[1].type, QVDB_MISSION_MAP_STYLE);
  EXPECT_EQ(missions[1].name.Compare("mode_1/new"), 0);
  EXPECT_FALSE(missions[1].url.IsEmpty());

  // With an empty local list nothing is asked, whatever the reply listed.
  version.localAssets.RemoveAll();
  // Emptied so that the count below can't include the two missions from the earlier call.
  missions.RemoveAll();
  version.GetAssetMission(missions);
  EXPECT_EQ(missions.GetSize(), 0);

  // Copies the latest version, 2, into the local list, adding the entry because that list was just
  // emptied. The expected return is 0 even though the update takes effect, unlike the calls here
  // that return 1 on success.
  EXPECT_EQ(version.UpdateAssetVersion(CVString("mode_1/new.sty")), 0);
  int local = -1, latest = -1;
  ASSERT_EQ(version.GetAssetVersion(CVString("mode_1/new.sty"), local, latest), 1);
  EXPECT_EQ(local, 2);
  EXPECT_EQ(version.GetAssetVersion(CVString("nowhere.sty"), local, latest), 0);
}

TEST_F(Versions, RefusedRepliesChangeNothing) {
  const struct {
    const char* what;
    std::string reply;
  } cases[] = {
      {"error 1", dg::version_reply({{"mode_1/a.sty", 1}}, 1)},
      {"content object", R"({"result":{"error":0},"content":{}})"},
      {"no result", R"({"content":[]})"},
      {"not JSON", "{"},
      {"empty", ""},
  };
  // A marker entry: a parser that cleared the list before checking the reply would bring the count
  // down to 0.
  version.latestAssets.Add(CQVDCAssetItemVersion{3, CVString("mode_1/kept.sty")});
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(&CQVDCVersion::AssetRstParse, c.reply), -1) << c.what;
    EXPECT_EQ(version.latestAssets.GetSize(), 1) << c.what;
  }
  // A null pointer must be refused even when the length claims four bytes.
  EXPECT_EQ(version.AssetRstParse(nullptr, 4), -1);

  dg::OfflineDataVersions noExtend;
  noExtend.cdx = 1;
  noExtend.hot = 2;
  noExtend.omit_extend = true;
  // hot is left unset here, while the other reply has it but omits the extend part; either gap is
  // enough to refuse the reply.
  dg::OfflineDataVersions noHot;
  noHot.cdx = 1;
  EXPECT_EQ(Parse(&CQVDCVersion::MapOfflineDataRstParse, dg::offline_data_reply(noExtend)), -1);
  EXPECT_EQ(Parse(&CQVDCVersion::MapOfflineDataRstParse, dg::offline_data_reply(noHot)), -1);
  // Both refused replies carry cdx = 1, the value that an accepted reply stores in latest.c.
  // Finding 0 shows that nothing was applied before the refusal.
  EXPECT_EQ(version.latest.c, 0);
  EXPECT_EQ(Parse(&CQVDCVersion::BarVerRstParse, R"({"result":{"error":0},"bar":{"version":7}})"),
            -1);
  // The same builder with four arguments gives a reply that is accepted in the next test; the
  // fifth argument is what makes this one fail.
  EXPECT_EQ(Parse(&CQVDCVersion::IDRRstParse, dg::indoor_version_reply(1, 2, 3, 4, 5)), -1);
  EXPECT_EQ(Parse(&CQVDCVersion::SearchOfflineDataRstParse,
                  R"({"result":{"error":0},"content":{"citylist":[]}})"),
            -1);
}

TEST_F(Versions, OfflineSearchIndoorAndBarRepliesSetTheLatestValues) {
  dg::OfflineDataVersions v;
  v.dat = 20;
  // The fraction is there on purpose: the date must be cut to 20261201, where rounding would give
  // 20261202.
  v.date = 20261201.9;
  v.cdx = 5;
  v.hot = 6;
  dg::OfflineCityVersion plain;
  plain.city_id = 131;
  plain.version = 3;
  plain.dst_size = 100;
  plain.size = 900;
  plain.note = 4;
  dg::OfflineCityVersion zip;
  zip.city_id = 289;
  zip.version = 8;
  zip.zip_size = 500;
  zip.zip_version = 9;
  v.cities = {plain, zip};
  // The reply sets no gd, so this value must survive the parse rather than be reset to 0.
  version.latest.gd = 77;
  // UTF-8 text anywhere in the reply is converted before parsing.
  std::string reply = dg::offline_data_reply(v);
  // Inserting before the last character puts the new member inside the outermost JSON object,
  // ahead of its closing brace.
  reply.insert(reply.size() - 1, ",\"label\":\"\xe5\x8c\x97\xe4\xba\xac\"");
  ASSERT_EQ(Parse(&CQVDCVersion::MapOfflineDataRstParse, reply), 0);
  EXPECT_EQ(version.latest.d, 20);
  EXPECT_EQ(version.latest.gd, 77);  // absent: kept
  EXPECT_EQ(version.latest.c, 5);
  EXPECT_EQ(version.latest.h, 6);
  EXPECT_EQ(version.latest.date, 20261201);
  ASSERT_EQ(cities.GetSize(), 2);
  EXPECT_EQ(cities[0].cityId, 131);
  EXPECT_EQ(cities[0].toFetch, 100);
  EXPECT_EQ(cities[0].size, 900);
  EXPECT_EQ(cities[0].note, 4);
  EXPECT_EQ(cities[0].dataType, 0);
  EXPECT_EQ(cities[1].dataType, 1);
  EXPECT_EQ(cities[1].zipSize, 500);
  EXPECT_EQ(cities[1].zipVersion, 9);

  ASSERT_EQ(
      Parse(&CQVDCVersion::SearchOfflineDataRstParse, dg::search_reply(12, {{131, 40}, {75, 50}})),
      0);
  EXPECT_EQ(version.latest.sc, 12);
  // City 131 is already in the list and gets its search fields filled in, 289 is not in this reply
  // and stays, and 75 is appended at index 2.
  ASSERT_EQ(cities.GetSize(), 3);
  EXPECT_EQ(cities[0].searchVersion, 12);
  EXPECT_EQ(cities[0].searchToFetch, 40);
  EXPECT_EQ(cities[2].cityId, 75);
  EXPECT_EQ(cities[2].searchSize, 50);

  // Four different numbers make a swapped field visible: the second argument lands in idrcfgver
  // and the third in idrs.
  ASSERT_EQ(Parse(&CQVDCVersion::IDRRstParse, dg::indoor_version_reply(1, 2, 3, 4)), 0);
  EXPECT_EQ(version.latest.didr, 1);
  EXPECT_EQ(version.latest.idrcfgver, 2);
  EXPECT_EQ(version.latest.idrs, 3);
  EXPECT_EQ(version.latest.idrresver, 4);
  ASSERT_EQ(Parse(&CQVDCVersion::BarVerRstParse, dg::bar_version_reply("4000000001")), 0);
  EXPECT_EQ(static_cast<unsigned>(version.latest.bardataver), 4000000001u);
}

// The four builders have different signatures. Lambdas without captures convert to plain function
// pointers, so one table and one loop can drive them all. The mission name is the same for each,
// which leaves the type to tell them apart.
TEST_F(Versions, MissionsCarryTheirTypesAndNames) {
  CQVDBMission m;
  const struct {
    int type;
    int (*make)(CQVDCVersion&, CQVDBMission&);
  } cases[] = {
      {QVDB_MISSION_VERSION,
       [](CQVDCVersion& v, CQVDBMission& m) { return v.GetMission(m, {}, {}, {}); }},
      {QVDB_MISSION_OFFLINE_VERSION,
       [](CQVDCVersion& v, CQVDBMission& m) {
         return v.GetOfflineDataMission(m, CVString("1,2"), CVString("3,4"), {}, CVString("0,1"));
       }},
      {QVDB_MISSION_IDR_VERSION,
       [](CQVDCVersion& v, CQVDBMission& m) { return v.GetIDRMission(m); }},
      {QVDB_MISSION_BAR_VERSION,
       [](CQVDCVersion& v, CQVDBMission& m) { return v.GetBarVerMission(m); }},
  };
  for (const auto& c : cases) {
    // Clears the mission between cases so that a type or name left by the previous builder can't
    // satisfy the checks.
    m.Release();
    ASSERT_EQ(c.make(version, m), 1);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.name.Compare("DVVersion"), 0);
    EXPECT_EQ(m.IsValid(), 1) << c.type;
  }
}

// ---- Styles and resource packs -------------------------------------------------

class Styles : public Versions {
 protected:
  // Uses EXPECT_EQ because the ASSERT macros return without a value and don't compile in a
  // function that returns one. The name has no extension; the files on disk are map.rs, map.rs_svc
  // and map.rs_seg.
  CQVDCMapRes Pack(int type) {
    CResConfig config;
    config.missionType = type;
    config.name = "mode_1/map";
    config.directory = Res();
    CQVDCMapRes pack;
    EXPECT_EQ(pack.Init(config), 1);
    return pack;
  }
  // Builds a pack with a filler body and a digest stamp over it, so by default a test fails on the
  // format or size it chose and not on the stamp.
  dg::Bytes RawPack(std::uint32_t format, std::size_t body, std::uint32_t version = 1) {
    dg::RawPackOptions options;
    options.compatibility = format;
    options.version = version;
    options.stamp = true;
    return dg::raw_resource_pack("", dg::Bytes(body, 0x5A), options);
  }
};

// Update checks the finished download, the _svc file, and leaves it in place when it passes. A
// wrong format or stamp deletes it, while a pack with an empty body is refused but kept. The
// format must fit the mission type: 300 passes for a map pack and 1 for an indoor pack, not the
// other way round.
TEST_F(Styles, PackValidationChecksFormatAndStamp) {
  const struct {
    const char* what;
    int type;
    dg::Bytes file;
    int result;
    bool kept;
  } cases[] = {
      {"map pack", QVDB_MISSION_MAP_RES, RawPack(300, 100), 1, true},
      {"map pack of format 1", QVDB_MISSION_MAP_RES, RawPack(1, 100), 0, false},
      {"indoor pack of format 300", QVDB_MISSION_IDR_RES, RawPack(300, 100), 0, false},
      {"indoor pack", QVDB_MISSION_IDR_RES, RawPack(1, 100), 1, true},
      {"body of exactly 1 MiB, hashed whole", QVDB_MISSION_MAP_RES, RawPack(300, 1 << 20), 1, true},
      {"body of 1 MiB + 1, sampled", QVDB_MISSION_MAP_RES, RawPack(300, (1 << 20) + 1), 1, true},
      {"header only", QVDB_MISSION_MAP_RES, dg::Bytes(RawPack(300, 0)), 0, true},
  };
  for (const auto& c : cases) {
    Write("res/mode_1/map.rs_svc", c.file);
    EXPECT_EQ(Pack(c.type).Update(), c.result) << c.what;
    EXPECT_EQ(Exists("res/mode_1/map.rs_svc"), c.kept) << c.what;
  }
  // The sampled digest differs from the whole one: a 1 MiB + 1 pack stamped
  // over all its bytes fails.
  dg::Bytes whole = RawPack(300, (1 << 20) + 1);
  // The body starts at byte 46, straight after the stamp: 32 hex digits from byte 14 fill bytes 14
  // to 45. The copy below therefore replaces the stamp and touches nothing else.
  const std::string all = dg::md5_hex(whole.data() + 46, whole.size() - 46);
  std::copy(all.begin(), all.end(), whole.begin() + 14);
  Write("res/mode_1/map.rs_svc", whole);
  EXPECT_EQ(Pack(QVDB_MISSION_MAP_RES).Update(), 0);
  // An upper-case stamp never matches.
  dg::Bytes upper = RawPack(300, 100);
  for (int i = 14; i < 46; ++i) upper[i] = static_cast<std::uint8_t>(std::toupper(upper[i]));
  Write("res/mode_1/map.rs_svc", upper);
  EXPECT_EQ(Pack(QVDB_MISSION_MAP_RES).Update(), 0);
  EXPECT_FALSE(Exists("res/mode_1/map.rs_svc"));
  EXPECT_EQ(Pack(QVDB_MISSION_MAP_RES).Update(), 0);  // nothing there
}

TEST_F(Styles, LeftoverFinishedPackBecomesThePartialAndSetsTheTarget) {
  Write("res/mode_1/map.rs", RawPack(300, 10, 4));
  Write("res/mode_1/map.rs_seg", std::string("old partial"));
  // Versions 4, 7 and 9 stand for the live pack, the leftover and the server, so each can be
  // recognised in the URL. The request must go from 4 to 7 and not mention 9, because the partial
  // file now holds data of version 7.
  Write("res/mode_1/map.rs_svc", RawPack(300, 10, 7));
  CQVDBMission m;
  ASSERT_EQ(Pack(QVDB_MISSION_MAP_RES).GetMission(m, 4, 9), 1);
  EXPECT_FALSE(Exists("res/mode_1/map.rs_svc"));
  EXPECT_EQ(Read("res/mode_1/map.rs_seg").size(), RawPack(300, 10, 7).size());
  EXPECT_EQ(m.type, QVDB_MISSION_MAP_RES);
  EXPECT_EQ(m.name.Compare("mode_1/map"), 0);
  const std::string url = Narrow(m.url);
  EXPECT_NE(url.find("=4&"), std::string::npos) << url;
  EXPECT_NE(url.find("=7"), std::string::npos) << url;
  EXPECT_EQ(url.find("=9"), std::string::npos) << url;

  // Without the live pack the download starts over against the server version.
  fs::remove(Path("res/mode_1/map.rs"));
  // The caller still passes 4 as the local version, but with map.rs gone the URL carries 0. The
  // leftover was used up by the first call, so the target is 9 again.
  ASSERT_EQ(Pack(QVDB_MISSION_MAP_RES).GetMission(m, 4, 9), 1);
  const std::string fresh = Narrow(m.url);
  EXPECT_NE(fresh.find("=0&"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("=9"), std::string::npos) << fresh;
}

TEST_F(Styles, ReadVersionsAndStartUpCleanup) {
  // A marker value. Reading a five-byte file returns 1 yet leaves v alone, so a return of 1
  // doesn't prove that v was set and callers need to initialise it.
  int v = 42;
  Write("short.rs", std::string("12345"));
  EXPECT_EQ(CQVDCMapRes::ReadVersion(Dir() + "short.rs", v), 1);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(CQVDCMapRes::ReadVersion(Dir() + "none.rs", v), 0);
  Write("p.rs", RawPack(300, 0, 31));
  EXPECT_EQ(CQVDCMapRes::ReadVersion(Dir() + "p.rs", v), 1);
  EXPECT_EQ(v, 31);

  Write("s.sty", dg::pb::SceneMessage().head(dg::pb::HeadMessage().version(17)).encode());
  EXPECT_EQ(CQVDCStyle::ReadVersion(Dir() + "s.sty", v), 1);
  EXPECT_EQ(v, 17);
  Write("nohead.sty", dg::pb::SceneMessage().body(dg::pb::BodyMessage()).encode());
  EXPECT_EQ(CQVDCStyle::ReadVersion(Dir() + "nohead.sty", v), 0);
  // Each 0xff byte has the varint continuation bit set, so the first protobuf tag never ends and
  // decoding fails.
  Write("bad.sty", std::string("\xff\xff\xff"));
  EXPECT_EQ(CQVDCStyle::ReadVersion(Dir() + "bad.sty", v), 0);

  ASSERT_EQ(version.Init(Dir(), Res()), 1);
  Write("res/mode_1/map.rs", RawPack(300, 10, 12));
  Write("res/mode_1/map.rs_svc", RawPack(300, 10, 13));
  // Start-up cleanup removes the leftover of version 13 and records the live pack's version, 12,
  // in the local asset list. It also saves, since the entry is then found in DVVersion.cfg.
  Pack(QVDB_MISSION_MAP_RES).CheckUnFinishProcess(version);
  EXPECT_FALSE(Exists("res/mode_1/map.rs_svc"));
  int local = 0, latest = 0;
  ASSERT_EQ(version.GetAssetVersion(CVString("mode_1/map.rs"), local, latest), 1);
  EXPECT_EQ(local, 12);
  EXPECT_NE(Read("DVVersion.cfg").find("\"mode_1/map.rs\""), std::string::npos);
}

TEST_F(Styles, StyleInstallReplacesTheLiveFileInOneStep) {
  CStyleConfig config;
  config.missionType = QVDB_MISSION_IDR_STYLE;
  config.directory = Dir();
  config.name = "baseindoormap";
  CQVDCStyle style;
  EXPECT_EQ(style.Init(CStyleConfig{}), 0);
  ASSERT_EQ(style.Init(config), 1);
  Write("baseindoormap.sty", std::string("live"));
  EXPECT_EQ(style.Update(), 0);  // nothing arrived: the live file stays
  EXPECT_EQ(Read("baseindoormap.sty"), "live");
  Write("baseindoormap.sty_svc", std::string("next"));
  // Unlike the pack's Update, this one installs: the _svc file takes the place of the live file
  // and no longer exists under its old name.
  EXPECT_EQ(style.Update(), 1);
  EXPECT_EQ(Read("baseindoormap.sty"), "next");
  EXPECT_FALSE(Exists("baseindoormap.sty_svc"));
  CQVDBMission m;
  ASSERT_EQ(style.GetMission(m, 1, 2), 1);
  EXPECT_EQ(m.type, QVDB_MISSION_IDR_STYLE);
  EXPECT_EQ(m.name.Compare("baseindoormap"), 0);

  CQVDCDOMStyle satellite;
  EXPECT_EQ(satellite.Init(CVString()), 0);
  // The satellite style takes just a directory; its file name, satellitestyle.sty, is fixed.
  ASSERT_EQ(satellite.Init(Dir()), 1);
  Write("satellitestyle.sty_svc", std::string("sat"));
  EXPECT_EQ(satellite.Update(), 1);
  EXPECT_EQ(Read("satellitestyle.sty"), "sat");
  // Allocated through CVMem because a successful attach hands the buffer over to the satellite
  // object. The test must not free it afterwards.
  auto* image = static_cast<unsigned char*>(CVMem::Allocate(4, __FILE__, __LINE__));
  EXPECT_EQ(satellite.AttachDefaultImage(image, 4), 1);
  auto* other = static_cast<unsigned char*>(CVMem::Allocate(4, __FILE__, __LINE__));
  // A length of 0 is refused and ownership stays with the caller, which is why other is freed here
  // and image is not.
  EXPECT_EQ(satellite.AttachDefaultImage(other, 0), 0);  // the earlier image stays
  CVMem::Deallocate(other);
  EXPECT_EQ(satellite.defaultImage.get(), image);
  EXPECT_EQ(satellite.hasDefaultImage, 1);
  satellite.Release();
  EXPECT_EQ(satellite.hasDefaultImage, 0);
  EXPECT_EQ(satellite.defaultImageLength, 0);
}

}  // namespace
}  // namespace config_test
