// The import of user-copied offline packages over datagen packages, patches
// and archives copied into the two folders: installs from either folder into
// the first, the scan's messages in order, the record made from the
// directory city, the skips and rejections (percent 40, 255 bytes, format
// 2999, a wrong digest, an undecodable header that does not stop the scan,
// the digest's sampling boundary), a patch merged before the check, the
// reader released and "_seg" gone after install, archives unpacked from
// where they lie with hostile entries refused, what an archive may install
// and where, the user's files byte-identical after every refused archive
// or package, and the thread joined while it unpacks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/offline/CQVMDFrame.h"
#include "engine/data/offline/import/CQVMDOfflineImport.h"
#include "engine/data/tests/offline_import_fixture.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVUnpackFolder.h"
#include "engine/system/CVMsg.h"
#include "engine/system/tests/bytes_read.h"
#include "engine/system/tests/small_volume.h"
#include "engine/system/tests/swapped_work_folders.h"
#include "platform/base/run_loop.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/patch.h"
#include "tools/datagen/zip_writer.h"

namespace {

using namespace import_test;

TEST_F(OfflineImport, ANotifyScanInstallsFromTheSecondFolderAndMakesTheRecordFromTheDirectory) {
  const dg::Package package = Build(20240101);
  Copy(m_second, std::string(kName) + ".dat_svc", package.file);
  Copy(m_offlineDir, std::string(kName) + ".dat_seg", dg::Bytes(10, 1));  // a partial download

  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_FALSE(fs::exists(m_second + kName + ".dat_svc"));
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_seg"));
  // 101 / files found, 102 / installed so far, 6 / installed; then the
  // first-folder scan, which finds nothing and posts nothing.
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_EQ(m_missions.removed, std::vector<int>{kCity});

  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  const CQVDCUserdatRecord* record = RecordOf(kCity);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->local.packageName, CVString(kName));
  EXPECT_EQ(record->local.hText, CVString("bj"));
  EXPECT_EQ(record->local.version, 20240101);
  EXPECT_EQ(record->local.percent, 100);
  EXPECT_EQ(record->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
  EXPECT_EQ(record->local.size, static_cast<int>(package.file.size()));
  EXPECT_EQ(record->bounds.left, 12900000);
  EXPECT_EQ(record->bounds.top, 4880000);
}

TEST_F(OfflineImport, AFirstFolderScanReleasesTheReaderAndPostsTheRecordChange) {
  const dg::Package old = Build(20240101);
  Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
  AddRecord(100);
  {
    _korva_vi::CVMutexGuard lock(m_frameLock);
    ASSERT_EQ(m_frame.LoadStorage(CVString(kName), 0), 1);
  }
  const dg::Package next = Build(20240601);
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", next.file);
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 1);
  EXPECT_EQ(Read(Installed()), next.file);
  EXPECT_TRUE(m_frame.GetName().IsEmpty());
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{0, kCity}}));
  // A notify scan of an empty second folder: 6 / 0, then the first folder.
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{6, 0}}));
}

TEST_F(OfflineImport, APatchIsMergedWithTheInstalledPackageBeforeItsCheck) {
  const dg::Package old = Build(20240101);
  const dg::Package next = Build(20240601);
  Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
  AddRecord(100);
  dg::Bytes patch;
  std::string error;
  ASSERT_TRUE(dg::build_patch(old, next, {}, patch, &error)) << error;
  // From the second folder: merged where it lies, installed into the first.
  Copy(m_second, std::string(kName) + ".dat_svc", patch);
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Read(Installed()), next.file);
  EXPECT_FALSE(fs::exists(m_second + kName + ".dat_seg"));
  EXPECT_FALSE(fs::exists(m_second + kName + ".dat_svc"));
  // A patch that does not merge installs nothing, and the installed city
  // keeps its record: a refused copy changes nothing the user had.
  dg::PatchOptions wrong;
  wrong.wrong_digest = true;
  ASSERT_TRUE(dg::build_patch(next, Build(20240901), wrong, patch, &error)) << error;
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", patch);
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 0);
  EXPECT_EQ(Read(Installed()), next.file);
  EXPECT_EQ(Read(m_offlineDir + kName + ".dat_svc"), patch) << "the user's patch is kept";
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_seg"));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
    EXPECT_EQ(RecordOf(kCity)->local.percent, 100);
  }
  // With the delete flag a patch that does not merge goes.
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_svc"));
  EXPECT_EQ(Read(Installed()), next.file);
}

TEST_F(OfflineImport, FilesThatMustNotInstallAreSkippedOrRejected) {
  const dg::Package installed = Build(20240101);
  struct Case {
    const char* what;
    dg::Bytes file;
    int percent;
    bool installs;
    bool marksFailed;
  };
  dg::Package small = Build(1);
  const std::vector<Case> cases = {
      {"a download in progress", Build(2).file, 40, false, false},
      {"255 bytes", dg::Bytes(small.file.begin(), small.file.begin() + 255), 100, false, true},
      {"format 2999", Build(3, {dg::PackageFault::unknown_format}).file, 100, false, true},
      {"a wrong digest", Build(4, {dg::PackageFault::wrong_digest}).file, 100, false, true},
      {"1048608 bytes, digested whole", Build(5, {}, 1048608).file, 100, true, false},
      {"1048609 bytes, digested from samples", Build(6, {}, 1048609).file, 100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Copy(m_offlineDir, std::string(kName) + ".dat", installed.file);
    { ClearRecords(); }
    AddRecord(c.percent);
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", c.file);
    m_import->OnUsrcityImportDat(0, 0);
    EXPECT_EQ(Read(Installed()), c.installs ? c.file : installed.file);
    // Without the delete flag nothing that failed is deleted.
    EXPECT_EQ(fs::exists(m_offlineDir + kName + ".dat_svc"), !c.installs);
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state == _korva_vi::QVDC_USERDAT_CHECK_FAILED, c.marksFailed);
    fs::remove(m_offlineDir + kName + ".dat_svc");
  }
  // 256 bytes are read (and rejected for their head, not their size).
  Copy(m_offlineDir, std::string(kName) + ".dat_svc",
       dg::Bytes(small.file.begin(), small.file.begin() + 256));
  m_import->OnUsrcityImportDat(0, 1);
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_svc"));  // the delete flag
}

TEST_F(OfflineImport, APackageInstallsOnlyUnderItsOwnCityAndTheRecordFollowsTheMove) {
  const dg::Package old = Build(20240101);
  dg::Package otherCity;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kOtherCity, 9), otherCity, nullptr));
  struct Case {
    const char* what;
    dg::Bytes file;
    bool blockTarget;  // a folder with content where the package must go
  };
  const std::vector<Case> cases = {
      {"a head naming another city", otherCity.file, false},
      {"an install that cannot move into place", Build(20240601).file, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { ClearRecords(); }
    AddRecord(100);
    fs::remove_all(Installed());
    if (c.blockTarget) {
      fs::create_directories(Installed() + "/inside");
    } else {
      Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
    }
    const std::string svc = m_offlineDir + kName + ".dat_svc";
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", c.file);
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 0);
    EXPECT_EQ(Read(svc), c.file) << "the user's file is kept";
    if (c.blockTarget) {
      EXPECT_TRUE(fs::is_directory(Installed()));
    } else {
      EXPECT_EQ(Read(Installed()), old.file);
    }
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kOtherCity), nullptr) << "no record for what was not installed";
    ASSERT_NE(RecordOf(kCity), nullptr);
    EXPECT_NE(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
    EXPECT_EQ(RecordOf(kCity)->local.version, 0);
    fs::remove(svc);
  }
  fs::remove_all(Installed());
}

TEST_F(OfflineImport, APackageOnAnotherFileSystemIsCopiedCheckedAndInstalled) {
  std::string other = "/dev/shm/offline-import-XXXXXX";
  if (mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  other += "/";
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(other.c_str(), &a), 0);
  ASSERT_EQ(stat(m_offlineDir.c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the data folder's file system";
  }
  CQVMDOfflineImport import;
  ASSERT_EQ(import.Init(Str(m_offlineDir), Str(other), &m_cfg, nullptr, nullptr, nullptr), 1);
  const dg::Package package = Build(20240601);
  Copy(other, std::string(kName) + ".dat_svc", package.file);
  EXPECT_EQ(import.OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_FALSE(fs::exists(other + kName + ".dat_svc"));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    ASSERT_NE(RecordOf(kCity), nullptr);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
  }
  fs::remove_all(other);
}

TEST_F(OfflineImport, AHeaderThatDoesNotDecodeIsRejectedAndTheNextPackageStillInstalls) {
  dg::Bytes broken = Build(1).file;
  std::fill(broken.begin() + 36, broken.begin() + 40, 0xFF);  // no valid message
  Copy(m_offlineDir, "aaa.dat_svc", broken);
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", Build(20240101).file);
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 1);
  EXPECT_TRUE(fs::exists(Installed()));
  EXPECT_TRUE(fs::exists(m_offlineDir + "aaa.dat_svc"));
  // Names that are not package names are never touched.
  Copy(m_offlineDir, "Bad-Name.dat_svc", Build(20240101).file);
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
  EXPECT_TRUE(fs::exists(m_offlineDir + "Bad-Name.dat_svc"));
}

TEST_F(OfflineImport, ArchivesOfBothFoldersAreUnpackedFromWhereTheyLie) {
  AddRecord(100);
  std::string error;
  const dg::Package package = Build(20240101);
  // Archives hold "vmp/P.dat_svc", unpacked above the package folders.
  ASSERT_TRUE(dg::write_zip(m_second + kName + ".zip_svc",
                            dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/"),
                            &error))
      << error;
  dg::Package other;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kOtherCity, 7), other, nullptr));
  ASSERT_TRUE(dg::write_zip(m_offlineDir + kOtherName + ".zip_svc",
                            dg::offline_zip_entries(kOtherName, other.file, std::nullopt, "vmp/"),
                            &error))
      << error;
  m_import->OnUsrcityImportZip(1, 0, 1);
  m_import->OnUsrcityImportZip(0, 0, 1);
  EXPECT_EQ(m_import->GetQueuedCount(), 2);
  // The import mark keeps the city's archive from being queued again.
  m_import->OnUsrcityImportZip(1, 0, 1);
  EXPECT_EQ(m_import->GetQueuedCount(), 2);

  m_import->OnUsrcityImport(0, 0);
  const auto done = [&] {
    return fs::exists(Installed()) && !fs::exists(m_second + kName + ".zip_svc") &&
           !fs::exists(m_offlineDir + kOtherName + ".zip_svc");
  };
  ASSERT_TRUE(korva::RunLoop::main()->runUntil(done, std::chrono::seconds(20)));
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_EQ(Read(m_offlineDir + kOtherName + ".dat"), other.file);
}

