// The public offline-map interface end to end: the real bridge, the map
// control the map-view manager creates for it and the real offline engine,
// with the map-data server serving a datagen world's hot-city list and city
// packages. The data folders are the test's own Documents folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/offline/CQVMDDataVMP.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/data/tests/served_world.h"
#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/system/tests/small_volume.h"
#include "engine/map/VMapControl.h"
#include "mapsdk/offline/LocalMap.h"
#include "mapsdk/offline/LocalMapImport.h"
#include "mapsdk/offline/OfflineHostProbe.h"
#include "mapsdk/offline/QRVOfflineMap.h"
#include "mapsdk/view/QRMapViewManager.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/device/device.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/service_replies.h"
#include "tools/datagen/zip_writer.h"
#include "tools/file-faults/file_faults.h"
#include "platform/ui/screen.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;

constexpr int kBeijing = 131;
constexpr int kShanghai = 289;
constexpr int kLangfang = 340;  // listed in the province; no package served
constexpr int kProvince = 900;
constexpr int kLangfangSize = 555;

class Events final : public QRVOfflineMapDelegate {
 public:
  void onGetOfflineMapState(int type, int state) override { heard.push_back({type, state}); }
  int count(int type) const {
    return static_cast<int>(
        std::count_if(heard.begin(), heard.end(), [&](const auto& e) { return e.first == type; }));
  }
  std::vector<std::pair<int, int>> heard;
};

class OfflineMapServed : public data_test::OfflineServedWorld {
 protected:
  static void SetUpTestSuite() { _korva_vi::CVCMMap::GlobalInit(); }

