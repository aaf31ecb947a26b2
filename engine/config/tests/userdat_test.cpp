// The user's offline records: loading with its normalisations, migration,
// the rebuild from datagen packages, the file text, queries, file removal
// and download progress; and the offline directory, which they and the
// Wi-Fi list beside them reach only as the engine's own folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/CQVDCWifilog.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/config/tests/folder_snapshot.h"
#include "engine/config/tests/records_support.h"
#include "engine/system/CVFile.h"
#include "engine/system/tests/small_volume.h"
#include "platform/base/tests/children_at_once.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/pb/messages.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

std::string Text(const dg::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Removes the first occurrence of `member` (with its trailing comma).
std::string Without(std::string text, const std::string& member) {
  const std::size_t at = text.find(member);
  EXPECT_NE(at, std::string::npos) << member;
  if (at != std::string::npos) text.erase(at, member.size());
  return text;
}

class Userdat : public RecordsFolder {
 protected:
  void WriteRecords(const std::string& text) { Write("vmp/DVUserdat.cfg", text); }
  void WriteRecords(const std::vector<dg::UserdatRecord>& records) {
    WriteRecords(Text(*dg::userdat_file(records)));
  }
  void WriteDirectory(const std::vector<std::pair<int, std::string>>& cities) {
    std::vector<dg::DirectoryCity> list;
    for (const auto& [id, pinyin] : cities) {
      dg::DirectoryCity c;
      c.id = id;
      c.name = "City" + std::to_string(id);
      c.pinyin = pinyin;
      c.alias = "al" + std::to_string(id);
      c.level = 11;
      c.x = 5;
      c.y = 6;
      list.push_back(c);
    }
    Write("cfg/DVDirectory.cfg", *dg::directory_file(list, 1, 1));
  }
  void Touch(const std::string& name) { Write(name, std::string("x")); }
  // Writes the records as they stand (a change that changes nothing but
  // asks for the save): 1 when saved.
  static int SaveAll(CQVDCUserdat& records) {
    return records.Change([](CQVDCUserdatList&) { return true; }).saved ? 1 : 0;
  }
};

TEST_F(Userdat, TargetVersionFallsBackWhenLcurvIsAbsent) {
  for (const int percent : {40, 100}) {
    WriteRecords(
        Without(Text(*dg::userdat_file({Record(131, "beijing", 3, percent)})), "\"lcurv\":0,"));
    ASSERT_EQ(list.Init(Root(), Config()), 1);
    ASSERT_EQ(list.Snapshot()->records.GetSize(), 1);
    const CQVDCUserdatElement& e = list.Snapshot()->records[0].local;
    EXPECT_EQ(e.targetVersion, percent == 100 ? 0 : 7) << percent;
    EXPECT_EQ(e.version, percent == 100 ? 7 : 0) << percent;
  }
}

TEST_F(Userdat, OldFormatRecordIsQueuedAgainAndSavedAsFormat3000) {
  dg::UserdatRecord r = Record(131, "beijing", 6, 40);
  r.local.fetched = 500;
  r.local.search_fetched = 9;
  WriteRecords(Without(Text(*dg::userdat_file({r})), "\"fm\":3000,"));
  for (const char* f : {"vmp/beijing.dat_seg", "vmp/beijing.zip_svc", "vmp/beijing.dat"}) Touch(f);

  ASSERT_EQ(list.Init(Root(), Config()), 1);
  ASSERT_EQ(list.Snapshot()->records.GetSize(), 1);
  const CQVDCUserdatRecord& loaded = list.Snapshot()->records[0];
  EXPECT_EQ(loaded.format, 3000);
  EXPECT_EQ(loaded.local.state, QVDC_USERDAT_WAITING);
  EXPECT_EQ(loaded.local.fetched, 0);
  EXPECT_EQ(loaded.local.percent, 0);
  EXPECT_EQ(loaded.local.searchFetched, 0);
  EXPECT_FALSE(Exists("vmp/beijing.dat_seg"));
  EXPECT_FALSE(Exists("vmp/beijing.zip_svc"));
  EXPECT_TRUE(Exists("vmp/beijing.dat"));
  const std::string saved = Read("vmp/DVUserdat.cfg");
  EXPECT_EQ(saved.rfind("[\r\n{\"fm\":3000,", 0), 0u) << saved;
  EXPECT_NE(saved.find("\"ld\":2,"), std::string::npos);
}

TEST_F(Userdat, InstalledRecordWithoutItsPackageIsDropped) {
  WriteRecords({Record(131, "beijing", 4), Record(289, "shanghai", 4)});
  Touch("vmp/shanghai.dat");
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  ASSERT_EQ(list.Snapshot()->records.GetSize(), 1);
  EXPECT_EQ(list.Snapshot()->records[0].local.cityId, 289);
  EXPECT_EQ(Read("vmp/DVUserdat.cfg").find("beijing"), std::string::npos);
}

TEST_F(Userdat, EmptyArrayRebuildsAndNoPackagesGiveZero) {
  WriteRecords(std::string("[\r\n]"));
  WriteDirectory({{131, "beijing"}});
  EXPECT_EQ(list.Init(Root(), Config()), 0);
  EXPECT_EQ(list.Snapshot()->records.GetSize(), 0);
  EXPECT_FALSE(Exists("vmp/DVUserdat.cfg"));  // an empty array may go
  EXPECT_EQ(list.Init(CVString(), Config()), 0);
  EXPECT_EQ(list.Init(Root(), CVString()), 0);
}

TEST_F(Userdat, EmptyListIsWrittenAsBracketsOnly) {
  LoadNone();
  ASSERT_EQ(SaveAll(list), 1);
  EXPECT_EQ(Read("vmp/DVUserdat.cfg"), "[\r\n]");
}

// A save writes a fresh file of a fixed name beside the records first:
// whatever a write that died, or someone else, left at that name is
// replaced, never written through (a hard link to a file elsewhere).
TEST_F(Userdat, ASaveNeverWritesThroughWhatStandsAtItsFreshFilesName) {
  LoadNone();
  Write("outside.txt", std::string("outside"));
  fs::create_hard_link(Path("outside.txt"), Path("vmp/DVUserdat.cfg.new"));
  ASSERT_EQ(SaveAll(list), 1);
  EXPECT_EQ(Read("outside.txt"), "outside");
  EXPECT_EQ(Read("vmp/DVUserdat.cfg"), "[\r\n]");
  EXPECT_FALSE(fs::exists(Path("vmp/DVUserdat.cfg.new")));
}

TEST_F(Userdat, RecordTextIsTheFileFormat) {
  CQVDCUserdatRecord r;
  r.format = 3000;
  r.serverFormat = 1;
  r.local.name = "Bj";
  r.local.packageName = "beijing";
  r.local.hText = "h1";
  r.local.unpackDirectory = "/u/";
  int n = 1;
  for (int* f : {&r.local.cityId,
                 &r.local.control,
                 &r.local.force,
                 &r.local.note,
                 &r.local.toFetch,
                 &r.local.searchToFetch,
                 &r.local.level,
                 &r.local.x,
                 &r.local.y,
                 &r.local.version,
                 &r.local.targetVersion,
                 &r.local.size,
                 &r.local.dataType,
                 &r.local.zipVersion,
                 &r.local.zipSize,
                 &r.local.percent,
                 &r.local.updateFlag,
                 &r.local.state,
                 &r.local.fetched,
                 &r.local.searchVersion,
                 &r.local.searchSize,
                 &r.local.searchFetched,
                 &r.local.searchUpdateFlag}) {
    *f = n++;
  }
  r.server.name = "Sn";
  r.server.packageName = "sp";
  r.server.hText = "sh";
  for (int* f : {&r.server.cityId,
                 &r.server.control,
                 &r.server.force,
                 &r.server.note,
                 &r.server.toFetch,
                 &r.server.searchToFetch,
                 &r.server.level,
                 &r.server.x,
                 &r.server.y,
                 &r.server.version,
                 &r.server.size,
                 &r.server.dataType,
                 &r.server.zipVersion,
                 &r.server.zipSize,
                 &r.server.percent,
                 &r.server.updateFlag,
                 &r.server.state,
                 &r.server.fetched,
                 &r.server.searchVersion,
                 &r.server.searchSize,
                 &r.server.searchFetched,
                 &r.server.searchUpdateFlag}) {
    *f = n++;
  }
  r.bounds = CVRect(-1, 50, 60, -2);
  std::string text;
  const int written = r.Format(text);
  EXPECT_EQ(written, static_cast<int>(text.size()));
  EXPECT_EQ(text,
            "{\"fm\":3000,\"sfm\":1,\"ln\":\"Bj\",\"lp\":\"beijing\",\"lh\":\"h1\","
            "\"lgdir\":\"/u/\","
            "\"li\":1,\"lcontrol\":2,\"lforce\":3,\"lnote\":4,\"lpatchs\":5,\"lspatchs\":6,"
            "\"ll\":7,\"lx\":8,\"ly\":9,\"lv\":10,\"lcurv\":11,\"ls\":12,\"ldt\":13,\"lgv\":14,"
            "\"lgs\":15,\"lr\":16,\"lu\":17,\"ld\":18,\"lcurs\":19,\"lsv\":20,\"lss\":21,"
            "\"lscurs\":22,\"lsu\":23,"
            "\"sn\":\"Sn\",\"sp\":\"sp\",\"sh\":\"sh\","
            "\"si\":24,\"scontrol\":25,\"sforce\":26,\"snote\":27,\"spatchs\":28,\"sspatchs\":29,"
            "\"sl\":30,\"sx\":31,\"sy\":32,\"sv\":33,\"ss\":34,\"sdt\":35,\"sgv\":36,\"sgs\":37,"
            "\"sr\":38,\"su\":39,\"sd\":40,\"scurs\":41,\"ssv\":42,\"sss\":43,\"sscurs\":44,"
            "\"ssu\":45,"
            "\"bl\":-1,\"bt\":50,\"br\":60,\"bb\":-2 }");
}

TEST_F(Userdat, HostileNamesRoundTrip) {
  const CVString names[] = {CVString(std::string(600, 'n').c_str()), W(u"a\"b"), W(u"c\\d"),
                            W(u"\u4e57x"), W(u"\u5317\u4eac")};
  LoadNone();
  for (int i = 0; i < 5; ++i) {
    CQVDCUserdatRecord r;
    r.local.cityId = i + 1;
    r.local.state = QVDC_USERDAT_WAITING;
    r.local.name = names[i];
    r.local.hText = names[i];
    r.local.packageName = CVString(("p" + std::to_string(i)).c_str());
    r.server = r.local;
    ASSERT_TRUE(list.Change([&](CQVDCUserdatList& l) {
                      l.records.Add(r);
                      return true;
                    })
                    .saved);
  }
  CQVDCUserdat again;
  ASSERT_EQ(again.Init(Root(), Config()), 1);
  ASSERT_EQ(again.Snapshot()->records.GetSize(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(again.Snapshot()->records[i].local.name.Compare(names[i]), 0) << i;
    EXPECT_EQ(again.Snapshot()->records[i].server.hText.Compare(names[i]), 0) << i;
  }
}

TEST_F(Userdat, DamagedFileIsSetAsideBeforeTheRebuild) {
  WriteRecords(std::string("[{\"fm\":3000,"));
  WriteDirectory({{131, "beijing"}});
  EXPECT_EQ(list.Init(Root(), Config()), 0);  // no packages to rebuild from
  EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged"), "[{\"fm\":3000,");
  // A second damaged file never replaces the first one kept.
  WriteRecords(std::string("{}"));
  EXPECT_EQ(list.Init(Root(), Config()), 0);
  EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged"), "[{\"fm\":3000,");
  EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged.2"), "{}");
}

TEST_F(Userdat, MigrationMovesOldRecordsAndDeletesTheirPackages) {
  Write("vmp/h/DVUserdat.cfg", *dg::userdat_file({Record(131, "beijing", 4)}));
  Touch("vmp/h/beijing.dat");
  Touch("vmp/h/beijing.dat_svc");
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  EXPECT_FALSE(Exists("vmp/h/DVUserdat.cfg"));
  EXPECT_FALSE(Exists("vmp/h/beijing.dat"));
  EXPECT_FALSE(Exists("vmp/h/beijing.dat_svc"));
  ASSERT_EQ(list.Snapshot()->records.GetSize(), 1);
  EXPECT_EQ(list.Snapshot()->records[0].local.state, QVDC_USERDAT_MIGRATED);
  EXPECT_EQ(list.Snapshot()->records[0].local.version, 0);

  // An old file that does not parse is kept aside, never deleted.
  fs::remove(Path("vmp/DVUserdat.cfg"));
  Write("vmp/h/DVUserdat.cfg", std::string("[{"));
  CQVDCUserdat other;
  other.Init(Root(), Config());
  EXPECT_EQ(Read("vmp/h/DVUserdat.cfg.damaged"), "[{");
}

// ---- Rebuild from packages -----------------------------------------------------

dg::PackageSpec CitySpec(std::uint32_t id, std::uint64_t padTo) {
  dg::PackageSpec package;
  package.city_id = id;
  package.version = 20240101;
  package.city_bound = {1000, 2000, 15000, 16000};
  package.grid_bound = dg::align_to_world(package.city_bound, dg::world_tile_side(14));
  package.lowest_level = 13;
  package.highest_level = 14;
  dg::PackageRange range = *dg::world_range(package.grid_bound, 14, 2);
  range.tiles.push_back({0, 0, dg::Bytes{1, 2, 3}});
  package.ranges = {range};
  package.pad_to = padTo;
  return package;
}

dg::Bytes Build(const dg::PackageSpec& package) {
  dg::Package p;
  std::string error;
  EXPECT_TRUE(dg::build_package(package, p, &error)) << error;
  return p.file;
}

// A package laid out by hand whose map head lies `offset` bytes after the
// header message; the digest is made to match.
dg::Bytes HandPackage(std::uint32_t id, std::uint32_t offset) {
  const dg::Bytes header =
      dg::pb::PackageHeader().sub_data(dg::pb::SubDataIndex().kind(0).offset(offset)).encode();
  dg::Bytes file(32, '0');
  dg::append_le32(file, static_cast<std::uint32_t>(header.size()));
  dg::append(file, header);
  file.resize(file.size() + offset, 0);
  for (const std::uint32_t word : {id, 3000u, 5u}) dg::append_le32(file, word);
  file.resize(1024, 0);
  const std::string digest = dg::package_digest(file);
  std::copy(digest.begin(), digest.end(), file.begin());
  return file;
}

TEST_F(Userdat, RebuildReadsVerifiedPackagesOfKnownCities) {
  WriteDirectory({{131, "beijing"}, {289, "shanghai"}, {75, "hand"}, {76, "far"}});
  // 5 MB: three samples; 1 MB: every byte after the digest.
  Write("vmp/beijing.dat", Build(CitySpec(131, 5u << 20)));
  Write("vmp/shanghai.dat", Build(CitySpec(289, 1u << 20)));
  Write("vmp/hand.dat", HandPackage(75, 0));
  // Each of these contributes nothing.
  dg::PackageSpec wrongDigest = CitySpec(131, 0);
  wrongDigest.faults = {dg::PackageFault::wrong_digest};
  Write("vmp/wrongdigest.dat", Build(wrongDigest));
  dg::PackageSpec oldFormat = CitySpec(131, 0);
  oldFormat.format = 1999;
  Write("vmp/oldformat.dat", Build(oldFormat));
  Write("vmp/unknown.dat", Build(CitySpec(4242, 0)));
  Write("vmp/far.dat", HandPackage(76, 200));  // map head past the first 256 bytes
  Write("vmp/short.dat", std::string(255, '0'));

  ASSERT_EQ(list.Init(Root(), Config()), 1);
  std::vector<int> ids;
  for (int i = 0; i < list.Snapshot()->records.GetSize(); ++i)
    ids.push_back(list.Snapshot()->records[i].local.cityId);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{75, 131, 289}));

  const CQVDCUserdatRecord* r = list.Snapshot()->GetAt(131);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->local.packageName.Compare("beijing"), 0);
  EXPECT_EQ(r->local.name.Compare("City131"), 0);
  EXPECT_EQ(r->local.hText.Compare("al131"), 0);
  EXPECT_EQ(r->local.level, 11);
  EXPECT_EQ(r->local.version, 20240101);
  EXPECT_EQ(r->local.size, 5 << 20);
  EXPECT_EQ(r->local.percent, 100);
  EXPECT_EQ(r->local.state, QVDC_USERDAT_INSTALLED);
  EXPECT_EQ(r->format, 3000);
  EXPECT_EQ(r->server.packageName.Compare("beijing"), 0);
  // The city bound (head bytes 44-56), not the grid bound at 60-72.
  EXPECT_EQ(r->bounds.left, 1000);
  EXPECT_EQ(r->bounds.bottom, 2000);
  EXPECT_EQ(r->bounds.right, 15000);
  EXPECT_EQ(r->bounds.top, 16000);
  EXPECT_NE(Read("vmp/DVUserdat.cfg").find("\"lp\":\"shanghai\""), std::string::npos);
}

TEST_F(Userdat, DamagedFileStaysAfterARebuildThatFindsPackages) {
  WriteDirectory({{131, "beijing"}});
  Write("vmp/beijing.dat", Build(CitySpec(131, 0)));
  WriteRecords(std::string("not json"));
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  EXPECT_EQ(list.Snapshot()->records.GetSize(), 1);
  EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged"), "not json");
}

// ---- Queries ------------------------------------------------------------------------

TEST_F(Userdat, QueryTakesCountryWidePackagesUpToLevel10AndCitiesAbove) {
  CQVDCUserdatList list;
  const auto add = [&list](int id, const char* package, int note, CVRect bounds, int fm = 3000) {
    CQVDCUserdatRecord r;
    r.local.cityId = id;
    r.local.packageName = package;
    r.local.note = note;
    r.bounds = bounds;
    r.format = fm;
    list.records.Add(r);
  };
  add(1, "country", 4, CVRect(0, 100, 100, 0));
  add(9999, "country2", 0, CVRect(0, 100, 100, 0));
  add(131, "beijing", 0, CVRect(0, 100, 100, 0));
  add(289, "shanghai", 4, CVRect(0, 100, 100, 0));
  add(75, "old", 0, CVRect(0, 100, 100, 0), 1999);
  add(76, "edge", 0, CVRect(100, 100, 200, 0));  // only touches the view
  const CVRect view(10, 90, 100, 10);
  CVArray<CVString> out;
  // The first country-wide package meeting the view has note 4: nothing.
  EXPECT_EQ(list.Query(10, &view, 1, out), 0);
  list.records[0].local.note = 0;
  EXPECT_EQ(list.Query(10, &view, 1, out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].Compare("country"), 0);

  out.RemoveAll();
  EXPECT_EQ(list.Query(12, &view, 1, out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].Compare("beijing"), 0);
  out.RemoveAll();
  EXPECT_EQ(list.Query(12, &view, 0, out), 0);
  const CVRect empty(10, 10, 100, 10);
  EXPECT_EQ(list.Query(12, &empty, 1, out), 0);
  EXPECT_EQ(list.Query(12, nullptr, 1, out), 0);
}

// ---- Files of a record -------------------------------------------------------------

TEST_F(Userdat, RemoveDeletesPackagesAndTheCityFolderBesideVmp) {
  CQVDCUserdatRecord r;
  r.local.cityId = 131;
  r.local.packageName = "beijing";
  const std::vector<std::string> files = {
      "vmp/beijing.zip_seg", "vmp/beijing.zip_svc", "vmp/beijing.zip",   "vmp/beijing.dat_seg",
      "vmp/beijing.dat_svc", "vmp/beijing.dat",     "offline/131/a.idx", "offline/131/b.dat"};
  for (const auto& f : files) Touch(f);
  Touch("vmp/shanghai.dat");
  EXPECT_EQ(r.RemoveTempFile(Dir() + "vmp/", 3000), 1);
  EXPECT_TRUE(Exists("vmp/beijing.dat"));
  EXPECT_FALSE(Exists("vmp/beijing.dat_svc"));
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 1999), 1);  // another format: nothing deleted
  EXPECT_TRUE(Exists("vmp/beijing.dat"));
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  for (const auto& f : files) EXPECT_FALSE(Exists(f)) << f;
  EXPECT_TRUE(Exists("vmp/shanghai.dat"));
  EXPECT_TRUE(fs::is_directory(Path("offline/131")));  // folders stay
  EXPECT_EQ(r.Remove(CVString(), 3000), 0);
}