TEST_F(OfflineImport, HostileArchivesFailWithNothingWrittenOutsideTheTarget) {
  AddRecord(100);
  const std::string target = (m_dir / "data").string() + "/";
  std::vector<std::pair<std::string, std::vector<dg::ZipEntry>>> archives;
  for (const dg::ZipEntry& hostile : dg::hostile_zip_entries()) {
    if (hostile.name.find("harmless") != std::string::npos) continue;
    archives.push_back({hostile.name, {hostile, Entry("vmp/ok.txt", dg::Bytes(5, 1))}});
  }
  archives.push_back({"long name", {Entry(std::string(257, 'a'), dg::Bytes(1, 1))}});
  for (const auto& [what, entries] : archives) {
    SCOPED_TRACE(what);
    std::string error;
    const std::string archive = m_offlineDir + kName + ".zip_svc";
    ASSERT_TRUE(dg::write_zip(archive, entries, &error)) << error;
    std::vector<std::string> written;
    EXPECT_EQ(m_import->UnZipExtract(CVString(archive.c_str()), CVString(target.c_str()), written),
              0);
    // Only entries that passed every check were begun, inside the target.
    for (const std::string& path : written) EXPECT_EQ(path.rfind(target, 0), 0u) << path;
    EXPECT_FALSE(fs::exists(target + "vmp/ok.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "escape.dat_svc"));
    EXPECT_FALSE(fs::exists(target + "link.dat_svc"));
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute.dat_svc"));
  // Through the queue: the archive fails, the record is marked, the archive stays.
  m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 0);
  EXPECT_TRUE(fs::exists(m_offlineDir + kName + ".zip_svc"));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
  }
}

TEST_F(OfflineImport, LinksPlantedInTheUnpackFolderAreNotFollowed) {
  const std::string target = (m_dir / "work").string() + "/";
  const fs::path outside = m_dir / "outside";
  const dg::Bytes kept(7, 0x11);
  struct Case {
    const char* what;
    std::string entry;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a folder link leading out", "vmp/beijing.dat_svc",
       [&] { fs::create_directory_symlink(outside, target + "vmp"); }},
      {"a file link leading out", "beijing.dat_svc",
       [&] { fs::create_symlink(outside / "beijing.dat_svc", target + "beijing.dat_svc"); }},
      {"a file link to another file of the folder", "beijing.dat_svc",
       [&] {
         Copy(target, "keep.bin", kept);
         fs::create_symlink(target + "keep.bin", target + "beijing.dat_svc");
       }},
  };
  const std::string archive = m_offlineDir + "a.zip_svc";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target);
    fs::remove_all(outside);
    fs::create_directories(target);
    fs::create_directories(outside);
    Copy(outside.string() + "/", "beijing.dat_svc", kept);
    c.plant();
    std::string error;
    ASSERT_TRUE(dg::write_zip(archive, {Entry(c.entry, dg::Bytes(40, 2))}, &error)) << error;
    std::vector<std::string> written;
    EXPECT_EQ(m_import->UnZipExtract(Str(archive), Str(target), written), 0);
    EXPECT_EQ(Read((outside / "beijing.dat_svc").string()), kept);
    if (fs::exists(target + "keep.bin")) EXPECT_EQ(Read(target + "keep.bin"), kept);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target + c.entry.substr(0, c.entry.find('/')))))
        << "the link itself stays as it was";
  }
}

TEST_F(OfflineImport, ArchivesUnpackIntoTheConfiguredFolderWhateverItsPathHolds) {
  // A data folder below a parent whose name holds "vmp": nothing is written
  // into the parent's parent, and a first folder without "vmp" works too.
  AddRecord(100);
  const dg::Package package = Build(20240101);
  struct Case {
    const char* what;
    std::string first;   // the import's first folder
    std::string folder;  // the folder the archive holds the package in
  };
  for (const Case& c : {Case{"below a parent named like the package folder",
                             (m_dir / "oldvmpdata" / "vmp").string() + "/", "vmp/"},
                        Case{"without vmp in its path", (m_dir / "maps").string() + "/", ""}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.first);
    std::string error;
    ASSERT_TRUE(dg::write_zip(c.first + kName + ".zip_svc",
                              dg::offline_zip_entries(kName, package.file, std::nullopt, c.folder),
                              &error))
        << error;
    CQVMDOfflineImport elsewhere;
    ASSERT_EQ(elsewhere.Init(Str(c.first), Str(m_second), &m_cfg, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(elsewhere.OfflineUnZip({{Str(c.first), Str(std::string(kName) + ".zip_svc")}}, 0), 1);
    EXPECT_EQ(Read(c.first + kName + ".dat"), package.file);
    EXPECT_FALSE(fs::exists(m_dir / "old")) << "nothing above the data folder";
    // Only the installed package and nothing of the import's own is left.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(c.first)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{std::string(kName) + ".dat"});
  }
}

TEST_F(OfflineImport, AnArchiveInstallsOnlyWhatItsPackageMayAndARefusedOneTouchesNothing) {
  const dg::Package old = Build(20240101);
  const dg::Package next = Build(20240601);
  const dg::Bytes garbage(300, 0x5A);
  const auto entry = [](const std::string& name, dg::Bytes data,
                        std::optional<unsigned> mode = {}) {
    dg::ZipEntry e = Entry(name, std::move(data));
    e.unix_mode = mode;
    return e;
  };
  dg::ZipEntry badCrc = entry("vmp/search.poi", dg::Bytes(40, 3));
  badCrc.declared_crc = 0xDEADBEEFu;
  struct Case {
    const char* what;
    std::vector<dg::ZipEntry> entries;
    bool installs;
    const char* why = nullptr;  // the reason its refusal gives
  };
  const char* underAFile = "an entry lies below a name the archive holds as a file";
  std::vector<Case> cases = {
      {"another city's package, the directory and our installed name beside the package",
       {entry("vmp/" + std::string(kOtherName) + ".dat", garbage),
        entry("cfg/DVDirectory.cfg", garbage), entry("vmp/" + std::string(kName) + ".dat", garbage),
        entry("vmp/" + std::string(kName) + ".dat_svc", next.file)},
       true},
      {"an installed package's name, then an entry with a bad CRC",
       {entry("vmp/" + std::string(kName) + ".dat", garbage), badCrc},
       false},
      {"two map packages",
       {entry("a/beijing.dat_svc", next.file), entry("b/beijing.dat_svc", next.file)},
       false},
      {"a Unix mode without file-type bits is a plain file",
       {entry("vmp/" + std::string(kName) + ".dat_svc", next.file, 0644u)},
       true},
      {"a symbolic link",
       {entry("vmp/" + std::string(kName) + ".dat_svc", next.file, S_IFLNK | 0777u)},
       false},
      {"a pipe",
       {entry("vmp/" + std::string(kName) + ".dat_svc", next.file, S_IFIFO | 0644u)},
       false},
      {"a device",
       {entry("vmp/" + std::string(kName) + ".dat_svc", next.file, S_IFCHR | 0644u)},
       false},
      {"a file, then an entry below its name",
       {entry("vmp/a", garbage), entry("vmp/a/b", garbage),
        entry("vmp/" + std::string(kName) + ".dat_svc", next.file)},
       false,
       underAFile},
      {"an entry below a name, then a file of that name",
       {entry("vmp/a/b", garbage), entry("vmp/a", garbage),
        entry("vmp/" + std::string(kName) + ".dat_svc", next.file)},
       false,
       underAFile},
      {"a file, then a folder entry of its name",
       {entry("vmp/a", garbage), entry("vmp/a/", {}),
        entry("vmp/" + std::string(kName) + ".dat_svc", next.file)},
       false,
       underAFile},
  };
  const std::vector<dg::ZipEntry> hostiles = dg::hostile_zip_entries();
  for (const dg::ZipEntry& hostile : hostiles) {
    if (hostile.name.find("harmless") != std::string::npos) continue;
    cases.push_back({hostile.name.c_str(),
                     {entry("vmp/" + std::string(kName) + ".dat", garbage), hostile,
                      entry("vmp/" + std::string(kName) + ".dat_svc", next.file)},
                     false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    { ClearRecords(); }
    AddRecord(100);
    Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
    Copy(m_offlineDir, std::string(kOtherName) + ".dat", Build(7).file);
    const UserFiles others({m_offlineDir + kOtherName + ".dat", m_cfgRoot + "DVDirectory.cfg"});
    const UserFiles installed({Installed()});
    const std::string archive = m_offlineDir + kName + ".zip_svc";
    std::string error;
    ASSERT_TRUE(dg::write_zip(archive, c.entries, &error)) << error;
    const UserFiles archiveFile({archive});
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 0),
        c.installs ? 1 : 0);
    const std::string lines = testing::internal::GetCapturedStdout();
    if (c.why != nullptr) {
      EXPECT_NE(lines.find(std::string(kName) + ".zip_svc refused, " + c.why), std::string::npos)
          << lines;
    }
    EXPECT_TRUE(others.Unchanged());
    if (c.installs) {
      EXPECT_EQ(Read(Installed()), next.file);
      EXPECT_FALSE(fs::exists(archive));
    } else {
      EXPECT_TRUE(installed.Unchanged());
      EXPECT_TRUE(archiveFile.Unchanged()) << "kept without the delete flag";
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      ASSERT_NE(RecordOf(kCity), nullptr);
      EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
    }
    EXPECT_FALSE(fs::exists(m_dir / "escape.dat_svc"));
    EXPECT_FALSE(fs::exists(m_dir / "data" / "vmp" / "vmp"));
    for (const auto& e : fs::directory_iterator(m_offlineDir)) {
      EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << "the work folder is gone";
    }
    fs::remove(archive);
  }
  EXPECT_FALSE(fs::exists("/tmp/absolute.dat_svc"));
}

TEST_F(OfflineImport, SearchDataGoesIntoThePackagesOwnFolderAndTheRecordNamesIt) {
  AddRecord(100);
  const dg::Package package = Build(20240101);
  std::vector<dg::ZipEntry> entries =
      dg::offline_zip_entries(kName, package.file, dg::Bytes(64, 9), "vmp/");
  entries.push_back(Entry("vmp/beijing.poi.idx", dg::Bytes(8, 4)));
  entries.push_back(Entry("vmp/deeper/other.poi", dg::Bytes(8, 5)));
  std::string error;
  ASSERT_TRUE(dg::write_zip(m_offlineDir + kName + ".zip_svc", entries, &error)) << error;
  EXPECT_EQ(m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 0),
            1);
  EXPECT_EQ(Read(Installed()), package.file);
  const std::string folder = m_offlineDir + "search/" + kName + "/";
  EXPECT_EQ(Read(folder + kName + ".poi"), dg::Bytes(64, 9));
  EXPECT_EQ(Read(folder + "beijing.poi.idx"), dg::Bytes(8, 4));
  EXPECT_FALSE(fs::exists(folder + "other.poi")) << "only the files beside the first";
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, Str(folder));
}

TEST_F(OfflineImport, AnArchiveLargerThanTheVolumesFreeRoomIsRefused) {
  static std::uint64_t free;
  free = CQVMDOfflineImport::kRoomMargin + 1000;
  m_import->SetRoomProbe([](const std::string&) { return free; });
  const std::string target = m_offlineDir + "unpacked/";
  const std::string archive = m_offlineDir + "a.zip_svc";
  for (const auto& [size, fits] :
       std::vector<std::pair<std::size_t, bool>>{{1000, true}, {1001, false}}) {
    SCOPED_TRACE(size);
    std::string error;
    ASSERT_TRUE(dg::write_zip(archive,
                              {Entry("x/one.bin", dg::Bytes(size / 2, 1)),
                               Entry("x/two.bin", dg::Bytes(size - size / 2, 2))},
                              &error))
        << error;
    std::vector<std::string> written;
    EXPECT_EQ(m_import->UnZipExtract(Str(archive), Str(target), written), fits ? 1 : 0);
    EXPECT_EQ(written.size(), fits ? 2u : 0u) << "refused before anything is written";
    fs::remove_all(target);
  }
  m_import->SetRoomProbe(nullptr);
}

