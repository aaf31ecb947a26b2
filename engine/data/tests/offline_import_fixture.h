// What the tests of the offline import share: two datagen cities in the
// directory, a fixture whose import scans a fresh offline folder and a
// second folder beside it and records every message 65289 it posts, and the
// writers and clocks the tests of files still being written use.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/lock_ranks.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVMsg.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/patch.h"
#include "tools/datagen/zip_writer.h"

namespace import_test {

namespace dg = korva::datagen;
namespace fs = std::filesystem;
using _korva_vi::CQVDCDirectoryRecord;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CQVMDOfflineImport;
using _korva_vi::CVString;

inline constexpr int kCity = 131;
inline const char kName[] = "beijing";
inline constexpr int kOtherCity = 289;
inline const char kOtherName[] = "shanghai";

// Every message 65289 the import posts, in order.
class Messages : public _korva_vi::vi_map::CVMsgObserver {
 public:
  int Update(void*, unsigned int msgId, unsigned int wParam, int lParam) override {
    // The same message id carries other engines' news (11: new tiles).
    if (msgId != CQVMDOfflineImport::kMessage || wParam == 11) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_seen.emplace_back(static_cast<int>(wParam), lParam);
    return 0;
  }
  std::vector<std::pair<int, int>> Take() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::pair<int, int>> out;
    out.swap(m_seen);
    return out;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int, int>> m_seen;
};

inline dg::ZipEntry Entry(const std::string& name, dg::Bytes data) {
  dg::ZipEntry e;
  e.name = name;
  e.data = std::move(data);
  return e;
}

class RecordingMissions : public _korva_vi::IVQVMDOfflineMissions {
 public:
  int RemoveMission(const CQVDCDirectoryRecord& city) override {
    removed.push_back(city.id);
    return 1;
  }
  std::vector<int> removed;
};

inline dg::PackageSpec CityPackage(std::uint32_t version) {
  return data_test::BlockCityPackage(kCity, version);
}

class OfflineImport : public data_test::OfflineFolders {
 protected:
  void SetUp() override {
    // The directory knows the city before the configuration owner loads it.
    dg::DirectoryCity city;
    city.id = kCity;
    city.name = "Beijing";
    city.pinyin = kName;
    city.alias = "bj";
    city.x = 12945000;
    city.y = 4840000;
    city.bound = {12900000, 4800000, 12990000, 4880000};
    dg::DirectoryCity other = city;
    other.id = kOtherCity;
    other.name = "Shanghai";
    other.pinyin = kOtherName;
    other.alias = "sh";
    OfflineFolders::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(dg::write_file(m_cfgRoot + "DVDirectory.cfg",
                               *dg::directory_file({city, other}, 3000, 1), &error))
        << error;
    ASSERT_EQ(m_cfg.directory.Init(Str(m_cfgRoot)), 1);
    m_second = (m_dir / "import").string() + "/";
    fs::create_directories(m_second);
    ASSERT_EQ(_korva_vi::vi_map::CVMsg::GlobalInit(), 1);
    _korva_vi::vi_map::CVMsg::AttachMsgObserver(CQVMDOfflineImport::kMessage, &m_messages);
    m_frame.m_nDataKind = _korva_vi::kQVMDVectorKind;
    ASSERT_EQ(m_frame.Init(Str(m_offlineDir), 16, &m_buffer, &m_cfg), 1);
    m_frameLock.Create(nullptr, 1, _korva_vi::lock_ranks::kFrame);
    Renew();
    Delivered();  // what earlier tests left on the main queue
  }
  // A fresh import over the fixture's folders: nothing remembered, nothing
  // queued.
  void Renew() {
    m_import = std::make_unique<CQVMDOfflineImport>();
    ASSERT_EQ(m_import->Init(Str(m_offlineDir), Str(m_second), &m_cfg, &m_missions, &m_frame,
                             &m_frameLock),
              1);
    // The files these tests make are judged at once, as files that hold
    // still; the tests of the settle time set it themselves.
    m_import->SetSettleTime(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    m_import.reset();
    _korva_vi::vi_map::CVMsg::DetachMsgObserver(CQVMDOfflineImport::kMessage, &m_messages);
    _korva_vi::vi_map::CVMsg::GlobalUnInit();
    OfflineFolders::TearDown();
  }

  // The messages posted so far, after the main queue delivered them.
  std::vector<std::pair<int, int>> Delivered() {
    korva::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
    return m_messages.Take();
  }
  // Everything posted until `ends` messages 6 came (20 s at most), and a
  // while after, so that a further end would be seen too.
  std::vector<std::pair<int, int>> UntilEnds(int ends) {
    std::vector<std::pair<int, int>> seen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::count_if(seen.begin(), seen.end(), [](const auto& m) { return m.first == 6; }) <
               ends &&
           std::chrono::steady_clock::now() < limit) {
      const auto more = Delivered();
      seen.insert(seen.end(), more.begin(), more.end());
    }
    korva::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(500));
    const auto more = Delivered();
    seen.insert(seen.end(), more.begin(), more.end());
    return seen;
  }
  void Copy(const std::string& folder, const std::string& file, const dg::Bytes& bytes) {
    std::string error;
    ASSERT_TRUE(dg::write_file(folder + file, bytes, &error)) << error;
  }
  static dg::Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return dg::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const CQVDCUserdatRecord* RecordOf(int city) { return SeenRecord(city); }
  // The city's record at `percent`; below 100, as the downloader leaves it
  // while the download goes on (requesting).
  void AddRecord(int percent) {
    Record(kName, kCity, CVRect(0, 1, 1, 0));
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) { r.local.percent = percent; });
    if (percent < 100)
      EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
        r.local.state = _korva_vi::QVDC_USERDAT_REQUESTING;
      });
  }
  dg::Package Build(std::uint32_t version, std::set<dg::PackageFault> faults = {},
                    std::uint64_t padTo = 0) {
    dg::PackageSpec spec = CityPackage(version);
    spec.faults = std::move(faults);
    spec.pad_to = padTo;
    dg::Package package;
    EXPECT_TRUE(dg::build_package(spec, package, nullptr));
    return package;
  }
  // A package cut one byte short of the smallest a package can be.
  dg::Bytes TooShort() {
    dg::Bytes cut = Build(1).file;
    cut.resize(255);
    return cut;
  }
  std::string Installed() const { return m_offlineDir + kName + ".dat"; }
  // What an earlier run left of an archive whose map package it let out
  // beside the installed ones and then put off: the package at
  // P + ".dat_svc" of the offline folder, its search data held for it.
  void LeftByAnEarlierRun(const dg::Bytes& package, const std::string& poi) {
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", package);
    const std::string hold = m_offlineDir + kName + ".held/" +
                             _korva_vi::CVHeldSearch::Digest(m_offlineDir + kName + ".dat_svc") +
                             "/";
    fs::create_directories(hold);
    Copy(hold, std::string(kName) + ".poi", dg::to_bytes(poi));
  }
  // The patch that turns `from` into `to`; empty (and a failure) when it
  // cannot be built.
  static dg::Bytes Patch(const dg::Package& from, const dg::Package& to) {
    dg::Bytes patch;
    std::string error;
    if (!dg::build_patch(from, to, {}, patch, &error)) ADD_FAILURE() << error;
    return patch;
  }

  using CVRect = _korva_vi::CVRect;
  std::string m_second;
  Messages m_messages;
  RecordingMissions m_missions;
  _korva_vi::CQVMDFrame m_frame;
  _korva_vi::CVMutex m_frameLock;
  std::unique_ptr<CQVMDOfflineImport> m_import;
};