// The city folder is found beside the package folder itself: a folder above it
// whose name holds "vmp" is not mistaken for it, and a package folder under
// another name has no city folder beside it.
TEST_F(Userdat, RemoveEmptiesOnlyTheCitysOwnFolderWhateverTheDataRootIsCalled) {
  struct Case {
    const char* packages;  // the package folder, below the test folder
    const char* own;       // the city folder Remove empties, or "" for none
    const char* decoy;     // a file outside it that must not change
  };
  const Case cases[] = {
      {"home/vmpuser/data/vmp/", "home/vmpuser/data/offline/131/", "home/offline/131/keep.bin"},
      {"home/vmpuser/data/vmp", "home/vmpuser/data/offline/131/", "home/offline/131/keep.bin"},
      {"a-vmp/vmp/", "a-vmp/offline/131/", "a-offline/131/keep.bin"},
      {"data/vmp/", "data/offline/131/", "offline/131/keep.bin"},
      {"data/vmp", "data/offline/131/", "offline/131/keep.bin"},
      {"vmpdata/maps/", "", "vmpdata/offline/131/keep.bin"},
  };
  const std::string decoyBytes = std::string(1, '\0') + "decoy" + std::string(1, '\xff');
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    const std::string packages =
        std::string(c.packages) + (c.packages[std::strlen(c.packages) - 1] == '/' ? "" : "/");
    Touch(packages + "beijing.dat");
    Touch(packages + "beijing.zip_seg");
    Touch(packages + "shanghai.dat");
    if (*c.own != '\0') {
      Touch(std::string(c.own) + "a.idx");
      Touch(std::string(c.own) + "b.dat");
    }
    Write(c.decoy, decoyBytes);

    CQVDCUserdatRecord r;
    r.local.cityId = 131;
    r.local.packageName = "beijing";
    EXPECT_EQ(r.Remove(Dir() + c.packages, 3000), 1) << c.packages;
    EXPECT_FALSE(Exists(packages + "beijing.dat")) << c.packages;
    EXPECT_FALSE(Exists(packages + "beijing.zip_seg")) << c.packages;
    EXPECT_TRUE(Exists(packages + "shanghai.dat")) << c.packages;
    if (*c.own != '\0') {
      EXPECT_FALSE(Exists(std::string(c.own) + "a.idx")) << c.packages;
      EXPECT_FALSE(Exists(std::string(c.own) + "b.dat")) << c.packages;
    }
    EXPECT_EQ(Read(c.decoy), decoyBytes) << c.packages;
  }
}

