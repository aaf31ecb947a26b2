// An install happens whole or not at all: the person's file, the installed
// package, the search folder and the records (on disk and in memory) agree
// after any file operation of any route fails, and after a crash at any of
// them once the import has started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/tests/install/install_whole.h"
#include "engine/data/tests/offline_import_fixture.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;

// A records file that cannot be saved (a folder in the way of its fresh
// copy): nothing changes, nothing is told, the person's file stays; the
// next start installs it.
TEST_F(InstallWhole, ARecordsSaveThatFailsLeavesEverythingAsItWas) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.what);
    Start(route);
    fs::create_directories(m_offlineDir + "DVUserdat.cfg.new/inside");
    const Told told = Request(1);
    EXPECT_FALSE(NamesNew(route));
    Agree(route, &told);
    EXPECT_TRUE(fs::exists(PersonsFile(route)));
    EXPECT_TRUE(WorkFolders(m_offlineDir).empty());
    fs::remove_all(m_offlineDir + "DVUserdat.cfg.new");
    EndsInstalled(route);
  }
}

// An archive unpacked directly answers how many went in: none when its
// records could not be saved, and no record change is told.
TEST_F(InstallWhole, AnArchiveWhoseRecordsCannotBeSavedIsNotCountedUnpacked) {
  const Route route = Routes()[4];
  Start(route);
  fs::create_directories(m_offlineDir + "DVUserdat.cfg.new/inside");
  EXPECT_EQ(m_import->OfflineUnZip({{Str(m_offlineRoot), Str(route.file)}}, 1), 0);
  EXPECT_EQ(Delivered(), Told{});
  Agree(route, nullptr);
  EXPECT_TRUE(fs::exists(PersonsFile(route)));
}

