// The data folder's lock: one writing process at a time on the offline
// directory, whatever happens to its lock file, and what stands in its way
// named for what it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/config/CQVDCUserdat.h"
#include "engine/config/DataFolderLock.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/config/tests/records_support.h"
#include "platform/base/tests/children_at_once.h"
#include "tools/file-faults/file_faults.h"

using namespace _korva_vi;

namespace config_test {
namespace {

class DataFolder : public RecordsFolder {
 protected:
  // A records file holding the one record of `id`, saved by a change.
  void SaveOne(int id) {
    LoadNone();
    ASSERT_TRUE(list.Change([&](CQVDCUserdatList& l) {
                      l.records.Add(Waiting(id));
                      return true;
                    })
                    .saved);
  }
};

// The lock file removed (as a clean-up of "*.lock" files would) and made
// again, again and again, while two processes each add their records: no
// acknowledged record is lost, whether the folder carries the writers'
// marks or refuses them (as some network file systems do; emulated), in
// which case each writer says so once and the writers take turns where no
// clean-up of "*.lock" files reaches.
TEST_F(DataFolder, ALockFileRemovedWhileHeldNeverGivesTwoWriters) {
  constexpr int kEach = 60;
  const std::string lockFile = Path("vmp/DVUserdat.lock").string();
  const std::string stop = Path("stop").string();
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the folder refuses the marks" : "the folder carries the marks");
    fs::remove_all(Path("vmp"));
    for (const char* name : {"stop", "stop0", "stop1"}) fs::remove(Path(name));
    LoadNone();
    file_faults::plan().ofdLocksRefused = refused;
    const std::vector<int> codes = korva_test::ChildrenAtOnce(3, [&](int child) {
      if (child == 2) {
        // Removes the lock file every 0.5 ms until both writers are done.
        while (::access(stop.c_str(), F_OK) != 0) {
          ::unlink(lockFile.c_str());
          ::usleep(500);
        }
        return 0;
      }
      // Its lines go to a file the parent reads.
      const std::string out = Path("lines" + std::to_string(child)).string();
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0) return 10;
      CQVDCUserdat records;
      records.Init(Root(), Config());
      std::ofstream acknowledged(Path("ack" + std::to_string(child)).string());
      for (int i = 0; i < kEach; ++i) {
        const int id = (child + 1) * 1000 + i;
        if (records
                .Change([&](CQVDCUserdatList& l) {
                  l.records.Add(Waiting(id));
                  return true;
                })
                .saved) {
          acknowledged << id << std::endl;
        }
      }
      acknowledged.close();
      std::fflush(stdout);
      std::ofstream(stop + std::to_string(child)).put('x');
      if (::access((stop + "0").c_str(), F_OK) == 0 && ::access((stop + "1").c_str(), F_OK) == 0) {
        std::ofstream(stop).put('x');
      }
      return 0;
    });
    file_faults::plan().ofdLocksRefused = false;
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    CQVDCUserdat disk;
    ASSERT_EQ(disk.Init(Root(), Config()), 1);
    std::set<int> saved;
    const auto records = disk.Snapshot();
    for (int i = 0; i < records->records.GetSize(); ++i) {
      saved.insert(records->records[i].local.cityId);
    }
    int acknowledged = 0, lost = 0;
    for (int child = 0; child < 2; ++child) {
      std::ifstream in(Path("ack" + std::to_string(child)).string());
      for (int id = 0; in >> id;) {
        ++acknowledged;
        if (saved.count(id) == 0) ++lost;
      }
      const std::string lines = Read("lines" + std::to_string(child));
      const std::string said = "takes no open-file-description lock (Invalid argument)";
      const std::size_t at = lines.find(said);
      if (refused) {
        EXPECT_NE(at, std::string::npos) << lines;
        EXPECT_EQ(lines.find(said, at + 1), std::string::npos) << "said more than once: " << lines;
      } else {
        EXPECT_EQ(at, std::string::npos) << lines;
      }
    }
    // Under removals this hostile a change may find its lock file gone and
    // take it again, or meet the other's mark (or turn) and wait; what is
    // acknowledged is kept.
    EXPECT_GT(acknowledged, 0);
    EXPECT_EQ(lost, 0) << "of " << acknowledged << " acknowledged records";
  }
}

