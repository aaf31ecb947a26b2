// The vector map's offline store against the map-data server: the version
// missions it queues at start, the directory, hot-city and asset files their
// replies bring, the start-up check of the user records, and the offline
// cities end to end through the data-engine facade (add, download, import,
// tiles from the installed package, update by a patch).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/CQVDCUserdat.h"
#include "engine/config/DataFolderLock.h"
#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/offline/CQVMDDataVMP.h"
#include "engine/data/offline/CQVMDOfflineNet.h"
#include "engine/data/tests/folder_holder.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/data/tests/served_world.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/system/system_settings.h"
#include "platform/base/log.h"
#include "tools/datagen/patch.h"
#include "tools/datagen/service_replies.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CQVMDDataVMP;
using _korva_vi::CVString;
using Message = std::pair<unsigned, int>;

constexpr int kBeijing = 131;
constexpr int kShanghai = 289;

using data_test::ReadFile;

class OfflineStoreMissions : public data_test::OfflineServedWorld {
 protected:
  void SetUp() override {
    OfflineServedWorld::SetUp();
    if (HasFatalFailure()) return;
    m_root = (m_dir / "data").string() + "/";
    m_offlineDir = m_root + "vmp/";
    fs::create_directories(m_root + "sty/mode_1");
    _korva_vi::g_bHasOffPackage = 0;
  }

  void TearDown() override {
    m_store.reset();
    OfflineServedWorld::TearDown();
  }

  // A store made once the registry and the socket thread run (its clients
  // come from the pool when it is made).
  int StartStore() {
    m_store = std::make_unique<CQVMDDataVMP>();
    return m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16);
  }

  // The world's city directory with each city's package size, as file
  // `path` (the served one and ours are the same then).
  void WriteDirectory(const std::string& path) {
    dg::WorldSpec world = dg::demo_world();
    std::vector<dg::DirectoryCity> cities;
    for (const dg::WorldCity& c : world.cities) {
      dg::DirectoryCity d = c.directory;
      d.map_size = static_cast<int>(
          ReadFile(m_dir / "world/packages" / (std::to_string(d.id) + ".dat")).size());
      cities.push_back(d);
    }
    const auto file = dg::directory_file(cities, 3000, 1);
    ASSERT_TRUE(file.has_value());
    std::string error;
    ASSERT_TRUE(dg::write_file(path, *file, &error)) << error;
  }
  void LoadDirectory() {
    WriteDirectory(m_cfgRoot + "DVDirectory.cfg");
    ASSERT_EQ(m_cfg.directory.Init(Str(m_cfgRoot)), 1);
  }

  // The saved and the latest versions as the world's replies announce them.
  void VersionsOfTheWorld() {
    m_cfg.version.Lock();
    for (auto* v : {&m_cfg.version.local, &m_cfg.version.latest}) {
      v->d = v->c = v->h = v->sc = 1;
      v->gd = v->gc = 0;
    }
    m_cfg.version.Unlock();
  }

  void Put(int id, const std::string& package, int state, int percent) {
    CQVDCUserdatRecord r;
    r.local.cityId = id;
    r.local.packageName = Str(package);
    r.local.state = state;
    r.local.percent = percent;
    r.server = r.local;
    AddRecords(r);
  }
  CQVDCUserdatRecord Record(int id) {
    return m_cfg.userdat.Find(id).value_or(CQVDCUserdatRecord());
  }

  std::vector<std::string> Routes() const {
    std::vector<std::string> out;
    for (const auto& e : m_server->journal()) out.push_back(e.route);
    return out;
  }
  std::size_t Count(const std::string& route) const {
    std::size_t n = 0;
    for (const auto& e : m_server->journal()) n += e.route == route ? 1 : 0;
    return n;
  }
  void WriteWorld(const std::string& relative, const dg::Bytes& bytes) {
    std::string error;
    ASSERT_TRUE(dg::write_file((m_dir / "world" / relative).string(), bytes, &error)) << error;
  }

  std::string m_root, m_offlineDir;
  std::unique_ptr<CQVMDDataVMP> m_store;
};

