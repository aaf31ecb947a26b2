// The offline traffic downloader against the map-data server over HTTPS:
// downloads, resumes, digests, eviction, shape-stamp changes, failures and
// the actions, with the journal of what the server was asked.
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/config/CQVDCTrafficCfg.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/data_url_settings.h"
#include "engine/system/CVComServer.h"
#include "engine/system/http/CVSocketMan.h"
#include "engine/system/http/tests/client_support.h"
#include "engine/traffic_indoor/traffic/CQVIDDataVMP.h"
#include "engine/traffic_indoor/tests/temp_folder.h"
#include "engine/traffic_indoor/tests/traffic_server.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/offline_traffic.h"
#include "tools/map-data-server/map_data_server.h"

namespace {

using _korva_vi::CQVDCTrafficRecord;
using _korva_vi::CQVDEDataCfg;
using _korva_vi::CQVIDDataVMP;
using _korva_vi::CVMem;
using _korva_vi::CVString;
using _korva_vi::EQVDBAction;
using korva_test::Narrow;
namespace dg = korva::datagen;
namespace fs = std::filesystem;
namespace mds = korva::map_data_server;
using traffic_indoor_test::WaitUntil;

// Runs the downloader against a local HTTPS server that serves generated city files out of a
// temporary folder. SetUp writes the city directory and the files of 131 and city 0, starts the
// server, and only then initialises the config and the downloader that points at it. A test
// prepares files and server faults, starts a city, polls with WaitUntil because the result comes
// later, then checks the files on disk, the config's records and the journal of requests. A name
// ending in _seg is a partial file, one ending in _svc an installed one.
constexpr int kCity = 131;   // real-time traffic in the directory
constexpr int kPlain = 289;  // none

// Areas are 90000 wide in steps of 200000, and the left edge repeats every 50 ids: 131 % 50 = 31
// gives 12900000 + 6200000 = 19100000, the same as for city 31. The stamp comes back as gv in the
// record.
dg::OfflineTrafficFile CityFile(int city, std::uint16_t stamp = 1) {
  // Cities side by side, so that each has its own tiles.
  const std::int32_t left = 12900000 + 200000 * (city % 50);
  dg::OfflineTrafficFile file = dg::covering_offline_traffic(
      "city" + std::to_string(city), left, 4800000, left + 90000, 4880000, 10, 8, stamp);
  return file;
}

// SetUp serves it as city 0, which the downloader asks for by itself once a first city is in.
dg::OfflineTrafficFile InterCityFile() {
  return dg::covering_offline_traffic("intercity", 12900000, 3600000, 13560000, 4880000, 6, 4, 1);
}

class OfflineTrafficDownloadTest : public korva_test::HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    // The component registry the downloader takes its client pool from.
    _korva_framework::CVComServer::InitComServer();
    root_ = traffic_indoor_test::MakeTempFolder("offline-download");
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"dataset", "config", "style", "indoor", "vmp", "tmp"})
      fs::create_directories(root_ / d);

    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "city";
    city.pinyin = "city";
    // This value decides whether OnWifcityAddRcd takes a city: with 1 it returns 1 for kCity, with
    // 2 it returns 0 for kPlain.
    city.its = 1;
    dg::DirectoryCity plain = city;
    plain.id = kPlain;
    plain.pinyin = "plain";
    plain.its = 2;
    const auto directory = dg::directory_file({city, plain}, 3000, 1);
    ASSERT_TRUE(directory);
    Write("config/DVDirectory.cfg", *directory);
    Serve(kCity, dg::offline_traffic_file(CityFile(kCity)));
    Serve(0, dg::offline_traffic_file(InterCityFile()));

    std::string error;
    ASSERT_TRUE(server_.Start((root_ / "dataset").string(), error)) << error;

    ASSERT_EQ(cfg_.Init(Dir("config"), Dir("style"), Dir("indoor"), Dir("vmp"), Dir("tmp")), 1);
    vmp_ = std::make_unique<CQVIDDataVMP>();
    ASSERT_EQ(vmp_->Init(Dir("vmp"), &cfg_), 1);
    // A broken connection fails the request at once instead of the client
    // asking again for the rest itself, so the downloader's own resume runs.
    vmp_->GetHttpClient()->SetMaxReadFailedTime(0);
  }
  // The downloader was given a pointer to cfg_, so it goes before the config, and the folder is
  // removed once the server has stopped.
  void TearDown() override {
    vmp_.reset();
    cfg_.Release();
    server_.Stop();
    fs::remove_all(root_);
    _korva_framework::CVComServer::UnitComServer();
    HttpClientTest::TearDown();
  }

  CVString Dir(const std::string& name) const {
    return CVString(((root_ / name).string() + "/").c_str());
  }
  void Write(const std::string& relative, const dg::Bytes& bytes) const {
    std::string error;
    ASSERT_TRUE(dg::write_file((root_ / relative).string(), bytes, &error)) << error;
  }
  void Serve(int city, const dg::Bytes& bytes) const {
    Write("dataset/traffic/offline/" + std::to_string(city) + ".dat", bytes);
  }
  fs::path File(int city, const char* suffix) const {
    return root_ / "vmp" / "traffic" / (std::to_string(city) + ".dat" + suffix);
  }
  // Returns a copy, since GetAt hands out a pointer and the record behind it can go with an
  // eviction or a clean.
  std::optional<CQVDCTrafficRecord> Record(int city) {
    const CQVDCTrafficRecord* r = cfg_.traffic.GetAt(city);
    return r ? std::optional<CQVDCTrafficRecord>(*r) : std::nullopt;
  }
  bool Installed(int city) {
    return vmp_->GetOfflineFileFlag(city) == 1 && fs::exists(File(city, "_svc"));
  }
  int Command(int action, int value) {
    return vmp_->OnCommand(static_cast<EQVDBAction>(action), &value, nullptr);
  }
  // The requests that started a download, in order. The client's
  // sub-ranges (a multiple of 204800 bytes past an earlier start of the same
  // city, possibly arriving after a later start) are left out.
  struct Start {
    std::string city;
    long long from = 0;
    std::string check_code;
  };
  std::vector<Start> Starts() const {
    std::vector<Start> starts;
    for (const auto& r : server_->peer_journal(true).requests) {
      const std::size_t at = r.target.find("city=");
      if (at == std::string::npos) continue;
      const std::string city = r.target.substr(at + 5, r.target.find('&', at) - at - 5);
      const std::string range = r.header("Range").value_or("bytes=0-");
      // stoll stops at the dash, so bytes=200000-404799 gives 200000.
      const long long from = std::stoll(range.substr(range.find('=') + 1));
      // After a start at 0, requests at 204800 and 409600 are its sub-ranges, while one at 200000
      // is a new start. The comparison is strict, so a second request from 0 counts as a restart.
      // A test has to cut a download at a point that is not a multiple of 204800, or its resume
      // would be left out.
      const bool sub = std::any_of(starts.begin(), starts.end(), [&](const Start& s) {
        return s.city == city && from > s.from && (from - s.from) % 204800 == 0;
      });
      if (!sub) starts.push_back({city, from, r.header("CheckCode").value_or("")});
    }
    return starts;
  }
  // The downloader has no request running.
  bool Idle() { return vmp_->IsDownloading() == 0; }
  // GetKey returns 0 for a missing tile as well, so null data is what tells a miss. The buffer is
  // the caller's and goes back through CVMem once it is copied.
  std::optional<dg::Bytes> Key(const std::string& key) {
    char* data = nullptr;
    int length = 0;
    EXPECT_EQ(vmp_->GetKey(CVString(key.c_str()), data, length), 0);
    if (data == nullptr) return std::nullopt;
    dg::Bytes bytes(data, data + length);
    CVMem::Deallocate(data);
    return bytes;
  }

  fs::path root_;
  traffic_indoor_test::TrafficServer server_;
  CQVDEDataCfg cfg_;
  std::unique_ptr<CQVIDDataVMP> vmp_;
};