TEST_F(Userdat, UnsafeNamesAndFoldersTouchNoFile) {
  Touch("x.dat");
  Touch("vmp/a/b.dat");
  Touch("outside/keep.txt");
  Touch("vmp/unpacked/part.bin");
  CQVDCUserdatRecord r;
  r.local.cityId = 5;
  r.local.dataType = 0;
  r.local.packageName = "../x";
  r.server.searchVersion = 3;
  CQVDBMission mission;
  const std::string tooLong(65, 'a');
  for (const char* name : {"../x", "a/b", "", "Upper", tooLong.c_str()}) {
    r.local.packageName = name;
    EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 0) << name;
    EXPECT_EQ(r.RemoveTempFile(Dir() + "vmp/", 3000), 0) << name;
    EXPECT_EQ(r.GetMission(mission, 3000, 1), 0) << name;
    EXPECT_EQ(r.GetMissionS(mission), 0) << name;
  }
  EXPECT_TRUE(Exists("x.dat"));
  EXPECT_TRUE(Exists("vmp/a/b.dat"));

  // An unpack folder outside the offline directory is left alone; one inside is emptied.
  r.local.packageName = "beijing";
  r.local.unpackDirectory = Dir() + "outside/";
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  EXPECT_TRUE(Exists("outside/keep.txt"));
  r.local.unpackDirectory = Dir() + "vmp/../outside";
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  EXPECT_TRUE(Exists("outside/keep.txt"));
  r.local.unpackDirectory = Dir() + "vmp/unpacked/";
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  EXPECT_FALSE(Exists("vmp/unpacked/part.bin"));

  // The city folder beside the package folder, or a folder on the way to
  // it, made a link to another folder: the link goes nowhere.
  r.local.unpackDirectory = CVString();
  r.local.cityId = 131;
  fs::create_directory_symlink(Path("outside"), Path("offline"));
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  fs::remove(Path("offline"));
  fs::create_directories(Path("offline"));
  fs::create_directory_symlink(Path("outside"), Path("offline/131"));
  EXPECT_EQ(r.Remove(Dir() + "vmp/", 3000), 1);
  EXPECT_TRUE(Exists("outside/keep.txt"));
  EXPECT_TRUE(fs::is_symlink(Path("offline/131")));
}

