// What the import's start does with the work folders earlier runs left:
// it finishes an install by the mark the install made (completed when
// marked done, whatever the records say by then; nothing judged while the
// records cannot be loaded or changed), and it obeys only what the
// engine wrote there: a folder whose notes do not check out is kept, named
// in a line, and nothing in it is moved or removed, and nothing outside the
// two offline folders is reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/tests/folder_holder.h"
#include "engine/data/tests/install/install_whole.h"
#include "engine/data/tests/offline_import_fixture.h"
#include "engine/system/CVUnpackFolder.h"
#include "tools/datagen/digest.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;

// The path of the open descriptor `fd`.
std::string PathOf(int fd) {
  char link[64], target[4096] = {};
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof(target) - 1);
  return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class InstallStart : public InstallWhole {
 protected:
  // A folder in vmp/ named as the import names its work folders (its own
  // inode in its name), as anyone who can write vmp/ can make one,
  // holding `files` (a size instead of bytes makes a sparse file of it).
  struct Planted {
    dg::Bytes bytes;
    std::uint64_t sparse = 0;
  };
  std::string Plant(const std::map<std::string, Planted>& files) {
    const fs::path making = fs::path(m_offlineDir) / "planting";
    fs::create_directories(making);
    struct stat st {};
    EXPECT_EQ(::stat(making.c_str(), &st), 0);
    const std::string name = ".import-planta.own-" + std::to_string(st.st_ino);
    fs::rename(making, fs::path(m_offlineDir) / name);
    const fs::path folder = fs::path(m_offlineDir) / name;
    for (const auto& [path, file] : files) {
      fs::create_directories((folder / path).parent_path());
      if (file.sparse != 0) {
        const int fd = ::open((folder / path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(file.sparse)), 0);
        ::close(fd);
      } else {
        Copy(folder.string() + "/", path, file.bytes);
      }
    }
    return name;
  }
  // An intent as the import wrote it before its notes carried a checksum.
  static dg::Bytes OldIntent(const std::string& folder, const std::string& name,
                             const std::string& identity, const std::string& record,
                             std::uint64_t size) {
    return dg::to_bytes("korva import install 1\npackage beijing\ndat 0\nsearch 0\nsource " +
                        identity + "\n" + folder + "\n" + name + "\nrecord " +
                        std::to_string(size) + "\n" + record);
  }
  // An intent in today's form with a good checksum, naming `source`.
  static dg::Bytes CheckedIntent(const std::string& source, const std::string& record) {
    const std::string body =
        "korva import install 2\npackage beijing\ndat 0 0\nsearch 0 0\n"
        "source " +
        source + "\nfile 32768 1 2 3 4 5 6 7\nrecord " + std::to_string(record.size()) + "\n" +
        record + "\n";
    return dg::to_bytes(body + "check " + dg::md5_hex(dg::to_bytes(body)) + "\n");
  }
  // From Start(route): a request of its package killed at the `past`th
  // operation from the one at which the mark "done" takes its name (1:
  // that very move, so the install is not decided; 2: right after it).
  void KilledAtDone(const Route& route, long past) {
    long at = 0;
    file_faults::plan().failRename = [&](const char* to) {
      if (at == 0 && std::string(to) == "done") at = file_faults::plan().seen.load() + past;
      return 0;
    };
    CleanRun(route, [&] { m_import->OnUsrcityImportDat(1, 0); });
    file_faults::plan().failRename = nullptr;
    ASSERT_NE(at, 0);
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(at, [&] { m_import->OnUsrcityImportDat(1, 0); }));
  }
  static std::string IdentityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    const _korva_vi::CVFileIdentity f = _korva_vi::CVFileIdentity::Of(st);
    return std::to_string(f.type) + " " + std::to_string(f.device) + " " + std::to_string(f.inode) +
           " " + std::to_string(f.size) + " " + std::to_string(f.modified) + " " +
           std::to_string(f.modifiedNanoseconds) + " " + std::to_string(f.changed) + " " +
           std::to_string(f.changedNanoseconds);
  }
};

