// The offline import's requests and the rules every route shares: each
// request served with its own flags and ending once, whatever runs beside
// it; an archive under the same verdict as a package (a file still being
// written kept, a newer archive of an installed city taken); a file that
// cannot be opened kept and never marked failed; a package of a city the
// directory does not know copied once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "engine/data/tests/offline_import_fixture.h"
#include "engine/system/tests/bytes_read.h"
#include "engine/system/tests/scarce_access.h"
#include "engine/system/tests/swapped_work_folders.h"

namespace {

using namespace import_test;

// Holds whichever thread has written an entry in a work folder until it is
// opened (or 20 s passed), so that a test can queue requests while the
// import is busy with another.
class Gate {
 public:
  Gate() : m_hook([this](korva_test::OnWorkFolderStep::Step step) { Pass(step); }) {}
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Whether a thread waits at the gate (within 20 s).
  bool Reached() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_reached; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_open = true;
    }
    m_changed.notify_all();
  }

 private:
  void Pass(korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kEntryWritten) return;
    std::unique_lock<std::mutex> lock(m_lock);
    m_reached = true;
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_reached = false;  // guarded by m_lock
  bool m_open = false;     // guarded by m_lock
  korva_test::OnWorkFolderStep m_hook;
};

// The messages that tell a request's progress and end (101, 102, 6).
std::vector<std::pair<int, int>> Told(const std::vector<std::pair<int, int>>& messages) {
  std::vector<std::pair<int, int>> told;
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(told),
               [](const auto& m) { return m.first != 0; });
  return told;
}

// Requests that come while the import is busy with another are each served
// whole, in the order they came, with their own flags: each that asks to be
// told hears one end with its own counts (a person's package in the second
// folder installed), a download's delete flag reaches only what its own
// request took (a junk archive is kept when a person's request took it),
// and a later request is served too.
TEST_F(OfflineImport, EachRequestIsServedWithItsOwnFlagsAndEndsOnce) {
  const dg::Package package = Build(20240601);
  const std::string junk = m_second + kOtherName + ".zip_svc";
  using Told = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> requests;  // (notify, delete), in order
    Told told;
    bool junkKept;
  };
  const Told person = {{101, 2}, {102, 1}, {6, 1}};  // the junk archive and the package
  const Told afterDownload = {{101, 1}, {102, 1}, {6, 1}};
  for (const Case& c :
       {Case{"a person's import, then a download's", {{1, 0}, {0, 1}}, person, true},
        Case{"a download's, then a person's", {{0, 1}, {1, 0}}, afterDownload, false},
        Case{"two downloads', then a person's", {{0, 1}, {0, 1}, {1, 0}}, afterDownload, false},
        Case{"a person's import twice",
             {{1, 0}, {1, 0}},
             {{101, 2}, {102, 1}, {6, 1}, {6, 0}},
             true}}) {
    SCOPED_TRACE(c.what);
    Renew();
    fs::remove(Installed());
    fs::remove(junk);
    { ClearRecords(); }
    std::string error;
    ASSERT_TRUE(
        dg::write_zip(m_offlineDir + "busy.zip_svc", {Entry("vmp/busy.bin", {1, 2, 3})}, &error))
        << error;
    Copy(m_second, std::string(kName) + ".dat_svc", package.file);
    Delivered();
    {
      Gate gate;
      m_import->OnUsrcityImport(0, 0);
      ASSERT_TRUE(gate.Reached());
      Copy(m_second, std::string(kOtherName) + ".zip_svc", dg::Bytes(300, 'x'));
      for (const auto& [notify, deleteFailed] : c.requests) {
        m_import->OnUsrcityImport(notify, deleteFailed);
      }
      gate.Open();
      const int ends = static_cast<int>(std::count_if(c.requests.begin(), c.requests.end(),
                                                      [](const auto& r) { return r.first != 0; }));
      EXPECT_EQ(Told(UntilEnds(ends)), c.told);
    }
    EXPECT_EQ(Read(Installed()), package.file);
    EXPECT_FALSE(fs::exists(m_second + kName + ".dat_svc"));
    EXPECT_EQ(fs::exists(junk), c.junkKept);

    m_import->OnUsrcityImport(1, 0);
    EXPECT_EQ(Told(UntilEnds(1)), (Told{{6, 0}}))
        << "a later request, served; a refusal not told again";
  }
}