TEST_F(Userdat, RemoveAtSavesWithoutTheRecord) {
  WriteRecords({Record(131, "beijing", 2), Record(289, "shanghai", 2)});
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  Touch("vmp/beijing.dat");
  EXPECT_EQ(list.RemoveAt(999, 1), 0);
  EXPECT_EQ(list.RemoveAt(131, 1), 1);
  EXPECT_FALSE(Exists("vmp/beijing.dat"));
  CQVDCUserdat again;
  ASSERT_EQ(again.Init(Root(), Config()), 1);
  ASSERT_EQ(again.Snapshot()->records.GetSize(), 1);
  EXPECT_EQ(again.Snapshot()->records[0].local.cityId, 289);
  CVString c, v, s, t;
  c = "9";
  EXPECT_EQ(again.GetDataCIDV(c, v, s, t), 1);
  EXPECT_EQ(c.Compare("9,289"), 0);
  EXPECT_EQ(v.Compare("7"), 0);
}

// ---- Missions and progress ----------------------------------------------------------

TEST_F(Userdat, ProgressOfMapAndSearchDownloads) {
  CQVDBMission map;
  map.type = QVDB_MISSION_OFFLINE_MAP;
  CQVDBMission search;
  search.type = QVDB_MISSION_OFFLINE_SEARCH;
  const struct {
    const char* what;
    int dataType, size, toFetch, searchSize, searchToFetch, searchFetched;
    const CQVDBMission* mission;
    int received, total, percent;
  } cases[] = {
      {"zip", 1, 0, 0, 0, 0, 0, &map, 250, 1000, 25},
      {"zip, total 0", 1, 0, 0, 0, 0, 0, &map, 0, 0, 0},
      {"map", 0, 800, 800, 200, 0, 0, &map, 400, 800, 60},
      {"map, search under way", 0, 800, 800, 200, 100, 50, &map, 400, 800, 45},
      {"map, nothing to divide", 0, 0, 0, 0, 0, 0, &map, 0, 0, 0},
      {"search", 0, 600, 0, 0, 0, 0, &search, 100, 400, 70},
      {"search, total 0", 0, 0, 0, 0, 0, 0, &search, 0, 0, 0},
      {"over 100", 1, 0, 0, 0, 0, 0, &map, 900, 100, 100},
  };
  for (const auto& c : cases) {
    CQVDCUserdatElement e;
    e.dataType = c.dataType;
    e.size = c.size;
    e.toFetch = c.toFetch;
    e.searchSize = c.searchSize;
    e.searchToFetch = c.searchToFetch;
    e.searchFetched = c.searchFetched;
    CQVDBMission m = *c.mission;
    m.offset = c.received;
    e.UpdateRation(m, c.total);
    EXPECT_EQ(e.percent, c.percent) << c.what;
  }
}

