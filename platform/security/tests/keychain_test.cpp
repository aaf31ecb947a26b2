/*
 * Exercises the file-backed keychain: finding items, restarts, damaged files, links, and the turns
 * that threads and processes take on one store. Most tests work on a store in a folder named after
 * the test, and open new Keychain objects on the same path to see what really reached the file.
 * Where a failure can't be had by plain calls, a child process runs with one system call answering
 * zero, or another process holds the store's lock. Such children report through their exit status,
 * one bit for each failed check.
 */
#include "platform/security/keychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "platform/base/log.h"
#include "platform/base/tests/call_answers_zero.h"
#include "platform/security/tests/keychain_test_support.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

Keychain::Data bytes(std::string_view text) { return Keychain::Data(text.begin(), text.end()); }

// Gives each test its own store path. SetUp only names the path and creates nothing, so the first
// save has to make the folders. KORVA_HOME must be set, as a null from getenv can't become a path.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(std::getenv("KORVA_HOME")) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clearing at the start rather than the end also removes what an interrupted earlier run left
    // behind.
    fs::remove_all(folder_);
    file_ = folder_ / "Keychains" / "test.keychain";
  }

  // Binary mode keeps the comparison exact. A file that can't be opened reads as an empty string.
  static std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string fileBytes() const { return fileBytes(file_); }
  // A store holding one item, "service" = `value`.
  void saveOne(std::string_view value) {
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(Keychain(file_).save("service", "", bytes(value)));
  }
  // Every call on the store is refused with `reason` in its error and in the
  // log.
  void expectRefused(std::string_view reason) {
    Keychain keychain(file_);
    // The capture has to exist before the first call, since the lines those calls log are searched
    // at the end.
    log::CapturedLines lines;
    std::string error;
    EXPECT_FALSE(keychain.save("service", "", bytes("new"), &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_FALSE(keychain.load("service", "", &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_FALSE(keychain.remove("service", "", &error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    EXPECT_TRUE(lines.contains(reason));
  }

  fs::path folder_;
  fs::path file_;
};

TEST_F(KeychainTest, ItemsAreFoundByServiceAndAccountAndCanBeReplacedAndRemoved) {
  Keychain keychain(file_);
  EXPECT_FALSE(keychain.load("korvaMapSDKUUID", ""));

  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "", bytes("first")));
  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "other", bytes("second")));
  ASSERT_TRUE(keychain.save("korvaMapSDKSimulateIDFA", "", bytes("third")));
  // The same service and account as the first save, so this replaces that item and must leave the
  // other two alone.
  ASSERT_TRUE(keychain.save("korvaMapSDKUUID", "", bytes("replaced")));

  EXPECT_EQ(keychain.load("korvaMapSDKUUID", ""), bytes("replaced"));
  EXPECT_EQ(keychain.load("korvaMapSDKUUID", "other"), bytes("second"));
  EXPECT_EQ(keychain.load("korvaMapSDKSimulateIDFA", ""), bytes("third"));

  ASSERT_TRUE(keychain.remove("korvaMapSDKUUID", ""));
  EXPECT_FALSE(keychain.load("korvaMapSDKUUID", ""));
  EXPECT_EQ(keychain.load("korvaMapSDKUUID", "other"), bytes("second"));
  // Removing an item that was never stored counts as success.
  EXPECT_TRUE(keychain.remove("never-stored", ""));
}

TEST_F(KeychainTest, ItemsSurviveARestartInAFileOnlyTheOwnerCanRead) {
  // Zero bytes and 0xFF would be cut short or changed by a store that handled its data as text.
  Keychain::Data binary = {0, 1, 0xFF, 0, 'x'};
  {
    Keychain keychain(file_);
    ASSERT_TRUE(keychain.save("binary", "acct", binary));
    ASSERT_TRUE(keychain.save("empty", "acct", {}));
  }
  // A new object on the same file stands in for a restarted process: it can only know what was
  // written.
  Keychain restarted(file_);
  EXPECT_EQ(restarted.load("binary", "acct"), binary);
  // An empty item is still an item: load must answer empty data, not nothing.
  EXPECT_EQ(restarted.load("empty", "acct"), Keychain::Data{});

  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
  // owner alone. The folder below needs 0700, as a folder can't be entered without its execute
  // bit.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Once the saves are done, only the store and its lock may remain; a leftover temporary would
  // fail here.
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    EXPECT_EQ(entry.path().string().find(".XXXXXX"), std::string::npos);
    EXPECT_TRUE(entry.path() == file_ || entry.path().extension() == ".lock") << entry.path();
  }
}

