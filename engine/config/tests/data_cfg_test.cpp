// The configuration owner: start-up over empty and fresh roots, the name
// refresh of the user's cities, the action table, the theme import and the
// indoor list swap; and the indoor offline records' file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/config_test_support.h"
#include "engine/config/tests/folder_snapshot.h"
#include "engine/system/CVFile.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/pb/messages.h"
#include "tools/datagen/resource_packs.h"

using namespace _korva_vi;
namespace dg = korva::datagen;

namespace config_test {
namespace {

// Counts the writes of one file in a folder from its making on: each write
// moves a finished file into place under the name, once. The moves out of
// the other names are watched too, since the system folds a repeat of the
// event last queued into it.
class WritesOf {
 public:
  WritesOf(const fs::path& folder, std::string name)
      : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  }
  ~WritesOf() {
    if (m_fd >= 0) ::close(m_fd);
  }
  WritesOf(const WritesOf&) = delete;
  WritesOf& operator=(const WritesOf&) = delete;

  // The writes so far.
  int Count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && m_name == event->name) ++m_count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return m_count;
  }

 private:
  int m_fd;
  std::string m_name;
  int m_count = 0;
};

class DataCfg : public ConfigFiles {
 protected:
  void SetUp() override {
    ConfigFiles::SetUp();
    FixedCommonParams::Register();
  }
  CVString Root(const char* name) const { return Dir() + name + "/"; }
  int InitAll(CQVDEDataCfg& cfg) {
    return cfg.Init(Root("cfg"), Root("res"), Root("idr"), Root("off"), Root("tmp"));
  }
  void WriteDirectory(const std::string& pinyin, const std::string& name) {
    dg::DirectoryCity c;
    c.id = 131;
    c.name = name;
    c.pinyin = pinyin;
    Write("cfg/DVDirectory.cfg", *dg::directory_file({c}, 1, 1));
  }
  void WriteUserRecord(const std::string& pinyin, const std::string& name) {
    dg::UserdatRecord r;
    for (dg::UserdatElement* e : {&r.local, &r.server}) {
      e->city_id = 131;
      e->name = name;
      e->package_name = pinyin;
      e->state = 2;
    }
    Write("DVUserdat.cfg", *dg::userdat_file({r}));
  }

  CQVDEDataCfg cfg;
};

TEST_F(DataCfg, AnEmptyRootCreatesNothing) {
  const CVString roots[] = {Root("cfg"), Root("res"), Root("idr"), Root("off"), Root("tmp")};
  for (int empty = 0; empty < 5; ++empty) {
    CVString given[5];
    for (int i = 0; i < 5; ++i) given[i] = i == empty ? CVString() : roots[i];
    EXPECT_EQ(cfg.Init(given[0], given[1], given[2], given[3], given[4]), 0) << empty;
  }
  for (const char* name : {"cfg", "res", "idr", "off", "tmp"}) EXPECT_FALSE(Exists(name)) << name;
}

TEST_F(DataCfg, FreshRootsAreCreatedAndEveryListIsEmpty) {
  ASSERT_EQ(InitAll(cfg), 1);
  for (const char* name : {"cfg", "res", "idr", "off", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(Path(name))) << name;
  }
  EXPECT_EQ(cfg.directory.records.GetSize(), 0);
  EXPECT_EQ(cfg.userdat.Snapshot()->records.GetSize(), 0);
  EXPECT_EQ(cfg.traffic.records.GetSize(), 0);
  ASSERT_NE(cfg.getIDRCfg(), nullptr);
  EXPECT_EQ(cfg.getIDRCfg()->areas.GetSize(), 0);
  EXPECT_TRUE(Exists("cfg/DVVersion.cfg"));  // written fresh
  cfg.Release();
  EXPECT_EQ(cfg.getIDRCfg(), nullptr);
}

