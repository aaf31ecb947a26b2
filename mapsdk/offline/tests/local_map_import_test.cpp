// The package importer against zip files made by datagen in the test's own
// Documents folder, with a recording host in place of the offline bridge.
#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/tests/swapped_work_folders.h"
#include "engine/system/CVMsg.h"
#include "mapsdk/offline/LocalMapImport.h"
#include "mapsdk/view/QRSDKDeviceInfo.h"
#include "platform/base/paths.h"
#include "platform/base/run_loop.h"
#include "platform/device/device.h"
#include "platform/ui/screen.h"
#include "tools/datagen/bytes.h"
#include "tools/datagen/zip_writer.h"
#include "tools/file-faults/file_faults.h"

namespace {

namespace fs = std::filesystem;
using korva::datagen::Bytes;
using korva::datagen::ZipEntry;

constexpr double kPlenty = 1e12;

ZipEntry Entry(std::string name, Bytes data, bool deflate = true) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return e;
}

std::set<std::string> ZipsIn(const fs::path& folder) {
  std::set<std::string> zips;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".zip") zips.insert(e.path().filename().string());
  }
  return zips;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file and link below `folder`, relative.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

// Tree() less the folders.
std::set<std::string> Files(const fs::path& folder) {
  std::set<std::string> out;
  for (const std::string& p : Tree(folder)) {
    if (!fs::is_directory(folder / p)) out.insert(p);
  }
  return out;
}

// Where the search data of the package `city` let out into vmp/h/ wait for
// the engine's check of that package.
fs::path Held(const fs::path& documents, const std::string& city) {
  const std::string package = (documents / "vmp/h" / (city + ".dat_svc")).string();
  return documents / "vmp" / (city + ".held") / _korva_vi::CVHeldSearch::Digest(package);
}

// A package body of `size` bytes that tells packages apart.
Bytes Body(const std::string& name, std::size_t size) {
  Bytes body(size, 0);
  for (std::size_t i = 0; i < size && i < name.size(); ++i) body[i] = name[i];
  return body;
}

// Records what the importer tells the bridge; each message also notes the
// zip files then in the folder, which shows the extraction order.
class RecordingHost : public LocalMapImportHost {
 public:
  explicit RecordingHost(fs::path documents) : documents_(std::move(documents)) {}

  void postImportMessage(int lparam) override {
    if (onMessage) onMessage(lparam);
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(lparam);
    zipsAt_.push_back(ZipsIn(documents_));
    changed_.notify_all();
  }
  void importExtractedPackages() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++engineImports_;
      hook = onEngineImport;
    }
    if (hook) hook();
    changed_.notify_all();
  }

  std::vector<int> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::set<std::string>> zipsAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return zipsAt_;
  }
  int engineImports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engineImports_;
  }
  // Hang guard only: the importer answers at once.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      lock.unlock();
      const bool d = done();
      lock.lock();
      return d;
    });
  }
  bool waitForMessages(std::size_t n) {
    return waitFor([&] { return messages().size() >= n; });
  }

  std::function<void()> onEngineImport;
  // Runs on the import thread before a message is noted.
  std::function<void(int)> onMessage;

 private:
  fs::path documents_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> messages_;
  std::vector<std::set<std::string>> zipsAt_;
  int engineImports_ = 0;
};

// The name of the file open on `fd`, for a read's fault to pick its file.
std::string FileNameOf(int fd) {
  std::error_code ec;
  const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string() : file.filename().string();
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LocalMapImportTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A home of the test's own: the import deletes and writes in Documents.
    const char* home = std::getenv("KORVA_HOME");
    previousHome_ = home ? home : "";
    std::string pattern = (fs::temp_directory_path() / "korva_import_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    ::setenv("KORVA_HOME", home_.c_str(), 1);
    auto& screen = korva::ui::Screen::main();
    scale_ = screen.scale();
    native_ = screen.nativeScale();
    setNativeScale(2);
    korva::Device::current().setAvailableDiskSpace(kPlenty);
    resetDocuments();
  }
  void TearDown() override {
    importer_.reset();
    host_.reset();
    auto& screen = korva::ui::Screen::main();
    screen.setScale(scale_);
    screen.setNativeScale(native_);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
    korva::Device::current().setAvailableDiskSpace(std::nullopt);
    if (previousHome_.empty()) {
      ::unsetenv("KORVA_HOME");
    } else {
      ::setenv("KORVA_HOME", previousHome_.c_str(), 1);
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  void resetDocuments() {
    importer_.reset();
    docs_ = korva::paths::documents();
    ASSERT_EQ(docs_.string().rfind(home_.string(), 0), 0u) << "only the test's own home is emptied";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(docs_, ec)) fs::remove_all(e.path(), ec);
    renewImporter();
  }
  // A fresh importer and host over what Documents holds now.
  void renewImporter() {
    importer_.reset();
    host_ = std::make_unique<RecordingHost>(docs_);
    importer_ = std::make_unique<LocalMapImport>(*host_);
  }
  static void setNativeScale(double native) {
    auto& screen = korva::ui::Screen::main();
    screen.setScale(native);
    screen.setNativeScale(native);
    QRSDKDeviceInfo::resetScreenScaleCacheForTesting();
  }

  void writeZip(const std::string& zip, const std::vector<ZipEntry>& entries) {
    std::string error;
    ASSERT_TRUE(korva::datagen::write_zip((docs_ / zip).string(), entries, &error)) << error;
  }
  // A city package of `size` bytes as users copy it: folder entries, the
  // package under "vmp/<screen class>/" and its search data.
  void writePackage(const std::string& zip, const std::string& city, std::size_t size,
                    const std::string& screenClass = "h") {
    writeZip(zip, korva::datagen::offline_zip_entries(city, Body(city, size),
                                                      korva::datagen::to_bytes("search " + city),
                                                      "vmp/" + screenClass + "/"));
  }

  // Starts an import and answers the go-ahead with `goAhead`.
  void start(int goAhead = LocalMapImporting::kGoOn) {
    ASSERT_TRUE(importer_->startImport());
    ASSERT_TRUE(host_->waitForMessages(1));
    if (host_->messages()[0] == 0) return;
    ASSERT_EQ(importer_->threadState(), LocalMapImporting::kWaitingForGoAhead);
    importer_->setThreadState(goAhead);
  }
  // Answers the delete decision once the engine import was asked for, then
  // waits for the import's end.
  void finish(int decision = LocalMapImporting::kKeepFailed) {
    ASSERT_TRUE(
        host_->waitFor([&] { return host_->engineImports() > 0 || !importer_->importRunning(); }));
    if (importer_->errUnzipfileCount() > 0) importer_->setThreadState(decision);
    ASSERT_TRUE(WaitUntil([&] { return !importer_->importRunning(); }));
    EXPECT_EQ(importer_->threadState(), LocalMapImporting::kIdle);
  }
  void run(int decision = LocalMapImporting::kKeepFailed) {
    start();
    finish(decision);
  }

  std::string previousHome_;
  fs::path home_;
  fs::path docs_;
  std::unique_ptr<RecordingHost> host_;
  std::unique_ptr<LocalMapImport> importer_;
  double scale_ = 1, native_ = 1;
};

TEST_F(LocalMapImportTest, AnEmptyFolderPostsZeroAndNothingElse) {
  writeZip("../outside.zip", {});  // not in the folder
  fs::create_directory(docs_ / "folder");
  ASSERT_TRUE(importer_->startImport());
  ASSERT_TRUE(WaitUntil([&] { return !importer_->importRunning(); }));
  EXPECT_EQ(host_->messages(), std::vector<int>{0});
  EXPECT_EQ(host_->engineImports(), 0);
  EXPECT_EQ(importer_->threadState(), LocalMapImporting::kIdle);
}

TEST_F(LocalMapImportTest, UsablePackagesAreExtractedSmallestFirstAndTheirZipsDeleted) {
  writePackage("a.zip", "beijing", 300000);
  writePackage("b.zip", "tianjin", 100000);
  writePackage("c.zip", "shanghai", 200000);
  run();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20001, 0x20002, 0x20003, 0x30000}));
  using Zips = std::set<std::string>;
  const auto zips = host_->zipsAt();
  ASSERT_EQ(zips.size(), 5u);
  EXPECT_EQ(zips[1], (Zips{"a.zip", "b.zip", "c.zip"}));
  EXPECT_EQ(zips[2], (Zips{"a.zip", "c.zip"}));  // the smallest went first
  EXPECT_EQ(zips[3], (Zips{"a.zip"}));
  EXPECT_TRUE(ZipsIn(docs_).empty());
  EXPECT_EQ(host_->engineImports(), 1);
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
  for (const auto& [city, size] : {std::pair<std::string, std::size_t>{"beijing", 300000},
                                   {"tianjin", 100000},
                                   {"shanghai", 200000}}) {
    const Bytes body = Body(city, size);
    EXPECT_EQ(Read(docs_ / "vmp/h" / (city + ".dat_svc")), std::string(body.begin(), body.end()));
    // The search data wait for the engine's check of the package.
    EXPECT_EQ(Read(Held(docs_, city) / (city + ".poi")), "search " + city);
  }
  EXPECT_FALSE(fs::exists(docs_ / "vmp/search"));
}