TEST_F(OfflineStoreMissions, TheVersionRepliesBringTheDirectoryAndHotCitiesThatChanged) {
  std::unique_ptr<CQVMDDataVMP> store = std::make_unique<CQVMDDataVMP>();
  ASSERT_EQ(store->CheckMapMission(&m_cfg), 1);
  EXPECT_EQ(_korva_vi::g_bHasOffPackage.load(), 0) << "no user city";
  m_store = std::move(store);
  ASSERT_EQ(m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16), 1);
  ASSERT_TRUE(Eventually([&] { return Count("version") == 1; }));
  // Both changed directory files come first, then the version check.
  EXPECT_EQ(Routes(), (std::vector<std::string>{"vVer", "vFile", "vFile", "version"}));
  m_cfg.version.Lock();
  EXPECT_EQ(m_cfg.version.local.c, 1);
  EXPECT_EQ(m_cfg.version.local.h, 1);
  EXPECT_EQ(m_cfg.version.local.sc, 1);
  m_cfg.version.Unlock();
  {
    _korva_vi::CVMutexGuard lock(m_cfg.directory.lock);
    EXPECT_NE(m_cfg.directory.GetAt(kBeijing), nullptr) << "the served directory was installed";
  }
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{4, -1}})) << "no city to refresh";

  // With a user city its id goes with the next request.
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_INSTALLED, 100);
  ASSERT_EQ(m_store->CheckMapMission(&m_cfg), 1);
  EXPECT_EQ(_korva_vi::g_bHasOffPackage.load(), 1);
  // Started here, or by the end of the request still running.
  m_store->Request();
  ASSERT_TRUE(Eventually([&] { return Count("version") == 2; }));
  const auto journal = m_server->journal();
  const auto vVer = std::find_if(journal.rbegin(), journal.rend(),
                                 [](const auto& e) { return e.route == "vVer"; });
  ASSERT_NE(vVer, journal.rend());
  EXPECT_EQ(data_test::Param(*vVer, "c"), std::to_string(kBeijing));
}

// Versions are buffered whole: one that declares more than the cap, or whose
// bytes pass it without a declared length, is refused before it ends.
TEST_F(OfflineStoreMissions, AVersionReplyPastItsCapIsRefusedBeforeItEnds) {
  korva::map_data_server::Control huge;
  huge.declared_length = 1900000000ull;
  korva::map_data_server::Control chunked;
  chunked.body_size = (16u << 20) + 1;
  chunked.chunks = {*chunked.body_size};
  chunked.hold_between_chunks = true;
  const std::pair<const char*, korva::map_data_server::Control> cases[] = {{"declared", huge},
                                                                           {"chunked", chunked}};
  // The clock stands still and neither reply ends: only the refusal can end
  // the first request and start the next mission.
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  korva::log::CapturedLines lines;
  for (const auto& [name, control] : cases) {
    SCOPED_TRACE(name);
    const std::size_t before = Routes().size();
    m_server->set_control("vVer", control);
    std::unique_ptr<CQVMDDataVMP> store = std::make_unique<CQVMDDataVMP>();
    ASSERT_EQ(store->CheckMapMission(&m_cfg), 1);
    m_store = std::move(store);
    ASSERT_EQ(m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16), 1);
    ASSERT_TRUE(Eventually([&] { return Routes().size() >= before + 2; }))
        << "the next mission runs";
    EXPECT_EQ(Routes()[before], "vVer");
    m_store.reset();
  }
  _korva_vi::VSetTickSource(nullptr);
  // Said once for the server, however often it happens.
  int said = 0;
  for (const std::string& line : lines.lines())
    said += line.find("the offline map version service at http://127.0.0.1:" +
                      std::to_string(m_server->port()) + " sent a reply too large to take") !=
            std::string::npos;
  EXPECT_EQ(said, 1) << ::testing::PrintToString(lines.lines());
}