TEST_F(DataCfg, UserCityNamesFollowTheDirectoryWithOneSave) {
  fs::create_directories(Path("cfg"));
  WriteDirectory("beijing", "Beijing");
  // The offline directory is the package root without its last two characters.
  const auto start = [this](CQVDEDataCfg& owner) {
    WritesOf saves(dir_, "DVUserdat.cfg");
    EXPECT_EQ(owner.Init(Root("cfg"), Root("res"), Root("idr"), Dir() + "h/", Root("tmp")), 1);
    return saves.Count();
  };
  CQVDEDataCfg first;
  start(first);  // writes the files that are missing at a first start

  // The names agree: only the loading's own save.
  WriteUserRecord("beijing", "Beijing");
  CQVDEDataCfg agreeing;
  const int baseline = start(agreeing);
  EXPECT_EQ(baseline, 1);

  // The directory renamed the city: both names change, with one more save.
  WriteUserRecord("beijing", "Peking");
  CQVDEDataCfg renamed;
  EXPECT_EQ(start(renamed) - baseline, 1);
  ASSERT_EQ(renamed.userdat.Snapshot()->records.GetSize(), 1);
  EXPECT_EQ(renamed.userdat.Snapshot()->records[0].local.name.Compare("Beijing"), 0);
  EXPECT_EQ(renamed.userdat.Snapshot()->records[0].server.name.Compare("Beijing"), 0);
  EXPECT_NE(Read("DVUserdat.cfg").find("\"sn\":\"Beijing\""), std::string::npos);

  // A record whose package is not in the directory keeps its name.
  WriteUserRecord("nowhere", "Old");
  CQVDEDataCfg third;
  start(third);
  EXPECT_EQ(third.userdat.Snapshot()->records[0].local.name.Compare("Old"), 0);
}

// A link put in place of the offline directory ("vmp", the parent of the
// offline root) leads start-up nowhere: the records and the Wi-Fi list in
// the folder it leads to are neither loaded nor written, though the names
// there are out of date.
TEST_F(DataCfg, StartUpNeverReachesThroughALinkInPlaceOfTheOfflineDirectory) {
  fs::create_directories(Path("cfg"));
  WriteDirectory("beijing", "Beijing");
  WriteUserRecord("beijing", "Peking");
  fs::create_directories(Path("outside/h"));
  fs::rename(Path("DVUserdat.cfg"), Path("outside/DVUserdat.cfg"));
  Write("outside/DVWifilog.cfg", dg::wifilog_file({7}));
  const FolderSnapshot before = Snapshot(Path("outside"));
  fs::create_directory_symlink(Path("outside"), Path("vmp"));

  ASSERT_EQ(cfg.Init(Root("cfg"), Root("res"), Root("idr"), Dir() + "vmp/h/", Root("tmp")), 1);
  EXPECT_EQ(cfg.userdat.Snapshot()->records.GetSize(), 0);
  EXPECT_EQ(cfg.wifilog.records.GetSize(), 0);
  EXPECT_TRUE(Unchanged(Path("outside"), before));
}

TEST_F(DataCfg, ActionTable) {
  ASSERT_EQ(InitAll(cfg), 1);
  void* out = nullptr;
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_DIRCITY_HANDLE, nullptr, nullptr), 0);
  ASSERT_EQ(cfg.OnCommand(QVDE_ACTION_DIRCITY_HANDLE, nullptr, &out), 1);
  EXPECT_EQ(out, &cfg.directory);  // the object itself, not a copy

  auto* image = static_cast<unsigned char*>(CVMem::Allocate(8, __FILE__, __LINE__));
  tagQVDEResDefault record{image, 8};
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_DOM_RES_DEFAULT, &record, nullptr), 1);
  auto* second = static_cast<unsigned char*>(CVMem::Allocate(8, __FILE__, __LINE__));
  tagQVDEResDefault empty{second, 0};
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_DOM_RES_DEFAULT, &empty, nullptr), 0);
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_HEM_RES_DEFAULT, &empty, nullptr), 0);
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_DOM_RES_DEFAULT, nullptr, nullptr), 0);
  CVMem::Deallocate(second);  // refused: still ours
  EXPECT_EQ(cfg.satelliteStyle.defaultImage.get(), image);
  EXPECT_EQ(cfg.satelliteStyle.defaultImageLength, 8);

  auto* heat = static_cast<unsigned char*>(CVMem::Allocate(4, __FILE__, __LINE__));
  tagQVDEResDefault heatRecord{heat, 4};
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_HEM_RES_DEFAULT, &heatRecord, nullptr), 1);
  EXPECT_EQ(cfg.heatMap.defaultImage.get(), heat);

  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_DIRCITY_UPDATE, nullptr, nullptr), 1);  // nothing to install
  EXPECT_EQ(cfg.OnCommand(105, nullptr, nullptr), 0);
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_THEME_IMPORT, nullptr, nullptr), 0);
}