TEST_F(OfflineTrafficDownloadTest, ACityWithTrafficIsDownloadedThenTheInterCityFile) {
  EXPECT_EQ(vmp_->OnWifcityAddRcd(kPlain), 0);
  EXPECT_EQ(Command(CQVIDDataVMP::kActionAddCity, kCity), 0);
  ASSERT_TRUE(WaitUntil([&] { return Installed(kCity) && Installed(0); }));
  const auto starts = Starts();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].city, "131");
  EXPECT_EQ(starts[0].from, 0);
  EXPECT_EQ(starts[1].city, "0");

  const auto record = Record(kCity);
  ASSERT_TRUE(record);
  EXPECT_EQ(Narrow(record->name), "city131");
  EXPECT_EQ(record->fv, 13);
  EXPECT_EQ(record->gv, 1);
  EXPECT_EQ(record->flag, 1);
  // The digest is kept only while there is something to resume: the broken-off city 21 below has
  // flag 0 and a digest of 32 digits.
  EXPECT_TRUE(record->md5.IsEmpty());
  EXPECT_EQ(record->bounds.left, CityFile(kCity).left);
  EXPECT_EQ(record->bounds.top, CityFile(kCity).top);

  // Tiles come out of the files: a level-7 key from city 0's, a level-12
  // key from the city's.
  const dg::OfflineTrafficFile inter = InterCityFile();
  const dg::OfflineTrafficLevel& seven = inter.levels[1];
  const auto cell = seven.blocks.begin()->first;
  EXPECT_EQ(Key(dg::offline_traffic_key(7, cell.first, cell.second)), seven.blocks.begin()->second);
  const dg::OfflineTrafficFile city = CityFile(kCity);
  const auto& twelve = city.levels[2];
  EXPECT_EQ(Key(dg::offline_traffic_key(12, twelve.first_column, twelve.first_row)),
            twelve.blocks.at({twelve.first_column, twelve.first_row}));
  EXPECT_FALSE(
      Key(dg::offline_traffic_key(12, twelve.first_column + twelve.column_span, twelve.first_row)));
}