TEST_F(Userdat, MissionsCarryVersionsAndThePackageName) {
  config_test::FixedCommonParams::Register();
  CQVDCUserdatRecord r;
  r.local.cityId = 131;
  r.local.packageName = "beijing";
  r.local.version = 3;
  r.local.targetVersion = 5;
  r.server.searchVersion = 9;
  CQVDBMission m;
  EXPECT_EQ(r.GetMission(m, 3000, 0), 0);
  EXPECT_EQ(r.GetMission(m, 1999, 1), 0);
  ASSERT_EQ(r.GetMission(m, 3000, 1), 1);
  EXPECT_EQ(m.type, QVDB_MISSION_OFFLINE_MAP);
  EXPECT_EQ(m.name.Compare("beijing"), 0);
  const std::string url = Narrow(m.url);
  EXPECT_NE(url.find("c=131&v=3&serv=5"), std::string::npos) << url;
  ASSERT_EQ(r.GetMissionS(m), 1);
  EXPECT_EQ(m.type, QVDB_MISSION_OFFLINE_SEARCH);
  EXPECT_NE(Narrow(m.url).find("offsv=9"), std::string::npos) << Narrow(m.url);
  r.local.dataType = 1;
  EXPECT_EQ(r.GetMissionS(m), 0);
}