TEST_F(DataCfg, ThemeImportRecordsStylesAndPacks) {
  ASSERT_EQ(InitAll(cfg), 1);
  int mode = 2;
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_THEME_IMPORT, &mode, nullptr), 0);  // no theme folder
  Write("res/mode_2/night.sty",
        dg::pb::SceneMessage().head(dg::pb::HeadMessage().version(14)).encode());
  dg::RawPackOptions options;
  options.version = 23;
  Write("res/mode_2/night.rs", dg::raw_resource_pack("", dg::Bytes(20, 1), options));
  Write("res/mode_2/readme.txt", std::string("text"));
  ASSERT_EQ(cfg.OnCommand(QVDE_ACTION_THEME_IMPORT, &mode, nullptr), 1);
  ASSERT_EQ(cfg.version.localAssets.GetSize(), 2);
  int local = 0, latest = 0;
  ASSERT_EQ(cfg.version.GetAssetVersion(CVString("mode_2/night.sty"), local, latest), 1);
  EXPECT_EQ(local, 14);
  ASSERT_EQ(cfg.version.GetAssetVersion(CVString("mode_2/night.rs"), local, latest), 1);
  EXPECT_EQ(local, 23);
  const std::string saved = Read("cfg/DVVersion.cfg");
  EXPECT_NE(saved.find("{\"path\":\"mode_2/night.rs\",\"version\":23}"), std::string::npos);

  // A pack that cannot be opened: nothing is recorded.
  fs::create_directories(Path("res/mode_3"));
  Write("res/mode_3/day.sty",
        dg::pb::SceneMessage().head(dg::pb::HeadMessage().version(1)).encode());
  fs::create_symlink(Path("res/missing.rs"), Path("res/mode_3/day.rs"));
  mode = 3;
  EXPECT_EQ(cfg.OnCommand(QVDE_ACTION_THEME_IMPORT, &mode, nullptr), 0);
  EXPECT_EQ(cfg.version.localAssets.GetSize(), 2);
  EXPECT_EQ(Read("cfg/DVVersion.cfg"), saved);
}

TEST_F(DataCfg, IndoorSwapKeepsTheOfflineRecords) {
  ASSERT_EQ(InitAll(cfg), 1);
  CQVDCUserdatRecord record;
  record.local.cityId = 77;
  record.local.packageName = "mall";
  ASSERT_EQ(cfg.lockIDRCfg(), 1);
  CQVDCIDRCfg* old = cfg.getIDRCfg();
  old->offlineRecords.Add(record);
  old->offlineDirectory = Dir() + "idr/offline/";
  old->secondPath = "second";
  ASSERT_EQ(cfg.unlockIDRCfg(), 1);

  dg::NamedArea area;
  area.id = 5;
  area.name = "Mall";
  area.bound = {0, 0, 10, 10};
  Write("idr/DVIndoor.cfg_svc", dg::indoor_file({area}, 3));
  ASSERT_EQ(cfg.lockIDRCfg(), 1);
  EXPECT_EQ(cfg.getIDRCfg()->Update(), 1);
  CQVDCIDRCfg* now = cfg.getIDRCfg();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->areas.GetSize(), 1);
  ASSERT_EQ(now->offlineRecords.GetSize(), 1);
  EXPECT_EQ(now->offlineRecords[0].local.cityId, 77);
  EXPECT_EQ(now->secondPath.Compare("second"), 0);
  fs::create_directories(Path("idr/offline"));
  ASSERT_EQ(now->SaveVMPConfige(), 1);
  cfg.unlockIDRCfg();

  const std::string saved = Read("idr/offline/DVUserdat.cfg");
  ASSERT_GE(saved.size(), 6u);
  EXPECT_EQ(saved.substr(0, 4), "[\r\n{");
  EXPECT_EQ(saved.substr(saved.size() - 6), std::string(" }\r\n]\0", 6));
  EXPECT_NE(saved.find("\"lp\":\"mall\""), std::string::npos);
}

}  // namespace
}  // namespace config_test