TEST_F(KeychainTest, ADamagedStoreIsReportedAndNeverOverwritten) {
  {
    Keychain keychain(file_);
    ASSERT_TRUE(keychain.save("service", "", bytes("value")));
  }
  std::string good = fileBytes();
  // One byte short, one byte too many, and text that was never a store. The first two show that
  // the length of the content is checked, not just its beginning.
  for (std::string damaged : {good.substr(0, good.size() - 1), good + "x", std::string("junk")}) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << damaged;
    Keychain keychain(file_);
    std::string error;
    EXPECT_FALSE(keychain.load("service", "", &error));
    EXPECT_NE(error.find("damaged"), std::string::npos);
    EXPECT_FALSE(keychain.save("service", "", bytes("new"), &error));
    EXPECT_FALSE(keychain.remove("service", "", &error));
    // Neither the refused save nor the refused remove may touch the file, or whatever could still
    // be recovered from it would be lost.
    EXPECT_EQ(fileBytes(), damaged);
  }
}

TEST_F(KeychainTest, ConcurrentSavesFromManyThreadsLoseNoItem) {
  // 6 threads with 15 items each make 90 items. A save replaces the whole file, so two that
  // overlapped would each write back a store lacking the other's item.
  constexpr int kThreads = 6, kItems = 15;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Separate objects on one file: the calls take turns whatever object
      // they go through.
      threads.emplace_back([this, t] {
        Keychain keychain(file_);
        for (int i = 0; i < kItems; ++i) {
          // Thread 2 stores "6" under "s2" and "3". The result isn't checked here; a save that
          // failed shows up as a missing item in the loads below.
          keychain.save("s" + std::to_string(t), std::to_string(i), bytes(std::to_string(t * i)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  Keychain keychain(file_);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kItems; ++i) {
      EXPECT_EQ(keychain.load("s" + std::to_string(t), std::to_string(i)),
                bytes(std::to_string(t * i)));
    }
  }
}

// Where the file lock does not keep the threads of one process apart (a
// volume that locks per process: here flock answers 0 and does nothing),
// two threads saving at once still lose no item and no save fails.
TEST_F(KeychainTest, ThreadsTakeTurnsWhereTheFileLockDoesNotOrderThem) {
#if defined(__x86_64__)
  constexpr int kItems = 150;
  // The function's result comes back as the child's status. Its bits add up: 3 means that a save
  // failed and that items were lost.
  const int status = korva_test::InChildWhereCallAnswersZero(
      __NR_flock,
      [this] {
        bool saved = true;
        auto saveAll = [&](const std::string& service) {
          Keychain keychain(file_);
          for (int i = 0; i < kItems; ++i) {
            if (!keychain.save(service, std::to_string(i), bytes(service))) saved = false;
          }
        };
        // One saver runs on a new thread and one on this thread, so they overlap. They use
        // different services, so neither has a reason to replace an item of the other; all 300
        // must be there afterwards.
        std::thread other(saveAll, "a");
        saveAll("b");
        other.join();
        int lost = 0;
        Keychain keychain(file_);
        for (const std::string service : {"a", "b"}) {
          for (int i = 0; i < kItems; ++i) {
            if (keychain.load(service, std::to_string(i)) != bytes(service)) ++lost;
          }
        }
        return (saved ? 0 : 1) | (lost == 0 ? 0 : 2);
      },
      std::chrono::seconds(120));
  // Checked first, because without the filter the status says nothing about the keychain.
  ASSERT_NE(status, 98) << "no seccomp filter could be set";
  EXPECT_EQ(status, 0) << "1: a save failed, 2: items lost, 97: still saving";
#else
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

// A write that takes nothing (write answers 0) fails the save at once: it
// does not spin holding the lock, the store keeps its items and the next
// caller gets the lock.
TEST_F(KeychainTest, AWriteThatTakesNothingFailsTheSaveAndGivesUpTheLock) {
#if defined(__x86_64__)
  // The item has to be stored before the child starts, as no write can succeed in there.
  saveOne("value");
  const fs::path lock = file_.string() + ".lock";
  const int status = korva_test::InChildWhereCallAnswersZero(
      __NR_write,
      [&] {
        Keychain keychain(file_);
        std::string error;
        // Each check has its own bit, so one status names every failure: 5 is 1 + 4, a save that
        // went through and a lock still held.
        int failed = keychain.save("service", "", bytes("new"), &error) ? 1 : 0;
        if (error.empty()) failed |= 2;
        // flock locks belong to the open file, not the process, so a fresh open conflicts even
        // with a lock this same process still holds. LOCK_NB makes that show at once instead of
        // waiting.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) failed |= 4;
        // Closing gives the probe's own lock back; the load below needs it.
        if (fd >= 0) ::close(fd);
        if (keychain.load("service", "") != bytes("value")) failed |= 8;
        return failed;
      },
      std::chrono::seconds(30));
  ASSERT_NE(status, 98) << "no seccomp filter could be set";
  EXPECT_EQ(status, 0) << "1: saved, 2: no error, 4: the lock is held, 8: the item changed, "
                          "97: still saving";
  EXPECT_EQ(Keychain(file_).load("service", ""), bytes("value"));
  EXPECT_EQ(fs::exists(file_.string() + ".new"), false) << "the temporary is gone";
#else
  GTEST_SKIP() << "the filter is written for x86-64";
#endif
}

TEST_F(KeychainTest, TheSharedKeychainLivesUnderKorvaHome) {
  fs::path home = std::getenv("KORVA_HOME");
  EXPECT_EQ(Keychain::shared().file(), home / "Library" / "Keychains" / "korva.keychain");
  ASSERT_TRUE(Keychain::shared().save("korvaMapSDKUUID", "", bytes("shared")));
  // A separate object opened on the same path must find the item, which shows that it reached the
  // file.
  EXPECT_EQ(Keychain(Keychain::shared().file()).load("korvaMapSDKUUID", ""), bytes("shared"));
}

TEST_F(KeychainTest, ALinkInPlaceOfTheLockOrTheStoreIsNeverFollowed) {
  struct Case {
    const char* name;  // after the store's name: the name that becomes a link
    bool targetExists;
    // Else the link itself is cleared away and the save goes on: only the
    // temporary's name, which the lock's holder alone writes.
    bool refused;
  };
  // A dangling link matters because opening it with creation would make a file at its target; a
  // link to an existing store matters because a load would quietly succeed through it.
  const Case cases[] = {
      {".lock", false, true}, {".lock", true, true},  {"", false, true},
      {"", true, true},       {".new", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.targetExists ? " to a file" : " dangling"));
    // Each case leaves its link behind, so the next one starts from an empty folder.
    fs::remove_all(folder_);
    saveOne("value");
    const std::string stored = fileBytes();
    const fs::path target = folder_ / "outside";
    // An existing target is a store of its own, which a load through the link
    // would answer from.
    if (c.targetExists) fs::copy_file(file_, target);
    const fs::path name = file_.string() + c.name;
    // The store has to give up its name before a link can take it. Removing a name that doesn't
    // exist, as with the temporary after a finished save, does no harm.
    fs::remove(name);
    fs::create_symlink(target, name);
    if (c.refused) {
      expectRefused("is a link");
      EXPECT_TRUE(fs::is_symlink(name));
      // With an empty suffix the store's own name is now the link, so there are no original bytes
      // left to compare under it.
      if (c.name[0] != '\0') {
        EXPECT_EQ(fileBytes(), stored);
      }
    } else {
      EXPECT_TRUE(Keychain(file_).save("service", "", bytes("new")));
      EXPECT_EQ(Keychain(file_).load("service", ""), bytes("new"));
      EXPECT_FALSE(fs::is_symlink(name));
    }
    // A dangling target must not have been created, and an existing one must neither vanish nor
    // change.
    EXPECT_EQ(fs::exists(target), c.targetExists);
    if (c.targetExists) {
      EXPECT_EQ(fileBytes(target), stored);
    }
  }
}

TEST_F(KeychainTest, AFolderThatIsALinkIsRefusedAndWhatItPointsAtIsLeftAsItWas) {
  // A folder outside, open to others, holding a store of its own.
  const fs::path outside = folder_ / "outside";
  // This creates only the "outside" folder, so the name "Keychains" is still free for the link
  // made below.
  ASSERT_TRUE(Keychain(outside / file_.filename()).save("service", "", bytes("outside")));
  // Looser than the 0700 a keychain gives its folder, so a call that tightened the mode through
  // the link would be noticed.
  ASSERT_EQ(::chmod(outside.c_str(), 0755), 0);
  const std::string stored = fileBytes(outside / file_.filename());
  std::set<fs::path> before;
  // The names are kept to catch a lock or a temporary file created through the link.
  for (const auto& entry : fs::directory_iterator(outside)) before.insert(entry.path());
  fs::create_symlink(outside, file_.parent_path());

  expectRefused("is a link");
  EXPECT_EQ(fileBytes(outside / file_.filename()), stored);

  struct stat info {};
  ASSERT_EQ(::stat(outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::set<fs::path> after;
  for (const auto& entry : fs::directory_iterator(outside)) after.insert(entry.path());
  EXPECT_EQ(after, before);
}

// A second name made elsewhere on the volume (a snapshot of the home made
// with hard links): the store is only ever replaced by a rename and the lock
// never written, so every call works and the other name keeps its content.
TEST_F(KeychainTest, AStoreOrLockWithASecondNameWorksAndTheOtherNameKeepsItsContent) {
  for (const char* suffix : {"", ".lock"}) {
    SCOPED_TRACE(std::string("a second name of the store") + suffix);
    fs::remove_all(folder_);
    saveOne("value");
    const fs::path name = file_.string() + suffix;
    const fs::path other = folder_ / "snapshot";
    // The two cases are linked in opposite directions: the store gets a second name, while the
    // lock is removed first and its name then given to the snapshot's file.
    if (*suffix != 0) {
      // A lock that a snapshot holds with content of its own.
      fs::remove(name);
      std::ofstream(other, std::ios::binary) << "SNAPSHOT";
      fs::create_hard_link(other, name);
    } else {
      fs::create_hard_link(name, other);
    }
    const std::string otherBytes = fileBytes(other);

    Keychain keychain(file_);
    log::CapturedLines lines;
    std::string error;
    EXPECT_EQ(keychain.load("service", "", &error), bytes("value")) << error;
    EXPECT_TRUE(keychain.save("service", "", bytes("new"), &error)) << error;
    EXPECT_EQ(keychain.load("service", "", &error), bytes("new")) << error;
    EXPECT_TRUE(keychain.remove("service", "", &error)) << error;
    EXPECT_FALSE(keychain.load("service", "", &error));
    // A missing item leaves the error empty, which sets it apart from a call that was refused.
    EXPECT_EQ(error, "");
    EXPECT_FALSE(lines.contains("link"));
    // A rename gives the store's name to a new file, and the old content lives on under the other
    // name. Writing in place would change both.
    EXPECT_EQ(fileBytes(other), otherBytes);
  }
}

TEST_F(KeychainTest, ALockHeldElsewhereFailsEachCallWithinTheWaitAndLosesNothing) {
  using std::chrono::steady_clock;
  saveOne("value");
  {
    // The 30 seconds outlast the longest wait accepted below, so the lock can't come free while
    // the save is being timed.
    keychain_test::LockHeldElsewhere holder(file_, std::chrono::seconds(30));
    ASSERT_TRUE(holder.held());
    Keychain keychain(file_);
    std::string error;
    const auto start = steady_clock::now();
    EXPECT_FALSE(keychain.save("service", "", bytes("new"), &error));
    const auto waited = steady_clock::now() - start;
    // The lower bound shows that the call kept waiting rather than failing at once, the upper one
    // that it gives up in the end.
    EXPECT_GE(waited, std::chrono::seconds(4));
    EXPECT_LE(waited, std::chrono::seconds(10));
    EXPECT_NE(error.find("locked by another user"), std::string::npos) << error;

    // A shorter wait, to keep the test short: every call gives up alike.
    Keychain brief(file_, std::chrono::milliseconds(200));
    EXPECT_FALSE(brief.load("service", "", &error));
    EXPECT_NE(error.find("locked by another user"), std::string::npos) << error;
    EXPECT_FALSE(brief.remove("service", "", &error));
    EXPECT_NE(error.find("locked by another user"), std::string::npos) << error;
  }
  // The holder has gone out of scope and its process was killed, which frees the lock, so the same
  // calls now work.
  Keychain keychain(file_);
  EXPECT_EQ(keychain.load("service", ""), bytes("value"));
  EXPECT_TRUE(keychain.save("service", "", bytes("new")));
  EXPECT_EQ(keychain.load("service", ""), bytes("new"));
}

// A call that waits behind a thread of this process says so, and waits for
// that store alone; a child forked meanwhile has no such thread and works.
TEST_F(KeychainTest, AThreadsTurnHoldsBackOnlyItsStoreInThisProcessAndNoForkedChild) {
  saveOne("value");
  // Held in an optional so that the lock can be released in the middle of the test.
  std::optional<keychain_test::LockHeldElsewhere> holder(std::in_place, file_,
                                                         std::chrono::seconds(60));
  ASSERT_TRUE(holder->held());
  // Waits for the other process's lock, holding this process's turn.
  bool waiterSaved = false;
  std::thread waiter([&] {
    waiterSaved = Keychain(file_, std::chrono::seconds(60)).save("waiter", "", bytes("w"));
  });
  std::string error;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The waiter may not have started yet. Until it has the turn, these 20 ms calls run into the
  // other process's lock and report that instead, so the loop repeats until the message changes or
  // 20 seconds have passed.
  while (error.find("another thread of this process") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    Keychain(file_, std::chrono::milliseconds(20)).load("service", "", &error);
  }
  EXPECT_NE(error.find("in use by another thread of this process"), std::string::npos) << error;
  EXPECT_EQ(error.find("another user"), std::string::npos) << error;

  const fs::path other = folder_ / "Keychains" / "other.keychain";
  // 500 ms is far less than the waiter may hold its turn, so this passes only if the other store
  // doesn't wait for it.
  EXPECT_TRUE(Keychain(other, std::chrono::milliseconds(500)).save("other", "", bytes("o"), &error))
      << error;

  // fork copies memory but only the calling thread, so the child sees the waiter's turn as taken
  // with nobody there to give it back.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child still has to wait for the real file lock; its 4 seconds must last until the parent
    // releases the holder below.
    Keychain keychain(file_, std::chrono::seconds(4));
    const bool ok =
        keychain.save("child", "", bytes("c")) && keychain.load("child", "") == bytes("c");
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // This has to come before the join: the waiter can't finish while the lock is held. It also lets
  // the child go on, and the two then compete for the file.
  holder.reset();
  waiter.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's call failed";
  EXPECT_TRUE(waiterSaved);
  Keychain keychain(file_);
  // All three items must be there, whichever of the two saved first.
  EXPECT_EQ(keychain.load("child", ""), bytes("c"));
  EXPECT_EQ(keychain.load("waiter", ""), bytes("w"));
  EXPECT_EQ(keychain.load("service", ""), bytes("value"));
}

}  // namespace
}  // namespace korva
