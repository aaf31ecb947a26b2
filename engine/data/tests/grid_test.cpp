// The vector tile grid: rows and levels, agreement with the fixture writer's
// grid, the first-level flag and row offsets, the 500-key cap, widening by
// packed sides (within the world, in 64 bits), the aligned rectangle and the
// nearest-first order.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "engine/data/vector/CQVMDID.h"
#include "engine/model/CQVMTQSorter.h"
#include "tools/datagen/grid.h"

namespace {

using _korva_vi::CQVDBID;
using _korva_vi::CQVMDID_GetID;
using _korva_vi::CQVMDID_Query;
using _korva_vi::CQVMTCallBack_Compare_ID;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::PackSide;
using _korva_vi::UnPackSide;
namespace dg = korva::datagen;

// Half the world's side, 2^25: the world runs from -kW up to, but not including, kW on both axes,
// so kW - 1 is the last unit that still lies in a tile.
constexpr int kW = 33554432;

// Takes the corners as left, bottom, right, top, while CVRect wants left, top, right, bottom. y
// grows northwards, so a valid rectangle has top greater than bottom; swapped arguments would give
// an empty one.
CVRect MapRect(int left, int bottom, int right, int top) {
  return CVRect(left, top, right, bottom);
}

// Each side is cut down to one byte, so a table value must stay within 0 to 255; 256 would pack as
// 0.
std::uint32_t Sides(int west, int north, int east, int south) {
  std::uint32_t packed = 0;
  PackSide(packed, static_cast<std::uint8_t>(west), static_cast<std::uint8_t>(north),
           static_cast<std::uint8_t>(east), static_cast<std::uint8_t>(south));
  return packed;
}

// The fields the grid sets, engine key against fixture-writer key.
void ExpectSameKey(const CQVDBID& k, const dg::TileKey& d) {
  // EXPECT rather than ASSERT, so one run reports each field that differs.
  EXPECT_EQ(k.kind, d.kind);
  EXPECT_EQ(k.subKind, d.sub_kind);
  EXPECT_EQ(k.levelIndex, d.level_index);
  EXPECT_EQ(k.baseLevel, d.base_level);
  EXPECT_EQ(k.dataLevel, d.data_level);
  EXPECT_EQ(k.level, d.level);
  EXPECT_EQ(k.requestLevel, d.request_level);
  EXPECT_EQ(k.block1, d.block1);
  EXPECT_EQ(k.block2, d.block2);
  EXPECT_EQ(k.block3, d.block3);
  EXPECT_EQ(k.block4, d.block4);
  EXPECT_EQ(k.bound.left, d.bound.left);
  EXPECT_EQ(k.bound.top, d.bound.top);
  EXPECT_EQ(k.bound.right, d.bound.right);
  EXPECT_EQ(k.bound.bottom, d.bound.bottom);
}

TEST(VectorGrid, RefusesLevelsWithoutARowAndEmptyOrDistantRectangles) {
  // A plain rectangle that is valid at any level, so the first three cases can fail only by their
  // level: rows exist for levels 3 to 22. The others keep level 16 and spoil the rectangle: no
  // width, no height, or one unit past the east or south edge.
  CVRect r = MapRect(0, 0, 100, 100);
  CVRect empty = MapRect(0, 0, 0, 100);
  CVRect flat = MapRect(0, 50, 100, 50);
  CVRect apart = MapRect(kW + 1, 0, kW + 5000, 100);
  CVRect below = MapRect(0, -kW - 500, 100, -kW - 1);
  const struct {
    int level;
    CVRect* rect;
  } cases[] = {{2, &r},      {23, &r},    {0, &r},      {16, nullptr},
               {16, &empty}, {16, &flat}, {16, &apart}, {16, &below}};
  for (const auto& c : cases) {
    CVArray<CQVDBID> out;
    EXPECT_EQ(CQVMDID_Query(static_cast<std::uint16_t>(c.level), c.rect, out, 0, 0, 0, nullptr), 0)
        << "level " << c.level;
    EXPECT_EQ(out.GetSize(), 0);
  }
  // Past the coarsest row.
  CVArray<CQVDBID> out;
  // The fourth argument moves that many rows towards the coarser levels. Level 3 sits on row 7,
  // the last one, so an offset of 1 asks for row 8; level 4 sits on row 6 and gets there with 2.
  EXPECT_EQ(CQVMDID_Query(3, &r, out, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(CQVMDID_Query(4, &r, out, 2, 0, 0, nullptr), 0);
}

TEST(VectorGrid, EachLevelUsesItsRowDataLevelAndTileSide) {
  const struct {
    // Both ends of each row's span of levels are listed. Levels 12 and 10 have the same tile side,
    // 65536, but lie on different rows with data levels 12 and 10, so the side alone doesn't tell
    // the row.
    int level, row, dataLevel, firstLevel, side;
  } cases[] = {
      {22, 0, 18, 16, 1024},  {16, 0, 18, 16, 1024},  {15, 1, 14, 13, 8192},  {13, 1, 14, 13, 8192},
      {12, 2, 12, 11, 65536}, {11, 2, 12, 11, 65536}, {10, 3, 10, 10, 65536}, {9, 4, 9, 8, 262144},
      {8, 4, 9, 8, 262144},   {7, 5, 7, 6, 1048576},  {6, 5, 7, 6, 1048576},  {5, 6, 5, 4, 4194304},
      {4, 6, 5, 4, 4194304},  {3, 7, 3, 3, 8388608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // One unit square away from any tile border, so it falls in exactly one tile on each row.
    CVRect point = MapRect(5, 5, 6, 6);
    CVArray<CQVDBID> out;
    ASSERT_EQ(CQVMDID_Query(static_cast<std::uint16_t>(c.level), &point, out, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(out.GetSize(), 1);
    const CQVDBID& k = out[0];
    EXPECT_EQ(k.kind, 1u);
    EXPECT_EQ(k.subKind, 4);
    EXPECT_EQ(k.levelIndex, c.row);
    EXPECT_EQ(k.dataLevel, c.dataLevel);
    EXPECT_EQ(k.baseLevel, c.firstLevel);
    EXPECT_EQ(k.level, c.level);
    EXPECT_EQ(k.requestLevel, c.level);
    EXPECT_EQ(k.bound.right - k.bound.left, c.side);
    EXPECT_EQ(k.bound.top - k.bound.bottom, c.side);
    EXPECT_EQ(dg::vector_tile_side(c.row), c.side);
  }
}

TEST(VectorGrid, BlocksAndBoundsOfPointsAgreeWithTheFixtureWriterOnEveryRow) {
  // The points are the world's corners, both sides of zero and places next to tile borders. (-1,
  // -1) must land in the tile from -1024 to 0, which needs rounding down; rounding towards zero
  // would put it in the tile of (0, 0). (1023, 1024) is the last unit of one column and the first
  // of the next row up.
  const std::vector<std::pair<int, int>> points = {
      {-kW, -kW},
      {kW - 1, kW - 1},
      {0, 0},
      {-1, -1},
      {-kW, kW - 1},
      {kW - 1, -kW},
      {12345678, -23456789},
      {-31000000, 30999999},
      {1023, 1024},
      {-8193, 65535},
      {4194303, -4194304},
  };
  for (const dg::VectorRow& row : dg::kVectorRows) {
    for (int level = row.first_level; level <= row.last_level; ++level) {
      for (const auto& [x, y] : points) {
        SCOPED_TRACE(::testing::Message() << "level " << level << " at " << x << "," << y);
        const std::optional<dg::TileKey> want = dg::vector_key_at(level, x, y);
        ASSERT_TRUE(want.has_value());
        CVRect point = MapRect(x, y, x + 1, y + 1);
        CVArray<CQVDBID> out;
        ASSERT_EQ(CQVMDID_Query(static_cast<std::uint16_t>(level), &point, out, 0, 0, 0, nullptr),
                  1);
        ASSERT_EQ(out.GetSize(), 1);
        ExpectSameKey(out[0], *want);
      }
    }
  }
}

TEST(VectorGrid, AreaQueriesWithSidesAgreeWithTheFixtureWriterInsideTheWorld) {
  const struct {
    // The sides 1, 2, 3, 4 all differ, so two sides taken in the wrong order would show up as
    // different keys.
    int level;
    CVRect rect;
    int west, north, east, south;
  } cases[] = {
      {18, MapRect(-5000, -3000, 7000, 2500), 0, 0, 0, 0},
      {18, MapRect(-5000, -3000, 7000, 2500), 1, 2, 3, 4},
      {14, MapRect(100000, 200000, 180000, 260000), 2, 0, 1, 0},
      {9, MapRect(-9000000, 1000000, -7000000, 2000000), 1, 1, 1, 1},
      {5, MapRect(-1, -1, 1, 1), 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const std::uint32_t sides = Sides(c.west, c.north, c.east, c.south);
    CVRect rect = c.rect;
    CVArray<CQVDBID> out;
    ASSERT_EQ(CQVMDID_Query(static_cast<std::uint16_t>(c.level), &rect, out, 0, 0, sides, nullptr),
              1);
    dg::VectorQuery q;
    q.level = c.level;
    q.rect = dg::WorldRect{rect.left, rect.top, rect.right, rect.bottom};
    q.sides = dg::pack_side(static_cast<std::uint8_t>(c.west), static_cast<std::uint8_t>(c.north),
                            static_cast<std::uint8_t>(c.east), static_cast<std::uint8_t>(c.south));
    // Both packers must give the same word, or the two grids would be widened differently and the
    // key comparison below would mean nothing.
    EXPECT_EQ(q.sides, sides);
    const std::vector<dg::TileKey> want = dg::vector_keys(q);
    ASSERT_EQ(static_cast<size_t>(out.GetSize()), want.size());
    // Compared index by index, so the order of the keys must agree as well as the set.
    for (int i = 0; i < out.GetSize(); ++i) ExpectSameKey(out[i], want[static_cast<size_t>(i)]);
  }
  // Level 18: 12 x 6 tiles of 1024 (x from -5120 to 7168, y from -3072 to
  // 3072), widened by 1 + 3 columns and 2 + 4 rows.
  CVRect rect = MapRect(-5000, -3000, 7000, 2500);
  CVArray<CQVDBID> out;
  ASSERT_EQ(CQVMDID_Query(18, &rect, out, 0, 0, Sides(1, 2, 3, 4), nullptr), 1);
  EXPECT_EQ(out.GetSize(), (12 + 4) * (6 + 6));
  // The first key is the bottom-left tile of the widened area: one column west of -5120 gives
  // -6144, four rows south of -3072 gives -7168.
  EXPECT_EQ(out[0].bound.left, -5120 - 1024);
  EXPECT_EQ(out[0].bound.bottom, -3072 - 4 * 1024);
}

TEST(VectorGrid, FirstLevelFlagAndRowOffset) {
  CVRect r = MapRect(0, 0, 3000, 3000);
  CVArray<CQVDBID> out;
  // The fifth argument refuses the first level of a row: 16 opens row 0 and 13 opens row 1, while
  // 17 lies inside row 0 and passes.
  EXPECT_EQ(CQVMDID_Query(16, &r, out, 0, 1, 0, nullptr), 0);
  EXPECT_EQ(CQVMDID_Query(13, &r, out, 0, 1, 0, nullptr), 0);
  ASSERT_EQ(CQVMDID_Query(17, &r, out, 0, 1, 0, nullptr), 1);
  EXPECT_EQ(out[0].level, 17);
  // With a row offset the flag has no effect; keys come from the coarser
  // row and carry its last level as display level.
  ASSERT_EQ(CQVMDID_Query(16, &r, out, 1, 1, 0, nullptr), 1);
  // The 3000 unit square takes 3 x 3 tiles of 1024 on row 0 but one tile of 8192 on row 1. A count
  // of 1 also shows that a query replaces the keys an earlier one left in the array.
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].levelIndex, 1);
  EXPECT_EQ(out[0].level, 15);
  EXPECT_EQ(out[0].requestLevel, 16);
  EXPECT_EQ(out[0].dataLevel, 14);
  EXPECT_EQ(out[0].baseLevel, 13);
  EXPECT_EQ(out[0].bound.right - out[0].bound.left, 8192);
  ASSERT_EQ(CQVMDID_Query(22, &r, out, 7, 0, 0, nullptr), 1);
  EXPECT_EQ(out[0].levelIndex, 7);
  EXPECT_EQ(out[0].level, 3);
  EXPECT_EQ(CQVMDID_Query(22, &r, out, 8, 0, 0, nullptr), 0);
}

TEST(VectorGrid, StopsAtFiveHundredKeysBottomRowFirst) {
  CVRect big = MapRect(0, 0, 1024 * 30, 1024 * 30);
  CVArray<CQVDBID> out;
  // 30 x 30 tiles make 900 keys; the cap cuts the list short, yet the query still answers 1, so a
  // caller can't tell from the answer that tiles are left out.
  ASSERT_EQ(CQVMDID_Query(18, &big, out, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(out.GetSize(), 500);
  // 30 a row: 16 full rows, then 20 of the 17th.
  EXPECT_EQ(out[0].bound.left, 0);
  EXPECT_EQ(out[0].bound.bottom, 0);
  EXPECT_EQ(out[29].bound.left, 29 * 1024);
  EXPECT_EQ(out[30].bound.bottom, 1024);
  // Key i lies in column i % 30 and row i / 30: 499 = 16 * 30 + 19.
  EXPECT_EQ(out[499].bound.bottom, 16 * 1024);
  EXPECT_EQ(out[499].bound.left, 19 * 1024);
  // Clipped to the world this is still 65536 x 65536 tiles of 1024, or 2^32, so the query must
  // stop adding at the cap and not walk the whole area.
  CVRect world = MapRect(-kW * 2, -kW * 2, kW, kW);
  ASSERT_EQ(CQVMDID_Query(22, &world, out, 0, 0, Sides(255, 255, 255, 255), nullptr), 1);
  EXPECT_EQ(out.GetSize(), 500);
}

TEST(VectorGrid, SidesStopAtTheWorldEdgesAndNeverWrapInto32Bits) {
  // The coarsest row has 8 x 8 tiles of 2^23; 255 tiles of them from the
  // world's edge reach past the 32-bit range. Widened that far, a point in
  // the middle and one in the top-right corner both get the whole world.
  for (CVRect from : {MapRect(10, 10, 11, 11), MapRect(kW - 10, kW - 10, kW, kW)}) {
    SCOPED_TRACE(from.left);
    CVArray<CQVDBID> out;
    // 255 tiles of 8388608 are 2139095040. Added to the right edge of the middle tile, 8388608,
    // that is 2147483648, one more than a 32-bit int holds; from the corner's edge it is
    // 2172649472. A wrapped sum would turn negative and lose the clip to the world.
    ASSERT_EQ(CQVMDID_Query(3, &from, out, 0, 0, Sides(255, 255, 255, 255), nullptr), 1);
    ASSERT_EQ(out.GetSize(), 64);
    std::set<std::tuple<unsigned, unsigned, unsigned, unsigned>> blocks;
    for (int i = 0; i < out.GetSize(); ++i) {
      const CQVDBID& k = out[i];
      EXPECT_GE(k.bound.left, -kW);
      EXPECT_LE(k.bound.right, kW);
      EXPECT_GE(k.bound.bottom, -kW);
      EXPECT_LE(k.bound.top, kW);
      EXPECT_LT(k.block1, 4u);
      EXPECT_EQ(k.block2 + k.block3, 0u);
      EXPECT_LT(k.block4, 16u);
      blocks.insert({k.block1, k.block2, k.block3, k.block4});
    }
    // With block2 and block3 zero, 4 values of block1 times 16 of block4 leave just 64
    // combinations, so 64 distinct keys use each of them once.
    EXPECT_EQ(blocks.size(), 64u);
    EXPECT_EQ(out[0].bound.left, -kW);
    EXPECT_EQ(out[0].bound.bottom, -kW);
    EXPECT_EQ(out[63].bound.right, kW);
    EXPECT_EQ(out[63].bound.top, kW);
  }

  // Only east and north from the world's top-right tile: nothing beyond.
  const struct {
    // The corner tile is the last column and the top row. Two more to the west make 3 columns, two
    // to the south 3 rows; one on each side makes 2 x 2, as east and north are cut off.
    int west, north, east, south, keys;
  } edges[] = {{0, 3, 3, 0, 1}, {2, 0, 0, 0, 3}, {0, 0, 0, 2, 3}, {1, 1, 1, 1, 4}};
  CVRect corner = MapRect(kW - 10, kW - 10, kW, kW);
  CVArray<CQVDBID> out;
  for (const auto& e : edges) {
    SCOPED_TRACE(e.keys);
    ASSERT_EQ(
        CQVMDID_Query(18, &corner, out, 0, 0, Sides(e.west, e.north, e.east, e.south), nullptr), 1);
    EXPECT_EQ(out.GetSize(), e.keys);
    for (int i = 0; i < out.GetSize(); ++i) {
      EXPECT_LE(out[i].bound.right, kW);
      EXPECT_LE(out[i].bound.top, kW);
      EXPECT_LT(out[i].block1, 128u * 128u);
    }
  }
}

TEST(VectorGrid, AlignedRectangleCoversTheClippedRectangleInWholeTiles) {
  const struct {
    int level;
    CVRect rect, aligned;
  } cases[] = {
      {16, MapRect(100, 100, 5000, 3000), MapRect(0, 0, 5120, 3072)},
      {16, MapRect(-100, -2048, 1024, -1), MapRect(-1024, -2048, 1024, 0)},
      {14, MapRect(-kW * 2, -kW * 2, kW * 2, kW * 2), MapRect(-kW, -kW, kW, kW)},
      {3, MapRect(-1, 8388607, 1, 8388609), MapRect(-8388608, 0, 8388608, 16777216)},
  };
  for (const auto& c : cases) {
    CVRect rect = c.rect;
    // Each edge moves outwards to a tile border, and an edge already on one stays: 1024 stays,
    // -100 becomes -1024. Clipping comes first, so the level 14 case ends at the world's edges. It
    // spans 8192 x 8192 tiles, far past the key cap, so the aligned rectangle describes the whole
    // area and not just the keys returned.
    CVRect aligned;
    CVArray<CQVDBID> out;
    ASSERT_EQ(CQVMDID_Query(static_cast<std::uint16_t>(c.level), &rect, out, 0, 0, 0, &aligned), 1);
    EXPECT_EQ(aligned, c.aligned) << aligned.left << "," << aligned.bottom << "," << aligned.right
                                  << "," << aligned.top;
  }
}

TEST(VectorGrid, GetIDRefusesDivisionsThatCannotCut) {
  CVRect world = MapRect(-kW, -kW, kW, kW);
  CVRect r = MapRect(0, 0, 10, 10);
  CVArray<CQVDBID> out;
  // The divisions are 128 and then three times 8 on each axis: 128 * 8 * 8 * 8 = 65536 tiles
  // across a world of 2^26 units, hence a side of 1024. A zero or negative division has no such
  // side, and a 16 unit world would need tiles of 16 / 65536.
  EXPECT_EQ(
      CQVMDID_GetID(16, &r, 0, 16, 18, 16, &world, 128, 128, 8, 8, 8, 0, 8, 8, out, 0, nullptr), 0);
  EXPECT_EQ(
      CQVMDID_GetID(16, &r, 0, 16, 18, 16, &world, 128, 128, 8, -8, 8, 8, 8, 8, out, 0, nullptr),
      0);
  CVRect tiny = MapRect(0, 0, 16, 16);  // cuts into tiles less than a unit wide
  EXPECT_EQ(
      CQVMDID_GetID(16, &r, 0, 16, 18, 16, &tiny, 128, 128, 8, 8, 8, 8, 8, 8, out, 0, nullptr), 0);
  EXPECT_EQ(out.GetSize(), 0);
  ASSERT_EQ(
      CQVMDID_GetID(16, &r, 0, 16, 18, 16, &world, 128, 128, 8, 8, 8, 8, 8, 8, out, 0, nullptr), 1);
  EXPECT_EQ(out.GetSize(), 1);
}

TEST(VectorGrid, PackSideWritesOneByteASideFromWestToSouth) {
  std::uint32_t packed = 0;
  PackSide(packed, 1, 2, 3, 4);
  EXPECT_EQ(packed, 0x01020304u);
  EXPECT_EQ(packed >> 24, 1u);
  EXPECT_EQ((packed >> 16) & 0xFF, 2u);
  EXPECT_EQ((packed >> 8) & 0xFF, 3u);
  EXPECT_EQ(packed & 0xFF, 4u);
  EXPECT_EQ(packed, dg::pack_side(1, 2, 3, 4));
  std::uint8_t west = 0, north = 0, east = 0, south = 0;
  UnPackSide(packed, west, north, east, south);
  // Vectors of int, so that a failure prints numbers and not characters.
  EXPECT_EQ(std::vector<int>({west, north, east, south}), std::vector<int>({1, 2, 3, 4}));
  UnPackSide(0xFF00FF00u, west, north, east, south);
  EXPECT_EQ(std::vector<int>({west, north, east, south}), std::vector<int>({255, 0, 255, 0}));
}

// Sets only the bound, which is what the compare needs for the centre. A side of 0 gives a key
// whose centre is its corner.
CQVDBID KeyAt(int left, int bottom, int side) {
  CQVDBID k;
  k.bound = CVRect(left, bottom + side, left + side, bottom);
  return k;
}

TEST(VectorGrid, CompareOrdersByCityBlockDistanceOfTheCentres) {
  int p[2] = {0, 0};
  const CQVDBID near = KeyAt(0, 0, 1024);            // centre (512, 512)
  const CQVDBID far = KeyAt(1024, 0, 1024);          // centre (1536, 512)
  const CQVDBID mirror = KeyAt(-1024, -1024, 1024);  // centre (-512, -512)
  // Distances from the origin are |x| + |y|: 1024 for near, 2048 for far and 1024 for mirror,
  // which therefore ties with near. A null key or point also answers 0.
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&near, &far, p), -1);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&far, &near, p), 1);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&near, &mirror, p), 0);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(nullptr, &far, p), 0);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&near, nullptr, p), 0);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&near, &far, nullptr), 0);
  // Odd sides: halves by arithmetic shift, so the centre of (-3 .. 0) is -2.
  const CQVDBID odd = KeyAt(-3, -3, 3);
  // The point lies on both centres, so both distances are 0. Halving towards zero would put the
  // odd centre at (-1, -1), 2 away, and the answer would be 1.
  int q[2] = {-2, -2};
  const CQVDBID exact = KeyAt(-2, -2, 0);
  EXPECT_EQ(CQVMTCallBack_Compare_ID(&odd, &exact, q), 0);
}