TEST_F(InstallStart, AFolderWhoseNotesDoNotCheckOutIsKeptAndNeverObeyed) {
  const Route route = Routes()[0];
  const std::string outside = m_dir.string() + "/outside/";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::function<std::map<std::string, Planted>()> files;
  };
  const std::vector<Case> cases = {
      {"an intent naming a folder outside the offline folders",
       [&] {
         return std::map<std::string, Planted>{
             {"install",
              {OldIntent(outside, "victim", IdentityOf(outside + "victim"), m_startRecord,
                         m_startRecord.size())}}};
       }},
      {"an intent whose record is the one in place, with a package and search data of its own",
       [&] {
         return std::map<std::string, Planted>{
             {"install",
              {OldIntent("", "", IdentityOf(outside + "victim"), m_startRecord,
                         m_startRecord.size())}},
             {"beijing.dat", {dg::to_bytes("FORGED-PACKAGE")}},
             {"search/beijing.poi", {dg::to_bytes("FORGED-POI")}}};
       }},
      {"an intent stating a record larger than itself",
       [&] {
         return std::map<std::string, Planted>{{"install",
                                                {OldIntent("", "", IdentityOf(outside + "victim"),
                                                           m_startRecord, 999999999999999ull)}}};
       }},
      {"an intent larger than any",
       [&] {
         return std::map<std::string, Planted>{{"install", {{}, 1ull << 40}}};
       }},
      {"a note of held search data larger than any",
       [&] {
         return std::map<std::string, Planted>{{"held", {{}, 1ull << 40}},
                                               {"search/beijing.poi", {dg::to_bytes("X")}}};
       }},
      {"a checked intent naming a path as its folder",
       [&] {
         return std::map<std::string, Planted>{
             {"install", {CheckedIntent(outside + " beijing.dat_svc", m_startRecord)}}};
       }},
      {"a checked intent naming a file of another folder",
       [&] {
         return std::map<std::string, Planted>{
             {"install", {CheckedIntent("second ../../outside/victim", m_startRecord)}}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(route);
    Copy(outside, "victim", dg::to_bytes("NOT THE ENGINE'S"));
    const std::string folder = Plant(c.files());
    testing::internal::CaptureStdout();
    Restart();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find("work folder " + folder + " kept: "), std::string::npos) << lines;
    EXPECT_TRUE(fs::exists(m_offlineDir + folder)) << "kept";
    EXPECT_EQ(Read(outside + "victim"), dg::to_bytes("NOT THE ENGINE'S"));
    EXPECT_FALSE(NamesNew(route));
    EXPECT_EQ(RecordOnDisk(), m_startRecord);
    EXPECT_EQ(Read(Installed()), m_old.file);
    EXPECT_EQ(FilesIn(SearchDir()), OldSearch());
    EXPECT_EQ(Holds(), m_startHolds);
    fs::remove_all(m_offlineDir + folder);
  }
}

// What a clean request makes of each route: installed whole, whatever an
// archive holds besides (entries named as an install's notes are an
// archive's entries, nothing more).
TEST_F(InstallStart, EveryRouteInstallsWhole) {
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.what);
    CleanRun(route, [&] { Request(); });
    Agree(route, nullptr);
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
    EXPECT_FALSE(fs::exists(m_offlineDir + kOtherName + ".held"));
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
  }
}