// The search folder is replaced whole: whatever stood in the old one (here
// a folder where a new file goes) goes with the old version.
TEST_F(InstallWhole, AnArchivesSearchDataReplaceTheOldOnesWhole) {
  const Route route = Routes()[4];
  Start(route);
  fs::remove(SearchDir() + "beijing.pidx");
  fs::create_directories(SearchDir() + "beijing.pidx/inside");
  const Told told = Request();
  EXPECT_EQ(told, (Told{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_TRUE(NamesNew(route));
  EXPECT_EQ(FilesIn(SearchDir()), NewSearch());
  EXPECT_FALSE(fs::exists(PersonsFile(route)));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.searchVersion, kNewSearch);
}

// A refused archive is gone before its failure is told: a listener that
// hears it never finds the archive.
TEST_F(InstallWhole, ARefusedArchiveIsGoneBeforeItsFailureIsTold) {
  dg::Package bad = Build(kNew, {dg::PackageFault::wrong_digest});
  AddRecord(100);
  const std::string zip = std::string(kName) + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(m_second + zip,
                            dg::offline_zip_entries(kName, bad.file, std::nullopt, "vmp/"), &error))
      << error;
  std::atomic<bool> removing{false}, release{false};
  file_faults::plan().beforeUnlink = [&](const char* name) {
    // Removed by the name it is moved aside to.
    if (std::string(name).rfind(zip + ".aside-", 0) != 0) return;
    removing = true;
    while (!release) std::this_thread::yield();
  };
  m_import->OnUsrcityImport(1, 1);
  ASSERT_TRUE(
      korva::RunLoop::main()->runUntil([&] { return removing.load(); }, std::chrono::seconds(20)));
  const Told before = Drained();
  release = true;
  const Told after = UntilEnds(1);
  file_faults::plan().beforeUnlink = nullptr;
  EXPECT_EQ(std::count(before.begin(), before.end(), std::pair{0, kCity}), 0)
      << "told while the archive was still there";
  EXPECT_EQ(std::count(after.begin(), after.end(), std::pair{0, kCity}), 1);
  EXPECT_FALSE(fs::exists(m_second + zip));
}

// Records that cannot be saved put off each file with a line of its own;
// none is skipped unheard.
TEST_F(InstallWhole, EveryFileOfARequestWhoseRecordsCannotBeSavedGetsItsLine) {
  const Route route = Routes()[0];
  Start(route);
  dg::PackageSpec spec = data_test::BlockCityPackage(kOtherCity, kNew);
  dg::Package other;
  ASSERT_TRUE(dg::build_package(spec, other, nullptr));
  Copy(m_second, std::string(kOtherName) + ".dat_svc", other.file);
  fs::create_directories(m_offlineDir + "DVUserdat.cfg.new/inside");
  testing::internal::CaptureStdout();
  const Told told = Request();
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(told, (Told{{101, 2}, {6, 0}}));
  for (const char* name : {kName, kOtherName}) {
    EXPECT_NE(lines.find(std::string(name) + " put off, kept for the next scan: the records "
                                             "could not be saved"),
              std::string::npos)
        << name << " in:\n"
        << lines;
  }
}

// A read that fails at any point of an archive's reading says nothing of
// the archive: it waits whole, even when a later read would succeed.
TEST_F(InstallWhole, AnArchiveWhoseReadsFailWaitsWhole) {
  const Route route = Routes()[4];
  // minizip reads it in two windows: its end, where the entry list is,
  // then from its start.
  for (const int from : {1, 2}) {
    SCOPED_TRACE("read " + std::to_string(from) + " fails");
    Start(route);
    std::atomic<int> reads{0};
    file_faults::plan().failRead = [&](int fd) {
      char link[64], target[4096] = {};
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
      const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (!path.ends_with(".zip_svc")) return false;
      // Only once: the import's own reads after minizip's would pass.
      return ++reads == from;
    };
    EXPECT_EQ(m_import->OfflineUnZip({{Str(m_offlineRoot), Str(route.file)}}, 1), 0);
    file_faults::plan().failRead = nullptr;
    EXPECT_GE(reads.load(), from);
    EXPECT_EQ(Read(PersonsFile(route)), route.bytes);
    Agree(route, nullptr);
    EXPECT_FALSE(NamesNew(route));
  }
}

// An install that is in and told, whose work folder the request cannot
// retire (its records save may not survive a power cut; its person's file
// cannot be removed), keeps the folder with a line saying why, for the
// next start to finish; for a package and an archive.
TEST_F(InstallWhole, ACompletedInstallsFolderKeptByTheRequestSaysWhy) {
  struct stat offline {};
  ASSERT_EQ(::stat(m_offlineDir.c_str(), &offline), 0);
  for (const std::size_t r : {std::size_t{0}, std::size_t{4}}) {
    const Route route = Routes()[r];
    for (const bool fileKept : {false, true}) {
      SCOPED_TRACE(std::string(route.what) + (fileKept ? ", its file kept" : ", not durable"));
      Start(route);
      bool saved = false;
      file_faults::plan().failRename = [&](const char* to) {
        const std::string name(to);
        if (name == "DVUserdat.cfg") saved = true;
        // The removal of the person's file moves it aside first.
        return fileKept && name.rfind(route.file + ".aside-", 0) == 0 ? EIO : 0;
      };
      file_faults::plan().failSync = [&](int fd) {
        struct stat st {};
        const bool records = !fileKept && saved && ::fstat(fd, &st) == 0 &&
                             st.st_dev == offline.st_dev && st.st_ino == offline.st_ino;
        if (records) saved = false;
        return records;
      };
      testing::internal::CaptureStdout();
      const Told told = Request();
      const std::string lines = testing::internal::GetCapturedStdout();
      file_faults::plan().failRename = nullptr;
      file_faults::plan().failSync = nullptr;
      EXPECT_EQ(std::count(told.begin(), told.end(), std::pair{6, 1}), 1);
      EXPECT_TRUE(NamesNew(route));
      const std::vector<fs::path> kept = WorkFolders(m_offlineDir);
      ASSERT_EQ(kept.size(), 1u);
      const std::string line = "work folder " + kept[0].filename().string() +
                               " kept: the install of beijing is in, but " +
                               (fileKept ? "its person's file could not be removed"
                                         : "its records save may not survive a power cut");
      EXPECT_NE(lines.find(line), std::string::npos) << lines;
      EndsInstalled(route);
    }
  }
}

// Every file operation of every route fails in turn (EIO and ENOSPC by
// turns); then the import starts again and a clean request installs it.
TEST_F(InstallWhole, EveryFileOperationOfEveryRouteMayFail) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.what);
    const long count = CleanRun(route, [&] { Request(); });
    ASSERT_GT(count, 10);
    for (long n = 1; n <= count; ++n) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(count));
      Start(route);
      file_faults::Arm(n, n % 2 != 0 ? EIO : ENOSPC);
      const Told told = Request();
      file_faults::Disarm();
      Agree(route, &told);
      EndsInstalled(route);
      if (HasFailure()) return;
    }
  }
}

