// The children that KilledAt and CutAt run work in: forked only from a
// process of one thread, killed at the Nth operation, waited for within a
// bound, and a cut that cannot put the disk back fails the test.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/file-faults/file_faults.h"
#include "tools/file-faults/tests/seam_fixture.h"

namespace seam_test {
namespace {

class Children : public SeamTest {
 protected:
  // A work of three operations: made, written, moved to `moved`.
  std::function<void()> Three() {
    return [this] {
      const int fd = ::open(Path("root/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (::write(fd, "data", 4) != 4) ::_exit(3);
      ::rename(Path("root/f").c_str(), Path("root/moved").c_str());
      ::_exit(0);
    };
  }
};

// Killed at its second operation, the work writes nothing, and never
// gets to its third.
TEST_F(Children, AKillAtTheNthOperationEndsTheWorkThere) {
  fs::create_directories(Path("root"));
  EXPECT_TRUE(file_faults::KilledAt(2, Three()));
  EXPECT_TRUE(fs::exists(Path("root/f")));
  EXPECT_EQ(fs::file_size(Path("root/f")), 0u);
  EXPECT_FALSE(fs::exists(Path("root/moved")));
  EXPECT_FALSE(file_faults::KilledAt(4, Three())) << "three operations, none killed";
  EXPECT_TRUE(fs::exists(Path("root/moved")));
}

// Another thread in the calling process: nothing is forked, and the test
// is told why.
TEST_F(Children, AProcessOfMoreThanOneThreadForksNothing) {
  fs::create_directories(Path("root"));
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  std::thread other([&] {
    std::unique_lock<std::mutex> hold(lock);
    cv.wait(hold, [&] { return done; });
  });
  bool killed = true, cut = true;
  EXPECT_NONFATAL_FAILURE(killed = file_faults::KilledAt(1, Three()), "one thread to fork");
  EXPECT_NONFATAL_FAILURE(cut = file_faults::CutAt(1, Path("root"), Three()), "one thread to fork");
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  cv.notify_one();
  other.join();
  EXPECT_FALSE(killed);
  EXPECT_FALSE(cut);
  EXPECT_FALSE(fs::exists(Path("root/f"))) << "the work ran";
  EXPECT_EQ(file_faults::Threads(), 1u);
}

// A child that never reaches its Nth operation nor ends is killed at the
// bound, and the test fails; nothing of it is left running.
TEST_F(Children, AChildThatDoesNotEndIsKilledAtTheBound) {
  fs::create_directories(Path("root"));
  file_faults::plan().childBound = std::chrono::seconds(1);
  const auto hang = [] {
    for (;;) ::pause();
  };
  const auto note = [this] { std::ofstream(Path("pid")) << ::getpid(); };
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "CutAt" : "KilledAt");
    bool ended = true;
    EXPECT_NONFATAL_FAILURE(ended = cut ? file_faults::CutAt(1, Path("root"), hang, note)
                                        : file_faults::KilledAt(1, hang, note),
                            "did not end within 1 s");
    EXPECT_FALSE(ended);
    pid_t child = 0;
    std::ifstream(Path("pid")) >> child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), -1) << "the child lives on";
    EXPECT_EQ(errno, ESRCH);
  }
}

// A cut that wants back a file the work moved out of the root cannot put
// the disk back: the test fails rather than see a state no disk holds.
TEST_F(Children, ACutThatCannotPutTheDiskBackFailsTheTest) {
  Make({{"root/f", {"data", 0}}, {"out/", {}}});
  bool cut = true;
  EXPECT_NONFATAL_FAILURE(
      cut = file_faults::CutAt(2, Path("root"),
                               [this] {
                                 ::rename(Path("root/f").c_str(), Path("out/f").c_str());
                                 ::close(::open(Path("root").c_str(), O_RDONLY | O_DIRECTORY));
                               }),
      "could not record or put the disk back");
  EXPECT_FALSE(cut);
  bool refused = true;
  EXPECT_NONFATAL_FAILURE(refused = file_faults::CutAt(1, Path("root/f"), [] {}), "is no folder");
  EXPECT_FALSE(refused);
}

// The steps between the points a crash can happen at: a read or an open
// that makes nothing changes nothing, a sync only syncs, and a removal the
// seam never counts still changes the step it falls in. A test that passes
// over a kill whose step changed nothing relies on this.
TEST_F(Children, TheStepsSayWhatTheDiskWentThroughBetweenTwoOperations) {
  fs::create_directories(Path("root/empty"));
  std::ofstream(Path("root/old")) << "old";
  char byte = 0;
  file_faults::plan().noteSteps = true;
  file_faults::Arm(0);
  const int old = ::open(Path("root/old").c_str(), O_RDONLY | O_CLOEXEC);                 // 1
  EXPECT_EQ(::read(old, &byte, 1), 1);                                                    // 2
  const int made = ::open(Path("root/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);  // 3
  EXPECT_EQ(::write(made, "data", 4), 4);                                                 // 4
  EXPECT_EQ(::fsync(made), 0);                                                            // 5
  EXPECT_EQ(::rmdir(Path("root/empty").c_str()), 0);                           // uncounted
  EXPECT_EQ(::pread(old, &byte, 1, 0), 1);                                     // 6
  EXPECT_EQ(::rename(Path("root/f").c_str(), Path("root/moved").c_str()), 0);  // 7
  EXPECT_EQ(::pread(old, &byte, 1, 0), 1);                                     // 8
  const long count = file_faults::Disarm();
  file_faults::plan().noteSteps = false;
  ::close(old);
  ::close(made);
  ASSERT_EQ(count, 8);
  const std::vector<file_faults::Step> steps = file_faults::Steps();
  ASSERT_EQ(steps.size(), 8u);
  const std::vector<std::pair<bool, bool>> expected = {
      {true, false},   // where counting began
      {false, false},  // the read-only open
      {false, false},  // the read
      {true, false},   // the open that creates
      {true, false},   // the write
      {true, true},    // the sync, then the uncounted removal
      {false, false},  // the read at an offset
      {true, false},   // the move
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE("the step before operation " + std::to_string(k + 1));
    EXPECT_EQ(steps[k].changed, expected[k].first);
    EXPECT_EQ(steps[k].synced, expected[k].second);
  }
  // A run that counts nothing leaves no steps of the run before.
  file_faults::plan().noteSteps = true;
  file_faults::Arm(0);
  file_faults::Disarm();
  file_faults::plan().noteSteps = false;
  EXPECT_TRUE(file_faults::Steps().empty());
}

}  // namespace
}  // namespace seam_test