// An install marked done is completed by the next start, whatever the
// record says by then: another writer's change to it stays, and while the
// records cannot be loaded nothing is judged (the folder waits).
TEST_F(InstallStart, AnInstallMarkedDoneIsCompletedWhateverTheRecordSays) {
  const Route route = Routes()[0];
  const long count = CleanRun(route, [&] { m_import->OnUsrcityImportDat(1, 0); });
  // The first operations at which a kill leaves the install marked done,
  // and done and saved.
  long marked = 0, saved = 0;
  for (long n = 1; n <= count && saved == 0; ++n) {
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(n, [&] { m_import->OnUsrcityImportDat(1, 0); }));
    for (const fs::path& folder : WorkFolders(m_offlineDir)) {
      if (fs::exists(folder / "done") && marked == 0) marked = n;
      if (fs::exists(folder / "saved")) saved = n;
    }
  }
  ASSERT_NE(marked, 0) << "no kill left an install marked done";
  ASSERT_NE(saved, 0) << "no kill left an install marked saved";

  {
    SCOPED_TRACE("the record changed by another writer once the install saved it");
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(saved, [&] { m_import->OnUsrcityImportDat(1, 0); }));
    // Another writer (a download's progress, say) changes the record.
    {
      _korva_vi::CQVDCUserdat other;
      other.Init(Str(m_offlineRoot), Str(m_cfgRoot));
      ASSERT_TRUE(other
                      .Change([](_korva_vi::CQVDCUserdatList& list) {
                        list.GetAt(kCity)->server.searchVersion = 7;
                        return true;
                      })
                      .saved);
    }
    const std::string changed = RecordOnDisk();
    Restart();
    EXPECT_EQ(Read(Installed()), m_new.file) << "the install was undone";
    EXPECT_EQ(FilesIn(SearchDir()), OldSearch());
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
    EXPECT_NE(changed, m_newRecord);
    EXPECT_EQ(RecordOnDisk(), changed) << "the other change was lost";
  }
  {
    SCOPED_TRACE("the records not loaded at the start");
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(marked, [&] { m_import->OnUsrcityImportDat(1, 0); }));
    file_faults::plan().failRead = [](int fd) { return PathOf(fd).ends_with("DVUserdat.cfg"); };
    testing::internal::CaptureStdout();
    Restart();
    const std::string lines = testing::internal::GetCapturedStdout();
    file_faults::plan().failRead = nullptr;
    EXPECT_FALSE(m_cfg.userdat.Loaded());
    EXPECT_NE(lines.find("waits for a start that loaded the offline records"), std::string::npos)
        << lines;
    EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u) << "the folder waits";
    EXPECT_EQ(Read(Installed()), m_new.file) << "the install was undone";
    Restart();
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
    EXPECT_TRUE(NamesNew(route));
    Agree(route, nullptr);
    EXPECT_FALSE(fs::exists(PersonsFile(route)));
  }
}

// Without renameat2 flags a first install's package takes its place by a
// second name, then the removal of the first: a run that stops between the
// two leaves one file under both names. The start takes that move back (it
// was not marked done), the step's own put-back does too, and the next
// request installs.
TEST_F(InstallStart, AFirstInstallLeftUnderTwoNamesIsTakenBackAndInstallsAgain) {
  Route route = Routes()[0];
  for (const Route& r : Routes()) {
    if (r.first) route = r;
  }
  ASSERT_TRUE(route.first);
  file_faults::plan().renameFlagsRefused = EINVAL;
  // The staged package's first name moved aside for its removal, after its
  // second name took the package's place.
  const std::string aside = std::string(kName) + ".dat.aside-";
  const auto removing = [&](const char* to) { return std::string(to).find(aside) == 0; };
  {
    SCOPED_TRACE("killed between the two names");
    long at = 0;
    file_faults::plan().failRename = [&](const char* to) {
      if (at == 0 && removing(to)) at = file_faults::plan().seen.load() + 1;
      return 0;
    };
    CleanRun(route, [&] { m_import->OnUsrcityImportDat(1, 0); });
    file_faults::plan().failRename = nullptr;
    ASSERT_NE(at, 0) << "the package was not put in place by the fallback";
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(at, [&] { m_import->OnUsrcityImportDat(1, 0); }));
    const std::vector<fs::path> folders = WorkFolders(m_offlineDir);
    ASSERT_EQ(folders.size(), 1u);
    struct stat placed {
    }, staged{};
    ASSERT_EQ(::lstat(Installed().c_str(), &placed), 0);
    ASSERT_EQ(::lstat((folders[0] / (std::string(kName) + ".dat")).c_str(), &staged), 0);
    ASSERT_EQ(placed.st_ino, staged.st_ino) << "not one file under two names";
    testing::internal::CaptureStdout();
    EndsInstalled(route);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines.find("cannot be undone"), std::string::npos) << lines;
  }
  {
    SCOPED_TRACE("the fallback's removal and its undoing failed in the step");
    int failed = 0;
    // The staged name's removal fails, then the removal of the name in
    // place that undoes the link; the put-back's removal goes through.
    file_faults::plan().failRename = [&](const char* to) {
      return removing(to) && failed < 2 ? (++failed, EIO) : 0;
    };
    Start(route);
    Request();
    file_faults::plan().failRename = nullptr;
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(fs::exists(Installed())) << "a package in place that no record names";
    EXPECT_FALSE(NamesNew(route));
    EndsInstalled(route);
  }
  file_faults::plan().renameFlagsRefused = 0;
}

