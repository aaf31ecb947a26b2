// The offline records and the import shared: records that loaded keep
// every city though their closing save found no room, and two processes on
// one data folder take turns, so that every record is kept and the records
// name what is in place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/CVCMMap.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/tests/offline_import_fixture.h"
#include "engine/system/tests/small_volume.h"
#include "platform/base/tests/children_at_once.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;
using _korva_vi::CQVDCUserdat;
using _korva_vi::CQVDEDataCfg;

constexpr std::uint32_t kOld = 20240101;
constexpr std::uint32_t kNew = 20240601;

class SharedRecords : public OfflineImport {
 protected:
  // A data root of its own below the test's folder: cfg/ (the fixture's
  // city directory), vmp/ and vmp/h/, the other folders the owner wants.
  std::string Root(const std::string& name) {
    const fs::path root = m_dir / name;
    for (const char* sub : {"cfg", "sty", "idr", "tmp", "vmp/h"}) {
      fs::create_directories(root / sub);
    }
    fs::copy_file(m_cfgRoot + "DVDirectory.cfg", root / "cfg/DVDirectory.cfg",
                  fs::copy_options::overwrite_existing);
    return root.string() + "/";
  }
  static bool Init(CQVDEDataCfg& cfg, const std::string& root) {
    return cfg.Init(Str(root + "cfg/"), Str(root + "sty/"), Str(root + "idr/"),
                    Str(root + "vmp/h/"), Str(root + "tmp/")) == 1;
  }
  // The records file of `root` holding Beijing installed at `kOld` and
  // Shanghai's download broken off.
  void TwoCities(const std::string& root) {
    CQVDCUserdat records;
    records.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
    std::string error;
    ASSERT_TRUE(dg::write_file(root + "vmp/beijing.dat", Build(kOld).file, &error)) << error;
    ASSERT_TRUE(records
                    .Change([](_korva_vi::CQVDCUserdatList& list) {
                      list.records.RemoveAll();
                      for (const auto& [name, city] :
                           {std::pair{kName, kCity}, std::pair{kOtherName, kOtherCity}}) {
                        CQVDCUserdatRecord r;
                        r.local.packageName = Str(name);
                        r.local.cityId = r.server.cityId = city;
                        r.local.state = city == kCity ? _korva_vi::QVDC_USERDAT_INSTALLED
                                                      : _korva_vi::QVDC_USERDAT_NET_FAILED;
                        r.local.percent = city == kCity ? 100 : 40;
                        r.local.version = r.server.version = static_cast<int>(kOld);
                        list.records.Add(r);
                      }
                      return true;
                    })
                    .saved);
  }
  dg::Bytes OtherPackage(std::uint32_t version) {
    dg::Package package;
    EXPECT_TRUE(
        dg::build_package(data_test::BlockCityPackage(kOtherCity, version), package, nullptr));
    return package.file;
  }
  // The version of each city's record in the records file of `root` (0:
  // no record).
  static std::pair<int, int> Versions(const std::string& root) {
    CQVDCUserdat disk;
    disk.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
    const auto a = disk.Find(kCity);
    const auto b = disk.Find(kOtherCity);
    return {a ? a->local.version : 0, b ? b->local.version : 0};
  }
  static int Threads() {
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
  }
  // Runs `work` in `n` child processes at once (korva_test::ChildrenAtOnce),
  // forked while this process runs one thread.
  static std::vector<int> AtOnce(int n, const std::function<int(int child)>& work) {
    EXPECT_EQ(Threads(), 1) << "a thread would be missing in the children";
    return korva_test::ChildrenAtOnce(n, work);
  }
};