TEST_F(LocalMapImportTest, PackagesWithoutDataForTheScreenClassCountAsFailed) {
  struct Case {
    const char* what;
    double nativeScale;
    std::function<void(LocalMapImportTest&)> write;
  };
  const std::vector<Case> cases = {
      {"low-resolution data on a scale-2 device", 2,
       [](LocalMapImportTest& t) { t.writePackage("x.zip", "low", 1000, "l"); }},
      {"high-resolution data on a scale-1 device", 1,
       [](LocalMapImportTest& t) { t.writePackage("x.zip", "high", 1000, "h"); }},
      {"no package entry", 2,
       [](LocalMapImportTest& t) {
         t.writeZip("x.zip", {Entry("vmp/h/only.poi", korva::datagen::to_bytes("search"))});
       }},
      {"an archive without entries", 2, [](LocalMapImportTest& t) { t.writeZip("x.zip", {}); }},
      {"no archive at all", 2,
       [](LocalMapImportTest& t) { std::ofstream(t.docs_ / "x.zip") << "not an archive"; }},
      {"an archive cut short", 2,
       [](LocalMapImportTest& t) {
         t.writePackage("x.zip", "cut", 5000);
         ASSERT_TRUE(korva::datagen::truncate_file((t.docs_ / "x.zip").string(), 300, nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    setNativeScale(c.nativeScale);
    const std::string usable = c.nativeScale > 1 ? "h" : "l";
    writePackage("good.zip", "good", 1000, usable);
    c.write(*this);
    run(LocalMapImporting::kKeepFailed);
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10002, 0x20001, 0x30000}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 1);
    EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"x.zip"});
    // Either screen class's package goes where the engine's import reads.
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/good.dat_svc"));
  }
}

// The free space needed is the sum of every entry's size (the last, largest
// one included) plus 5 MiB; a failed free-space query (-1) is no space.
TEST_F(LocalMapImportTest, ExtractionNeedsTheWholeSizePlusTheMargin) {
  const std::uint64_t sizes[] = {100, 200, 150000};
  std::vector<ZipEntry> entries = {Entry("vmp/h/a.poi", Body("a", sizes[0])),
                                   Entry("vmp/h/b.poi", Body("b", sizes[1])),
                                   Entry("vmp/h/city.dat_svc", Body("city", sizes[2]))};
  const double needed = static_cast<double>(sizes[0] + sizes[1] + sizes[2] + 5242880);
  struct Case {
    double free;
    bool extracted;
  };
  for (const Case& c : {Case{needed, true}, Case{needed - 1, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.free);
    resetDocuments();
    korva::Device::current().setAvailableDiskSpace(c.free);
    writeZip("city.zip", entries);
    run();
    EXPECT_EQ(fs::exists(docs_ / "vmp/h/city.dat_svc"), c.extracted);
    EXPECT_EQ(host_->messages(), c.extracted ? (std::vector<int>{0x10001, 0x20001, 0x30000})
                                             : std::vector<int>{0x10001});
    // Short of room it waits: not failed, and kept.
    EXPECT_EQ(importer_->errUnzipfileCount(), 0);
    EXPECT_EQ(importer_->waitingZipfileCount(), c.extracted ? 0 : 1);
    EXPECT_EQ(ZipsIn(docs_).size(), c.extracted ? 0u : 1u);
    EXPECT_EQ(host_->engineImports(), 1);  // what was extracted before is imported either way
  }
}

// The archive extracted is the one scanned and sized: another archive
// swapped in between (a large one, with room for the small one only, or one
// of the very same sizes) is refused with nothing of either written, whether
// it was renamed over the scanned file or written into it with its
// modification time put back.
TEST_F(LocalMapImportTest, AnArchiveSwappedAfterItsScanIsNotExtracted) {
  const std::vector<ZipEntry> small = {Entry("vmp/h/small.dat_svc", Body("small", 1000))};
  const std::vector<ZipEntry> large = {Entry("vmp/h/large.dat_svc", Body("large", 32u << 20))};
  const std::vector<ZipEntry> same = {Entry("vmp/h/other.dat_svc", Body("other", 1000))};
  using Swap = std::function<void(const fs::path& zip, const fs::path& by)>;
  const Swap renameOver = [](const fs::path& zip, const fs::path& by) { fs::rename(by, zip); };
  const Swap writeInto = [](const fs::path& zip, const fs::path& by) {
    struct stat before {};
    ASSERT_EQ(::stat(zip.c_str(), &before), 0);
    const std::string bytes = Read(by);
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);
  };
  struct Case {
    const char* what;
    const std::vector<ZipEntry>& by;
    Swap swap;
  };
  const std::vector<Case> cases = {
      {"a large archive renamed over it", large, renameOver},
      {"a large archive written into it", large, writeInto},
      {"an archive of the same sizes renamed over it", same, renameOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    korva::Device::current().setAvailableDiskSpace(5242880 + 100000);
    writeZip("x.zip", small);
    const fs::path other = home_ / "other.zip";
    std::string error;
    ASSERT_TRUE(korva::datagen::write_zip(other.string(), c.by, &error)) << error;
    // Between the size check and the extraction.
    host_->onMessage = [&](int lparam) {
      if (lparam == LocalMapImport::kExtractingMessage + 1) c.swap(docs_ / "x.zip", other);
    };
    run();
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 1);
    EXPECT_EQ(Files(docs_), std::set<std::string>{"x.zip"}) << "nothing of either archive written";
    fs::remove(other);
  }
}

