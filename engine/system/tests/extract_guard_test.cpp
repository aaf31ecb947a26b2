#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"
#include "engine/system/CVUnpackFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/tests/bytes_read.h"
#include "engine/system/tests/swapped_work_folders.h"

namespace {

namespace fs = std::filesystem;
using _korva_vi::CVExtractGuard;
using _korva_vi::CVHeldSearch;
using _korva_vi::CVUnpackFolder;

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

// The lock is waited for only so long: held elsewhere it is given up after
// its patience, or at once when the waiter is told to go.
TEST(HeldSearch, ALockHeldElsewhereIsGivenUpInsteadOfWaitedForWithoutEnd) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVExtractGuard root;
  ASSERT_TRUE(root.OpenRoot(dir.path().string()));
  const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const std::atomic<int> going{0};
  EXPECT_FALSE(
      CVHeldSearch::Lock(root, "", CVHeldSearch::Patience([&] { return going != 0; })).Held());
  EXPECT_FALSE(CVHeldSearch::Lock(root, "").Held());
  ::close(other);
  EXPECT_TRUE(CVHeldSearch::Lock(root, "").Held());
}

// A copy takes exactly the size its open saw: a file that has grown or
// shrunk since, or never ends, is the source's fault and leaves nothing.
// In a work folder a name already taken is never written through.
TEST(ExtractGuard, ACopyTakesExactlyTheSizeItWasGiven) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVUnpackFolder work(dir.path().string() + "/", ".work-");
  ASSERT_TRUE(work.IsMade());
  const fs::path source = dir.path() / "source";
  std::ofstream(source, std::ios::binary) << std::string(3000, 'a');
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t size;
    CVExtractGuard::Fault fault;
  };
  for (const Case& c :
       {Case{"the size seen", source.string(), 3000, CVExtractGuard::Fault::kNone},
        Case{"grown since", source.string(), 2000, CVExtractGuard::Fault::kSource},
        Case{"shrunk since", source.string(), 4000, CVExtractGuard::Fault::kSource},
        Case{"never ends", "/proc/self/pagemap", 0, CVExtractGuard::Fault::kSource}}) {
    SCOPED_TRACE(c.what);
    const int from = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    const int copy = work.root().CopyIn(from, c.size, "copy", nullptr);
    ::close(from);
    EXPECT_EQ(work.root().fault(), c.fault);
    EXPECT_EQ(copy >= 0, c.fault == CVExtractGuard::Fault::kNone);
    if (copy >= 0) {
      struct stat st {};
      EXPECT_EQ(::fstat(copy, &st), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.size);
      ::close(copy);
    }
    EXPECT_EQ(work.root().Exists("copy"), copy >= 0);
    work.root().RemoveFile("copy");
  }
  // A hard link to a file elsewhere at the name: refused, the file unchanged.
  const fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "outside";
  const int found = work.root().OpenFolder("", false);
  ASSERT_GE(found, 0);
  ASSERT_EQ(::linkat(AT_FDCWD, outside.c_str(), found, "copy", 0), 0);
  ::close(found);
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_LT(work.root().CopyIn(from, 3000, "copy", nullptr), 0);
  ::close(from);
  EXPECT_EQ(work.root().fault(), CVExtractGuard::Fault::kTaken);
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "outside");
}

// A work folder is its descriptor: moved away and replaced by a link to
// another folder at any moment, its files are still written, read and
// moved out of the folder made, and at its end that folder is emptied and
// the link removed itself, never followed.
TEST(UnpackFolder, WhatStandsAtItsNameMeanwhileIsNeverFollowed) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path area = dir.path() / "area";
  fs::create_directories(area);
  korva_test::OutsideFolder outside(dir.path() / "outside");
  CVExtractGuard target;
  ASSERT_TRUE(target.OpenRoot(area.string()));
  struct Case {
    const char* what;
    CVUnpackFolder::Step step;
  };
  for (const Case& c : {Case{"after it is made", CVUnpackFolder::kMade},
                        Case{"before a move out", CVUnpackFolder::kMovingOut},
                        Case{"before its removal", CVUnpackFolder::kRemoving}}) {
    SCOPED_TRACE(c.what);
    korva_test::SwappedWorkFolders swapper(area, ".work-", c.step, outside.path());
    {
      CVUnpackFolder work(area.string() + "/", ".work-");
      ASSERT_TRUE(work.IsMade());
      for (const char* name : {"a.dat", "precious.txt"}) {
        const int fd = work.root().CreateFile(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ::close(fd);
      }
      const int fd = work.root().OpenFile("a.dat");
      EXPECT_EQ(CVHeldSearch::Digest(fd), "22af645d1859cb5ca6da0c484f1f37ea");
      ::close(fd);
      EXPECT_TRUE(target.MoveFrom(work.root(), "a.dat", "out/a.dat"));
    }
    EXPECT_TRUE(outside.Unchanged());
    EXPECT_TRUE(fs::is_regular_file(area / "out" / "a.dat"));
    ASSERT_EQ(swapper.moved().size(), 1u);
    EXPECT_TRUE(fs::is_empty(swapper.moved()[0])) << "emptied where it went";
    for (const auto& entry : fs::directory_iterator(area)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".work-", 0), std::string::npos)
          << entry.path();
    }
    fs::remove_all(area / "out");
    fs::remove(swapper.moved()[0]);
  }
}

