// An install happens whole or not at all: the person's file, the installed
// package, the search folder and the records (on disk and in memory) agree
// after any file operation of any route fails, and after a crash at any of
// them once the import has started again.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/tests/file_faults.h"
#include "engine/data/tests/offline_import_fixture.h"

// ---- The seam (file_faults.h) ----

namespace file_faults {

Plan& plan() {
  static Plan p;
  return p;
}

namespace {

// Whether an operation on `fd` (-1: one on a name) is counted.
bool Counted(int fd) {
  if (!plan().armed.load(std::memory_order_relaxed)) return false;
  if (fd < 0) return true;
  struct stat st {};
  return fd > 2 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Counts an operation; true (errno set) when it is the one that fails.
bool Fails(Op op, int fd) {
  if (!Counted(fd)) return false;
  Plan& p = plan();
  {
    std::lock_guard<std::mutex> lock(p.kindsLock);
    p.kinds.push_back(op);
  }
  if (++p.seen != p.failAt.load()) return false;
  if (p.kill) ::kill(::getpid(), SIGKILL);
  errno = p.error;
  return true;
}

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

bool ReadFails(int fd) { return (plan().failRead && plan().failRead(fd)) || Fails(Op::kRead, fd); }

}  // namespace
}  // namespace file_faults

using file_faults::Fails;
using file_faults::Op;
using file_faults::Real;

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(Op::kOpen, -1) ? -1 : real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(Op::kOpen, -1) ? -1 : real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(Op::kOpen, -1) ? -1 : real(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = file_faults::ModeOf(flags, args);
  va_end(args);
  return Fails(Op::kOpen, -1) ? -1 : real(dir, path, flags, mode);
}
ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size);
}
ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size, at);
}
ssize_t pread64(int fd, void* buffer, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return file_faults::ReadFails(fd) ? -1 : real(fd, buffer, size, at);
}
ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  return Fails(Op::kWrite, fd) ? -1 : real(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Fails(Op::kWrite, fd) ? -1 : real(fd, data, size, at);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return Fails(Op::kWrite, fd) ? -1 : real(fd, data, size, at);
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t size,
                        unsigned flags) {
  static const auto real =
      Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  return Fails(Op::kWrite, out) ? -1 : real(in, inAt, out, outAt, size, flags);
}
int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  return Fails(Op::kSync, fd) ? -1 : real(fd);
}
int fdatasync(int fd) {
  static const auto real = Real<int (*)(int)>("fdatasync");
  return Fails(Op::kSync, fd) ? -1 : real(fd);
}
int rename(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  return Fails(Op::kRename, -1) ? -1 : real(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
  return Fails(Op::kRename, -1) ? -1 : real(fromDir, from, toDir, to);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return Fails(Op::kRename, -1) ? -1 : real(fromDir, from, toDir, to, flags);
}
int link(const char* from, const char* to) noexcept {
  static const auto real = Real<int (*)(const char*, const char*)>("link");
  return Fails(Op::kLink, -1) ? -1 : real(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
  return Fails(Op::kLink, -1) ? -1 : real(fromDir, from, toDir, to, flags);
}
int unlink(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("unlink");
  if (file_faults::plan().beforeUnlink) file_faults::plan().beforeUnlink(name);
  return Fails(Op::kUnlink, -1) ? -1 : real(name);
}
int unlinkat(int dir, const char* name, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
  if (file_faults::plan().beforeUnlink) file_faults::plan().beforeUnlink(name);
  return Fails(Op::kUnlink, -1) ? -1 : real(dir, name, flags);
}
int mkdir(const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
  return Fails(Op::kMakeFolder, -1) ? -1 : real(name, mode);
}
int mkdirat(int dir, const char* name, mode_t mode) noexcept {
  static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
  return Fails(Op::kMakeFolder, -1) ? -1 : real(dir, name, mode);
}

}  // extern "C"

namespace {

using namespace import_test;
using Files = std::map<std::string, dg::Bytes>;
using Told = std::vector<std::pair<int, int>>;

// The operations to fail, of those a clean run made (`kinds`): every one
// that changes a name or syncs (rename, link, removal, folder creation,
// sync), every `openStride`th open, and of the plain reads and writes of
// data (an archive's entries make them by the thousand, a chunk at a time)
// the first, the last and every kth, about `samples` in all, so that the
// whole suite stays within its time on two cores. Numbered from 1.
std::vector<long> ToFail(const std::vector<file_faults::Op>& kinds, long samples, long openStride) {
  using file_faults::Op;
  const auto data = [](Op op) { return op == Op::kRead || op == Op::kWrite; };
  const long dataCount = std::count_if(kinds.begin(), kinds.end(), data);
  const long every = std::max(1L, dataCount / samples);
  std::vector<long> chosen;
  long seenData = 0, seenOpens = 0;
  for (long n = 1; n <= static_cast<long>(kinds.size()); ++n) {
    const Op op = kinds[n - 1];
    const bool take = op == Op::kOpen ? seenOpens++ % openStride == 0
                      : data(op)      ? seenData % every == 0 || seenData == dataCount - 1
                                      : true;
    if (data(op)) ++seenData;
    if (take) chosen.push_back(n);
  }
  return chosen;
}

constexpr std::uint32_t kOld = 20240101;
constexpr std::uint32_t kNew = 20240601;
constexpr int kOldSearch = 1;
constexpr int kNewSearch = 2;

// What a route brings: the person's file, in vmp/ or vmp/h/, and what it
// installs (a package, search data or both).
struct Route {
  const char* what;
  std::string folder;  // "" (vmp/) or "h/"
  std::string file;
  dg::Bytes bytes;
  bool map = true;
  bool search = false;
};

class InstallWhole : public OfflineImport {
 protected:
  void SetUp() override {
    OfflineImport::SetUp();
    if (HasFatalFailure()) return;
    m_old = Build(kOld);
    m_new = Build(kNew);
    // The second folder is vmp/h/, as the engine has it.
    m_second = m_offlineRoot;
    Renew();
  }
  void TearDown() override {
    file_faults::Disarm();
    file_faults::plan().beforeUnlink = nullptr;
    file_faults::plan().failRead = nullptr;
    OfflineImport::TearDown();
  }

  std::string SearchDir() const { return m_offlineDir + "search/" + kName + "/"; }
  static Files OldSearch() {
    return {{"beijing.pidx", dg::to_bytes("OLD-PIDX")}, {"beijing.poi", dg::to_bytes("OLD-POI")}};
  }
  static Files NewSearch() {
    return {{"beijing.pidx", dg::to_bytes("NEW-PIDX")}, {"beijing.poi", dg::to_bytes("NEW-POI")}};
  }
  static Files FilesIn(const std::string& dir) {
    Files files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      files[entry.path().filename().string()] =
          entry.is_regular_file() ? Read(entry.path().string()) : dg::to_bytes("<not a file>");
    }
    return files;
  }
  dg::Bytes Zip(bool withPackage) {
    std::vector<dg::ZipEntry> entries;
    if (withPackage) {
      entries = dg::offline_zip_entries(kName, m_new.file, dg::to_bytes("NEW-POI"), "vmp/");
    } else {
      entries.push_back(Entry("vmp/beijing.poi", dg::to_bytes("NEW-POI")));
    }
    entries.push_back(Entry("vmp/beijing.pidx", dg::to_bytes("NEW-PIDX")));
    const std::string path = m_dir.string() + "/made.zip";
    std::string error;
    EXPECT_TRUE(dg::write_zip(path, entries, &error)) << error;
    return Read(path);
  }
  std::vector<Route> Routes() {
    const std::string svc = std::string(kName) + ".dat_svc";
    const std::string zip = std::string(kName) + ".zip_svc";
    const dg::Bytes archive = Zip(true);
    return {
        {"a package in vmp/h/", "h/", svc, m_new.file},
        {"a package in vmp/", "", svc, m_new.file},
        {"a patch in vmp/h/", "h/", svc, Patch(m_old, m_new)},
        {"an archive in vmp/h/", "h/", zip, archive, true, true},
        {"an archive in vmp/", "", zip, archive, true, true},
        {"a search-only archive", "h/", zip, Zip(false), false, true},
    };
  }
  std::string PersonsFile(const Route& route) const {
    return m_offlineDir + route.folder + route.file;
  }

  // Everything as before an import of `route`: the old package installed
  // with its search data, its record saved, the person's file in place, a
  // fresh import over it.
  void Start(const Route& route) {
    m_import.reset();
    for (const auto& entry : fs::directory_iterator(m_offlineDir)) fs::remove_all(entry.path());
    fs::create_directories(m_offlineRoot);
    fs::create_directories(SearchDir());
    WriteBytes(kName, m_old.file);
    for (const auto& [name, bytes] : OldSearch()) Copy(SearchDir(), name, bytes);
    {
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      m_cfg.userdat.records.RemoveAll();
    }
    Record(kName, kCity, CVRect(0, 1, 1, 0));
    {
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      CQVDCUserdatRecord& r = *RecordOf(kCity);
      r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
      r.local.percent = r.server.percent = 100;
      r.local.version = r.server.version = static_cast<int>(kOld);
      r.local.size = r.server.size = static_cast<int>(m_old.file.size());
      r.local.searchVersion = kOldSearch;
      r.server.searchVersion = kNewSearch;
      r.local.unpackDirectory = Str(SearchDir());
      ASSERT_EQ(m_cfg.userdat.Save(), 1);
    }
    Copy(m_offlineDir + route.folder, route.file, route.bytes);
    Renew();
    Drained();
  }
  // A start over what is on the disk: the records read again, a fresh
  // import (whose Init finishes what an earlier one left).
  void Restart() {
    m_import.reset();
    ASSERT_EQ(m_cfg.userdat.Init(Str(m_offlineRoot), Str(m_cfgRoot)), 1);
    Renew();
  }
  // A request with notify on the import's thread, to its end (its last
  // message), and all it posted before.
  Told Request(int deleteFailed = 0) {
    m_import->OnUsrcityImport(1, deleteFailed);
    Told seen;
    EXPECT_TRUE(korva::RunLoop::main()->runUntil(
        [&] {
          const auto more = m_messages.Take();
          seen.insert(seen.end(), more.begin(), more.end());
          return std::any_of(seen.begin(), seen.end(), [](const auto& m) { return m.first == 6; });
        },
        std::chrono::seconds(20)));
    const auto more = Drained();
    seen.insert(seen.end(), more.begin(), more.end());
    return seen;
  }
  // What was posted and not heard yet: the main queue run until it is
  // idle.
  Told Drained() {
    korva::RunLoop::main()->runUntilIdle(100000);
    return m_messages.Take();
  }
  // The record of the city as the records file holds it.
  std::string RecordOnDisk() {
    // Loaded whatever its save of them answers (a records file that
    // cannot be written is what some tests make).
    _korva_vi::CQVDCUserdat disk;
    disk.Init(Str(m_offlineRoot), Str(m_cfgRoot));
    std::string text;
    if (const CQVDCUserdatRecord* r = disk.GetAt(kCity)) r->Format(text);
    return text;
  }
  // Whether the records (on disk, checked against memory) name what
  // `route` brings.
  bool NamesNew(const Route& route) {
    const std::string disk = RecordOnDisk();
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    const CQVDCUserdatRecord* r = RecordOf(kCity);
    std::string memory;
    if (r != nullptr) r->Format(memory);
    EXPECT_EQ(memory, disk) << "the records in memory and on disk differ";
    if (r == nullptr) return false;
    return route.map ? r->local.version == static_cast<int>(kNew)
                     : r->local.searchVersion == kNewSearch;
  }
  // What must hold whatever happened: the records name what is in place,
  // the search folder holds one version whole, the person's file is at its
  // name or installed, and only what is in place and saved was told.
  void Agree(const Route& route, const Told* told) {
    const bool isNew = NamesNew(route);
    EXPECT_EQ(Read(Installed()), isNew && route.map ? m_new.file : m_old.file);
    EXPECT_EQ(FilesIn(SearchDir()), isNew && route.search ? NewSearch() : OldSearch());
    if (fs::exists(PersonsFile(route))) {
      EXPECT_EQ(Read(PersonsFile(route)), route.bytes) << "the person's file changed";
    } else {
      EXPECT_TRUE(isNew) << "the person's file went, but what it brought is not named";
    }
    if (told == nullptr) return;
    const auto count = [&](int message) {
      return std::count_if(told->begin(), told->end(),
                           [&](const auto& m) { return m.first == message; });
    };
    ASSERT_EQ(count(6), 1) << "one end";
    const auto end =
        std::find_if(told->begin(), told->end(), [](const auto& m) { return m.first == 6; });
    EXPECT_EQ(end->second, count(102)) << "the end counts what was told installed";
    const bool announced =
        count(102) > 0 || std::find(told->begin(), told->end(), std::pair{0, kCity}) != told->end();
    EXPECT_EQ(announced, isNew) << "told only, and always, what is in place and saved";
  }
  // After a restart a clean request installs it all.
  void EndsInstalled(const Route& route) {
    Restart();
    Agree(route, nullptr);
    Request();
    EXPECT_TRUE(NamesNew(route));
    Agree(route, nullptr);
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
  }

  dg::Package m_old, m_new;
};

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
  const Route route = Routes()[3];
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
  const Route route = Routes()[3];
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
  const Route route = Routes()[3];
  for (const int from : {1, 3, 6}) {
    SCOPED_TRACE("reads fail from the " + std::to_string(from) + "th on");
    Start(route);
    std::atomic<int> reads{0};
    file_faults::plan().failRead = [&](int fd) {
      char link[64], target[4096] = {};
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
      const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (!path.ends_with(".zip_svc")) return false;
      // Only a while: the import's own reads after minizip's would pass.
      const int at = ++reads;
      return at >= from && at < from + 2;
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
    Start(route);
    file_faults::Arm(0);
    Request();
    file_faults::Disarm();
    const std::vector<file_faults::Op> kinds = file_faults::Kinds();
    ASSERT_GT(kinds.size(), 10u);
    for (const long n : ToFail(kinds, 8, 1)) {
      SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(kinds.size()));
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

// The same with the process killed at each operation, then started again.
TEST_F(InstallWhole, AKillAtAnyFileOperationIsPutRightAtTheNextStart) {
  // The child serves the request on its own thread, as the direct calls do.
  const auto serve = [&] {
    m_import->OnUsrcityImportZip(1, 0, 0);
    m_import->OnUsrcityImportZip(0, 0, 0);
    m_import->OnUsrcityImportDat(1, 0);
  };
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.what);
    Start(route);
    file_faults::Arm(0);
    serve();
    file_faults::Disarm();
    const std::vector<file_faults::Op> kinds = file_faults::Kinds();
    ASSERT_GT(kinds.size(), 10u);
    // A killed child and a restart cost more: fewer samples, and every
    // fourth open (each open is failed with an error above).
    for (const long n : ToFail(kinds, 4, 4)) {
      SCOPED_TRACE("killed at operation " + std::to_string(n) + " of " +
                   std::to_string(kinds.size()));
      Start(route);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        file_faults::Arm(n, EIO, true);
        serve();
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EndsInstalled(route);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
