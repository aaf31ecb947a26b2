// What the import's start does with the work folders earlier runs left:
// it finishes an install by the mark the install made (completed when
// marked done, whatever the records say by then; nothing judged while the
// records cannot be loaded), and it obeys only what the engine wrote there:
// a folder whose notes do not check out is kept, named in a line, and
// nothing in it is moved or removed, and nothing outside the two offline
// folders is reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

}  // namespace
