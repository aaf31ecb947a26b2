// The offline package downloader against the map-data server: packages
// and search packages fetched into their "_seg"/"_svc" files, resumed with
// range requests, and the records' states and messages on every end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/data/offline/CQVMDOfflineNet.h"
#include "engine/data/tests/served_world.h"
#include "engine/system/system_settings.h"

namespace {

namespace fs = std::filesystem;
namespace mds = korva::map_data_server;
using _korva_vi::CQVDBMission;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CQVMDOfflineNet;
using _korva_vi::CVString;

// The state a record shows while its request is out. A 204 answer leaves the record in it, so it
// doesn't prove that a transfer is still going on.
constexpr int kState1 = _korva_vi::QVDC_USERDAT_REQUESTING;
constexpr int kSuspended = _korva_vi::QVDC_USERDAT_SUSPENDED;
constexpr int kNetFailed = _korva_vi::QVDC_USERDAT_NET_FAILED;
constexpr int kWriteFailed = _korva_vi::QVDC_USERDAT_WRITE_FAILED;
constexpr int kDownloaded = _korva_vi::QVDC_USERDAT_DOWNLOADED;

using Messages = data_test::OfflineMessages;

// Makes test content that is the same on every run. With seed 1 the first bytes are 1 >> 3 = 0,
// 132 >> 3 = 16 and 263 >> 3 = 32. Seeds that lie 8 apart differ in each byte, closer ones only in
// some.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed) >> 3);
  return out;
}

using data_test::ReadFile;
using data_test::WriteFile;

// Fixture that runs a real downloader against the served world. A test adds a record, queues its
// mission and calls Request(), then polls the record's state, the posted messages, the server's
// journal and the files on disk.
class OfflineNet : public data_test::ServedWorld {
 protected:
  // One city as both sides see it: the id picks the file the server sends and the name forms the
  // local file names. The bytes are kept here so that a finished download can be compared with
  // them.
  struct City {
    int id;
    std::string name;
    std::string package;  // the map package's bytes as served
  };

  // A failed ASSERT in a called function only leaves that function, so the fatal state is checked
  // after each step that needs the server. The downloader comes last, once the packages it may ask
  // for are in place.
  void SetUp() override {
    ServedWorld::SetUp();
    if (HasFatalFailure()) return;
    ServeOfflineData(m_seen);
    if (HasFatalFailure()) return;
    m_cities = {{501, "alpha_501", Bytes(3000, 1)}, {502, "beta_502", Bytes(5000, 2)}};
    for (const City& c : m_cities) ServePackage(c.id, c.package);
    NewNet();
  }

  // The downloader goes first, while the server and the configuration it points to still exist.
  // The tick source is taken out here too, because a test that left early at an ASSERT would pass
  // its stepped clock on to the next one.
  void TearDown() override {
    m_net.reset();
    _korva_vi::VSetTickSource(nullptr);
    ServedWorld::TearDown();
  }

  // A fresh downloader, made after the last one is gone.
  void NewNet() {
    // Assigning the new object directly would build it before the old one is destroyed, and two
    // downloaders would share the same folder and records for a moment.
    m_net.reset();
    m_net = std::make_unique<CQVMDOfflineNet>();
    ASSERT_EQ(m_net->Init(Str(m_offlineRoot), &m_cfg, nullptr), 1);
    ASSERT_NE(m_net->Client(), nullptr);
    m_net->Client()->SetMaxReadFailedTime(0);
  }

  // Writing an id a second time replaces what is served for it. Tests that need a package of
  // several sub-ranges rely on this to swap the one from SetUp for a larger one.
  void ServePackage(int id, const std::string& bytes) {
    WriteFile((m_dir / "world/packages" / (std::to_string(id) + ".dat")).string(), bytes);
  }
  void ServeSearch(int id, const std::string& bytes) {
    WriteFile((m_dir / "world/search" / (std::to_string(id) + ".poi")).string(), bytes);
  }

