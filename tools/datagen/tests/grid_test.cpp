/*
 * These tests pin down how world coordinates and levels turn into tile keys, and how keys turn
 * into text. They go from the constant row tables, through lookups of the single tile at a point,
 * to queries that list the tiles of a rectangle and stop at a limit. Vector tiles are addressed by
 * four nested block numbers, while satellite, heat-map and custom tiles use a plain column and
 * row. Rectangles are written left, top, right, bottom, with y growing upwards.
 */
#include "tools/datagen/grid.h"

#include <gtest/gtest.h>

namespace korva::datagen {
namespace {

TEST(Grid, TileSidesOfTheFourTables) {
  // The sides do not grow by a fixed factor: rows 2 and 3 both use 65536, so a side cannot be
  // computed from the row number alone.
  const std::int64_t vector_sides[] = {1024, 8192, 65536, 65536, 262144, 1048576, 4194304, 8388608};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(vector_tile_side(row), vector_sides[row]) << row;

  EXPECT_EQ(kSatelliteRows[0].first_level, 19);
  EXPECT_EQ(kSatelliteRows[0].last_level, 20);
  EXPECT_EQ(kSatelliteRows[0].width, 128);
  EXPECT_EQ(kSatelliteRows[1].width, 256);
  EXPECT_EQ(kSatelliteRows[1].first_level, 18);
  EXPECT_EQ(kSatelliteRows[6].width, 8192);
  EXPECT_EQ(kSatelliteRows[6].first_level, 13);
  // The rows checked fit one doubling of the width per level: 256 at level 18 becomes 8192 at
  // level 13 and 8388608 at level 3.
  EXPECT_EQ(kSatelliteRows[16].width, 8388608);
  EXPECT_EQ(kSatelliteRows[16].first_level, 3);

  EXPECT_EQ(kHeatMapRows[0].first_level, 17);
  EXPECT_EQ(kHeatMapRows[0].last_level, 21);
  EXPECT_EQ(kHeatMapRows[0].width, 512);
  EXPECT_EQ(kHeatMapRows[14].width, 8388608);
  EXPECT_EQ(kHeatMapRows[14].first_level, 3);

  EXPECT_EQ(kCustomRows[0].first_level, 22);
  EXPECT_EQ(kCustomRows[0].width, 16);
  EXPECT_EQ(kCustomRows[19].width, 8388608);
  EXPECT_EQ(kCustomRows[19].first_level, 3);
  // Custom rows cover one level each, unlike the first satellite row (19 to 20) and the first
  // heat-map row (17 to 21).
  for (const GridRow& r : kCustomRows) EXPECT_EQ(r.first_level, r.last_level);
}

TEST(Grid, VectorLevelsMapToRowsAndOutsideLevelsHaveNone) {
  EXPECT_FALSE(vector_row_for_level(2));
  EXPECT_FALSE(vector_row_for_level(23));
  EXPECT_EQ(vector_row_for_level(16), 0);
  EXPECT_EQ(vector_row_for_level(22), 0);
  EXPECT_EQ(vector_row_for_level(15), 1);
  // Three inputs give an empty list and no error: a level without a row, a rectangle of zero
  // height, and one that begins at the world's edge.
  EXPECT_TRUE(vector_keys(VectorQuery{23, WorldRect{0, 100, 100, 0}}).empty());
  EXPECT_TRUE(vector_keys(VectorQuery{16, WorldRect{0, 0, 100, 0}}).empty());
  EXPECT_TRUE(
      vector_keys(VectorQuery{16, WorldRect{kWorldMax, kWorldMax + 10, kWorldMax + 10, kWorldMax}})
          .empty());
}

TEST(Grid, VectorKeysCarryNestedBlocksAndBounds) {
  // The tile whose lower-left corner is the world's centre: dx = dy = 2^25.
  const std::optional<TileKey> k = vector_key_at(16, 0, 0);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->kind, kKindVector);
  EXPECT_EQ(k->sub_kind, 4);
  EXPECT_EQ(k->level_index, 0);
  EXPECT_EQ(k->base_level, 16);
  EXPECT_EQ(k->data_level, 18);
  // W1 = 524288: block1 = 128 * 64 + 64; the rest start at 0.
  EXPECT_EQ(k->block1, 128u * 64 + 64);
  EXPECT_EQ(k->block2, 0u);
  EXPECT_EQ(k->block3, 0u);
  EXPECT_EQ(k->block4, 0u);
  EXPECT_EQ(k->bound, (WorldRect{0, 1024, 1024, 0}));