// An archive still being written when a download's request (delete flag)
// comes, in either folder, is put off like a package file: kept, its
// record not marked failed, and installed by a request once complete; the
// end of each request frees its archives, so a newer archive of a city
// installed from one is taken by the next request.
TEST_F(OfflineImport, AnArchiveIsJudgedLikeAPackageAndTakenAgainByTheNextRequest) {
  m_import->SetSettleTime(std::chrono::minutes(1));  // however slow the machine
  const auto zipOf = [&](const dg::Bytes& package) {
    const std::vector<dg::ZipEntry> entries =
        dg::offline_zip_entries(kName, package, std::nullopt, "vmp/");
    std::string error;
    // In the test's own folder: another run of these tests may be making
    // its archive at the same time.
    const std::string path = (m_dir / "made.zip").string();
    EXPECT_TRUE(dg::write_zip(path, entries, &error)) << error;
    const dg::Bytes bytes = Read(path);
    fs::remove(path);
    return bytes;
  };
  // A tail that does not compress: the archive is about as large.
  const dg::Bytes first = WithRealTail(Build(20240601, {}, 3u << 20));
  const dg::Bytes newer = Build(20240901).file;
  const dg::Bytes slow = zipOf(first);
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "the second folder" : "the first folder");
    { ClearRecords(); }
    AddRecord(100);
    fs::remove(Installed());
    const std::string archive = (second ? m_second : m_offlineDir) + kName + ".zip_svc";
    {
      SlowWriter writer(archive, slow);
      ASSERT_TRUE(writer.Reached(1u << 20));
      m_import->OnUsrcityImport(0, 1);
      m_import->OnUsrcityImport(1, 0);  // its end tells when the download's is done
      UntilEnds(1);
      EXPECT_TRUE(fs::exists(archive)) << "kept despite the delete flag";
      EXPECT_FALSE(fs::exists(Installed()));
      {
        _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
        EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_FRESH);
      }
      writer.Finish();
    }
    m_import->OnUsrcityImport(1, 0);
    EXPECT_EQ(Told(UntilEnds(1)), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}));
    EXPECT_EQ(Read(Installed()), first);
    EXPECT_FALSE(fs::exists(archive));

    Copy(second ? m_second : m_offlineDir, std::string(kName) + ".zip_svc", zipOf(newer));
    m_import->OnUsrcityImport(1, 0);
    EXPECT_EQ(Told(UntilEnds(1)), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}))
        << "the newer archive taken";
    EXPECT_EQ(Read(Installed()), newer);
  }
}

// A package or an archive the import cannot open (no permission; no
// descriptor left) was never read: it is put off, kept whatever the delete
// flag, and its record is not marked failed; once it can be opened it
// installs.
TEST_F(OfflineImport, AFileThatCannotBeOpenedIsKeptAndNeverMarkedFailed) {
  const dg::Package package = Build(20240601);
  std::string error;
  const std::string zip = (m_dir / "beijing.zip").string();
  ASSERT_TRUE(dg::write_zip(zip, dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/"),
                            &error))
      << error;
  const dg::Bytes archive = Read(zip);
  struct Route {
    const char* what;
    std::string file;
    dg::Bytes bytes;
    std::function<void()> import;
  };
  const std::vector<Route> routes = {
      {"a package", m_second + kName + ".dat_svc", package.file,
       [&] { m_import->OnUsrcityImportDat(1, 1); }},
      {"an archive", m_offlineDir + kName + ".zip_svc", archive, [&] {
         m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 1);
       }}};
  const auto reset = [&](const Route& route) {
    { ClearRecords(); }
    AddRecord(100);
    fs::remove(Installed());
    Copy("", route.file, route.bytes);
  };
  const auto kept = [&](const Route& route) {
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (!fs::exists(route.file)) return ::testing::AssertionFailure() << "removed unread";
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    if (RecordOf(kCity)->local.state != _korva_vi::QVDC_USERDAT_FRESH) {
      return ::testing::AssertionFailure() << "marked " << RecordOf(kCity)->local.state;
    }
    return result;
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.what);
    {
      SCOPED_TRACE("no permission");
      reset(route);
      ::chmod(route.file.c_str(), 0);
      {
        const korva_test::WithoutOverride withoutOverride;
        route.import();
      }
      EXPECT_TRUE(kept(route));
      EXPECT_FALSE(fs::exists(Installed()));
      ::chmod(route.file.c_str(), 0644);
      route.import();
      EXPECT_EQ(Read(Installed()), package.file) << "installed once it can be read";
    }
    for (int spare = 0; spare <= 24; ++spare) {
      SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
      reset(route);
      {
        const korva_test::DescriptorsTaken taken(spare);
        route.import();
      }
      if (fs::exists(Installed())) continue;  // enough of them to install it
      EXPECT_TRUE(kept(route));
    }
  }
  Delivered();
}