  // A record that wants city `c`'s map package (and `search` bytes of its
  // search package).
  void AddRecord(const City& c, int search = 0, int version = 3) {
    // The local version 0 with a higher target version makes the package one still to be fetched.
    // Both size fields come from the real bytes, so the downloader can tell a complete partial
    // file from an incomplete one. A search size of 0 means that no search package is wanted.
    CQVDCUserdatRecord record;
    record.local.cityId = c.id;
    record.local.packageName = Str(c.name);
    record.local.version = 0;
    record.local.targetVersion = version;
    record.local.size = static_cast<int>(c.package.size());
    record.local.toFetch = static_cast<int>(c.package.size());
    record.local.searchToFetch = search;
    record.local.searchSize = search;
    record.server.searchVersion = 1;
    AddRecords(record);
  }

  // Returns a copy, or a default record when the id is unknown, so polling a city that has no
  // record is harmless but shows the default state.
  CQVDCUserdatRecord Record(int id) {
    return m_cfg.userdat.Find(id).value_or(CQVDCUserdatRecord());
  }
  int State(int id) { return Record(id).local.state; }

  // Builds the mission from the stored record, so AddRecord() has to come first; otherwise a
  // default record would be queued.
  int Queue(const City& c) { return m_net->AddMisson(Record(c.id), 0); }

  // The parts are joined without a separator, so m_offlineRoot has to end with one.
  std::string Path(const City& c, const char* suffix) const {
    return m_offlineRoot + c.name + suffix;
  }

  // Copies the journal entries of one route in order. The journal keeps growing through a test, so
  // tests that loop over cases compare with a count taken beforehand.
  std::vector<mds::JournalEntry> Route(const std::string& route) const {
    std::vector<mds::JournalEntry> out;
    for (const auto& e : m_server->journal()) {
      if (e.route == route) out.push_back(e);
    }
    return out;
  }

  // The "Range" header of every plain-HTTP request, in order.
  std::vector<std::string> Ranges() const {
    // A request without the header adds an empty string, so an index here is also the index of the
    // request.
    std::vector<std::string> out;
    for (const auto& r : m_server->peer_journal(false).requests) {
      std::string range;
      for (const auto& [k, v] : r.headers) {
        // The comparison is case-sensitive, so both spellings of the header name are tried.
        if (k == "Range" || k == "range") range = v;
      }
      out.push_back(range);
    }
    return out;
  }

  ::testing::AssertionResult Downloaded(const City& c) {
    // Polls until the record reads kDownloaded. If it never does, the failure text lists the last
    // state and each request with its status, which shows where the download stopped.
    if (Eventually([&] { return State(c.id) == kDownloaded; })) {
      return ::testing::AssertionSuccess();
    }
    std::string routes;
    for (const auto& e : m_server->journal())
      routes += e.route + ":" + std::to_string(e.status) + " ";
    return ::testing::AssertionFailure() << "state " << State(c.id) << ", requests " << routes;
  }

  std::vector<City> m_cities;
  Messages m_seen;
  std::unique_ptr<CQVMDOfflineNet> m_net;
};

