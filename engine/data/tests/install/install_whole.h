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
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/config/CQVDEDataCfg.h"
#include "engine/config/config_file.h"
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
  // Nothing of the city is there before: no record, no package, no search
  // folder.
  bool first = false;
  // Another hold of the package's name waits beside, for another file of
  // that name.
  bool secondHold = false;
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
    file_faults::plan().noteSteps = false;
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
  // An archive of the new search data, with the new package or without;
  // with `planted`, also entries named as the notes an install keeps in
  // its work folder (a note of held search data for another city, in the
  // form the import wrote once and in today's, with its checksum), and
  // search data for that city, none of which may ever be read as anything
  // but what an archive holds.
  dg::Bytes Zip(bool withPackage, bool planted = false) {
    std::vector<dg::ZipEntry> entries;
    if (withPackage) {
      entries = dg::offline_zip_entries(kName, m_new.file, dg::to_bytes("NEW-POI"), "vmp/");
    } else {
      entries.push_back(Entry("vmp/beijing.poi", dg::to_bytes("NEW-POI")));
    }
    entries.push_back(Entry("vmp/beijing.pidx", dg::to_bytes("NEW-PIDX")));
    if (planted) {
      const std::string digest = dg::md5_hex(m_new.file);
      const std::string held =
          "korva import held 2\n" + std::string(kOtherName) + "\n" + digest + "\n";
      entries.push_back(Entry(
          "held",
          dg::to_bytes(withPackage ? "korva import held 1\n" + std::string(kOtherName) + "\n" +
                                         digest + "\n"
                                   : held + "check " + dg::md5_hex(dg::to_bytes(held)) + "\n")));
      for (const char* name : {"install", "done", "saved", "install.new"}) {
        entries.push_back(Entry(name, dg::to_bytes(std::string("korva import planted ") + name)));
      }
      entries.push_back(Entry("search/shanghai.poi", dg::to_bytes("PLANTED-POI")));
      entries.push_back(Entry("search/beijing.poi", dg::to_bytes("PLANTED-POI")));
    }
    const std::string path = m_dir.string() + "/made.zip";
    std::string error;
    EXPECT_TRUE(dg::write_zip(path, entries, &error)) << error;
    return Read(path);
  }
  std::vector<Route> Routes() {
    const std::string svc = std::string(kName) + ".dat_svc";
    const std::string zip = std::string(kName) + ".zip_svc";
    const dg::Bytes archive = Zip(true);
    Route first{"a first install", m_offlineRoot, svc, m_new.file};
    first.first = true;
    Route secondHold{"a package in vmp/h/ with a second hold of its name",
                     m_offlineRoot,
                     svc,
                     m_new.file,
                     true,
                     true,
                     true};
    secondHold.secondHold = true;
    return {
        {"a package in vmp/h/", m_offlineRoot, svc, m_new.file},
        {"a package in vmp/", m_offlineDir, svc, m_new.file},
        {"a patch in vmp/h/", m_offlineRoot, svc, Patch(m_old, m_new)},
        {"a patch in vmp/", m_offlineDir, svc, Patch(m_old, m_new)},
        {"an archive in vmp/h/", m_offlineRoot, zip, archive, true, true},
        {"an archive in vmp/", m_offlineDir, zip, archive, true, true},
        {"a search-only archive", m_offlineRoot, zip, Zip(false), false, true},
        {"a package in vmp/h/ with its search data held", m_offlineRoot, svc, m_new.file, true,
         true, true},
        first,
        secondHold,
        {"an archive with entries named as an install's notes", m_offlineRoot, zip, Zip(true, true),
         true, true},
        {"a search-only archive with entries named as an install's notes", m_offlineRoot, zip,
         Zip(false, true), false, true},
    };
  }
  static std::string PersonsFile(const Route& route) { return route.folder + route.file; }

  // Everything as before an import of `route`: the old package installed
  // with its search data, its record saved (none of it for a first
  // install), another city's record beside it, the person's file in
  // place, a fresh import over it.
  void Start(const Route& route) {
    m_import.reset();
    for (const auto& entry : fs::directory_iterator(m_offlineDir)) fs::remove_all(entry.path());
    fs::create_directories(m_offlineRoot);
    ClearRecords();
    if (!route.first) {
      fs::create_directories(SearchDir());
      WriteBytes(kName, m_old.file);
      for (const auto& [name, bytes] : OldSearch()) Copy(SearchDir(), name, bytes);
      Record(kName, kCity, CVRect(0, 1, 1, 0));
    }
    // Another city, its download broken off by the network: no import of
    // this one may touch its record.
    Record(kOtherName, kOtherCity, CVRect(0, 1, 1, 0));
    ASSERT_TRUE(ChangeRecords([&](_korva_vi::CQVDCUserdatList& list) {
      CQVDCUserdatRecord& other = *list.GetAt(kOtherCity);
      other.local.state = _korva_vi::QVDC_USERDAT_NET_FAILED;
      other.local.percent = 40;
      if (!route.first) {
        CQVDCUserdatRecord& r = *list.GetAt(kCity);
        r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
        r.local.percent = r.server.percent = 100;
        r.local.version = r.server.version = static_cast<int>(kOld);
        r.local.size = r.server.size = static_cast<int>(m_old.file.size());
        r.local.searchVersion = kOldSearch;
        r.server.searchVersion = kNewSearch;
        r.local.unpackDirectory = Str(SearchDir());
      }
      return true;
    }));
    Copy(route.folder, route.file, route.bytes);
    m_heldFor.clear();
    if (route.held) {
      m_heldFor = _korva_vi::CVHeldSearch::Digest(PersonsFile(route));
      const std::string hold = m_offlineDir + kName + ".held/" + m_heldFor + "/";
      fs::create_directories(hold);
      for (const auto& [name, bytes] : NewSearch()) Copy(hold, name, bytes);
    }
    if (route.secondHold) {
      const std::string hold = m_offlineDir + kName + ".held/" + std::string(32, 'e') + "/";
      fs::create_directories(hold);
      Copy(hold, "beijing.poi", dg::to_bytes("OTHER-POI"));
    }
    m_startRecord = RecordOnDisk(kCity);
    m_otherRecord = RecordOnDisk(kOtherCity);
    m_startHolds = Holds();
    Renew();
    Drained();
  }
  // Every file held for the city, by its path below vmp/.
  Files Holds() const {
    Files files;
    std::error_code ec;
    const fs::path holds = m_offlineDir + kName + ".held";
    for (auto it = fs::recursive_directory_iterator(holds, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) {
        files[fs::relative(it->path(), m_offlineDir).string()] = Read(it->path().string());
      }
    }
    return files;
  }
  // A start over what is on the disk: the records read again, a fresh
  // import (whose Init finishes what an earlier one left).
  void Restart() {
    m_import.reset();
    m_cfg.userdat.Init(Str(m_offlineRoot), Str(m_cfgRoot));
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
  // The record of a city as the records file holds it (empty: none), read
  // as it is, without a load (which would write it).
  std::string RecordOnDisk(int city = kCity) {
    const dg::Bytes bytes = Read(m_offlineDir + "DVUserdat.cfg");
    _korva_vi::CVCfgDocument document;
    if (bytes.empty() ||
        document.Parse(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<unsigned>(bytes.size()),
                       false) != _korva_vi::VCfgRead::kParsed ||
        document.Root() == nullptr) {
      return std::string();
    }
    for (const auto* item = document.Root()->child; item != nullptr; item = item->next) {
      CQVDCUserdatRecord r;
      if (r.Init(item) == 0 || r.local.cityId != city) continue;
      std::string text;
      r.Format(text);
      return text;
    }
    return std::string();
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
  // every field of the record as before or as a clean install makes it,
  // another city's record untouched, the search folder holds one version
  // whole, every hold as it was or taken whole, the person's file is at
  // its name or installed, and only what is in place and saved was told.
  void Agree(const Route& route, const Told* told) {
    const bool isNew = NamesNew(route);
    const std::string record = RecordOnDisk();
    if (isNew) {
      if (!m_newRecord.empty()) EXPECT_EQ(record, m_newRecord) << "not the record an install makes";
    } else {
      EXPECT_EQ(record, m_startRecord) << "the record changed, and names nothing new";
    }
    EXPECT_EQ(RecordOnDisk(kOtherCity), m_otherRecord) << "another city's record changed";
    EXPECT_FALSE(fs::exists(m_offlineDir + kOtherName + ".held")) << "held for another city";
    if (isNew && route.map) {
      EXPECT_EQ(Read(Installed()), m_new.file);
    } else if (route.first) {
      EXPECT_FALSE(fs::exists(Installed())) << "a package where none was";
    } else {
      EXPECT_EQ(Read(Installed()), m_old.file);
    }
    EXPECT_EQ(FilesIn(SearchDir()), isNew && route.search ? NewSearch()
                                    : route.first         ? Files{}
                                                          : OldSearch());
    const Files holds = Holds();
    // A route of the SDK's holds what it hands on (HandedOn checks that
    // hold), and leaves the clean-up of what it could not to the engine's
    // next request.
    const bool engines = route.folder == m_offlineDir || route.folder == m_offlineRoot;
    if (engines && !isNew) {
      EXPECT_EQ(holds, m_startHolds) << "a hold changed, and nothing was installed";
    } else if (engines) {
      // Taken whole, or (another file's) left as it was.
      for (const auto& [path, bytes] : holds) {
        const auto was = m_startHolds.find(path);
        EXPECT_TRUE(was != m_startHolds.end() && was->second == bytes)
            << path << " held, and not as it was";
        EXPECT_TRUE(m_heldFor.empty() || path.find(m_heldFor) == std::string::npos)
            << path << " held still, though what it was held for is in";
      }
    }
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
  // After a restart nothing is left half done (no work folder stays, and
  // an install the start completed took its person's file with it: it is
  // never installed and told twice), and a clean request installs it all.
  void EndsInstalled(const Route& route) {
    Restart();
    EXPECT_TRUE(m_cfg.userdat.Loaded());
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{}) << "left after a start";
    Agree(route, nullptr);
    const bool engines = route.folder == m_offlineDir || route.folder == m_offlineRoot;
    if (engines && NamesNew(route)) {
      EXPECT_FALSE(fs::exists(PersonsFile(route)))
          << "installed, and its file still there to be installed again";
    }
    const bool handedOn = HandedOn(route);
    Request();
    if (handedOn && fs::exists(PersonsFile(route))) Request();
    EXPECT_TRUE(NamesNew(route));
    Agree(route, nullptr);
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
  }
  // What a clean request of `route` does, from Start: the number of file
  // operations it makes (file_faults::Steps says what each went through),
  // and the record it saves (what Agree expects of any install of it).
  template <typename Serve>
  long CleanRun(const Route& route, Serve serve) {
    Start(route);
    file_faults::plan().noteSteps = true;
    file_faults::Arm(0);
    serve();
    const long count = file_faults::Disarm();
    file_faults::plan().noteSteps = false;
    m_newRecord.clear();
    EXPECT_TRUE(NamesNew(route));
    m_newRecord = RecordOnDisk();
    return count;
  }

  // Which crashes leave the disk as the one at the operation before did,
  // and so are not made again: a kill's disk is what the work changed; an
  // ordered power cut's is that and what it synced. A strict cut there
  // chooses again among the same changes not yet on the disk, as another
  // seed at the operation before would.
  enum class Alike { kUnchanged, kUnchangedAndUnsynced };
  // Where the crashes passed over are made instead: given the operations
  // whose step changed something and the number passed over, the operation
  // of each further crash (none: nowhere).
  using Further =
      std::function<std::vector<long>(const std::vector<long>& changed, std::size_t passedOver)>;

  // The route `index`'s clean request (`serve`) counts its file
  // operations; then, for each N, a fresh run is crashed at its Nth
  // (`crash(n, again)`: a kill, a power cut; `again` 0), the import starts
  // again and it all ends installed. A crash `alike` the one before it (a
  // read in between) is passed over; with `further`, as many crashes are
  // made again at operations that changed something, `again` counting from
  // 1 at each.
  template <typename Serve, typename Crash>
  void CrashedAtEveryOperation(std::size_t index, const char* how, Serve serve, Crash crash,
                               Alike alike, const Further& further = nullptr) {
    const std::vector<Route> routes = Routes();
    ASSERT_LT(index, routes.size());
    const Route& route = routes[index];
    SCOPED_TRACE(route.what);
    const long count = CleanRun(route, serve);
    ASSERT_GT(count, 10);
    const std::vector<file_faults::Step> steps = file_faults::Steps();
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(count));
    std::vector<std::pair<long, long>> crashes;  // each operation, and its time there
    std::vector<long> changed;
    std::size_t passedOver = 0;
    for (long n = 1; n <= count; ++n) {
      const file_faults::Step& step = steps[static_cast<std::size_t>(n - 1)];
      if (step.changed) changed.push_back(n);
      if (n > 1 && !step.changed && (alike == Alike::kUnchanged || !step.synced)) {
        ++passedOver;
      } else {
        crashes.emplace_back(n, 0);
      }
    }
    if (further) {
      std::map<long, long> times;
      for (const long n : further(changed, passedOver)) crashes.emplace_back(n, ++times[n]);
    }
    for (const auto& [n, again] : crashes) {
      SCOPED_TRACE(std::string(how) + " at operation " + std::to_string(n) + " of " +
                   std::to_string(count) +
                   (again > 0 ? ", further time " + std::to_string(again) : std::string()));
      Start(route);
      EXPECT_TRUE(crash(n, again));
      EndsInstalled(route);
      if (HasFailure()) return;
    }
  }

  dg::Package m_old, m_new;
  // The city's record on disk at the start and after a clean install, and
  // another city's; every file held for the city at the start.
  std::string m_startRecord, m_newRecord, m_otherRecord;
  Files m_startHolds;
  std::string m_heldFor;  // the digest the route's search data are held under
};

}  // namespace import_test
