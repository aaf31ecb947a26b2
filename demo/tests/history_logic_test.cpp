// The history track's arithmetic, apart from any screen: page answers as
// the view model reads them, headings of unprocessed tracks, and the
// single-colour and speed-coloured lines the track screen draws.
#include <gtest/gtest.h>

#include <cmath>

#include "demo/history/LUHistoryPage.h"
#include "demo/history/LUHistoryTrackDrawing.h"
#include "demo/history/LUHistoryViewModel.h"
#include "platform/base/log.h"

namespace {

using korva::Coordinate;

LUHistoryTrackPoint at(double latitude, double longitude, std::uint64_t time,
                       std::uint64_t direction = 7) {
  return {{latitude, longitude}, time, direction};
}

// A point `metres` due north of `from` (on the meridian, so the geodesic
// distance is the meridian arc).
Coordinate north(Coordinate from, double metres) {
  return {from.latitude + metres / 111320.0, from.longitude};
}

// How many captured lines end with `text`.
std::size_t linesEndingWith(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines)
    n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
  return n;
}

TEST(HistoryPage, ReadsPointsAtTheirWidthsAndLogsWhatItCannotRead) {
  const auto page = lu::decodeHistoryPage(
      R"({"status":0,"size":2,"total":2501,"tag":3,"points":[
          {"latitude":39.9,"longitude":116.4,"loc_time":1700000000,"direction":90.9},
          {"latitude":"x","loc_time":-5,"direction":99999999999}, 7]})");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->ok);
  EXPECT_EQ(page->tag, 3u);
  EXPECT_EQ(page->size, 2u);
  EXPECT_EQ(page->total, 2501u);
  ASSERT_EQ(page->points.size(), 3u);
  EXPECT_EQ(page->points[0], at(39.9, 116.4, 1700000000, 90));
  // Readings saturate at the unsigned 32-bit ends; what is missing reads 0.
  EXPECT_EQ(page->points[1].loctime, 0u);
  EXPECT_EQ(page->points[1].direction, 4294967295u);
  EXPECT_EQ(page->points[2], LUHistoryTrackPoint{});

  korva::log::CapturedLines log;
  EXPECT_FALSE(lu::decodeHistoryPage("<html>"));
  const auto failed = lu::decodeHistoryPage(R"({"status":2,"points":[{"latitude":1}],"tag":1})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_TRUE(failed->points.empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(linesEndingWith(lines, "HISTORY TRACK查询格式转换出错"), 1u);
  EXPECT_EQ(linesEndingWith(lines, "HISTORY TRACK查询返回错误"), 1u);
}

TEST(HistoryHeadings, BearingsToTheNextPointTruncatedAndTheLastKept) {
  // A square north, east, south and west, then back to the start.
  std::vector<LUHistoryTrackPoint> square = {at(39.90, 116.40, 1), at(39.91, 116.40, 2),
                                             at(39.91, 116.41, 3), at(39.90, 116.41, 4),
                                             at(39.90, 116.40, 5, 123)};
  LUHistoryViewModel::fillHeadings(square);
  // East and west along a parallel bear a little off 90 and 270 on a sphere:
  // the start of a great circle heads slightly poleward.
  const std::uint64_t want[] = {0, 89, 180, 270, 123};
  for (std::size_t i = 0; i < square.size(); ++i) EXPECT_EQ(square[i].direction, want[i]) << i;

  // 359.7 degrees is stored as 359.
  const double angle = (359.7 - 360) * M_PI / 180;
  std::vector<LUHistoryTrackPoint> nearlyNorth = {
      at(0.001, 116.4, 1), at(0.001 + 0.01 * std::cos(angle), 116.4 + 0.01 * std::sin(angle), 2)};
  LUHistoryViewModel::fillHeadings(nearlyNorth);
  EXPECT_EQ(nearlyNorth[0].direction, 359u);

  std::vector<LUHistoryTrackPoint> one = {at(39.9, 116.4, 1, 42)};
  LUHistoryViewModel::fillHeadings(one);
  EXPECT_EQ(one[0].direction, 42u);
}