TEST_F(OfflineStoreMissions, EqualVersionsRewriteNothingButTheCitiesAreStillRefreshed) {
  LoadDirectory();
  VersionsOfTheWorld();
  fs::remove(m_cfgRoot + "DVVersion.cfg");
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_INSTALLED, 100);
  // The reply offers the directory's version, newer than the installed one.
  EditRecord(kBeijing, [](CQVDCUserdatRecord& r) { r.server.version = 20231201; });
  std::unique_ptr<CQVMDDataVMP> store = std::make_unique<CQVMDDataVMP>();
  ASSERT_EQ(store->CheckMapMission(&m_cfg), 1);
  m_store = std::move(store);
  ASSERT_EQ(m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16), 1);
  ASSERT_TRUE(Eventually([&] { return Count("version") == 1; }));
  EXPECT_EQ(Routes(), (std::vector<std::string>{"vVer", "version"}));
  EXPECT_FALSE(fs::exists(m_cfgRoot + "DVVersion.cfg")) << "the version file was not written";
  EXPECT_EQ(Record(kBeijing).local.updateFlag, 1);
  EXPECT_EQ(Record(kBeijing).local.targetVersion, 20240101);
  const auto seen = m_seen.Settled();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 4u);
}

// Another program holds the data folder when an offline versions reply
// comes: its refresh of the cities waits for the folder, and the store's
// missions meanwhile do not wait for that refresh.
TEST_F(OfflineStoreMissions, ARefreshWaitingForTheDataFolderHoldsUpNoMission) {
  LoadDirectory();
  VersionsOfTheWorld();
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_INSTALLED, 100);
  EditRecord(kBeijing, [](CQVDCUserdatRecord& r) { r.server.version = 20231201; });
  _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::seconds(60));
  struct Restore {
    ~Restore() { _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0)); }
  } restore;
  // The other program's hold: a lock of another opening of the lock file,
  // which the package root less its last two characters names.
  const std::string lockFile = m_offlineRoot.substr(0, m_offlineRoot.size() - 2) + "DVUserdat.lock";
  struct Held {
    int fd = -1;
    void LetGo() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    ~Held() { LetGo(); }
  } other;
  other.fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(other.fd, 0);
  ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
  std::unique_ptr<CQVMDDataVMP> store = std::make_unique<CQVMDDataVMP>();
  ASSERT_EQ(store->CheckMapMission(&m_cfg), 1);
  m_store = std::move(store);
  ASSERT_EQ(m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16), 1);
  // The offline versions reply came; its refresh holds the records' writer
  // mutex while it waits for the folder.
  ASSERT_TRUE(Eventually([&] {
    if (Count("vVer") == 0) return false;
    if (m_cfg.userdat.lock.Lock(0) == 0) return true;
    m_cfg.userdat.lock.Unlock();
    return false;
  }));
  auto asked = std::async(std::launch::async, [&] { return m_store->CheckMapMission(&m_cfg); });
  // A hang guard: waiting, the missions would wait the folder's whole minute.
  EXPECT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the store's missions waited for the refresh";
  other.LetGo();
  EXPECT_EQ(asked.get(), 1);
  // Once the folder is free the refresh is made.
  ASSERT_TRUE(Eventually([&] { return Record(kBeijing).local.updateFlag == 1; }));
  EXPECT_EQ(Record(kBeijing).local.targetVersion, 20240101);
}