// Given the sizes its scan counted, an extraction writes no more: an archive
// that declares more is refused, and an entry beyond what is left of the
// budget is not written.
TEST_F(LocalMapImportTest, AnExtractionWritesNoMoreThanTheSizesItWasGiven) {
  writeZip("x.zip", {Entry("vmp/h/a.poi", Body("a", 100)), Entry("vmp/h/b.poi", Body("b", 100))});
  const std::string zip = (docs_ / "x.zip").string();
  LocalMapImportElemInfo scanned;
  {
    void* archive = _korva_vi::CVExtractGuard::OpenArchive(zip, &scanned.identity);
    ASSERT_NE(archive, nullptr);
    unzClose(static_cast<unzFile>(archive));
  }
  const std::string out = (home_ / "out").string();
  for (const auto& [size, extracted] :
       std::vector<std::pair<std::uint64_t, int>>{{199, 0}, {200, 1}}) {
    SCOPED_TRACE(size);
    scanned.unZipSize = size;
    std::vector<std::string> written;
    EXPECT_EQ(ZipExtract(zip, out, &written, &scanned), extracted);
    EXPECT_EQ(written.size(), extracted == 1 ? 2u : 0u);
    EXPECT_EQ(fs::exists(home_ / "out/vmp/h/a.poi"), extracted == 1);
    fs::remove_all(out);
  }
  // One entry at a time: what is left of the budget bounds the next entry.
  void* archive = _korva_vi::CVExtractGuard::OpenArchive(zip);
  ASSERT_NE(archive, nullptr);
  _korva_vi::CVExtractGuard root;
  ASSERT_TRUE(root.OpenRoot(out));
  char buffer[64];
  std::vector<std::string> written;
  std::uint64_t budget = 150;
  ASSERT_EQ(unzGoToFirstFile(static_cast<unzFile>(archive)), UNZ_OK);
  EXPECT_EQ(ZipExtractCurrentFile(archive, root, sizeof buffer, buffer, written, &budget), 1);
  EXPECT_EQ(budget, 50u);
  ASSERT_EQ(unzGoToNextFile(static_cast<unzFile>(archive)), UNZ_OK);
  EXPECT_EQ(ZipExtractCurrentFile(archive, root, sizeof buffer, buffer, written, &budget), 0);
  EXPECT_EQ(written, std::vector<std::string>{"vmp/h/a.poi"});
  EXPECT_FALSE(fs::exists(home_ / "out/vmp/h/b.poi"));
  unzClose(static_cast<unzFile>(archive));
}

// Short of room the extraction stops; the package that found no room and
// those after it wait (not failed, not deleted by answer 5, each with a
// line), and only this run's unusable zips go.
TEST_F(LocalMapImportTest, LackOfSpaceLeavesThePackagesNotExtractedWaiting) {
  writePackage("a.zip", "small", 1000);
  writePackage("b.zip", "large", 400000);
  writePackage("c.zip", "larger", 500000);
  writeZip("d.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data"))});
  korva::Device::current().setAvailableDiskSpace(5242880 + 100000);
  // A zip copied in while the import runs is not this run's to delete.
  host_->onEngineImport = [&] { writePackage("late.zip", "late", 1000); };
  testing::internal::CaptureStdout();
  run(LocalMapImporting::kDeleteFailed);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10004, 0x20001}));  // no finish message
  EXPECT_EQ(importer_->errUnzipfileCount(), 1);                        // d unusable
  EXPECT_EQ(importer_->waitingZipfileCount(), 2);
  EXPECT_EQ(host_->engineImports(), 1);
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/small.dat_svc"));
  EXPECT_FALSE(fs::exists(docs_ / "vmp/h/large.dat_svc"));
  EXPECT_EQ(ZipsIn(docs_), (std::set<std::string>{"b.zip", "c.zip", "late.zip"}));
  for (const char* line :
       {"local map import: b.zip kept for a later import: no room to unpack it",
        "local map import: c.zip kept for a later import: the import stopped at b.zip for want "
        "of room"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }
}

TEST_F(LocalMapImportTest, KeepingFailedPackagesDeletesNothingAndGivingUpExtractsNothing) {
  writePackage("a.zip", "good", 1000);
  writePackage("b.zip", "low", 1000, "l");
  run(LocalMapImporting::kKeepFailed);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"b.zip"});

  resetDocuments();
  writePackage("a.zip", "good", 1000);
  start(LocalMapImporting::kGiveUp);
  ASSERT_TRUE(WaitUntil([&] { return !importer_->importRunning(); }));
  EXPECT_EQ(host_->messages(), std::vector<int>{0x10001});
  EXPECT_EQ(host_->engineImports(), 0);
  EXPECT_EQ(importer_->threadState(), LocalMapImporting::kIdle);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"});
  EXPECT_FALSE(fs::exists(docs_ / "vmp"));
}

TEST_F(LocalMapImportTest, AnArchiveWhoseEntryWalkFailsLeavesTheArchivesAroundItImported) {
  writePackage("a.zip", "first", 1000);
  writeZip("b.zip", {Entry("vmp/h/broken.dat_svc", Body("broken", 10)),
                     Entry("vmp/h/broken.poi", Body("poi", 10)),
                     Entry("vmp/h/other.dat_svc", Body("other", 10))});
  std::string error;
  ASSERT_TRUE(korva::datagen::break_entry_walk((docs_ / "b.zip").string(), 1, &error)) << error;
  writePackage("c.zip", "last", 2000);
  run();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20001, 0x20002, 0x30000}));
  EXPECT_EQ(importer_->errUnzipfileCount(), 1);
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/first.dat_svc"));
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/last.dat_svc"));
  EXPECT_FALSE(fs::exists(docs_ / "vmp/h/broken.dat_svc"));
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"b.zip"});
}

// A read that fails while an archive is scanned (a failing disk) says
// nothing of what it holds: the archive waits, neither counted failed nor
// deleted with the failed ones, and the next import takes it.
TEST_F(LocalMapImportTest, AnArchiveWhoseScanCannotReadItWaitsForTheNextImport) {
  writePackage("a.zip", "good", 1000);
  writePackage("b.zip", "unread", 1000);
  writeZip("d.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data"))});
  file_faults::plan().failRead = [](int fd) {
    if (FileNameOf(fd) != "b.zip") return false;
    errno = EIO;
    return true;
  };
  run(LocalMapImporting::kDeleteFailed);
  file_faults::plan().failRead = nullptr;
  EXPECT_EQ(importer_->errUnzipfileCount(), 1);  // d.zip alone
  EXPECT_EQ(importer_->waitingZipfileCount(), 1);
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/good.dat_svc"));
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"b.zip"});

  renewImporter();
  run(LocalMapImporting::kDeleteFailed);
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/unread.dat_svc"));
  EXPECT_TRUE(ZipsIn(docs_).empty());
}