// A package of a city the directory does not know is refused once and
// remembered like any refusal: the scans that follow neither copy nor
// count it while its name holds that file; once the directory changes it
// is looked at anew.
TEST_F(OfflineImport, APackageOfACityTheDirectoryDoesNotKnowIsCopiedOnce) {
  dg::PackageSpec spec = data_test::BlockCityPackage(777, 20240601);
  spec.pad_to = 8u << 20;
  dg::Package stranger;
  ASSERT_TRUE(dg::build_package(spec, stranger, nullptr));
  Copy(m_second, std::string(kName) + ".dat_svc", stranger.file);
  Delivered();
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  EXPECT_EQ(Told(Delivered()), (std::vector<std::pair<int, int>>{{101, 1}, {6, 0}}));
  const std::uint64_t before = korva_test::BytesRead();
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  EXPECT_LT(korva_test::BytesRead() - before, 1u << 20) << "not copied again";
  EXPECT_EQ(Told(Delivered()), (std::vector<std::pair<int, int>>{{6, 0}}));
  EXPECT_TRUE(fs::exists(m_second + kName + ".dat_svc")) << "kept without the delete flag";

  ASSERT_EQ(m_cfg.directory.Init(Str(m_cfgRoot)), 1);
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  EXPECT_EQ(Told(Delivered()), (std::vector<std::pair<int, int>>{{101, 1}, {6, 0}}))
      << "looked at anew with the directory changed";
}

// A file time past the year 2262 (beyond what nanoseconds since 1970 hold in
// 64 bits) is a time ahead of the clock like any other: the file is judged
// by its other time, here refused at once, and nothing overflows.
TEST_F(OfflineImport, AFileTimeFarInTheFutureIsJudgedWithoutOverflow) {
  m_import->SetSettleTime(CQVMDOfflineImport::kSettleTime);
  AddRecord(100);
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", TooShort());
  const struct timespec far[2] = {{10'000'000'000, 0}, {10'000'000'000, 0}};
  if (::utimensat(AT_FDCWD, svc.c_str(), far, 0) != 0) GTEST_SKIP() << "no such file time here";
  // Its status change time is now: settled by the clock the test gives.
  m_import->SetClock(
      [] { return static_cast<std::int64_t>(::time(nullptr) + 60) * 1'000'000'000; });
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
  EXPECT_FALSE(fs::exists(svc)) << "refused";
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
}

// Tearing the import down while a request waits for a fresh file to hold
// still ends the wait at once; the file is kept and its record untouched.
TEST_F(OfflineImport, TearingTheImportDownEndsTheWaitForAFileToHoldStill) {
  m_import->SetSettleTime(std::chrono::minutes(1));
  AddRecord(100);
  const dg::Bytes cut = TooShort();
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", cut);
  std::promise<void> judged;
  bool told = false;
  korva_test::OnWorkFolderStep watch([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kRemoving || told) return;
    told = true;
    judged.set_value();
  });
  m_import->OnUsrcityImport(0, 1);
  ASSERT_EQ(judged.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into its wait
  const auto start = std::chrono::steady_clock::now();
  m_import.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Read(m_offlineDir + kName + ".dat_svc"), cut);
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_FRESH);
}