  void SetUp() override {
    OfflineServedWorld::SetUp();
    if (HasFatalFailure()) return;
    korva::Device::current().setAvailableDiskSpace(1e12);
    manager().resetForTesting();
    m_docs = korva::paths::documents();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_docs, ec)) fs::remove_all(e.path(), ec);
    WriteConfiguration();
    if (HasFatalFailure()) return;
    // Resuming after a network error asks the map-data server's host.
    ASSERT_TRUE(SetOfflineProbeOrigin("http://127.0.0.1:" + std::to_string(m_server->port())));
    m_offline = QRVOfflineMap::create();
    ASSERT_NE(nullptr, m_offline);
    m_events = std::make_shared<Events>();
    m_offline->setDelegate(m_events);
  }

  void TearDown() override {
    if (m_scale) SetNativeScale(*m_scale);
    m_offline.reset();
    EXPECT_EQ(nullptr, _korva_framework::CVMapControl::SharedDataEngine())
        << "the bridge released the control it made";
    manager().resetForTesting();
    SetOfflineProbeOrigin("");
    korva::Device::current().setAvailableDiskSpace(std::nullopt);
    korva::RunLoop::main()->runUntilIdle();
    OfflineServedWorld::TearDown();
  }

  static QRMapViewManager& manager() { return QRMapViewManager::sharedInstance(); }

  // The directory (a province of Beijing and Langfang, and Shanghai), the
  // search directory and versions matching the world's, except the hot-city
  // list, which the engine fetches from the server at its start.
  void WriteConfiguration() {
    const dg::WorldSpec world = dg::demo_world();
    const auto packaged = [&](int id) {
      for (const dg::WorldCity& c : world.cities) {
        if (c.directory.id != id) continue;
        dg::DirectoryCity d = c.directory;
        d.map_size = static_cast<int>(PackageSize(id));
        return d;
      }
      ADD_FAILURE() << "no world city " << id;
      return dg::DirectoryCity{};
    };
    const dg::DirectoryCity beijing = packaged(kBeijing);
    dg::DirectoryCity langfang;
    langfang.id = kLangfang;
    langfang.name = "Langfang";
    langfang.pinyin = "langfang";
    langfang.level = 11;
    langfang.bound = {beijing.bound.right, beijing.bound.bottom, beijing.bound.right + 70000,
                      beijing.bound.top};
    langfang.x = langfang.bound.left + 35000;
    langfang.y = beijing.y;
    langfang.map_size = kLangfangSize;
    dg::DirectoryCity province;
    province.id = kProvince;
    province.name = "Huabei";
    province.pinyin = "huabei";
    province.city_class = 1;
    province.bound = {beijing.bound.left, beijing.bound.bottom, langfang.bound.right,
                      beijing.bound.top};
    province.x = beijing.x;
    province.y = beijing.y;
    province.children = {beijing, langfang};
    const auto directory = dg::directory_file({province, packaged(kShanghai)}, 3000, 1);
    ASSERT_TRUE(directory.has_value());
    dg::VersionValues versions;
    versions.d = versions.c = versions.sc = 1;
    versions.h = 0;
    const auto version = dg::version_file(versions, {});
    ASSERT_TRUE(version.has_value());
    const std::string cfg = (m_docs / "cfg/a/").string();
    std::string error;
    ASSERT_TRUE(dg::write_file(cfg + "DVDirectory.cfg", *directory, &error)) << error;
    ASSERT_TRUE(dg::write_file(cfg + "DVSDirectory.cfg", dg::search_directory_file({}, 1), &error))
        << error;
    ASSERT_TRUE(dg::write_file(cfg + "DVVersion.cfg", *version, &error)) << error;
  }

  std::uintmax_t PackageSize(int id) const {
    return fs::file_size(m_dir / "world/packages" / (std::to_string(id) + ".dat"));
  }

  int Status(int id) {
    const auto one = m_offline->getUpdateInfo(id);
    return one ? one->status : -100;
  }

  bool Reaches(int id, int status) {
    return Eventually([&] { return Status(id) == status; });
  }

  // Offers the next version of both packages in the world's offline-version
  // reply and has the engine check it now.
  void OfferNewerPackages() {
    dg::OfflineDataVersions versions;
    versions.dat = versions.cdx = versions.hot = 1;
    for (const dg::WorldCity& city : dg::demo_world().cities) {
      const int id = city.directory.id;
      if (id != kBeijing && id != kShanghai) continue;
      dg::OfflineCityVersion v;
      v.city_id = id;
      v.version = city.directory.version + 1;
      v.size = static_cast<int>(PackageSize(id)) + 100;
      versions.cities.push_back(v);
    }
    std::string error;
    ASSERT_TRUE(dg::write_file(
        (m_dir / "world/replies/vVer.bin").string(),
        dg::offline_version_reply(dg::offline_data_reply(versions), dg::search_reply(1, {})),
        &error))
        << error;
    auto* facade =
        static_cast<_korva_vi::CQVDEQuery*>(_korva_framework::CVMapControl::SharedDataEngine());
    ASSERT_NE(nullptr, facade);
    auto* map = dynamic_cast<_korva_vi::CQVDEDataMap*>(facade->GetMap());
    ASSERT_NE(nullptr, map);
    _korva_vi::CQVMDDataVMP& store = map->Dataset().GetDataVMP();
    ASSERT_EQ(1, store.CheckMapMission(facade->GetDataCfg()));
    store.Request();
  }

  static void SetNativeScale(double native) {
    auto& screen = korva::ui::Screen::main();
    screen.setScale(native);
    screen.setNativeScale(native);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }

  // Starts the download of `city` with its package held by the server: the
  // city stays at state 1 until the server is released.
  void HoldDownload(int city) {
    mds::Control hold;
    hold.hold = true;
    m_server->set_control("vCity", hold);
    ASSERT_TRUE(m_offline->start(city));
    ASSERT_TRUE(Reaches(city, 1)) << Status(city);
    ASSERT_TRUE(m_server->wait_for(false, [](const auto& j) { return j.held >= 1; }));
  }

  // The engine's import judges the copies it finds as files that hold
  // still: one that fails its check is refused at once, not put off for
  // the settle time a file still being written gets.
  void JudgeCopiesAtOnce() {
    auto* facade =
        static_cast<_korva_vi::CQVDEQuery*>(_korva_framework::CVMapControl::SharedDataEngine());
    ASSERT_NE(nullptr, facade);
    auto* map = dynamic_cast<_korva_vi::CQVDEDataMap*>(facade->GetMap());
    ASSERT_NE(nullptr, map);
    map->Dataset().GetDataVMP().Offline().Import().SetSettleTime(std::chrono::milliseconds(0));
  }

  // A device of screen scale 2, whose packages are those under "/h/".
  void UseHighResolutionScreen() {
    m_scale = korva::ui::Screen::main().nativeScale();
    SetNativeScale(2);
  }

  // The package of a world city, or Langfang's block package.
  dg::Bytes Package(int id) {
    if (id == kLangfang) {
      dg::Package package;
      std::string error;
      EXPECT_TRUE(dg::build_package(data_test::BlockCityPackage(kLangfang, 1), package, &error))
          << error;
      return package.file;
    }
    const std::string bytes =
        data_test::ReadFile(m_dir / "world/packages" / (std::to_string(id) + ".dat"));
    return dg::Bytes(bytes.begin(), bytes.end());
  }

  // A zip of a city's package as users copy it into Documents: the package
  // file named after the city's pinyin under "vmp/h/".
  void CopyZip(const std::string& zip, const std::string& pinyin, const dg::Bytes& package) {
    std::string error;
    ASSERT_TRUE(dg::write_zip((m_docs / zip).string(),
                              dg::offline_zip_entries(pinyin, package, std::nullopt, "vmp/h/"),
                              &error))
        << error;
  }

  std::vector<std::string> ZipsInDocuments() const {
    std::vector<std::string> zips;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_docs, ec)) {
      if (e.path().extension() == ".zip") zips.push_back(e.path().filename().string());
    }
    return zips;
  }

  // The lparams of the importer's messages (offline type 3) so far.
  std::vector<int> ImportMessages() {
    std::vector<int> out;
    for (const auto& [type, lparam] : m_seen.Settled()) {
      if (type == 3) out.push_back(lparam);
    }
    return out;
  }

  std::vector<std::pair<int, int>> ImportEvents() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : m_events->heard) {
      if (e.first != 0 && e.first != 4) out.push_back(e);
    }
    return out;
  }

  // Runs one import of what Documents holds through the public interface and
  // waits until the engine has scanned what it let out and the importer has
  // ended.
  void Import() {
    m_seen.Clear();
    LocalMapImporting* importer = m_offline->bridge()->localMapImport();
    ASSERT_NE(nullptr, importer);
    ASSERT_TRUE(m_offline->importLocalMap());
    ASSERT_TRUE(Eventually([&] {
      const auto seen = m_seen.Seen();
      return !importer->importRunning() &&
             std::any_of(seen.begin(), seen.end(), [](const auto& m) { return m.first == 6; });
    }));
    m_seen.Settled();
  }

  // Installs Beijing from a genuine zip.
  void InstallBeijing() {
    CopyZip("beijing.zip", "beijing", Package(kBeijing));
    ASSERT_FALSE(HasFatalFailure());
    Import();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(4, Status(kBeijing));
    ASSERT_FALSE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "taken in";
  }

  // What the user had: the engine's installed package, records and directory.
  std::vector<std::string> UserFiles() const {
    std::vector<std::string> out;
    for (const char* name : {"vmp/beijing.dat", "vmp/DVUserdat.cfg", "cfg/a/DVDirectory.cfg"}) {
      out.push_back(data_test::ReadFile(m_docs / name));
      EXPECT_FALSE(out.back().empty()) << name;
    }
    return out;
  }

  void ExpectBeijingInstalled() {
    const auto beijing = m_offline->getUpdateInfo(kBeijing);
    ASSERT_TRUE(beijing.has_value());
    EXPECT_EQ(4, beijing->status);
    EXPECT_EQ(100, beijing->ratio);
  }

  // A zip of Beijing's package (and search data "beijing.poi" holding
  // `search`, with "evil.p" beside it) at `path` below Documents.
  void WriteBeijingZip(const std::string& path, const dg::Bytes& package,
                       const std::optional<std::string>& search) {
    std::vector<dg::ZipEntry> entries = dg::offline_zip_entries(
        "beijing", package, search ? std::optional<dg::Bytes>(dg::to_bytes(*search)) : std::nullopt,
        "vmp/h/");
    if (search) {
      dg::ZipEntry e;
      e.name = "vmp/h/evil.p";
      e.data = dg::to_bytes(*search);
      entries.push_back(e);
    }
    std::string error;
    ASSERT_TRUE(dg::write_zip((m_docs / path).string(), entries, &error)) << error;
  }

  // A file that claims to be `genuine`: its head (the stored digest) and its
  // size, and junk for the rest.
  static dg::Bytes Forged(const dg::Bytes& genuine) {
    dg::Bytes forged = genuine;
    std::fill(forged.begin() + 32, forged.end(), 'x');
    return forged;
  }

  // Beijing's installed search data, by file name.
  std::map<std::string, std::string> SearchData() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(m_docs / "vmp/search/beijing", ec)) {
      files[e.path().filename().string()] = data_test::ReadFile(e.path());
    }
    return files;
  }

  // The folder Beijing's record names for its search data ("lgdir").
  std::string BeijingSearchFolder() const {
    const std::string records = data_test::ReadFile(m_docs / "vmp/DVUserdat.cfg");
    const std::string key = "\"lgdir\":\"";
    const std::size_t at = records.find(key);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return records.substr(from, records.find('"', from) - from);
  }

  std::optional<double> m_scale;
  fs::path m_docs;
  std::shared_ptr<QRVOfflineMap> m_offline;
  std::shared_ptr<Events> m_events;
};

