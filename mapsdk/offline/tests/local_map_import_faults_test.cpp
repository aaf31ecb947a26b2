// The SDK's import of an archive copied into Documents, and the engine's
// request it makes, with each file operation failing in turn: the archive
// is still there whole, or handed on whole to the engine's verdict, or
// installed and named by the records, and what was counted and told holds.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/tests/install/install_whole.h"
#include "engine/system/CVHeldSearch.h"
#include "mapsdk/offline/LocalMapImport.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/device/device.h"
#include "platform/ui/screen.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;

// The engine's import over Documents' own folders (vmp/, vmp/h/), fed by
// the SDK's importer, which answers "go on" to its count and "delete the
// failed": a good archive is never judged bad, so no fault may lose it to
// that answer.
class SdkImportWhole : public InstallWhole, public LocalMapImportHost {
 protected:
  void SetUp() override {
    // Archives hold packages for the screen class under "/h/".
    m_scale = korva::ui::Screen::main().nativeScale();
    SetScale(2);
    korva::Device::current().setAvailableDiskSpace(1e12);
    ClearDocuments({});
    InstallWhole::SetUp();
  }
  void TearDown() override {
    m_importer.reset();
    InstallWhole::TearDown();
    ClearDocuments({});
    korva::Device::current().setAvailableDiskSpace(std::nullopt);
    SetScale(m_scale);
  }
  std::filesystem::path DataRoot() const override { return korva::paths::documents(); }

  static void SetScale(double scale) {
    korva::ui::Screen::main().setScale(scale);
    korva::ui::Screen::main().setNativeScale(scale);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }
  // Removes what Documents holds but the folders in `keep`.
  static void ClearDocuments(const std::set<std::string>& keep) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(korva::paths::documents(), ec)) {
      if (keep.count(entry.path().filename().string()) == 0) fs::remove_all(entry.path(), ec);
    }
  }

  // An archive of the new package and its search data as people copy it
  // into Documents.
  Route Archive() {
    std::vector<dg::ZipEntry> entries =
        dg::offline_zip_entries(kName, m_new.file, dg::to_bytes("NEW-POI"), "vmp/h/");
    entries.push_back(Entry("vmp/h/beijing.pidx", dg::to_bytes("NEW-PIDX")));
    fs::create_directories(m_dir);
    const std::string path = m_dir.string() + "/made.zip";
    std::string error;
    EXPECT_TRUE(dg::write_zip(path, entries, &error)) << error;
    return {"an archive in Documents",
            korva::paths::documents().string() + "/",
            std::string(kName) + ".zip",
            Read(path),
            true,
            true};
  }
  // Everything as before the import, and no archive or work folder of an
  // earlier run in Documents.
  void Begin(const Route& route) {
    ClearDocuments({"cfg", "sty", "idr", "tmp", "vmp"});
    Start(route);
  }
  // The file operations a clean import of `route` makes.
  long Operations(const Route& route) {
    Begin(route);
    file_faults::Arm(0);
    Request(0);
    return file_faults::Disarm();
  }

  // The package let out at vmp/h/P.dat_svc whole, its search data held for
  // it whole.
  bool HandedOn(const Route&) override {
    const std::string package = m_offlineRoot + kName + ".dat_svc";
    if (!fs::exists(package) || Read(package) != m_new.file) return false;
    const std::string held =
        m_offlineDir + kName + ".held/" + _korva_vi::CVHeldSearch::Digest(package) + "/";
    return FilesIn(held) == NewSearch();
  }

  // One import through the SDK's importer, a fresh one (as after a start),
  // to its end and the end of the engine's request it made.
  Told Request(int) override {
    m_importer = std::make_unique<LocalMapImport>(*this);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_sdkMessages.clear();
      m_engineRequests = 0;
    }
    EXPECT_TRUE(m_importer->startImport());
    Told seen;
    EXPECT_TRUE(korva::RunLoop::main()->runUntil(
        [&] {
          const auto more = m_messages.Take();
          seen.insert(seen.end(), more.begin(), more.end());
          // An import that found no archive makes no request.
          return !m_importer->importRunning() &&
                 (EngineRequests() == 0 || std::any_of(seen.begin(), seen.end(),
                                                       [](const auto& m) { return m.first == 6; }));
        },
        std::chrono::seconds(20)));
    m_failed = m_importer->errUnzipfileCount();
    m_importer.reset();
    const auto more = Drained();
    seen.insert(seen.end(), more.begin(), more.end());
    return seen;
  }
  void postImportMessage(int lparam) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_sdkMessages.push_back(lparam);
    }
    if (lparam >> 16 == LocalMapImport::kCountMessage >> 16) {
      m_importer->setThreadState(LocalMapImporting::kGoOn);
    }
  }
  // The engine's request, as the bridge makes it (on another thread than
  // the importer's); the answer to a failed extraction is given first.
  void importExtractedPackages() override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_engineRequests;
    }
    m_importer->setThreadState(LocalMapImporting::kDeleteFailed);
    m_import->OnUsrcityImport(1, 0);
  }
  int EngineRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_engineRequests;
  }

  // What the importer counted and told, and the engine's request it made
  // (`told`): one archive counted, and one request that ended once;
  // failed and kept whole, waiting whole, or extracted and handed on or
  // installed. An import that could not see the archive leaves it as it
  // was.
  void Counted(const Route& route, const Told& engine) {
    std::vector<int> told;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      told = m_sdkMessages;
    }
    if (told == std::vector<int>{0}) {
      EXPECT_EQ(Read(PersonsFile(route)), route.bytes);
      Agree(route, nullptr);
      return;
    }
    EXPECT_EQ(EngineRequests(), 1);
    Agree(route, &engine);
    EXPECT_EQ(std::count(told.begin(), told.end(), LocalMapImport::kCountMessage + 1), 1);
    // A good archive is never judged bad, whatever fails: extracted, or
    // neither counted nor taken: it waits whole.
    EXPECT_EQ(m_failed, 0);
    const bool waits = fs::exists(PersonsFile(route)) && Read(PersonsFile(route)) == route.bytes;
    EXPECT_TRUE(waits || HandedOn(route) || NamesNew(route))
        << "counted extracted, but not in place";
  }

  double m_scale = 1;
  std::unique_ptr<LocalMapImport> m_importer;
  std::mutex m_lock;
  std::vector<int> m_sdkMessages;
  int m_failed = 0;
  int m_engineRequests = 0;
};