// The cut comes after 200000 of 700000 bytes. By then the header has been read, so the resume can
// ask for the rest from byte 200000 and name the digest of the whole file.
TEST_F(OfflineTrafficDownloadTest, AnInterruptedDownloadResumesWithItsRangeAndCheckCode) {
  dg::OfflineTrafficFile big = CityFile(kCity);
  big.total_size = 700000;
  const dg::Bytes file = dg::offline_traffic_file(big);
  Serve(kCity, file);
  mds::Control cut;
  cut.close_after = 200000;
  server_->set_control("geovtra", cut);
  vmp_->OnStartDownLoad(kCity);
  ASSERT_TRUE(WaitUntil([&] { return Installed(kCity); }));
  const auto starts = Starts();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0].from, 0);
  EXPECT_EQ(starts[0].check_code, "");
  EXPECT_EQ(starts[1].city, "131");
  EXPECT_EQ(starts[1].from, 200000);
  EXPECT_EQ(starts[1].check_code, dg::md5_hex(file));
  // The header was taken once, from the first bytes: a second parse would
  // have read the record out of the middle of the file.
  const auto record = Record(kCity);
  ASSERT_TRUE(record);
  EXPECT_EQ(Narrow(record->name), "city131");
  EXPECT_EQ(record->bounds.left, big.left);
  EXPECT_EQ(record->bounds.right, big.right);
  EXPECT_EQ(record->gv, 1);
  std::ifstream in(File(kCity, "_svc"), std::ios::binary);
  const dg::Bytes installed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(installed, file);
  EXPECT_FALSE(fs::exists(File(kCity, "_seg")));
}

TEST_F(OfflineTrafficDownloadTest, DigestsCoverTheWholeBodyOrThreeSamplesInEitherCase) {
  struct Case {
    int city;
    std::size_t size;
    bool upper;
  };
  // The header takes 152 bytes, so 600000 leaves a body of 599848, under 614400 and digested
  // whole, while 700000 leaves 699848 and is digested in three samples. The third case differs
  // from the second only in the digest's letter case.
  for (const Case& c : {Case{11, 600000, false}, Case{12, 700000, false}, Case{13, 700000, true}}) {
    dg::OfflineTrafficFile layout = CityFile(c.city);
    layout.total_size = c.size;
    layout.upper_case_digest = c.upper;
    // The digest is worked out here, before the byte is changed, so it still describes the
    // unchanged file.
    dg::Bytes file = dg::offline_traffic_file(layout);
    // Beyond 614400 body bytes a byte between the first two samples is not
    // covered: changing it must not matter.
    if (c.size > 614552) file[220000] ^= 0xFF;
    Serve(c.city, file);
    vmp_->OnStartDownLoad(c.city);
    ASSERT_TRUE(WaitUntil([&] { return Installed(c.city); })) << c.city;
  }
}

