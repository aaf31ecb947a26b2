/*
 * Works out which traffic tiles cover a rectangle at a given map level. CQVIDID_Query picks the
 * table row for the level, optionally moves some rows further down, and hands that row's tile size
 * and levels to CQVIDID_GetID, which walks the grid and fills one key per tile. The comparison
 * function at the end orders such keys by their distance from a centre.
 */
#include "engine/traffic_indoor/traffic/CQVIDID.h"

#include <algorithm>
#include <cstdlib>

#include "engine/data/key_grid.h"

namespace _korva_vi {

// One row per tile size: lowest and highest map level served, data level, width and height. The
// level ranges do not overlap and fall from row to row, so a higher row index means a coarser
// level. Levels below 6 or above 22 match no row.
const int gQVIDLayer[kQVIDLayerRows][5] = {
    {17, 22, 18, 8192, 8192},   {16, 16, 18, 8192, 8192},   {15, 15, 18, 16384, 16384},
    {14, 14, 18, 16384, 16384}, {13, 13, 18, 16384, 16384}, {12, 12, 18, 16384, 16384},
    {11, 11, 18, 16384, 16384}, {10, 10, 18, 16384, 16384}, {9, 9, 15, 131072, 131072},
    {8, 8, 14, 262144, 262144}, {7, 7, 13, 524288, 524288}, {6, 6, 12, 1048576, 1048576},
};

int CQVIDID_Query(std::uint16_t level, CVRect* bound, CVArray<CQVDBID>& ids,
                  std::uint16_t rowOffset) {
  if (key_grid::Empty(bound)) return 0;
  int found = -1;
  for (int i = 0; i < kQVIDLayerRows; ++i) {
    if (gQVIDLayer[i][QVID_LOWEST] <= level && level <= gQVIDLayer[i][QVID_HIGHEST]) {
      found = i;
      break;
    }
  }
  if (found < 0) return 0;
  // Level 15 is row 2; an offset of 1 gives row 3, whose keys display at level 14 while
  // requestLevel remains 15. An offset past the last row finds nothing.
  const int row = found + rowOffset;
  if (row >= kQVIDLayerRows) return 0;
  const int* r = gQVIDLayer[row];
  const std::uint16_t display =
      rowOffset != 0 ? static_cast<std::uint16_t>(r[QVID_HIGHEST]) : level;
  CVRect world = key_grid::World();
  return CQVIDID_GetID(level, bound, static_cast<std::uint16_t>(row),
                       static_cast<std::uint16_t>(r[QVID_LOWEST]),
                       static_cast<std::uint16_t>(r[QVID_DATA_LEVEL]), display, &world,
                       r[QVID_WIDTH], r[QVID_HEIGHT], ids);
}

int CQVIDID_GetID(std::uint16_t level, CVRect* bound, std::uint16_t rowIndex,
                  std::uint16_t lowestLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                  CVRect* world, int width, int height, CVArray<CQVDBID>& ids) {
  if (key_grid::Empty(bound) || key_grid::Empty(world) || width <= 0 || height <= 0) return 0;
  if (world->right < bound->left || bound->right < world->left || world->top < bound->bottom ||
      bound->top < world->bottom) {
    return 0;
  }
  // Emptied only here, so the early returns above leave the caller's array as it was.
  ids.SetSize(0, kQVIDMaxKeys);
  const std::int64_t y0 =
      key_grid::SnapDown(std::max(bound->bottom, world->bottom), world->bottom, height);
  // Starts at the tile edge at or before the rectangle. With world->left 0 and width 8192, a span
  // from 10000 to 20000 gives tiles at 8192 and 16384.
  const std::int64_t x0 =
      key_grid::SnapDown(std::max(bound->left, world->left), world->left, width);
  const std::int64_t yEnd = std::min(bound->top, world->top);
  const std::int64_t xEnd = std::min(bound->right, world->right);
  CQVDBID key;
  // Rows run upward and tiles left to right; at kQVIDMaxKeys the rest are left out. The 64-bit
  // counters cannot overflow when stepping past the end.
  for (std::int64_t y = y0; y < yEnd && ids.GetSize() < kQVIDMaxKeys; y += height) {
    for (std::int64_t x = x0; x < xEnd && ids.GetSize() < kQVIDMaxKeys; x += width) {
      key.Init();
      key.kind = QVDB_KIND_TRAFFIC;
      key.levelIndex = static_cast<std::uint8_t>(rowIndex);
      key.baseLevel = static_cast<std::uint8_t>(lowestLevel);
      key.dataLevel = static_cast<std::uint8_t>(dataLevel);
      key.level = static_cast<std::uint8_t>(displayLevel);
      key.requestLevel = static_cast<std::uint8_t>(level);
      // Truncating division, as the server numbers its tiles.
      key.column = static_cast<std::uint32_t>(static_cast<std::int32_t>(x / width));
      // Negative numbers are kept as unsigned: y = -8192 with height 8192 is row -1, stored as
      // 4294967295.
      key.row = static_cast<std::uint32_t>(static_cast<std::int32_t>(y / height));
      // The bound is the full tile, not clipped to the rectangle asked for; top is the larger y.
      key.bound.SetRect(static_cast<int>(x), static_cast<int>(y + height),
                        static_cast<int>(x + width), static_cast<int>(y));
      ids.Add(key);
    }
  }
  return ids.GetSize() > 0 ? 1 : 0;
}

int CQVITCallBack_Compare_ID(const void* a, const void* b, void* centre) {
  return key_grid::CompareByCityBlockDistance(a, b, centre);
}

}  // namespace _korva_vi
