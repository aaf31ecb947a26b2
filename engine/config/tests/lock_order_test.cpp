// The two file locks of the offline data in the lock order the test build
// checks (engine/base/lock_ranks.h): the holds' lock and the data folder's
// lock are ranked like the mutexes around them, so taking one out of order
// stops the program instead of waiting for another thread or process.
#include <gtest/gtest.h>

#include "engine/base/CVMutex.h"
#include "engine/base/lock_ranks.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/system/CVExtractGuard.h"
#include "engine/system/CVHeldSearch.h"

using namespace _korva_vi;

namespace config_test {
namespace {

class LockOrder : public ConfigFiles {
 protected:
  void SetUp() override {
    if (!lock_ranks::Checked()) GTEST_SKIP() << "built without KORVA_LOCK_RANKS";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ConfigFiles::SetUp();
    fs::create_directories(Path("vmp"));
    records.Init(Dir() + "vmp/h/", Dir() + "cfg/");
    ASSERT_TRUE(records.Loaded());
    ASSERT_TRUE(area.OpenRoot(Path("vmp").string()));
  }
  void TearDown() override {
    if (lock_ranks::Checked()) EXPECT_EQ(lock_ranks::Highest(), 0) << "a lock left recorded";
  }

  CQVDCUserdat records;
  CVExtractGuard area;
};

TEST_F(LockOrder, TheHoldsThenTheRecordsThenTheDataFolderPass) {
  {
    const CVHeldSearch::Lock holds(area, "");
    ASSERT_TRUE(holds.Held());
    const DataFolderLock::Guard held(records.DataFolder());
    ASSERT_TRUE(held.Held());
    {
      // A step that needs the folder across several saves nests it.
      const DataFolderLock::Guard again(records.DataFolder());
      EXPECT_TRUE(again.Held());
    }
    EXPECT_TRUE(lock_ranks::Holds(lock_ranks::kDataFolder));
    EXPECT_EQ(lock_ranks::Highest(), lock_ranks::kDataFolder);
  }
  EXPECT_FALSE(lock_ranks::Holds(lock_ranks::kHolds));
}

TEST_F(LockOrder, AFileLockTakenOutOfOrderStopsTheProgram) {
  // Two records of one process on one data folder: the second's guard
  // would wait for the first's folder until its patience ran out; its
  // writers' mutex, taken first, stops it.
  EXPECT_DEATH(
      {
        CQVDCUserdat second;
        second.Init(Dir() + "vmp/h/", Dir() + "cfg/");
        const DataFolderLock::Guard held(records.DataFolder());
        const DataFolderLock::Guard again(second.DataFolder());
      },
      "the records' writer mutex \\(rank 30\\) taken while this thread holds the records' "
      "writer mutex \\(rank 30\\)");
  EXPECT_DEATH(
      {
        CVMutexGuard lock(records.lock);
        const CVHeldSearch::Lock holds(area, "");
      },
      "the holds' lock \\(rank 20\\) taken while this thread holds the records' writer mutex "
      "\\(rank 30\\)");
  // Never nested: a second lock of the holds in one thread would wait for
  // the first until its patience ran out.
  EXPECT_DEATH(
      {
        const CVHeldSearch::Lock holds(area, "");
        const CVHeldSearch::Lock again(area, "");
      },
      "the holds' lock \\(rank 20\\) taken while this thread holds the holds' lock \\(rank 20\\)");
}

}  // namespace
}  // namespace config_test
