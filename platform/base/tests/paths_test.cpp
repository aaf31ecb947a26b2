/*
 * Checks the file helpers in paths against a real file system: modes of folders and files, atomic
 * writes and their leftovers, backup marks, and random names after a fork. Each test that writes
 * files clears and rebuilds a folder of its own under paths::home(), so it does not depend on what
 * an earlier run left. Two tests set the process-wide umask to 0, so that narrow modes can come
 * only from the code under test, and restore it before checking. The last part forks children and
 * reads their letters through a pipe.
 */
#include "platform/base/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // An empty string stands for a variable that was not set, so it is removed again.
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
  // The folder "new" is listed because parents made on the way must be private too, not only the
  // last folder.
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
  // The folder "shared" exists with mode 0750 and keeps it; only "mine" is new and gets 0700.
  ASSERT_TRUE(paths::createPrivateFolders(root / "shared" / "mine"));
  EXPECT_EQ(modeOf(root / "shared"),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(modeOf(root / "shared" / "mine"), fs::perms::owner_all);

  std::ofstream(root / "file") << "x";
  // A folder can be made neither below a regular file nor in its place.
  const auto blocked = paths::createPrivateFolders(root / "file" / "below");
  EXPECT_FALSE(blocked.ok());
  EXPECT_FALSE(paths::createPrivateFolders(root / "file").ok());
}

// A write removes the temporaries a crashed writer of the same file left
// (named as only these writes name them, and no longer locked), and
// nothing else: a person's files beside it stay whatever their names.
TEST(Paths, AWriteRemovesOnlyTheTemporariesACrashedWriterOfThatFileLeft) {
  const fs::path dir = paths::home() / "paths-test-temporaries";
  fs::remove_all(dir);
  fs::create_directories(dir / ".x.plist.korva-tmp-Dir789");
  const fs::path file = dir / "x.plist";
  std::ofstream(dir / "outside") << "not ours to remove";
  // A temporary's name ends in exactly six letters or digits: AbC123 and 9zzzzz fit, while AbC1234
  // has seven, AbC12 five and Ab-123 a dash. The remaining names lack the leading dot and the
  // marker, or belong to other.plist.
  for (const char* name :
       {".x.plist.korva-tmp-AbC123", ".x.plist.korva-tmp-9zzzzz", "x.plist.backup",
        "x.plist.AbC123", ".x.plist.korva-tmp-AbC1234", ".x.plist.korva-tmp-AbC12",
        ".other.plist.korva-tmp-AbC123", "x.plist.damaged", ".x.plist.korva-tmp-Ab-123"}) {
    std::ofstream(dir / name) << "left over";
  }
  // This name fits the pattern, as does that of the directory made above, but neither is a regular
  // file. The link and the file it points to must both stay.
  fs::create_symlink(dir / "outside", dir / ".x.plist.korva-tmp-Lnk456");
  // A writer still at work holds the lock on its temporary.
  const int busy =
      ::open((dir / ".x.plist.korva-tmp-Busy01").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(busy, 0);
  // An flock() lock belongs to the open file and not to the process, so the write below meets it
  // even though the same process holds it.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("new"), 0600));
  EXPECT_FALSE(fs::exists(dir / ".x.plist.korva-tmp-AbC123"));
  EXPECT_FALSE(fs::exists(dir / ".x.plist.korva-tmp-9zzzzz"));
  for (const char* kept : {"x.plist.backup", "x.plist.AbC123", ".x.plist.korva-tmp-AbC1234",
                           ".x.plist.korva-tmp-AbC12", ".other.plist.korva-tmp-AbC123",
                           "x.plist.damaged", ".x.plist.korva-tmp-Ab-123",
                           ".x.plist.korva-tmp-Dir789", "outside", ".x.plist.korva-tmp-Busy01"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(dir / ".x.plist.korva-tmp-Lnk456"))
      << "a link is never taken for a temporary";

  // Once its writer is gone, the next write takes that one too.
  ::close(busy);
  ASSERT_TRUE(paths::writeFileAtomically(file, std::string_view("newer"), 0600));
  EXPECT_FALSE(fs::exists(dir / ".x.plist.korva-tmp-Busy01"));
  auto bytes = paths::readFile(file);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "newer");
  // Seven of the names written in the loop, the directory, the link and "outside" remain, which is
  // 10; x.plist itself makes 11.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 11)
      << "only the file itself is added";
}

TEST(Paths, AWrittenFileHasTheGivenModeWhateverTheUmaskAndTheOldFilesMode) {
  const fs::path dir = paths::home() / "paths-test-modes";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "settings.plist";
  const mode_t umask = ::umask(0);
  // Results go into variables because a failed ASSERT leaves the test at once, which would leave
  // the umask at 0.
  const bool fresh = paths::writeFileAtomically(file, std::string_view("a"), 0600).ok();
  const auto freshMode = modeOf(file);
  // Widened to 0644, so the rewrite shows that the mode asked for wins over that of the file it
  // replaces.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  const bool rewritten = paths::writeFileAtomically(file, std::string_view("b"), 0600).ok();
  ::umask(umask);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(freshMode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(modeOf(file), fs::perms::owner_read | fs::perms::owner_write) << "narrowed";
}

TEST(Paths, BackupExclusionMarksOnlyTheNamedItemThatExists) {
  const fs::path dir = paths::home() / "paths-test-backup";
  fs::remove_all(dir);
  fs::create_directories(dir / "kept");
  std::ofstream(dir / "other") << "x";
  EXPECT_FALSE(paths::excludeFromBackup(dir / "missing").ok());
  EXPECT_FALSE(paths::excludeFromBackup("").ok());
  EXPECT_FALSE(paths::isExcludedFromBackup(dir / "kept"));
  ASSERT_TRUE(paths::excludeFromBackup(dir / "kept").ok());
  EXPECT_TRUE(paths::excludeFromBackup(dir / "kept").ok()) << "marking twice is harmless";
  EXPECT_TRUE(paths::isExcludedFromBackup(dir / "kept"));
  EXPECT_FALSE(paths::isExcludedFromBackup(dir / "other"));
  EXPECT_FALSE(paths::isExcludedFromBackup(dir / "missing"));
}

}  // namespace
}  // namespace korva

