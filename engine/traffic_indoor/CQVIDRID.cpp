/*
 * Lists the keys of the grid cells that a rectangle touches. CQVIDRID_Query picks a row of the
 * layer table by level and passes its numbers to CQVIDRID_GetID, which splits an area into four
 * nested grids and writes one key per smallest cell. The y axis points up, and cells are counted
 * from the area's left and bottom edges.
 */
#include "engine/traffic_indoor/CQVIDRID.h"

#include <algorithm>
#include <cstdlib>

#include "engine/traffic_indoor/key_grid.h"

namespace _korva_vi {

// clang-format off
const int gQVDEIDRLayer[kQVDEIDRLayerRows][11] = {
    {16, 22, 18, 128, 128, 8, 8, 8, 8, 8, 8},
    {13, 15, 15, 16, 16, 8, 8, 8, 8, 8, 8},
    {12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8},
    {11, 11, 11, 4, 4, 8, 8, 8, 8, 8, 8},
    {10, 10, 10, 2, 2, 8, 8, 8, 8, 8, 8},
    {9, 9, 9, 2, 2, 4, 4, 8, 8, 8, 8},
    {8, 8, 8, 2, 2, 2, 2, 8, 8, 8, 8},
    {7, 7, 7, 2, 2, 1, 1, 8, 8, 8, 8},
    {6, 6, 6, 2, 2, 1, 1, 4, 4, 8, 8},
    {5, 5, 5, 2, 2, 1, 1, 2, 2, 8, 8},
    {4, 4, 4, 2, 2, 1, 1, 1, 1, 8, 8},
    {3, 3, 3, 2, 2, 1, 1, 1, 1, 4, 4},
};
// clang-format on

namespace {

// The world runs from -2^25 to 2^25 on both axes, which makes it 67108864 units wide.
constexpr int kWorldHalf = 33554432;

// Non-negative remainder: cells are counted from the area's left and bottom.
std::int64_t Mod(std::int64_t a, std::int64_t b) {
  // The % operator keeps the sign of its left operand: -3 % 8 is -3, which becomes 5.
  const std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

}  // namespace

int CQVIDRID_Query(std::uint16_t level, CVRect* rect, CVArray<CQVDBID>& out,
                   std::uint16_t rowOffset, int skipLowest) {
  if (key_grid::Empty(rect)) return 0;
  int found = -1;
  for (int i = 0; i < kQVDEIDRLayerRows; ++i) {
    // The first two columns are the lowest and highest level a row serves, the third is its data
    // level, and the rest are four pairs of column and row counts. Level 17 falls in row 0, which
    // covers 16 to 22.
    if (gQVDEIDRLayer[i][0] <= level && level <= gQVDEIDRLayer[i][1]) {
      found = i;
      break;
    }
  }
  if (found < 0) return 0;
  const int used = found + rowOffset;
  if (used >= kQVDEIDRLayerRows) return 0;
  if (rowOffset == 0 && skipLowest != 0 && level == gQVDEIDRLayer[found][0]) return 0;
  const int* r = gQVDEIDRLayer[used];
  // rowOffset falls back to a coarser row, at most 4 levels above that row's highest. Level 17
  // with offset 1 uses row 1, as 17 <= 15 + 4; with offset 2 it is refused, as 17 > 12 + 4.
  if (rowOffset != 0 && level > r[1] + 4) return 0;
  const std::uint16_t display = rowOffset == 0 ? level : static_cast<std::uint16_t>(r[1]);
  CVRect world(-kWorldHalf, kWorldHalf, kWorldHalf, -kWorldHalf);
  return CQVIDRID_GetID(level, rect, static_cast<std::uint16_t>(used),
                        static_cast<std::uint16_t>(r[0]), static_cast<std::uint16_t>(r[2]), display,
                        &world, r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], out);
}

int CQVIDRID_GetID(std::uint16_t level, CVRect* rect, std::uint16_t layerIndex,
                   std::uint16_t startLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                   CVRect* area, int c1, int r1, int c2, int r2, int c3, int r3, int c4, int r4,
                   CVArray<CQVDBID>& out) {
  if (key_grid::Empty(rect) || key_grid::Empty(area)) return 0;
  if (!(rect->left <= area->right && area->left <= rect->right && rect->bottom <= area->top &&
        area->bottom <= rect->top)) {
    return 0;
  }
  // Counts come from offline packages too: refuse those that cannot divide.
  if (c1 <= 0 || r1 <= 0 || c2 <= 0 || r2 <= 0 || c3 <= 0 || r3 <= 0 || c4 <= 0 || r4 <= 0)
    return 0;
  // Returns above this line leave out as the caller passed it; from here on it holds only new
  // keys.
  out.SetSize(0, kQVDEIDRMaxKeys);
  // For row 0 over the whole world the cell widths are 524288, 65536, 8192 and 1024.
  const std::int64_t w1 = (static_cast<std::int64_t>(area->right) - area->left) / c1;
  const std::int64_t h1 = (static_cast<std::int64_t>(area->top) - area->bottom) / r1;
  const std::int64_t w2 = w1 / c2, h2 = h1 / r2;
  const std::int64_t w3 = w2 / c3, h3 = h2 / r3;
  const std::int64_t w4 = w3 / c4, h4 = h3 / r4;
  // A zero cell size would divide by zero in Mod and keep the loops below from advancing.
  if (w4 <= 0 || h4 <= 0) return 0;
  std::int64_t x0 = std::max(rect->left, area->left), x1 = std::min(rect->right, area->right);
  std::int64_t y0 = std::max(rect->bottom, area->bottom), y1 = std::min(rect->top, area->top);
  // A rectangle meeting the area only along an edge gets the cells along it.
  if (x0 == x1) {
    // On the area's far edge the cell is the one just inside, as the next would lie outside the
    // area.
    if (x0 == area->right) --x0;
    x1 = x0 + 1;
  }
  if (y0 == y1) {
    if (y0 == area->top) --y0;
    y1 = y0 + 1;
  }
  CQVDBID key;
  // Starts at the cell border at or below y0: with 1024-unit cells over the world, y0 = 1500
  // starts at 1024. The upper end is exclusive, so a top of exactly 2048 adds no row from 2048.
  for (std::int64_t y = y0 - Mod(y0 - area->bottom, h4); y < y1; y += h4) {
    for (std::int64_t x = x0 - Mod(x0 - area->left, w4); x < x1; x += w4) {
      const std::int64_t dx = x - area->left, dy = y - area->bottom;
      key.Init();
      key.kind = QVDB_KIND_INDOOR;
      key.subKind = 4;
      key.levelIndex = static_cast<std::uint8_t>(layerIndex);
      key.baseLevel = static_cast<std::uint8_t>(startLevel);
      key.dataLevel = static_cast<std::uint8_t>(dataLevel);
      key.level = static_cast<std::uint8_t>(displayLevel);
      key.requestLevel = static_cast<std::uint8_t>(level);
      // The four numbers locate the cell grid by grid, taking the remainder of one as input to the
      // next. In row 0 the cell at x = 1024, y = 0 has dx = 33555456 and dy = 33554432, so block1
      // = 64 + 128 * 64 = 8256, block2 and block3 are 0, and block4 is 1.
      key.block1 = static_cast<std::uint32_t>(dx / w1 + c1 * (dy / h1));
      key.block2 = static_cast<std::uint32_t>((dx % w1) / w2 + c2 * ((dy % h1) / h2));
      key.block3 = static_cast<std::uint32_t>((dx % w2) / w3 + c3 * ((dy % h2) / h3));
      key.block4 = static_cast<std::uint32_t>((dx % w3) / w4 + c4 * ((dy % h3) / h4));
      key.bound.SetRect(static_cast<int>(x), static_cast<int>(y + h4), static_cast<int>(x + w4),
                        static_cast<int>(y));
      out.Add(key);
      // At the limit the list simply ends, still with result 1. Cells are visited from the bottom
      // row up, so the upper rows are the ones left out.
      if (out.GetSize() >= kQVDEIDRMaxKeys) return 1;
    }
  }
  return out.GetSize() > 0 ? 1 : 0;
}

int CQVDEIDRCallBack_Compare_ID(const void* a, const void* b, void* centre) {
  return key_grid::CompareByCityBlockDistance(a, b, centre);
}

}  // namespace _korva_vi