// A link or a pipe at a package's or an archive's name is no file to
// import: refused, and with the delete flag removed as itself, by its own
// identity; what a link leads to stays as it was.
TEST_F(OfflineImport, ALinkOrAPipeAtAFilesNameGoesAsItself) {
  const dg::Package package = Build(20240601);
  const std::string outside = (m_dir / "outside.dat").string();
  Copy("", outside, package.file);
  for (const std::string& name :
       {std::string(kName) + ".dat_svc", std::string(kName) + ".zip_svc"}) {
    SCOPED_TRACE(name);
    const std::string at = m_offlineDir + name;
    fs::create_symlink(outside, at);
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 0);
    m_import->OfflineUnZip({{Str(m_offlineDir), Str(name)}}, 0);
    EXPECT_TRUE(fs::is_symlink(at)) << "kept without the delete flag";
    Renew();
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
    m_import->OfflineUnZip({{Str(m_offlineDir), Str(name)}}, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the link removed";
    EXPECT_EQ(Read(outside), package.file);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
    m_import->OfflineUnZip({{Str(m_offlineDir), Str(name)}}, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "the pipe removed";
  }
  EXPECT_FALSE(fs::exists(Installed()));
}

// Teardown with a request waiting for a file to hold still and 400 more
// queued: nothing is posted once it has begun (the request cut off does not
// end), and every archive a request took is given back, so that a new
// import over the same records takes it.
TEST_F(OfflineImport, TeardownPostsNothingAndGivesBackTheArchivesTaken) {
  m_import->SetSettleTime(std::chrono::minutes(1));
  AddRecord(100);
  const dg::Package package = Build(20240601);
  Copy(m_second, std::string(kOtherName) + ".dat_svc", dg::Bytes(300, 'x'));  // fresh, failing
  m_import->OnUsrcityImport(1, 0);
  // Its start heard: from here on it is at its files, then at its wait.
  std::vector<std::pair<int, int>> seen;
  ASSERT_TRUE(korva::RunLoop::main()->runUntil(
      [&] {
        const auto more = m_messages.Take();
        seen.insert(seen.end(), more.begin(), more.end());
        return std::find(seen.begin(), seen.end(), std::pair{101, 1}) != seen.end();
      },
      std::chrono::seconds(20)));
  std::string error;
  ASSERT_TRUE(dg::write_zip(m_second + kName + ".zip_svc",
                            dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/h/"),
                            &error))
      << error;
  for (int i = 0; i < 400; ++i) m_import->OnUsrcityImport(1, 0);
  EXPECT_EQ(m_import->GetQueuedCount(), 1);
  m_import.reset();
  for (const auto& m : UntilEnds(0)) EXPECT_NE(m.first, 6) << "an end after teardown";
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_FALSE(m_cfg.userdat.ImportMarked(kCity));
  }
  Renew();
  m_import->OnUsrcityImport(1, 0);
  UntilEnds(1);
  EXPECT_EQ(Read(Installed()), package.file);
}

// Teardown right after a request's end, while the unzip thread is on its
// way from that request to its sleep: the wake-up of the teardown is never
// undone by the thread finding the queue empty, so the teardown ends. A
// thousand times, beside four threads that wake every 20 microseconds, so
// that the scheduler moves the test's threads off and on the cores at all
// moments (busy loops did so too, at the cost of two whole cores to every
// test beside this one); a teardown that does not end within 20 s fails the
// test (its import is left behind, stuck).
TEST_F(OfflineImport, ATeardownRightAfterARequestsEndNeverHangs) {
  std::atomic<bool> busy{true};
  std::vector<std::thread> loops;
  for (int i = 0; i < 4; ++i) {
    loops.emplace_back([&busy] {
      while (busy.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  // Tears down the import it is handed at once: it spins rather than
  // sleeps, so that the teardown follows the end by microseconds.
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<CQVMDOfflineImport*> handed{nullptr};
  bool done = false;  // guarded by lock
  std::atomic<bool> going{true};
  std::thread teardown([&] {
    for (unsigned round = 0; going.load();) {
      CQVMDOfflineImport* import = handed.exchange(nullptr);
      if (import == nullptr) {
        std::this_thread::yield();
        continue;
      }
      // A few more steps each round, so that the teardowns sweep across
      // the thread's way to its sleep.
      for (volatile unsigned spin = 0; spin < round % 64;) spin = spin + 1;
      ++round;
      delete import;
      std::lock_guard<std::mutex> guard(lock);
      done = true;
      changed.notify_all();
    }
  });
  const auto stopAll = [&] {
    going = false;
    busy = false;
    for (std::thread& loop : loops) loop.join();
  };

  m_import.reset();
  Delivered();
  for (int round = 0; round < 1000; ++round) {
    Renew();
    ASSERT_FALSE(HasFatalFailure());
    m_import->OnUsrcityImport(1, 0);
    // The end is heard on the main queue, pumped without a pause.
    bool ended = false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < limit) {
      korva::RunLoop::main()->runUntilIdle();
      for (const auto& m : m_messages.Take()) ended = ended || m.first == 6;
    }
    ASSERT_TRUE(ended) << "round " << round;
    {
      std::lock_guard<std::mutex> guard(lock);
      done = false;
    }
    handed = m_import.release();
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; })) {
      guard.unlock();
      stopAll();
      // The teardown waits for a thread that sleeps for ever: both are left.
      teardown.detach();
      FAIL() << "the teardown of round " << round << " did not end within 20 s";
    }
  }
  stopAll();
  teardown.join();
}