TEST_F(OfflineMapServed, ListsDownloadsPausesAndResumesCities) {
  // The hot-city list comes from the server after the engine's start.
  std::optional<std::vector<QRVOLSearchRecord>> hot;
  ASSERT_TRUE(Eventually([&] {
    hot = m_offline->getHotCityList();
    return hot && hot->size() == 2;
  }));
  EXPECT_EQ("北京", (*hot)[0].cityName);
  EXPECT_EQ(kShanghai, (*hot)[1].cityID);
  EXPECT_EQ(static_cast<int>(PackageSize(kBeijing)), (*hot)[0].size);
  EXPECT_FALSE((*hot)[0].childCities.has_value());

  const auto all = m_offline->getOfflineCityList();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(2u, all->size());
  const QRVOLSearchRecord& province = (*all)[0];
  EXPECT_EQ(kProvince, province.cityID);
  EXPECT_EQ(1, province.cityType);
  const int sum = static_cast<int>(PackageSize(kBeijing)) + kLangfangSize;
  EXPECT_EQ(sum, province.size);
  ASSERT_TRUE(province.childCities.has_value());
  ASSERT_EQ(3u, province.childCities->size());
  EXPECT_EQ("全省地图", (*province.childCities)[0].cityName);
  EXPECT_EQ(kProvince, (*province.childCities)[0].cityID);
  EXPECT_EQ(sum, (*province.childCities)[0].size);
  EXPECT_EQ(3, (*province.childCities)[0].cityType);
  EXPECT_EQ("北京", (*province.childCities)[1].cityName);
  EXPECT_EQ(kLangfang, (*province.childCities)[2].cityID);
  EXPECT_EQ(kShanghai, (*all)[1].cityID);

  const auto found = m_offline->searchCity(std::string("shang"));
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(1u, found->size());
  EXPECT_EQ("上海", (*found)[0].cityName);
  EXPECT_EQ(0u, m_offline->searchCity(std::string("zz")).value().size());
  EXPECT_FALSE(m_offline->getAllUpdateInfo().has_value());

  // Beijing: added, downloaded, imported; every event names it.
  ASSERT_TRUE(m_offline->start(kBeijing));
  ASSERT_TRUE(Reaches(kBeijing, 4)) << Status(kBeijing);
  EXPECT_FALSE(m_events->heard.empty());
  for (const auto& [type, state] : m_events->heard) {
    EXPECT_EQ(0, type);
    EXPECT_EQ(kBeijing, state);
  }
  const auto list = m_offline->getAllUpdateInfo();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(1u, list->size());
  EXPECT_EQ(kBeijing, (*list)[0].cityID);
  EXPECT_EQ("北京", (*list)[0].cityName);
  EXPECT_EQ(static_cast<int>(PackageSize(kBeijing)), (*list)[0].size);
  EXPECT_EQ(100, (*list)[0].ratio);
  EXPECT_FALSE((*list)[0].update);
  const auto beijing = m_offline->getUpdateInfo(kBeijing);
  ASSERT_TRUE(beijing.has_value());
  EXPECT_NEAR(static_cast<double>(PackageSize(kBeijing)), beijing->size, 1.0);
  EXPECT_FALSE(m_offline->start(kBeijing)) << "finished";
  EXPECT_FALSE(m_offline->pause(kBeijing)) << "finished";

  // Shanghai: its package held by the server, paused, then resumed.
  HoldDownload(kShanghai);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(m_offline->start(kShanghai)) << "downloading";
  ASSERT_TRUE(m_offline->pause(kShanghai));
  ASSERT_TRUE(Reaches(kShanghai, 3)) << Status(kShanghai);

  // A server answering 500: a network error, resumed only while the probed
  // host answers.
  m_server->release();
  mds::Control broken;
  broken.status = 500;
  broken.ranges = false;
  m_server->set_controls("vCity", {broken});
  ASSERT_TRUE(m_offline->start(kShanghai));
  ASSERT_TRUE(Reaches(kShanghai, 6)) << Status(kShanghai);
  m_server->clear_controls("vCity");
  {
    // A port nothing listens on any more.
    const int closed = [] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof a;
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
      ::close(fd);
      return static_cast<int>(ntohs(a.sin_port));
    }();
    ASSERT_TRUE(SetOfflineProbeOrigin("http://127.0.0.1:" + std::to_string(closed)));
    EXPECT_FALSE(m_offline->start(kShanghai));
    EXPECT_EQ(6, Status(kShanghai));
  }
  ASSERT_TRUE(SetOfflineProbeOrigin("http://127.0.0.1:" + std::to_string(m_server->port())));
  ASSERT_TRUE(m_offline->start(kShanghai));
  ASSERT_TRUE(Reaches(kShanghai, 4)) << Status(kShanghai);
  EXPECT_TRUE(std::find(m_events->heard.begin(), m_events->heard.end(),
                        std::pair<int, int>{0, kShanghai}) != m_events->heard.end());
}