// What a run that ended inside its work folder left goes at the next
// clean-up, without following the links in it. A work folder still in use
// stays, and so do a person's folders, files and links named like one, a
// name made to look like the engine's own included.
TEST(UnpackFolder, OnlyTheLeftoversOfEndedRunsGoAndNothingTheyLeadTo) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path area = dir.path() / "area";
  fs::create_directories(area);
  korva_test::OutsideFolder outside(dir.path() / "outside");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends inside its work folder: nothing after the folder is made runs.
    CVUnpackFolder work(area.string() + "/", ".work-");
    ::_exit(work.IsMade() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(area)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  const fs::path leftover = made[0];
  fs::create_directories(leftover / "deep");
  std::ofstream(leftover / "deep" / "left.dat") << "left";
  fs::create_directory_symlink(outside.path(), leftover / "deep" / "link");

  CVUnpackFolder live(area.string() + "/", ".work-");
  ASSERT_TRUE(live.IsMade());
  const int file = live.root().CreateFile("in-use.dat");
  ASSERT_GE(file, 0);
  ::close(file);
  fs::create_directories(area / ".work-a" / "deep");
  std::ofstream(area / ".work-a" / "deep" / "mine.txt") << "mine";
  fs::create_directories(area / ".work-abcdef.own-12345");
  std::ofstream(area / ".work-abcdef.own-12345" / "mine.txt") << "mine";
  fs::create_directory_symlink(outside.path(), area / ".work-b");
  fs::create_symlink(outside.path() / "precious.txt", area / ".work-c");
  std::ofstream(area / ".work-notes") << "notes";
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(area)) {
    if (entry.path() != leftover) before.push_back(entry.path().filename());
  }
  std::sort(before.begin(), before.end());

  CVUnpackFolder::RemoveLeftovers(area.string() + "/", ".work-");
  EXPECT_TRUE(outside.Unchanged());
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(area)) after.push_back(entry.path().filename());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(before.size(), 6u);
  EXPECT_TRUE(fs::exists(area / ".work-a" / "deep" / "mine.txt"));
  EXPECT_TRUE(fs::exists(area / ".work-abcdef.own-12345" / "mine.txt"));
  const int again = live.root().OpenFile("in-use.dat");
  EXPECT_GE(again, 0) << "the folder in use keeps what it holds";
  if (again >= 0) ::close(again);
}

// A child that makes a work folder in `area` and stops at its naming:
// killed there (kill), or held there until this object goes.
class MakerStoppedAtItsNaming {
 public:
  MakerStoppedAtItsNaming(const fs::path& area, bool kill) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_child = ::fork();
    if (m_child == 0) {
      korva_test::OnWorkFolderStep stop([&](CVUnpackFolder::Step step) {
        if (step != CVUnpackFolder::kNaming) return;
        if (::write(ready[1], "1", 1) == 1) ::pause();
        ::_exit(1);
      });
      CVUnpackFolder work(area.string() + "/", ".work-");
      ::_exit(2);
    }
    ::close(ready[1]);
    char byte = 0;
    m_stopped = m_child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (kill) End();
  }
  ~MakerStoppedAtItsNaming() { End(); }
  bool Stopped() const { return m_stopped; }
  void End() {
    if (m_child <= 0) return;
    ::kill(m_child, SIGKILL);
    int status = 0;
    ::waitpid(m_child, &status, 0);
    m_child = -1;
  }

 private:
  pid_t m_child = -1;
  bool m_stopped = false;
};