TEST_F(OfflineStoreMissions, AssetsAreInstalledAndAnnouncedOnceAfterTheLast) {
  VersionsOfTheWorld();
  // The world's version check lists no asset: nothing is fetched or posted.
  ASSERT_EQ(StartStore(), 1);
  ASSERT_EQ(m_store->CheckMapMission(&m_cfg), 1);
  // Started here, or by the end of the request still running.
  m_store->Request();
  ASSERT_TRUE(Eventually([&] { return Count("version") == 1; }));
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{4, -1}}));

  const dg::Bytes style(300, 7);
  dg::ResourcePackOptions options;
  options.version = 3;
  options.compatibility = 300;
  const dg::Bytes pack = dg::resource_pack({{"point.sty", dg::Bytes(50, 1)}}, options);
  WriteWorld("styles/mode_1/base.sty", dg::style_container(style));
  WriteWorld("resources/mode_1/pack.rs", pack);
  const std::string reply = dg::version_reply({{"mode_1/base.sty", 2}, {"mode_1/pack.rs", 3}});
  WriteWorld("config/version.json", dg::Bytes(reply.begin(), reply.end()));
  m_cfg.version.Lock();
  m_cfg.version.localAssets.Add({1, CVString("mode_1/base.sty")});
  m_cfg.version.Unlock();
  m_seen.Clear();
  ASSERT_EQ(m_store->CheckMapMission(&m_cfg), 1);
  // Started here, or by the end of the request still running.
  m_store->Request();
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDDataVMP::kAssetsUpdated, 0); }));
  EXPECT_EQ(Count("vSty"), 1u);
  EXPECT_EQ(Count("vRes"), 1u);
  EXPECT_EQ(ReadFile(m_root + "sty/mode_1/base.sty"), std::string(style.begin(), style.end()));
  EXPECT_TRUE(fs::exists(m_root + "sty/mode_1/pack.rs_svc")) << "checked, left for the styles";
  int local = 0, latest = 0;
  m_cfg.version.Lock();
  EXPECT_EQ(m_cfg.version.GetAssetVersion(CVString("mode_1/base.sty"), local, latest), 1);
  EXPECT_EQ(local, 2);
  EXPECT_EQ(m_cfg.version.GetAssetVersion(CVString("mode_1/pack.rs"), local, latest), 1);
  EXPECT_EQ(local, 3);
  m_cfg.version.Unlock();
  int thirteens = 0;
  for (const Message& m : m_seen.Settled()) thirteens += m.first == 13 ? 1 : 0;
  EXPECT_EQ(thirteens, 1);
}

// A style service that answers an error, or a file that is no style,
// leaves the map unstyled: each is said once, naming the service and its
// origin only.
TEST_F(OfflineStoreMissions, AFailedOrUnreadableStyleIsLoggedByServiceAndOrigin) {
  VersionsOfTheWorld();
  WriteWorld("styles/mode_1/base.sty", dg::Bytes(300, 7));
  WriteWorld("styles/mode_1/other.sty", dg::Bytes(300, 7));
  const std::string reply = dg::version_reply({{"mode_1/base.sty", 2}, {"mode_1/other.sty", 2}});
  WriteWorld("config/version.json", dg::Bytes(reply.begin(), reply.end()));
  m_cfg.version.Lock();
  m_cfg.version.localAssets.Add({1, CVString("mode_1/base.sty")});
  m_cfg.version.localAssets.Add({1, CVString("mode_1/other.sty")});
  m_cfg.version.Unlock();
  korva::map_data_server::Control failed;
  failed.status = 503;
  failed.ranges = false;
  m_server->set_controls("vSty", {failed, {}});
  korva::log::CapturedLines lines;
  const auto said = [&lines] { return data_test::MapDataLines(lines); };
  ASSERT_EQ(StartStore(), 1);
  ASSERT_EQ(m_store->CheckMapMission(&m_cfg), 1);
  m_store->Request();
  ASSERT_TRUE(Eventually([&] { return said().size() >= 2; }))
      << ::testing::PrintToString(lines.lines());
  EXPECT_EQ(Count("vSty"), 2u);
  const std::string origin = "http://127.0.0.1:" + std::to_string(m_server->port());
  const auto logged = said();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("map style service at " + origin + " answered status 503"),
            std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("map style service at " + origin + " sent a reply that does not parse"),
            std::string::npos)
      << logged[1];
  for (const std::string& line : logged) {
    for (const char* part : {"?", "qt=", "vSty", "base", "other"})
      EXPECT_EQ(line.find(part), std::string::npos) << line;
  }
  EXPECT_FALSE(fs::exists(m_root + "sty/mode_1/other.sty"));
}