// A work folder kept with an install marked done but not saved is judged
// by what is still its own: a file in its place now that has its staged
// file's inode number but not its birth (a later install's file on a
// recycled inode) is not its own. Replaced whole, it saves nothing over
// the records; replaced in part, what is still its own is taken back, its
// person's file stays, and the next request installs it.
TEST_F(InstallStart, AKeptInstallIsNotTakenForALaterFileOnItsInode) {
  struct Case {
    const char* what;
    std::size_t route;
    const char* replaced;  // the part a later install replaced since
  };
  const std::vector<Route> routes = Routes();
  const auto serve = [&] {
    m_import->OnUsrcityImportZip(1, 0, 0);
    m_import->OnUsrcityImportZip(0, 0, 0);
    m_import->OnUsrcityImportDat(1, 0);
  };
  for (const Case& c : {Case{"its package replaced", 0, "dat"},
                        Case{"its search data replaced, its package its own", 4, "search"}}) {
    SCOPED_TRACE(c.what);
    const Route& route = routes[c.route];
    // The kill right after the mark "done" took its name: decided, not
    // saved.
    long at = 0;
    file_faults::plan().failRename = [&](const char* to) {
      if (at == 0 && std::string(to) == "done") at = file_faults::plan().seen.load() + 2;
      return 0;
    };
    CleanRun(route, serve);
    file_faults::plan().failRename = nullptr;
    ASSERT_NE(at, 0);
    Start(route);
    ASSERT_TRUE(file_faults::KilledAt(at, serve));
    // The install's folder (an archive's has its own beside).
    std::vector<fs::path> folders;
    for (const fs::path& folder : WorkFolders(m_offlineDir)) {
      if (fs::exists(folder / "install")) folders.push_back(folder);
    }
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_TRUE(fs::exists(folders[0] / "done"));
    ASSERT_FALSE(fs::exists(folders[0] / "saved"));
    // A later install put another file (or folder) in the part's place,
    // born after the one staged, and the file system gave it the staged
    // one's inode number: simulated by noting the new one's number in the
    // intent (and the mark that carries its checksum), its birth left as
    // the staged one's.
    const std::string place =
        std::string(c.replaced) == "dat" ? Installed() : m_offlineDir + "search/" + kName;
    const fs::path later = place + ".later";
    if (std::string(c.replaced) == "dat") {
      Copy(m_offlineDir, std::string(kName) + ".dat.later", Read(Installed()));
    } else {
      fs::create_directories(later);
      for (const auto& [name, bytes] : FilesIn(SearchDir())) {
        Copy(later.string() + "/", name, bytes);
      }
    }
    struct statx staged {
    }, replacing{};
    ASSERT_EQ(::statx(AT_FDCWD, place.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &staged), 0);
    ASSERT_EQ(::statx(AT_FDCWD, later.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &replacing), 0);
    if ((replacing.stx_mask & STATX_BTIME) == 0) {
      GTEST_SKIP() << "the file system keeps no birth time: a recycled inode cannot be told apart";
    }
    ASSERT_TRUE(staged.stx_btime.tv_sec != replacing.stx_btime.tv_sec ||
                staged.stx_btime.tv_nsec != replacing.stx_btime.tv_nsec);
    fs::remove_all(place);
    fs::rename(later, place);
    const dg::Bytes was = Read((folders[0] / "install").string());
    std::string text(was.begin(), was.end());
    const std::size_t line = text.find(std::string("\n") + c.replaced + " ");
    ASSERT_NE(line, std::string::npos) << text;
    const std::size_t from = text.find(' ', line + 1) + 1, to = text.find(' ', from);
    ASSERT_EQ(text.substr(from, to - from), std::to_string(staged.stx_ino)) << text;
    text.replace(from, to - from, std::to_string(replacing.stx_ino));
    const std::string body = text.substr(0, text.rfind("check "));
    const std::string check = dg::md5_hex(dg::to_bytes(body));
    text = body + "check " + check + "\n";
    fs::remove(folders[0] / "install");
    fs::remove(folders[0] / "done");
    Copy(folders[0].string() + "/", "install", dg::to_bytes(text));
    Copy(folders[0].string() + "/", "done", dg::to_bytes(check));
    // The later install's record.
    {
      _korva_vi::CQVDCUserdat other;
      other.Init(Str(m_offlineRoot), Str(m_cfgRoot));
      const auto saved = other.Change([](_korva_vi::CQVDCUserdatList& list) {
        list.GetAt(kCity)->server.searchVersion = 7;
        return true;
      });
      ASSERT_TRUE(saved.saved);
    }
    const std::string laterRecord = RecordOnDisk();
    const Files search = FilesIn(SearchDir());
    testing::internal::CaptureStdout();
    Restart();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{}) << lines;
    EXPECT_EQ(RecordOnDisk(), laterRecord)
        << "the kept install's record was saved over the later one";
    EXPECT_EQ(FilesIn(SearchDir()), search) << "the later install's search data changed";
    if (std::string(c.replaced) == "search") {
      EXPECT_EQ(Read(Installed()), m_old.file) << "what is still its own was not taken back";
      EXPECT_TRUE(fs::exists(PersonsFile(route)))
          << "its file went, and its install does not stand";
      Request();
      EXPECT_TRUE(NamesNew(route));
      EXPECT_EQ(Read(Installed()), m_new.file);
      EXPECT_EQ(FilesIn(SearchDir()), NewSearch());
      EXPECT_FALSE(fs::exists(PersonsFile(route)));
    }
  }
}