TEST(VectorGrid, SortedKeysRunNearestFirstFromAnyPoint) {
  CVRect r = MapRect(-10000, -10000, 10000, 10000);  // 20 x 20 tiles
  CVArray<CQVDBID> keys;
  ASSERT_EQ(CQVMDID_Query(18, &r, keys, 0, 0, 0, nullptr), 1);
  // 400 keys stay under the cap of 500, so no tile is missing and the one holding the point is
  // sure to be in the list.
  ASSERT_EQ(keys.GetSize(), 400);
  int p[2] = {7000, -3000};
  _korva_vi::CQVMTQSorter::QSort(keys.GetData(), keys.GetSize(), sizeof(CQVDBID), p,
                                 CQVMTCallBack_Compare_ID);
  const CVRect& first = keys[0].bound;
  // Among equal squares, the one holding the point has the nearest centre. Here it runs from 6144
  // to 7168 and from -3072 to -2048, with its centre 344 + 440 = 784 away.
  EXPECT_TRUE(first.left <= p[0] && p[0] < first.right && first.bottom <= p[1] && p[1] < first.top);
  for (int i = 1; i < keys.GetSize(); ++i) {
    // Ties may come in either order, so 0 is allowed. Checking neighbours is enough, because the
    // compare ranks keys by a single number.
    ASSERT_LE(CQVMTCallBack_Compare_ID(&keys[i - 1], &keys[i], p), 0) << i;
  }
}

}  // namespace
