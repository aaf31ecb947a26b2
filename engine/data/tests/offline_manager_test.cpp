// The offline city-map manager: its commands against a datagen city
// directory with a province, the user records it keeps, the downloads it
// queues (served by the map-data server) and the messages it posts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/config_file.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/CQVMDOffline.h"
#include "engine/data/offline/import/package_head.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/data/tests/served_world.h"
#include "engine/system/system_settings.h"

namespace {

namespace fs = std::filesystem;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
using _korva_vi::CQVDCDirectoryRecord;
using _korva_vi::CQVDCUserdatElement;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CQVMDOffline;
using _korva_vi::CVArray;
using _korva_vi::CVString;

// Aliases for the record states the tests name most. Other tests write states as bare numbers; the
// batch test counts kWaiting as its state 2, so a change to the enum's values has to be carried
// into those tables too.
constexpr int kWaiting = _korva_vi::QVDC_USERDAT_WAITING;
constexpr int kInstalled = _korva_vi::QVDC_USERDAT_INSTALLED;
constexpr int kDownloaded = _korva_vi::QVDC_USERDAT_DOWNLOADED;
// Directory ids. 131 and 289 also name the packages read in SetUp, and 300 names the archive
// written there. 900 and 1 are entries without a package file of their own.
constexpr int kProvince = 900;
constexpr int kBeijing = 131;
constexpr int kShanghai = 289;
constexpr int kZipCity = 300;
constexpr int kNation = 1;
using Message = std::pair<unsigned, int>;

using data_test::ReadFile;
using data_test::WriteFile;

// Fixture that joins a real manager to the served world: it owns the package reader and its lock,
// hands both to the manager together with the base's configuration, and offers short helpers to
// send commands, to plant or read user records and to look into the server's journal. Everything
// the manager reads at start has to be on disk before its Init.
class OfflineManager : public data_test::OfflineServedWorld {
 protected:
  void SetUp() override {
    OfflineServedWorld::SetUp();
    // A fatal assertion in the base's SetUp leaves just that function, so without this check the
    // code would go on with a world that was not built.
    if (HasFatalFailure()) return;
    m_offlineDir = (m_dir / "data" / "vmp").string() + "/";
    m_beijing = ReadFile(m_dir / "world/packages/131.dat");
    m_shanghai = ReadFile(m_dir / "world/packages/289.dat");
    // 1500 bytes, unlike the 999 the directory gives as this city's map_size, so a test can tell
    // which of the two sizes a record took.
    m_zip = std::string(1500, 'z');
    WriteFile(m_dir / "world/packages/300.zip", m_zip);
    ASSERT_FALSE(m_beijing.empty());
    WriteDirectory();
    // Ranked as the offline store's own frame lock is.
    m_frameLock.Create(nullptr, 1, _korva_vi::lock_ranks::kFrame);
    m_frame.m_nDataKind = _korva_vi::kQVMDVectorKind;
    ASSERT_EQ(m_frame.Init(Str(m_offlineDir), 16, &m_buffer, &m_cfg), 1);
    // Made once the socket thread and the component registry run: its
    // downloader takes a client from the pool when it is made.
    m_manager = std::make_unique<CQVMDOffline>();
    ASSERT_EQ(m_manager->Init(Str(m_offlineDir), Str((m_dir / "data/import").string() + "/"),
                              &m_cfg, &m_frame, &m_frameLock),
              1);
    ASSERT_NE(m_manager->Net().Client(), nullptr);
    m_manager->Net().Client()->SetMaxReadFailedTime(0);
  }

  void TearDown() override {
    // The manager was given the addresses of the frame, the lock and the configuration and talks
    // to the server, so it has to go before the base takes the world down.
    m_manager.reset();
    OfflineServedWorld::TearDown();
  }