TEST_F(OfflineStoreMissions, ABrokenResourcePackIsDroppedAndTheNextAssetStillComes) {
  VersionsOfTheWorld();
  const dg::Bytes style(300, 7);
  dg::ResourcePackOptions options;
  options.compatibility = 300;
  WriteWorld("styles/mode_1/base.sty", dg::style_container(style));
  WriteWorld("resources/mode_1/pack.rs",
             dg::resource_pack({{"point.sty", dg::Bytes(5000, 1)}}, options));
  const std::string reply = dg::version_reply({{"mode_1/pack.rs", 3}, {"mode_1/base.sty", 2}});
  WriteWorld("config/version.json", dg::Bytes(reply.begin(), reply.end()));
  m_cfg.version.Lock();
  m_cfg.version.localAssets.Add({1, CVString("mode_1/base.sty")});
  m_cfg.version.Unlock();
  korva::map_data_server::Control cut;
  cut.close_after = 100;
  m_server->set_control("vRes", cut);
  std::unique_ptr<CQVMDDataVMP> store = std::make_unique<CQVMDDataVMP>();
  ASSERT_NE(store->Client(), nullptr);
  // The broken connection ends the request (no read is tried again).
  store->Client()->SetMaxReadFailedTime(0);
  ASSERT_EQ(store->CheckMapMission(&m_cfg), 1);
  m_store = std::move(store);
  ASSERT_EQ(m_store->Init(Str(m_offlineDir), Str(m_root + "import/"), &m_cfg, &m_buffer, 16), 1);
  ASSERT_TRUE(Eventually([&] {
    return ReadFile(m_root + "sty/mode_1/base.sty") == std::string(style.begin(), style.end());
  }));
  EXPECT_EQ(Count("vRes"), 1u);
  EXPECT_FALSE(fs::exists(m_root + "sty/mode_1/pack.rs_seg")) << "the broken part is deleted";
  EXPECT_FALSE(fs::exists(m_root + "sty/mode_1/pack.rs_svc"));
  for (const Message& m : m_seen.Settled()) EXPECT_NE(m.first, 13u) << "one asset is missing";
}