TEST_F(OfflineImport, DestroyingTheImportWhileItUnpacksJoinsTheThread) {
  std::string error;
  // A large archive keeps the thread busy.
  dg::Bytes big(48u << 20);
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<std::uint8_t>(i >> 12);
  ASSERT_TRUE(dg::write_zip(m_offlineDir + "big.zip_svc", {Entry("vmp/big.bin", big)}, &error))
      << error;
  ASSERT_TRUE(dg::write_zip(m_offlineDir + "big2.zip_svc", {Entry("vmp/big2.bin", big)}, &error))
      << error;
  m_import->OnUsrcityImport(0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  m_import.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// An archive's search data go in with its map package or not at all: a
// package the scan refuses leaves the installed city's search data, record
// and files byte for byte (installed with search data or without), and
// search data held for a package that was put off go in only with that very
// file, not with another one of its name.
TEST_F(OfflineImport, AnArchivesSearchDataGoInOnlyWithItsOwnPackage) {
  const std::string search = m_offlineDir + "search/" + kName + "/";
  const std::string held = m_offlineDir + kName + ".held";
  const std::string records = m_offlineDir + "DVUserdat.cfg";
  const auto unzip = [&](const dg::Bytes& package, const std::string& poi,
                         const std::string& extra) {
    std::vector<dg::ZipEntry> entries =
        dg::offline_zip_entries(kName, package, dg::to_bytes(poi), "vmp/h/");
    entries.push_back(Entry("vmp/h/" + extra, dg::to_bytes(extra)));
    std::string error;
    EXPECT_TRUE(dg::write_zip(m_second + kName + ".zip_svc", entries, &error)) << error;
    return m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 0);
  };
  const auto searchFiles = [&] {
    std::map<std::string, dg::Bytes> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(search, ec)) {
      files[e.path().filename().string()] = Read(e.path().string());
    }
    return files;
  };
  dg::Package otherCity;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kOtherCity, 9), otherCity, nullptr));
  const std::vector<std::pair<const char*, dg::Bytes>> refused = {
      {"300 junk bytes", dg::Bytes(300, 0x5A)},
      {"another city's package under this name", otherCity.file},
      {"a wrong digest", Build(20240601, {dg::PackageFault::wrong_digest}).file},
  };
  const auto refuseEach = [&](int version) {
    const std::map<std::string, dg::Bytes> installedSearch = searchFiles();
    const CVString unpackDirectory = RecordOf(kCity)->local.unpackDirectory;
    const UserFiles user({Installed(), records});
    for (const auto& [what, package] : refused) {
      SCOPED_TRACE(what);
      EXPECT_EQ(unzip(package, "EVIL-SEARCH", "evil.p"), 1) << "unpacked, then refused";
      EXPECT_EQ(searchFiles(), installedSearch);
      EXPECT_TRUE(user.Unchanged());
      EXPECT_FALSE(fs::exists(held)) << "dropped with the package";
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
      EXPECT_EQ(RecordOf(kCity)->local.version, version);
      EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, unpackDirectory);
    }
  };
  // Installed without search data.
  AddRecord(100);
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", Build(20240101).file);
  ASSERT_EQ(m_import->OnUsrcityImportDat(0, 0), 1);
  {
    SCOPED_TRACE("installed without search data");
    refuseEach(20240101);
  }
  EXPECT_FALSE(fs::exists(search));

  // Installed from an archive with search data.
  const dg::Package old = Build(20240201);
  EXPECT_EQ(unzip(old.file, "OLD-SEARCH", "old.p"), 1);
  ASSERT_EQ(Read(Installed()), old.file);
  EXPECT_EQ(Read(search + kName + ".poi"), dg::to_bytes("OLD-SEARCH"));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    ASSERT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
    EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, Str(search));
  }
  const std::map<std::string, dg::Bytes> installedSearch = searchFiles();
  {
    SCOPED_TRACE("installed with search data");
    refuseEach(20240201);
  }

  // Search data an earlier run held for a package it let out wait for that
  // very file: another file of its name that installs later does not take
  // them, even one whose head and size (its stored digest and length) are
  // the same.
  const std::vector<std::pair<const char*, std::uint32_t>> putOff = {
      {"another package", 20240701}, {"a file with the downloaded package's head and size", 0}};
  std::uint32_t version = 20240800;
  for (const auto& [what, waitingVersion] : putOff) {
    SCOPED_TRACE(what);
    const dg::Package downloaded = Build(++version);
    dg::Bytes waiting = downloaded.file;
    std::fill(waiting.begin() + 32, waiting.end(), 0x5A);
    if (waitingVersion != 0) waiting = Build(waitingVersion).file;
    LeftByAnEarlierRun(waiting, "WAITING-SEARCH");
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", downloaded.file);
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 1);
    EXPECT_EQ(Read(Installed()), downloaded.file);
    EXPECT_EQ(searchFiles(), installedSearch);
    EXPECT_FALSE(fs::exists(held)) << "of no use once a package of the name is in";
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.version, static_cast<int>(version));
    EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, Str(search));
  }

  // The genuine package takes its search data in, over the old ones.
  const dg::Package next = Build(20240901);
  EXPECT_EQ(unzip(next.file, "NEW-SEARCH", "new.p"), 1);
  EXPECT_EQ(Read(Installed()), next.file);
  EXPECT_EQ(Read(search + kName + ".poi"), dg::to_bytes("NEW-SEARCH"));
  EXPECT_EQ(Read(search + "new.p"), dg::to_bytes("new.p"));
  EXPECT_FALSE(fs::exists(held));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.version, 20240901);
  EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, Str(search));
}

// An archive may carry a patch in place of a whole package: its search data
// are matched with the patch that was merged, and go in with the merged
// package; a patch that does not merge drops them.
TEST_F(OfflineImport, AnArchivedPatchBringsItsSearchDataInWithTheMergedPackage) {
  const dg::Package old = Build(20240101);
  const dg::Package next = Build(20240601);
  Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
  AddRecord(100);
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
      r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
    });
  }
  const std::string search = m_offlineDir + "search/" + kName + "/";
  const auto unzip = [&](const dg::Bytes& patch, const std::string& poi) {
    std::string error;
    EXPECT_TRUE(dg::write_zip(m_second + kName + ".zip_svc",
                              dg::offline_zip_entries(kName, patch, dg::to_bytes(poi), "vmp/h/"),
                              &error))
        << error;
    return m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 0);
  };
  dg::Bytes patch;
  std::string error;
  dg::PatchOptions wrong;
  wrong.wrong_digest = true;
  ASSERT_TRUE(dg::build_patch(old, Build(20240301), wrong, patch, &error)) << error;
  EXPECT_EQ(unzip(patch, "REFUSED-SEARCH"), 1);
  EXPECT_EQ(Read(Installed()), old.file);
  EXPECT_FALSE(fs::exists(search));
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".held"));

  ASSERT_TRUE(dg::build_patch(old, next, {}, patch, &error)) << error;
  EXPECT_EQ(unzip(patch, "PATCH-SEARCH"), 1);
  EXPECT_EQ(Read(Installed()), next.file);
  EXPECT_EQ(Read(search + kName + ".poi"), dg::to_bytes("PATCH-SEARCH"));
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".held"));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.unpackDirectory, Str(search));
}

// A hold waits only while a package file of its name does, in either
// folder: each scan drops what is held for a name whose file is gone (the
// user removed it, or a run ended between the hold and letting its package
// out), and whatever else lies in a hold's place.
TEST_F(OfflineImport, AScanDropsTheHoldsOfPackagesNoLongerWaiting) {
  AddRecord(40);  // downloading: a package of its name is only put off
  LeftByAnEarlierRun(Build(20240701).file, "WAITING");
  const fs::path held = m_offlineDir + kName + ".held";
  const std::string waiting = m_offlineDir + kName + ".dat_svc";
  ASSERT_TRUE(fs::exists(waiting));
  ASSERT_TRUE(fs::is_directory(held));
  fs::create_directories(m_offlineDir + kOtherName + ".held/0123");
  Copy(m_offlineDir + kOtherName + ".held/0123/", "left.poi", dg::Bytes(8, 1));
  Copy(m_offlineDir, "gone.held", dg::Bytes(8, 2));
  fs::create_directories(m_offlineDir + "search/" + kOtherName);

  m_import->OnUsrcityImportDat(0, 0);
  EXPECT_TRUE(fs::is_directory(held)) << "its package waits";
  EXPECT_FALSE(fs::exists(m_offlineDir + kOtherName + ".held"));
  EXPECT_FALSE(fs::exists(m_offlineDir + "gone.held"));
  EXPECT_TRUE(fs::is_directory(m_offlineDir + "search/" + kOtherName)) << "no hold";

  fs::rename(waiting, m_second + kName + ".dat_svc");
  m_import->OnUsrcityImportDat(0, 0);
  EXPECT_TRUE(fs::is_directory(held)) << "its package waits in the second folder";

  fs::remove(m_second + kName + ".dat_svc");
  m_import->OnUsrcityImportDat(0, 0);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_FALSE(fs::exists(m_offlineDir + "search/" + kName));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.percent, 40) << "the record is not the scan's to change";
}

// Someone who can rename and link in the offline folder replaces a work
// folder by a link to a folder elsewhere at one step of an import: the
// archive's folder and the package scan's both go on in the folders made,
// nothing is written or removed through the link, and the import ends as it
// would have.
TEST_F(OfflineImport, AWorkFolderSwappedForALinkLeadsNowhere) {
  AddRecord(100);
  korva_test::OutsideFolder outside(m_dir / "outside");
  const std::string search = m_offlineDir + "search/" + kName + "/";
  struct Case {
    const char* what;
    _korva_vi::CVUnpackFolder::Step step;
    std::size_t folders;  // the archive's folder, and the scan's where it reaches the step
  };
  std::uint32_t version = 20240100;
  for (const Case& c : {Case{"after it is made", _korva_vi::CVUnpackFolder::kMade, 2},
                        Case{"during the unpack", _korva_vi::CVUnpackFolder::kEntryWritten, 1},
                        Case{"before the moves out", _korva_vi::CVUnpackFolder::kMovingOut, 2},
                        Case{"before its removal", _korva_vi::CVUnpackFolder::kRemoving, 2}}) {
    SCOPED_TRACE(c.what);
    const dg::Package package = Build(++version);
    std::string error;
    ASSERT_TRUE(dg::write_zip(
        m_second + kName + ".zip_svc",
        dg::offline_zip_entries(kName, package.file, dg::to_bytes(c.what), "vmp/h/"), &error))
        << error;
    korva_test::SwappedWorkFolders swapper(m_offlineDir, ".import-", c.step, outside.path());
    EXPECT_EQ(m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 0),
              1);
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_EQ(Read(Installed()), package.file);
    EXPECT_EQ(Read(search + kName + ".poi"), dg::to_bytes(c.what));
    EXPECT_EQ(swapper.moved().size(), c.folders);
    for (const fs::path& folder : swapper.moved()) {
      EXPECT_TRUE(fs::is_empty(folder)) << "emptied where it went";
      fs::remove(folder);
    }
    for (const auto& e : fs::directory_iterator(m_offlineDir)) {
      EXPECT_NE(e.path().filename().string().rfind(".import-", 0), 0u) << "the link is gone";
    }
  }
}