// The user's files that no refused input may change: the installed
// package of this city and of another, and the city directory.
class UserFiles {
 public:
  explicit UserFiles(std::vector<std::string> paths) : m_paths(std::move(paths)) {
    for (const std::string& p : m_paths) m_bytes.push_back(ReadAll(p));
  }
  ::testing::AssertionResult Unchanged() const {
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
      if (!fs::exists(m_paths[i])) return ::testing::AssertionFailure() << m_paths[i] << " gone";
      if (ReadAll(m_paths[i]) != m_bytes[i]) {
        return ::testing::AssertionFailure() << m_paths[i] << " changed";
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static dg::Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return dg::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> m_paths;
  std::vector<dg::Bytes> m_bytes;
};

// Runs `work`; when it has not ended after a while (waiting for a writer, a
// lock), the test fails and `release` frees it, so that a wait fails the
// test instead of hanging it.
inline int Bounded(std::function<int()> work, const std::function<void()>& release) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "still waiting after 20 s";
  release();
  return result.get();
}

// A fresh data root `root` whose `linked` ("vmp" or "vmp/h") is a link to
// `outside`; the offline directory's path (ending in '/').
inline std::string LinkedDataFolder(const fs::path& root, const char* linked,
                                    const fs::path& outside) {
  fs::remove_all(root);
  fs::create_directories((root / linked).parent_path());
  fs::create_directory_symlink(outside, root / linked);
  return (root / "vmp").string() + "/";
}

// An import of its own whose first folder is `first` and whose second is
// `first` + "h/", over the fixture's records.
inline std::unique_ptr<CQVMDOfflineImport> ImportIn(const std::string& first,
                                                    _korva_vi::CQVDEDataCfg& cfg) {
  auto import = std::make_unique<CQVMDOfflineImport>();
  EXPECT_EQ(import->Init(CVString(first.c_str()), CVString((first + "h/").c_str()), &cfg, nullptr,
                         nullptr, nullptr),
            1);
  import->SetSettleTime(std::chrono::milliseconds(0));  // as the fixture's
  return import;
}

inline std::uint64_t Plenty(const std::string&) { return 1ull << 40; }

// The work folders ("import-" folders) in `area`.
inline std::vector<fs::path> WorkFolders(const std::string& area) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(area, ec)) {
    if (entry.path().filename().string().rfind(".import-", 0) == 0 && !entry.is_symlink() &&
        entry.is_directory()) {
      out.push_back(entry.path());
    }
  }
  return out;
}