  // One tile right and two up inside the same block: block4 = 8 * 2 + 1.
  const std::optional<TileKey> k2 = vector_key_at(16, 1024 + 5, 2048 + 5);
  ASSERT_TRUE(k2);
  EXPECT_EQ(k2->block4, 17u);
  // The text is 1, the two-digit level, four digits for block1 and two digits for each of the
  // other blocks: 1 16 8256 00 00 17.
  EXPECT_EQ(GetMapRID(*k2), "116" + std::to_string(8256) + "000017");
}

TEST(Grid, VectorQueriesHonourOffsetsSidesFirstLevelAndTheLimit) {
  const WorldRect one{0, 10, 10, 0};
  EXPECT_TRUE(vector_keys(VectorQuery{16, one, 0, true}).empty());
  const std::vector<TileKey> coarse = vector_keys(VectorQuery{16, one, 1, true});
  ASSERT_EQ(coarse.size(), 1u);
  EXPECT_EQ(coarse[0].level, 15);
  // The offset moves the search to the next coarser row, while the key still remembers the level
  // that was asked for.
  EXPECT_EQ(coarse[0].request_level, 16);
  EXPECT_EQ(coarse[0].bound.right - coarse[0].bound.left, 8192);

  // The first argument lands in the highest byte.
  EXPECT_EQ(pack_side(1, 2, 3, 4), 0x01020304u);
  const std::vector<TileKey> widened =
      vector_keys(VectorQuery{16, one, 0, false, pack_side(1, 1, 2, 0)});
  // The rectangle itself touches one tile. The sides add one column on the left, two on the right
  // and one row above, which gives 4 columns by 2 rows. The list starts at the lower left.
  EXPECT_EQ(widened.size(), 4u * 2u);  // columns -1..2, rows 0..1
  EXPECT_EQ(widened.front().bound.left, -1024);
  EXPECT_EQ(widened.front().bound.bottom, 0);

  // The rectangle spans 100 by 100 tiles, but the list is cut off at 500.
  EXPECT_EQ(vector_keys(VectorQuery{16, WorldRect{0, 1024 * 100, 1024 * 100, 0}}).size(), 500u);
}

TEST(Grid, RegularGridsNumberTilesFromTheWorldCorner) {
  const std::optional<TileKey> sat = grid_key_at(GridKind::kSatellite, 20, 130, -1);
  ASSERT_TRUE(sat);
  EXPECT_EQ(sat->kind, kKindSatellite);
  EXPECT_EQ(sat->level_index, 0);
  EXPECT_EQ(sat->column, 1);
  // Division rounds down, so y = -1 falls in row -1 and not in row 0, and that tile reaches from
  // -128 up to 0.
  EXPECT_EQ(sat->row, -1);
  EXPECT_EQ(sat->bound, (WorldRect{128, 0, 256, -128}));
  EXPECT_EQ(GetDOMRID(*sat), "1_-1");
  EXPECT_EQ(GetDOMCID(*sat), "20_1_-1");
  EXPECT_FALSE(grid_key_at(GridKind::kSatellite, 21, 0, 0));

  const std::optional<TileKey> heat = grid_key_at(GridKind::kHeatMap, 19, 600, 0);
  ASSERT_TRUE(heat);
  EXPECT_EQ(heat->kind, kKindHeatMap);
  EXPECT_EQ(heat->column, 1);
  // The text uses 17, the first level of the row, although level 19 was asked for.
  EXPECT_EQ(GetHeatMapID(*heat, 0), "1_0_17_0");

  const std::optional<TileKey> custom =
      grid_key_at(GridKind::kCustomTile, 15, 100 * 2048 + 1, 200 * 2048);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->kind, kKindCustomTile);
  EXPECT_EQ(custom_tile_store_key(*custom), "sdktile_15_100_200");

  // 500 keys fill the second row; satellite stops there, a heat-map grid
  // still adds the first key of every further row.
  const WorldRect wide{0, 512 * 3, 512 * 400, 0};
  EXPECT_EQ(grid_keys(GridKind::kHeatMap, 17, wide).size(),
            500u + 1u);  // the third row adds its first
  const WorldRect wide_sat{0, 128 * 3, 128 * 400, 0};
  EXPECT_EQ(grid_keys(GridKind::kSatellite, 19, wide_sat).size(), 500u);
}

TEST(GridTexts, KeyTextsFollowTheirFormats) {
  TileKey fresh;
  EXPECT_EQ(GetMapCID(fresh), "1-10000000000");

  TileKey k;
  k.level = 23;
  k.block1 = 37;
  k.block2 = 1;
  k.block3 = 2;
  k.block4 = 3;
  // Here level 23 is written as 20, while the bar text below keeps 23. Level 12 comes out
  // unchanged.
  EXPECT_EQ(GetMapRID(k),
            "120003701020"
            "3");
  EXPECT_EQ(GetBarRID(k), "1230037010203");
  k.level = 12;
  EXPECT_EQ(GetMapRID(k), "1120037010203");

  TileKey heat;
  heat.column = 5;
  heat.row = 7;
  heat.level = 18;
  EXPECT_EQ(GetHeatMapID(heat, 2), "5_7_17_2");
  heat.level = 21;
  // The heat and mist texts write different levels: 18 gives 17 for heat, 21 gives 19 for mist.
  EXPECT_EQ(GetMistMapID(heat, 1), "5_7_19_1");

  TileKey indoor;
  EXPECT_EQ(GetIDRRID(indoor), "1000000000000|" + std::string(20, '0') + "|0000");
  EXPECT_EQ(GetIDRCID(indoor).substr(13), std::string(24, '0'));
  indoor.building_id = "b 1";
  // The space turns into a 0 in this text, whereas the street id below keeps its space.
  EXPECT_EQ(GetIDRDesRID(indoor), "b01");
  indoor.street_id = "s 1";
  EXPECT_EQ(GetSSDMID(indoor), "s 1");

  TileKey traffic;
  traffic.column = 3;
  traffic.row = 4;
  traffic.base_level = 11;
  traffic.aux1 = 9;
  traffic.aux2 = 8;
  // The second auxiliary value is written before the first. The next text puts the level in front
  // of column and row.
  EXPECT_EQ(GetITSRID(traffic), "3_4_11,8,9");
  EXPECT_EQ(GetITSCID(traffic), "11_3_4");
  traffic.version = 42;
  EXPECT_EQ(GetVer(traffic), "42");
}

}  // namespace
}  // namespace korva::datagen