// Rewrites the file at `path` in place (the same inode), once, when a work
// folder first moves a file out; `done` says whether it did.
std::function<void(korva_test::OnWorkFolderStep::Step)> RewriteAtMoveOut(std::string path,
                                                                         dg::Bytes bytes,
                                                                         bool& done) {
  return [path = std::move(path), bytes = std::move(bytes), &done](auto step) {
    if (step != _korva_vi::CVUnpackFolder::kMovingOut || done) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    done = fd >= 0 &&
           ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
  };
}

// Whoever copied a package in may still write its file: the import checks a
// private copy read once, so what it installs is the content it checked,
// byte for byte, and search data held for another content (a forged
// package that the file is rewritten to after the check) stay out.
TEST_F(OfflineImport, TheInstalledPackageIsTheContentCheckedWhateverItsFileBecomes) {
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  const std::string search = m_offlineDir + "search/" + kName + "/";
  const dg::Package genuine = Build(20240601);
  dg::Bytes forged = genuine.file;  // the genuine head and size
  std::fill(forged.begin() + 32, forged.end(), 0x5A);
  // The forged package's search data wait, held for it by an earlier run.
  AddRecord(100);
  LeftByAnEarlierRun(forged, "FORGED-SEARCH");
  std::string error;
  {
    // The file becomes the genuine package, then, once checked, the forged.
    std::fstream(svc, std::ios::in | std::ios::out | std::ios::binary)
        .write(reinterpret_cast<const char*>(genuine.file.data()),
               static_cast<std::streamsize>(genuine.file.size()));
    bool rewritten = false;
    korva_test::OnWorkFolderStep writer(RewriteAtMoveOut(svc, forged, rewritten));
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 1);
    EXPECT_TRUE(rewritten);
  }
  EXPECT_EQ(Read(Installed()), genuine.file);
  EXPECT_FALSE(fs::exists(search + kName + ".poi")) << "the forged search data stay out";
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".held"));

  // A patch rewritten after its check: the package merged from what was
  // checked is installed.
  const dg::Package next = Build(20240901);
  dg::Bytes patch;
  ASSERT_TRUE(dg::build_patch(genuine, next, {}, patch, &error)) << error;
  Copy(m_second, std::string(kName) + ".dat_svc", patch);
  {
    bool rewritten = false;
    korva_test::OnWorkFolderStep writer(
        RewriteAtMoveOut(m_second + kName + ".dat_svc", dg::Bytes(patch.size(), 0x5A), rewritten));
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
    EXPECT_TRUE(rewritten);
  }
  EXPECT_EQ(Read(Installed()), next.file);
}

// Stands in for the writer a reader of the pipe at `path` waits for.
void Unblock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Replaces the file at `path` by a pipe when a work folder is made, that is
// after a scan found the file and before it opens it.
std::function<void(korva_test::OnWorkFolderStep::Step)> PipeWhenMade(std::string path) {
  return [path = std::move(path)](auto step) {
    if (step != _korva_vi::CVUnpackFolder::kMade || !fs::is_regular_file(path)) return;
    fs::remove(path);
    ::mkfifo(path.c_str(), 0600);
  };
}

// A pipe where a package file is expected, there from the start, behind a
// link, or swapped in after the scan found a plain file, is refused at its
// open without waiting for a writer: the scan ends, and so does the import
// thread when the import is destroyed.
TEST_F(OfflineImport, APipeInAPackagesPlaceIsRefusedWithoutWaiting) {
  const dg::Package package = Build(20240601);
  const auto bounded = [](const std::string& pipe, std::function<int()> work) {
    return Bounded(std::move(work), [&] { return Unblock(pipe); });
  };
  const std::string first = m_offlineDir + kName + ".dat_svc";
  const std::string second = m_second + kName + ".dat_svc";
  const std::string pipe = (m_dir / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  AddRecord(100);
  {
    SCOPED_TRACE("a pipe in the first folder");
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    EXPECT_EQ(bounded(first, [&] { return m_import->OnUsrcityImportDat(0, 0); }), 0);
    fs::remove(first);
  }
  {
    SCOPED_TRACE("a link to a pipe in the second folder");
    fs::create_symlink(pipe, second);
    EXPECT_EQ(bounded(pipe, [&] { return m_import->OnUsrcityImportDat(1, 0); }), 0);
    fs::remove(second);
  }
  {
    SCOPED_TRACE("a pipe swapped in after the scan found a package");
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", package.file);
    korva_test::OnWorkFolderStep swap(PipeWhenMade(first));
    EXPECT_EQ(bounded(first, [&] { return m_import->OnUsrcityImportDat(0, 0); }), 0);
  }
  EXPECT_FALSE(fs::exists(Installed()));
  {
    SCOPED_TRACE("the import thread, then its teardown");
    m_import->OnUsrcityImport(0, 0);
    EXPECT_EQ(bounded(first,
                      [&] {
                        m_import.reset();
                        return 0;
                      }),
              0);
  }
  EXPECT_TRUE(fs::exists(first)) << "not deleted without the delete flag";
}

// A package that fits on the data volume once but not twice waits for room:
// its file is kept whatever the delete flag, the record and the installed
// package stay as they were, a notify scan still ends with its messages
// (the package among the files found, not among those installed); once
// there is room it installs. Whether the room asked says so or the copy
// runs out of it.
TEST_F(OfflineImport, APackageThatFitsOnceButNotTwiceWaitsForRoom) {
  korva_test::SmallVolume volume(m_dir / "small", 24u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const std::string first = (volume.path() / "vmp").string() + "/";
  const std::string second = first + "h/";
  const dg::Package old = Build(20240101, {}, 4u << 20);
  const dg::Package next = Build(20240601, {}, 4u << 20);
  struct Case {
    const char* what;
    bool update;      // a package is installed already
    bool fromSecond;  // copied into the second folder (notify scan), else downloaded (delete flag)
    bool probeLies;   // the room asked says there is plenty: the copy itself runs out
  };
  const std::vector<Case> cases = {
      {"a first download", false, false, false},
      {"an update", true, false, false},
      {"a copy in the second folder", false, true, false},
      {"an update whose copy runs out of room", true, false, true},
  };
  const std::string filler = (volume.path() / "filler").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(first);
    fs::remove(filler);
    fs::create_directories(second);
    { ClearRecords(); }
    AddRecord(100);
    if (c.update) {
      Copy(first, std::string(kName) + ".dat", old.file);
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
        r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
      });
      EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) { r.local.version = 20240101; });
    }
    const std::string folder = c.fromSecond ? second : first;
    const std::string svc = folder + kName + ".dat_svc";
    Copy(folder, std::string(kName) + ".dat_svc", next.file);
    // Room for half another copy.
    ASSERT_GT(volume.Free(), next.file.size());
    Copy(volume.path().string() + "/", "filler",
         dg::Bytes(volume.Free() - next.file.size() / 2, 0));
    auto import = ImportIn(first, m_cfg);
    if (c.probeLies) import->SetRoomProbe(&Plenty);
    Delivered();
    const int notify = c.fromSecond ? 1 : 0;
    const int deleteFailed = c.fromSecond ? 0 : 1;

    EXPECT_EQ(import->OnUsrcityImportDat(notify, deleteFailed), 0);
    EXPECT_EQ(Read(svc), next.file) << "kept";
    if (c.update) {
      EXPECT_EQ(Read(first + kName + ".dat"), old.file);
    } else {
      EXPECT_FALSE(fs::exists(first + kName + ".dat"));
    }
    {
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.state,
                c.update ? _korva_vi::QVDC_USERDAT_INSTALLED : _korva_vi::QVDC_USERDAT_FRESH);
      EXPECT_EQ(RecordOf(kCity)->local.percent, 100);
      EXPECT_EQ(RecordOf(kCity)->local.version, c.update ? 20240101 : 0);
    }
    const std::vector<std::pair<int, int>> ended = {{101, 1}, {6, 0}}, none;
    EXPECT_EQ(Delivered(), c.fromSecond ? ended : none);
    EXPECT_TRUE(WorkFolders(first).empty());

    fs::remove(filler);
    EXPECT_EQ(import->OnUsrcityImportDat(notify, deleteFailed), 1);
    EXPECT_EQ(Read(first + kName + ".dat"), next.file);
    EXPECT_FALSE(fs::exists(svc));
  }
}

