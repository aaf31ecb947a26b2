// The lock-order check of the test build: a lock that could wait while a
// thread holds one of an equal or higher rank stops the program, naming
// both; the order itself, recursion and try-locks pass.
#include "engine/base/lock_ranks.h"

#include <gtest/gtest.h>

#include "engine/base/CVMutex.h"

namespace {

using namespace _korva_vi;

class LockRanks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lock_ranks::Checked()) GTEST_SKIP() << "built without KORVA_LOCK_RANKS";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_import.Create(nullptr, 1, lock_ranks::kImport);
    m_records.Create(nullptr, 1, lock_ranks::kRecords);
    m_directory.Create(nullptr, 1, lock_ranks::kDirectory);
    m_frame.Create(nullptr, 1, lock_ranks::kFrame);
    m_otherFrame.Create(nullptr, 1, lock_ranks::kFrame);
    m_unranked.Create(nullptr, 1);
  }
  void TearDown() override {
    if (lock_ranks::Checked()) EXPECT_EQ(lock_ranks::Highest(), 0) << "a lock left recorded";
  }

  CVMutex m_import, m_records, m_directory, m_frame, m_otherFrame, m_unranked;
};

TEST_F(LockRanks, LocksTakenInTheOrderPassAndAreLetGoInAnyOrder) {
  m_import.Lock();
  m_records.Lock(1000);
  m_frame.Lock();
  EXPECT_EQ(lock_ranks::Highest(), lock_ranks::kFrame);
  EXPECT_TRUE(lock_ranks::Holds(lock_ranks::kRecords));
  m_records.Unlock();
  EXPECT_FALSE(lock_ranks::Holds(lock_ranks::kRecords));
  m_frame.Unlock();
  EXPECT_EQ(lock_ranks::Highest(), lock_ranks::kImport);
  // Let go of, the frame no longer stands in the way of the records.
  m_records.Lock();
  m_records.Unlock();
  m_import.Unlock();
}

TEST_F(LockRanks, AnInversionStopsTheProgramNamingBothLocks) {
  const struct {
    const char* what;
    CVMutex& held;
    CVMutex& taken;
    unsigned ms;
    const char* line;
  } cases[] = {
      {"the import under the records", m_records, m_import, 0xFFFFFFFFu,
       "the import's one-at-a-time mutex \\(rank 10\\) taken while this thread holds the "
       "records' writer mutex \\(rank 30\\)"},
      {"a timed wait is a wait", m_frame, m_directory, 500,
       "the city directory's lock \\(rank 60\\) taken while this thread holds the frame lock "
       "\\(rank 70\\)"},
      {"two locks of one rank", m_frame, m_otherFrame, 0xFFFFFFFFu,
       "the frame lock \\(rank 70\\) taken while this thread holds the frame lock \\(rank 70\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          c.held.Lock();
          c.taken.Lock(c.ms);
        },
        c.line);
  }
}

TEST_F(LockRanks, ARecursiveLockHeldAlreadyIsRetakenUnderHigherOnes) {
  m_import.Lock();
  m_frame.Lock();
  m_import.Lock();  // held by this thread: no wait, no circle
  m_import.Unlock();
  EXPECT_TRUE(lock_ranks::Holds(lock_ranks::kImport));
  m_frame.Unlock();
  m_import.Unlock();
  EXPECT_FALSE(lock_ranks::Holds(lock_ranks::kImport));
}

TEST_F(LockRanks, ATryLockIsNotCheckedButRecorded) {
  m_frame.Lock();
  // A try cannot wait, so it cannot close a circle.
  ASSERT_EQ(m_import.Lock(0), 1);
  EXPECT_TRUE(lock_ranks::Holds(lock_ranks::kImport));
  m_import.Unlock();
  m_frame.Unlock();
  // Once had, what waits under it is checked against it.
  EXPECT_DEATH(
      {
        ASSERT_EQ(m_frame.Lock(0), 1);
        m_directory.Lock();
      },
      "the city directory's lock \\(rank 60\\) taken while this thread holds the frame lock "
      "\\(rank 70\\)");
}

TEST_F(LockRanks, UnrankedLocksAreNeitherCheckedNorRecorded) {
  m_frame.Lock();
  m_unranked.Lock();
  EXPECT_EQ(lock_ranks::Highest(), lock_ranks::kFrame);
  m_unranked.Unlock();
  m_frame.Unlock();
  m_unranked.Lock();
  m_import.Lock();
  m_import.Unlock();
  m_unranked.Unlock();
}

}  // namespace