TEST_F(OfflineMapServed, NewerPackagesAreReportedOnceAndCitiesAreRemoved) {
  for (int id : {kBeijing, kShanghai}) {
    ASSERT_TRUE(m_offline->start(id));
    ASSERT_TRUE(Reaches(id, 4)) << id << ": " << Status(id);
  }
  m_events->heard.clear();
  OfferNewerPackages();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Eventually([&] { return m_events->count(4) > 0; }));
  // Whatever else the check changes, one event 4 names the city listed
  // last.
  m_seen.Settled();
  korva::RunLoop::main()->runUntilIdle();
  EXPECT_EQ(1, m_events->count(4));
  const auto it = std::find_if(m_events->heard.begin(), m_events->heard.end(),
                               [](const auto& e) { return e.first == 4; });
  EXPECT_EQ(kShanghai, it->second);
  const auto list = m_offline->getAllUpdateInfo();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(2u, list->size());
  for (const QRVOLUpdateElement& city : *list) {
    EXPECT_TRUE(city.update) << city.cityID;
    EXPECT_EQ(static_cast<int>(PackageSize(city.cityID)) + 100, city.serversize) << city.cityID;
  }

  ASSERT_TRUE(m_offline->remove(kBeijing));
  ASSERT_TRUE(Eventually([&] { return !m_offline->getUpdateInfo(kBeijing).has_value(); }));
  ASSERT_EQ(1u, m_offline->getAllUpdateInfo().value().size());
  ASSERT_TRUE(fs::exists(m_docs / "vmp/shanghai.dat"));
  EXPECT_TRUE(m_offline->bridge()->removeAll());
  ASSERT_TRUE(Eventually([&] { return !m_offline->getAllUpdateInfo().has_value(); }));
  EXPECT_FALSE(fs::exists(m_docs / "vmp/shanghai.dat"));
}

TEST_F(OfflineMapServed, CopiedPackagesAreImportedAndBecomeOfflineCities) {
  UseHighResolutionScreen();
  const dg::Bytes beijing = Package(kBeijing);
  const dg::Bytes shanghai = Package(kShanghai);
  const dg::Bytes langfang = Package(kLangfang);
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(beijing.size(), shanghai.size());
  ASSERT_NE(beijing.size(), langfang.size());
  ASSERT_NE(shanghai.size(), langfang.size());
  CopyZip("a.zip", "beijing", beijing);
  CopyZip("b.zip", "shanghai", shanghai);
  CopyZip("c.zip", "langfang", langfang);
  ASSERT_FALSE(HasFatalFailure());

  ASSERT_TRUE(m_offline->importLocalMap());
  ASSERT_TRUE(Eventually([&] {
    const auto events = ImportEvents();
    return !events.empty() && events.back().first == 5;
  }));
  EXPECT_EQ((std::vector<int>{0x10003, 0x20001, 0x20002, 0x20003, 0x30000}), ImportMessages());
  EXPECT_TRUE(m_seen.Has(6, 3)) << "the engine imported all three";
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {5, 3}}),
            ImportEvents());
  EXPECT_TRUE(ZipsInDocuments().empty());

  // The three are offline cities now, their packages where downloaded ones
  // go.
  std::optional<std::vector<QRVOLUpdateElement>> list;
  ASSERT_TRUE(Eventually([&] {
    list = m_offline->getAllUpdateInfo();
    return list && list->size() == 3;
  }));
  for (const QRVOLUpdateElement& city : *list) {
    EXPECT_EQ(4, city.status) << city.cityID;
    EXPECT_EQ(100, city.ratio) << city.cityID;
  }
  for (const char* name : {"beijing", "shanghai", "langfang"}) {
    EXPECT_TRUE(fs::exists(m_docs / "vmp" / (std::string(name) + ".dat"))) << name;
    EXPECT_FALSE(fs::exists(m_docs / "vmp/h" / (std::string(name) + ".dat_svc"))) << name;
  }
  // Nothing more to import.
  m_events->heard.clear();
  ASSERT_TRUE(m_offline->importLocalMap());
  ASSERT_TRUE(Eventually([&] { return !ImportEvents().empty(); }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}}), ImportEvents());
}