namespace korva {
namespace {

// What randomLetters gives in a child forked now, read through a pipe.
std::string lettersOfAChild() {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  // The child leaves through _exit(), which skips the test program's exit handlers and does not
  // flush stdio buffers copied from the parent.
  if (child == 0) {
    const std::string letters = paths::randomLetters(16);
    const bool sent =
        ::write(pipe[1], letters.data(), letters.size()) == static_cast<ssize_t>(letters.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  char got[16] = {};
  // Sixteen bytes are below the size a pipe writes in one piece, so one read gets them all. The
  // parent has closed its write end, so a child that dies early gives end of file instead of a
  // hang.
  const bool read = child > 0 && ::read(pipe[0], got, sizeof got) == sizeof got;
  ::close(pipe[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return read ? std::string(got, sizeof got) : "no letters";
}

TEST(Paths, ForkedChildrenDrawNamesOfTheirOwn) {
  // Drawn here first, as a process that made a name before it forked.
  const std::string here = paths::randomLetters(16);
  // Both children start from copies of the same parent memory, so a generator that carried its
  // state across fork() would give both the same letters.
  const std::string first = lettersOfAChild();
  const std::string second = lettersOfAChild();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), paths::isRandomLetter)) << first;
  EXPECT_NE(first, second) << "two children drew the same names";
  EXPECT_NE(paths::randomLetters(16), first) << "the parent draws what its child drew";
  EXPECT_NE(here, first);
}

}  // namespace
}  // namespace korva