// A clean import installs the archive's package and search data and takes
// the archive.
TEST_F(SdkImportWhole, AnArchiveCopiedInIsInstalledWhole) {
  const Route route = Archive();
  Begin(route);
  const Told told = Request(0);
  Counted(route, told);
  EXPECT_TRUE(NamesNew(route));
  EXPECT_FALSE(fs::exists(PersonsFile(route)));
}

// Every file operation of the SDK's import and of the engine's request it
// makes fails in turn (EIO and ENOSPC by turns); then a fresh importer and
// import start and a clean import installs it all.
TEST_F(SdkImportWhole, EveryFileOperationOfTheImportMayFail) {
  const Route route = Archive();
  const long count = Operations(route);
  ASSERT_GT(count, 10);
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(count));
    Begin(route);
    file_faults::Arm(n, n % 2 != 0 ? EIO : ENOSPC);
    const Told told = Request(0);
    file_faults::Disarm();
    Counted(route, told);
    EndsInstalled(route);
    if (HasFailure()) return;
  }
}

// The same with the process killed at each operation, then started again.
// The import runs in a child process that starts every thread it uses
// itself: only the forking thread lives on in a child.
TEST_F(SdkImportWhole, AKillAtAnyFileOperationIsPutRightAtTheNextStart) {
  const Route route = Archive();
  const long count = Operations(route);
  ASSERT_GT(count, 10);
  // How far the child's work went when it was not killed: shared with it.
  void* const shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* reached = new (shared) std::atomic<long>(0);
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n) + " of " + std::to_string(count));
    Begin(route);
    m_import.reset();
    const bool killed = file_faults::KilledAt(
        n,
        [&] {
          m_importer = std::make_unique<LocalMapImport>(*this);
          m_importer->startImport();
          // The kill comes on the importer's thread or the engine's: the
          // main loop, which only hears of the import, need not run here.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          reached->store(file_faults::plan().seen.load());
        },
        [&] { Renew(); });
    EndsInstalled(route);
    if (!killed) {
      // The importer's thread and the engine's end in either order, and the
      // count of their last steps with it: a run may end a few operations
      // short of the clean run's, and the kills up to its end were done.
      EXPECT_LT(reached->load(), n) << "not killed at an operation it reached";
      EXPECT_GT(n, count - 16) << "ended far short of the clean run";
      break;
    }
    if (HasFailure()) break;
  }
  ::munmap(shared, sizeof(std::atomic<long>));
}

}  // namespace