// Another process holds the data folder when this one starts, for longer
// than a change waits for it. The records load all the same (without the
// lock), and nothing is written meanwhile: the load's own changes wait, a
// change is refused after its wait with another process named, and of the
// work folders earlier runs left only those without an install (an
// archive's unpacked files) go; an install waits without being judged.
// Once the other lets go, the next request writes what the load changed
// and finishes the install that waited, before anything of its own.
TEST_F(InstallStart, AStartTakesTheDataFolderOnlyForAnInstall) {
  const Route route = Routes()[0];
  KilledAtDone(route, 2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(WorkFolders(m_offlineDir).size(), 1u);
  std::vector<std::string> unpacked;
  for (int i = 0; i < 3; ++i) {
    unpacked.push_back(Plant({{"archive/vmp/beijing.poi", {dg::to_bytes("POI")}}}));
  }
  // A city installed whose package is gone: the load drops its record.
  constexpr int kGone = 332;
  CQVDCUserdatRecord gone;
  gone.local.cityId = gone.server.cityId = kGone;
  gone.local.packageName = Str("tianjin");
  gone.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
  AddRecords(gone);
  ASSERT_FALSE(RecordOnDisk(kGone).empty());
  m_import.reset();

  _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(200));
  {
    EXPECT_EQ(file_faults::Threads(), 1u) << "a thread would be missing in the holder";
    data_test::FolderHolder other(m_offlineDir);
    ASSERT_TRUE(other.Held());
    testing::internal::CaptureStdout();
    m_cfg.userdat.Init(Str(m_offlineRoot), Str(m_cfgRoot));
    Renew();
    const bool changed = m_cfg.userdat
                             .Change([](_korva_vi::CQVDCUserdatList& list) {
                               list.records.RemoveAll();
                               return true;
                             })
                             .saved;
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m_cfg.userdat.Loaded()) << lines;
    EXPECT_TRUE(m_cfg.userdat.Find(kCity)) << "the records load without the lock";
    EXPECT_FALSE(m_cfg.userdat.Find(kGone)) << "the load drops the record without its package";
    EXPECT_FALSE(changed) << "changed while another process holds the data folder";
    EXPECT_NE(lines.find("offline records not saved: another process holds"), std::string::npos)
        << lines;
    for (const std::string& folder : unpacked) {
      EXPECT_FALSE(fs::exists(m_offlineDir + folder)) << folder << "\n" << lines;
    }
    EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u) << "the install waits";
    EXPECT_NE(lines.find("waits: another process holds the data folder"), std::string::npos)
        << lines;
    EXPECT_EQ(RecordOnDisk(), m_startRecord) << "written while another process holds the folder";
    EXPECT_FALSE(RecordOnDisk(kGone).empty()) << "written while another process holds the folder";
    EXPECT_FALSE(NamesNew(route));
    other.LetGo();
  }
  _korva_vi::DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0));
  Request();
  EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
  EXPECT_TRUE(NamesNew(route));
  Agree(route, nullptr);
  EXPECT_FALSE(fs::exists(PersonsFile(route)));
  EXPECT_TRUE(RecordOnDisk(kGone).empty()) << "what the load changed was not written";
}