// ---- The offline directory is the engine's own -------------------------------------

// ---- One way to change the records ----------------------------------------------------

// A change is made to the records as they stand on the disk: one another
// process (another list) saved meanwhile is kept, and a record it removed
// stays removed.
TEST_F(Userdat, AChangeStartsFromWhatIsOnTheDiskNotFromWhatWasLoaded) {
  WriteRecords({Record(131, "beijing", 2, 40), Record(289, "shanghai", 2, 10)});
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  CQVDCUserdat other;
  ASSERT_EQ(other.Init(Root(), Config()), 1);
  // The other one installs Beijing and removes Shanghai.
  ASSERT_TRUE(other
                  .Change([](CQVDCUserdatList& l) {
                    l.GetAt(131)->local.state = QVDC_USERDAT_INSTALLED;
                    l.GetAt(131)->local.percent = 100;
                    return true;
                  })
                  .saved);
  ASSERT_EQ(other.RemoveAt(289, 0), 1);
  // This one, loaded before, saves a download's progress of Beijing and
  // suspends Shanghai.
  EXPECT_TRUE(list.Change([](CQVDCUserdatList& l) {
                    if (CQVDCUserdatRecord* r = l.GetAt(131)) r->local.fetched = 7;
                    if (CQVDCUserdatRecord* r = l.GetAt(289)) r->local.state = 3;
                    return true;
                  })
                  .saved);
  Touch("vmp/beijing.dat");
  CQVDCUserdat disk;
  ASSERT_EQ(disk.Init(Root(), Config()), 1);
  const auto beijing = disk.Find(131);
  ASSERT_TRUE(beijing);
  EXPECT_EQ(beijing->local.state, QVDC_USERDAT_INSTALLED) << "an install written back";
  EXPECT_EQ(beijing->local.fetched, 7);
  EXPECT_FALSE(disk.Find(289)) << "a removed city came back";
  // What readers see is what was saved.
  EXPECT_EQ(list.Find(131)->local.state, QVDC_USERDAT_INSTALLED);
}

