/*
 * Turns a map level and a rectangle into indoor tile keys. The level picks a row of the layer
 * table, an offset may move to a coarser row, and that row's levels and subdivisions are passed
 * with the world rectangle to the enumeration, which clips and snaps the rectangle before the
 * nested grid emits keys. Calls share nothing but the constant table.
 */
#include "engine/traffic_indoor/indoor/CQVIDRID.h"

#include <algorithm>
#include <cstdlib>

#include "engine/data/key_grid.h"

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

int CQVIDRID_Query(std::uint16_t level, CVRect* rect, CVArray<CQVDBID>& out,
                   std::uint16_t rowOffset, int skipLowest) {
  if (key_grid::Empty(rect)) return 0;
  int found = -1;
  for (int i = 0; i < kQVDEIDRLayerRows; ++i) {
    // The ranges do not overlap, so at most one row matches: level 14 gives row 1, while 2 or 23
    // gives none.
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
  // A coarser row serves only up to four levels above its own highest: with offset 1, level 19
  // uses the row ending at 15, level 20 yields nothing.
  if (rowOffset != 0 && level > r[1] + 4) return 0;
  const std::uint16_t display = rowOffset == 0 ? level : static_cast<std::uint16_t>(r[1]);
  CVRect world = key_grid::World();
  return CQVIDRID_GetID(level, rect, static_cast<std::uint16_t>(used),
                        static_cast<std::uint16_t>(r[0]), static_cast<std::uint16_t>(r[2]), display,
                        &world, r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], out);
}

int CQVIDRID_GetID(std::uint16_t level, CVRect* rect, std::uint16_t layerIndex,
                   std::uint16_t startLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                   CVRect* area, int c1, int r1, int c2, int r2, int c3, int r3, int c4, int r4,
                   CVArray<CQVDBID>& out) {
  const int divisions[8] = {c1, r1, c2, r2, c3, r3, c4, r4};
  key_grid::NestedBlocks grid;
  // A failed setup returns before `out` is touched, so keys from an earlier call stay in it; go by
  // the return value.
  if (!grid.Init(rect, area, divisions)) return 0;
  out.SetSize(0, kQVDEIDRMaxKeys);
  const std::int64_t w4 = grid.TileWidth(), h4 = grid.TileHeight();
  std::int64_t x0 = std::max(rect->left, area->left), x1 = std::min(rect->right, area->right);
  std::int64_t y0 = std::max(rect->bottom, area->bottom), y1 = std::min(rect->top, area->top);
  // A rectangle meeting the area only along an edge gets the cells along it.
  if (x0 == x1) {
    // Stepping back one unit keeps the start inside the area: at a right edge of 100 the span
    // becomes 99 to 100.
    if (x0 == area->right) --x0;
    x1 = x0 + 1;
  }
  if (y0 == y1) {
    if (y0 == area->top) --y0;
    y1 = y0 + 1;
  }
  const CQVDBID pattern =
      key_grid::GridKey(QVDB_KIND_INDOOR, layerIndex, startLevel, dataLevel, displayLevel, level);
  return grid.Cover(pattern, key_grid::SnapDown(x0, area->left, w4), x1,
                    key_grid::SnapDown(y0, area->bottom, h4), y1, out, kQVDEIDRMaxKeys);
}

int CQVDEIDRCallBack_Compare_ID(const void* a, const void* b, void* centre) {
  return key_grid::CompareByCityBlockDistance(a, b, centre);
}

}  // namespace _korva_vi