// The child of the kill and power-cut variants serves the request on its
// own thread, as the direct calls do.
void Serve(CQVMDOfflineImport& import) {
  import.OnUsrcityImportZip(1, 0, 0);
  import.OnUsrcityImportZip(0, 0, 0);
  import.OnUsrcityImportDat(1, 0);
}

// The power cut at each operation, by the ordered model and by the strict
// one (file_faults.h): what had not reached the disk is undone (file data
// back to their last sync, or torn; names back to their folders' last
// syncs, or some of them kept), then the import starts again. Also a
// second cut inside the start that puts the first right, a file system
// without renameat2 flags, and a sync that failed before the cut. Each
// strict cut's seed is printed with a failure; the seeds all come from
// KORVA_CUT_SEED (1 when unset), so that a failing run is made again with
// the same value. One test a route, so that CTest shards them.
class CutRounds : public InstallWhole {
 protected:
  void TearDown() override {
    file_faults::plan().renameFlagsRefused = 0;
    file_faults::plan().failSync = nullptr;
    InstallWhole::TearDown();
  }

  static std::uint64_t Mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }
  static const char* BaseSeed() {
    const char* base = std::getenv("KORVA_CUT_SEED");
    return base != nullptr ? base : "1";
  }
  // The seed of a round: the run's, the route's and the operations'.
  static std::uint64_t Seed(std::size_t route, long n, long m = 0) {
    return Mix(
        Mix(Mix(std::strtoull(BaseSeed(), nullptr, 10) ^ route) ^ static_cast<std::uint64_t>(n)) ^
        static_cast<std::uint64_t>(m));
  }
  // `count` distinct numbers of 1..`of` in an order chosen by `seed` (all
  // of them when there are no more).
  static std::vector<long> Sample(std::uint64_t seed, long of, std::size_t count) {
    std::vector<long> all;
    for (long n = 1; n <= of; ++n) all.push_back(n);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      std::swap(all[i], all[i + Mix(seed ^ i) % (all.size() - i)]);
    }
    if (all.size() > count) all.resize(count);
    return all;
  }
  // The `k`th sync from now on answers EIO; the operation it was goes to
  // `at` when given.
  static void FailSync(long k, long* at) {
    file_faults::plan().failSync = [k, at, seen = 0L](int) mutable {
      if (++seen != k) return false;
      if (at != nullptr) *at = file_faults::plan().seen.load();
      return true;
    };
  }

  // The power cut at the `n`th operation of `work`, by the strict model
  // with `seed`, or by the ordered one (`strict` false).
  bool CutAt(long n, bool strict, std::uint64_t seed, const std::function<void()>& work) {
    file_faults::CutModel model;
    if (strict) {
      model.kind = file_faults::CutModel::Kind::kStrict;
      model.seed = seed;
      // Held search data move between the hold and the work folder by a
      // rename: a cut that left neither name of one loses it.
      model.neither = false;
    }
    SCOPED_TRACE(strict ? "strict cut, seed " + std::to_string(seed) +
                              " (KORVA_CUT_SEED=" + BaseSeed() + ")"
                        : std::string("ordered cut"));
    return file_faults::CutAt(n, DataRoot().string(), work, nullptr, model);
  }

  // Every operation of route `r` cut, then the start and a clean request
  // put it right. An operation whose step changed and synced nothing is
  // passed over (its disk and what is not yet on it are the operation
  // before's); a strict cut passed over is made instead with a further
  // seed at an operation that changed something, in an order chosen by the
  // seed, each of those once at most (every fault the sync mutants showed
  // was caught at a first cut; more seeds cost time and showed none).
  void EveryOperation(std::size_t r, bool strict) {
    const auto serve = [&] { Serve(*m_import); };
    const auto further = [&](const std::vector<long>& changed, std::size_t passedOver) {
      std::vector<long> at;
      const std::vector<long> order =
          Sample(Seed(r, -2), static_cast<long>(changed.size()), changed.size());
      for (std::size_t i = 0; i < passedOver && i < order.size(); ++i) {
        at.push_back(changed[static_cast<std::size_t>(order[i] - 1)]);
      }
      return at;
    };
    CrashedAtEveryOperation(
        r, "power cut", serve,
        [&](long n, long again) { return CutAt(n, strict, Seed(r, n, again), serve); },
        Alike::kUnchangedAndUnsynced, strict ? Further(further) : nullptr);
  }

  // `samples` strict cuts of route `r` (at operations in an order chosen by
  // the seed) that leave an install's work folder; the start that puts
  // each right is cut too, at `secondCuts` of its operations, then started
  // again. Every route has that many: a change that stopped leaving a
  // folder, or the start making no file operation on it, would leave
  // nothing to cut.
  void StartCutToo(std::size_t r, std::size_t samples, std::size_t secondCuts) {
    const std::vector<Route> routes = Routes();
    ASSERT_LT(r, routes.size());
    const Route& route = routes[r];
    SCOPED_TRACE(route.what);
    const long count = CleanRun(route, [&] { Serve(*m_import); });
    ASSERT_GT(count, 10);
    std::size_t sampled = 0;
    for (const long n : Sample(Seed(r, -1), count, static_cast<std::size_t>(count))) {
      if (sampled == samples) break;
      SCOPED_TRACE("power cut at operation " + std::to_string(n) + " of " + std::to_string(count));
      Start(route);
      EXPECT_TRUE(CutAt(n, true, Seed(r, n), [&] { Serve(*m_import); }));
      if (WorkFolders(m_offlineDir).empty()) continue;
      ++sampled;
      // The start's own operations from what this cut left.
      file_faults::Arm(0);
      Restart();
      const long starting = file_faults::Disarm();
      ASSERT_GT(starting, 0) << "the start left the work folder untouched";
      EndsInstalled(route);
      if (HasFailure()) return;
      for (const long m : Sample(Seed(r, n, -1), starting, secondCuts)) {
        SCOPED_TRACE("then the start cut at its operation " + std::to_string(m) + " of " +
                     std::to_string(starting));
        Start(route);
        EXPECT_TRUE(CutAt(n, true, Seed(r, n), [&] { Serve(*m_import); }));
        ASSERT_FALSE(WorkFolders(m_offlineDir).empty()) << "the same cut left no work folder";
        EXPECT_TRUE(CutAt(m, true, Seed(r, n, m), [&] { Restart(); }))
            << "the start ended before its operation " << m;
        EndsInstalled(route);
        if (HasFailure()) return;
      }
    }
    EXPECT_EQ(sampled, samples) << "too few cuts left an install's work folder";
  }
};