// The same for reads that fail once the archive's extraction has begun,
// its scan having read it well: nothing of it is let out, it waits, left by
// answer 5, and the import goes on with the archives after it.
TEST_F(LocalMapImportTest, AnArchiveWhoseExtractionCannotReadItWaitsForTheNextImport) {
  using korva_test::OnWorkFolderStep;
  using Step = OnWorkFolderStep::Step;
  for (const bool afterAnEntry : {false, true}) {
    SCOPED_TRACE(afterAnEntry ? "once an entry of it is written" : "from its extraction's start");
    resetDocuments();
    writePackage("a.zip", "good", 1000);
    // Stored and large: its package entry is read well after its search
    // data were written. Extracted second, smallest first.
    const Bytes package = Body("unread", 600000);
    writeZip("b.zip", {Entry("vmp/h/unread.poi", Body("poi", 300000), false),
                       Entry("vmp/h/unread.dat_svc", package, false)});
    writePackage("c.zip", "last", 2000000);
    writeZip("d.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data"))});
    std::atomic<bool> extracting{false}, failing{false};
    host_->onMessage = [&](int lparam) {
      extracting = lparam == LocalMapImport::kExtractingMessage + 2;
      if (extracting && !afterAnEntry) failing = true;
    };
    file_faults::plan().failRead = [&](int fd) {
      if (!failing || FileNameOf(fd) != "b.zip") return false;
      errno = EIO;
      return true;
    };
    std::string printed;
    {
      OnWorkFolderStep step([&](Step at) {
        if (at == Step::kEntryWritten && extracting) failing = true;
      });
      testing::internal::CaptureStdout();
      run(LocalMapImporting::kDeleteFailed);
      printed = testing::internal::GetCapturedStdout();
    }
    file_faults::plan().failRead = nullptr;
    host_->onMessage = nullptr;
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10004, 0x20001, 0x20002, 0x20003, 0x30000}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 1);  // d.zip alone
    EXPECT_EQ(importer_->waitingZipfileCount(), 1);
    EXPECT_NE(
        printed.find("local map import: b.zip kept for a later import: it could not be read (" +
                     std::string(std::strerror(EIO)) + ")"),
        std::string::npos)
        << printed;
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/good.dat_svc"));
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/last.dat_svc"));
    EXPECT_FALSE(fs::exists(docs_ / "vmp/h/unread.dat_svc"));
    EXPECT_FALSE(fs::exists(docs_ / "vmp/unread.held"));
    EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"b.zip"});

    renewImporter();
    run(LocalMapImporting::kDeleteFailed);
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 0);
    EXPECT_EQ(importer_->waitingZipfileCount(), 0);
    EXPECT_EQ(Read(docs_ / "vmp/h/unread.dat_svc"), std::string(package.begin(), package.end()));
    EXPECT_EQ(Files(Held(docs_, "unread")), std::set<std::string>{"unread.poi"});
    EXPECT_TRUE(ZipsIn(docs_).empty());
  }
}

// A package let out whose folder's sync failed may not survive a power
// cut: its archive stays, waiting with a line, neither extracted nor
// failed (answer 5 leaves it). The next import finds the package still at
// its name and leaves the archive waiting for the engine's verdict on it;
// once the engine has taken that file, the archive is let out again, and
// goes.
TEST_F(LocalMapImportTest, AnArchiveWhosePackageWasLetOutUnsyncedStaysForThatPackagesVerdict) {
  writePackage("a.zip", "city", 1000);
  const fs::path letOut = docs_ / "vmp/h/city.dat_svc";
  // The sync of vmp/h/ once the package is in it.
  file_faults::plan().failSync = [&](int fd) {
    std::error_code ec;
    return FileNameOf(fd) == "h" && fs::exists(letOut, ec);
  };
  testing::internal::CaptureStdout();
  run(LocalMapImporting::kDeleteFailed);
  const std::string printed = testing::internal::GetCapturedStdout();
  file_faults::plan().failSync = nullptr;
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
  EXPECT_EQ(host_->engineImports(), 1) << "the package let out goes to the engine all the same";
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
  EXPECT_EQ(importer_->waitingZipfileCount(), 1);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"});
  EXPECT_TRUE(fs::exists(letOut));
  EXPECT_EQ(Files(Held(docs_, "city")), std::set<std::string>{"city.poi"});
  const std::string line =
      "local map import: a.zip kept for a later import: vmp/h/city.dat_svc was let out, but is "
      "not on the disk for sure";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;

  renewImporter();
  testing::internal::CaptureStdout();
  run(LocalMapImporting::kDeleteFailed);
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x30000})) << "not unpacked again";
  EXPECT_EQ(importer_->waitingZipfileCount(), 1);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"});
  EXPECT_NE(again.find("local map import: a.zip kept for a later import: vmp/h/city.dat_svc waits "
                       "for the engine's verdict"),
            std::string::npos)
      << again;

  // The engine took the package in.
  fs::remove(letOut);
  fs::remove_all(docs_ / "vmp/city.held");
  renewImporter();
  run(LocalMapImporting::kDeleteFailed);
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
  EXPECT_EQ(importer_->waitingZipfileCount(), 0);
  EXPECT_TRUE(ZipsIn(docs_).empty());
  EXPECT_TRUE(fs::exists(letOut));
}

TEST_F(LocalMapImportTest, ADocumentsFolderWithChineseCharactersWorks) {
  const fs::path chinese = home_ / "用户 地图";
  ::setenv("KORVA_HOME", chinese.c_str(), 1);
  resetDocuments();
  ASSERT_NE(docs_.string().find("用户 地图"), std::string::npos);
  writePackage("北京.zip", "beijing", 1000);
  run();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
  EXPECT_TRUE(fs::exists(chinese / "Documents/vmp/h/beijing.dat_svc"));
  EXPECT_TRUE(ZipsIn(chinese / "Documents").empty());
}

TEST_F(LocalMapImportTest, StoppingWakesAWaitingImportWhichEndsWithoutFurtherMessages) {
  writePackage("a.zip", "good", 1000);
  ASSERT_TRUE(importer_->startImport());
  ASSERT_TRUE(host_->waitForMessages(1));
  EXPECT_FALSE(importer_->startImport());  // one import at a time
  importer_->stop();
  EXPECT_FALSE(importer_->importRunning());
  EXPECT_EQ(host_->messages(), std::vector<int>{0x10001});
  EXPECT_EQ(host_->engineImports(), 0);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"});

  // Waiting for the delete decision: woken, it deletes nothing.
  resetDocuments();
  writePackage("a.zip", "good", 1000);
  writePackage("b.zip", "low", 1000, "l");
  start();
  ASSERT_TRUE(host_->waitFor([&] { return host_->engineImports() == 1; }));
  importer_.reset();  // the owner goes: its destructor stops and joins
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10002, 0x20001, 0x30000}));
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"b.zip"});
}

// Each hazard next to a good package entry: the archive fails as a whole and
// nothing of it is written, inside the folder or out.
TEST_F(LocalMapImportTest, EveryHostileArchiveFailsAndWritesNothingOutsideTheFolder) {
  const fs::path home = docs_.parent_path();
  korva::paths::caches();  // the device facts make it on first use
  const std::set<std::string> before = Tree(home);
  for (const ZipEntry& hazard : korva::datagen::hostile_zip_entries()) {
    if (hazard.name == "harmless.poi") continue;
    SCOPED_TRACE(hazard.name);
    resetDocuments();
    writeZip("x.zip", {Entry("vmp/h/good.dat_svc", Body("good", 1000)), hazard});
    run();
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 1);
    EXPECT_EQ(Files(docs_), (std::set<std::string>{"x.zip"})) << "no file of it stays";
  }
  // Names the writer cannot put on the hostile list.
  for (const std::string& name : {std::string(257, 'n'), std::string("vmp/./a"),
                                  std::string("vmp//a"), std::string("a/b/../../c")}) {
    EXPECT_EQ(_korva_vi::CVExtractGuard::EntryAllowed(name, 0, 0, 1), false) << name;
  }
  EXPECT_TRUE(_korva_vi::CVExtractGuard::EntryAllowed(std::string(256, 'n'), 0, 0, 1));
  // Mode bits without a type are a plain file; a device or pipe is not.
  EXPECT_TRUE(_korva_vi::CVExtractGuard::EntryAllowed("a", 3u << 8, 0644ul << 16, 1));
  EXPECT_FALSE(_korva_vi::CVExtractGuard::EntryAllowed("a", 3u << 8, (S_IFIFO | 0644ul) << 16, 1));
  std::set<std::string> after = Tree(home);
  for (const std::string& p : before) after.erase(p);
  for (const std::string& p : after) {
    EXPECT_EQ(p.rfind("Documents", 0), 0u) << p << " written outside the folder";
  }
}

