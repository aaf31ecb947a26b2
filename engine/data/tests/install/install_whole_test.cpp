// An install happens whole or not at all: the person's file, the installed
// package, the search folder and the records (on disk and in memory) agree
// after any file operation of any route fails, and after a crash at any of
// them once the import has started again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// The same with the process killed at each operation, then started again.
TEST_F(InstallWhole, AKillAtAnyFileOperationIsPutRightAtTheNextStart) {
  const auto serve = [&] { Serve(*m_import); };
  CrashedAtEveryOperation("killed", serve, [&](long n) { return file_faults::KilledAt(n, serve); });
}

// The same with the power cut at each operation: what had not reached the
// disk is undone (file data back to their last sync, names back to their
// folder's last sync), then the import starts again.
TEST_F(InstallWhole, APowerCutAtAnyFileOperationIsPutRightAtTheNextStart) {
  const auto serve = [&] { Serve(*m_import); };
  CrashedAtEveryOperation("power cut", serve, [&](long n) {
    return file_faults::CutAt(n, DataRoot().string(), serve);
  });
}

}  // namespace