TEST_F(OfflineStoreMissions, StartUpImportsWholeDownloadsAndParksUnfinishedOnes) {
  LoadDirectory();
  VersionsOfTheWorld();
  const std::string package = ReadFile(m_dir / "world/packages/131.dat");
  std::string error;
  ASSERT_TRUE(dg::write_file(m_offlineDir + "beijing.dat_svc",
                             dg::Bytes(package.begin(), package.end()), &error))
      << error;
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_DOWNLOADED, 100);
  Put(kShanghai, "shanghai", _korva_vi::QVDC_USERDAT_WAITING, 40);
  Put(7, "seven", _korva_vi::QVDC_USERDAT_INSTALLED, 40);
  ASSERT_EQ(StartStore(), 1);
  EXPECT_EQ(Record(kShanghai).local.state, _korva_vi::QVDC_USERDAT_BATCH_SUSPENDED);
  EXPECT_EQ(Record(7).local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
  ASSERT_TRUE(Eventually(
      [&] { return Record(kBeijing).local.state == _korva_vi::QVDC_USERDAT_INSTALLED; }));
  EXPECT_TRUE(Eventually([&] { return ReadFile(m_offlineDir + "beijing.dat") == package; }));

  int flag = 0;
  EXPECT_EQ(m_store->OnCommand(216, &flag, nullptr), 1);
  EXPECT_EQ(m_store->GetUpdateFlag(), 0);
  EXPECT_EQ(m_store->OnCommand(216, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->OnCommand(4711, &flag, nullptr), 0);
  m_store->Release();
  EXPECT_EQ(m_store->GetUpdateFlag(), 1);
}

// A download whose last record changes the records refuse (another program
// holds the data folder past the wait) loses nothing: once the folder is
// let go the next request makes them, in order, and tells the end once;
// a restart instead imports the whole package rather than fetching it
// again. A failure mark is kept the same way.
TEST_F(OfflineStoreMissions, ADownloadsRefusedEndIsMadeLaterOrImportedAtTheStart) {
  enum class Then { kLetGo, kRestart };
  struct Case {
    const char* what;
    std::optional<std::size_t> cut;  // the reply's body cut short: a failure
    Then then;
    int state;         // the record's, once the folder is let go
    unsigned message;  // posted once the record says so
  };
  constexpr unsigned kFinished = 12, kFailed = 10;
  const Case cases[] = {
      {"the end, then the folder let go", std::nullopt, Then::kLetGo,
       _korva_vi::QVDC_USERDAT_DOWNLOADED, kFinished},
      {"the end, then a restart", std::nullopt, Then::kRestart, _korva_vi::QVDC_USERDAT_INSTALLED,
       0},
      {"a failure, then the folder let go", 200, Then::kLetGo, _korva_vi::QVDC_USERDAT_NET_FAILED,
       kFailed},
  };
  LoadDirectory();
  VersionsOfTheWorld();
  const std::string package = ReadFile(m_dir / "world/packages/131.dat");
  struct Restore {
    ~Restore() { _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0)); }
  } restore;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m_store.reset();
    ClearRecords();
    for (const char* city : {"beijing", "shanghai"}) {
      for (const char* suffix : {".dat", ".dat_svc", ".dat_seg"}) {
        fs::remove(m_offlineDir + city + suffix);
      }
    }
    ASSERT_EQ(StartStore(), 1);
    _korva_vi::CQVMDOfflineNet& net = m_store->Offline().Net();
    // The requests for a city's map package so far.
    const auto asked = [&](int id) {
      std::size_t n = 0;
      for (const auto& e : m_server->journal()) {
        n += e.route == "vCity" && data_test::Param(e, "c") == std::to_string(id) ? 1 : 0;
      }
      return n;
    };
    const std::size_t fetched = asked(kBeijing);
    if (k.cut) {
      mds::Control cut;
      cut.body_size = k.cut;
      m_server->set_control("vCity", cut);
    }
    // Added (state 2) while downloads wait, so that they start only once
    // the other program holds the folder; Shanghai's download starts once
    // Beijing's end was made or refused.
    ASSERT_EQ(net.OnOfflineReqSuspend(), 1);
    for (int city : {kBeijing, kShanghai}) {
      ASSERT_EQ(m_store->OnCommand(202, &city, nullptr), 1);
    }
    ASSERT_EQ(Record(kBeijing).local.state, _korva_vi::QVDC_USERDAT_WAITING);
    const std::size_t next = asked(kShanghai);
    m_seen.Settled();
    m_seen.Clear();

    _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(200));
    data_test::FolderHolder other(m_offlineDir);
    ASSERT_TRUE(other.Held());
    ASSERT_EQ(net.OnOfflineReqResume(), 1);
    ASSERT_TRUE(Eventually([&] { return asked(kShanghai) > next; }));
    EXPECT_EQ(Record(kBeijing).local.state, _korva_vi::QVDC_USERDAT_WAITING)
        << "nothing can be written while the folder is held";
    if (!k.cut) EXPECT_EQ(ReadFile(m_offlineDir + "beijing.dat_svc"), package);

    if (k.then == Then::kRestart) m_store.reset();
    other.LetGo();
    _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0));
    if (k.then == Then::kRestart) {
      ASSERT_EQ(StartStore(), 1);
    } else {
      m_store->Offline().Net().Request();
    }
    ASSERT_TRUE(Eventually([&] { return Record(kBeijing).local.state == k.state; }))
        << Record(kBeijing).local.state;
    if (k.then == Then::kRestart) {
      EXPECT_TRUE(Eventually([&] { return ReadFile(m_offlineDir + "beijing.dat") == package; }));
    }
    EXPECT_EQ(asked(kBeijing), fetched + 1) << "the package is fetched once";
    if (k.message != 0) {
      // Told once: the end's 12 (lParam 0) comes right before its 0 with
      // the city; a failure's 10 carries the city.
      const Message last{k.message == kFinished ? 0u : k.message, kBeijing};
      ASSERT_TRUE(Eventually([&] { return m_seen.Has(last.first, last.second); }));
      const std::vector<Message> seen = m_seen.Settled();
      int told = 0;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        if (k.message == kFinished) {
          told += seen[i] == Message{kFinished, 0} && i + 1 < seen.size() && seen[i + 1] == last;
        } else {
          told += seen[i] == last ? 1 : 0;
        }
      }
      EXPECT_EQ(told, 1);
    }
    m_server->clear_controls("vCity");
  }
}