constexpr std::size_t kRoutes = 12;

TEST_F(CutRounds, EveryRouteHasItsCutTests) { EXPECT_EQ(Routes().size(), kRoutes); }

class InstallCut : public CutRounds, public testing::WithParamInterface<std::size_t> {};

TEST_P(InstallCut, APowerCutAtAnyFileOperationIsPutRightAtTheNextStart) {
  EveryOperation(GetParam(), false);
}

TEST_P(InstallCut, AStrictPowerCutAtAnyFileOperationIsPutRightAtTheNextStart) {
  EveryOperation(GetParam(), true);
}

// Sampled: every operation of the cut with every one of the start would
// take hours.
TEST_P(InstallCut, AStrictPowerCutDuringTheStartIsPutRightAtTheStartAfter) {
  StartCutToo(GetParam(), 6, 3);
}

// A sync that answers EIO once (each of the route's syncs in turn), then
// the power cut right after it and at two later operations.
TEST_P(InstallCut, AStrictPowerCutAfterAFailedSyncIsPutRightAtTheNextStart) {
  const std::size_t r = GetParam();
  const std::vector<Route> routes = Routes();
  ASSERT_LT(r, routes.size());
  const Route& route = routes[r];
  SCOPED_TRACE(route.what);
  long syncs = 0;
  file_faults::plan().failSync = [&](int) {
    // The request's, not those of the set-up before it.
    if (file_faults::plan().armed) ++syncs;
    return false;
  };
  CleanRun(route, [&] { Serve(*m_import); });
  file_faults::plan().failSync = nullptr;
  ASSERT_GT(syncs, 3);
  for (long k = 1; k <= syncs; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k) + " of " + std::to_string(syncs) + " fails");
    long at = 0;
    Start(route);
    FailSync(k, &at);
    file_faults::Arm(0);
    Serve(*m_import);
    const long count = file_faults::Disarm();
    file_faults::plan().failSync = nullptr;
    Drained();
    ASSERT_GT(at, 0);
    EndsInstalled(route);
    std::vector<long> cuts;
    if (at < count) cuts.push_back(at + 1);
    for (const long later : Sample(Seed(r, k), count - at - 1, 2)) cuts.push_back(at + 1 + later);
    for (const long n : cuts) {
      SCOPED_TRACE("power cut at operation " + std::to_string(n) + " of " + std::to_string(count));
      Start(route);
      FailSync(k, nullptr);
      EXPECT_TRUE(CutAt(n, true, Seed(r, k, n), [&] { Serve(*m_import); }));
      file_faults::plan().failSync = nullptr;
      EndsInstalled(route);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Route, InstallCut, testing::Range<std::size_t>(0, kRoutes));