// A complete file with a wrong digest is not resumed: file and record go, so each new start asks
// from byte 0 without a check code. One start and two restarts make the three requests, and city 0
// is not among them, as no city got installed.
TEST_F(OfflineTrafficDownloadTest, AWrongDigestDeletesTheFileAndRestartsFromZeroTwiceAtMost) {
  dg::OfflineTrafficFile layout = CityFile(14);
  layout.total_size = 600000;
  dg::Bytes file = dg::offline_traffic_file(layout);
  file[220000] ^= 0xFF;  // the whole body is covered at this size
  Serve(14, file);
  vmp_->OnStartDownLoad(14);
  // The third failure drops the mission and resets the counter.
  ASSERT_TRUE(
      WaitUntil([&] { return Starts().size() >= 3 && Idle() && vmp_->GetRetryCount() == 0; }));
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 3u);
  for (const auto& s : starts) {
    EXPECT_EQ(s.from, 0);
    EXPECT_EQ(s.check_code, "");
  }
  EXPECT_FALSE(fs::exists(File(14, "_svc")));
  EXPECT_FALSE(fs::exists(File(14, "_seg")));
  EXPECT_FALSE(Record(14));
}

// Breaking off costs an attempt but keeps the bytes, so each retry begins further on than the one
// before. After three attempts the mission is gone, yet the partial file and its record remain for
// a later OnStartDownLoad.
TEST_F(OfflineTrafficDownloadTest,
       AServerThatAlwaysBreaksOffGetsTwoResumesThenTheMissionIsDropped) {
  dg::OfflineTrafficFile layout = CityFile(21);
  layout.total_size = 700000;
  Serve(21, dg::offline_traffic_file(layout));
  mds::Control cut;
  cut.close_after = 50000;  // every sub-range as well
  server_->set_controls("geovtra", {cut});
  vmp_->OnStartDownLoad(21);
  // The third failure drops the mission and resets the counter.
  ASSERT_TRUE(
      WaitUntil([&] { return Starts().size() >= 3 && Idle() && vmp_->GetRetryCount() == 0; }));
  auto starts = Starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].from, 0);
  EXPECT_EQ(starts[0].check_code, "");
  for (std::size_t i = 1; i < 3; ++i) {
    // Each resume starts where the bytes received so far end.
    EXPECT_GE(starts[i].from, starts[i - 1].from + 152) << i;
    EXPECT_EQ(starts[i].check_code.size(), 32u) << i;
  }
  // What was received stays for the next time.
  EXPECT_TRUE(fs::exists(File(21, "_seg")));
  const auto record = Record(21);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->flag, 0);
  EXPECT_EQ(record->md5.GetLength(), 32);

  server_->clear_controls("geovtra");
  vmp_->OnStartDownLoad(21);
  ASSERT_TRUE(WaitUntil([&] { return Installed(21); }));
  starts = Starts();
  // The journal still holds the first three starts, so index 3 is the new one. It begins past
  // starts[2], which shows that the third attempt's bytes were kept too.
  ASSERT_GE(starts.size(), 4u);
  EXPECT_GT(starts[3].from, starts[2].from);
}

TEST_F(OfflineTrafficDownloadTest, ACheckCodeChangeOnResumeStartsTheCityAgainFromZero) {
  dg::OfflineTrafficFile layout = CityFile(31);
  layout.total_size = 700000;
  Serve(31, dg::offline_traffic_file(layout));
  mds::Control cut;
  cut.close_after = 200000;
  mds::Control changed;
  // The resume from 200000 has its next sub-range at 404800, and that one answers with another
  // check code, as if the file had changed in between. Parts of two different files must not be
  // joined, so the city starts again. From 0 the sub-ranges fall on 204800, 409600 and 614400, so
  // the restart does not meet the changed code.
  changed.check_code_at = {{200000 + 204800, "0123456789abcdef0123456789abcdef"}};
  server_->set_controls("geovtra", {cut, changed});
  vmp_->OnStartDownLoad(31);
  ASSERT_TRUE(WaitUntil([&] { return Installed(31); }));
  const auto starts = Starts();
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(starts[1].from, 200000);
  EXPECT_EQ(starts[2].city, "31");
  EXPECT_EQ(starts[2].from, 0);
  EXPECT_EQ(starts[2].check_code, "");
  EXPECT_EQ(vmp_->GetRetryCount(), 0);
}

TEST_F(OfflineTrafficDownloadTest, APartialFileWithoutItsWholeHeaderStartsAgainFromZero) {
  // 100 bytes are fewer than the 152 of the header, and the city has no record, so there is no
  // digest to resume with.
  Write("vmp/traffic/41.dat_seg", dg::Bytes(100, 7));
  Serve(41, dg::offline_traffic_file(CityFile(41)));
  vmp_->OnStartDownLoad(41);
  ASSERT_TRUE(WaitUntil([&] { return Installed(41); }));
  EXPECT_EQ(Starts().front().from, 0);
  EXPECT_EQ(Narrow(Record(41)->name), "city41");
}