  // The nation (no package), a province of the two demo cities (Beijing
  // with a search package) and a city offered as an archive.
  void WriteDirectory() {
    // Sizes come from the real package files, so a record's toFetch can be compared with the
    // length of the bytes the server sends.
    const dg::WorldSpec world = dg::demo_world();
    dg::DirectoryCity beijing = world.cities[0].directory;
    beijing.map_size = static_cast<int>(m_beijing.size());
    dg::DirectoryCity shanghai = world.cities[1].directory;
    shanghai.map_size = static_cast<int>(m_shanghai.size());
    dg::DirectoryCity province;
    province.id = kProvince;
    province.name = "province";
    province.pinyin = "hebei";
    province.city_class = 1;
    province.bound = {12000000, 3000000, 14000000, 5000000};
    // Beijing and Shanghai are listed only as children of the province. Adding or removing 900
    // must therefore expand to 131 and 289, while the nation and the archive city sit beside the
    // province at the top level.
    province.children = {beijing, shanghai};
    // Starts as a copy of Shanghai's entry, then gets its own id, name and pinyin. The pinyin
    // matters twice: it keeps a search for Shanghai from matching this city, and it becomes the
    // stem of the downloaded file, zipcity.zip_svc.
    dg::DirectoryCity zip = shanghai;
    zip.id = kZipCity;
    zip.name = "zip";
    zip.pinyin = "zipcity";
    zip.map_size = 999;
    zip.g_size = static_cast<int>(m_zip.size());
    zip.g_version = 3;
    dg::DirectoryCity nation;
    nation.id = kNation;
    nation.name = "nation";
    nation.pinyin = "quanguo";
    nation.city_class = 0;
    nation.map_size = 100;
    nation.bound = province.bound;
    const auto file = dg::directory_file({nation, province, zip}, 3000, 5);
    ASSERT_TRUE(file.has_value());
    std::string error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVDirectory.cfg", *file, &error)) << error;
    // The hot-city list gets the same bytes as the directory, which is why the hot lookup expects
    // 3 records: the nation, the province and the archive city.
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVHotcity.cfg", *file, &error)) << error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVSDirectory.cfg",
                               dg::search_directory_file({{kBeijing, 4000}}, 2), &error))
        << error;
    WriteFile(m_dir / "world/search/131.poi", std::string(4000, 's'));
    // The loads come after the writes above, since they read those files. The manager is made
    // later still and so starts with the directory in place.
    ASSERT_EQ(m_cfg.directory.Init(Str(m_cfgRoot)), 1);
    ASSERT_EQ(m_cfg.directory.InitS(), 1);
    ASSERT_EQ(m_cfg.hotcity.Init(Str(m_cfgRoot)), 1);
  }

  // Sends a command whose argument is one int. The address passed is that of the parameter, which
  // lives until the call returns, and no place for a result is given; commands that answer with
  // data go through OnCommand directly.
  long Command(int action, int value) { return m_manager->OnCommand(action, &value, nullptr); }

  // Gives a copy, so the values a test holds do not move while downloads change the record. A
  // missing city yields a default-made record instead of a crash; use HasRecord where absence
  // itself matters.
  CQVDCUserdatRecord Record(int id) {
    return m_cfg.userdat.Find(id).value_or(CQVDCUserdatRecord());
  }
  bool HasRecord(int id) { return m_cfg.userdat.Find(id).has_value(); }
  std::vector<int> RecordIds() {
    // The snapshot is kept in a local for the whole loop, so the list walked is one consistent
    // state. Ids come out in list order, which the tests compare as well.
    const auto records = m_cfg.userdat.Snapshot();
    std::vector<int> ids;
    for (int i = 0; i < records->records.GetSize(); ++i) {
      ids.push_back(records->records[i].local.cityId);
    }
    return ids;
  }
  // Changes a record as it stands (and saves).
  template <class F>
  void Edit(int id, F change) {
    // This assertion leaves only Edit, not the test that called it; the test goes on with the
    // record unchanged and a failure noted.
    ASSERT_TRUE(HasRecord(id));
    EditRecord(id, change);
  }
  // A record of `id` as if added earlier, in `state`.
  void Put(int id, const std::string& package, int state) {
    CQVDCUserdatRecord r;
    r.local.cityId = id;
    r.local.packageName = Str(package);
    r.local.state = state;
    // The 1000 bytes set here show up again in the lookup test, where command 208 answers 1000 for
    // one installed record.
    r.local.size = r.local.toFetch = 1000;
    // Copied after the local half is filled, so both halves agree at first. A test then makes an
    // update or a difference by editing one half.
    r.server = r.local;
    AddRecords(r);
  }

  // Picks the journal entries of one route in the order the server noted them, so a test can count
  // requests or read their parameters.
  std::vector<mds::JournalEntry> Route(const std::string& route) const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : m_server->journal()) {
      if (e.route == route) out.push_back(e);
    }
    return out;
  }

  std::string m_offlineDir;
  std::string m_beijing, m_shanghai, m_zip;
  _korva_vi::CVMutex m_frameLock;
  _korva_vi::CQVMDFrame m_frame;
  // Declared after the frame and the lock it is given, so it would be destroyed before them even
  // without the reset in TearDown.
  std::unique_ptr<CQVMDOffline> m_manager;
};

TEST_F(OfflineManager, AddingAProvinceQueuesItsCitiesAndDownloadsThem) {
  ASSERT_EQ(Command(202, kProvince), 1);
  EXPECT_EQ(RecordIds(), (std::vector<int>{kBeijing, kShanghai}));
  const CQVDCUserdatRecord beijing = Record(kBeijing);
  EXPECT_EQ(data_test::Narrow(beijing.local.packageName), "beijing");
  EXPECT_EQ(beijing.local.toFetch, static_cast<int>(m_beijing.size()));
  EXPECT_EQ(beijing.local.searchToFetch, 4000);
  EXPECT_EQ(beijing.local.searchVersion, 2) << "the search directory's version";
  EXPECT_EQ(beijing.server.toFetch, beijing.local.toFetch);
  EXPECT_EQ(beijing.bounds.left, 12900000);
  EXPECT_EQ(Record(kShanghai).local.searchToFetch, 0) << "no search package listed";
  // One add of a province is announced with the id of the last city it queued, not with the
  // province's own id. When nothing is queued the value is 0, as the second add below shows.
  EXPECT_EQ(m_seen.Settled().front(), (Message{9, kShanghai}));

  ASSERT_TRUE(Eventually([&] {
    return Record(kBeijing).local.state == kDownloaded &&
           Record(kShanghai).local.state == kDownloaded;
  }));
  // The map package arrives as the pinyin plus .dat_svc and the search package as the pinyin plus
  // .zip_svc. Both belong to one record, which reaches kDownloaded with both files complete.
  EXPECT_EQ(ReadFile(m_offlineDir + "beijing.dat_svc"), m_beijing);
  EXPECT_EQ(ReadFile(m_offlineDir + "beijing.zip_svc"), std::string(4000, 's'));
  EXPECT_EQ(ReadFile(m_offlineDir + "shanghai.dat_svc"), m_shanghai);
  m_seen.Settled();  // what the downloads posted so far, delivered before Clear() below

  // Again: an installed city and one with an update pending stay as they are.
  Edit(kBeijing, [](CQVDCUserdatRecord& r) { r.local.state = kInstalled; });
  Edit(kShanghai, [](CQVDCUserdatRecord& r) {
    r.local.state = _korva_vi::QVDC_USERDAT_NET_FAILED;
    r.local.updateFlag = 1;
  });
  m_seen.Clear();
  // Taken before the second add; the equal count at the end proves that the add sent no request to
  // the server.
  const std::size_t requests = m_server->journal().size();
  ASSERT_EQ(Command(202, kProvince), 1);
  EXPECT_EQ(Record(kBeijing).local.state, kInstalled);
  EXPECT_EQ(Record(kShanghai).local.state, _korva_vi::QVDC_USERDAT_NET_FAILED);
  // A download's last "record changed" (0) is posted once its queued change
  // ran, which may be after its record already showed the end: the states
  // above say what changed, the messages only what the command answered.
  std::vector<Message> answered = m_seen.Settled();
  std::erase_if(answered, [](const Message& m) { return m.first == 0; });
  EXPECT_EQ(answered, (std::vector<Message>{{9, 0}}));
  EXPECT_EQ(m_server->journal().size(), requests);
}