TEST_F(LocalMapImportTest, LinksPlantedInTheFolderAreNotFollowed) {
  const fs::path outside = docs_.parent_path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "good.dat_svc") << "keep";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::vector<int> messages;
  };
  // A folder link in the hold area's place, or a file link or a pipe at the
  // package's name, leaves the archive waiting: nothing goes through them.
  const std::vector<Case> cases = {
      {"a folder link",
       [&] { fs::create_directory_symlink(outside, docs_ / "vmp"); },
       {0x10001, 0x20001, 0x30000}},
      {"a file link",
       [&] {
         fs::create_directories(docs_ / "vmp/h");
         fs::create_symlink(outside / "good.dat_svc", docs_ / "vmp/h/good.dat_svc");
       },
       {0x10001, 0x30000}},
      {"a pipe",
       [&] {
         fs::create_directories(docs_ / "vmp/h");
         ASSERT_EQ(::mkfifo((docs_ / "vmp/h/good.dat_svc").c_str(), 0600), 0);
       },
       {0x10001, 0x30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    c.plant();
    writeZip("x.zip", {Entry("vmp/h/good.dat_svc", Body("good", 1000))});
    run();
    EXPECT_EQ(host_->messages(), c.messages);
    EXPECT_EQ(Read(outside / "good.dat_svc"), "keep");
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"good.dat_svc"}));
  }
}

// A name has one hold at most: each package let out replaces what earlier
// ones of its name left waiting (their package taken by the engine, here by
// hand), so that copies the engine refuses leave no pile of search data
// behind. One copy of a name goes out at a time: the others wait, kept and
// not failed, for the imports after it, in their order.
TEST_F(LocalMapImportTest, EachPackageLetOutReplacesTheHoldOfItsName) {
  constexpr int kCopies = 50;
  const auto zipOf = [](int i) {
    return "c" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip";
  };
  for (int i = 0; i < kCopies; ++i) {
    const std::string n = std::to_string(i);
    writeZip(zipOf(i), korva::datagen::offline_zip_entries("city", Body("city " + n, 300),
                                                           korva::datagen::to_bytes("search " + n),
                                                           "vmp/h/"));
  }
  const fs::path letOut = docs_ / "vmp/h/city.dat_svc";
  for (int i = 0; i < kCopies; ++i) {
    SCOPED_TRACE(i);
    renewImporter();
    run();
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10000 + kCopies - i, 0x20001, 0x30000}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 0);
    EXPECT_EQ(ZipsIn(docs_).size(), static_cast<std::size_t>(kCopies - 1 - i));
    EXPECT_FALSE(fs::exists(docs_ / zipOf(i)));
    const Bytes body = Body("city " + std::to_string(i), 300);
    ASSERT_EQ(Read(letOut), std::string(body.begin(), body.end()));
    const std::string digest = Held(docs_, "city").filename().string();
    EXPECT_EQ(Tree(docs_ / "vmp/city.held"), (std::set<std::string>{digest, digest + "/city.poi"}));
    EXPECT_EQ(Read(Held(docs_, "city") / "city.poi"), "search " + std::to_string(i));
    fs::remove(letOut);
  }
}

// A file at the name a package is let out at (vmp/h/P.dat_svc) is never
// replaced, whether it waited there before the import (a person's copy,
// with what an earlier archive left held for it) or came while the archive
// was being let out: the archive is kept in Documents, neither extracted
// nor failed (answer 5 leaves it), with a line, and the engine is asked to
// judge the file first. The next import that finds the name free takes the
// archive.
TEST_F(LocalMapImportTest, AFileAtAPackagesNameIsNeverReplacedAndItsArchiveWaits) {
  const fs::path name = docs_ / "vmp/h/city.dat_svc";
  const std::string waiting = "the person's copy";
  enum class Comes { kBefore, kWhileLettingOut };
  for (const Comes comes : {Comes::kBefore, Comes::kWhileLettingOut}) {
    SCOPED_TRACE(comes == Comes::kBefore ? "waiting before" : "put there while letting out");
    resetDocuments();
    writePackage("a.zip", "city", 1000);
    writePackage("b.zip", "other", 2000);
    writeZip("c.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data"))});
    fs::create_directories(name.parent_path());
    const fs::path held = docs_ / "vmp/city.held/0123456789abcdef0123456789abcdef";
    std::set<std::string> heldBefore;
    if (comes == Comes::kBefore) {
      std::ofstream(name) << waiting;
      fs::create_directories(held);
      std::ofstream(held / "city.poi") << "its search data";
      heldBefore = Tree(docs_ / "vmp/city.held");
    }
    // Put at the name while a.zip's search data move into their hold, after
    // the importer found the name free: the package's own move finds it
    // taken.
    bool planted = false;
    korva_test::OnWorkFolderStep plant([&](korva_test::OnWorkFolderStep::Step step) {
      if (comes != Comes::kWhileLettingOut || step != _korva_vi::CVUnpackFolder::kMovingOut ||
          planted) {
        return;
      }
      planted = true;
      std::ofstream(name) << waiting;
    });
    testing::internal::CaptureStdout();
    run(LocalMapImporting::kDeleteFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(comes == Comes::kWhileLettingOut, planted);
    EXPECT_EQ(Read(name), waiting) << "never replaced";
    EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"}) << "kept; the failed c.zip went";
    EXPECT_EQ(importer_->errUnzipfileCount(), 1) << "c.zip alone failed";
    EXPECT_EQ(host_->engineImports(), 1) << "the waiting file goes to the engine";
    EXPECT_NE(printed.find("a.zip kept for a later import: vmp/h/city.dat_svc waits"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/other.dat_svc"));
    if (comes == Comes::kBefore) {
      EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20002, 0x30000}))
          << "a.zip, the smaller, waits unread";
      EXPECT_EQ(Tree(docs_ / "vmp/city.held"), heldBefore) << "its hold as it was";
    } else {
      EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20001, 0x20002, 0x30000}));
      EXPECT_FALSE(fs::exists(docs_ / "vmp/city.held")) << "the archive's hold dropped";
    }

    // The engine took the file in; the next import takes the archive.
    fs::remove(name);
    renewImporter();
    run();
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
    const Bytes body = Body("city", 1000);
    EXPECT_EQ(Read(name), std::string(body.begin(), body.end()));
    EXPECT_TRUE(ZipsIn(docs_).empty());
  }
}

