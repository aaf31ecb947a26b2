// Offline indoor packages registered from the "idr/" directory: first and
// later starts, pending "_svc" packages, the user-data file, and lookups
// across the registered packages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDRVMP.h"
#include "tools/datagen/indoor_package.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
using namespace _korva_vi;

// Binary mode keeps the "\r\n" pairs and the closing NUL of the user-data file as they are on
// disk. A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test works in its own directory, named after the test. The package objects are locals of
// the test bodies and are handed pointers to cfg_ and buffer_, so these two belong to the fixture,
// which outlives those locals.
class IndoorOfflinePackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CVCMMap::GlobalInit();
    _korva_framework::CVComServer::InitComServer();
  }
  void SetUp() override {
    const char* home = std::getenv("KORVA_HOME");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) /
            "indoor_offline" / info->name();
    // A "DVUserdat.cfg" left by an earlier run would turn a test's first start into a later one,
    // which takes only "_svc" packages.
    fs::remove_all(root_);
    for (const char* d : {"cfg", "style", "indoor", "vmp/idr", "tmp"}) {
      fs::create_directories(root_ / d);
    }
    ASSERT_EQ(cfg_.Init(Path("cfg/"), Path("style/"), Path("indoor/"), Path("vmp/"), Path("tmp/")),
              1);
  }
  CVString Path(const std::string& rel) const {
    return CVString((root_.string() + "/" + rel).c_str());
  }
  fs::path Idr() const { return root_ / "vmp" / "idr"; }
  // The suffix goes after the extension, so base "345" with "_svc" gives "345.dat_svc". A failed
  // ASSERT returns from this helper only; the calling test is marked failed but runs on.
  void Write(const dg::IndoorPackage& p, const std::string& base, const std::string& suffix = "") {
    std::string error;
    ASSERT_TRUE(
        dg::write_indoor_package(dg::indoor_package(p), (Idr() / base).string(), suffix, &error))
        << error;
  }
  int Start(CQVDEDataIDRVMP& vmp) {
    return vmp.Init(Path("vmp/"), Path("tmp/"), &cfg_, &buffer_, 16);
  }
  // The records of the user-data file, read back through the configuration.
  std::vector<CQVDCUserdatRecord> Records() {
    // The result is empty both for a file that does not parse and for a list without records. A
    // test that must tell the two apart has to load the document itself. Elements that
    // CQVDCUserdatRecord::Init rejects are dropped.
    std::vector<CQVDCUserdatRecord> out;
    CVCfgDocument doc;
    if (doc.Load(CVString((Idr() / "DVUserdat.cfg").string().c_str()), true) != VCfgRead::kParsed) {
      return out;
    }
    for (const cJSON* e = doc.Root()->child; e != nullptr; e = e->next) {
      CQVDCUserdatRecord r;
      if (r.Init(e)) out.push_back(r);
    }
    return out;
  }
  static CQVDBID Key(int column, int row, const char* floor) {
    CQVDBID key;
    key.kind = 4112;
    key.level = key.requestLevel = 18;
    const int side = static_cast<int>(dg::kIndoorSampleCellSide);
    // The arguments are left, top, right and bottom, with y growing upwards, so the top edge
    // belongs to row + 1. With a side of 4096, Key(1, 0, ...) gives left 4096, top 4096, right
    // 8192, bottom 0.
    key.bound = CVRect(column * side, (row + 1) * side, (column + 1) * side, row * side);
    key.buildingId = dg::indoor_package_sample_building(0, column, row).c_str();
    key.floorId = floor;
    return key;
  }

  fs::path root_;
  CQVDEDataCfg cfg_;
  CQVDBBuffer buffer_;
};