TEST(HistoryLines, TheSingleColourLineLeavesOutPointsNearZero) {
  const std::vector<LUHistoryTrackPoint> points = {at(39.9, 116.4, 1), at(0.00005, 116.4, 2),
                                                   at(39.9, -0.00009, 3), at(39.91, 116.4, 4)};
  EXPECT_EQ(lu::singleColourCoordinates(points),
            (std::vector<Coordinate>{{39.9, 116.4}, {39.91, 116.4}}));
  // The coloured line keeps the point near the equator.
  const auto coloured = lu::speedColouredTrack({points[0], points[1], points[3]});
  EXPECT_EQ(coloured.kept.size(), 3u);
}

bool sameColour(const korva::ui::Color& a, const korva::ui::Color& b) {
  return std::fabs(a.r - b.r) < 1e-9 && std::fabs(a.g - b.g) < 1e-9 &&
         std::fabs(a.b - b.b) < 1e-9 && a.a == 1;
}

TEST(HistoryLines, SpeedColoursRunFromSlowThroughMiddleToFast) {
  const Coordinate p0{39.9, 116.4};
  const Coordinate p1 = north(p0, 20), p2 = north(p1, 60), p3 = north(p2, 100);
  // 2, 6 and 10 m/s over 10 s each.
  const auto track =
      lu::speedColouredTrack({{p0, 100, 0}, {p1, 110, 0}, {p2, 120, 0}, {p3, 130, 0}});
  ASSERT_EQ(track.colours.size(), 3u);
  EXPECT_NEAR(track.speeds[0], 2, 0.05);
  EXPECT_NEAR(track.speeds[2], 10, 0.1);
  EXPECT_TRUE(sameColour(track.colours[0], lu::kSlowColour));
  EXPECT_TRUE(sameColour(track.colours[2], lu::kFastColour));
  // Not exactly the middle speed (the arcs are not exact metres): near its colour.
  EXPECT_NEAR(track.colours[1].g, lu::kMiddleColour.g, 0.02);

  // Equal speeds (there and back, and a single segment) take the middle
  // colour, not 0 / 0.
  for (const auto& equal :
       {lu::speedColouredTrack({{p0, 0, 0}, {p1, 10, 0}, {p0, 20, 0}, {p1, 30, 0}}),
        lu::speedColouredTrack({{p0, 0, 0}, {p1, 10, 0}})}) {
    ASSERT_FALSE(equal.colours.empty());
    for (const auto& c : equal.colours) EXPECT_TRUE(sameColour(c, lu::kMiddleColour));
  }
}

TEST(HistoryLines, FixesInOneSecondCarryTheirDistanceAndStillPointsAreSkipped) {
  const Coordinate p1{39.9, 116.4};
  const Coordinate p2 = north(p1, 30), p3 = north(p2, 40), p4 = north(p3, 50);
  const auto carried =
      lu::speedColouredTrack({{p1, 100, 0}, {p2, 100, 0}, {p3, 100, 0}, {p4, 110, 0}});
  ASSERT_EQ(carried.kept.size(), 2u);
  EXPECT_EQ(carried.kept[1].coordinate, p4);
  const double sum = *korva::geodesicDistance(p1, p2) + *korva::geodesicDistance(p2, p3) +
                     *korva::geodesicDistance(p3, p4);
  EXPECT_NEAR(carried.speeds[0], sum / 10, 1e-9);

  // A repeated position is skipped: the next segment starts at the last kept
  // point, while its speed counts only the step from the skipped one.
  const auto still = lu::speedColouredTrack({{p1, 0, 0}, {p2, 10, 0}, {p2, 20, 0}, {p3, 30, 0}});
  ASSERT_EQ(still.kept.size(), 3u);
  EXPECT_EQ(still.kept[1].loctime, 10u);
  EXPECT_EQ(still.kept[2].loctime, 30u);
  EXPECT_NEAR(still.speeds[1], *korva::geodesicDistance(p2, p3) / 10, 1e-9);

  EXPECT_TRUE(lu::speedColouredTrack({}).kept.empty());
  const auto single = lu::speedColouredTrack({{p1, 0, 0}});
  EXPECT_EQ(single.kept.size(), 1u);
  EXPECT_TRUE(single.colours.empty());
}

}  // namespace