// A package the person put at the name the importer lets a copied
// archive's package out at (vmp/h/P.dat_svc), here a newer one than the
// archive holds, is never replaced: the engine's import judges it first
// and installs it, the archive waits in Documents, counted neither imported
// nor failed, with a line, and the next import takes it.
TEST_F(OfflineMapServed, ACopyWaitingAtItsNameGoesBeforeAnArchiveOfItsCity) {
  UseHighResolutionScreen();
  const auto build = [](std::uint32_t version) {
    dg::Package package;
    std::string error;
    EXPECT_TRUE(dg::build_package(data_test::BlockCityPackage(kBeijing, version), package, &error))
        << error;
    return package.file;
  };
  const dg::Bytes newer = build(20240601), older = build(20240101);
  ASSERT_NE(newer, older);
  fs::create_directories(m_docs / "vmp/h");
  std::string error;
  ASSERT_TRUE(dg::write_file((m_docs / "vmp/h/beijing.dat_svc").string(), newer, &error)) << error;
  CopyZip("beijing.zip", "beijing", older);
  ASSERT_FALSE(HasFatalFailure());

  testing::internal::CaptureStdout();
  Import();
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Eventually([&] { return m_events->count(5) == 1; }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {3, 0}, {5, 1}}), ImportEvents());
  EXPECT_EQ((std::vector<int>{0x10001, 0x30000}), ImportMessages());
  EXPECT_NE(printed.find("beijing.zip kept for a later import"), std::string::npos) << printed;
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"),
            std::string(newer.begin(), newer.end()))
      << "the waiting package, judged first";
  EXPECT_FALSE(fs::exists(m_docs / "vmp/h/beijing.dat_svc"));
  EXPECT_EQ(std::vector<std::string>{"beijing.zip"}, ZipsInDocuments());
  ExpectBeijingInstalled();

  // Two ends of engine requests the importer did not ask for: not the
  // app's import's, though its archive still waits.
  const std::vector<std::pair<int, int>> heard = m_events->heard;
  m_seen.Clear();
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(0, m_offline->bridge()->getMapControlForOffline()->OnRecordImport(0, 1));
  }
  ASSERT_TRUE(Eventually([&] {
    const auto seen = m_seen.Seen();
    return std::count(seen.begin(), seen.end(), std::pair<unsigned, int>{6, 0}) == 2;
  }));
  m_seen.Settled();
  EXPECT_EQ(heard, m_events->heard) << "engine-only ends told to the app";

  m_events->heard.clear();
  Import();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Eventually([&] { return m_events->count(5) == 1; }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 0}, {5, 1}}), ImportEvents());
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"),
            std::string(older.begin(), older.end()))
      << "the archive's package, in its turn";
  EXPECT_TRUE(ZipsInDocuments().empty());
  ExpectBeijingInstalled();
}

TEST_F(OfflineMapServed, DestroyingTheInterfaceEndsAWaitingImport) {
  UseHighResolutionScreen();
  CopyZip("a.zip", "beijing", Package(kBeijing));
  ASSERT_FALSE(HasFatalFailure());
  LocalMapImporting* importer = m_offline->bridge()->localMapImport();
  ASSERT_NE(nullptr, importer);
  ASSERT_TRUE(m_offline->importLocalMap());
  EXPECT_FALSE(m_offline->importLocalMap()) << "one runs";
  // The count is posted and the import waits for the answer, which would
  // come from the main queue; the interface goes before it is pumped.
  for (int i = 0; i < 2000 && importer->threadState() != LocalMapImporting::kWaitingForGoAhead;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(LocalMapImporting::kWaitingForGoAhead, importer->threadState());
  m_offline.reset();  // joins the import thread
  EXPECT_EQ((std::vector<int>{0x10001}), ImportMessages());
  EXPECT_FALSE(m_seen.Has(6, 0));
  EXPECT_TRUE(m_events->heard.empty());
  EXPECT_EQ(std::vector<std::string>{"a.zip"}, ZipsInDocuments());
  EXPECT_FALSE(fs::exists(m_docs / "vmp/h/beijing.dat_svc"));
}

// Copied archives are unpacked into the importer's own folder: only the
// package entry and its search data reach Documents, which is the engine's
// data root, and a failing archive leaves nothing of itself behind.
TEST_F(OfflineMapServed, CopiedArchivesCannotReplaceTheEnginesFiles) {
  UseHighResolutionScreen();
  InstallBeijing();
  if (HasFatalFailure()) return;
  const std::vector<std::string> before = UserFiles();
  const auto junk = [](const std::string& name) {
    dg::ZipEntry e;
    e.name = name;
    e.data = dg::Bytes(300, 'x');
    return e;
  };
  dg::ZipEntry damaged = junk("zz/last.bin");
  damaged.declared_crc = 0xDEADBEEFu;
  const std::vector<std::pair<std::string, std::vector<dg::ZipEntry>>> archives = {
      {"evil.zip",
       {junk("vmp/h/zz.dat_svc"), junk("vmp/beijing.dat"), junk("vmp/DVUserdat.cfg"),
        junk("cfg/a/DVDirectory.cfg")}},
      {"evil2.zip", {junk("vmp/h/zy.dat_svc"), junk("vmp/beijing.dat"), damaged}},
  };
  for (const auto& [zip, entries] : archives) {
    SCOPED_TRACE(zip);
    std::string error;
    ASSERT_TRUE(dg::write_zip((m_docs / zip).string(), entries, &error)) << error;
    Import();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(before, UserFiles());
    ExpectBeijingInstalled();
  }
  EXPECT_EQ(std::vector<std::string>{"evil2.zip"}, ZipsInDocuments());
}

// A package refused by the engine's check (another city's under this city's
// name, or junk) leaves the installed city as it was, and the genuine package
// still imports afterwards: while the refused copy is left at its name the
// genuine one waits in its zip, and once it is removed (by the person, whom
// a line tells) the next import takes it.
TEST_F(OfflineMapServed, ARefusedCopyLeavesTheInstalledCityAsItWas) {
  UseHighResolutionScreen();
  InstallBeijing();
  if (HasFatalFailure()) return;
  const std::vector<std::string> before = UserFiles();
  const std::vector<std::pair<const char*, dg::Bytes>> copies = {
      {"Shanghai's package", Package(kShanghai)}, {"300 junk bytes", dg::Bytes(300, 'x')}};
  const fs::path left = m_docs / "vmp/h/beijing.dat_svc";
  for (const auto& [what, bytes] : copies) {
    SCOPED_TRACE(what);
    fs::remove(left);  // the earlier refusal, cleared
    CopyZip("copy.zip", "beijing", bytes);
    ASSERT_FALSE(HasFatalFailure());
    Import();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "refused, left where it was";
    EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"), before[0]);
    ExpectBeijingInstalled();
  }
  CopyZip("beijing.zip", "beijing", Package(kBeijing));
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(std::vector<std::string>{"beijing.zip"}, ZipsInDocuments()) << "waits";
  EXPECT_EQ(data_test::ReadFile(left), std::string(300, 'x')) << "never replaced";
  fs::remove(left);
  Import();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(fs::exists(left)) << "the genuine package imported";
  EXPECT_TRUE(ZipsInDocuments().empty());
  ExpectBeijingInstalled();
}

// Search data in a copied zip take their package's fate: a package the
// engine refuses (junk, or another city's under this city's name) leaves
// the installed city's search data, record and files byte for byte; the
// genuine package brings its search data in, over the old ones, and the
// record names their folder.
TEST_F(OfflineMapServed, ARefusedCopyLeavesTheInstalledCitysSearchDataAsTheyWere) {
  UseHighResolutionScreen();
  const auto copy = [&](const dg::Bytes& package, const std::string& poi,
                        const std::string& extra) {
    std::vector<dg::ZipEntry> entries =
        dg::offline_zip_entries("beijing", package, dg::to_bytes(poi), "vmp/h/");
    dg::ZipEntry e;
    e.name = "vmp/h/" + extra;
    e.data = dg::to_bytes(extra);
    entries.push_back(e);
    std::string error;
    ASSERT_TRUE(dg::write_zip((m_docs / "beijing.zip").string(), entries, &error)) << error;
  };
  const fs::path search = m_docs / "vmp/search/beijing";
  const auto searchFiles = [&] {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(search, ec)) {
      files[e.path().filename().string()] = data_test::ReadFile(e.path());
    }
    return files;
  };
  copy(Package(kBeijing), "OLD-SEARCH", "old.p");
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  ExpectBeijingInstalled();
  ASSERT_EQ(data_test::ReadFile(search / "beijing.poi"), "OLD-SEARCH");
  // The copies below fail their checks the moment the importer lets them
  // out: judged at once here, as files that hold still.
  JudgeCopiesAtOnce();
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> installedSearch = searchFiles();
  const std::vector<std::string> before = UserFiles();
  const std::vector<std::pair<const char*, dg::Bytes>> copies = {
      {"300 junk bytes", dg::Bytes(300, 'x')}, {"Shanghai's package", Package(kShanghai)}};
  for (const auto& [what, bytes] : copies) {
    SCOPED_TRACE(what);
    fs::remove(m_docs / "vmp/h/beijing.dat_svc");  // the earlier refusal, cleared
    copy(bytes, "EVIL-SEARCH", "extra.p");
    ASSERT_FALSE(HasFatalFailure());
    Import();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "refused, left where it was";
    EXPECT_EQ(installedSearch, searchFiles());
    EXPECT_EQ(before, UserFiles());
    EXPECT_FALSE(fs::exists(m_docs / "vmp/beijing.held")) << "dropped with the package";
    ExpectBeijingInstalled();
  }
  fs::remove(m_docs / "vmp/h/beijing.dat_svc");
  copy(Package(kBeijing), "NEW-SEARCH", "new.p");
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  ExpectBeijingInstalled();
  EXPECT_EQ(data_test::ReadFile(search / "beijing.poi"), "NEW-SEARCH");
  EXPECT_EQ(data_test::ReadFile(search / "new.p"), "new.p");
  EXPECT_FALSE(fs::exists(search / "extra.p"));
  EXPECT_NE(data_test::ReadFile(m_docs / "vmp/DVUserdat.cfg")
                .find("\"lgdir\":\"" + search.string() + "/\""),
            std::string::npos);
}