// A folder at the records' own name: a save answers 0, with a line.
TEST_F(Userdat, AFolderAtTheRecordsNameIsNamedInTheLine) {
  WriteRecords({Record(131, "beijing", 2, 40)});
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  fs::remove(Path("vmp/DVUserdat.cfg"));
  fs::create_directory(Path("vmp/DVUserdat.cfg"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(list.Change([](CQVDCUserdatList&) { return true; }).saved);
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_NE(lines.find("a folder stands at"), std::string::npos) << lines;
}

// A read-only data folder (a volume remounted read-only, here in a mount
// namespace of a child of ours): the records load and show their cities;
// a change answers 0 with a line saying the folder is read-only.
TEST_F(Userdat, AReadOnlyDataFolderLoadsAndShowsItsCities) {
  WriteRecords({Record(131, "beijing", 2, 40), Record(289, "shanghai", 2, 10)});
  const std::string vmp = Path("vmp").string();
  const std::string out = Path("lines.txt").string();
  const std::vector<int> codes = korva_test::ChildrenAtOnce(1, [&](int) {
    if (::unshare(CLONE_NEWNS) != 0) return 10;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
    if (::mount(vmp.c_str(), vmp.c_str(), nullptr, MS_BIND, nullptr) != 0) return 12;
    if (::mount(nullptr, vmp.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 13;
    }
    // Its output goes to a file the parent reads.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) return 14;
    CQVDCUserdat records;
    records.Init(Root(), Config());
    if (!records.Loaded()) return 1;
    if (records.Snapshot()->records.GetSize() != 2) return 2;
    if (records.Change([](CQVDCUserdatList&) { return true; }).saved) return 3;
    std::fflush(stdout);
    return 0;
  });
  EXPECT_EQ(codes, std::vector<int>{0});
  std::ifstream in(out);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(lines.find("is read-only"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("another process"), std::string::npos) << lines;
}

// Readers never wait for a writer: while a change holds the records' locks
// (an install putting a large package in place holds them across its
// moves and syncs), the getters, the renderer's query and a look at
// another process's save all answer at once.
TEST_F(Userdat, ReadersNeverWaitForAWriter) {
  WriteRecords({Record(131, "beijing", 2, 40)});
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, letGo = false;
  std::thread writer([&] {
    CQVDCUserdat::Writer w(list);
    ASSERT_TRUE(w.Ready());
    std::unique_lock<std::mutex> guard(m);
    holding = true;
    cv.notify_all();
    cv.wait_for(guard, std::chrono::seconds(20), [&] { return letGo; });
  });
  {
    std::unique_lock<std::mutex> guard(m);
    ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(20), [&] { return holding; }));
  }
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < 200; ++i) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(list.Follow());
    EXPECT_TRUE(list.Find(131));
    EXPECT_EQ(list.Snapshot()->records.GetSize(), 1);
    EXPECT_GT(list.GetDataSize(), -1);
    CVArray<CVString> names;
    const CVRect view(0, 100, 100, 0);
    list.Query(12, &view, 1, names);
    longest = std::max(longest, std::chrono::steady_clock::now() - before);
  }
  {
    std::lock_guard<std::mutex> guard(m);
    letGo = true;
  }
  cv.notify_all();
  writer.join();
  // A hang guard, not a speed goal: a reader that waited would wait until
  // the writer let go, after all 200 rounds.
  EXPECT_LT(longest, std::chrono::seconds(2));
  std::printf("longest read while a writer held the records: %lld us\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
}

// Where file times are whole seconds and a freed inode number is given
// again, two saves of one size in one second leave the file alike to a
// look at its identity (the seam shows every save so). A reader sees
// every save all the same at its next look: the file's content tells.
TEST_F(Userdat, EverySaveIsSeenThoughFileTimesAreCoarse) {
  WriteRecords({Record(131, "beijing", 2, 40)});
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  CQVDCUserdat other;
  ASSERT_EQ(other.Init(Root(), Config()), 1);
  struct Coarse {
    Coarse() { CQVDCUserdat::SetCoarseTimesForTesting(true); }
    ~Coarse() { CQVDCUserdat::SetCoarseTimesForTesting(false); }
  } coarse;
  int missed = 0;
  for (int i = 0; i < 60; ++i) {
    // One width for every value: the file's size stays.
    const int fetched = 100 + i;
    ASSERT_TRUE(other
                    .Change([fetched](CQVDCUserdatList& l) {
                      l.GetAt(131)->local.fetched = fetched;
                      return true;
                    })
                    .saved);
    ASSERT_TRUE(list.Follow());
    if (list.Find(131)->local.fetched != fetched) ++missed;
  }
  EXPECT_EQ(missed, 0) << "of 60 saves";
}

class OwnFolder : public Userdat {
 protected:
  // A folder elsewhere laid out like an offline directory: records (one of
  // them for a package it lacks, which a load drops and saves), packages, a
  // search folder that a record names as its unpack folder, the Wi-Fi list.
  fs::path Outside() {
    dg::UserdatRecord unpacked = Record(131, "beijing", 4);
    unpacked.local.unpack_directory = (dir_ / "vmp/search/beijing/").string();
    Write("outside/DVUserdat.cfg", *dg::userdat_file({unpacked, Record(289, "shanghai", 4)}));
    Write("outside/beijing.dat", std::string("package"));
    Write("outside/beijing.dat_svc", std::string("pending"));
    Write("outside/search/beijing/notes.txt", std::string("notes"));
    Write("outside/DVWifilog.cfg", dg::wifilog_file({7}));
    return Path("outside");
  }
  // Moves the folder `name` (when there is one) aside and puts a link to
  // `to` at its name.
  void LinkInPlaceOf(const std::string& name, const fs::path& to) {
    if (fs::exists(Path(name))) fs::rename(Path(name), Path(name + ".moved"));
    fs::create_directory_symlink(to, Path(name));
  }
  CQVDCUserdatRecord Beijing() const {
    CQVDCUserdatRecord r;
    r.local.cityId = 131;
    r.local.packageName = "beijing";
    r.local.unpackDirectory = Dir() + "vmp/search/beijing/";
    return r;
  }

  CQVDCWifilog wifi;
};

TEST_F(OwnFolder, ALinkInPlaceOfTheOfflineDirectoryIsNeverReachedThrough) {
  const fs::path outside = Outside();
  const FolderSnapshot before = Snapshot(outside);
  {
    SCOPED_TRACE("there at start-up");
    LinkInPlaceOf("vmp", outside);
    EXPECT_EQ(list.Init(Root(), Config()), 0);
    EXPECT_EQ(list.Snapshot()->records.GetSize(), 0);
    EXPECT_EQ(wifi.Init(Root()), 0);
    EXPECT_EQ(wifi.records.GetSize(), 0);
    EXPECT_EQ(Beijing().RemoveTempFile(Dir() + "vmp/", 3000), 0);
    EXPECT_EQ(Beijing().Remove(Dir() + "vmp/", 3000), 0);
    EXPECT_TRUE(Unchanged(outside, before));
  }
  {
    SCOPED_TRACE("put there after start-up");
    fs::remove(Path("vmp"));
    WriteRecords({Record(131, "beijing", 4), Record(289, "shanghai", 2)});
    Touch("vmp/beijing.dat");
    Touch("vmp/search/beijing/notes.txt");
    ASSERT_EQ(list.Init(Root(), Config()), 1);
    ASSERT_EQ(list.Snapshot()->records.GetSize(), 2);
    ASSERT_TRUE(list.Change([&](CQVDCUserdatList& l) {
                      l.GetAt(131)->local.unpackDirectory = Dir() + "vmp/search/beijing/";
                      return true;
                    })
                    .saved);
    ASSERT_EQ(wifi.Init(Root()), 1);
    LinkInPlaceOf("vmp", outside);

    EXPECT_EQ(SaveAll(list), 0);
    EXPECT_EQ(list.RemoveAt(131, 1), 0);
    EXPECT_EQ(list.RemoveAt(CVString("shanghai"), 0), 0);
    EXPECT_EQ(list.RemoveAll(), 0);
    EXPECT_EQ(list.Snapshot()->records.GetSize(), 2);  // refused, so still listed
    EXPECT_EQ(wifi.Add({5}), 1);
    EXPECT_EQ(wifi.Save(), 0);
    EXPECT_EQ(wifi.RemoveAll(), 0);
    EXPECT_TRUE(Unchanged(outside, before));
    // The folder that was there is as it was too.
    EXPECT_TRUE(Exists("vmp.moved/beijing.dat"));
    EXPECT_TRUE(Exists("vmp.moved/search/beijing/notes.txt"));
    EXPECT_FALSE(Exists("vmp.moved/DVWifilog.cfg"));
  }
}

TEST_F(OwnFolder, ALinkInPlaceOfThePackageRootMovesNothingUp) {
  const fs::path outside = Outside();
  const FolderSnapshot before = Snapshot(outside);
  fs::create_directories(Path("vmp"));
  LinkInPlaceOf("vmp/h", outside);
  EXPECT_EQ(wifi.Init(Root()), 0);
  EXPECT_FALSE(Exists("vmp/DVWifilog.cfg"));
  // The old records there are neither moved up nor their packages deleted;
  // the rebuild finds no package of its own.
  EXPECT_EQ(list.Init(Root(), Config()), 0);
  EXPECT_EQ(list.Snapshot()->records.GetSize(), 0);
  EXPECT_FALSE(Exists("vmp/DVUserdat.cfg"));
  EXPECT_TRUE(Unchanged(outside, before));
}

// Across volumes a move is a copy: only a plain file is moved up, never a
// folder of the list's name.
TEST_F(OwnFolder, TheWifiListMovesUpFromAnotherVolumeOnlyAsAPlainFile) {
  korva_test::SmallVolume volume(Path("vmp/h"), 1u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  Write("vmp/h/DVWifilog.cfg/inside.txt", std::string("inside"));
  EXPECT_EQ(wifi.Init(Root()), 1);
  EXPECT_EQ(wifi.records.GetSize(), 0);
  EXPECT_EQ(Read("vmp/h/DVWifilog.cfg/inside.txt"), "inside");
  EXPECT_FALSE(Exists("vmp/DVWifilog.cfg"));

  fs::remove_all(Path("vmp/h/DVWifilog.cfg"));
  const std::string list = Text(dg::wifilog_file({7, 9}));
  Write("vmp/h/DVWifilog.cfg", list);
  ASSERT_EQ(wifi.Init(Root()), 1);
  EXPECT_EQ(wifi.records.GetSize(), 2);
  EXPECT_FALSE(Exists("vmp/h/DVWifilog.cfg"));
  EXPECT_EQ(Read("vmp/DVWifilog.cfg"), list);
}

// Runs `work` while a watchdog waits: past five seconds it opens the writing
// end of `pipe`, again and again, so that a read held there ends and the
// test fails instead of hanging.
template <class Work>
auto Watched(const fs::path& pipe, Work work) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::atomic<bool> held{false};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (finished.wait_for(guard, std::chrono::seconds(5), [&] { return done; })) return;
    held = true;
    while (!finished.wait_for(guard, std::chrono::milliseconds(50), [&] { return done; })) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  auto result = work();
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  EXPECT_FALSE(held) << "held by a read of " << pipe;
  return result;
}

TEST_F(OwnFolder, APipeInTheOfflineDirectoryNeverHoldsTheStart) {
  for (const char* pipe : {"vmp/DVUserdat.cfg", "vmp/zz.dat"}) {
    SCOPED_TRACE(pipe);
    fs::remove_all(dir_);
    WriteDirectory({{131, "beijing"}});
    Write("vmp/beijing.dat", Build(CitySpec(131, 0)));
    ASSERT_EQ(::mkfifo(Path(pipe).c_str(), 0600), 0);
    EXPECT_EQ(Watched(Path(pipe), [&] { return list.Init(Root(), Config()); }), 1);
    ASSERT_EQ(list.Snapshot()->records.GetSize(), 1);
    EXPECT_EQ(list.Snapshot()->records[0].local.cityId, 131);
    EXPECT_TRUE(fs::is_regular_file(Path("vmp/DVUserdat.cfg")));
  }
}

// On a file system whose renameat2 has no flags (EINVAL or ENOSYS; some
// network and FUSE ones), and on one without hard links too, a damaged
// file is still set aside, never over the one kept before.
TEST_F(Userdat, ADamagedFileIsSetAsideWhereRenamesHaveNoFlags) {
  for (const auto& [error, linkError] : {std::pair{EINVAL, 0}, {ENOSYS, 0}, {EINVAL, EPERM}}) {
    SCOPED_TRACE(std::to_string(error) + " " + std::to_string(linkError));
    fs::remove(Path("vmp/DVUserdat.cfg.damaged"));
    fs::remove(Path("vmp/DVUserdat.cfg.damaged.2"));
    _korva_vi::CVFile::SetRenameFlagsRefusedForTesting(error, linkError);
    WriteRecords(std::string("[{\"fm\":3000,"));
    WriteDirectory({{131, "beijing"}});
    EXPECT_EQ(list.Init(Root(), Config()), 0);
    WriteRecords(std::string("{}"));
    EXPECT_EQ(list.Init(Root(), Config()), 0);
    _korva_vi::CVFile::SetRenameFlagsRefusedForTesting(0, 0);
    EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged"), "[{\"fm\":3000,");
    EXPECT_EQ(Read("vmp/DVUserdat.cfg.damaged.2"), "{}");
  }
}

}  // namespace
}  // namespace config_test