// The same with the process killed at each operation, then started again.
// One test a route, so that CTest shards them.
class InstallKill : public InstallWhole, public testing::WithParamInterface<std::size_t> {};

TEST_P(InstallKill, AKillAtAnyFileOperationIsPutRightAtTheNextStart) {
  const auto serve = [&] { Serve(*m_import); };
  CrashedAtEveryOperation(
      GetParam(), "killed", serve, [&](long n, long) { return file_faults::KilledAt(n, serve); },
      Alike::kUnchanged);
}

INSTANTIATE_TEST_SUITE_P(Route, InstallKill, testing::Range<std::size_t>(0, kRoutes));

// The notes of an install that is over go in order, whatever order the
// disk writes back in: a cut right after its intent went never leaves the
// person's file without the intent (installed and told again), nor the
// note of held search data without it (the start would give the old
// search data, exchanged into the staged folder, to the hold).
TEST_F(CutRounds, AnOverInstallsNotesGoInOrderWhateverTheDiskWritesFirst) {
  const std::vector<Route> routes = Routes();
  const auto held = std::find_if(routes.begin(), routes.end(),
                                 [](const Route& r) { return r.held && !r.secondHold; });
  ASSERT_NE(held, routes.end());
  const Route& route = *held;
  CleanRun(route, [&] { Serve(*m_import); });
  long intentGone = 0;
  file_faults::plan().beforeUnlink = [&](const char* name) {
    if (intentGone == 0 && std::string(name) == "install") {
      intentGone = file_faults::plan().seen.load() + 1;
    }
  };
  Start(route);
  file_faults::Arm(0);
  Serve(*m_import);
  file_faults::Disarm();
  file_faults::plan().beforeUnlink = nullptr;
  Drained();
  ASSERT_GT(intentGone, 0);
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE("power cut at operation " + std::to_string(intentGone + 1));
    Start(route);
    EXPECT_TRUE(CutAt(intentGone + 1, true, seed, [&] { Serve(*m_import); }));
    EndsInstalled(route);
    if (HasFailure()) return;
  }
}

// A first install is the one that goes in without renameat2 flags (an
// exchange has no safe fallback, and puts a file off): cut at every
// operation, then with the start cut too.
TEST_F(CutRounds, AStrictPowerCutWithoutRenameFlagsIsPutRightAtTheNextStart) {
  file_faults::plan().renameFlagsRefused = EINVAL;
  const std::vector<Route> routes = Routes();
  const auto first =
      std::find_if(routes.begin(), routes.end(), [](const Route& r) { return r.first; });
  ASSERT_NE(first, routes.end());
  const std::size_t r = static_cast<std::size_t>(first - routes.begin());
  EveryOperation(r, true);
  StartCutToo(r, 8, 4);
}

}  // namespace