// Search data go in only with the very content they came with: a forged
// file that copies the genuine package's head and size (its stored digest
// and length) never lends them to the genuine package, whichever way the
// two meet. Here in one import: the forged package with its search data as
// the engine's copied archive, the genuine package in an ordinary zip,
// which the engine checks first.
TEST_F(OfflineMapServed, AForgedPackageNeverLendsItsSearchDataToTheGenuineOneInOneImport) {
  UseHighResolutionScreen();
  const dg::Bytes genuine = Package(kBeijing);
  WriteBeijingZip("beijing.zip", genuine, "OLD-SEARCH");
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  ExpectBeijingInstalled();
  const std::map<std::string, std::string> installedSearch = SearchData();
  ASSERT_EQ(installedSearch.at("beijing.poi"), "OLD-SEARCH");
  const std::string searchFolder = BeijingSearchFolder();
  ASSERT_EQ(searchFolder, (m_docs / "vmp/search/beijing/").string());
  const std::vector<std::string> before = UserFiles();

  WriteBeijingZip("vmp/h/beijing.zip_svc", Forged(genuine), "EVIL-SEARCH");
  WriteBeijingZip("beijing.zip", genuine, std::nullopt);
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.zip_svc"))
      << "refused with its package, and kept without the delete flag";
  EXPECT_FALSE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "the genuine package went in";
  ExpectBeijingInstalled();
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"),
            std::string(genuine.begin(), genuine.end()));
  EXPECT_EQ(installedSearch, SearchData());
  EXPECT_EQ(searchFolder, BeijingSearchFolder());
  EXPECT_EQ(before, UserFiles()) << "the same package again: the record as it was";
}

// The same while the city downloads: the forged package is only put off
// and keeps its hold, which the downloaded package must not take.
TEST_F(OfflineMapServed, AForgedPackagePutOffNeverLendsItsSearchDataToTheDownload) {
  UseHighResolutionScreen();
  const dg::Bytes genuine = Package(kBeijing);
  HoldDownload(kBeijing);
  ASSERT_FALSE(HasFatalFailure());
  const std::string searchFolder = BeijingSearchFolder();

  WriteBeijingZip("beijing.zip", Forged(genuine), "EVIL-SEARCH");
  ASSERT_FALSE(HasFatalFailure());
  Import();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "put off";
  EXPECT_TRUE(fs::is_directory(m_docs / "vmp/beijing.held")) << "put off, so still held";

  m_server->clear_controls("vCity");
  m_server->release();
  ASSERT_TRUE(Reaches(kBeijing, 4)) << Status(kBeijing);
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"),
            std::string(genuine.begin(), genuine.end()));
  EXPECT_TRUE(SearchData().empty());
  EXPECT_EQ(searchFolder, BeijingSearchFolder());
  // Dropped by the request that installs the download, just after the
  // record it saves says state 4.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(m_docs / "vmp/beijing.held"); }))
      << "of no use once the city is in";
}

