#include <gtest/gtest.h>

#include <ctime>

#include "engine/base/vtime.h"

namespace _korva_vi {
namespace {

TEST(ClockTest, TickCountIsWallClockMillisecondsTruncatedTo32Bits) {
  EXPECT_EQ(V_TickFromWallClock(1, 234567), 1234u);
  EXPECT_EQ(V_TickFromWallClock(4294967, 295999), 0xFFFFFFFFu);
  EXPECT_EQ(V_TickFromWallClock(4294967, 296000), 0u) << "wraps at 2^32 ms";
  // A clock set back moves the tick back with it.
  EXPECT_LT(V_TickFromWallClock(1700000000, 0) - V_TickFromWallClock(1700000100, 0), 0u - 99999u);

  const unsigned before = V_GetTimeSecs();
  const unsigned expected = V_TickFromWallClock(static_cast<std::int64_t>(std::time(nullptr)), 0);
  EXPECT_LE(V_GetTickCount() - expected, 2000u);
  // time() reads the kernel's coarse clock, which may still be in the second
  // before the one just read.
  const int drift = static_cast<int>(V_GetTime() - before);
  EXPECT_GE(drift, -1);
  EXPECT_LE(drift, 1);
}

TEST(ClockTest, FillsTimeStampsAndLocalCalendarTime) {
  tagVTimeStamp stamp{};
  EXPECT_EQ(V_GetTimeMilliSecs(&stamp), 1);
  EXPECT_LE(V_GetTimeSecs() - stamp.seconds, 1u);
  EXPECT_GE(stamp.milliseconds, 0);
  EXPECT_LT(stamp.milliseconds, 1000);

  tagVTime now{};
  EXPECT_EQ(VTime_GetCurrentTime(&now), 1);
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(now.year, 1900 + local.tm_year);
  EXPECT_GE(now.month, 1u);
  EXPECT_LE(now.month, 12u);
  EXPECT_GE(now.day, 1u);

  tagVTime untouched{};
  untouched.year = 7;
  EXPECT_EQ(VTime_GetTimeByUTCSecs(100, &untouched), 0);
  EXPECT_EQ(untouched.year, 7);
}

}  // namespace
}  // namespace _korva_vi