// The hold area is ours: whatever is planted where a hold goes (a file, a
// link to a folder or file outside) is removed, never followed, and the
// archive's search data are held as always; nothing outside changes.
TEST_F(LocalMapImportTest, WhatIsPlantedInAHoldsPlaceGivesWayWithoutBeingFollowed) {
  const fs::path outside = docs_.parent_path() / "outside";
  const Bytes body = Body("city", 1000);
  // The digest of the package to come, to plant a link at its very hold.
  const fs::path probe = home_ / "probe.dat_svc";
  std::ofstream(probe, std::ios::binary)
      .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  const std::string digest = _korva_vi::CVHeldSearch::Digest(probe.string());
  ASSERT_EQ(digest.size(), 32u);
  const fs::path held = docs_ / "vmp/city.held";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a plain file", [&] { std::ofstream(held) << "planted"; }},
      {"a link to a folder outside", [&] { fs::create_directory_symlink(outside, held); }},
      {"a link to a file outside", [&] { fs::create_symlink(outside / "keep.poi", held); }},
      {"a link at the hold itself",
       [&] {
         fs::create_directories(held);
         fs::create_directory_symlink(outside, held / digest);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    fs::remove_all(outside);
    fs::create_directories(outside / "inner");
    std::ofstream(outside / "keep.poi") << "keep";
    std::ofstream(outside / "inner/city.poi") << "inner";
    fs::create_directories(docs_ / "vmp");
    c.plant();
    writePackage("x.zip", "city", body.size());
    run();
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
    EXPECT_EQ(Tree(held), (std::set<std::string>{digest, digest + "/city.poi"}));
    EXPECT_EQ(Read(held / digest / "city.poi"), "search city");
    EXPECT_EQ(Tree(outside), (std::set<std::string>{"keep.poi", "inner", "inner/city.poi"}));
    EXPECT_EQ(Read(outside / "keep.poi"), "keep");
    EXPECT_EQ(Read(outside / "inner/city.poi"), "inner");
  }
}

// Documents is the engine's data root: only the package entry (for the
// screen class) and the search data beside the first search file (held for
// the engine's check of the package) leave the importer's work folder; the
// engine's own files stay byte for byte, also when an archive fails after
// entries that would have replaced them.
TEST_F(LocalMapImportTest, OnlyThePackageAndItsSearchDataReachTheDataRoot) {
  const std::map<std::string, std::string> user = {{"vmp/beijing.dat", "installed package"},
                                                   {"vmp/DVUserdat.cfg", "records"},
                                                   {"cfg/a/DVDirectory.cfg", "directory"}};
  const auto junk = [](const std::string& name) { return Entry(name, Body("junk", 300)); };
  ZipEntry badCrc = Entry("zz/last.bin", korva::datagen::to_bytes("damaged"));
  badCrc.declared_crc = 0xDEADBEEFu;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::set<std::string> letOut;  // files added to the tree; empty: refused
  };
  const std::vector<Case> cases = {
      {"a package with the engine's files beside it",
       {Entry("vmp/", {}, false), Entry("vmp/h/", {}, false), Entry("vmp/h/extra/", {}, false),
        Entry("vmp/h/city.dat_svc", Body("city", 300)), Entry("vmp/h/city.poi", Body("poi", 10)),
        Entry("vmp/h/city.p2", Body("p2", 10)), Entry("vmp/l/city.dat_svc", Body("low", 300)),
        junk("vmp/beijing.dat"), junk("vmp/DVUserdat.cfg"), junk("cfg/a/DVDirectory.cfg"),
        junk("readme.txt")},
       {"vmp/h", "vmp/h/city.dat_svc", "vmp/city.held", "vmp/city.held/DIGEST",
        "vmp/city.held/DIGEST/city.poi", "vmp/city.held/DIGEST/city.p2"}},
      {"a damaged entry after ones over the engine's files",
       {Entry("vmp/h/zz.dat_svc", Body("zz", 300)), junk("vmp/beijing.dat"), badCrc},
       {}},
      {"two packages",
       {Entry("vmp/h/a.dat_svc", Body("a", 300)), Entry("vmp/h/x/b.dat_svc", Body("b", 300))},
       {}},
      {"a package name the engine refuses", {Entry("vmp/h/Bad-Name.dat_svc", Body("b", 300))}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    for (const auto& [name, bytes] : user) {
      fs::create_directories((docs_ / name).parent_path());
      std::ofstream(docs_ / name) << bytes;
    }
    const std::set<std::string> before = Tree(docs_);
    writeZip("x.zip", c.entries);
    run();
    std::set<std::string> expected = before;
    if (c.letOut.empty()) {
      expected.insert("x.zip");
      EXPECT_EQ(importer_->errUnzipfileCount(), 1);
    }
    const std::string digest = Held(docs_, "city").filename().string();
    for (std::string name : c.letOut) {
      if (const std::size_t at = name.find("DIGEST"); at != std::string::npos) {
        name.replace(at, 6, digest);
      }
      expected.insert(name);
    }
    EXPECT_EQ(Tree(docs_), expected);
    for (const auto& [name, bytes] : user) EXPECT_EQ(Read(docs_ / name), bytes) << name;
  }
}

// Someone who can rename and link in Documents replaces the importer's work
// folder by a link to a folder elsewhere at one step of an import: the
// archive still unpacks into the folder made and its package and search
// data are let out from there, nothing is written or removed through the
// link, and the link itself goes at the end.
TEST_F(LocalMapImportTest, AWorkFolderSwappedForALinkLeadsNowhere) {
  using Step = _korva_vi::CVUnpackFolder::Step;
  const korva_test::OutsideFolder outside(home_ / "outside");
  for (const auto& [what, step] :
       std::vector<std::pair<const char*, Step>>{{"after it is made", Step::kMade},
                                                 {"during the unpack", Step::kEntryWritten},
                                                 {"before the moves out", Step::kMovingOut},
                                                 {"before its removal", Step::kRemoving}}) {
    SCOPED_TRACE(what);
    resetDocuments();
    writePackage("beijing.zip", "beijing", 300);
    korva_test::SwappedWorkFolders swapper(docs_, ".localimport-", step, outside.path());
    run();
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_EQ(importer_->errUnzipfileCount(), 0);
    const Bytes package = Body("beijing", 300);
    EXPECT_EQ(Read(docs_ / "vmp/h/beijing.dat_svc"), std::string(package.begin(), package.end()));
    EXPECT_EQ(Read(Held(docs_, "beijing") / "beijing.poi"), "search beijing");
    ASSERT_EQ(swapper.moved().size(), 1u);
    EXPECT_TRUE(fs::is_empty(swapper.moved()[0])) << "emptied where it went";
    fs::remove(swapper.moved()[0]);
    for (const auto& e : fs::directory_iterator(docs_)) {
      EXPECT_NE(e.path().filename().string().rfind(".localimport-", 0), 0u) << "the link is gone";
    }
  }
}

// A pipe named like a zip is neither counted nor opened: opening it would
// wait for a writer for ever, and stop() with it.
TEST_F(LocalMapImportTest, APipeNamedLikeAZipIsNeitherCountedNorWaitedFor) {
  const fs::path pipe = docs_ / "pipe.zip";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Should the import wait on the pipe, a writer coming and going lets it
  // go, so that the test fails instead of hanging.
  struct Release {
    fs::path pipe;
    ~Release() {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  } release{pipe};
  EXPECT_EQ(_korva_vi::CVExtractGuard::OpenArchive(pipe.string()), nullptr);
  writePackage("ok.zip", "ok", 1000);
  run();
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001, 0x30000}));
  EXPECT_TRUE(fs::exists(docs_ / "vmp/h/ok.dat_svc"));
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo) << "left as it was";
}