// The same after a run that died between letting the forged package out and
// the engine's scan: the next run's download does not take the hold left.
TEST_F(OfflineMapServed, AHoldLeftByARunThatDiedIsNotTakenByALaterDownload) {
  UseHighResolutionScreen();
  const dg::Bytes genuine = Package(kBeijing);
  WriteBeijingZip("beijing.zip", Forged(genuine), "EVIL-SEARCH");
  ASSERT_FALSE(HasFatalFailure());
  // What the importer leaves before it asks the engine to scan.
  ASSERT_EQ(
      ZipInstallResult::kLetOut,
      ZipInstall((m_docs / "beijing.zip").string(), (m_docs / "").string(), true, nullptr).outcome);
  ASSERT_TRUE(fs::is_directory(m_docs / "vmp/beijing.held"));

  // The next run.
  m_offline.reset();
  manager().resetForTesting();
  m_offline = QRVOfflineMap::create();
  ASSERT_NE(nullptr, m_offline);
  m_offline->setDelegate(m_events);
  ASSERT_TRUE(m_offline->start(kBeijing));
  ASSERT_TRUE(Reaches(kBeijing, 4)) << Status(kBeijing);
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/beijing.dat"),
            std::string(genuine.begin(), genuine.end()));
  EXPECT_TRUE(SearchData().empty());
  EXPECT_EQ(std::string::npos, BeijingSearchFolder().find("search")) << BeijingSearchFolder();
}

// A copied package that fits on the data volume once but not twice waits in
// vmp/h/ for room: nothing installed, the records as they were, and the
// import still ends with events 3 (counting it) and 5; once there is room,
// the next import takes it in, zip or no zip.
TEST_F(OfflineMapServed, ACopyThatFitsOnceButNotTwiceWaitsForRoom) {
  UseHighResolutionScreen();
  // Documents on a small volume of its own, set up anew.
  m_offline.reset();
  korva::RunLoop::main()->runUntilIdle();
  korva_test::SmallVolume volume(m_docs, 16u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  WriteConfiguration();
  ASSERT_FALSE(HasFatalFailure());
  m_offline = QRVOfflineMap::create();
  ASSERT_NE(nullptr, m_offline);
  m_offline->setDelegate(m_events);
  dg::PackageSpec spec = data_test::BlockCityPackage(kLangfang, 1);
  spec.pad_to = 5u << 20;  // zeros: a small zip
  dg::Package package;
  std::string error;
  ASSERT_TRUE(dg::build_package(spec, package, &error)) << error;
  CopyZip("langfang.zip", "langfang", package.file);
  ASSERT_FALSE(HasFatalFailure());
  // Once the package is out of its zip, half a copy's room is left.
  const fs::path filler = m_docs / "filler.bin";
  ASSERT_GT(volume.Free(), package.file.size() * 3 / 2);
  ASSERT_TRUE(dg::write_file(filler.string(),
                             dg::Bytes(volume.Free() - package.file.size() * 3 / 2, 0), &error))
      << error;
  const std::string records = data_test::ReadFile(m_docs / "vmp/DVUserdat.cfg");

  Import();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Eventually([&] { return m_events->count(5) == 1; }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {5, 0}}), ImportEvents());
  EXPECT_EQ(data_test::ReadFile(m_docs / "vmp/h/langfang.dat_svc"),
            std::string(package.file.begin(), package.file.end()))
      << "kept";
  EXPECT_FALSE(fs::exists(m_docs / "vmp/langfang.dat"));
  EXPECT_EQ(records, data_test::ReadFile(m_docs / "vmp/DVUserdat.cfg"));
  EXPECT_TRUE(ZipsInDocuments().empty());

  fs::remove(filler);
  m_events->heard.clear();
  Import();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Eventually([&] { return m_events->count(5) == 1; }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {3, 0}, {5, 1}}), ImportEvents());
  EXPECT_TRUE(Reaches(kLangfang, 4));
  EXPECT_FALSE(fs::exists(m_docs / "vmp/h/langfang.dat_svc"));
  m_offline.reset();
  korva::RunLoop::main()->runUntilIdle();
}

// How imports end while Beijing downloads (so that a copy of its package is
// put off, kept for the imports that follow).
class OfflineImportEnds : public OfflineMapServed {
 protected:
  void HoldBeijingsDownload() {
    UseHighResolutionScreen();
    HoldDownload(kBeijing);
  }
  void ReleaseBeijingsDownload() {
    m_server->clear_controls("vCity");
    m_server->release();
    EXPECT_TRUE(Reaches(kBeijing, 4)) << Status(kBeijing);
  }
  // The import events of one import, a while after it ended: a second end
  // of the same import would be among them.
  std::vector<std::pair<int, int>> EventsOfOneImport() {
    m_events->heard.clear();
    Import();
    if (HasFatalFailure()) return {};
    korva::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(500));
    m_seen.Settled();
    return ImportEvents();
  }
};

// A package the engine refused is reported by the import that brought it,
// not by the imports after it, which still report a package put off.
TEST_F(OfflineImportEnds, ARefusalIsReportedOnceAndAPackagePutOffByEveryImport) {
  HoldBeijingsDownload();
  if (HasFatalFailure()) return;
  JudgeCopiesAtOnce();
  if (HasFatalFailure()) return;
  CopyZip("beijing.zip", "beijing", Package(kBeijing));
  CopyZip("shanghai.zip", "shanghai", dg::Bytes(300, 'x'));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 2}, {2, 1}, {2, 2}, {3, 2}, {5, 0}}),
            EventsOfOneImport());
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {3, 1}, {5, 0}}), EventsOfOneImport())
        << "Beijing's copy put off again, Shanghai's refusal not told again";
    EXPECT_TRUE(fs::exists(m_docs / "vmp/h/shanghai.dat_svc")) << "refused, left where it was";
    EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.dat_svc")) << "put off";
  }
  ReleaseBeijingsDownload();
}