TEST_F(OfflineNet, AMapPackageThenItsSearchPackageDownloadIntoTheirFiles) {
  const City& c = m_cities[0];
  const std::string search = Bytes(4000, 7);
  ServeSearch(c.id, search);
  AddRecord(c, static_cast<int>(search.size()));
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(Downloaded(c));
  EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package);
  EXPECT_EQ(ReadFile(Path(c, ".zip_svc")), search);
  // The partial file must not outlive the download, since a later mission would take it for
  // something to resume.
  EXPECT_FALSE(fs::exists(Path(c, ".dat_seg")));
  const CQVDCUserdatRecord r = Record(c.id);
  EXPECT_EQ(r.local.percent, 100);
  EXPECT_EQ(r.local.fetched, r.local.toFetch);
  EXPECT_EQ(r.local.searchFetched, r.local.searchToFetch);
  ASSERT_EQ(Route("vCity").size(), 1u);
  EXPECT_EQ(data_test::Param(Route("vCity")[0], "serv"), "3");
  EXPECT_EQ(Route("vOSFile").size(), 1u) << "the search package follows the map package";
  // The record can reach its final state before the messages arrive, so these are waited for
  // separately.
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kFinished, 0); }));
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(0, c.id); }));
  // A progress message packs the city id above the low byte and the percentage into it: for city
  // 501 at 100 percent that is 501 * 256 + 100 = 128356.
  EXPECT_TRUE(m_seen.Has(CQVMDOfflineNet::kProgress, 100 + c.id * 256));
  // The stored records say the same after a reload.
  _korva_vi::CQVDCUserdat reloaded;
  ASSERT_EQ(reloaded.Init(Str(m_offlineRoot), Str(m_cfgRoot)), 1);
  ASSERT_TRUE(reloaded.Find(c.id));
  EXPECT_EQ(reloaded.Find(c.id)->local.state, kDownloaded);
}

// The partial file already holds all 3000 bytes the record wants, so Request() finishes the
// package itself. It returns 0 because no request went out, and the state can be read at once
// without polling.
TEST_F(OfflineNet, ACompletePartialFileFinishesWithoutARequest) {
  const City& c = m_cities[0];
  AddRecord(c);
  WriteFile(Path(c, ".dat_seg"), c.package);
  ASSERT_EQ(Queue(c), 1);
  EXPECT_EQ(m_net->Request(), 0) << "nothing had to be requested";
  EXPECT_EQ(State(c.id), kDownloaded);
  EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package);
  ASSERT_TRUE(Eventually([&] { return m_seen.Seen().size() >= 2; }));
  const auto seen = m_seen.Seen();
  // The order matters here: the finished message comes before the one that carries the city id.
  // The braces give the pair an unsigned first member, as in the recorded messages.
  EXPECT_EQ(seen[0], std::make_pair(unsigned{CQVMDOfflineNet::kFinished}, 0));
  EXPECT_EQ(seen[1], std::make_pair(0u, c.id));
  EXPECT_TRUE(m_server->journal().empty());
}

// A body shorter than the 3000 bytes wanted fails the record and posts a message. A 204 does
// neither and leaves the record as requesting. In all three cases the queue must move on to the
// second city.
TEST_F(OfflineNet, AShortAnswerFailsAndA204StartsTheNextMission) {
  struct Case {
    const char* what;
    mds::Control control;
    int state;
    bool failedMessage;
  };
  mds::Control shortAnswer;
  shortAnswer.body_size = 200;
  mds::Control noContent;
  noContent.status = 204;
  noContent.body_size = 0;
  noContent.ranges = false;
  mds::Control oneByte;
  oneByte.body_size = 1;
  for (const Case& k :
       {Case{"200 bytes", shortAnswer, kNetFailed, true}, Case{"1 byte", oneByte, kNetFailed, true},
        Case{"204", noContent, kState1, false}}) {
    SCOPED_TRACE(k.what);
    // Each case needs empty records, an empty folder and a new downloader, because the second
    // city's finished file and record from the case before would change this one.
    ClearRecords();
    fs::remove_all(m_offlineRoot);
    fs::create_directories(m_offlineRoot);
    NewNet();
    m_seen.Clear();
    const City& first = m_cities[0];
    const City& second = m_cities[1];
    AddRecord(first);
    AddRecord(second);
    const std::size_t before = Route("vCity").size();
    // The control has to hit the first city's request alone: the second city's answer comes back
    // whole, which gives exactly two more requests.
    m_server->set_control("vCity", k.control);
    ASSERT_EQ(Queue(first), 1);
    ASSERT_EQ(Queue(second), 1);
    ASSERT_EQ(m_net->Request(), 1);
    ASSERT_TRUE(Downloaded(second)) << "the next mission starts";
    EXPECT_EQ(Route("vCity").size(), before + 2);
    EXPECT_EQ(State(first.id), k.state);
    EXPECT_EQ(m_seen.Has(CQVMDOfflineNet::kFailed, first.id), k.failedMessage);
    EXPECT_FALSE(fs::exists(Path(first, ".dat_svc")));
  }
}