// The records load, and their closing save finds the volume full: what
// loaded stays, and once there is room an import saves every city.
TEST_F(SharedRecords, RecordsLoadedWithNoRoomToSaveKeepEveryCity) {
  m_import.reset();
  const std::string root = Root("full");
  korva_test::SmallVolume volume(root + "vmp", 4u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  fs::create_directories(root + "vmp/h");
  TwoCities(root);
  ASSERT_TRUE(volume.Fill("filler"));
  CQVDEDataCfg cfg;
  ASSERT_TRUE(Init(cfg, root));
  EXPECT_TRUE(cfg.userdat.Loaded());
  EXPECT_EQ(cfg.userdat.Snapshot()->records.GetSize(), 2);
  fs::remove(root + "vmp/filler");
  Copy(root + "vmp/h/", std::string(kName) + ".dat_svc", Build(kNew).file);
  const auto import = ImportIn(root + "vmp/", cfg);
  EXPECT_EQ(import->OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Versions(root), (std::pair<int, int>{kNew, kOld})) << "a city's record was lost";
}

// Two processes start at once on one data folder, each importing a city of
// its own: every round, both records are kept and name what is in place.
TEST_F(SharedRecords, TwoProcessesStartingAtOnceKeepEveryRecord) {
  m_import.reset();
  const dg::Bytes beijing = Build(kNew).file;
  const dg::Bytes shanghai = OtherPackage(kNew);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string root = Root("round" + std::to_string(round));
    TwoCities(root);
    for (const char* folder : {"a/", "b/"}) fs::create_directories(root + folder);
    Copy(root + "a/", std::string(kName) + ".dat_svc", beijing);
    Copy(root + "b/", std::string(kOtherName) + ".dat_svc", shanghai);
    const std::vector<int> codes = AtOnce(2, [&](int child) {
      CQVDEDataCfg cfg;
      if (!Init(cfg, root)) return 2;
      auto import = std::make_unique<CQVMDOfflineImport>();
      import->Init(Str(root + "vmp/"), Str(root + (child == 0 ? "a/" : "b/")), &cfg, nullptr,
                   nullptr, nullptr);
      import->SetSettleTime(std::chrono::milliseconds(0));
      return import->OnUsrcityImportDat(1, 0) == 1 ? 0 : 1;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(Versions(root), (std::pair<int, int>{kNew, kNew}));
    EXPECT_EQ(Read(root + "vmp/beijing.dat"), beijing);
    EXPECT_EQ(Read(root + "vmp/shanghai.dat"), shanghai);
    EXPECT_EQ(WorkFolders(root + "vmp/"), std::vector<fs::path>{});
    if (HasFailure()) return;
    fs::remove_all(root);
  }
}

// Two processes import one archive at once: one installs it, the other
// finds it gone or installs the same again; the records name what is in
// place every time.
TEST_F(SharedRecords, TwoProcessesImportingOneArchiveTakeTurns) {
  m_import.reset();
  const dg::Package next = Build(kNew);
  const std::string zip = m_dir.string() + "/one.zip";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      zip, dg::offline_zip_entries(kName, next.file, dg::to_bytes("NEW-POI"), "vmp/"), &error))
      << error;
  const dg::Bytes archive = Read(zip);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string root = Root("round" + std::to_string(round));
    TwoCities(root);
    Copy(root + "vmp/h/", std::string(kName) + ".zip_svc", archive);
    const std::vector<int> codes = AtOnce(2, [&](int) {
      CQVDEDataCfg cfg;
      if (!Init(cfg, root)) return 2;
      auto import = std::make_unique<CQVMDOfflineImport>();
      import->Init(Str(root + "vmp/"), Str(root + "vmp/h/"), &cfg, nullptr, nullptr, nullptr);
      import->SetSettleTime(std::chrono::milliseconds(0));
      import->OnUsrcityImportZip(1, 0, 0);
      return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(Versions(root), (std::pair<int, int>{kNew, kOld}));
    EXPECT_EQ(Read(root + "vmp/beijing.dat"), next.file);
    EXPECT_EQ(Read(root + "vmp/search/beijing/beijing.poi"), dg::to_bytes("NEW-POI"));
    EXPECT_FALSE(fs::exists(root + "vmp/h/beijing.zip_svc"));
    EXPECT_EQ(WorkFolders(root + "vmp/"), std::vector<fs::path>{});
    if (HasFailure()) return;
    fs::remove_all(root);
  }
}

// A change made in one process after another saved starts from what that
// one saved: a city's name refreshed here keeps the install saved there,
// and an install here keeps the name saved there.
TEST_F(SharedRecords, AChangeAfterAnotherProcessSavedKeepsWhatItSaved) {
  m_import.reset();
  const std::string root = Root("later");
  TwoCities(root);
  CQVDEDataCfg here, there;
  ASSERT_TRUE(Init(here, root));
  ASSERT_TRUE(Init(there, root));
  const auto rename = [](CQVDEDataCfg& cfg, int city, const char* name) {
    {
      _korva_vi::CVMutexGuard lock(cfg.directory.lock);
      cfg.directory.GetAt(city)->name = Str(name);
    }
    cfg.RefreshUserNames();
  };
  const auto nameOf = [&](int city) {
    CQVDCUserdat disk;
    disk.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
    const auto r = disk.Find(city);
    return r ? _korva_vi::CVCMMap::ToUtf8(r->local.name) : std::string();
  };

  Copy(root + "vmp/h/", std::string(kName) + ".dat_svc", Build(kNew).file);
  EXPECT_EQ(ImportIn(root + "vmp/", there)->OnUsrcityImportDat(1, 0), 1);
  rename(here, kCity, "Renamed Here");
  EXPECT_EQ(Versions(root), (std::pair<int, int>{kNew, kOld})) << "an install written back";
  EXPECT_EQ(nameOf(kCity), "Renamed Here");

  rename(there, kOtherCity, "Renamed There");
  Copy(root + "vmp/h/", std::string(kOtherName) + ".dat_svc", OtherPackage(kNew));
  EXPECT_EQ(ImportIn(root + "vmp/", here)->OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Versions(root), (std::pair<int, int>{kNew, kNew}));
  EXPECT_EQ(nameOf(kOtherCity), "Renamed There") << "a name written back";
}

// Two processes on one data folder: one installs Beijing and says so, the
// other (loaded before) saves a download's progress and end of Beijing, a
// refresh of its server half and a state change, and removes Shanghai;
// one of them is killed at a random moment in half the rounds. Every
// announced install's record on the disk names what is in place, and the
// removed city stays removed.
TEST_F(SharedRecords, AnotherProcesssChangesNeverRevertAnInstall) {
  m_import.reset();
  const dg::Package next = Build(kNew);
  std::srand(155);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string root = Root("r" + std::to_string(round));
    TwoCities(root);
    fs::create_directories(root + "a/");
    Copy(root + "a/", std::string(kName) + ".dat_svc", next.file);
    const std::string announced = root + "announced";
    const int victim = round % 2 == 1 ? std::rand() % 2 : -1;
    const int killAfterMs = std::rand() % 40;
    const std::vector<int> codes = AtOnce(2, [&](int child) {
      if (child == victim) {
        // Killed at a random moment: a thread of its own would not fork,
        // so an alarm does it.
        ::ualarm(static_cast<useconds_t>(1000 + killAfterMs * 1000), 0);
        ::signal(SIGALRM, SIG_DFL);
      }
      CQVDEDataCfg cfg;
      if (!Init(cfg, root)) return 2;
      if (child == 0) {
        auto import = std::make_unique<CQVMDOfflineImport>();
        import->Init(Str(root + "vmp/"), Str(root + "a/"), &cfg, nullptr, nullptr, nullptr);
        import->SetSettleTime(std::chrono::milliseconds(0));
        if (import->OnUsrcityImportDat(1, 0) == 1) {
          std::error_code ignored;
          fs::create_directory(announced, ignored);
        }
        return 0;
      }
      // Loaded before the install; each change made as the engine's
      // writers make theirs.
      CQVDCUserdat& records = cfg.userdat;
      const auto change = [&](const std::function<void(CQVDCUserdatRecord&)>& edit) {
        records.Change([&](_korva_vi::CQVDCUserdatList& list) {
          CQVDCUserdatRecord* r = list.GetAt(kCity);
          if (r != nullptr) edit(*r);
          return r != nullptr;
        });
      };
      for (int i = 0; i < 4; ++i) {
        change([&](CQVDCUserdatRecord& r) { r.local.fetched = 100 * i; });  // progress
        change([](CQVDCUserdatRecord& r) { r.local.percent = 100; });       // end
        change([](CQVDCUserdatRecord& r) { r.server.version = static_cast<int>(kNew) + 1; });
        change([](CQVDCUserdatRecord& r) { r.local.updateFlag = 1; });  // state of an update
      }
      records.RemoveAt(kOtherCity, 1);
      return 0;
    });
    for (int child = 0; child < 2; ++child) {
      if (child != victim) EXPECT_EQ(codes[child], 0) << child;
    }
    CQVDCUserdat disk;
    disk.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
    const auto beijing = disk.Find(kCity);
    if (fs::exists(announced)) {
      ASSERT_TRUE(beijing) << "an announced install's record is gone";
      EXPECT_EQ(beijing->local.version, static_cast<int>(kNew)) << "an install reverted";
      EXPECT_EQ(Read(root + "vmp/beijing.dat"), next.file);
    } else if (beijing && beijing->local.version == static_cast<int>(kNew)) {
      EXPECT_EQ(Read(root + "vmp/beijing.dat"), next.file) << "the record names another package";
    }
    if (victim != 1) EXPECT_FALSE(disk.Find(kOtherCity)) << "a removed city came back";
    if (HasFailure()) return;
    fs::remove_all(root);
  }
}

