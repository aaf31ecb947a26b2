// The indoor grid: its rows, leaf cells, edge contact, the 500-key cap, the
// distance order, and agreement with the fixture writer's grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/model/CQVMTQSorter.h"
#include "engine/traffic_indoor/indoor/CQVIDRID.h"
#include "tools/datagen/indoor_grid.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVIDRID_Query;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
namespace dg = korva::datagen;

// Half the side of the square world: coordinates run from -kW to kW on both axes, so a full side
// is 2 * kW = 67108864 units.
constexpr int kW = 33554432;

// Takes the low corner first and then the high one, while CVRect takes left, top, right, bottom.
// Map y grows upwards, so top must be the larger value; swapping the two would turn the rectangle
// upside down.
CVRect MapRect(int left, int bottom, int right, int top) {
  return CVRect(left, top, right, bottom);
}

TEST(IndoorGrid, LevelsOutsideTheTableGiveNothing) {
  CVRect r = MapRect(0, 0, 100, 100);
  CVArray<CQVDBID> out;
  EXPECT_EQ(CQVIDRID_Query(2, &r, out, 0, 0), 0);
  EXPECT_EQ(CQVIDRID_Query(23, &r, out, 0, 0), 0);
  EXPECT_EQ(CQVIDRID_Query(16, nullptr, out, 0, 0), 0);
  // Zero width: a rectangle without area is refused even though it lies inside the world.
  CVRect empty = MapRect(0, 0, 0, 100);
  EXPECT_EQ(CQVIDRID_Query(16, &empty, out, 0, 0), 0);
  // skipLowest refuses a level at its row's lowest level only.
  EXPECT_EQ(CQVIDRID_Query(16, &r, out, 0, 1), 0);
  // Levels 16 and 17 share a row, and 16 is its lowest level, so the same flag lets 17 through.
  EXPECT_EQ(CQVIDRID_Query(17, &r, out, 0, 1), 1);
  // A row offset may not reach more than four levels below the asked level.
  EXPECT_EQ(CQVIDRID_Query(13, &r, out, 1, 0), 1);  // row 2, highest 12
  // 22 - 15 = 7 levels is more than four, whereas 13 - 12 = 1 above is allowed.
  EXPECT_EQ(CQVIDRID_Query(22, &r, out, 1, 0), 0);  // row 1, highest 15
  EXPECT_EQ(CQVIDRID_Query(3, &r, out, 1, 0), 0);   // past the last row
}

TEST(IndoorGrid, LevelSixteenHasLeafCellsOf1024Units) {
  // One unit square in the world's bottom-left corner, where the index in every subdivision is 0.
  CVRect r = MapRect(-kW, -kW, -kW + 1, -kW + 1);
  CVArray<CQVDBID> out;
  ASSERT_EQ(CQVIDRID_Query(16, &r, out, 0, 0), 1);
  ASSERT_EQ(out.GetSize(), 1);
  const CQVDBID& k = out[0];
  EXPECT_EQ(k.kind, 4112u);
  EXPECT_EQ(k.subKind, 4);
  EXPECT_EQ(k.bound.right - k.bound.left, 1024);
  EXPECT_EQ(k.bound.top - k.bound.bottom, 1024);
  EXPECT_EQ(k.block1 + k.block2 + k.block3 + k.block4, 0u);
  // The grid names blocks only; building and floor stay empty in its keys.
  EXPECT_TRUE(k.buildingId.IsEmpty());
  EXPECT_TRUE(k.floorId.IsEmpty());
  // The top-right leaf: last cell of every subdivision; 65536 leaves a side.
  CVRect top = MapRect(kW - 1, kW - 1, kW, kW);
  // The array still holds the first key here. Reading index 0 afterwards relies on the query
  // replacing old contents, not appending to them.
  ASSERT_EQ(CQVIDRID_Query(16, &top, out, 0, 0), 1);
  // Indices count from 0 at the bottom left, so the top-right cell has the highest one: 128 * 128
  // - 1 = 16383, then 8 * 8 - 1 = 63 three times. Per side that makes 128 * 8 * 8 * 8 = 65536
  // leaves.
  EXPECT_EQ(out[0].block1, 128u * 128 - 1);
  EXPECT_EQ(out[0].block2, 63u);
  EXPECT_EQ(out[0].block3, 63u);
  EXPECT_EQ(out[0].block4, 63u);
  EXPECT_EQ(static_cast<std::int64_t>(2) * kW / 1024, 65536);
}

TEST(IndoorGrid, AnEdgeContactYieldsTheCellsAlongIt) {
  CVArray<CQVDBID> out;
  // Starts exactly on the world's right edge, so it shares a line with the last column but no
  // area.
  CVRect right = MapRect(kW, 0, kW + 5000, 100);
  ASSERT_EQ(CQVIDRID_Query(16, &right, out, 0, 0), 1);
  EXPECT_EQ(out[0].bound.right, kW);
  CVRect below = MapRect(0, -kW - 50, 100, -kW);
  ASSERT_EQ(CQVIDRID_Query(16, &below, out, 0, 0), 1);
  EXPECT_EQ(out[0].bound.bottom, -kW);
  // A gap of one unit is enough to lose the contact.
  CVRect apart = MapRect(kW + 1, 0, kW + 5000, 100);
  EXPECT_EQ(CQVIDRID_Query(16, &apart, out, 0, 0), 0);
}