TEST_F(OfflineManager, AddingMovesAWaitingCityToTheEndAndTakesTheArchiveForm) {
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_SUSPENDED);
  Put(kShanghai, "shanghai", _korva_vi::QVDC_USERDAT_NET_FAILED);
  ASSERT_EQ(m_manager->OnUsrcityAddRcd(kBeijing), 1);
  // The list began as 131, 289. Adding 131 again must not make a second record: the old one moves
  // behind 289 and goes from suspended to waiting.
  EXPECT_EQ(RecordIds(), (std::vector<int>{kShanghai, kBeijing}));
  EXPECT_EQ(Record(kBeijing).local.state, kWaiting);

  ASSERT_EQ(Command(202, kZipCity), 1);
  const CQVDCUserdatRecord zip = Record(kZipCity);
  EXPECT_EQ(zip.local.dataType, 1);
  // 1500 from g_size, not 999 from map_size: a city offered as an archive is fetched in that form
  // and carries no search package of its own.
  EXPECT_EQ(zip.local.toFetch, static_cast<int>(m_zip.size())) << "the archive's size";
  EXPECT_EQ(zip.local.zipVersion, 3);
  EXPECT_EQ(zip.local.searchSize, 0);
  ASSERT_TRUE(Eventually([&] { return Record(kZipCity).local.state == kDownloaded; }));
  EXPECT_EQ(ReadFile(m_offlineDir + "zipcity.zip_svc"), m_zip);

  EXPECT_EQ(Command(202, 4242), 0) << "no such city";
  // Answers 1 when it adds the nation's record and 0 when the record exists, so calling it again
  // does no harm to the list.
  EXPECT_EQ(m_manager->TryReloadQuanguo(), 1);
  EXPECT_TRUE(HasRecord(kNation));
  EXPECT_EQ(m_manager->TryReloadQuanguo(), 0) << "already there";
}

TEST_F(OfflineManager, RefreshMarksNewerCitiesAndClosesAWithdrawnPackage) {
  // Both cities start installed with server version 4 and differ only in the server's search
  // version, 0 for Beijing and 2 for Shanghai. That one field decides below whether a newer search
  // package raises the search flag.
  for (int id : {kBeijing, kShanghai}) {
    Put(id, id == kBeijing ? "beijing" : "shanghai", kInstalled);
    Edit(id, [](CQVDCUserdatRecord& r) {
      r.server.version = 4;
      r.server.searchVersion = 0;
    });
  }
  Edit(kShanghai, [](CQVDCUserdatRecord& r) { r.server.searchVersion = 2; });
  // The reader has Beijing's package open.
  WriteFile(m_offlineDir + "beijing.dat", m_beijing);
  {
    // The reader is shared with the manager, which was given this same lock, so every direct use
    // of the frame takes it. The scope ends before the refresh is sent, because the refresh has to
    // reach the frame itself to close the package.
    _korva_vi::CVMutexGuard lock(m_frameLock);
    ASSERT_NE(m_frame.LoadStorage(Str("beijing"), _korva_vi::QVMD_PACKAGE_CITY), 0);
  }
  m_cfg.version.Lock();
  // This date is what the refresh message carries when it finds something newer; with nothing
  // newer the message carries -1 instead.
  m_cfg.version.latest.date = 20261201;
  m_cfg.version.Unlock();

  CVArray<CQVDCUserdatElement> none;
  CQVDCUserdatElement same;
  same.cityId = kBeijing;
  // Equal to the server version set above: the same version is not an update, so the flag stays 0.
  same.version = 4;
  none.Add(same);
  ASSERT_EQ(m_manager->OnCommand(203, &none, nullptr), 1);
  EXPECT_EQ(Record(kBeijing).local.updateFlag, 0);
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{4, -1}}));

  CVArray<CQVDCUserdatElement> newer;
  CQVDCUserdatElement e;
  e.cityId = kBeijing;
  e.version = 5;
  e.size = 7000;
  e.toFetch = 700;
  e.note = 4;
  e.searchVersion = 9;
  e.searchSize = e.searchToFetch = 50;
  newer.Add(e);
  // Shanghai's element reuses the values set for Beijing: version 5, search version 9, sizes 7000
  // and 700. Only the id and the note differ, so the note alone accounts for the package being
  // closed.
  e.cityId = kShanghai;
  e.note = 0;
  newer.Add(e);
  m_seen.Clear();
  ASSERT_EQ(m_manager->OnCommand(203, &newer, nullptr), 1);
  const CQVDCUserdatRecord beijing = Record(kBeijing);
  EXPECT_EQ(beijing.local.updateFlag, 1);
  EXPECT_EQ(beijing.local.targetVersion, 5);
  EXPECT_EQ(beijing.server.version, 5);
  EXPECT_EQ(beijing.server.size, 7000);
  EXPECT_EQ(beijing.server.toFetch, 700);
  // Beijing is offered search version 9 just as Shanghai is, but its record held 0, which means no
  // search package to update. Shanghai goes from 2 to 9 and is flagged.
  EXPECT_EQ(beijing.local.searchUpdateFlag, 0) << "server search version 0 never updates";
  EXPECT_EQ(Record(kShanghai).local.searchUpdateFlag, 1);
  EXPECT_EQ(Record(kShanghai).server.searchVersion, 9);
  {
    _korva_vi::CVMutexGuard lock(m_frameLock);
    EXPECT_EQ(m_frame.IsOpened(), 0) << "note 4 closes the open package";
  }
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{4, 20261201}}));
  EXPECT_EQ(m_manager->OnCommand(203, nullptr, nullptr), 0);
}