// A run killed while it made a work folder, before the folder had its
// final name, leaves it at its making name: the next clean-up takes it
// (empty, as it always is then, and held by nobody), and never one still
// being made, nor a person's folder with something in it named alike.
TEST(UnpackFolder, AFolderKilledInItsMakingGoesAtTheNextCleanUp) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path area = dir.path() / "area";
  fs::create_directories(area);
  {
    MakerStoppedAtItsNaming killed(area, true);
    ASSERT_TRUE(killed.Stopped());
  }
  MakerStoppedAtItsNaming live(area, false);
  ASSERT_TRUE(live.Stopped());
  const auto names = [&area] {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(area)) all.push_back(entry.path().filename());
    std::sort(all.begin(), all.end());
    return all;
  };
  ASSERT_EQ(names().size(), 2u) << "both left at their making names";
  fs::create_directories(area / ".work-abcdef.own-making");
  std::ofstream(area / ".work-abcdef.own-making" / "mine.txt") << "mine";

  CVUnpackFolder::RemoveLeftovers(area.string() + "/", ".work-");
  std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2u) << "the killed one gone, the one being made kept";
  EXPECT_TRUE(fs::exists(area / ".work-abcdef.own-making" / "mine.txt"));
  live.End();
  CVUnpackFolder::RemoveLeftovers(area.string() + "/", ".work-");
  EXPECT_EQ(names(), std::vector<std::string>{".work-abcdef.own-making"});
}

// Nothing larger than a package is read for a digest, and a digest stops
// after the chunk at which it is told to: a teardown never waits for a
// whole file.
TEST(HeldSearch, ADigestReadsNothingPastThePackageLimitAndStopsWhenTold) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_GT(korva_test::BytesRead(), 0u) << "reads are not counted here";
  const fs::path large = dir.path() / "large";
  std::ofstream(large, std::ios::binary) << "package";
  const std::function<bool()> stopped = [] { return false; };
  struct Case {
    const char* what;
    std::uint64_t size;
    std::function<bool()> going;
  };
  for (const Case& c : {Case{"a byte over the limit", CVHeldSearch::kLargestPackage + 1, nullptr},
                        Case{"at the limit, stopped", CVHeldSearch::kLargestPackage, stopped}}) {
    SCOPED_TRACE(c.what);
    fs::resize_file(large, c.size);  // sparse: cheap to make, slow to read whole
    const int fd = ::open(large.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::uint64_t before = korva_test::BytesRead();
    EXPECT_EQ(CVHeldSearch::Digest(fd, c.going), "");
    EXPECT_LE(korva_test::BytesRead() - before, 2u << 20) << "read";
    ::close(fd);
  }
}

// A patience spent, by its time or by a stop, waits no more; a lock that
// is free is still taken with it, so that a scan whose earlier step waited
// in vain goes on once the lock is let go.
TEST(HeldSearch, APatienceSpentStillTakesAFreeLock) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVExtractGuard root;
  ASSERT_TRUE(root.OpenRoot(dir.path().string()));
  const CVHeldSearch::Patience stopped([] { return false; });
  EXPECT_TRUE(stopped.Over());
  EXPECT_TRUE(CVHeldSearch::Lock(root, "", stopped).Held());
  const int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  EXPECT_FALSE(CVHeldSearch::Lock(root, "", stopped).Held());
  ::close(other);
  EXPECT_TRUE(CVHeldSearch::Lock(root, "", stopped).Held());
}

// A copy told to stop ends between two chunks, in the kernel or digested
// on the way, and leaves nothing; the stop is a fault of its own, neither
// the source's nor the writing's.
TEST(ExtractGuard, ACopyToldToStopEndsAndLeavesNothing) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVUnpackFolder work(dir.path().string() + "/", ".work-");
  ASSERT_TRUE(work.IsMade());
  const fs::path source = dir.path() / "source";
  std::ofstream(source, std::ios::binary) << "package";
  fs::resize_file(source, 1ull << 30);
  std::atomic<int> going{1};
  korva_test::OnWorkFolderStep stop([&](korva_test::OnWorkFolderStep::Step step) {
    if (step == CVUnpackFolder::kCopying) going = 0;
  });
  for (const bool digested : {false, true}) {
    SCOPED_TRACE(digested ? "digested on the way" : "in the kernel");
    going = 1;
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    std::string digest;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(work.root().CopyIn(from, 1ull << 30, "copy", digested ? &digest : nullptr,
                                 [&] { return going != 0; }),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ::close(from);
    EXPECT_EQ(work.root().fault(), CVExtractGuard::Fault::kStopped);
    EXPECT_FALSE(work.root().Exists("copy"));
    EXPECT_EQ(digest, "");
  }
}

