// What the tile grids of the kind engines share: the empty-area test of their
// queries, the numbering of a tile inside four nested subdivisions of an
// area (vector and indoor grids), and the nearest-first order of their keys.
// Internal to the engine's data libraries. Pure; any thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi::key_grid {

// The world square every grid is cut from: -2^25 to 2^25 on both axes.
constexpr int kWorldHalfSide = 33554432;
inline CVRect World() {
  return CVRect(-kWorldHalfSide, kWorldHalfSide, kWorldHalfSide, -kWorldHalfSide);
}

inline bool Empty(const CVRect* r) { return r == nullptr || r->IsRectEmpty(); }

// Whether `rect` meets `area` (y growing upwards); touching edges count.
inline bool Meets(const CVRect& rect, const CVRect& area) {
  return rect.left <= area.right && area.left <= rect.right && rect.bottom <= area.top &&
         area.bottom <= rect.top;
}

// Floor division and remainder, so that grid lines below the origin (a
// widened query) still fall on the grid.
std::int64_t FloorMod(std::int64_t a, std::int64_t b);
// The grid line at or below `v`, counted from `origin` in steps of `step`.
inline std::int64_t SnapDown(std::int64_t v, std::int64_t origin, std::int64_t step) {
  return v - FloorMod(v - origin, step);
}

// An area cut four times: into c1 x r1 blocks, each into c2 x r2, each into
// c3 x r3, each into c4 x r4 tiles. Every width and height is an integer
// division of the one above, in 64 bits.
class NestedBlocks {
 public:
  // Cuts `area` for a query of `rect`; `divisions` holds c1, r1, c2, r2, c3,
  // r3, c4, r4. False, and nothing usable, when either rectangle is missing
  // or empty, they do not meet, a count is not positive or a tile comes out
  // less than one unit wide or high (offline packages bring their own
  // counts).
  bool Init(const CVRect* rect, const CVRect* area, const int divisions[8]);

  std::int64_t TileWidth() const { return m_width[3]; }
  std::int64_t TileHeight() const { return m_height[3]; }

  // block1..block4 and the bound of the tile whose left-bottom corner is
  // (x, y), a grid corner inside the area.
  void Number(CQVDBID& key, std::int64_t x, std::int64_t y) const;

  // Appends a numbered copy of `pattern` for every tile whose left-bottom
  // corner lies in [x0, x1) x [y0, y1), (x0, y0) being a grid corner: bottom
  // row first, left to right, until `out` holds `maxKeys`. 1 when `out` is
  // not empty.
  int Cover(const CQVDBID& pattern, std::int64_t x0, std::int64_t x1, std::int64_t y0,
            std::int64_t y1, CVArray<CQVDBID>& out, int maxKeys) const;

 private:
  std::int64_t m_left = 0, m_bottom = 0;
  std::int64_t m_columns[4] = {};
  std::int64_t m_width[4] = {}, m_height[4] = {};
};

// A key of `kind` with its level bytes set, as the grids number copies of it.
CQVDBID GridKey(std::uint32_t kind, int levelIndex, int baseLevel, int dataLevel, int level,
                int requestLevel);

// City-block distance from `centre` (x, y) to the centre of a key's bound,
// halves by arithmetic shift, in 64 bits so no world coordinate overflows.
std::int64_t CityBlockDistance(const CQVDBID& key, const int* centre);

// Sorter callback: keys nearer `centre` (an int[2]) first; equal distances
// compare 0. Null arguments compare 0.
int CompareByCityBlockDistance(const void* a, const void* b, void* centre);

}  // namespace _korva_vi::key_grid