TEST_F(OfflineManager, BeginLoadSuspendAndUpdateCheckTheRecordFirst) {
  Put(kBeijing, "beijing", kWaiting);
  Edit(kBeijing, [](CQVDCUserdatRecord& r) { r.local.updateFlag = r.local.searchUpdateFlag = 1; });
  EXPECT_EQ(Command(204, kBeijing), 0) << "both update flags set";
  EXPECT_EQ(Command(204, 4242), 0);

  // A suspend is refused in these states and answers 0; further down the same record, put back to
  // waiting, accepts it.
  for (int state : {3, 4, 6}) {
    Edit(kBeijing, [&](CQVDCUserdatRecord& r) { r.local.state = state; });
    EXPECT_EQ(Command(206, kBeijing), 0) << "state " << state;
  }
  Edit(kBeijing, [](CQVDCUserdatRecord& r) {
    r.local.state = kWaiting;
    r.local.updateFlag = r.local.searchUpdateFlag = 0;
  });
  // Emptied here so that the first message seen at the end of the test is the one from the suspend
  // that follows.
  m_seen.Clear();
  EXPECT_EQ(Command(206, kBeijing), 1);
  EXPECT_EQ(Record(kBeijing).local.state, _korva_vi::QVDC_USERDAT_SUSPENDED);
  EXPECT_EQ(Command(205, kBeijing), 0) << "no update pending";

  // An update takes the server's sizes and fetches the package anew.
  WriteFile(m_offlineDir + "beijing.dat_seg", "old bytes");
  // Shows which half wins: the local side claims 1000 of 1000 bytes fetched, the server side holds
  // the real size and note 2. After the update the record must have fetched 0, toFetch equal to
  // the server's size, and note 2.
  Edit(kBeijing, [&](CQVDCUserdatRecord& r) {
    r.local.state = kInstalled;
    r.local.updateFlag = 1;
    r.local.targetVersion = 7;
    r.local.fetched = r.local.toFetch = 1000;
    r.server.size = r.server.toFetch = static_cast<int>(m_beijing.size());
    r.server.note = 2;
  });
  ASSERT_EQ(Command(205, kBeijing), 1);
  const CQVDCUserdatRecord updated = Record(kBeijing);
  EXPECT_EQ(updated.local.updateFlag, 0);
  EXPECT_EQ(updated.local.note, 2);
  EXPECT_EQ(updated.local.fetched, 0);
  EXPECT_EQ(updated.local.toFetch, static_cast<int>(m_beijing.size()));
  EXPECT_EQ(updated.local.percent, 0);
  ASSERT_TRUE(Eventually([&] { return Record(kBeijing).local.state == kDownloaded; }));
  EXPECT_EQ(ReadFile(m_offlineDir + "beijing.dat_svc"), m_beijing) << "the old part was dropped";
  // One request and no more: the update restarts the map package once, and asks for the
  // targetVersion set above, 7, rather than for the version in the record.
  ASSERT_EQ(Route("vCity").size(), 1u);
  EXPECT_EQ(data_test::Param(Route("vCity")[0], "serv"), "7");
  const auto seen = m_seen.Settled();
  EXPECT_EQ(seen.front(), (Message{0, kBeijing})) << "the suspend";
}

TEST_F(OfflineManager, UpdatePercentCountsWhatIsKeptAndZeroSizesGiveZero) {
  struct Case {
    int size, toFetch, fetched, searchSize, searchToFetch, searchFetched, searchFlag;
    int percent;
  };
  // In the first row the map's 600 bytes stay and the search package's 400 are fetched anew, so
  // the start is 600 of 1000, or 60. The 100 search bytes fetched earlier add nothing; counting
  // them would give 70. The next two rows have totals of 0 and -5, which must give 0 and not a
  // division by zero or a negative percent. In the last, -300 left to fetch of 200 must not give
  // more than 100.
  const Case cases[] = {
      // Only the search package changes: the map package counts whole.
      {600, 600, 600, 400, 400, 100, 1, 60},
      {0, 0, 0, 0, 0, 0, 1, 0},
      {-5, 0, 0, 0, 0, 0, 1, 0},
      // A server size below what is fetched is clamped.
      {100, 0, 0, 100, -300, 0, 1, 100},
  };
  Put(kBeijing, "beijing", kInstalled);
  for (const Case& c : cases) {
    // Each update changes the state, the flags and the counters, so every field a row depends on
    // is set again before the next one.
    Edit(kBeijing, [&](CQVDCUserdatRecord& r) {
      r.local.state = kInstalled;
      r.local.updateFlag = 0;
      r.local.searchUpdateFlag = c.searchFlag;
      r.local.toFetch = c.toFetch;
      r.local.fetched = c.fetched;
      r.local.searchFetched = c.searchFetched;
      r.server.size = c.size;
      r.server.searchSize = c.searchSize;
      r.server.searchToFetch = c.searchToFetch;
    });
    ASSERT_EQ(m_manager->OnUsrcityUpdate(kBeijing), 1);
    EXPECT_EQ(Record(kBeijing).local.percent, c.percent) << c.size << "/" << c.searchSize;
  }
}

TEST_F(OfflineManager, UpdateOfAFailedCheckRemovesTheFilesAndAddsTheCityAgain) {
  Put(kBeijing, "beijing", _korva_vi::QVDC_USERDAT_CHECK_FAILED);
  // A marker: 77 must turn into 0, and Put's toFetch of 1000 into the directory's size. Together
  // they show that the record was made anew and not just put back to waiting.
  Edit(kBeijing, [](CQVDCUserdatRecord& r) { r.local.percent = 77; });
  WriteFile(m_offlineDir + "beijing.dat", "broken");
  ASSERT_EQ(m_manager->OnUsrcityUpdate(kBeijing), 1);
  EXPECT_FALSE(fs::exists(m_offlineDir + "beijing.dat"));
  const CQVDCUserdatRecord again = Record(kBeijing);
  EXPECT_EQ(again.local.state, kWaiting);
  EXPECT_EQ(again.local.percent, 0);
  EXPECT_EQ(again.local.toFetch, static_cast<int>(m_beijing.size()));
}