// A link named like a zip is neither counted nor followed, whatever it
// points at: the link and its target stay as they are, with a line, and
// the import goes on with the archives beside it. A link put in the
// archive's place once it was counted is not followed either: it fails,
// and answer 5 leaves it.
TEST_F(LocalMapImportTest, ALinkNamedLikeAZipIsNeitherCountedNorFollowed) {
  for (const bool afterTheCount : {false, true}) {
    SCOPED_TRACE(afterTheCount ? "put there after the count" : "there before the import");
    resetDocuments();
    const fs::path outside = home_ / "outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    writePackage("elsewhere.zip", "city", 1000);
    fs::rename(docs_ / "elsewhere.zip", outside / "a.zip");
    const std::string target = Read(outside / "a.zip");
    const auto link = [&] { fs::create_symlink(outside / "a.zip", docs_ / "a.zip"); };
    if (afterTheCount) {
      writePackage("a.zip", "plain", 1000);
      host_->onMessage = [&](int lparam) {
        if (lparam != 0x10002) return;
        fs::remove(docs_ / "a.zip");
        link();
      };
    } else {
      link();
    }
    writePackage("ok.zip", "ok", 1000);
    testing::internal::CaptureStdout();
    run(LocalMapImporting::kDeleteFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_->messages(),
              (std::vector<int>{afterTheCount ? 0x10002 : 0x10001, 0x20001, 0x30000}));
    EXPECT_EQ(importer_->errUnzipfileCount(), afterTheCount ? 1 : 0);
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/ok.dat_svc"));
    EXPECT_FALSE(fs::exists(docs_ / "vmp/h/city.dat_svc")) << "the link was followed";
    EXPECT_TRUE(fs::is_symlink(docs_ / "a.zip"));
    EXPECT_EQ(Read(outside / "a.zip"), target);
    EXPECT_EQ(
        printed.find("local map import: a.zip left as it is: no plain file") != std::string::npos,
        !afterTheCount)
        << printed;
  }
}

// Without a host of its own for messages, the importer posts them on the
// engine bus as offline message 65289, type 3.
TEST_F(LocalMapImportTest, MessagesGoOutOnTheEngineBusByDefault) {
  using _korva_vi::vi_map::CVMsg;
  struct Observer : _korva_vi::vi_map::CVMsgObserver {
    int Update(void*, unsigned msgId, unsigned wParam, int lParam) override {
      seen.push_back({msgId, wParam, lParam});
      return 1;
    }
    std::vector<std::tuple<unsigned, unsigned, int>> seen;
  } observer;
  struct BusHost : LocalMapImportHost {
    void importExtractedPackages() override {}
  } host;
  ASSERT_EQ(CVMsg::GlobalInit(), 1);
  ASSERT_EQ(CVMsg::AttachMsgObserver(65289, &observer), 1);
  {
    LocalMapImport importer(host);
    ASSERT_TRUE(importer.startImport());
    ASSERT_TRUE(korva::RunLoop::main()->runUntil([&] { return !observer.seen.empty(); },
                                                 std::chrono::seconds(20)));
  }
  CVMsg::DetachMsgObserver(65289, &observer);
  CVMsg::GlobalUnInit();
  EXPECT_EQ(observer.seen, (std::vector<std::tuple<unsigned, unsigned, int>>{{65289, 3, 0}}));
}

TEST(LocalMapImportOrder, PackagesCompareByUncompressedSize) {
  LocalMapImportElemInfo small{"a", 900, 10, {}, {}}, large{"b", 1, 20, {}, {}},
      same{"c", 5, 10, {}, {}};
  EXPECT_EQ(comparelocalMapZipFileSize(small, large, nullptr), -1);
  EXPECT_EQ(comparelocalMapZipFileSize(large, small, nullptr), 1);
  EXPECT_EQ(comparelocalMapZipFileSize(small, same, nullptr), 0);
}

// The hold area's lock held by another user is waited for only until the
// importer is stopped: stop() returns at once, nothing is let out and the
// archive stays for another run.
TEST_F(LocalMapImportTest, StoppingEndsAWaitForTheHoldAreasLockAtOnce) {
  writePackage("a.zip", "city", 1000);
  fs::create_directories(docs_ / "vmp");
  const int other = ::open((docs_ / "vmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  start();
  // Posted just before the archive is unpacked and let out.
  ASSERT_TRUE(host_->waitForMessages(2));
  const auto begin = std::chrono::steady_clock::now();
  importer_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  ::close(other);
  EXPECT_FALSE(importer_->importRunning());
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10001, 0x20001}));
  EXPECT_EQ(host_->engineImports(), 0);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"a.zip"});
  EXPECT_FALSE(fs::exists(docs_ / "vmp/h/city.dat_svc"));
  EXPECT_FALSE(fs::exists(docs_ / "vmp/city.held"));
}