// Writes `bytes` into the file at `path` in place (the same inode, truncated
// and written as `cp new old` does); with `later`, its modification time
// then lies a second past what it was, so that a rewrite to the same size
// tells even on a coarse clock.
inline void WriteInPlace(const std::string& path, const dg::Bytes& bytes, bool later) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  if (!later) return;
  timespec times[2] = {after.st_atim, before.st_mtim};
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// `package` with its padding made a tail that is no run of zeros, as a
// real package ends, and its digest made good: no prefix of it passes the
// check.
inline dg::Bytes WithRealTail(dg::Package package) {
  std::uint32_t seed = 12345;
  for (std::size_t at = package.layout.name_end; at < package.file.size(); ++at) {
    seed = seed * 1103515245 + 12345;
    package.file[at] = static_cast<std::uint8_t>(seed >> 16);
  }
  const std::string digest = dg::package_digest(package.file);
  std::copy(digest.begin(), digest.end(), package.file.begin());
  return package.file;
}

// Appends `bytes` to `path` 64 KiB every 25 ms from a thread of its own, as
// a file tool or a sync client copies a file in, all but the last 64 KiB;
// those only once Finish() is called (or after 20 s), so that the file is
// still incomplete whenever the test looks, and still changing: its times
// move on while the last bytes wait.
class SlowWriter {
 public:
  SlowWriter(std::string path, dg::Bytes bytes)
      : m_path(std::move(path)), m_bytes(std::move(bytes)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~SlowWriter() { Finish(); }
  SlowWriter(const SlowWriter&) = delete;
  SlowWriter& operator=(const SlowWriter&) = delete;

  // Whether at least `bytes` reached the file within 20 s.
  bool Reached(std::size_t bytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_written >= bytes; });
  }
  // Writes the rest and waits for the writer to end.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_finish = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  static constexpr std::size_t kChunk = 64 << 10;
  void Run() {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (std::size_t at = 0; at < m_bytes.size();) {
      const bool last = m_bytes.size() - at <= kChunk;
      {
        std::unique_lock<std::mutex> lock(m_lock);
        if (last) {
          // A writer at work still, as far as the file's times tell: they
          // move on every 25 ms while the last bytes wait.
          const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (!m_changed.wait_for(lock, std::chrono::milliseconds(25), [&] {
            return m_finish;
          }) && std::chrono::steady_clock::now() < limit) {
            ::futimens(fd, nullptr);
          }
        } else if (at > 0) {
          m_changed.wait_for(lock, std::chrono::milliseconds(25), [&] { return m_finish; });
        }
      }
      const std::size_t n = std::min(kChunk, m_bytes.size() - at);
      if (::write(fd, m_bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      at += n;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_written = at;
      }
      m_changed.notify_all();
    }
    ::close(fd);
  }

  std::string m_path;
  dg::Bytes m_bytes;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::size_t m_written = 0;  // guarded by m_lock
  bool m_finish = false;      // guarded by m_lock
  std::thread m_thread;
};

}  // namespace import_test