// What is copied is what the open saw, and only of a file that can be a
// package: a file without a package head (a sparse file of 2 GiB, a link to
// a file that never ends) costs no copy, and a file still being written
// while it is copied is put off, kept whatever the delete flag.
TEST_F(OfflineImport, ACopyTakesNoMoreThanTheSizeItsOpenSaw) {
  // Small, so that a copy without bounds ends soon.
  korva_test::SmallVolume volume(m_dir / "small", 16u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const std::string first = (volume.path() / "vmp").string() + "/";
  fs::create_directories(first + "h");
  auto import = ImportIn(first, m_cfg);
  import->SetRoomProbe(&Plenty);  // the copy, not the room asked, is what is looked at
  const std::string svc = first + kName + ".dat_svc";
  std::uintmax_t largest = 0;  // the largest file a work folder held at its end
  bool grow = false;           // the user's file grows once its copy has begun
  korva_test::OnWorkFolderStep watch([&](korva_test::OnWorkFolderStep::Step step) {
    if (step == _korva_vi::CVUnpackFolder::kCopying && grow) {
      std::ofstream(svc, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x');
    }
    if (step != _korva_vi::CVUnpackFolder::kRemoving) return;
    for (const fs::path& folder : WorkFolders(first)) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
      }
    }
  });
  struct Case {
    const char* what;
    std::function<void()> make;
    bool held;  // search data wait for the name: what is copied is digested too
  };
  const std::vector<Case> cases = {
      {"a sparse file of 2 GiB - 1",
       [&] {
         std::ofstream(svc, std::ios::binary).put('\0');
         fs::resize_file(svc, 0x7FFFFFFF);
       },
       false},
      {"a link to a file that never ends", [&] { fs::create_symlink("/proc/self/pagemap", svc); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(svc);
    if (c.held) fs::create_directories(first + kName + ".held/0123456789abcdef0123456789abcdef");
    c.make();
    { ClearRecords(); }
    AddRecord(100);
    largest = 0;
    EXPECT_EQ(import->OnUsrcityImportDat(0, 0), 0);
    EXPECT_EQ(largest, 0u) << "copied";
    EXPECT_TRUE(fs::exists(fs::symlink_status(svc))) << "kept without the delete flag";
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED) << "refused";
  }
  fs::remove(svc);
  { ClearRecords(); }
  AddRecord(100);
  const dg::Package package = Build(20240601);
  Copy(first, std::string(kName) + ".dat_svc", package.file);
  grow = true;
  EXPECT_EQ(import->OnUsrcityImportDat(0, 1), 0);
  grow = false;
  EXPECT_TRUE(fs::exists(svc)) << "still being written: kept despite the delete flag";
  EXPECT_FALSE(fs::exists(first + kName + ".dat"));
  EXPECT_LE(largest, package.file.size());
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_NE(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
}

// Nothing the scan opens in the data folder waits for a writer (the
// installed package a patch merges with is a pipe), and the holds' lock
// held by someone else is waited for only so long: the scan puts the
// package off, and the import's teardown does not wait for it either.
TEST_F(OfflineImport, NeitherAPipeNorALockHeldElsewhereHoldsTheScan) {
  const dg::Package old = Build(20240101);
  const dg::Package next = Build(20240601);
  const dg::Bytes patch = Patch(old, next);
  ASSERT_FALSE(patch.empty());
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  AddRecord(100);
  ASSERT_EQ(::mkfifo(Installed().c_str(), 0600), 0);
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", patch);
  EXPECT_EQ(
      Bounded([&] { return m_import->OnUsrcityImportDat(0, 0); }, [&] { Unblock(Installed()); }),
      0);
  EXPECT_EQ(Read(svc), patch);
  fs::remove(Installed());

  // Search data wait for the package, and another open of the data folder
  // holds the holds' lock.
  { ClearRecords(); }
  AddRecord(100);
  fs::create_directories(m_offlineDir + kName + ".held/0123456789abcdef0123456789abcdef");
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", next.file);
  const int other = ::open(m_offlineDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto release = [&] { ::flock(other, LOCK_UN); };
  EXPECT_EQ(Bounded([&] { return m_import->OnUsrcityImportDat(0, 1); }, release), 0);
  EXPECT_EQ(Read(svc), next.file) << "put off: kept despite the delete flag";
  EXPECT_FALSE(fs::exists(Installed()));
  EXPECT_TRUE(fs::exists(m_offlineDir + kName + ".held"));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_NE(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
  }
  m_import->OnUsrcityImport(0, 1);
  EXPECT_EQ(Bounded(
                [&] {
                  m_import.reset();
                  return 0;
                },
                release),
            0);
  release();
  ::close(other);
  auto import = ImportIn(m_offlineDir, m_cfg);
  EXPECT_EQ(import->OnUsrcityImportDat(0, 1), 1);
  EXPECT_EQ(Read(Installed()), next.file);
}

// The data folder and its second folder are the engine's own: a link in the
// place of either leads nowhere at start-up, in scans with and without the
// delete flag, and in unpacking an archive; a notify scan still ends.
TEST_F(OfflineImport, ALinkInPlaceOfADataFolderLeadsNowhere) {
  const fs::path outside = m_dir / "outside";
  fs::create_directories(outside / ".import-keep");
  fs::create_directories(outside / "photos.held");
  std::ofstream(outside / "photos.held/photo.jpg") << "photo";
  std::ofstream(outside / ".import-keep/kept.txt") << "kept";
  const dg::Package package = Build(20240601);
  Copy(outside.string() + "/", std::string(kName) + ".dat_svc", package.file);
  Copy(outside.string() + "/", "report.dat_svc", dg::Bytes(300, 'r'));
  Copy(outside.string() + "/", std::string(kName) + ".dat", Build(20240101).file);
  std::string error;
  ASSERT_TRUE(dg::write_zip((outside / "beijing.zip_svc").string(),
                            dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/"),
                            &error))
      << error;
  korva_test::OutsideFolder kept(outside);
  AddRecord(100);
  const fs::path root = m_dir / "linked";
  for (const char* linked : {"vmp", "vmp/h"}) {
    SCOPED_TRACE(linked);
    const std::string first = LinkedDataFolder(root, linked, outside);
    auto import = ImportIn(first, m_cfg);  // start-up
    Delivered();
    EXPECT_EQ(import->OnUsrcityImportDat(0, 0), 0);
    EXPECT_EQ(import->OnUsrcityImportDat(0, 1), 0);
    EXPECT_EQ(import->OnUsrcityImportDat(1, 1), 0);
    const std::string folder = (root / linked).string() + "/";
    EXPECT_EQ(import->OfflineUnZip({{Str(folder), Str("beijing.zip_svc")}}, 1), 0);
    EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{6, 0}}));
    EXPECT_TRUE(kept.Unchanged());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / linked)));
  }
}

// A work folder's files are made new: a hard link, a link, a pipe or a
// folder planted at one of its names when it is made changes no file
// elsewhere, and the package waits for the next scan instead of failing.
TEST_F(OfflineImport, ANameTakenInAWorkFolderPutsThePackageOff) {
  const dg::Package old = Build(20240101);
  const dg::Package next = Build(20240601);
  const dg::Bytes patch = Patch(old, next);
  ASSERT_FALSE(patch.empty());
  const fs::path outside = m_dir / "outside.bin";
  const dg::Bytes outsideBytes(64, 0x11);
  Copy(m_dir.string() + "/", "outside.bin", outsideBytes);
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> at;
  };
  const std::vector<Plant> plants = {
      {"a hard link to a file elsewhere",
       [&](const fs::path& p) { fs::create_hard_link(outside, p); }},
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a pipe", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
  };
  struct Kind {
    const char* what;
    bool patch;
    const char* name;  // in the work folder
  };
  const std::vector<Kind> kinds = {{"a package's copy", false, "beijing.dat"},
                                   {"a patch's copy", true, "beijing.dat_seg"},
                                   {"a patch's merged package", true, "beijing.dat"}};
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  std::function<void(const fs::path&)> plant;
  std::string plantName;
  korva_test::OnWorkFolderStep planter([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kMade || !plant) return;
    for (const fs::path& folder : WorkFolders(m_offlineDir)) {
      fs::create_directories((folder / plantName).parent_path());
      plant(folder / plantName);
    }
  });
  for (const Kind& kind : kinds) {
    for (const Plant& p : plants) {
      SCOPED_TRACE(std::string(kind.what) + ", " + p.what);
      fs::remove_all(Installed());
      if (kind.patch) Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
      { ClearRecords(); }
      AddRecord(100);
      const dg::Bytes& file = kind.patch ? patch : next.file;
      Copy(m_offlineDir, std::string(kName) + ".dat_svc", file);
      plant = p.at;
      plantName = kind.name;
      EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
      plant = nullptr;
      EXPECT_EQ(Read(outside.string()), outsideBytes);
      EXPECT_EQ(Read(svc), file) << "kept despite the delete flag";
      EXPECT_EQ(fs::exists(Installed()), kind.patch);
      if (kind.patch) EXPECT_EQ(Read(Installed()), old.file);
      {
        _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
        EXPECT_NE(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
      }
      EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 1) << "installed by the next scan";
      EXPECT_EQ(Read(Installed()), next.file);
    }
  }
  // An archive's entry.
  { ClearRecords(); }
  AddRecord(100);
  const std::string archive = m_offlineDir + kName + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      archive, dg::offline_zip_entries(kName, next.file, std::nullopt, "vmp/"), &error))
      << error;
  plant = plants[0].at;
  plantName = std::string("archive/vmp/") + kName + ".dat_svc";
  EXPECT_EQ(m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 1),
            0);
  plant = nullptr;
  EXPECT_EQ(Read(outside.string()), outsideBytes);
  EXPECT_TRUE(fs::exists(archive)) << "kept despite the delete flag";
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_NE(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
}

// Only the file the scan opened goes once its package is in: a newer file
// put at its name meanwhile (a download that just finished) stays.
TEST_F(OfflineImport, ANewerFileAtTheUsersNameStaysWhenTheOldOneIsInstalled) {
  AddRecord(100);
  const dg::Package older = Build(20240101);
  const dg::Package newer = Build(20240601);
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", older.file);
  bool replaced = false;
  korva_test::OnWorkFolderStep swap([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kMovingOut || replaced) return;
    replaced = true;
    Copy(m_dir.string() + "/", "newer", newer.file);
    fs::rename(m_dir / "newer", svc);
  });
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 1);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(Read(Installed()), older.file);
  EXPECT_EQ(Read(svc), newer.file) << "the newer file stays";
}

// A file that cannot be a package (over the package limit, without a
// package head, a patch with nothing to merge with) is refused with no more
// of it read than its head, also when search data wait for its name: it
// brought none, and what waits is for a package of its name that is not
// there, so it goes. Unless another file of the name waits in the other
// folder: what is held may be that one's.
TEST_F(OfflineImport, AFileThatCannotBeAPackageIsRefusedUnreadAndTheHoldsOfItsNameGo) {
  ASSERT_GT(korva_test::BytesRead(), 0u) << "reads are not counted here";
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  const std::string held = m_offlineDir + kName + ".held";
  const auto freshRecord = [&] {
    { ClearRecords(); }
    AddRecord(100);
  };
  struct Case {
    const char* what;
    std::uint64_t size;  // sparse past the first byte
    char first;
  };
  for (const Case& c : {Case{"a sparse file over the package limit", 0x80000000ull, 'x'},
                        Case{"a sparse file of 1 GiB without a package head", 1ull << 30, 0},
                        Case{"a patch with no installed package", 300, '*'}}) {
    SCOPED_TRACE(c.what);
    freshRecord();
    fs::create_directories(held + "/0123456789abcdef0123456789abcdef");
    Copy(held + "/0123456789abcdef0123456789abcdef/", std::string(kName) + ".poi", dg::Bytes(8, 1));
    std::ofstream(svc, std::ios::binary).put(c.first);
    fs::resize_file(svc, c.size);
    const std::uint64_t before = korva_test::BytesRead();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(korva_test::BytesRead() - before, 16u << 20) << "read";
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(fs::file_size(svc), c.size) << "kept without the delete flag";
    EXPECT_FALSE(fs::exists(Installed()));
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED) << "refused";
  }

  // A package of the name waits in the second folder with its search data.
  freshRecord();
  const dg::Package package = Build(20240601);
  Copy(m_second, std::string(kName) + ".dat_svc", package.file);
  const std::string digest = _korva_vi::CVHeldSearch::Digest(m_second + kName + ".dat_svc");
  ASSERT_EQ(digest.size(), 32u);
  fs::create_directories(held + "/" + digest);
  Copy(held + "/" + digest + "/", std::string(kName) + ".poi", dg::to_bytes("SEARCH"));
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", dg::Bytes(300, 0x5A));
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 0), 0);
  EXPECT_TRUE(fs::exists(held + "/" + digest)) << "kept for the package in the second folder";
  { ClearRecords(); }
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_EQ(Read(m_offlineDir + "search/" + kName + "/" + kName + ".poi"), dg::to_bytes("SEARCH"));
}