TEST_F(IndoorOfflinePackages, FirstStartRegistersPackagesUnderTheirHeaderIds) {
  // The base name "12" differs from the header's id 345 on purpose: registration renames the three
  // files after the id, which the loop below checks.
  Write(dg::indoor_package_sample({.id = 345, .version = 3}), "12");
  dg::IndoorPackage wrong = dg::indoor_package_sample({.id = 346});
  // One wrong letter in the magic makes the package unusable. Its files must stay under "13",
  // neither renamed to 346 nor deleted.
  wrong.magic = "KORVB";
  Write(wrong, "13");
  Write(dg::indoor_package_sample({.id = 347}), "14");
  fs::remove(Idr() / "14.des");  // incomplete: not registered

  CQVDEDataIDRVMP vmp;
  ASSERT_EQ(Start(vmp), 1);
  for (const char* ext : {".dat", ".des", ".idx"}) {
    EXPECT_TRUE(fs::exists(Idr() / (std::string("345") + ext))) << ext;
    EXPECT_FALSE(fs::exists(Idr() / (std::string("12") + ext))) << ext;
    EXPECT_TRUE(fs::exists(Idr() / (std::string("13") + ext))) << ext;
  }
  EXPECT_TRUE(fs::exists(Idr() / "14.dat"));
  // The imported record: format 2000, the header's id, version and bound,
  // every other member at its default, the server half a copy of the local.
  const std::string half =
      R"("n":"","p":"","h":"","i":345,"control":0,"force":0,"note":0,"patchs":0,"spatchs":0,)"
      R"("l":0,"x":0,"y":0,"v":3,)";
  // Only a quote that opens a member name gets the prefix: it stands first or follows ',' or '{'.
  // In "n":"" the first quote qualifies, while the others follow a letter, a colon or a quote, so
  // the result is "ln":"".
  auto withPrefix = [](std::string text, char prefix) {
    // Every member name of a half starts with its prefix letter.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      if (text[i] == '"' && (i == 0 || text[i - 1] == ',' || text[i - 1] == '{')) out += prefix;
    }
    return out;
  };
  // The NUL that ends the file is appended as a one-character string, because a NUL inside a
  // literal would cut the text short when it is converted to std::string.
  const std::string expected =
      "[\r\n{\"fm\":2000,\"sfm\":0," + withPrefix(half, 'l') +
      R"("lcurv":0,"ls":0,"ldt":0,"lgv":0,"lgs":0,"lr":0,"lu":0,"ld":-1,"lcurs":0,"lsv":0,)"
      R"("lss":0,"lscurs":0,"lsu":0,)" +
      withPrefix(half, 's') +
      R"("ss":0,"sdt":0,"sgv":0,"sgs":0,"sr":0,"su":0,"sd":-1,"scurs":0,"ssv":0,"sss":0,)"
      R"("sscurs":0,"ssu":0,"bl":0,"bt":8192,"br":8192,"bb":0 })"
      "\r\n]" +
      std::string(1, '\0');
  // The comparison covers the whole file, so member order, spacing and line ends count as well as
  // the values.
  EXPECT_EQ(ReadAll(Idr() / "DVUserdat.cfg"), expected);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].format, 2000);
  EXPECT_EQ(records[0].server.cityId, 345);

  const CQVDBID key = Key(1, 1, "F2");
  EXPECT_NE(vmp.Query(key), nullptr);
  CVArray<CVString> names;
  CVRect touching(8192, 9000, 9000, 8192);  // meets the bound only at a corner
  vmp.GetVMPFileList(18, &touching, names);
  EXPECT_EQ(names.GetSize(), 0);
  // The bound of one cell is found, while a null bound on the next line is answered with 0.
  EXPECT_EQ(vmp.IsExisted(18, &key.bound, nullptr), 1);
  EXPECT_EQ(vmp.IsExisted(18, nullptr, nullptr), 0);
}

TEST_F(IndoorOfflinePackages, PendingPackagesReplaceFilesAndRecordsUnlessOlder) {
  Write(dg::indoor_package_sample({.id = 345, .version = 3}), "345");
  {
    // The inner scope destroys this object before the pending files are written, so the next start
    // sees only what is on disk.
    CQVDEDataIDRVMP first;
    ASSERT_EQ(Start(first), 1);
  }
  const CQVDBID corner = Key(2, 2, "F1");  // only in the 3 x 3 packages
  Write(dg::indoor_package_sample({.cells_per_side = 3, .id = 345, .version = 5}), "345", "_svc");
  {
    CQVDEDataIDRVMP second;
    ASSERT_EQ(Start(second), 1);
    EXPECT_FALSE(fs::exists(Idr() / "345.dat_svc"));
    // Cell (2, 2) can answer only if the files of the 3 x 3 package have taken the place of the
    // old ones.
    EXPECT_NE(second.Query(corner), nullptr);
  }
  auto records = Records();
  // Version 5 is newer than 3, so the existing record is updated and no second one appears.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].local.version, 5);

  // An older pending package still replaces the files, but adds a second
  // record with the same id.
  Write(dg::indoor_package_sample({.id = 345, .version = 2}), "345", "_svc");
  {
    CQVDEDataIDRVMP third;
    ASSERT_EQ(Start(third), 1);
    // The files are now those of version 2, which has 2 x 2 cells, although the first record still
    // says version 5.
    EXPECT_EQ(third.Query(corner), nullptr);
  }
  records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].local.version, 5);
  EXPECT_EQ(records[1].local.version, 2);
  EXPECT_EQ(records[1].local.cityId, 345);
}