// The first request continues the 1000 bytes on disk for version 3. The answer reports version 7,
// so those bytes belong to an old package: the second request asks for version 7 from byte 0, and
// the record takes over the new version.
TEST_F(OfflineNet, ANewerServerVersionRestartsThePackageFromZero) {
  const City& c = m_cities[0];
  AddRecord(c, 0, 3);
  WriteFile(Path(c, ".dat_seg"), c.package.substr(0, 1000));
  mds::Control newer;
  newer.error_code = 1;
  newer.data_version = 7;
  m_server->set_control("vCity", newer);
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(Downloaded(c));
  const auto requests = Route("vCity");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(data_test::Param(requests[0], "serv"), "3");
  EXPECT_EQ(data_test::Param(requests[1], "serv"), "7");
  const auto ranges = Ranges();
  ASSERT_EQ(ranges.size(), 2u);
  // rfind with position 0 is a starts-with test. Only the start of the range is fixed, its end is
  // left to the downloader.
  EXPECT_EQ(ranges[0].rfind("bytes=1000-", 0), 0u) << ranges[0];
  EXPECT_EQ(ranges[1].rfind("bytes=0-", 0), 0u) << ranges[1];
  EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package) << "nothing of the old version stays";
  EXPECT_EQ(Record(c.id).local.targetVersion, 7);
  EXPECT_EQ(Record(c.id).server.version, 7);
}

TEST_F(OfflineNet, SuspendPutsTheDownloadBackAndResumeContinuesItWithARange) {
  const City& c = m_cities[1];
  AddRecord(c);
  WriteFile(Path(c, ".dat_seg"), c.package.substr(0, 1200));
  mds::Control hold;
  hold.hold = true;
  m_server->set_control("vCity", hold);
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  // Suspending is only meaningful here once the request has reached the server, so the test waits
  // until the answer is held.
  ASSERT_TRUE(m_server->wait_for(false, [](const auto& j) { return j.held >= 1; }));
  EXPECT_EQ(State(c.id), kState1);
  EXPECT_EQ(m_net->OnOfflineReqSuspend(), 1);
  EXPECT_EQ(State(c.id), kSuspended);
  EXPECT_FALSE(m_net->IsRunning()) << "nothing starts while suspended";
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(0, c.id); }));
  // Releasing the answer after the suspend must not finish or fail the record: a late reply to a
  // cancelled request may not change its state.
  EXPECT_EQ(State(c.id), kSuspended) << "the held answer was cancelled";
  EXPECT_EQ(m_net->OnOfflineReqResume(), 1);
  ASSERT_TRUE(Downloaded(c));
  const auto ranges = Ranges();
  ASSERT_GE(ranges.size(), 2u);
  // The resume goes on from the 1200 bytes that were on disk before the first request, as the held
  // answer added nothing.
  EXPECT_EQ(ranges.back().rfind("bytes=1200-", 0), 0u) << ranges.back();
  EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package);
}