// Tearing the import down while it copies a large package into its work
// folder (in the kernel, or digested on the way when search data wait for
// its name) returns within a second: the copy looks at the run flag between
// chunks. The package is only put off: its file, its holds and its record
// stay, and no work folder is left.
TEST_F(OfflineImport, TearingTheImportDownDuringALongCopyReturnsWithinASecond) {
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  const std::string held = m_offlineDir + kName + ".held/0123456789abcdef0123456789abcdef";
  AddRecord(100);
  for (const bool holding : {false, true}) {
    SCOPED_TRACE(holding ? "digested on the way" : "copied in the kernel");
    if (holding) fs::create_directories(held);
    // Its head passes the check; the rest is a hole up to the limit.
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", Build(20240601).file);
    fs::resize_file(svc, 0x7FFFFFFF);
    auto import = ImportIn(m_offlineDir, m_cfg);
    import->SetRoomProbe(&Plenty);
    std::promise<void> copying;
    bool told = false;
    korva_test::OnWorkFolderStep watch([&](korva_test::OnWorkFolderStep::Step step) {
      if (step != _korva_vi::CVUnpackFolder::kCopying || told) return;
      told = true;
      copying.set_value();
    });
    import->OnUsrcityImport(0, 0);
    ASSERT_EQ(copying.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto start = std::chrono::steady_clock::now();
    import.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fs::file_size(svc), 0x7FFFFFFFu);
    EXPECT_EQ(fs::exists(held), holding);
    EXPECT_FALSE(fs::exists(Installed()));
    EXPECT_TRUE(WorkFolders(m_offlineDir).empty());
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.percent, 100) << "put off, not refused";
  }
}

// The holds' lock held by another open of the data folder is waited for
// once in a whole scan: a notify scan that meets it in its clean-up, in the
// holds' step of its package and in the scan of the first folder that
// follows waits about 5 s in all, and the package is put off.
TEST_F(OfflineImport, AScanWaitsForTheHoldsLockOnceInAll) {
  AddRecord(100);
  const std::string held = m_offlineDir + kName + ".held/0123456789abcdef0123456789abcdef";
  fs::create_directories(held);
  const dg::Package package = Build(20240601);
  Copy(m_second, std::string(kName) + ".dat_svc", package.file);
  const int other = ::open(m_offlineDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      Bounded([&] { return m_import->OnUsrcityImportDat(1, 0); }, [&] { ::flock(other, LOCK_UN); }),
      0);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(other);
  EXPECT_GT(waited, std::chrono::seconds(4)) << "the lock was not waited for";
  EXPECT_LT(waited, std::chrono::seconds(8)) << "waited for more than once";
  EXPECT_EQ(Read(m_second + kName + ".dat_svc"), package.file) << "put off";
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(Installed()));
}

// A newer package written into the user's file in place after the scan
// opened the older one: the older one, as read, is installed, and the newer
// file stays (it is not the file the scan opened) and goes in at the next
// scan.
TEST_F(OfflineImport, ANewerPackageWrittenInPlaceStaysWhenTheOldOneIsInstalled) {
  const dg::Package older = Build(20240101);
  const dg::Package same = Build(20240601);
  const dg::Package longer = Build(20240901, {}, older.file.size() + 4096);
  ASSERT_EQ(same.file.size(), older.file.size());
  struct Case {
    const char* what;
    const dg::Package& newer;
  };
  const std::string svc = m_second + kName + ".dat_svc";
  for (const Case& c :
       {Case{"of the same size, modified later", same}, Case{"of another size", longer}}) {
    SCOPED_TRACE(c.what);
    Copy(m_second, std::string(kName) + ".dat_svc", older.file);
    bool written = false;
    {
      korva_test::OnWorkFolderStep writer([&](korva_test::OnWorkFolderStep::Step step) {
        if (step != _korva_vi::CVUnpackFolder::kMovingOut || written) return;
        written = true;
        WriteInPlace(svc, c.newer.file, true);
      });
      EXPECT_EQ(m_import->OnUsrcityImportDat(1, 1), 1);
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(Read(Installed()), older.file);
    EXPECT_EQ(Read(svc), c.newer.file) << "the newer file stays";
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 1), 1);
    EXPECT_EQ(Read(Installed()), c.newer.file);
    EXPECT_FALSE(fs::exists(svc));
  }
}

// The same for an archive: a newer one written into the unpacked archive's
// file in place before its removal (once its package is on its way in)
// stays.
TEST_F(OfflineImport, ANewerArchiveWrittenInPlaceStaysWhenTheOldOneIsUnpacked) {
  AddRecord(100);
  const std::string archive = m_second + kName + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      archive, dg::offline_zip_entries(kName, Build(20240101).file, std::nullopt, "vmp/"), &error))
      << error;
  const std::string next = (m_dir / "next.zip_svc").string();
  ASSERT_TRUE(dg::write_zip(
      next, dg::offline_zip_entries(kName, Build(20240601).file, dg::to_bytes("search"), "vmp/"),
      &error))
      << error;
  bool written = false;
  {
    korva_test::OnWorkFolderStep writer([&](korva_test::OnWorkFolderStep::Step step) {
      if (step != _korva_vi::CVUnpackFolder::kMovingOut || written) return;
      written = true;
      WriteInPlace(archive, Read(next), false);
    });
    EXPECT_EQ(m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 1),
              1);
  }
  EXPECT_TRUE(written);
  EXPECT_EQ(Read(archive), Read(next)) << "the newer archive stays";
}

// The reasons an import leaves a package or a folder alone reach the
// printed log (standard output), one line each: a package put off for want
// of room, by a download scan and by a notify scan, and a link in place of
// a data folder met by every start-up, scan and unpack, told again only
// after the folder was the engine's own in between.
TEST_F(OfflineImport, EachReasonToLeaveAPackageOrAFolderIsPrintedOnce) {
  const dg::Package package = Build(20240601);
  AddRecord(100);
  m_import->SetRoomProbe([](const std::string&) { return std::uint64_t{100}; });
  const std::string putOff = std::string("offline import: ") + kName +
                             " put off, kept for the next scan: its copy needs " +
                             std::to_string(package.file.size()) +
                             " bytes free on the data volume, 100 are\n";
  for (const int notify : {0, 1}) {
    SCOPED_TRACE(notify);
    const std::string folder = notify != 0 ? m_second : m_offlineDir;
    Copy(folder, std::string(kName) + ".dat_svc", package.file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_import->OnUsrcityImportDat(notify, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), putOff);
    EXPECT_EQ(Read(folder + kName + ".dat_svc"), package.file) << "kept";
    fs::remove(folder + kName + ".dat_svc");
  }
  m_import->SetRoomProbe(nullptr);

  const fs::path outside = m_dir / "outside";
  fs::create_directories(outside);
  const fs::path root = m_dir / "linked";
  for (const char* linked : {"vmp", "vmp/h"}) {
    SCOPED_TRACE(linked);
    const std::string first = LinkedDataFolder(root, linked, outside);
    const std::string line = "offline import: " + (root / linked).string() +
                             " is a link, not the engine's own folder; left alone\n";
    testing::internal::CaptureStdout();
    auto import = ImportIn(first, m_cfg);
    import->OnUsrcityImportDat(0, 1);
    import->OnUsrcityImportDat(1, 1);
    import->OfflineUnZip({{ Str((root / linked).string() + "/"), Str("beijing.zip_svc") }}, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    // The engine's own folder again, then a link once more.
    fs::remove(root / linked);
    fs::create_directories(root / linked);
    testing::internal::CaptureStdout();
    import->OnUsrcityImportDat(1, 1);
    fs::remove_all(root / linked);
    fs::create_directory_symlink(outside, root / linked);
    import->OnUsrcityImportDat(1, 1);
    import->OnUsrcityImportDat(1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    Delivered();
  }
}

std::uint64_t NoRoom(const std::string&) { return 0; }

// A package refused and left in place (no delete flag) is not looked at
// again: the notify scans that follow neither count nor open it, so an
// import reports it once; one put off (here short of room) is counted by
// every scan that tries it again; a file put at the refused one's name
// since is looked at anew.
TEST_F(OfflineImport, ARefusedPackageIsCountedOnceAndAPutOffOneByEveryScan) {
  const std::string refused = m_second + kName + ".dat_svc";
  Copy(m_second, std::string(kName) + ".dat_svc",
       Build(3, {dg::PackageFault::unknown_format}).file);
  dg::Package other;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kOtherCity, 9), other, nullptr));
  Copy(m_second, std::string(kOtherName) + ".dat_svc", other.file);
  m_import->SetRoomProbe(&NoRoom);

  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 2}, {6, 0}}));
  for (int scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
    EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 1}, {6, 0}}))
        << "the refusal is not counted again, the package put off is";
    EXPECT_TRUE(fs::exists(refused)) << "no delete flag";
    EXPECT_TRUE(fs::exists(m_second + kOtherName + ".dat_svc"));
  }

  // The genuine package put at the refused one's name, and room.
  const dg::Package genuine = Build(20240101);
  Copy(m_dir.string() + "/", "genuine", genuine.file);
  fs::rename(m_dir / "genuine", refused);
  m_import->SetRoomProbe(nullptr);
  EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 2);
  EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 2}, {102, 1}, {102, 2}, {6, 2}}));
  EXPECT_EQ(Read(Installed()), genuine.file);
  EXPECT_EQ(Read(m_offlineDir + kOtherName + ".dat"), other.file);
}

// One request of the import ends with one message 6, however many archives
// it unpacks, and counts what they installed: found and installed are the
// archive's; a later request gets an end of its own.
TEST_F(OfflineImport, ARequestEndsOnceWhateverArchivesItUnpacks) {
  const dg::Package package = Build(20240101);
  std::string error;
  ASSERT_TRUE(dg::write_zip(m_second + kName + ".zip_svc",
                            dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/"),
                            &error))
      << error;
  m_import->OnUsrcityImport(1, 0);
  EXPECT_EQ(UntilEnds(1), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_FALSE(fs::exists(m_second + kName + ".zip_svc"));

  m_import->OnUsrcityImport(1, 0);
  EXPECT_EQ(UntilEnds(1), (std::vector<std::pair<int, int>>{{6, 0}}));
}

// A file someone is still copying in is no file to judge: a scan with the
// delete flag, of either folder, keeps it and leaves its record as it was,
// and a later scan installs it once complete. A package that holds still
// and passes its check installs in that same scan however new its file (a
// download the engine just finished, a package the SDK's extraction just
// let out).
TEST_F(OfflineImport, AFileStillBeingWrittenIsKeptAndInstalledOnceComplete) {
  m_import->SetSettleTime(std::chrono::minutes(1));  // however slow the machine
  const dg::Bytes slow = WithRealTail(Build(20240601, {}, 3u << 20));
  dg::Package other;
  ASSERT_TRUE(dg::build_package(data_test::BlockCityPackage(kOtherCity, 20240601), other, nullptr));
  struct Case {
    const char* what;
    bool second;  // copied into the second folder: a notify scan
  };
  for (const Case c : {Case{"the first folder", false}, Case{"the second folder", true}}) {
    SCOPED_TRACE(c.what);
    { ClearRecords(); }
    AddRecord(100);
    fs::remove(Installed());
    fs::remove(m_offlineDir + kOtherName + ".dat");
    const std::string folder = c.second ? m_second : m_offlineDir;
    const std::string svc = folder + kName + ".dat_svc";
    // The other city's package takes its name in one step when it is whole.
    Copy(folder, std::string(kOtherName) + ".dat_seg", other.file);
    fs::rename(folder + kOtherName + ".dat_seg", folder + kOtherName + ".dat_svc");
    SlowWriter writer(svc, slow);
    ASSERT_TRUE(writer.Reached(1u << 20));

    EXPECT_EQ(m_import->OnUsrcityImportDat(c.second ? 1 : 0, 1), 1);
    EXPECT_TRUE(fs::exists(svc)) << "kept despite the delete flag";
    EXPECT_FALSE(fs::exists(Installed()));
    {
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_FRESH);
      EXPECT_EQ(RecordOf(kCity)->local.percent, 100);
    }
    EXPECT_EQ(Read(m_offlineDir + kOtherName + ".dat"), other.file) << "installed at once";
    EXPECT_FALSE(fs::exists(folder + kOtherName + ".dat_svc"));

    writer.Finish();
    EXPECT_EQ(m_import->OnUsrcityImportDat(c.second ? 1 : 0, 1), 1);
    EXPECT_EQ(Read(Installed()), slow);
    EXPECT_FALSE(fs::exists(svc));
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
  }
}