// Beijing and Shanghai installed, their records rebuilt from the packages
// by the start; the records file then removed while the program runs (a
// person resetting it, a clean-up). The next change, an add or an
// install, reads as a load does: every city's record is there, and a line
// says so.
TEST_F(SharedRecords, ARecordsFileRemovedWhileLoadedIsRebuiltNeverWrittenOver) {
  m_import.reset();
  constexpr int kAdded = 4242;
  struct Case {
    const char* what;
    const char* folder;
    std::function<void(CQVDEDataCfg&, const std::string& root)> change;
    std::pair<int, int> versions;
  };
  const std::vector<Case> cases = {
      {"an add",
       "add",
       [](CQVDEDataCfg& cfg, const std::string&) {
         EXPECT_TRUE(cfg.userdat
                         .Change([](_korva_vi::CQVDCUserdatList& list) {
                           CQVDCUserdatRecord r;
                           r.local.cityId = r.server.cityId = kAdded;
                           r.local.packageName = Str("added");
                           r.local.state = _korva_vi::QVDC_USERDAT_WAITING;
                           list.records.Add(r);
                           return true;
                         })
                         .saved);
       },
       {kOld, kOld}},
      {"an install",
       "install",
       [this](CQVDEDataCfg& cfg, const std::string& root) {
         Copy(root + "vmp/h/", std::string(kName) + ".dat_svc", Build(kNew).file);
         EXPECT_EQ(ImportIn(root + "vmp/", cfg)->OnUsrcityImportDat(1, 0), 1);
       },
       {kNew, kOld}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = Root(c.folder);
    std::string error;
    ASSERT_TRUE(dg::write_file(root + "vmp/beijing.dat", Build(kOld).file, &error)) << error;
    ASSERT_TRUE(dg::write_file(root + "vmp/shanghai.dat", OtherPackage(kOld), &error)) << error;
    CQVDEDataCfg cfg;
    ASSERT_TRUE(Init(cfg, root));
    ASSERT_EQ(Versions(root), (std::pair<int, int>{kOld, kOld})) << "the start's rebuild";
    ASSERT_TRUE(fs::remove(root + "vmp/DVUserdat.cfg"));
    testing::internal::CaptureStdout();
    c.change(cfg, root);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("no records file at " + root + "vmp/DVUserdat.cfg; read as a load does"),
              std::string::npos)
        << lines;
    EXPECT_EQ(Versions(root), c.versions) << "a city's record was written over";
    EXPECT_TRUE(cfg.userdat.Find(kCity));
    EXPECT_TRUE(cfg.userdat.Find(kOtherCity));
    if (c.versions.first == kOld) {
      CQVDCUserdat disk;
      disk.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
      EXPECT_TRUE(disk.Find(kAdded)) << "the change itself was lost";
    }
  }
}