// A request on an import that was never set up, or whose Init answered 0,
// ends at once: one 6 with 0 for each that asks to be told.
TEST_F(OfflineImport, ARequestThatCannotStartEndsAtOnce) {
  for (const bool init : {false, true}) {
    SCOPED_TRACE(init ? "Init answered 0" : "no Init");
    CQVMDOfflineImport import;
    if (init) {
      EXPECT_EQ(import.Init(CVString(), Str(m_second), &m_cfg, nullptr, nullptr, nullptr), 0);
    }
    import.OnUsrcityImport(1, 0);
    EXPECT_EQ(Told(UntilEnds(1)), (std::vector<std::pair<int, int>>{{6, 0}}));
    EXPECT_EQ(import.OnUsrcityImportDat(1, 0), 0);
    EXPECT_EQ(Told(UntilEnds(1)), (std::vector<std::pair<int, int>>{{6, 0}}));
  }
}

// Each end carries the id its caller gave the request as its data (none
// for a request without one), in the order served, also for a request that
// cannot start: a caller whose earlier request was cut off never takes a
// later end for that one's.
TEST_F(OfflineImport, EachEndCarriesItsRequestsId) {
  class Ends : public _korva_vi::vi_map::CVMsgObserver {
   public:
    int Update(void* data, unsigned int msgId, unsigned int wParam, int) override {
      if (msgId == CQVMDOfflineImport::kMessage && wParam == CQVMDOfflineImport::kScanDone) {
        ids.push_back(reinterpret_cast<std::uintptr_t>(data));
      }
      return 0;
    }
    std::vector<std::uintptr_t> ids;  // main thread
  } ends;
  ASSERT_EQ(_korva_vi::vi_map::CVMsg::AttachMsgObserver(CQVMDOfflineImport::kMessage, &ends), 1);
  Copy(m_second, std::string(kName) + ".dat_svc", Build(20240601).file);
  EXPECT_EQ(m_import->OnUsrcityImport(1, 0, 7), 1);
  EXPECT_EQ(m_import->OnUsrcityImport(0, 0, 8), 1);  // no end asked for
  EXPECT_EQ(m_import->OnUsrcityImport(1, 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(m_import->OnUsrcityImport(1, 0), 1);
  UntilEnds(3);
  EXPECT_EQ(ends.ids, (std::vector<std::uintptr_t>{7, 0xFFFFFFFFu, 0}));
  ends.ids.clear();
  CQVMDOfflineImport notSetUp;
  notSetUp.OnUsrcityImport(1, 0, 12);
  UntilEnds(1);
  EXPECT_EQ(ends.ids, std::vector<std::uintptr_t>{12});
  _korva_vi::vi_map::CVMsg::DetachMsgObserver(CQVMDOfflineImport::kMessage, &ends);
}

// A read that fails while the archive's open reads it (here a kernel file
// that answers every read with an error, mounted at the archive's name) is
// a circumstance, not what the archive holds: put off whatever the delete
// flag, its record untouched.
TEST_F(OfflineImport, AReadErrorInAnArchivesOpenPutsItOff) {
  const char failing[] = "/sys/class/net/lo/speed";
  {
    const int fd = ::open(failing, O_RDONLY | O_CLOEXEC);
    char byte = 0;
    const bool fails = fd >= 0 && ::read(fd, &byte, 1) < 0;
    if (fd >= 0) ::close(fd);
    if (!fails) GTEST_SKIP() << failing << " reads here";
  }
  AddRecord(100);
  const std::string name = std::string(kName) + ".zip_svc";
  const std::string archive = m_second + name;
  Copy(m_second, name, dg::Bytes(1, 0));
  if (::mount(failing, archive.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{archive};
  EXPECT_EQ(m_import->OfflineUnZip({{Str(m_second), Str(name)}}, 1), 0);
  EXPECT_TRUE(fs::exists(archive));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_FRESH);
  EXPECT_EQ(RecordOf(kCity)->local.percent, 100);
}

}  // namespace