// A package put in its place and taken back again, neither move on the
// disk (every sync of the offline folder fails once the install began):
// after a power cut either may stand without the other. The install's
// folder, its intent in it, stays for the next start, which takes back
// whatever the cut left in place, rather than going with the package it
// replaced.
TEST_F(InstallStart, APutBackThatIsNotOnTheDiskKeepsItsFolderForTheNextStart) {
  const Route route = Routes()[0];
  ASSERT_FALSE(route.first);
  struct stat offline {};
  ASSERT_EQ(::stat(m_offlineDir.c_str(), &offline), 0);
  bool begun = false;
  long undone = 0;  // the operation of the last sync failed
  const auto failSyncs = [&] {
    begun = false;
    file_faults::plan().failRename = [&](const char* to) {
      if (std::string(to) == "install") begun = true;
      return 0;
    };
    file_faults::plan().failSync = [&](int fd) {
      struct stat st {};
      const bool failed = begun && ::fstat(fd, &st) == 0 && st.st_dev == offline.st_dev &&
                          st.st_ino == offline.st_ino;
      if (failed) undone = file_faults::plan().seen.load();
      return failed;
    };
  };
  const auto letSyncs = [] {
    file_faults::plan().failRename = nullptr;
    file_faults::plan().failSync = nullptr;
  };
  Start(route);
  failSyncs();
  file_faults::Arm(0);
  m_import->OnUsrcityImportDat(1, 0);
  const long count = file_faults::Disarm();
  letSyncs();
  Drained();
  ASSERT_NE(undone, 0) << "no sync of the offline folder failed";
  EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u)
      << "a put-back that may not survive a power cut took its intent with it";
  Agree(route, nullptr);
  EndsInstalled(route);
  for (long n = undone + 1; n <= count && !HasFailure(); ++n) {
    SCOPED_TRACE("power cut at operation " + std::to_string(n) + " of " + std::to_string(count));
    Start(route);
    file_faults::CutModel model;
    model.kind = file_faults::CutModel::Kind::kStrict;
    model.seed = static_cast<std::uint64_t>(n);
    model.neither = false;
    failSyncs();
    EXPECT_TRUE(file_faults::CutAt(
        n, DataRoot().string(), [&] { m_import->OnUsrcityImportDat(1, 0); }, nullptr, model));
    letSyncs();
    EndsInstalled(route);
  }
}

// A work folder whose status cannot be had as it is made goes at once:
// nothing waits at its making name for the next start's clean-up.
TEST_F(InstallStart, AWorkFolderThatCannotBeMadeLeavesNothing) {
  file_faults::plan().failStat = [](int fd) { return PathOf(fd).ends_with(".own-making"); };
  {
    _korva_vi::CVUnpackFolder work(m_offlineDir, ".import-");
    EXPECT_FALSE(work.IsMade());
  }
  file_faults::plan().failStat = nullptr;
  for (const auto& entry : fs::directory_iterator(m_offlineDir)) {
    EXPECT_NE(entry.path().filename().string().rfind(".import-", 0), 0u) << entry.path();
  }
}