TEST_F(OfflineManager, BatchesRestartAndSuspendByState) {
  // One record per state, and one waiting for an update.
  const std::vector<int> states = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto reset = [&] {
    // Every case changes the records, so the table is rebuilt each time: city 1000 + i gets
    // states[i], for example 1003 has state 2 and 1007 has state 6. City 2000 also has state 6 but
    // with an update pending, which separates modes that look at the flag from those that look at
    // the state.
    ClearRecords();
    ChangeRecords([&](_korva_vi::CQVDCUserdatList& list) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        CQVDCUserdatRecord r;
        r.local.cityId = 1000 + static_cast<int>(i);
        r.local.packageName = Str("city" + std::to_string(i));
        r.local.state = states[i];
        list.records.Add(r);
      }
      CQVDCUserdatRecord pending;
      pending.local.cityId = 2000;
      pending.local.packageName = Str("pending");
      pending.local.state = 6;
      pending.local.updateFlag = 1;
      list.records.Add(pending);
      return true;
    });
  };
  // The states that became 2, by record (the pending one last).
  auto restarted = [&] {
    std::vector<int> out;
    const auto records = m_cfg.userdat.Snapshot();
    for (int i = 0; i < records->records.GetSize(); ++i) {
      const auto& r = records->records[i];
      // City 1003 is left out because it is in state 2 from the start, so finding it there says
      // nothing about a restart.
      if (r.local.state == kWaiting && r.local.cityId != 1003) {
        // Turns the id back into the state the record began with: 1008 gives states[8], which is
        // 7. The pending record has no place in that table and is reported by its id.
        out.push_back(r.local.cityId == 2000 ? 2000 : states[r.local.cityId - 1000]);
      }
    }
    return out;
  };
  struct Case {
    int mode;
    std::vector<int> restarted;
  };
  // Mode 0 passes over states 1, 2 and 4 and also the pending record, although a plain record in
  // state 6 is taken. Mode 1 takes just the pending one, mode 2 just state 8, and mode 3 state 6
  // with or without the flag.
  const Case cases[] = {
      {0, {-1, 0, 3, 5, 6, 7, 8, 9, 10}},
      {1, {2000}},
      {2, {8}},
      {3, {6, 2000}},
  };
  for (const Case& c : cases) {
    reset();
    m_seen.Clear();
    EXPECT_EQ(m_manager->OnUsrcityBatBegin(c.mode), 1) << c.mode;
    EXPECT_EQ(restarted(), c.restarted) << "mode " << c.mode;
    // A batch posts one message with -1 in place of an id, however many records it changed.
    EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{0, -1}})) << c.mode;
  }
  reset();
  EXPECT_EQ(m_manager->OnUsrcityBatBegin(7), 0) << "unknown mode";
  EXPECT_EQ(Record(1003).local.state, 2);

  struct Suspend {
    int mode;
    int state;
  };
  // The mode picks the state that suspended records end in: 1 gives 8, 2 gives 7, and the other
  // two values tried, 0 and 5, give 3. Records in states 1 and 2 are both moved, so a second call
  // finds none and answers 0.
  for (const Suspend s : {Suspend{1, 8}, Suspend{2, 7}, Suspend{0, 3}, Suspend{5, 3}}) {
    reset();
    EXPECT_EQ(m_manager->OnUsrcityBatSuspend(s.mode), 1);
    EXPECT_EQ(Record(1002).local.state, s.state) << "state 1, mode " << s.mode;
    EXPECT_EQ(Record(1003).local.state, s.state) << "state 2, mode " << s.mode;
    EXPECT_EQ(m_manager->OnUsrcityBatSuspend(s.mode), 0) << "nothing left to suspend";
  }
  // Batch-suspended records come back only with mode 2.
  reset();
  // City 1002 goes from state 1 to 8 here. Mode 3 then answers 1 because it restarts 1007 and
  // 2000, yet leaves 1002 at 8; mode 2 brings it back to 2.
  m_manager->OnUsrcityBatSuspend(1);
  EXPECT_EQ(m_manager->OnUsrcityBatBegin(3), 1) << "state 6 records";
  EXPECT_EQ(Record(1002).local.state, 8);
  EXPECT_EQ(m_manager->OnUsrcityBatBegin(2), 1);
  EXPECT_EQ(Record(1002).local.state, 2);
}

TEST_F(OfflineManager, RemoveAndCleanDeleteRecordsAndFiles) {
  Put(kBeijing, "beijing", kInstalled);
  Put(kShanghai, "shanghai", kInstalled);
  WriteFile(m_offlineDir + "beijing.dat", m_beijing);
  WriteFile(m_offlineDir + "shanghai.dat", m_shanghai);
  {
    _korva_vi::CVMutexGuard lock(m_frameLock);
    // Beijing's package is open in the reader when its removal is asked for, so the command has to
    // close it as well as delete the file; IsOpened is checked for that afterwards.
    ASSERT_NE(m_frame.LoadStorage(Str("beijing"), _korva_vi::QVMD_PACKAGE_CITY), 0);
  }
  ASSERT_EQ(Command(207, kBeijing), 1);
  EXPECT_FALSE(HasRecord(kBeijing));
  EXPECT_FALSE(fs::exists(m_offlineDir + "beijing.dat"));
  {
    _korva_vi::CVMutexGuard lock(m_frameLock);
    EXPECT_EQ(m_frame.IsOpened(), 0);
  }
  EXPECT_EQ(Command(207, kBeijing), 0) << "nothing left to remove";
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{0, kBeijing}}));

  _korva_vi::CQVDCWifilogRecord wifi;
  // Planted so that the clean command has something to empty besides the records and the package
  // files.
  m_cfg.wifilog.records.Add(wifi);
  m_seen.Clear();
  ASSERT_EQ(Command(209, 0), 1);
  EXPECT_TRUE(RecordIds().empty());
  EXPECT_FALSE(fs::exists(m_offlineDir + "shanghai.dat"));
  EXPECT_EQ(m_cfg.wifilog.records.GetSize(), 0);
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{0, 0}}));
}