// ---- end to end through the facade

class OfflineFacade : public OfflineStoreMissions {
 protected:
  void TearDown() override {
    if (m_facade != nullptr) m_facade->Release();
    m_facade = nullptr;
    OfflineStoreMissions::TearDown();
  }

  // The facade on our folders, with the world's directory and versions, so
  // that its start fetches only the two version replies.
  void StartFacade() {
    WriteDirectory(m_cfgRoot + "DVDirectory.cfg");
    dg::VersionValues versions;
    versions.d = versions.c = versions.h = versions.sc = 1;
    const auto file = dg::version_file(versions, {});
    ASSERT_TRUE(file.has_value());
    std::string error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVVersion.cfg", *file, &error)) << error;
    void* out = nullptr;
    ASSERT_EQ(_korva_vi::IVMapDataengineFactory::CreateInstance(
                  CVString(_korva_vi::kMapDataEngineInterface), &out),
              0);
    m_facade =
        static_cast<_korva_vi::CQVDEQuery*>(static_cast<_korva_vi::IVMapDataengineInterface*>(out));
    const CVString import = Str(m_root + "import/");
    ASSERT_EQ(m_facade->Init(Str(m_cfgRoot), Str(m_root + "sty/"), Str(m_root + "idr/"),
                             Str(m_offlineRoot), Str(m_tmpRoot), import, import, {1080, 1920}, 2,
                             20971520, 52428800, 5242880, 52428800),
              1);
    ASSERT_TRUE(Eventually([&] { return Count("version") == 1; }));
    EXPECT_EQ(Routes(), (std::vector<std::string>{"vVer", "version"}));
  }

  int Command(int action, int value, void** out = nullptr) {
    return m_facade->OnCommand(action, &value, out);
  }
  int State(int id) {
    CQVDCUserdatRecord record;
    void* out = &record;
    if (Command(201, id, &out) != 1) return -100;
    return record.local.state;
  }
  // Adds Beijing, waits for its download and imports it.
  void Install() {
    ASSERT_EQ(Command(202, kBeijing), 1);
    ASSERT_TRUE(Eventually([&] { return State(kBeijing) == _korva_vi::QVDC_USERDAT_DOWNLOADED; }))
        << State(kBeijing);
    int deleteFailed = 0;
    void* out = &deleteFailed;
    ASSERT_EQ(Command(210, 0, &out), 1);
    ASSERT_TRUE(Eventually([&] { return State(kBeijing) == _korva_vi::QVDC_USERDAT_INSTALLED; }))
        << State(kBeijing);
    // The record is saved before the package moves into place.
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_offlineDir + "beijing.dat"); }));
  }
  CQVMDDataVMP& Store() {
    auto* map = dynamic_cast<_korva_vi::CQVDEDataMap*>(m_facade->GetMap());
    return map->Dataset().GetDataVMP();
  }

  _korva_vi::CQVDEQuery* m_facade = nullptr;
};