// An archive waiting in the copied-package folder is unpacked and installed
// within the import, which still ends once and counts it among what it
// imported (Beijing's copy waits for its download: failed).
TEST_F(OfflineImportEnds, AnImportThatUnpacksAWaitingArchiveEndsOnce) {
  HoldBeijingsDownload();
  if (HasFatalFailure()) return;
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      (m_docs / "vmp/h/shanghai.zip_svc").string(),
      dg::offline_zip_entries("shanghai", Package(kShanghai), std::nullopt, "vmp/h/"), &error))
      << error;
  CopyZip("beijing.zip", "beijing", Package(kBeijing));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {5, 1}}),
            EventsOfOneImport());
  EXPECT_TRUE(Reaches(kShanghai, 4)) << Status(kShanghai);
  EXPECT_FALSE(fs::exists(m_docs / "vmp/h/shanghai.zip_svc"));
  ReleaseBeijingsDownload();
}

// A package whose digest does not match, let out of a copied zip, is
// refused by the import that took it, once it has held still: reported
// failed by that import and by no later one.
TEST_F(OfflineImportEnds, ABadPackageIsReportedFailedOnce) {
  UseHighResolutionScreen();
  CopyZip("beijing.zip", "beijing", Forged(Package(kBeijing)));
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {5, 0}}),
            EventsOfOneImport());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}}), EventsOfOneImport())
      << "refused, left where it was, not told again";
  EXPECT_TRUE(fs::exists(m_docs / "vmp/h/beijing.dat_svc"));
}

// An import whose archives all wait, behind a file at their package's name
// (here one the engine refused before and left there) or because they
// cannot be read, counts none imported and none failed, yet the app heard
// their count: it ends all the same, with 0 and 0, and a line says why
// each waits.
TEST_F(OfflineImportEnds, AnImportWhoseArchivesAllWaitEndsWithNothingCounted) {
  UseHighResolutionScreen();
  const fs::path zip = m_docs / "beijing.zip";
  const fs::path atName = m_docs / "vmp/h/beijing.dat_svc";
  // Reads of the archive fail, whoever reads it.
  const auto failReads = [&] {
    file_faults::plan().failRead = [zip](int fd) {
      struct stat opened {
      }, named{};
      if (::fstat(fd, &opened) != 0 || ::stat(zip.c_str(), &named) != 0 ||
          opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return false;
      }
      errno = EIO;
      return true;
    };
  };
  const auto refusedAtName = [&] {
    std::string error;
    fs::create_directories(atName.parent_path());
    ASSERT_TRUE(dg::write_file(atName.string(), Forged(Package(kBeijing)), &error)) << error;
    ASSERT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {3, 1}, {5, 0}}), EventsOfOneImport())
        << "refused by an import of its own";
    ASSERT_TRUE(fs::exists(atName)) << "left where it was";
  };
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"a refused file at its package's name", refusedAtName,
       "vmp/h/beijing.dat_svc waits for the engine's verdict"},
      {"reads that fail", failReads,
       "it could not be read (" + std::string(std::strerror(EIO)) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(atName);
    c.setUp();
    if (HasFatalFailure()) break;
    CopyZip("beijing.zip", "beijing", Package(kBeijing));
    testing::internal::CaptureStdout();
    const auto events = EventsOfOneImport();
    const std::string printed = testing::internal::GetCapturedStdout();
    file_faults::plan().failRead = nullptr;
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {3, 0}, {5, 0}}), events);
    EXPECT_NE(printed.find("beijing.zip kept for a later import: " + c.why), std::string::npos)
        << printed;
    EXPECT_EQ(std::vector<std::string>{"beijing.zip"}, ZipsInDocuments());
    fs::remove(zip);
  }
  file_faults::plan().failRead = nullptr;
}

// A download whose package fails its check is refused by the import its
// end starts, with no further call: the city marked failed within seconds
// and the file removed (the download's import has the delete flag); a good
// download installs.
TEST_F(OfflineMapServed, ACorruptDownloadIsRefusedByTheImportItsEndStarted) {
  ASSERT_TRUE(m_offline->start(kBeijing));
  ASSERT_TRUE(Reaches(kBeijing, 4)) << Status(kBeijing);
  // One byte of Shanghai's served package changed: its size stays, its
  // digest no longer matches.
  const fs::path served = m_dir / "world/packages" / (std::to_string(kShanghai) + ".dat");
  std::string bytes = data_test::ReadFile(served);
  ASSERT_GT(bytes.size(), 1024u);
  bytes[bytes.size() / 2] ^= 0x5A;
  std::ofstream(served, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_TRUE(m_offline->start(kShanghai));
  EXPECT_TRUE(Reaches(kShanghai, 5)) << Status(kShanghai);
  EXPECT_FALSE(fs::exists(m_docs / "vmp/shanghai.dat_svc"));
  EXPECT_FALSE(fs::exists(m_docs / "vmp/shanghai.dat"));
  EXPECT_TRUE(fs::exists(m_docs / "vmp/beijing.dat"));
}

// Removing a city answers whether it was removed: with a link in place of
// the package folder nothing is, and the city stays installed.
TEST_F(OfflineMapServed, RemovingACityThatCannotBeRemovedAnswersFalse) {
  UseHighResolutionScreen();
  InstallBeijing();
  if (HasFatalFailure()) return;
  fs::rename(m_docs / "vmp", m_docs / "vmp.real");
  fs::create_directory_symlink("vmp.real", m_docs / "vmp");
  EXPECT_FALSE(m_offline->remove(kBeijing));
  EXPECT_EQ(4, Status(kBeijing));
  EXPECT_TRUE(fs::exists(m_docs / "vmp.real/beijing.dat"));
  fs::remove(m_docs / "vmp");
  fs::rename(m_docs / "vmp.real", m_docs / "vmp");
  EXPECT_TRUE(m_offline->remove(kBeijing));
  EXPECT_FALSE(m_offline->getUpdateInfo(kBeijing).has_value());
  EXPECT_FALSE(fs::exists(m_docs / "vmp/beijing.dat"));
}

}  // namespace
