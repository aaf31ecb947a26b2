#include "platform/base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korva {
namespace {

namespace fs = std::filesystem;

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Points KORVA_HOME at `home` while alive.
class HomeAt {
 public:
  explicit HomeAt(const fs::path& home)
      : previous_(std::getenv("KORVA_HOME") ? std::getenv("KORVA_HOME") : "") {
    ::setenv("KORVA_HOME", home.c_str(), 1);
  }
  ~HomeAt() {
    if (previous_.empty()) {
      ::unsetenv("KORVA_HOME");
    } else {
      ::setenv("KORVA_HOME", previous_.c_str(), 1);
    }
  }

 private:
  std::string previous_;
};

TEST(Paths, TheHomeAndItsFoldersAreMadeForTheOwnerOnlyWhateverTheUmask) {
  const fs::path root = paths::home() / "paths-test";
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path home = root / "new" / "home";
  const mode_t umask = ::umask(0);  // the widest default a process could have
  {
    HomeAt at(home);
    paths::documents();
    paths::caches();
    paths::preferences();
  }
  ::umask(umask);
  for (const fs::path& dir : {root / "new", home, home / "Documents", home / "Library",
                              home / "Library" / "Caches", home / "Library" / "Preferences"}) {
    EXPECT_EQ(modeOf(dir), fs::perms::owner_all) << dir;
  }
}

TEST(Paths, FoldersThatExistKeepTheirModesAndAFileInTheWayIsAnError) {
  const fs::path root = paths::home() / "paths-test-existing";
  fs::remove_all(root);
  fs::create_directories(root / "shared");
  fs::permissions(root / "shared",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(paths::createPrivateFolders(root / "shared" / "mine"));
  EXPECT_EQ(modeOf(root / "shared"),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(modeOf(root / "shared" / "mine"), fs::perms::owner_all);

  std::ofstream(root / "file") << "x";
  const auto blocked = paths::createPrivateFolders(root / "file" / "below");
  EXPECT_FALSE(blocked.ok());
  EXPECT_FALSE(paths::createPrivateFolders(root / "file").ok());
}

}  // namespace
}  // namespace korva