// Another process holds the hold area's lock past the importer's patience
// (the engine's import holds it across an install): the archives that meet
// it wait, each with a line, neither counted failed nor deleted by answer
// 5, and the next import installs them. Only the first waits its patience:
// the others take the lock only when it is free at once, so that three
// archives do not wait three times.
TEST_F(LocalMapImportTest, ArchivesThatMeetTheHoldAreasLockHeldElsewhereWait) {
  writePackage("a.zip", "beijing", 1000);
  writePackage("b.zip", "tianjin", 2000);
  writePackage("c.zip", "shanghai", 3000);
  fs::create_directories(docs_ / "vmp");
  int taken[2], release[2];
  ASSERT_EQ(::pipe(taken), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string area = (docs_ / "vmp").string();
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The other process: the lock from now until told to let go (or until
    // the test is gone).
    ::close(taken[0]);
    ::close(release[1]);
    const int fd = ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
    if (::write(taken[1], &ok, 1) != 1) ::_exit(1);
    char done = 0;
    while (::read(release[0], &done, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(taken[1]);
  ::close(release[0]);
  char ok = 0;
  ASSERT_EQ(::read(taken[0], &ok, 1), 1);
  ::close(taken[0]);
  ASSERT_EQ(ok, 1);
  const auto begin = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  run(LocalMapImporting::kDeleteFailed);
  const std::string printed = testing::internal::GetCapturedStdout();
  const auto took = std::chrono::steady_clock::now() - begin;
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto patience = std::chrono::milliseconds(_korva_vi::CVHeldSearch::Patience::kMilliseconds);
  EXPECT_GE(took, patience) << "the lock was waited for";
  // A generous bound, and still well below the three waits of three
  // archives each patient.
  EXPECT_LT(took, 2 * patience) << "the lock was waited for once";
  EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20001, 0x20002, 0x20003, 0x30000}));
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
  EXPECT_EQ(importer_->waitingZipfileCount(), 3);
  EXPECT_EQ(ZipsIn(docs_), (std::set<std::string>{"a.zip", "b.zip", "c.zip"}));
  EXPECT_FALSE(fs::exists(docs_ / "vmp/h"));
  for (const char* zip : {"a.zip", "b.zip", "c.zip"}) {
    const std::string line = std::string("local map import: ") + zip +
                             " kept for a later import: the hold area vmp/ stayed locked by "
                             "another user";
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
  }

  renewImporter();
  run(LocalMapImporting::kDeleteFailed);
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
  EXPECT_EQ(importer_->waitingZipfileCount(), 0);
  EXPECT_TRUE(ZipsIn(docs_).empty());
  for (const char* city : {"beijing", "tianjin", "shanghai"}) {
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h" / (std::string(city) + ".dat_svc"))) << city;
    EXPECT_EQ(Read(Held(docs_, city) / (std::string(city) + ".poi")),
              std::string("search ") + city);
  }
}

// An archive that wants one name as a file and as a folder cannot be
// written anywhere: that is its own fault, not the disk's, so it fails (and
// goes with answer 5) instead of waiting for ever, in either order. Its
// scan found it usable: the extraction refuses it, and goes on with the
// larger good archive after it.
TEST_F(LocalMapImportTest, AnArchiveWhoseEntriesWantANameAsFileAndFolderFails) {
  for (const bool fileFirst : {true, false}) {
    SCOPED_TRACE(fileFirst ? "the file first" : "the folder first");
    resetDocuments();
    writePackage("a.zip", "good", 1000);
    std::vector<ZipEntry> entries = {Entry("vmp/h/bad.dat_svc", Body("bad", 3000)),
                                     Entry("vmp/h/x", Body("x", 10)),
                                     Entry("vmp/h/x/y", Body("y", 10))};
    if (!fileFirst) std::swap(entries[1], entries[2]);
    writeZip("b.zip", entries);
    writePackage("c.zip", "later", 6000);
    run(LocalMapImporting::kDeleteFailed);
    EXPECT_EQ(host_->messages(), (std::vector<int>{0x10003, 0x20001, 0x20002, 0x20003}));
    EXPECT_EQ(importer_->errUnzipfileCount(), 1);
    EXPECT_EQ(importer_->waitingZipfileCount(), 0);
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/good.dat_svc"));
    EXPECT_FALSE(fs::exists(docs_ / "vmp/h/bad.dat_svc"));
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/later.dat_svc")) << "the larger one after it";
    EXPECT_TRUE(ZipsIn(docs_).empty());
  }
}

// An archive removed after the count, before its scan or between its scan
// and its extraction, was never judged: it is counted gone, with a line,
// neither failed (answer 5 has nothing of it to delete) nor waiting, and
// the archives around it are imported.
TEST_F(LocalMapImportTest, AnArchiveRemovedAfterTheCountIsCountedGoneNotFailed) {
  struct Case {
    const char* what;
    int removedAt;  // the message at which b.zip is removed
    std::vector<int> messages;
  };
  const std::vector<Case> cases = {
      {"before its scan", LocalMapImport::kCountMessage + 3, {0x10003, 0x20001, 0x20002, 0x30000}},
      {"between its scan and its extraction",
       LocalMapImport::kExtractingMessage + 2,
       {0x10003, 0x20001, 0x20002, 0x20003, 0x30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    writePackage("a.zip", "first", 1000);
    writePackage("b.zip", "removed", 2000);
    writePackage("c.zip", "last", 3000);
    host_->onMessage = [&](int lparam) {
      if (lparam == c.removedAt) fs::remove(docs_ / "b.zip");
    };
    testing::internal::CaptureStdout();
    run(LocalMapImporting::kDeleteFailed);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host_->messages(), c.messages);
    EXPECT_EQ(importer_->errUnzipfileCount(), 0);
    EXPECT_EQ(importer_->waitingZipfileCount(), 0);
    EXPECT_EQ(importer_->goneZipfileCount(), 1);
    EXPECT_NE(printed.find("local map import: b.zip is gone (removed since it was counted)"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/first.dat_svc"));
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/last.dat_svc"));
    EXPECT_FALSE(fs::exists(docs_ / "vmp/h/removed.dat_svc"));
    EXPECT_TRUE(ZipsIn(docs_).empty());
  }
}

// Only the archive extracted goes: a newer one written into its file in
// place (the same inode) after its extraction, to another size or to the
// same size modified later, stays for the next run.
TEST_F(LocalMapImportTest, ANewerArchiveWrittenInPlaceAfterItsExtractionStays) {
  const std::vector<ZipEntry> extracted = {
      Entry("vmp/h/small.dat_svc", Body("small", 1000), false)};
  struct Case {
    const char* what;
    std::vector<ZipEntry> newer;
  };
  const std::vector<Case> cases = {
      {"another size", {Entry("vmp/h/large.dat_svc", Body("large", 5000), false)}},
      {"the same size, modified later", {Entry("vmp/h/other.dat_svc", Body("other", 1000), false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetDocuments();
    writeZip("x.zip", extracted);
    const fs::path zip = docs_ / "x.zip", next = home_ / "next.zip";
    std::string error;
    ASSERT_TRUE(korva::datagen::write_zip(next.string(), c.newer, &error)) << error;
    const std::string bytes = Read(next);
    bool written = false;
    korva_test::OnWorkFolderStep writer([&](korva_test::OnWorkFolderStep::Step step) {
      if (step != _korva_vi::CVUnpackFolder::kRemoving || written) return;
      written = true;
      struct stat before {};
      ASSERT_EQ(::stat(zip.c_str(), &before), 0);
      std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
      struct stat after {};
      ASSERT_EQ(::stat(zip.c_str(), &after), 0);
      ASSERT_EQ(after.st_ino, before.st_ino);
      timespec times[2] = {after.st_atim, before.st_mtim};
      times[1].tv_sec += 1;
      ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), times, 0), 0);
    });
    run();
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::exists(docs_ / "vmp/h/small.dat_svc")) << "the archive read was extracted";
    EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"x.zip"});
    EXPECT_EQ(Read(zip), bytes) << "the newer archive stays";
    fs::remove(next);
  }
}

// The failures of an import are its own: an import without zip files that
// hands the packages waiting to the engine counts none of an earlier one's.
TEST_F(LocalMapImportTest, AnImportWithoutZipFilesCountsNoEarlierFailure) {
  writePackage("a.zip", "good", 1000);
  writePackage("b.zip", "low", 1000, "l");
  run(LocalMapImporting::kDeleteFailed);
  ASSERT_EQ(importer_->errUnzipfileCount(), 1);
  ASSERT_TRUE(ZipsIn(docs_).empty());
  ASSERT_TRUE(fs::exists(docs_ / "vmp/h/good.dat_svc")) << "waits for the engine";

  ASSERT_TRUE(importer_->startImport());
  ASSERT_TRUE(host_->waitFor([&] { return host_->engineImports() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return !importer_->importRunning(); }));
  EXPECT_EQ(importer_->errUnzipfileCount(), 0);
}

// Deleting the failed zip files takes each only while it is the file its
// scan opened: one written to since (a sync client still at work on it)
// stays, the others go.
TEST_F(LocalMapImportTest, DeletingTheFailedZipsKeepsOneWrittenToSinceItsScan) {
  writePackage("a.zip", "good", 1000);
  writeZip("b.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data"))});
  writeZip("c.zip", {Entry("readme.txt", korva::datagen::to_bytes("no map data either"))});
  const fs::path growing = docs_ / "c.zip";
  std::string grown;
  host_->onEngineImport = [&] {
    std::ofstream(growing, std::ios::binary | std::ios::app) << "more of it";
    grown = Read(growing.string());
  };
  run(LocalMapImporting::kDeleteFailed);
  EXPECT_EQ(importer_->errUnzipfileCount(), 2);
  EXPECT_EQ(ZipsIn(docs_), std::set<std::string>{"c.zip"});
  EXPECT_EQ(Read(growing.string()), grown) << "the file written to since its scan stays whole";
}

// A stop ends an extraction at its next chunk, not at the archive's end:
// the entries after it are never written, nothing is let out and the zip
// stays for another run.
TEST_F(LocalMapImportTest, AStopEndsAnExtractionAtItsNextChunk) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 20; ++i) {
    entries.push_back(Entry("vmp/h/s" + std::to_string(i) + ".poi", Body("s", 256 << 10)));
  }
  writeZip("x.zip", entries);
  std::atomic<bool> stopping{false};
  int written = 0;
  korva_test::OnWorkFolderStep watch([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kEntryWritten) return;
    ++written;
    stopping = true;
  });
  EXPECT_EQ(ZipInstall((docs_ / "x.zip").string(), docs_.string() + "/", true, nullptr, &stopping)
                .outcome,
            ZipInstallResult::kFailed);
  EXPECT_LE(written, 2) << "entries written after the stop";
  EXPECT_TRUE(fs::exists(docs_ / "x.zip"));
  for (const auto& e : fs::directory_iterator(docs_)) {
    EXPECT_NE(e.path().filename().string().rfind(".localimport-", 0), 0u) << "work folder left";
  }
}

}  // namespace
