// Parse-error statistics on a stepped seconds clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVString.h"
#include "engine/base/tick_source.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "engine/traffic_indoor/traffic/LogMonitorIts.h"

namespace {

using _korva_vi::LogMonitorIts;

using traffic_indoor_test::SteppedSeconds;

// Adds parse errors to the static counters of LogMonitorIts and checks which records log_its hands
// to a sink, and when. SetUp installs a hand-stepped clock, clears the three counters, starts
// their intervals at the clock's present second and collects the sta and cnt values of each record
// in m_records. A test then counts errors, steps the clock and calls log_its, since a record comes
// out of such a call and not by itself.
class ParseErrorStatistics : public ::testing::Test {
 protected:
  void SetUp() override {
    _korva_vi::VSetTickSource(&m_clock);
    for (auto* c :
         {&LogMonitorIts::mVMPShapeParseErrorTime, &LogMonitorIts::mCacheShapeParseErrorTime,
          &LogMonitorIts::mStateParseErrorTime}) {
      c->store(0);
    }
    // The last-log times are static too, so a value left by an earlier test would shift the
    // 45-second wait.
    for (auto* t :
         {&LogMonitorIts::mVMPShapeErrorLastLogTime, &LogMonitorIts::mCacheShapeErrorLastLogTime,
          &LogMonitorIts::mStateErrorLastLogTime}) {
      t->store(m_clock.secs.load());
    }
    LogMonitorIts::SetSink([this](const _korva_vi::CVBundle& b) {
      m_records.emplace_back(b.GetInt(_korva_vi::CVString("sta")),
                             b.GetInt(_korva_vi::CVString("cnt")));
    });
  }
  void TearDown() override {
    // The sink captures the fixture by this, so it has to go before the fixture does.
    LogMonitorIts::SetSink(nullptr);
    _korva_vi::VSetTickSource(nullptr);
  }

  SteppedSeconds& m_clock = traffic_indoor_test::FreshSteppedSeconds();
  std::vector<std::pair<int, int>> m_records;
};

TEST_F(ParseErrorStatistics, OneRecordPerKindOnceMoreThanTheIntervalHasPassed) {
  LogMonitorIts::mStateParseErrorTime += 2;
  LogMonitorIts::mVMPShapeParseErrorTime += 1;
  LogMonitorIts::mCacheShapeParseErrorTime += 3;
  LogMonitorIts::log_its();
  m_clock.secs += 45;
  LogMonitorIts::log_its();
  EXPECT_TRUE(m_records.empty());  // exactly 45 s is not more than 45
  m_clock.secs += 1;
  LogMonitorIts::log_its();
  EXPECT_EQ(m_records, (std::vector<std::pair<int, int>>{{1000, 1}, {1100, 3}, {1101, 2}}));
  EXPECT_EQ(LogMonitorIts::mStateParseErrorTime.load(), 0);
  // The next record of a kind waits another interval from this one.
  m_records.clear();
  LogMonitorIts::mStateParseErrorTime += 1;
  m_clock.secs += 10;
  LogMonitorIts::log_its();
  EXPECT_TRUE(m_records.empty());
  // 10 + 36 = 46 s since the record above, which is more than 45.
  m_clock.secs += 36;
  LogMonitorIts::log_its();
  EXPECT_EQ(m_records, (std::vector<std::pair<int, int>>{{1101, 1}}));
  // Nothing counted, nothing sent.
  m_records.clear();
  m_clock.secs += 100;
  LogMonitorIts::log_its();
  EXPECT_TRUE(m_records.empty());
}

TEST_F(ParseErrorStatistics, CountsFromTwoThreadsAreNotLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) {
        ++LogMonitorIts::mCacheShapeParseErrorTime;
        // The clock stands still here, so these calls send nothing and all 2 * 10000 increments
        // must still be in the counter for the one record below.
        LogMonitorIts::log_its();
      }
    });
  }
  for (auto& th : threads) th.join();
  m_clock.secs += 46;
  LogMonitorIts::log_its();
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0], std::make_pair(1100, 20000));
}

}  // namespace
