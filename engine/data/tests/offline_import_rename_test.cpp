// The offline import on a file system whose renameat2 has no flags (it
// answers EINVAL, or ENOSYS, as some network and FUSE file systems do), and
// on one without hard links too: what it installs loses its source once and
// is never installed again, and what fails goes with the delete flag.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/data/tests/offline_import_fixture.h"
#include "engine/system/CVFile.h"
#include "tools/file-faults/file_faults.h"

namespace {

using namespace import_test;
using _korva_vi::CVFile;

struct Refusal {
  const char* what;
  int error;      // renameat2 with flags
  int linkError;  // linkat
};

const Refusal kRefusals[] = {{"flags answered EINVAL", EINVAL, 0},
                             {"renameat2 answered ENOSYS", ENOSYS, 0},
                             {"no hard links either", EINVAL, EPERM}};

// While it lives, renameat2 with flags and linkat answer as `refusal` says.
class Refused {
 public:
  explicit Refused(const Refusal& refusal) {
    CVFile::SetRenameFlagsRefusedForTesting(refusal.error, refusal.linkError);
  }
  ~Refused() { CVFile::SetRenameFlagsRefusedForTesting(0, 0); }
  Refused(const Refused&) = delete;
  Refused& operator=(const Refused&) = delete;
};

TEST_F(OfflineImport, APackageInstalledFromTheSecondFolderLosesItsSourceOnceWithoutRenameFlags) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.what);
    fs::remove(Installed());
    { ClearRecords(); }
    const dg::Package package = Build(20240101);
    Copy(m_second, std::string(kName) + ".dat_svc", package.file);
    Copy(m_offlineDir, std::string(kName) + ".dat_seg", dg::Bytes(10, 1));  // a partial download
    const Refused refused(refusal);
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
    EXPECT_EQ(Read(Installed()), package.file);
    EXPECT_FALSE(fs::exists(m_second + kName + ".dat_svc")) << "the source is removed";
    EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_seg"));
    EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}));
    // The next scan finds nothing to install again.
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
    EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{6, 0}}));
    EXPECT_EQ(Read(Installed()), package.file);
    for (const std::string& folder : {m_offlineDir, m_second}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".aside-"), std::string::npos) << "nothing left aside: " << name;
      }
    }
  }
}

TEST_F(OfflineImport, WhatFailsGoesWithTheDeleteFlagWithoutRenameFlags) {
  const dg::Package small = Build(1);
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.what);
    // 256 bytes: read, and refused for their head.
    Copy(m_offlineDir, std::string(kName) + ".dat_svc",
         dg::Bytes(small.file.begin(), small.file.begin() + 256));
    const Refused refused(refusal);
    m_import->OnUsrcityImportDat(0, 0);
    EXPECT_TRUE(fs::exists(m_offlineDir + kName + ".dat_svc")) << "kept without the flag";
    m_import->OnUsrcityImportDat(0, 1);
    EXPECT_FALSE(fs::exists(m_offlineDir + kName + ".dat_svc")) << "removed with the flag";
    Delivered();
  }
}

// The same for every caller, the install step's own moves included: the
// file system's renameat2 itself answers any flag so. A first install goes
// in (a move to a free name has a stand-in); an installed city is not
// updated, since an exchange has none: the package is put off with a line
// why, and the city, its record and the file stay as they were.
TEST_F(OfflineImport, AFirstInstallGoesInWhereRenameatHasNoFlags) {
  const std::string svc = std::string(kName) + ".dat_svc";
  const dg::Package first = Build(20240101);
  const dg::Package next = Build(20240601);
  for (const int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(std::strerror(error));
    fs::remove(Installed());
    { ClearRecords(); }
    Copy(m_second, svc, first.file);
    file_faults::plan().renameFlagsRefused = error;
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 1);
    EXPECT_EQ(Read(Installed()), first.file);
    EXPECT_FALSE(fs::exists(m_second + svc));
    EXPECT_EQ(Delivered(), (std::vector<std::pair<int, int>>{{101, 1}, {102, 1}, {6, 1}}));

    Copy(m_second, svc, next.file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_import->OnUsrcityImportDat(1, 0), 0);
    const std::string lines = testing::internal::GetCapturedStdout();
    file_faults::plan().renameFlagsRefused = 0;
    EXPECT_NE(lines.find("beijing put off, kept for the next scan: it could not be put in place: "
                         "Invalid argument"),
              std::string::npos)
        << lines;
    EXPECT_EQ(Read(Installed()), first.file);
    EXPECT_EQ(Read(m_second + svc), next.file);
    {
      _korva_vi::CVMutexGuard lock(m_cfg.userdat.lock);
      EXPECT_EQ(RecordOf(kCity)->local.version, 20240101);
    }
    EXPECT_EQ(WorkFolders(m_offlineDir), std::vector<fs::path>{});
    Delivered();
    fs::remove(m_second + svc);
  }
}

}  // namespace
