#include "engine/system/CVExtractGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using _korva_vi::CVExtractGuard;
using _korva_vi::CVHeldSearch;

// A folder of the test's own, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "extract_guard_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ExtractGuard, AFolderEntryEndsInExactlyOneSlash) {
  struct Case {
    const char* name;
    bool allowed;
  };
  for (const Case& c : {Case{"vmp/", true}, Case{"vmp/h/", true}, Case{"vmp//", false},
                        Case{"vmp/h//", false}, Case{"//", false}, Case{"vmp//h/", false}}) {
    EXPECT_EQ(CVExtractGuard::EntryAllowed(c.name, 0, 0, 0), c.allowed) << c.name;
  }
}

// The hold's digest is the MD5 of the whole file, and nothing for what is
// no plain file (a pipe is not waited for).
TEST(HeldSearch, TheDigestIsTheMd5OfTheWholeFile) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() / "abc") << "abc";
  std::ofstream(dir.path() / "empty");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* digest;
  };
  for (const Case& c : {Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                        Case{"empty", "d41d8cd98f00b204e9800998ecf8427e"}, Case{"pipe", ""},
                        Case{"missing", ""}, Case{".", ""}}) {
    EXPECT_EQ(CVHeldSearch::Digest((dir.path() / c.name).string()), c.digest) << c.name;
  }
}

// The lock is on the area's folder itself, so that every user of the area
// (the SDK's importer through Documents, the engine's scan through the
// offline folder) meets it, and it goes with the object.
TEST(HeldSearch, ALockHoldsTheAreaAgainstEveryOtherOpenOfItUntilItGoes) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const auto free = [&] {
    const int fd = ::open((dir.path() / "vmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    EXPECT_TRUE(taken || errno == EWOULDBLOCK);
    ::close(fd);
    return taken;
  };
  CVExtractGuard documents, offline;
  ASSERT_TRUE(documents.OpenRoot(dir.path().string()));
  {
    const CVHeldSearch::Lock lock(documents, "vmp/");  // made when missing
    ASSERT_TRUE(fs::is_directory(dir.path() / "vmp"));
    EXPECT_FALSE(free());
  }
  EXPECT_TRUE(free());
  ASSERT_TRUE(offline.OpenRoot((dir.path() / "vmp").string()));
  {
    const CVHeldSearch::Lock lock(offline, "");
    EXPECT_FALSE(free());
  }
  EXPECT_TRUE(free());
}

}  // namespace