// A removal "only while it is that file" takes the file only while its
// whole identity is as its open saw it: a file written again in place (the
// same inode), even to the same size, or with its modification time put
// back, stays, and so does another file put at the name; nothing is left
// beside it.
TEST(ExtractGuard, ARemovalByIdentityTakesOnlyTheFileAsItWasSeen) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVExtractGuard folder;
  ASSERT_TRUE(folder.OpenRoot(dir.path().string()));
  const fs::path file = dir.path() / "P.dat_svc";
  const auto write = [&](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const auto laterModified = [&](const struct stat& seen) {
    timespec times[2] = {seen.st_atim, seen.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const struct stat& seen)> change;  // empty: none
    const char* kept;                                     // what stays at the name; null: nothing
  };
  const std::vector<Case> cases = {
      {"unchanged", {}, nullptr},
      {"the same size written in place, modified later",
       [&](const struct stat& seen) {
         write(file, "newer");
         laterModified(seen);
       },
       "newer"},
      {"written in place to another size", [&](const struct stat&) { write(file, "newer!"); },
       "newer!"},
      {"the same size written in place, its modification time put back",
       [&](const struct stat& seen) {
         write(file, "newer");
         const timespec times[2] = {seen.st_atim, seen.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       "newer"},
      {"another file renamed over it",
       [&](const struct stat&) {
         write(dir.path() / "next", "newer");
         fs::rename(dir.path() / "next", file);
       },
       "newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(file, "older");
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    if (c.change) c.change(seen);
    const _korva_vi::CVFileIdentity identity = _korva_vi::CVFileIdentity::Of(seen);
    EXPECT_EQ(folder.RemoveFile("P.dat_svc", &identity), c.kept == nullptr);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, c.kept == nullptr ? std::vector<std::string>{}
                                      : std::vector<std::string>{"P.dat_svc"});
    if (c.kept != nullptr) {
      std::ifstream in(file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                c.kept);
    }
    fs::remove(file);
  }
  const _korva_vi::CVFileIdentity none;
  EXPECT_TRUE(folder.RemoveFile("P.dat_svc", &none)) << "nothing there: gone";
}

// A newer file renamed over the name while a removal by identity runs is
// never the file removed, wherever the rename falls.
TEST(ExtractGuard, ANewerFileRenamedInDuringARemovalStays) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  CVExtractGuard folder;
  ASSERT_TRUE(folder.OpenRoot(dir.path().string()));
  const fs::path file = dir.path() / "P.dat_svc", next = dir.path() / "next";
  int lost = 0, left = 0;
  for (int round = 0; round < 100; ++round) {
    std::ofstream(file) << "older";
    std::ofstream(next) << "newer";
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    const _korva_vi::CVFileIdentity identity = _korva_vi::CVFileIdentity::Of(seen);
    std::atomic<int> ready{0};
    std::thread renamer([&] {
      ++ready;
      while (ready.load() < 2) {
      }
      // Spread over the removal's steps from one round to the next.
      for (int spin = round % 40 * 25; spin > 0; --spin)
        std::atomic_signal_fence(std::memory_order_seq_cst);
      EXPECT_EQ(::rename(next.c_str(), file.c_str()), 0);
    });
    ++ready;
    while (ready.load() < 2) {
    }
    folder.RemoveFile("P.dat_svc", &identity);
    renamer.join();
    std::ifstream in(file);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) !=
        "newer") {
      ++lost;
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != file) ++left;
      fs::remove(entry.path());
    }
  }
  EXPECT_EQ(lost, 0) << "newer files removed unread";
  EXPECT_EQ(left, 0) << "files left beside the name";
}

// A guard that truncates (not only a work folder's) meets a hard link to a
// file outside its root at a name it writes: the outside file is neither
// truncated nor written, and the refusal is printed.
TEST(ExtractGuard, ATruncatingCreationGivesAFileWithASecondNameAFileOfItsOwn) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path name = dir.path() / "root" / "vmp" / "P.dat";
  fs::create_directories(dir.path() / "root" / "vmp");
  std::ofstream(dir.path() / "precious", std::ios::binary) << "PRECIOUS";
  fs::create_hard_link(dir.path() / "precious", name);
  CVExtractGuard root;
  ASSERT_TRUE(root.OpenRoot((dir.path() / "root").string()));
  testing::internal::CaptureStdout();
  const int fd = root.CreateFile("vmp/P.dat");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "file: vmp/P.dat had another name (a hard link); given a copy of its own, the other "
            "name left as it was\n");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "NEW", 3), 3);
  ::close(fd);
  const auto content = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(name), "NEW");
  EXPECT_EQ(content(dir.path() / "precious"), "PRECIOUS");
  EXPECT_EQ(fs::hard_link_count(name), 1u);
  // A file of one name there is truncated and written in place, no line.
  std::ofstream(name, std::ios::binary) << "old content";
  testing::internal::CaptureStdout();
  const int own = root.CreateFile("vmp/P.dat");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_GE(own, 0);
  struct stat st {};
  EXPECT_EQ(::fstat(own, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_nlink, 1u);
  ::close(own);
}

}  // namespace