TEST_F(OfflineNet, ANewDownloaderResumesFromThePartialFileOfABrokenDownload) {
  // Same id and name as the second city from SetUp, but long enough to be fetched in several
  // sub-ranges, so that one can arrive before the break.
  const City c{502, "beta_502", Bytes(700000, 5)};
  ServePackage(c.id, c.package);
  AddRecord(c);
  mds::Control broken;
  broken.close_after = 1000;
  // The first sub-range arrives whole, the second breaks off.
  m_server->set_controls("vCity", {mds::Control{}, broken});
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(Eventually([&] { return State(c.id) == kNetFailed; }));
  EXPECT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kFailed, c.id); }));
  const std::size_t before = Ranges().size();
  const auto kept = fs::file_size(Path(c, ".dat_seg"));
  EXPECT_GT(kept, 0u);
  // How much is kept is not fixed, but it has to be an exact beginning of the package, because the
  // resumed download adds its bytes after it.
  EXPECT_EQ(ReadFile(Path(c, ".dat_seg")), c.package.substr(0, kept));
  // The engine restarts: a new downloader and records read from the file.
  m_server->clear_controls("vCity");
  NewNet();
  _korva_vi::CQVDCUserdat reloaded;
  ASSERT_EQ(reloaded.Init(Str(m_offlineRoot), Str(m_cfgRoot)), 1);
  ASSERT_TRUE(reloaded.Find(c.id));
  // Queue() would read the record from m_cfg, which lived through the restart. The mission is made
  // from the reloaded record instead, to show that what was stored on disk is enough to go on.
  ASSERT_EQ(m_net->AddMisson(*reloaded.Find(c.id), 0), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(Downloaded(c));
  // The resumed download asks from the kept size on, never for earlier bytes.
  const auto ranges = Ranges();
  // The closing dash keeps longer numbers from matching: for a kept size of 1000, "bytes=1000-" is
  // no prefix of "bytes=10000-".
  const std::string from = "bytes=" + std::to_string(kept) + "-";
  bool resumed = false;
  for (std::size_t i = before; i < ranges.size(); ++i) {
    if (ranges[i].rfind(from, 0) == 0) resumed = true;
  }
  EXPECT_TRUE(resumed);
  EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package);
}

TEST_F(OfflineNet, RemovingTheDownloadingCityCancelsItAndStartsTheNext) {
  const City& first = m_cities[0];
  const City& second = m_cities[1];
  AddRecord(first);
  AddRecord(second);
  mds::Control hold;
  hold.hold = true;
  m_server->set_control("vCity", hold);
  ASSERT_EQ(Queue(first), 1);
  ASSERT_EQ(Queue(second), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(m_server->wait_for(false, [](const auto& j) { return j.held >= 1; }));
  _korva_vi::CQVDCDirectoryRecord city;
  // Only the pinyin is filled in, so the mission has to be found by the name its package carries.
  city.pinyin = Str(first.name);
  _korva_vi::IVQVMDOfflineMissions& missions = *m_net;
  EXPECT_EQ(missions.RemoveMission(city), 1);
  // The second city finishes before release() is called, so it was the removal that freed the
  // downloader and not the end of the held answer.
  ASSERT_TRUE(Downloaded(second));
  m_server->release();
  EXPECT_FALSE(fs::exists(Path(first, ".dat_svc")));
  EXPECT_EQ(data_test::Param(Route("vCity").back(), "c"), std::to_string(second.id));
}

// The name "Bad.Name" is refused before any request is made. Request() marks that record failed,
// passes on to the next mission and still returns 1, because the good city's request did go out.
TEST_F(OfflineNet, AMissionWhoseNameMayNotNameAFileIsNeverRequested) {
  const City& c = m_cities[0];
  City bad{503, "Bad.Name", "x"};
  AddRecord(bad);
  AddRecord(c);
  CQVDBMission mission;
  mission.type = _korva_vi::QVDB_MISSION_OFFLINE_MAP;
  mission.name = Str(bad.name);
  mission.url = Str("http://127.0.0.1:" + std::to_string(m_server->port()) +
                    "/vecdata/?qt=vCity&c=503&v=0&serv=3&fv=1&dt=0");
  ASSERT_EQ(m_net->AddMisson(mission, 0), 1);
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  EXPECT_EQ(State(bad.id), kNetFailed);
  ASSERT_TRUE(Downloaded(c));
  ASSERT_EQ(Route("vCity").size(), 1u);
  EXPECT_EQ(data_test::Param(Route("vCity")[0], "c"), std::to_string(c.id));
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kFailed, bad.id); }));
}

