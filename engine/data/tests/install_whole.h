// The checks of an install that happens whole or not at all, shared by the
// tests of every route into the offline folders: the old package of the
// city installed with its search data and record, the person's file of a
// route beside it, and what must agree after any run, failed or killed at
// any file operation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/tests/offline_import_fixture.h"
#include "engine/system/CVHeldSearch.h"
#include "platform/base/run_loop.h"
#include "tools/file-faults/file_faults.h"

namespace import_test {

using Files = std::map<std::string, dg::Bytes>;
using Told = std::vector<std::pair<int, int>>;

constexpr std::uint32_t kOld = 20240101;
constexpr std::uint32_t kNew = 20240601;
constexpr int kOldSearch = 1;
constexpr int kNewSearch = 2;

// What a route brings: the person's file, in vmp/ or vmp/h/, and what it
// installs (a package, search data or both).
struct Route {
  const char* what;
  std::string folder;  // the folder it is in (ending in '/')
  std::string file;
  dg::Bytes bytes;
  bool map = true;
  bool search = false;
  // Its search data wait held for it, as an archive let out with its
  // package leaves them.
  bool held = false;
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
        {"a package in vmp/h/", m_offlineRoot, svc, m_new.file},
        {"a package in vmp/", m_offlineDir, svc, m_new.file},
        {"a patch in vmp/h/", m_offlineRoot, svc, Patch(m_old, m_new)},
        {"an archive in vmp/h/", m_offlineRoot, zip, archive, true, true},
        {"an archive in vmp/", m_offlineDir, zip, archive, true, true},
        {"a search-only archive", m_offlineRoot, zip, Zip(false), false, true},
        {"a package in vmp/h/ with its search data held", m_offlineRoot, svc, m_new.file, true,
         true, true},
    };
  }
  static std::string PersonsFile(const Route& route) { return route.folder + route.file; }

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
    Copy(route.folder, route.file, route.bytes);
    if (route.held) {
      const std::string hold = m_offlineDir + kName + ".held/" +
                               _korva_vi::CVHeldSearch::Digest(PersonsFile(route)) + "/";
      fs::create_directories(hold);
      for (const auto& [name, bytes] : NewSearch()) Copy(hold, name, bytes);
    }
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
  virtual Told Request(int deleteFailed = 0) {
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
      EXPECT_TRUE(isNew || HandedOn(route))
          << "the person's file went, but what it brought is not named";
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
  // Whether what `route` brings waits whole for the engine's verdict where
  // a route hands it on to the engine (none here: the engine's own routes
  // install). A route's file that then stays waits behind what it handed
  // on, and goes in with the request after.
  virtual bool HandedOn(const Route&) { return false; }
  // After a restart a clean request installs it all.
  void EndsInstalled(const Route& route) {
    Restart();
    Agree(route, nullptr);
    const bool handedOn = HandedOn(route);
    Request();
    if (handedOn && fs::exists(PersonsFile(route))) Request();
    EXPECT_TRUE(NamesNew(route));
    Agree(route, nullptr);
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
  }

  dg::Package m_old, m_new;
};

}  // namespace import_test
