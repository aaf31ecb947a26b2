// The traffic grid: level rows, clipping, the 400-key cap, row offsets, the
// nearest-first order, and agreement with the fixture writer's grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/traffic/CQVIDID.h"
#include "tools/datagen/traffic_grid.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVIDID_Query;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
namespace dg = korva::datagen;

// A map rectangle (top is the larger y).
CVRect MapRect(int left, int bottom, int right, int top) {
  // CVRect's constructor takes top before bottom, so the two trade places here; callers pass the
  // lower-left corner first, then the upper-right one.
  return CVRect(left, top, right, bottom);
}

// The rectangle from 100 to 200 lies inside the tile at the origin for each listed tile size, so
// every query gives one key bounded by 0 and the side. Levels 18 and 22 share row 0 and traffic
// level 17, while the key's own level follows the request.
TEST(TrafficKeys, LevelsPickTheirRowTileSizeAndTrafficLevel) {
  struct Case {
    std::uint16_t level;
    int side, trafficLevel, dataLevel, row;
  };
  for (const Case c :
       {Case{18, 8192, 17, 18, 0}, Case{22, 8192, 17, 18, 0}, Case{16, 8192, 16, 18, 1},
        Case{12, 16384, 12, 18, 5}, Case{9, 131072, 9, 15, 8}, Case{6, 1048576, 6, 12, 11}}) {
    SCOPED_TRACE(c.level);
    CVRect bound = MapRect(100, 100, 200, 200);
    CVArray<CQVDBID> ids;
    ASSERT_EQ(CQVIDID_Query(c.level, &bound, ids, 0), 1);
    ASSERT_EQ(ids.GetSize(), 1);
    const CQVDBID& k = ids[0];
    EXPECT_EQ(k.kind, 16u);
    EXPECT_EQ(k.bound.left, 0);
    EXPECT_EQ(k.bound.bottom, 0);
    EXPECT_EQ(k.bound.right, c.side);
    EXPECT_EQ(k.bound.top, c.side);
    EXPECT_EQ(k.baseLevel, c.trafficLevel);
    EXPECT_EQ(k.dataLevel, c.dataLevel);
    EXPECT_EQ(k.levelIndex, c.row);
    EXPECT_EQ(k.level, c.level);
    EXPECT_EQ(k.requestLevel, c.level);
  }
  CVRect bound = MapRect(0, 0, 10, 10);
  CVArray<CQVDBID> ids;
  EXPECT_EQ(CQVIDID_Query(5, &bound, ids, 0), 0);
  EXPECT_EQ(CQVIDID_Query(23, &bound, ids, 0), 0);
  CVRect empty = MapRect(5, 5, 5, 9);
  EXPECT_EQ(CQVIDID_Query(18, &empty, ids, 0), 0);
  EXPECT_EQ(CQVIDID_Query(18, nullptr, ids, 0), 0);
}

