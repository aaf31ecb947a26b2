/*
 * Turns a view rectangle and a map level into the keys of the tiles that cover it. CQVMDID_Query
 * picks a row of the layer table by level and passes its levels and block divisions to
 * CQVMDID_GetID, which clips the rectangle to the world, snaps it to the tile grid, widens it by
 * the packed side counts and lets the grid write the keys. The remaining functions pack and unpack
 * those side counts and compare keys for sorting by distance.
 */
#include "engine/data/vector/CQVMDID.h"

#include <algorithm>
#include <climits>

#include "engine/data/key_grid.h"

namespace _korva_vi {

// clang-format off
const int gQVMDLayer[kQVMDLayerRows][11] = {
    {16, 22, 18, 128, 128, 8, 8, 8, 8, 8, 8},
    {13, 15, 14, 16, 16, 8, 8, 8, 8, 8, 8},
    {11, 12, 12, 2, 2, 8, 8, 8, 8, 8, 8},
    {10, 10, 10, 2, 2, 8, 8, 8, 8, 8, 8},
    {8, 9, 9, 2, 2, 2, 2, 8, 8, 8, 8},
    {6, 7, 7, 2, 2, 1, 1, 4, 4, 8, 8},
    {4, 5, 5, 2, 2, 1, 1, 1, 1, 8, 8},
    {3, 3, 3, 2, 2, 1, 1, 1, 1, 4, 4},
};
// clang-format on

namespace {

// A plain cast would wrap: 2147483700 would turn negative, while here it becomes 2147483647.
int ClampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

// Level 17 falls in row 0, which spans 16 to 22. With rowOffset 1 the keys come from row 1
// instead, with display level 15 and data level 14. Levels outside the table, or an offset past
// its last row, give 0.
int CQVMDID_Query(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out,
                  std::uint16_t rowOffset, int firstLevelFlag, std::uint32_t sides,
                  CVRect* aligned) {
  if (key_grid::Empty(rect)) return 0;
  int found = -1;
  for (int i = 0; i < kQVMDLayerRows; ++i) {
    if (gQVMDLayer[i][QVMD_FIRST_LEVEL] <= level && level <= gQVMDLayer[i][QVMD_LAST_LEVEL]) {
      found = i;
      break;
    }
  }
  if (found < 0) return 0;
  const int used = found + rowOffset;
  if (used >= kQVMDLayerRows) return 0;
  // With the flag set, a row's first level gives no keys of its own row: level 16 returns 0, while
  // 17 goes on.
  if (rowOffset == 0 && firstLevelFlag != 0 && level == gQVMDLayer[found][QVMD_FIRST_LEVEL])
    return 0;
  const int* r = gQVMDLayer[used];
  const std::uint16_t display =
      rowOffset == 0 ? level : static_cast<std::uint16_t>(r[QVMD_LAST_LEVEL]);
  const CVRect world = key_grid::World();
  const int* d = r + QVMD_DIVISIONS;
  return CQVMDID_GetID(level, rect, static_cast<std::uint16_t>(used),
                       static_cast<std::uint16_t>(r[QVMD_FIRST_LEVEL]),
                       static_cast<std::uint16_t>(r[QVMD_DATA_LEVEL]), display, &world, d[0], d[1],
                       d[2], d[3], d[4], d[5], d[6], d[7], out, sides, aligned);
}

int CQVMDID_GetID(std::uint16_t level, const CVRect* rect, std::uint16_t rowIndex,
                  std::uint16_t firstLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                  const CVRect* world, int c1, int r1, int c2, int r2, int c3, int r3, int c4,
                  int r4, CVArray<CQVDBID>& out, std::uint32_t sides, CVRect* aligned) {
  const int divisions[8] = {c1, r1, c2, r2, c3, r3, c4, r4};
  key_grid::NestedBlocks grid;
  if (!grid.Init(rect, world, divisions)) return 0;
  // The array is emptied only once the grid has accepted its input. After a refusal it keeps its
  // old keys, so callers must go by the return value.
  out.SetSize(0, kQVMDMaxKeys);

  // Every edge is computed in 64 bits: 255 tiles of the coarsest row reach
  // past the 32-bit range.
  const std::int64_t w = grid.TileWidth(), h = grid.TileHeight();
  const std::int64_t L = std::max(rect->left, world->left);
  const std::int64_t R = std::min(rect->right, world->right);
  const std::int64_t B = std::max(rect->bottom, world->bottom);
  const std::int64_t T = std::min(rect->top, world->top);
  const std::int64_t left = key_grid::SnapDown(L, world->left, w);
  const std::int64_t bottom = key_grid::SnapDown(B, world->bottom, h);
  if (aligned != nullptr) {
    // Rounds up to the next tile edge. With the world's left at 0 and tiles 100 wide, 250 gains 50
    // and becomes 300, while 300 gains 0. The aligned rectangle leaves out the extra side tiles
    // added below.
    const std::int64_t right = R + key_grid::FloorMod(world->left - R, w);
    const std::int64_t top = T + key_grid::FloorMod(world->bottom - T, h);
    aligned->SetRect(ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom));
  }

  std::uint8_t west = 0, north = 0, east = 0, south = 0;
  UnPackSide(sides, west, north, east, south);
  // The widening stops at the world's edges: a tile beyond them would carry
  // the block numbers of a tile elsewhere (or none at all).
  const std::int64_t yFrom = std::max<std::int64_t>(bottom - south * h, world->bottom);
  const std::int64_t yTo = std::min<std::int64_t>(T + north * h, world->top);
  // With left at 200, tiles 100 wide and the world starting at 0, a west count of 1 gives 100, and
  // a count of 3 gives -100, which is held at 0.
  const std::int64_t xFrom = std::max<std::int64_t>(left - west * w, world->left);
  const std::int64_t xTo = std::min<std::int64_t>(R + east * w, world->right);
  const CQVDBID pattern =
      key_grid::GridKey(QVDB_KIND_MAP, rowIndex, firstLevel, dataLevel, displayLevel, level);
  return grid.Cover(pattern, xFrom, xTo, yFrom, yTo, out, kQVMDMaxKeys);
}

// West takes the highest byte and south the lowest, so 1, 2, 3, 4 packs to 0x01020304. UnPackSide
// relies on the same order.
void PackSide(std::uint32_t& packed, std::uint8_t west, std::uint8_t north, std::uint8_t east,
              std::uint8_t south) {
  packed = (static_cast<std::uint32_t>(west) << 24) | (static_cast<std::uint32_t>(north) << 16) |
           (static_cast<std::uint32_t>(east) << 8) | south;
}

// The casts keep the low 8 bits of each shift: 0x01020304 shifted by 16 is 0x0102, which leaves 2
// for north.
void UnPackSide(std::uint32_t packed, std::uint8_t& west, std::uint8_t& north, std::uint8_t& east,
                std::uint8_t& south) {
  west = static_cast<std::uint8_t>(packed >> 24);
  north = static_cast<std::uint8_t>(packed >> 16);
  east = static_cast<std::uint8_t>(packed >> 8);
  south = static_cast<std::uint8_t>(packed);
}

// The order depends on the point as well as on the two keys, so one sort must use the same point
// throughout.
int CQVMTCallBack_Compare_ID(const void* a, const void* b, void* point) {
  return key_grid::CompareByCityBlockDistance(a, b, point);
}

}  // namespace _korva_vi