TEST_F(OfflineNet, AFolderInTheWayOfThePartialFileFailsTheWrite) {
  const City& c = m_cities[0];
  AddRecord(c);
  // A folder with the partial file's name keeps that file from being opened for writing, which
  // forces a write error without touching permissions.
  fs::create_directories(Path(c, ".dat_seg"));
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  ASSERT_TRUE(Eventually([&] { return State(c.id) == kWriteFailed; }));
  // This is the message constant of the class, not the record state of the same name above. It
  // carries 0 instead of the city id, which comes in a message of its own.
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kWriteFailed, 0); }));
  EXPECT_TRUE(m_seen.Has(0, c.id));
  EXPECT_FALSE(fs::exists(Path(c, ".dat_svc")));
}

TEST_F(OfflineNet, AHeldAnswerTimesOutOnTheTickSource) {
  const City& c = m_cities[0];
  AddRecord(c);
  mds::Control hold;
  hold.hold = true;
  m_server->set_controls("vCity", {hold});  // every try is held
  // Set before Request(), so that the request's start is measured on the stepped clock as well.
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  ASSERT_EQ(Queue(c), 1);
  ASSERT_EQ(m_net->Request(), 1);
  // Each step moves the clock past a whole time-out, and the short real sleep lets the downloader
  // notice it. More than one step may be needed, as each try has to time out. The limit of 2000
  // steps ends the loop if the state never comes.
  for (int step = 0; step < 2000 && State(c.id) != kNetFailed; ++step) {
    data_test::SteppedTicks::Get()->Advance(CQVMDOfflineNet::kTimeOutMs + 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  _korva_vi::VSetTickSource(nullptr);
  EXPECT_EQ(State(c.id), kNetFailed);
  m_server->clear_controls("vCity");
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kFailed, c.id); }));
  EXPECT_FALSE(m_net->IsRunning());
}