// A file rewritten while the import reads it (here in place, with another
// package of the same size that passes its check) changed under the
// import: what was read is neither judged nor installed, and the same scan
// looks at the file again once it has held still for the settle time,
// installing what it holds then.
TEST_F(OfflineImport, AFileThatChangedWhileItWasReadIsLookedAtAgainOnceItHoldsStill) {
  m_import->SetSettleTime(std::chrono::milliseconds(500));
  const dg::Package first = Build(20240601);
  const dg::Package second = Build(20240901);
  ASSERT_EQ(first.file.size(), second.file.size());
  AddRecord(100);
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", first.file);
  // Written an hour ago as far as its times tell, so that the rewrite shows
  // in them however coarse the file system's clock.
  const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, svc.c_str(), hourAgo, 0), 0);
  bool rewritten = false;
  korva_test::OnWorkFolderStep writer([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kCopying || rewritten) return;
    rewritten = true;
    std::fstream(svc, std::ios::in | std::ios::out | std::ios::binary)
        .write(reinterpret_cast<const char*>(second.file.data()),
               static_cast<std::streamsize>(second.file.size()));
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(rewritten);
  EXPECT_NE(printed.find("put off, looked at again once it has held still: it changed while it "
                         "was read"),
            std::string::npos)
      << printed;
  EXPECT_EQ(Read(Installed()), second.file) << "what the file held once it held still";
  EXPECT_FALSE(fs::exists(svc));
}

// A file that fails its check a moment after its last change is not
// refused at once (a writer may not be done with it): the scan puts it off,
// waits until it has held still for the settle time and looks at it again;
// only then is it refused, by that same scan: removed with the delete flag,
// its record marked failed (an installed city's record and package as they
// were). The map package an archive lets out is the import's own file and
// holds still by construction: refused at once, its search data dropped.
TEST_F(OfflineImport, ABadFreshFileIsRefusedByItsOwnScanOnceItHasHeldStill) {
  m_import->SetSettleTime(std::chrono::milliseconds(500));
  const dg::Package old = Build(20240101);
  dg::PatchOptions wrong;
  wrong.wrong_digest = true;
  dg::Bytes badPatch;
  std::string error;
  ASSERT_TRUE(dg::build_patch(old, Build(20240601), wrong, badPatch, &error)) << error;
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  const std::string held = m_offlineDir + kName + ".held";
  const auto state = [&] {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    return RecordOf(kCity)->local.state;
  };
  const auto reset = [&](bool installed) {
    { ClearRecords(); }
    AddRecord(100);
    fs::remove(Installed());
    if (!installed) return;
    Copy(m_offlineDir, std::string(kName) + ".dat", old.file);
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
      r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
    });
  };
  struct Case {
    const char* what;
    dg::Bytes file;
    bool installed;  // the city is installed already
  };
  for (const Case& c :
       {Case{"255 bytes", TooShort(), false},
        Case{"a wrong digest", Build(20240601, {dg::PackageFault::wrong_digest}).file, false},
        Case{"a patch that does not fit", badPatch, true}}) {
    SCOPED_TRACE(c.what);
    reset(c.installed);
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", c.file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("put off, looked at again once it has held still"), std::string::npos)
        << printed;
    EXPECT_FALSE(fs::exists(svc)) << "refused by the same scan: removed with the delete flag";
    if (c.installed) {
      EXPECT_EQ(Read(Installed()), old.file);
      EXPECT_EQ(state(), _korva_vi::QVDC_USERDAT_INSTALLED);
    } else {
      EXPECT_EQ(state(), _korva_vi::QVDC_USERDAT_CHECK_FAILED);
    }
  }

  SCOPED_TRACE("a wrong digest, let out by an archive");
  reset(false);
  ASSERT_TRUE(dg::write_zip(
      m_second + kName + ".zip_svc",
      dg::offline_zip_entries(kName, Build(20240601, {dg::PackageFault::wrong_digest}).file,
                              dg::to_bytes("SEARCH"), "vmp/h/"),
      &error))
      << error;
  testing::internal::CaptureStdout();
  EXPECT_EQ(m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 1), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("put off"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(svc));
  EXPECT_FALSE(fs::exists(held)) << "its search data dropped with it";
  EXPECT_EQ(state(), _korva_vi::QVDC_USERDAT_CHECK_FAILED);
}

// A patch whose merge runs out of room (there was room when it was looked
// at; then only the patch's copy fits) is put off like a copy that cannot
// be written: kept despite the delete flag, the installed package and the
// record as they were; once there is room it installs.
TEST_F(OfflineImport, APatchWhoseMergeRunsOutOfRoomWaitsForRoom) {
  korva_test::SmallVolume volume(m_dir / "small", 24u << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const std::string first = (volume.path() / "vmp").string() + "/";
  fs::create_directories(first + "h");
  // Packages of 2 MiB in tiles (a patch does not carry a padding), the
  // large tile the same in both, so that the patch is small.
  dg::Bytes large(2u << 20);
  std::uint32_t seed = 1;
  for (std::uint8_t& b : large) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  const auto build = [&](std::uint32_t version) {
    dg::PackageSpec spec = CityPackage(version);
    spec.ranges[0].tiles.push_back({2, 0, large, false});
    dg::Package package;
    EXPECT_TRUE(dg::build_package(spec, package, nullptr));
    return package;
  };
  const dg::Package old = build(20240101);
  const dg::Package next = build(20240601);
  const dg::Bytes patch = Patch(old, next);
  ASSERT_FALSE(patch.empty());
  ASSERT_LT(patch.size(), 64u << 10);
  Copy(first, std::string(kName) + ".dat", old.file);
  AddRecord(100);
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
      r.local.state = _korva_vi::QVDC_USERDAT_INSTALLED;
    });
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) { r.local.version = 20240101; });
  }
  const std::string svc = first + kName + ".dat_svc";
  Copy(first, std::string(kName) + ".dat_svc", patch);
  // Room for the patch's copy, not for the package it makes.
  const std::string filler = (volume.path() / "filler").string();
  Copy(volume.path().string() + "/", "filler",
       dg::Bytes(volume.Free() - patch.size() - (512u << 10), 0));
  auto import = ImportIn(first, m_cfg);
  import->SetRoomProbe(&Plenty);  // the room asked said there was plenty

  EXPECT_EQ(import->OnUsrcityImportDat(0, 1), 0);
  EXPECT_EQ(Read(svc), patch) << "kept despite the delete flag";
  EXPECT_EQ(Read(first + kName + ".dat"), old.file);
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
    EXPECT_EQ(RecordOf(kCity)->local.version, 20240101);
  }
  EXPECT_TRUE(WorkFolders(first).empty());

  fs::remove(filler);
  EXPECT_EQ(import->OnUsrcityImportDat(0, 1), 1);
  EXPECT_EQ(Read(first + kName + ".dat"), next.file);
  EXPECT_FALSE(fs::exists(svc));
}