TEST_F(IndoorOfflinePackages, AnEmptyDirectoryGetsAnEmptyListAndLaterStartsTakeOnlyPending) {
  {
    CQVDEDataIDRVMP first;
    ASSERT_EQ(Start(first), 1);
  }
  ASSERT_TRUE(fs::exists(Idr() / "DVUserdat.cfg"));
  EXPECT_TRUE(Records().empty());
  CVCfgDocument doc;
  // Records() would also be empty for a file that does not parse, so the document is loaded here
  // to prove that it holds an array.
  ASSERT_EQ(doc.Load(CVString((Idr() / "DVUserdat.cfg").string().c_str()), true),
            VCfgRead::kParsed);
  EXPECT_EQ(doc.Root()->type, cJSON_Array);

  // The user-data file exists by now, so the complete package "9" is passed over. The pending one
  // is taken and renamed from "x" to its header id 10.
  Write(dg::indoor_package_sample({.id = 9}), "9");
  Write(dg::indoor_package_sample({.id = 10}), "x", "_svc");
  CQVDEDataIDRVMP later;
  ASSERT_EQ(Start(later), 1);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].local.cityId, 10);
  EXPECT_TRUE(fs::exists(Idr() / "10.dat"));

  // A user-data file of 1 byte is deleted and the next start is a first one.
  std::ofstream(Idr() / "DVUserdat.cfg", std::ios::binary | std::ios::trunc) << "[";
  CQVDEDataIDRVMP again;
  ASSERT_EQ(Start(again), 1);
  // This start scans the directory again and finds both 9 and 10, including the package that the
  // previous start had passed over.
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(IndoorOfflinePackages, DescriptionsWithoutARectangleAskTheOpenPackage) {
  Write(dg::indoor_package_sample({.id = 345}), "345");
  CQVDEDataIDRVMP vmp;
  ASSERT_EQ(Start(vmp), 1);
  // This key has a building id but no rectangle, so it cannot select a package. Order matters
  // here: the same QueryDes call fails at first and succeeds once Query has opened package 345.
  CQVDBID idOnly;
  idOnly.buildingId = dg::indoor_package_sample_building(0, 1, 0).c_str();
  EXPECT_EQ(vmp.QueryDes(idOnly), nullptr);  // nothing open yet
  EXPECT_NE(vmp.Query(Key(0, 0, "F1")), nullptr);
  const auto des = vmp.QueryDes(idOnly);
  ASSERT_NE(des, nullptr);
  EXPECT_TRUE(des->m_strBuildingId == idOnly.buildingId);
  // The open package has no cell for an empty rectangle.
  EXPECT_EQ(vmp.QueryIDList(&idOnly), nullptr);
  const CQVDBID cell = Key(1, 1, "");
  EXPECT_NE(vmp.QueryIDList(&cell), nullptr);
}

TEST_F(IndoorOfflinePackages, InitRefusesWhatItCannotUse) {
  CQVDEDataIDRVMP vmp;
  // Each call spoils one argument: an empty first path, a null configuration, a null buffer, a
  // negative limit. The directory must still be empty after all four, so a refused Init leaves no
  // partial state, and the same object can then be initialised.
  EXPECT_EQ(vmp.Init(CVString(), Path("tmp/"), &cfg_, &buffer_, 4), 0);
  EXPECT_EQ(vmp.Init(Path("vmp/"), Path("tmp/"), nullptr, &buffer_, 4), 0);
  EXPECT_EQ(vmp.Init(Path("vmp/"), Path("tmp/"), &cfg_, nullptr, 4), 0);
  EXPECT_EQ(vmp.Init(Path("vmp/"), Path("tmp/"), &cfg_, &buffer_, -1), 0);
  EXPECT_TRUE(vmp.GetDirectory().IsEmpty());
  // An empty second path is accepted.
  EXPECT_EQ(vmp.Init(Path("vmp/"), CVString(), &cfg_, &buffer_, 4), 1);
}

}  // namespace