TEST(IndoorGrid, FiveHundredKeysBottomRowsFirstLeftToRight) {
  // 30 x 30 cells would be 900 keys. The cap keeps 16 full rows (480) and 20 cells of the next, so
  // key 499 has left 19 * 1024 and bottom 16 * 1024. The column beginning at the rectangle's right
  // edge is touched but not returned.
  CVRect r = MapRect(0, 0, 1024 * 30, 1024 * 30);
  CVArray<CQVDBID> out;
  ASSERT_EQ(CQVIDRID_Query(16, &r, out, 0, 0), 1);
  ASSERT_EQ(out.GetSize(), 500);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(out[i].bound.left, (i % 30) * 1024) << i;
    EXPECT_EQ(out[i].bound.bottom, (i / 30) * 1024) << i;
  }
}

TEST(IndoorGrid, EqualDistancesCompareEqualAndNearerSortsFirst) {
  CVRect r = MapRect(0, 0, 1024 * 4, 1024 * 4);
  CVArray<CQVDBID> out;
  ASSERT_EQ(CQVIDRID_Query(16, &r, out, 0, 0), 1);
  int centre[2] = {2048, 2048};  // the corner shared by four cells
  // Cells 5 and 6 have their centres at (1536, 1536) and (2560, 1536), both 512 off on each axis.
  // Cell 0, centred at (512, 512), is 1536 off on each, so it compares as farther.
  EXPECT_EQ(_korva_vi::CQVDEIDRCallBack_Compare_ID(&out[5], &out[6], centre), 0);
  EXPECT_EQ(_korva_vi::CQVDEIDRCallBack_Compare_ID(&out[0], &out[5], centre), 1);
  EXPECT_EQ(_korva_vi::CQVDEIDRCallBack_Compare_ID(&out[5], &out[0], centre), -1);
  EXPECT_EQ(_korva_vi::CQVDEIDRCallBack_Compare_ID(nullptr, &out[0], centre), 0);
  _korva_vi::CQVMTQSorter::QSort(out.GetData(), out.GetSize(), sizeof(CQVDBID), centre,
                                 _korva_vi::CQVDEIDRCallBack_Compare_ID);
  // Ties may end up in any order, so only neighbours are compared, not exact positions.
  for (int i = 1; i < out.GetSize(); ++i) {
    EXPECT_LE(_korva_vi::CQVDEIDRCallBack_Compare_ID(&out[i - 1], &out[i], centre), 0);
  }
}

TEST(IndoorGrid, BlocksAndRectanglesAgreeWithTheFixtureGrid) {
  // Both ends of the world, both sides of the origin, where negative values must round down and
  // not towards zero, and both sides of a leaf border (1023 and 1024). The largest value is kW -
  // 1, so the unit square built on it still ends inside the world.
  const std::vector<std::int64_t> coords = {-33554432, -20000001, -131073, -1,       0,
                                            1023,      1024,      16385,   12345678, 33554431};
  for (int level = 3; level <= 22; ++level) {
    for (std::int64_t x : coords) {
      for (std::int64_t y : coords) {
        const auto expected = dg::indoor_key_at(level, x, y);
        ASSERT_TRUE(expected.has_value());
        // The square from 1023 to 1024 touches the next leaf, yet one key is expected: the cell
        // holding its low corner.
        CVRect point = MapRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x) + 1,
                               static_cast<int>(y) + 1);
        CVArray<CQVDBID> out;
        ASSERT_EQ(CQVIDRID_Query(static_cast<std::uint16_t>(level), &point, out, 0, 0), 1);
        ASSERT_EQ(out.GetSize(), 1);
        const CQVDBID& k = out[0];
        SCOPED_TRACE(testing::Message() << level << " " << x << "," << y);
        EXPECT_EQ(k.block1, expected->block1);
        EXPECT_EQ(k.block2, expected->block2);
        EXPECT_EQ(k.block3, expected->block3);
        EXPECT_EQ(k.block4, expected->block4);
        EXPECT_EQ(k.levelIndex, expected->level_index);
        EXPECT_EQ(k.baseLevel, expected->base_level);
        EXPECT_EQ(k.dataLevel, expected->data_level);
        EXPECT_EQ(k.bound.left, expected->bound.left);
        EXPECT_EQ(k.bound.top, expected->bound.top);
        EXPECT_EQ(k.bound.right, expected->bound.right);
        EXPECT_EQ(k.bound.bottom, expected->bound.bottom);
      }
    }
  }
}

}  // namespace