// The data folder is the user's own: one open to others (as earlier builds
// made it) is made private at the start, with a line, and so is the lock
// file; a folder made for the data is private from the start.
TEST_F(DataFolder, TheDataFolderAndItsLockFileAreTheUsersOwn) {
  fs::create_directories(Path("vmp"));
  Write("vmp/DVUserdat.lock", std::string());
  fs::permissions(Path("vmp"), static_cast<fs::perms>(0755));
  fs::permissions(Path("vmp/DVUserdat.lock"), static_cast<fs::perms>(0644));
  testing::internal::CaptureStdout();
  LoadNone();
  const std::string lines = testing::internal::GetCapturedStdout();
  const auto mode = [this](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode("vmp"), 0700u);
  EXPECT_EQ(mode("vmp/DVUserdat.lock"), 0600u);
  EXPECT_NE(lines.find("vmp/ was open to others (mode 0755); made private (0700)"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("DVUserdat.lock was open to others (mode 0644); made private (0600)"),
            std::string::npos)
      << lines;
  // Made afresh: private, and a lock file made private too.
  fs::remove_all(Path("vmp"));
  DataFolderLock::MakePrivate(Dir() + "made/vmp/");
  EXPECT_EQ(mode("made/vmp"), 0700u);
  fs::create_directories(Path("made/vmp/h"));
  CQVDCUserdat made;
  made.Init(Dir() + "made/vmp/h/", Config());
  EXPECT_TRUE(made.Change([](CQVDCUserdatList& l) {
                    l.records.Add(Waiting(7));
                    return true;
                  })
                  .saved);
  EXPECT_EQ(mode("made/vmp/DVUserdat.lock"), 0600u);
  EXPECT_FALSE(Exists("made/vmp/DVUserdat.writers")) << "turns taken where the marks work";
}

// Another program's lock on the data folder is no writer's mark: a change
// goes on at once, and a line names the lock and, where the kernel tells,
// its holder. One that covers the writers' marks (a lock of the whole
// folder) makes the writers take turns as well, and says so.
TEST_F(DataFolder, AnotherProgramsLockOnTheFolderIsNamedAndNeverWaitedFor) {
  struct Case {
    const char* what;
    int command;    // F_SETLK (classic POSIX) or F_OFD_SETLK
    off_t length;   // from byte 0; 0: the whole folder
    bool namesPid;  // the kernel names the holder of a classic lock
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a classic read lock of byte 0", F_SETLK, 1, true,
       "carries a read lock (classic POSIX) on byte 0 held by pid "},
      {"a read lock of the whole folder", F_OFD_SETLK, 0, false,
       "cannot show the writers' marks past a read lock (of an open file description) from byte "
       "0 to the end, whose holder the kernel does not name"},
  };
  SaveOne(131);
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int held[2];
    int release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int folder = ::open(Path("vmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = c.length;
      if (folder < 0 || ::fcntl(folder, c.command, &lock) != 0) ::_exit(1);
      if (::write(held[1], "x", 1) != 1) ::_exit(2);
      pollfd wait{release[0], POLLIN, 0};
      ::poll(&wait, 1, 15000);
      ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    testing::internal::CaptureStdout();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(list.Change([](CQVDCUserdatList& l) {
                      ++l.GetAt(131)->local.fetched;
                      return true;
                    })
                    .saved);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "waited for it as for a writer";
    EXPECT_NE(lines.find(c.said), std::string::npos) << lines;
    if (c.namesPid) {
      EXPECT_NE(lines.find("pid " + std::to_string(holder) + " ("), std::string::npos) << lines;
    }
    EXPECT_EQ(lines.find("another process"), std::string::npos) << lines;
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
  }
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0));
}

// What stands at the lock's name and is no plain file is named for what
// it is, and no other process is blamed; the records still load.
TEST_F(DataFolder, SomethingElseAtTheLocksNameIsNamedInTheLine) {
  SaveOne(131);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a link", [this](const fs::path& at) { fs::create_symlink(Path("elsewhere"), at); }},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(300));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = Path("vmp/DVUserdat.lock");
    fs::remove_all(at);
    c.make(at);
    ASSERT_EQ(list.Init(Root(), Config()), 1);
    EXPECT_TRUE(list.Find(131)) << "the records load without the lock";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(list.Change([](CQVDCUserdatList&) { return true; }).saved);
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_NE(lines.find(std::string(c.what) + " stands at"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("another process"), std::string::npos) << lines;
  }
  fs::remove_all(Path("vmp/DVUserdat.lock"));
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0));
}

// Another process holds the data folder at the start: the records load at
// once all the same; a change waits for it, and only after a real wait is
// another process named, with its pid and program; once it lets go, the
// change goes through.
TEST_F(DataFolder, TheLockHeldElsewhereAtTheStartDelaysOnlyChanges) {
  SaveOne(131);
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(Path("vmp/DVUserdat.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char byte = 'x';
    if (::write(held[1], &byte, 1) != 1) ::_exit(2);
    // Let go when told, or after 15 s.
    pollfd wait{release[0], POLLIN, 0};
    ::poll(&wait, 1, 15000);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  // The load never waits for the lock, whose wait is 10 s here: the bound
  // only tells a load that did from one that did not.
  const auto loading = std::chrono::steady_clock::now();
  ASSERT_EQ(list.Init(Root(), Config()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - loading, std::chrono::seconds(5))
      << "the load waited for the data folder";
  EXPECT_TRUE(list.Loaded());
  EXPECT_TRUE(list.Find(131));
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(300));
  testing::internal::CaptureStdout();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(list.Change([](CQVDCUserdatList&) { return true; }).saved);
  const auto waited = std::chrono::steady_clock::now() - before;
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_NE(lines.find("another process holds"), std::string::npos) << lines;
  // Its holder, named from the kernel's list of locks; it set no writer's
  // mark beside its flock.
  EXPECT_NE(lines.find("(pid " + std::to_string(holder) + " ("), std::string::npos) << lines;
  EXPECT_NE(lines.find("sets no writer's mark: no writer of this app"), std::string::npos) << lines;
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  DataFolderLock::SetWaitForTesting(std::chrono::milliseconds(0));
  EXPECT_TRUE(list.Change([](CQVDCUserdatList& l) {
                    l.GetAt(131)->local.fetched = 9;
                    return true;
                  })
                  .saved);
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace config_test