// A 404 is final: one request and no retry, unlike a broken connection.
TEST_F(OfflineTrafficDownloadTest, AnUnknownCityLeavesNoFileAndNoRecord) {
  vmp_->OnStartDownLoad(999);
  ASSERT_TRUE(WaitUntil([&] {
    const auto journal = server_->journal();
    return !journal.empty() && journal.back().status == 404 && Idle();
  }));
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_FALSE(fs::exists(File(999, "_seg")));
  EXPECT_FALSE(fs::exists(File(999, "_svc")));
  EXPECT_FALSE(Record(999));
}

TEST_F(OfflineTrafficDownloadTest, ASixthCityEvictsTheOldestFileAndRecord) {
  for (int city = 1; city <= 6; ++city) Serve(city, dg::offline_traffic_file(CityFile(city)));
  // City 0 follows the first city; then five more make six records.
  for (int city = 1; city <= 5; ++city) {
    // Waiting for each city, and for city 0, before the next start fixes the record order as 1, 0,
    // 2, 3, 4, 5, so city 1 is the oldest when the sixth record comes.
    vmp_->OnStartDownLoad(city);
    ASSERT_TRUE(WaitUntil([&] { return Installed(city) && Installed(0); })) << city;
  }
  EXPECT_FALSE(fs::exists(File(1, "_svc")));
  EXPECT_FALSE(Record(1));
  for (const int city : {0, 2, 3, 4, 5}) EXPECT_TRUE(Installed(city)) << city;
  EXPECT_EQ(cfg_.traffic.records.GetSize(), 5);
}

TEST_F(OfflineTrafficDownloadTest, ANewShapeStampDeletesTheFileAndDownloadsTheUsersCityAgain) {
  ASSERT_EQ(vmp_->OnWifcityAddRcd(kCity), 1);
  ASSERT_TRUE(WaitUntil([&] { return Installed(kCity) && Installed(0) && Idle(); }));
  // Stamp 2 is on the server before UpdateVersion announces it, or the new download would bring
  // stamp 1 again.
  Serve(kCity, dg::offline_traffic_file(CityFile(kCity, 2)));
  // The same stamp changes nothing.
  vmp_->UpdateVersion({{kCity, 1}, {0, 1}});
  EXPECT_TRUE(Installed(kCity));
  ASSERT_EQ(Starts().size(), 2u);

  vmp_->UpdateVersion({{kCity, 2}});
  // Installed alone could still be true for the old file; gv 2 proves that the new one is in.
  ASSERT_TRUE(WaitUntil([&] { return Installed(kCity) && Record(kCity)->gv == 2; }));
  const auto starts = Starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2].city, "131");
  // City 0 was not in the list given to UpdateVersion, so its file stays.
  EXPECT_TRUE(Installed(0));
}

TEST_F(OfflineTrafficDownloadTest, ActionsSwitchDownloadsOffAndOnAndCleanEverything) {
  mds::Control hold;
  hold.hold = true;
  server_->set_control("geovtra", hold);
  EXPECT_EQ(Command(CQVIDDataVMP::kActionAddCity, kCity), 0);
  // A held request is surely under way, so the suspend below meets a running download and not one
  // yet to begin.
  ASSERT_TRUE(server_->wait_for(true, [](const auto& j) { return j.held > 0; }));
  EXPECT_EQ(Command(CQVIDDataVMP::kActionBatchSuspend, 2), 1);
  server_->release();
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
  // The reply was let go after downloads had been switched off, so it must not lead to an
  // installed file.
  EXPECT_FALSE(Installed(kCity));
  EXPECT_EQ(Command(CQVIDDataVMP::kActionBatchSuspend, 1), 0);

  // The city is not added again: switching downloads on is enough to bring it back, and city 0
  // after it.
  EXPECT_EQ(Command(CQVIDDataVMP::kActionBatchStart, 2), 0);
  ASSERT_TRUE(WaitUntil([&] { return Installed(kCity) && Installed(0); }));

  // Clean takes city 0 along with the user's city, files and records alike.
  EXPECT_EQ(Command(CQVIDDataVMP::kActionClean, 0), 0);
  for (const int city : {kCity, 0}) {
    EXPECT_FALSE(fs::exists(File(city, "_svc"))) << city;
    EXPECT_FALSE(Record(city)) << city;
  }
  EXPECT_EQ(cfg_.traffic.records.GetSize(), 0);
}

}  // namespace