// A request whose install's records save was not durable (a sync of vmp/
// failed right after the records took their new file) keeps its work
// folder for a later save. The next request finishes that folder before
// any install of the package: while it cannot (the save still not
// durable), the package is put off with a line, not installed and told a
// second time; once it can, the install is completed and its file goes.
TEST_F(InstallStart, AnInstallARequestKeptIsFinishedBeforeTheNextInstallOfItsPackage) {
  const Route route = Routes()[0];
  Start(route);
  struct stat offline {};
  ASSERT_EQ(::stat(m_offlineDir.c_str(), &offline), 0);
  bool renamed = false, failing = true;
  int failed = 0;
  file_faults::plan().failRename = [&](const char* to) {
    if (std::string(to).ends_with("DVUserdat.cfg")) renamed = true;
    return 0;
  };
  file_faults::plan().failSync = [&](int fd) {
    struct stat st {};
    if (!failing || !renamed || ::fstat(fd, &st) != 0 || st.st_dev != offline.st_dev ||
        st.st_ino != offline.st_ino) {
      return false;
    }
    renamed = false;
    ++failed;
    return true;
  };
  const auto serve = [&] {
    file_faults::Arm(0);
    m_import->OnUsrcityImportDat(1, 0);
    file_faults::Disarm();
    return Drained();
  };
  const auto installed = [](const Told& told) {
    return std::count_if(told.begin(), told.end(), [](const auto& m) { return m.first == 102; });
  };
  const Told first = serve();
  ASSERT_EQ(failed, 1) << "no records save was left not durable";
  EXPECT_EQ(installed(first), 1);
  EXPECT_TRUE(NamesNew(route));
  EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u) << "the install's folder was not kept";
  EXPECT_TRUE(fs::exists(PersonsFile(route)));

  testing::internal::CaptureStdout();
  const Told second = serve();
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed, 2) << "the kept install was not finished first";
  EXPECT_EQ(installed(second), 0) << "installed and told a second time";
  EXPECT_EQ(std::find(second.begin(), second.end(), std::pair{0, kCity}), second.end());
  EXPECT_NE(lines.find("an earlier install of it waits to be finished"), std::string::npos)
      << lines;
  EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u);

  failing = false;
  const Told third = serve();
  file_faults::plan().failRename = nullptr;
  file_faults::plan().failSync = nullptr;
  EXPECT_EQ(installed(third), 0) << "installed and told a second time";
  EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(PersonsFile(route)));
  EXPECT_TRUE(NamesNew(route));
  Agree(route, nullptr);
}

// Left install folders while another process holds the hold area and the
// data folder: the start waits for them out of one patience, not one for
// each folder (each wait of the holds alone is 5 s, of the data folder 10
// s), and the folders it could not take wait for the next request.
TEST_F(InstallStart, AStartWaitsOnceWhateverTheFoldersLeft) {
  const Route route = Routes()[0];
  Start(route);
  std::vector<std::string> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(Plant({{"install", {CheckedIntent("second " + route.file, m_startRecord)}}}));
  }
  m_import.reset();
  std::sort(folders.begin(), folders.end());
  {
    data_test::FolderHolder other(m_offlineDir);
    ASSERT_TRUE(other.Held());
    // The hold area's lock, on a description of its own (flock excludes
    // it as it would another process's).
    const int holds = ::open(m_offlineDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holds, 0);
    ASSERT_EQ(::flock(holds, LOCK_EX), 0);
    testing::internal::CaptureStdout();
    const auto began = std::chrono::steady_clock::now();
    Restart();
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string lines = testing::internal::GetCapturedStdout();
    ::close(holds);
    // One patience (5 s) for the whole start; one a folder would take 20 s.
    // The bound leaves a loaded two-core machine room above the one.
    EXPECT_LT(took, std::chrono::seconds(10)) << lines;
    std::vector<std::string> left;
    for (const fs::path& folder : WorkFolders(m_offlineDir)) {
      left.push_back(folder.filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, folders) << lines;
    EXPECT_NE(lines.find("waits: another process holds the data folder"), std::string::npos)
        << lines;
    other.LetGo();
  }
  Request();
  EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
}