// Tearing the import down while it unpacks an archive stops the unpacking
// at its next chunk: the entries after it are never written, the archive
// stays for a later run and nothing is installed.
TEST_F(OfflineImport, TearingTheImportDownDuringAnUnpackingStopsAtItsNextChunk) {
  AddRecord(100);
  std::vector<dg::ZipEntry> entries =
      dg::offline_zip_entries(kName, Build(20240601).file, std::nullopt, "vmp/");
  for (int i = 0; i < 20; ++i) {
    entries.push_back(Entry("vmp/s" + std::to_string(i) + ".poi", dg::Bytes(256 << 10, 7)));
  }
  const std::string archive = m_offlineDir + kName + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(archive, entries, &error)) << error;
  auto import = ImportIn(m_offlineDir, m_cfg);
  import->SetRoomProbe(&Plenty);
  std::atomic<int> written{0};
  std::atomic<bool> tearing{false};
  std::promise<void> first;
  korva_test::OnWorkFolderStep watch([&](korva_test::OnWorkFolderStep::Step step) {
    if (step != _korva_vi::CVUnpackFolder::kEntryWritten || ++written != 1) return;
    first.set_value();
    // Held here until the teardown has begun: the next chunk is the first
    // the unpacking reads after it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tearing && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  import->OnUsrcityImport(0, 0);
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  tearing = true;
  import.reset();
  EXPECT_LE(written.load(), 2) << "entries written after the teardown began";
  EXPECT_TRUE(fs::exists(archive)) << "kept for a later run";
  EXPECT_FALSE(fs::exists(Installed()));
  EXPECT_TRUE(WorkFolders(m_offlineDir).empty());
}

// A package waiting at P.dat_svc (a finished download, or a person's copy)
// is judged on its own beside an archive of its city: the archive's older
// package is checked where it was unpacked and never takes that name, so
// the newer file installs after it and nothing is lost.
TEST_F(OfflineImport, AnArchiveNeverTakesTheNameOfAPackageWaitingBesideIt) {
  const dg::Package older = Build(20240101);
  const dg::Package newer = Build(20240601);
  const std::string zip = m_second + kName + ".zip_svc";
  const std::string waiting = m_offlineDir + kName + ".dat_svc";
  for (const auto& [notify, deleteFailed] : {std::pair{1, 0}, std::pair{0, 1}}) {
    SCOPED_TRACE(notify != 0 ? "a person's import" : "a download's import");
    Renew();
    { ClearRecords(); }
    AddRecord(100);
    fs::remove(Installed());
    std::string error;
    ASSERT_TRUE(dg::write_zip(
        zip, dg::offline_zip_entries(kName, older.file, dg::to_bytes("OLD"), "vmp/h/"), &error))
        << error;
    Copy(m_offlineDir, std::string(kName) + ".dat_svc", newer.file);
    m_import->OnUsrcityImport(notify, deleteFailed);
    ASSERT_TRUE(korva::RunLoop::main()->runUntil(
        [&] {
          return !fs::exists(zip) && !fs::exists(waiting) && WorkFolders(m_offlineDir).empty();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(Read(Installed()), newer.file);
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.version, 20240601);
  }
}

// An archive of a city whose download is under way is put off whole: kept
// as it is, nothing of it let out anywhere, the record the download's, a
// line why. A record that a refusal marked failed is no download: the
// archive installs.
TEST_F(OfflineImport, AnArchiveWaitsWholeForItsCitysDownloadButNotForAFailure) {
  const dg::Package package = Build(20240601);
  const std::string zip = m_second + kName + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      zip, dg::offline_zip_entries(kName, package.file, dg::to_bytes("SEARCH"), "vmp/h/"), &error))
      << error;
  const dg::Bytes archive = Read(zip);
  AddRecord(40);
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
      r.local.state = _korva_vi::QVDC_USERDAT_SUSPENDED;
    });
  }
  using Told = std::vector<std::pair<int, int>>;
  testing::internal::CaptureStdout();
  m_import->OnUsrcityImport(1, 0);
  const auto paused = UntilEnds(1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(paused.begin(), paused.end(), std::pair{6, 0}), 1);
  EXPECT_NE(printed.find("download is under way"), std::string::npos) << printed;
  EXPECT_EQ(Read(zip), archive);
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_svc"));
  EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".held"));
  EXPECT_FALSE(fs::exists(Installed()));
  EXPECT_TRUE(WorkFolders(m_offlineDir).empty());
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.percent, 40);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_SUSPENDED);
    // As a refusal leaves it.
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) { r.local.percent = 0; });
    EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
      r.local.state = _korva_vi::QVDC_USERDAT_CHECK_FAILED;
    });
  }
  m_import->OnUsrcityImport(1, 0);
  std::vector<std::pair<int, int>> told;
  for (const auto& m : UntilEnds(1)) {
    if (m.first != 0) told.push_back(m);
  }
  EXPECT_EQ(told, (Told{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_EQ(Read(Installed()), package.file);
  EXPECT_EQ(Read(m_offlineDir + "search/" + kName + "/" + kName + ".poi"), dg::to_bytes("SEARCH"));
  EXPECT_FALSE(fs::exists(zip));
  _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
  EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
}

// Only a download the downloader goes on with (waiting, requesting, paused by
// the user or by a batch suspend) holds its city's copies back; a record no
// download writes again (a failure on the network or at the write, a fresh,
// migrated, downloaded, installed or refused one) takes a good package, a
// copy or an archive alike, whatever its percent.
TEST_F(OfflineImport, OnlyADownloadGoingOnHoldsItsCitysCopiesBack) {
  const dg::Package package = Build(20240601);
  const std::string zip = m_offlineDir + kName + ".zip_svc";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      zip, dg::offline_zip_entries(kName, package.file, std::nullopt, "vmp/h/"), &error))
      << error;
  const dg::Bytes archive = Read(zip);
  fs::remove(zip);
  using namespace _korva_vi;
  const std::vector<std::pair<int, bool>> states = {
      {QVDC_USERDAT_FRESH, false},          {QVDC_USERDAT_REQUESTING, true},
      {QVDC_USERDAT_WAITING, true},         {QVDC_USERDAT_SUSPENDED, true},
      {QVDC_USERDAT_INSTALLED, false},      {QVDC_USERDAT_CHECK_FAILED, false},
      {QVDC_USERDAT_NET_FAILED, false},     {QVDC_USERDAT_WRITE_FAILED, false},
      {QVDC_USERDAT_BATCH_SUSPENDED, true}, {QVDC_USERDAT_MIGRATED, false},
      {QVDC_USERDAT_DOWNLOADED, false},
  };
  for (const auto& [state, underWay] : states) {
    EXPECT_EQ(QVDCIsDownloadUnderWay(state), underWay) << state;
    for (const bool asArchive : {false, true}) {
      SCOPED_TRACE(std::to_string(state) + (asArchive ? ", an archive" : ", a copy"));
      fs::remove(Installed());
      {
        CVMutexGuard lock(m_cfg.userdat.lock);
        ClearRecords();
      }
      AddRecord(37);
      {
        CVMutexGuard lock(m_cfg.userdat.lock);
        EditRecord(kCity,
                   [&, state = state](_korva_vi::CQVDCUserdatRecord& r) { r.local.state = state; });
      }
      const std::string copied = asArchive ? zip : m_offlineDir + kName + ".dat_svc";
      Copy("", copied, asArchive ? archive : package.file);
      testing::internal::CaptureStdout();
      if (asArchive) {
        m_import->OfflineUnZip({{Str(m_offlineDir), Str(std::string(kName) + ".zip_svc")}}, 0);
      } else {
        m_import->OnUsrcityImportDat(0, 0);
      }
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(fs::exists(copied), underWay);
      EXPECT_EQ(fs::exists(Installed()), !underWay);
      EXPECT_EQ(printed.find("download is under way (state " + std::to_string(state) + ", 37%)") !=
                    std::string::npos,
                underWay)
          << printed;
      CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.state, underWay ? state : QVDC_USERDAT_INSTALLED);
      EXPECT_EQ(RecordOf(kCity)->local.percent, underWay ? 37 : 100);
    }
    fs::remove(zip);
    fs::remove(m_offlineDir + kName + ".dat_svc");
  }
  // At 100 percent no state holds anything back.
  {
    CVMutexGuard lock(m_cfg.userdat.lock);
    EditRecord(kCity,
               [&](_korva_vi::CQVDCUserdatRecord& r) { r.local.state = QVDC_USERDAT_REQUESTING; });
  }
  fs::remove(Installed());
  Copy(m_offlineDir, std::string(kName) + ".dat_svc", package.file);
  m_import->OnUsrcityImportDat(0, 0);
  EXPECT_EQ(Read(Installed()), package.file);
}

// One refusal does not lock a city: after a link, a pipe or a damaged copy
// at the name of a finished download's package was refused, a good package
// of the city installs, copied into either folder or as an archive.
TEST_F(OfflineImport, AGoodPackageInstallsAfterARefusalMarkedItsCityFailed) {
  const dg::Package good = Build(20240601);
  const std::string svc = std::string(kName) + ".dat_svc";
  const std::string outside = (m_dir / "outside.dat").string();
  Copy("", outside, good.file);
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> refused = {
      {"a link", [&](const std::string& at) { fs::create_symlink(outside, at); }},
      {"a pipe", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a damaged copy",
       [&](const std::string& at) {
         Copy("", at, Build(20240601, {dg::PackageFault::wrong_digest}).file);
       }},
  };
  const std::vector<std::pair<const char*, std::function<int()>>> routes = {
      {"copied into the second folder",
       [&] {
         Copy(m_second, svc, good.file);
         return m_import->OnUsrcityImportDat(1, 0);
       }},
      {"moved into the first folder",
       [&] {
         Copy(m_offlineDir, svc, good.file);
         return m_import->OnUsrcityImportDat(0, 1);
       }},
      {"as an archive",
       [&] {
         std::string error;
         EXPECT_TRUE(dg::write_zip(m_second + kName + ".zip_svc",
                                   dg::offline_zip_entries(kName, good.file, std::nullopt, ""),
                                   &error))
             << error;
         return m_import->OfflineUnZip({{Str(m_second), Str(std::string(kName) + ".zip_svc")}}, 0);
       }},
  };
  for (const auto& [what, make] : refused) {
    for (const auto& [route, install] : routes) {
      SCOPED_TRACE(std::string(what) + ", then a good package " + route);
      Renew();
      fs::remove(Installed());
      { ClearRecords(); }
      // A finished download whose package has not gone in yet.
      AddRecord(100);
      {
        _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
        EditRecord(kCity, [&](_korva_vi::CQVDCUserdatRecord& r) {
          r.local.state = _korva_vi::QVDC_USERDAT_DOWNLOADED;
        });
      }
      make(m_second + svc);
      EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
      {
        _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
        ASSERT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_CHECK_FAILED);
      }
      fs::remove(m_second + svc);
      EXPECT_EQ(install(), 1);
      EXPECT_EQ(Read(Installed()), good.file);
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_INSTALLED);
      EXPECT_EQ(RecordOf(kCity)->local.percent, 100);
    }
  }
}

// Search data alone whose record change cannot be saved are no install:
// the archive stays, is not counted, and the record is as the file has
// it; once the records can be written, the archive goes in.
TEST_F(OfflineImport, ASearchArchiveWhoseRecordCannotBeSavedWaits) {
  AddRecord(100);
  const std::string zip = m_second + kName + ".zip_svc";
  const std::string records = m_offlineDir + "DVUserdat.cfg";
  std::string error;
  ASSERT_TRUE(dg::write_zip(
      zip, {Entry("vmp/h/" + std::string(kName) + ".poi", dg::to_bytes("SEARCH"))}, &error))
      << error;
  const dg::Bytes saved = Read(records);
  // Nothing can take the records file's name.
  fs::remove(records);
  fs::create_directories(records + "/in-the-way");
  using Told = std::vector<std::pair<int, int>>;
  const auto told = [&] {
    Told out;
    for (const auto& m : UntilEnds(1)) {
      if (m.first != 0) out.push_back(m);
    }
    return out;
  };
  m_import->OnUsrcityImport(1, 0);
  EXPECT_EQ(told(), (Told{{101, 1}, {6, 0}}));
  EXPECT_TRUE(fs::exists(zip));
  {
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_TRUE(RecordOf(kCity)->local.unpackDirectory.IsEmpty());
  }
  fs::remove_all(records);
  Copy("", records, saved);
  m_import->OnUsrcityImport(1, 0);
  EXPECT_EQ(told(), (Told{{101, 1}, {102, 1}, {6, 1}}));
  EXPECT_FALSE(fs::exists(zip));
  const std::string search = m_offlineDir + "search/" + kName + "/";
  EXPECT_EQ(Read(search + kName + ".poi"), dg::to_bytes("SEARCH"));
  const dg::Bytes written = Read(records);
  EXPECT_NE(std::string(written.begin(), written.end()).find(search), std::string::npos);
}

// Freshness is the import's own watch: with its clock an hour off the file
// times either way (a volume stamped by another clock, a clock step), a
// file that fails its check while its writer goes on is kept.
TEST_F(OfflineImport, AFileStillBeingWrittenIsKeptWhateverTheClockSaysOfItsTimes) {
  m_import->SetSettleTime(CQVMDOfflineImport::kSettleTime);
  AddRecord(100);
  const std::string svc = m_offlineDir + kName + ".dat_svc";
  const dg::Bytes junk(1 << 20, 0x5A);
  const std::vector<std::pair<const char*, CQVMDOfflineImport::WallClock>> clocks = {
      {"an hour ahead",
       [] { return static_cast<std::int64_t>(::time(nullptr) + 3600) * 1'000'000'000; }},
      {"an hour behind",
       [] { return static_cast<std::int64_t>(::time(nullptr) - 3600) * 1'000'000'000; }},
  };
  for (const auto& [what, clock] : clocks) {
    SCOPED_TRACE(what);
    m_import->SetClock(clock);
    SlowWriter writer(svc, junk);
    ASSERT_TRUE(writer.Reached(64 << 10));
    EXPECT_EQ(m_import->OnUsrcityImportDat(0, 1), 0);
    EXPECT_TRUE(fs::exists(svc)) << "kept while its writer writes";
    writer.Finish();
    EXPECT_EQ(Read(svc), junk);
    _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
    EXPECT_EQ(RecordOf(kCity)->local.state, _korva_vi::QVDC_USERDAT_FRESH);
  }
}

}  // namespace