// A province goes with all its cities in one change; a city outside it stays.
TEST_F(OfflineManager, RemovingAProvinceRemovesEachOfItsCities) {
  Put(kBeijing, "beijing", kInstalled);
  Put(kShanghai, "shanghai", kInstalled);
  // The directory does not list 1002 under the province, so this record must outlive the removal.
  Put(1002, "guangzhou", kInstalled);
  WriteFile(m_offlineDir + "beijing.dat", m_beijing);
  WriteFile(m_offlineDir + "shanghai.dat", m_shanghai);
  ASSERT_EQ(Command(207, kProvince), 1);
  EXPECT_EQ(RecordIds(), (std::vector<int>{1002}));
  EXPECT_FALSE(fs::exists(m_offlineDir + "beijing.dat"));
  EXPECT_FALSE(fs::exists(m_offlineDir + "shanghai.dat"));
  EXPECT_EQ(Command(207, kProvince), 0) << "nothing left to remove";
  // The two removals are announced once, under the province's id, and the second command, which
  // found nothing, adds no message.
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{0, kProvince}}));
}

TEST_F(OfflineManager, LookupsCopyIntoTheCallersObjects) {
  CVArray<CQVDCDirectoryRecord> found;
  // Goes both ways: on entry it points at the caller's object to be filled, and on return the
  // command may have set it to null to say that nothing was found. It therefore has to be pointed
  // at an object again before the next lookup that fills one.
  void* out = &found;
  CVString text("shang");
  ASSERT_EQ(m_manager->OnCommand(100, &text, &out), 1);
  ASSERT_EQ(found.GetSize(), 1);
  EXPECT_EQ(found[0].id, kShanghai);
  CVString nothing("zzzz");
  // A search without a match still answers 1 and reports the lack through the null pointer; 0 is
  // kept for a call without a text.
  ASSERT_EQ(m_manager->OnCommand(100, &nothing, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m_manager->OnCommand(100, nullptr, &out), 0);

  CVArray<CQVDCDirectoryRecord> hot;
  out = &hot;
  ASSERT_EQ(m_manager->OnCommand(101, nullptr, &out), 1);
  EXPECT_EQ(hot.GetSize(), 3);
  {
    // The list is shared with the manager, so it is emptied under its lock, and the scope lets go
    // of the lock before the command reads the list.
    _korva_vi::CVMutexGuard lock(m_cfg.hotcity.lock);
    m_cfg.hotcity.records.RemoveAll();
  }
  ASSERT_EQ(m_manager->OnCommand(101, nullptr, &out), 1);
  EXPECT_EQ(out, &hot) << "no hot city is an empty list, not a missing one";
  EXPECT_EQ(hot.GetSize(), 0);

  int id = kShanghai;
  // No object is offered here: command 108 itself sets the pointer to a record. The test reads the
  // id and does not free it.
  out = nullptr;
  ASSERT_EQ(m_manager->OnCommand(108, &id, &out), 1);
  EXPECT_EQ(static_cast<CQVDCDirectoryRecord*>(out)->id, kShanghai);
  id = 4242;
  EXPECT_EQ(m_manager->OnCommand(108, &id, &out), 0);

  _korva_vi::CQVDCDirectorySearchRecord search;
  out = &search;
  id = kBeijing;
  ASSERT_EQ(m_manager->OnCommand(1000, &id, &out), 1);
  EXPECT_EQ(search.searchSize, 4000);
  id = kShanghai;
  ASSERT_EQ(m_manager->OnCommand(1000, &id, &out), 1);
  // A city without a search package is answered with 1 and null, whereas an id without a user
  // record gets 0 from command 201 further down.
  EXPECT_EQ(out, nullptr);

  Put(kBeijing, "beijing", kInstalled);
  Put(kShanghai, "shanghai", 1);
  CVArray<CQVDCUserdatRecord> all;
  out = &all;
  ASSERT_EQ(m_manager->OnCommand(200, nullptr, &out), 1);
  EXPECT_EQ(all.GetSize(), 2);
  CQVDCUserdatRecord one;
  out = &one;
  id = kShanghai;
  ASSERT_EQ(m_manager->OnCommand(201, &id, &out), 1);
  EXPECT_EQ(one.local.state, 1);
  id = 4242;
  EXPECT_EQ(m_manager->OnCommand(201, &id, &out), 0);
  EXPECT_EQ(out, nullptr);
  // Installed 1000 bytes, the other at 0 percent.
  EXPECT_EQ(m_manager->OnCommand(208, nullptr, nullptr), 1000);
  EXPECT_EQ(m_manager->OnCommand(4711, nullptr, nullptr), 0);
}

TEST_F(OfflineManager, VersionReplyAndConfigurationFiles) {
  const std::string reply = ReadFile(m_dir / "world/replies/vVer.bin");
  CVArray<CQVDCUserdatElement> elements;
  // Answers 0 on success and fills the array, here with one element per city; bytes that cannot be
  // read give -1, as the last call shows.
  ASSERT_EQ(m_manager->RstVersion(reply.data(), static_cast<int>(reply.size()), elements), 0);
  EXPECT_EQ(elements.GetSize(), 2) << "the world's two cities";
  m_cfg.version.Lock();
  EXPECT_EQ(m_cfg.version.latest.sc, 1) << "the search text was read too";
  m_cfg.version.Unlock();
  const std::string garbage = "not an envelope";
  EXPECT_EQ(m_manager->RstVersion(garbage.data(), static_cast<int>(garbage.size()), elements), -1);

  // The served directory file (the world's, without the province) replaces ours.
  ASSERT_EQ(m_manager->UpdateMapDirectoryFile(), 1);
  ASSERT_TRUE(Eventually([&] {
    // The new file is taken over while this test polls, so the lookup and the comparison are made
    // under the directory's lock.
    _korva_vi::CVMutexGuard lock(m_cfg.directory.lock);
    return m_cfg.directory.GetAt(kProvince) == nullptr;
  }));
  ASSERT_EQ(m_manager->UpdateHotFile(), 1);
  ASSERT_TRUE(Eventually([&] {
    _korva_vi::CVMutexGuard lock(m_cfg.hotcity.lock);
    // The list had 3 entries from WriteDirectory; 2 means that the served one took its place.
    return m_cfg.hotcity.records.GetSize() == 2;
  }));
  // One request for each of the two updates above.
  EXPECT_EQ(Route("vFile").size(), 2u);
}

TEST_F(OfflineManager, InitRefusesMissingPartsAndActionsRouteToTheDownloader) {
  CQVMDOffline other;
  // Each call leaves out a different part: the data folder, the import folder, then the
  // configuration. Each must answer 0, and the manager must then refuse commands.
  EXPECT_EQ(other.Init(Str(""), Str("x/"), &m_cfg, nullptr, nullptr), 0);
  EXPECT_EQ(other.Init(Str(m_offlineDir), Str(""), &m_cfg, nullptr, nullptr), 0);
  EXPECT_EQ(other.Init(Str(m_offlineDir), Str("x/"), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(other.OnCommand(202, nullptr, nullptr), 0) << "no owner";

  // Suspend all, then add: nothing is fetched until resume.
  EXPECT_EQ(m_manager->OnCommand(211, nullptr, nullptr), 1);
  ASSERT_EQ(Command(202, kShanghai), 1);
  EXPECT_EQ(Command(215, 1000), 1);
  // The add is recorded and announced at once although downloads are held; what waits is the
  // fetch, as the missing vCity request shows until command 212.
  EXPECT_EQ(m_seen.Settled(), (std::vector<Message>{{9, kShanghai}}));
  EXPECT_TRUE(Route("vCity").empty());
  EXPECT_EQ(m_manager->OnCommand(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Eventually([&] { return Record(kShanghai).local.state == kDownloaded; }));
}

// The record of `city` as the records file holds it now, read as it is
// (a load would write it).
std::optional<CQVDCUserdatRecord> RecordOnDisk(const std::string& offlineDir, int city) {
  // Goes to the file and not to the store in memory, so the test sees what was really saved. An
  // empty file, a text that does not parse and a city that is not listed all give no value.
  const std::string text = ReadFile(offlineDir + "DVUserdat.cfg");
  _korva_vi::CVCfgDocument document;
  if (text.empty() ||
      document.Parse(text.data(), static_cast<unsigned>(text.size()), false) !=
          _korva_vi::VCfgRead::kParsed ||
      document.Root() == nullptr) {
    return std::nullopt;
  }
  for (const auto* item = document.Root()->child; item != nullptr; item = item->next) {
    // Made anew for every item, so no field of one entry can carry over into the next; items that
    // do not read as a record are skipped.
    CQVDCUserdatRecord r;
    if (r.Init(item) != 0 && r.local.cityId == city) return r;
  }
  return std::nullopt;
}

// The version in the head of the package at `path`; 0 when none is there
// or its head does not check out.
int PackageVersion(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const off_t length = ::lseek(fd, 0, SEEK_END);
  std::string digest;
  _korva_vi::offline_import::PackageHead head;
  // lseek gives -1 on failure, and the cast would turn that into a huge length, so the sign is
  // tested first. The short circuit then skips the read, and the result is 0.
  const bool read = length > 0 && _korva_vi::offline_import::ReadPackageHead(
                                      fd, static_cast<std::uint64_t>(length), digest, head) ==
                                      _korva_vi::offline_import::HeadRead::kRead;
  ::close(fd);
  return read ? static_cast<int>(head.version) : 0;
}

// A city's install from the import folder, a refresh of its server half
// and the start of its update, at the same moment, round after round. The
// three meet at the records' writer, the data folder and the open package;
// none may wait for another in a circle: each round has a deadline that
// stops the program with the step that did not end (no hang for ctest),
// and the test build stops it at any lock taken out of order. After each
// round the records on the disk name the package in place, and the city's
// record is whole.
TEST_F(OfflineManager, AnInstallARefreshAndAnUpdateOfOneCityAtOnceNeverHang) {
  // Neither is the served package's version (the update's download).
  constexpr std::uint32_t kOld = 20230101;
  constexpr std::uint32_t kNew = 20240601;
  dg::Package old, next;
  // Both packages are built once before the rounds; the loop just writes their bytes out again.
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kBeijing, kOld), old, nullptr));
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kBeijing, kNew), next, nullptr));
  const std::string importRoot = (m_dir / "data/import").string() + "/";
  const std::string person = importRoot + "beijing.dat_svc";
  constexpr auto kDeadline = std::chrono::seconds(30);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Beijing installed at kOld with an update the last refresh found;
    // Shanghai's download broken off. The reader has Beijing open.
    for (const auto& entry : fs::directory_iterator(m_offlineDir)) {
      const std::string name = entry.path().filename().string();
      // Clears what the last round left for Beijing, whatever its ending. The prefix keeps the
      // records file and Shanghai's files in place.
      if (name.rfind("beijing.", 0) == 0) fs::remove_all(entry.path());
    }
    WriteFile(m_offlineDir + "beijing.dat", std::string(old.file.begin(), old.file.end()));
    ClearRecords();
    Put(kShanghai, "shanghai", _korva_vi::QVDC_USERDAT_NET_FAILED);
    Put(kBeijing, "beijing", kInstalled);
    Edit(kBeijing, [&](CQVDCUserdatRecord& r) {
      r.local.version = static_cast<int>(kOld);
      r.local.size = static_cast<int>(old.file.size());
      r.local.toFetch = r.local.fetched = 0;
      r.local.percent = r.server.percent = 100;
      r.local.updateFlag = 1;
      // One above the installed version, 20230102, so command 205 has an update to start if it
      // comes first.
      r.local.targetVersion = static_cast<int>(kOld) + 1;
      r.server.version = static_cast<int>(kOld) + 1;
      r.server.size = r.server.toFetch = static_cast<int>(m_beijing.size());
    });
    // Kept as the measure for the end of the round: no step concerns Shanghai, so its saved record
    // has to read the same afterwards.
    const std::optional<CQVDCUserdatRecord> shanghai = RecordOnDisk(m_offlineDir, kShanghai);
    ASSERT_TRUE(shanghai);
    WriteFile(person, std::string(next.file.begin(), next.file.end()));
    {
      _korva_vi::CVMutexGuard lock(m_frameLock);
      ASSERT_NE(m_frame.LoadStorage(Str("beijing"), _korva_vi::QVMD_PACKAGE_CITY), 0);
    }
    CVArray<CQVDCUserdatElement> newer;
    CQVDCUserdatElement e;
    e.cityId = kBeijing;
    // Above both packages, 20240602, so the refresh finds something newer whether it runs before
    // or after the install.
    e.version = static_cast<int>(kNew) + 1;
    e.size = e.toFetch = static_cast<int>(m_beijing.size());
    // Every other round the server withdraws the package: the refresh
    // closes it too.
    e.note = round % 2 == 1 ? 4 : 0;
    newer.Add(e);

    // A starting gate: every step blocks on the shared future until set_value, so the three begin
    // together and not in the order their threads were made.
    std::promise<void> go;
    const std::shared_future<void> started = go.get_future().share();
    struct Step {
      const char* what;
      std::future<void> done;
    };
    std::vector<Step> steps;
    const auto run = [&](const char* what, std::function<void()> work) {
      // launch::async forces a thread of its own; a deferred task would not run until get() and
      // could never be ready at the deadline. The gate and the work are captured by value because
      // run returns before the thread uses them.
      steps.push_back({what, std::async(std::launch::async, [started, work] {
                         started.wait();
                         work();
                       })});
    };
    run("the install", [&] { m_manager->Import().OnUsrcityImportDat(1, 0); });
    run("the refresh", [&] { m_manager->OnCommand(203, &newer, nullptr); });
    // The answer is not looked at: which step wins is open, and an install that came first may
    // leave no update to start.
    run("the update's start", [&] { Command(205, kBeijing); });
    go.set_value();
    // One point in time for all three steps, so a round waits 30 seconds at most here and not 30
    // for each. A step that has ended still counts as ready when the limit has passed.
    const auto limit = std::chrono::steady_clock::now() + kDeadline;
    std::string hung;
    for (Step& step : steps) {
      if (step.done.wait_until(limit) == std::future_status::ready) continue;
      hung += std::string(hung.empty() ? "" : ", ") + step.what;
    }
    if (!hung.empty()) {
      // Threads that wait in a circle cannot be joined: the program stops
      // here, naming them, before ctest's time-out would.
      std::fprintf(stderr,
                   "round %d: a deadlock: %s did not end within %lld s of starting together with "
                   "the other changes of one city\n",
                   round, hung.c_str(), static_cast<long long>(kDeadline.count()));
      std::fflush(stderr);
      // Returning instead would block: the futures come from std::async, and their destructors
      // wait for the threads.
      std::abort();
    }
    // Also rethrows an exception from a step, which would otherwise go unnoticed.
    for (Step& step : steps) step.done.get();
    // The update's download ends (or fails) on the socket thread.
    ASSERT_TRUE(Eventually([&] { return !m_manager->Net().IsRunning(); }))
        << "the update's download did not end";

    const std::optional<CQVDCUserdatRecord> beijing = RecordOnDisk(m_offlineDir, kBeijing);
    ASSERT_TRUE(beijing) << "the city's record is gone";
    EXPECT_EQ(data_test::Narrow(beijing->local.packageName), "beijing");
    EXPECT_EQ(beijing->server.cityId, kBeijing);
    const int inPlace = PackageVersion(m_offlineDir + "beijing.dat");
    EXPECT_NE(inPlace, 0) << "no package in place";
    // Either package may be in place after the race, so the test does not demand a certain
    // version, only that the saved record and the file agree.
    EXPECT_EQ(beijing->local.version, inPlace) << "the record names another package";
    // If the file is still in the import folder the install did not take it, and the old package
    // may rightly remain. Once it is gone, the old version in place would mean that the new one
    // was lost.
    if (!fs::exists(person)) {
      EXPECT_NE(inPlace, static_cast<int>(kOld)) << "the person's file went, and is not in place";
    }
    std::string shanghaiNow, shanghaiWas;
    // If the record has vanished, the text stays empty and the comparison below fails.
    if (const auto r = RecordOnDisk(m_offlineDir, kShanghai)) r->Format(shanghaiNow);
    shanghai->Format(shanghaiWas);
    EXPECT_EQ(shanghaiNow, shanghaiWas) << "another city's record changed";
    for (const auto& entry : fs::directory_iterator(m_offlineDir)) {
      // rfind from position 0 can match only at the very start, so 0 means the name begins with
      // the prefix, a work file the install should have removed.
      EXPECT_NE(entry.path().filename().string().rfind(".import-", 0), 0u)
          << entry.path() << " left";
    }
    // Stops at the first bad round, since the EXPECT checks do not, and leaves its files as they
    // were.
    if (HasFailure()) return;
    // Drops what is still queued, then lets the posted messages arrive before clearing them, so
    // nothing of this round reaches the next.
    m_manager->Net().RemoveAllMission();
    m_seen.Settled();
    m_seen.Clear();
  }
}

}  // namespace