// An install killed just before its mark "done", then another file put at
// the staged name of the package it replaced: it can be neither completed
// nor undone. After three tries in a row the city is told it failed (its
// record marked, message 0), and removing the city takes the folder with
// it, so that a later import of the city is not put off for good.
TEST_F(InstallStart, AKeptInstallThatCannotBeFinishedIsToldAndGoesWithItsCity) {
  const Route route = Routes()[0];
  KilledAtDone(route, 1);
  if (HasFatalFailure()) return;
  const std::vector<fs::path> folders = WorkFolders(m_offlineDir);
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_TRUE(fs::exists(folders[0] / "install"));
  ASSERT_FALSE(fs::exists(folders[0] / "done"));
  const std::string staged = (folders[0] / (std::string(kName) + ".dat")).string();
  ASSERT_TRUE(fs::exists(staged));
  fs::remove(staged);
  Copy(folders[0].string() + "/", std::string(kName) + ".dat", dg::to_bytes("SOMETHING ELSE"));

  const auto toldFailed = [](const Told& told) {
    return std::find(told.begin(), told.end(), std::pair{0, kCity}) != told.end();
  };
  testing::internal::CaptureStdout();
  Restart();
  EXPECT_FALSE(toldFailed(Drained()));
  EXPECT_FALSE(toldFailed(Request()));
  const Told third = Request();
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(toldFailed(third)) << lines;
  EXPECT_NE(lines.find("could not be finished 3 times in a row"), std::string::npos) << lines;
  EXPECT_NE(lines.find("holds something else at"), std::string::npos) << lines;
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    const CQVDCUserdatRecord* r = RecordOf(kCity);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
  }
  EXPECT_EQ(WorkFolders(m_offlineDir).size(), 1u);
  EXPECT_FALSE(toldFailed(Request())) << "told more than once";

  // The city removed as the engine removes it: its record and files, then
  // what the import keeps for it.
  {
    _korva_vi::CQVDCUserdat::Writer writer(m_cfg.userdat);
    ASSERT_TRUE(writer.Ready());
    ASSERT_TRUE(writer.RemoveAt(kCity, 1));
    ASSERT_TRUE(writer.Commit().saved);
  }
  m_import->OnCityRemoved(Str(kName));
  EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
  Request();
  EXPECT_TRUE(NamesNew(route)) << "the city's file is still put off";
}

// vmp/ mounted read-only over itself: a start removes nothing, and says
// so rather than that it emptied a folder; a request after the volume is
// writable again removes what the start could not.
TEST_F(InstallStart, AStartOnAReadOnlyVolumeSaysSoAndARequestCleansUpAfter) {
  const Route route = Routes()[0];
  Start(route);
  const std::string folder = Plant({{"archive/vmp/beijing.poi", {dg::to_bytes("POI")}}});
  m_import.reset();
  struct Unmount {
    std::string at;
    void operator()() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      at.clear();
    }
    ~Unmount() { (*this)(); }
  } unmount;
  if (::mount(m_offlineDir.c_str(), m_offlineDir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  unmount.at = m_offlineDir;
  if (::mount(nullptr, m_offlineDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
      0) {
    GTEST_SKIP() << "no read-only remount here: " << std::strerror(errno);
  }
  testing::internal::CaptureStdout();
  Restart();
  const std::string lines = testing::internal::GetCapturedStdout();
  unmount();
  EXPECT_TRUE(fs::exists(m_offlineDir + folder));
  EXPECT_EQ(lines.find("work folder " + folder + ": emptied"), std::string::npos) << lines;
  EXPECT_NE(lines.find("work folder " + folder +
                       ": kept: left by an earlier run, it could not be emptied (Read-only file "
                       "system)"),
            std::string::npos)
      << lines;
  Request();
  EXPECT_FALSE(fs::exists(m_offlineDir + folder)) << "left for the next start";
}

}  // namespace