// Runs the same download with interval 0 and with 1000 on a clock that never moves, so the number
// of progress messages depends on the interval alone. In both runs the percentages must rise
// strictly and end at 100.
TEST_F(OfflineNet, ProgressIsPostedOnEveryChangeOrOncePerInterval) {
  City big{501, "alpha_501", Bytes(1200000, 3)};
  ServePackage(big.id, big.package);
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  for (int interval : {0, 1000}) {
    SCOPED_TRACE(interval);
    ClearRecords();
    fs::remove_all(m_offlineRoot);
    fs::create_directories(m_offlineRoot);
    NewNet();
    m_seen.Clear();
    AddRecord(big);
    // Set again for each case, since NewNet() has just replaced the downloader that held the
    // previous interval.
    EXPECT_EQ(m_net->OnUsrcityMsgInterval(interval), 1);
    ASSERT_EQ(Queue(big), 1);
    ASSERT_EQ(m_net->Request(), 1);
    ASSERT_TRUE(Downloaded(big));
    // The list of messages is read only after the finished message is in, so that the last
    // progress message is not missed.
    ASSERT_TRUE(Eventually([&] { return m_seen.Has(CQVMDOfflineNet::kFinished, 0); }));
    std::vector<int> percents;
    for (const auto& [w, l] : m_seen.Seen()) {
      // Undoes the packing of the progress message: for city 501 a value of 128306 minus 128256
      // gives 50 percent.
      if (w == CQVMDOfflineNet::kProgress) percents.push_back(l - big.id * 256);
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    if (interval == 0) {
      EXPECT_GE(percents.size(), 5u) << "one message per sub-range at least";
    } else {
      // The clock stands still: the first change, then only the 100.
      EXPECT_EQ(percents.size(), 2u);
    }
  }
  _korva_vi::VSetTickSource(nullptr);
}

TEST_F(OfflineNet, AChangedCheckCodeResetsThePackageAndLeavesItFailed) {
  City big{501, "alpha_501", Bytes(700000, 4)};
  ServePackage(big.id, big.package);
  AddRecord(big);
  mds::Control changed;
  // The sub-range at this offset reports another check code than the one before it, so the two
  // can't belong to the same package. The package has to be longer than kRangeBlock for that
  // second sub-range to exist.
  changed.check_code_at[CQVMDOfflineNet::kRangeBlock] = "0123456789abcdef";
  m_server->set_controls("vCity", {changed, changed});
  ASSERT_EQ(Queue(big), 1);
  ASSERT_EQ(m_net->Request(), 1);
  // Both conditions are tested on one copy of the record. The failed state alone could be seen
  // before the reset has brought the target version from 3 down to 0.
  ASSERT_TRUE(Eventually([&] {
    const CQVDCUserdatRecord r = Record(big.id);
    return r.local.state == kNetFailed && r.local.targetVersion == 0;
  }));
  const CQVDCUserdatRecord r = Record(big.id);
  EXPECT_EQ(r.local.percent, 0);
  EXPECT_EQ(r.local.fetched, 0);
  EXPECT_FALSE(fs::exists(Path(big, ".dat_seg")));
  EXPECT_FALSE(m_net->IsRunning()) << "a reset package waits to be queued again";
  m_server->clear_controls("vCity");
}

TEST_F(OfflineNet, APartialFileTheServerCannotContinueRestartsFromZero) {
  struct Case {
    const char* what;
    int toFetch;             // what the record expects
    std::size_t partial;     // bytes already in the partial file
    const char* firstRange;  // the first request's range; empty: none goes out
  };
  const City& c = m_cities[0];  // 3000 bytes served
  // In the first case 4000 bytes exceed the expected 3000, so the file is dropped without asking.
  // In the second, 3500 of 5000 looks resumable, and only the server, which has 3000 bytes, can
  // refuse it; that costs one extra request.
  for (const Case& k : {Case{"a partial file longer than the package", 3000, 4000, ""},
                        Case{"a partial file the server answers 416", 5000, 3500, "bytes=3500-"}}) {
    SCOPED_TRACE(k.what);
    ClearRecords();
    fs::remove_all(m_offlineRoot);
    fs::create_directories(m_offlineRoot);
    NewNet();
    AddRecord(c);
    EditRecord(c.id, [&](CQVDCUserdatRecord& r) { r.local.toFetch = k.toFetch; });
    // Seed 9 is 8 more than the package's seed 1, so each stale byte is one higher than the right
    // one (17 against 16 at index 1), and any leftover shows in the comparison.
    WriteFile(Path(c, ".dat_seg"), Bytes(k.partial, 9));
    const std::size_t before = Ranges().size();
    ASSERT_EQ(Queue(c), 1);
    m_net->Request();
    ASSERT_TRUE(Downloaded(c));
    EXPECT_EQ(ReadFile(Path(c, ".dat_svc")), c.package) << "nothing of the stale file stays";
    const auto ranges = Ranges();
    ASSERT_GE(ranges.size(), before + 1);
    if (*k.firstRange != '\0') {
      ASSERT_EQ(ranges.size(), before + 2);
      EXPECT_EQ(ranges[before].rfind(k.firstRange, 0), 0u) << ranges[before];
    } else {
      EXPECT_EQ(ranges.size(), before + 1);
    }
    EXPECT_EQ(ranges.back().rfind("bytes=0-", 0), 0u) << ranges.back();
  }
}

// Lists are buffered whole: one that declares more than the cap, or whose
// bytes pass it without a declared length, is refused before it ends.
TEST_F(OfflineNet, AListReplyPastItsCapIsRefusedBeforeItEnds) {
  mds::Control huge;
  // The declared length alone must be enough for the refusal, as the body never has to arrive.
  huge.declared_length = 1900000000ull;
  mds::Control chunked;
  // One byte more than 16 MiB (16777216 + 1), sent as a single chunk with no declared length, so
  // the refusal can only come from counting the bytes received.
  chunked.body_size = (16u << 20) + 1;
  chunked.chunks = {*chunked.body_size};
  chunked.hold_between_chunks = true;
  const std::pair<const char*, mds::Control> cases[] = {{"declared", huge}, {"chunked", chunked}};
  // The clock stands still and neither reply ends: only the refusal can end
  // the first request and start the next mission.
  _korva_vi::VSetTickSource(data_test::SteppedTicks::Get());
  for (const auto& [name, control] : cases) {
    SCOPED_TRACE(name);
    NewNet();
    // Both lists are fetched over the same route, so two more requests mean that the directory's
    // was given up and the hot city list's was started. The directory is queued first and
    // therefore meets the control.
    const std::size_t before = Route("vFile").size();
    m_server->set_control("vFile", control);
    CQVDBMission directory;
    CQVDBMission hot;
    ASSERT_EQ(m_cfg.directory.GetMission(directory), 1);
    ASSERT_EQ(m_cfg.hotcity.GetMission(hot), 1);
    m_net->AddMisson(directory, 0);
    m_net->AddMisson(hot, 0);
    ASSERT_EQ(m_net->Request(), 1);
    ASSERT_TRUE(Eventually([&] { return Route("vFile").size() == before + 2; }))
        << "the next mission runs";
    ASSERT_TRUE(Eventually([&] { return m_cfg.hotcity.GetData()->GetSize() > 0; }));
  }
  _korva_vi::VSetTickSource(nullptr);
}

// A new city directory renames the user's cities in their records: the
// records are changed once the downloader has let its mutex go (the test
// build's lock-rank check stops the program otherwise).
TEST_F(OfflineNet, ANewDirectoryRenamesTheCitiesOutsideTheDownloadersMutex) {
  ASSERT_TRUE(_korva_vi::lock_ranks::Checked()) << "the test build checks the lock order";
  const auto city = data_test::dg::demo_world().cities[0].directory;
  CQVDCUserdatRecord record;
  record.local.cityId = city.id;
  record.local.packageName = Str(city.pinyin);
  record.local.name = Str("old name");
  // Both halves of the record start with the old name, so the checks at the end show that each of
  // them was renamed.
  record.server = record.local;
  AddRecords(record);
  CQVDBMission directory;
  ASSERT_EQ(m_cfg.directory.GetMission(directory), 1);
  ASSERT_EQ(m_net->AddMisson(directory, 0), 1);
  ASSERT_EQ(m_net->Request(), 1);
  // The name the served directory gives the city, once it is taken.
  const auto named = [&]() -> std::optional<CVString> {
    // GetAt() returns a pointer into the directory, so the lock is held until the name has been
    // copied into the result.
    _korva_vi::CVMutexGuard lock(m_cfg.directory.lock);
    const _korva_vi::CQVDCDirectoryRecord* entry = m_cfg.directory.GetAt(city.id);
    if (entry == nullptr) return std::nullopt;
    return entry->name;
  };
  // Taking the directory and renaming the records are separate steps, so the test waits until the
  // record agrees with the directory and not just until the directory has the city.
  ASSERT_TRUE(Eventually([&] {
    const auto name = named();
    return name && Record(city.id).local.name == *name;
  })) << _korva_vi::CVCMMap::ToUtf8(Record(city.id).local.name);
  EXPECT_NE(Record(city.id).local.name, Str("old name"));
  EXPECT_EQ(Record(city.id).server.name, *named());
}

// Init() refuses an empty root and a missing configuration with 0. An event whose id belongs to no
// running request gets -1, and Request() on an empty queue returns 0.
TEST_F(OfflineNet, StaleEventsAndEmptySetUpAreRefused) {
  CQVMDOfflineNet net;
  EXPECT_EQ(net.Init(CVString(), &m_cfg, nullptr), 0);
  EXPECT_EQ(net.Init(Str(m_offlineRoot), nullptr, nullptr), 0);
  EXPECT_EQ(m_net->RstProc(_korva_vi::vi_map::HTTP_EVT_DATA, "abc", 3, 12345), -1);
  EXPECT_EQ(m_net->Request(), 0) << "nothing queued";
}

}  // namespace
