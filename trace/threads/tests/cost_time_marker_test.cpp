/*
 * Drives the marker with a hand-set clock, so the expected texts hold exact times, and checks
 * where durations change unit.
 */
#include "trace/threads/CostTimeMarker.h"

#include <gtest/gtest.h>

namespace tracesdk {
namespace {

TEST(CostTimeMarker, CollectsTheTimeBetweenMarks) {
  std::uint64_t now = 1'000'000;
  // The lambda captures now by reference, so each later addition moves the marker's clock.
  CostTimeMarker marker(7, "load", [&now] { return now; });
  now += 1500;
  marker.mark("parse");
  EXPECT_EQ(marker.text(), "load cost[1.5000(ms)],parse");
  now += 500;
  marker.mark("draw");
  EXPECT_EQ(marker.text(), "load cost[1.5000(ms)],parse cost[500(us)],draw");
  now += 2'500'000;
  marker.dump();
  EXPECT_EQ(marker.text(), "load cost[1.5000(ms)],parse cost[500(us)],draw cost[2.5000(s)]");
  marker.dump();
  EXPECT_EQ(marker.text(), "load cost[1.5000(ms)],parse cost[500(us)],draw cost[2.5000(s)]");

  // A mark after the dump starts a new text.
  now += 10;
  marker.mark_and_dump("again");
  // The 10 microseconds passed before the mark, so they are not counted.
  EXPECT_EQ(marker.text(), "again cost[0(us)]");
}

TEST(CostTimeMarker, DurationsSwitchUnitsAtTheirLimits) {
  // A limit itself keeps the smaller unit: 1000 is still microseconds, 1001 becomes 1.0010
  // milliseconds.
  EXPECT_EQ(CostTimeMarker::duration(1000), "1000(us)");
  EXPECT_EQ(CostTimeMarker::duration(1001), "1.0010(ms)");
  EXPECT_EQ(CostTimeMarker::duration(1'000'000), "1000.0000(ms)");
  EXPECT_EQ(CostTimeMarker::duration(1'000'100), "1.0001(s)");
  // Never more than 15 characters.
  EXPECT_LE(CostTimeMarker::duration(~0ull).size(), 15u);
}

}  // namespace
}  // namespace tracesdk