TEST_F(OfflineFacade, AnAddedCityIsDownloadedInstalledAndServedWithoutTheServer) {
  StartFacade();
  Install();
  EXPECT_EQ(ReadFile(m_offlineDir + "beijing.dat"), ReadFile(m_dir / "world/packages/131.dat"));
  EXPECT_EQ(Count("vCity"), 1u);
  m_server->stop();
  m_server.reset();

  _korva_vi::tagQuadrangle view = data_test::Quad(View(2, 2));
  _korva_vi::CVArray<_korva_vi::CQVDBID> ids;
  ASSERT_EQ(m_facade->GetIDSet(1, 18, &view, ids, 0, nullptr, 0, nullptr), 1);
  int withLayers = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    _korva_vi::CQVDBEntiySet* set = m_facade->GetBacks(1, &ids[i], 1, nullptr);
    if (set != nullptr && set->GetData()[0]->layers.GetSize() > 0) ++withLayers;
  }
  EXPECT_GT(withLayers, 0) << "tiles from the installed package";
}

TEST_F(OfflineFacade, ANewerVersionIsFetchedAsAPatchAndMergedIntoThePackage) {
  dg::Package old, next;
  std::string error;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kBeijing, 20240101), old, &error))
      << error;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kBeijing, 20240601), next, &error))
      << error;
  WriteWorld("packages/131.dat", old.file);
  StartFacade();
  Install();
  ASSERT_EQ(ReadFile(m_offlineDir + "beijing.dat"), std::string(old.file.begin(), old.file.end()));

  // The server now offers the next version, as a patch of the installed one.
  dg::Bytes patch;
  ASSERT_TRUE(dg::build_patch(old, next, {}, patch, &error)) << error;
  WriteWorld("packages/131.dat", patch);
  dg::OfflineDataVersions versions;
  versions.dat = versions.cdx = versions.hot = 1;
  dg::OfflineCityVersion v;
  v.city_id = kBeijing;
  v.version = 20240601;
  v.size = v.dst_size = static_cast<int>(patch.size());
  versions.cities.push_back(v);
  WriteWorld("replies/vVer.bin",
             dg::offline_version_reply(dg::offline_data_reply(versions), dg::search_reply(1, {})));
  m_seen.Clear();
  ASSERT_EQ(Store().CheckMapMission(m_facade->GetDataCfg()), 1);
  Store().Request();
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(4, 0) || m_seen.Has(4, -1); }));
  EXPECT_FALSE(m_seen.Has(4, -1)) << "the record was marked for the update";

  ASSERT_EQ(Command(205, kBeijing), 1);
  ASSERT_TRUE(Eventually([&] { return State(kBeijing) == _korva_vi::QVDC_USERDAT_DOWNLOADED; }))
      << State(kBeijing);
  int deleteFailed = 0;
  void* out = &deleteFailed;
  ASSERT_EQ(Command(210, 0, &out), 1);
  ASSERT_TRUE(Eventually([&] {
    return ReadFile(m_offlineDir + "beijing.dat") ==
           std::string(next.file.begin(), next.file.end());
  })) << State(kBeijing);
  ASSERT_TRUE(Eventually([&] { return State(kBeijing) == _korva_vi::QVDC_USERDAT_INSTALLED; }));
  CQVDCUserdatRecord record;
  out = &record;
  ASSERT_EQ(Command(201, kBeijing, &out), 1);
  EXPECT_EQ(record.local.version, 20240601);
  EXPECT_EQ(Count("vCity"), 2u);
}

}  // namespace