// A load drops an installed record whose package is gone; when it cannot
// write that at once, the first change writes it: the dropped record stays
// dropped, in memory and on the disk. Loaded by a look after a start that
// could not read the records file (a read error, once), or by a start
// whose closing save failed (the rename refused, once).
TEST_F(SharedRecords, ALoadNotWrittenAtOnceIsWrittenByTheFirstChange) {
  m_import.reset();
  constexpr int kGone = 4242;
  struct Case {
    const char* what;
    const char* folder;
    std::function<void(CQVDCUserdat&, const std::string& root)> load;
  };
  const auto initIn = [](CQVDCUserdat& records, const std::string& root) {
    records.Init(Str(root + "vmp/h/"), Str(root + "cfg/"));
  };
  const std::vector<Case> cases = {
      {"a look after a start that could not read", "look",
       [&](CQVDCUserdat& records, const std::string& root) {
         struct stat named {};
         ASSERT_EQ(::stat((root + "vmp/DVUserdat.cfg").c_str(), &named), 0);
         file_faults::plan().failRead = [&named](int fd) {
           struct stat st {};
           return ::fstat(fd, &st) == 0 && st.st_ino == named.st_ino && st.st_dev == named.st_dev;
         };
         initIn(records, root);
         file_faults::plan().failRead = nullptr;
         ASSERT_FALSE(records.Loaded());
         ASSERT_TRUE(records.Follow());
       }},
      {"a start whose save failed", "start",
       [&](CQVDCUserdat& records, const std::string& root) {
         file_faults::plan().failRename = [](const char* to) {
           return std::string(to) == "DVUserdat.cfg" ? EIO : 0;
         };
         initIn(records, root);
         file_faults::plan().failRename = nullptr;
         ASSERT_TRUE(records.Loaded());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = Root(c.folder);
    TwoCities(root);
    {
      CQVDCUserdat records;
      initIn(records, root);
      ASSERT_TRUE(records
                      .Change([](_korva_vi::CQVDCUserdatList& list) {
                        CQVDCUserdatRecord r;
                        r.local.cityId = r.server.cityId = kGone;
                        r.local.packageName = Str("nopackage");
                        r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
                        r.local.percent = 100;
                        list.records.Add(r);
                        return true;
                      })
                      .saved);
    }
    const std::string file = root + "vmp/DVUserdat.cfg";
    const auto names = [&file] {
      const dg::Bytes text = Read(file);
      return std::string(text.begin(), text.end()).find("\"li\":4242,") != std::string::npos;
    };
    ASSERT_TRUE(names());
    CQVDCUserdat records;
    c.load(records, root);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(records.Find(kCity));
    EXPECT_FALSE(records.Find(kGone)) << "the load keeps an installed record without its package";
    EXPECT_TRUE(names()) << "written at once";
    EXPECT_TRUE(records
                    .Change([](_korva_vi::CQVDCUserdatList& list) {
                      CQVDCUserdatRecord* r = list.GetAt(kOtherCity);
                      if (r != nullptr) r->local.fetched = 7;
                      return r != nullptr;
                    })
                    .saved);
    EXPECT_FALSE(records.Find(kGone)) << "the first change published a dropped record again";
    EXPECT_FALSE(names()) << "the first change saved a dropped record again";
    EXPECT_EQ(records.Find(kOtherCity)->local.fetched, 7);
  }
}

// Another program on the same data folder installs, saves a download's
// progress and removes a city: a getter here (a look, then the snapshot,
// as the manager's getters read) shows each at its next look, though no
// change was made here.
TEST_F(SharedRecords, AGetterShowsAnotherProgramsSaveAtItsNextLook) {
  m_import.reset();
  const std::string root = Root("getter");
  TwoCities(root);
  Copy(root + "vmp/h/", std::string(kName) + ".dat_svc", Build(kNew).file);
  CQVDCUserdat here;
  ASSERT_EQ(here.Init(Str(root + "vmp/h/"), Str(root + "cfg/")), 1);
  const auto look = [&here](int city) {
    EXPECT_TRUE(here.Follow());
    return here.Find(city);
  };
  ASSERT_EQ(look(kCity)->local.version, static_cast<int>(kOld));
  struct Case {
    const char* what;
    std::function<int(CQVDEDataCfg&)> save;
    std::function<void()> seen;
  };
  const std::vector<Case> cases = {
      {"an install",
       [&root](CQVDEDataCfg& cfg) {
         return ImportIn(root + "vmp/", cfg)->OnUsrcityImportDat(1, 0) == 1 ? 0 : 1;
       },
       [&] {
         const auto r = look(kCity);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->local.version, static_cast<int>(kNew));
       }},
      {"a download's progress",
       [](CQVDEDataCfg& cfg) {
         return cfg.userdat
                        .Change([](_korva_vi::CQVDCUserdatList& list) {
                          list.GetAt(kOtherCity)->local.percent = 77;
                          return true;
                        })
                        .saved
                    ? 0
                    : 1;
       },
       [&] {
         const auto r = look(kOtherCity);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->local.percent, 77);
       }},
      {"a removal",
       [](CQVDEDataCfg& cfg) { return cfg.userdat.RemoveAt(kOtherCity, 1) == 1 ? 0 : 1; },
       [&] { EXPECT_FALSE(look(kOtherCity)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> codes = AtOnce(1, [&](int) {
      CQVDEDataCfg cfg;
      if (!Init(cfg, root)) return 2;
      return c.save(cfg);
    });
    ASSERT_EQ(codes, std::vector<int>{0});
    c.seen();
  }
}

// A save whose own file could not take the name, while another process's
// file took it meanwhile, is no save: the package is put off, nothing is
// told, and the record in memory stays as it was.
TEST_F(SharedRecords, ASaveThatFailedIsNotSavedThoughAnotherFileTookTheName) {
  AddRecord(100);
  Copy(m_second, std::string(kName) + ".dat_svc", Build(kNew).file);
  const std::string records = m_offlineDir + "DVUserdat.cfg";
  bool replaced = false;
  file_faults::plan().beforeUnlink = [&](const char* name) {
    if (replaced || std::string(name) != "DVUserdat.cfg.new") return;
    // Another process saves its records in that moment.
    replaced = true;
    std::string error;
    EXPECT_TRUE(dg::write_file(records + ".other", Read(records), &error)) << error;
    fs::rename(records + ".other", records);
    file_faults::plan().failRename = [](const char* to) {
      return std::string(to) == "DVUserdat.cfg" ? EIO : 0;
    };
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  const std::string lines = testing::internal::GetCapturedStdout();
  file_faults::plan().beforeUnlink = nullptr;
  file_faults::plan().failRename = nullptr;
  EXPECT_TRUE(replaced);
  EXPECT_NE(lines.find("beijing put off, kept for the next scan: the records could not be saved"),
            std::string::npos)
      << lines;
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 1}, {6, 0}}));
  EXPECT_FALSE(fs::exists(Installed()));
  EXPECT_TRUE(fs::exists(m_second + kName + ".dat_svc"));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_NE(RecordOf(kCity)->local.version, static_cast<int>(kNew));
}

}  // namespace