TEST(TrafficKeys, BoundsAreClippedToTheWorldAndOrderedBottomRowFirst) {
  // The world ends at 33554432, which is 4096 tiles of 8192. The corner query starts 10 units
  // inside the second-last column and row, so clipping leaves 2 by 2 tiles. Unclipped, the extra
  // 50000 units would add seven columns and seven rows, giving 81 keys.
  const int w = 33554432;
  // Across the top-right corner of the world: only tiles inside it.
  CVRect corner = MapRect(w - 8192 - 10, w - 8192 - 10, w + 50000, w + 50000);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(CQVIDID_Query(18, &corner, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 4);
  EXPECT_EQ(ids[0].bound.left, w - 16384);
  EXPECT_EQ(ids[0].bound.bottom, w - 16384);
  EXPECT_EQ(ids[1].bound.left, w - 8192);
  EXPECT_EQ(ids[1].bound.bottom, w - 16384);
  EXPECT_EQ(ids[3].bound.right, w);
  EXPECT_EQ(ids[3].bound.top, w);
  // Wholly outside.
  CVRect outside = MapRect(w + 10, 0, w + 20, 10);
  EXPECT_EQ(CQVIDID_Query(18, &outside, ids, 0), 0);
  // Negative coordinates keep the grid's lines.
  CVRect negative = MapRect(-10, -10, -5, -5);
  ASSERT_EQ(CQVIDID_Query(18, &negative, ids, 0), 1);
  // The corner query left four keys in this array, so a size of one shows that a query doesn't
  // append to earlier contents.
  ASSERT_EQ(ids.GetSize(), 1);
  EXPECT_EQ(ids[0].bound.left, -8192);
  // Indexes round down, not toward zero: -10 over 8192 gives -1, where plain integer division
  // would give 0. The fields are unsigned, so the cast restores the sign.
  EXPECT_EQ(static_cast<std::int32_t>(ids[0].column), -1);
  EXPECT_EQ(static_cast<std::int32_t>(ids[0].row), -1);
}

TEST(TrafficKeys, EnumerationStopsAtFourHundredKeys) {
  // The area holds 30 by 30 tiles, or 900, and a list cut at the cap still returns 1. The right
  // edge lies on a grid line and must not open a 31st column: with 31 columns the last key would
  // be at row 12, column 27.
  CVRect big = MapRect(0, 0, 8192 * 30, 8192 * 30);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(CQVIDID_Query(18, &big, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 400);
  // Rows fill bottom first: 13 full rows of 30, then 10 of the fourteenth.
  EXPECT_EQ(ids[399].row, 13u);
  EXPECT_EQ(ids[399].column, 9u);
}

TEST(TrafficKeys, RowOffsetMovesCoarserAndSetsTheDisplayLevel) {
  CVRect bound = MapRect(100, 100, 200, 200);
  CVArray<CQVDBID> ids;
  // Level 18 starts in row 0, so an offset of 2 takes row 2, with traffic level 15 and tiles 16384
  // wide, while requestLevel keeps the 18 asked for.
  ASSERT_EQ(CQVIDID_Query(18, &bound, ids, 2), 1);
  EXPECT_EQ(ids[0].levelIndex, 2);
  EXPECT_EQ(ids[0].baseLevel, 15);
  EXPECT_EQ(ids[0].level, 15);  // the row's highest level
  EXPECT_EQ(ids[0].requestLevel, 18);
  EXPECT_EQ(ids[0].bound.right, 16384);
  EXPECT_EQ(CQVIDID_Query(7, &bound, ids, 1), 1);
  EXPECT_EQ(CQVIDID_Query(7, &bound, ids, 2), 0);  // past the last row
}

TEST(TrafficKeys, ComparatorSortsNearestFirstAroundANegativeCentre) {
  CVRect bound = MapRect(-8192 * 3, -8192 * 3, 8192 * 3, 8192 * 3);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(CQVIDID_Query(18, &bound, ids, 0), 1);
  // The point is at -16394 on both axes. The tile from -24576 to -16384 has its middle at -20480,
  // 4086 away; the next middle, -12288, is 4106 away. The lower-left tile wins narrowly.
  int centre[2] = {-8192 * 2 - 10, -8192 * 2 - 10};
  _korva_vi::CQVMTQSorter::QSort(ids.GetData(), ids.GetSize(), sizeof(CQVDBID), centre,
                                 _korva_vi::CQVITCallBack_Compare_ID);
  EXPECT_EQ(ids[0].bound.left, -8192 * 3);
  EXPECT_EQ(ids[0].bound.bottom, -8192 * 3);
  for (int i = 1; i < ids.GetSize(); ++i) {
    EXPECT_LE(_korva_vi::CQVITCallBack_Compare_ID(&ids[i - 1], &ids[i], centre), 0) << i;
  }
  EXPECT_EQ(_korva_vi::CQVITCallBack_Compare_ID(&ids[0], &ids[0], centre), 0);
  EXPECT_EQ(_korva_vi::CQVITCallBack_Compare_ID(&ids[0], nullptr, centre), 0);
  EXPECT_EQ(_korva_vi::CQVITCallBack_Compare_ID(&ids[1], &ids[0], centre), 1);
  // Halves by arithmetic shift: the centre of [-3, 0] is -2, not -1.
  CQVDBID a, b;
  a.bound = MapRect(-3, -3, 0, 0);
  b.bound = MapRect(-1, -1, 0, 0);
  int origin[2] = {-2, -2};
  EXPECT_EQ(_korva_vi::CQVITCallBack_Compare_ID(&a, &b, origin), -1);
}

TEST(TrafficKeys, KeysForPointsAgreeWithTheFixtureGrid) {
  // The values crowd the grid lines: 8191 and 8192 straddle one, -131073 falls just below the line
  // at -131072, and 33554431 is the last unit before the world's upper edge.
  const std::vector<std::int64_t> coords = {-33554432, -20000001, -131073, -1,       0,
                                            8191,      8192,      16385,   12345678, 33554431};
  for (int level = 6; level <= 22; ++level) {
    for (int offset = 0; offset <= 2; ++offset) {
      for (std::int64_t x : coords) {
        for (std::int64_t y : coords) {
          const auto expected = dg::traffic_key_at(level, x, y, offset);
          // A rectangle one unit wide represents the point. Its far edge is exclusive, so even
          // 8191 to 8192 touches just one tile.
          CVRect point = MapRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x) + 1,
                                 static_cast<int>(y) + 1);
          CVArray<CQVDBID> ids;
          const int got = CQVIDID_Query(static_cast<std::uint16_t>(level), &point, ids,
                                        static_cast<std::uint16_t>(offset));
          // Both sides must also agree on having no key, as for level 7 with offset 2, which runs
          // past the last row.
          ASSERT_EQ(got == 1, expected.has_value())
              << level << " " << offset << " " << x << "," << y;
          if (!expected) continue;
          ASSERT_EQ(ids.GetSize(), 1);
          const CQVDBID& k = ids[0];
          SCOPED_TRACE(testing::Message() << level << " " << offset << " " << x << "," << y);
          EXPECT_EQ(static_cast<std::int32_t>(k.column), expected->column);
          EXPECT_EQ(static_cast<std::int32_t>(k.row), expected->row);
          EXPECT_EQ(k.levelIndex, expected->level_index);
          EXPECT_EQ(k.baseLevel, expected->base_level);
          EXPECT_EQ(k.dataLevel, expected->data_level);
          EXPECT_EQ(k.level, expected->level);
          EXPECT_EQ(k.bound.left, expected->bound.left);
          EXPECT_EQ(k.bound.top, expected->bound.top);
          EXPECT_EQ(k.bound.right, expected->bound.right);
          EXPECT_EQ(k.bound.bottom, expected->bound.bottom);
        }
      }
    }
  }
}

}  // namespace
