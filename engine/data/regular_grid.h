// The regular tile grids of the image kinds (satellite imagery, heat maps):
// per level-table row one square tile size, tiles counted from the world's
// lower-left corner, a tile's column and row its corner divided by the tile
// size. The key generation for a view (nearest first, at most 500) and the
// search for coarser stored tiles that stand in for missing ones are the
// same for every such kind; what differs is the table, the key kind and
// what happens at the 500-key limit.
//
// Pure apart from the caller's lookup; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// One level-table row: {first level, last level, data level, tile width,
// tile height}, in world units.
using RegularGridRow = int[5];

class RegularGrid {
 public:
  static constexpr int kMaxKeys = 500;
  static constexpr int kMaxSubstitutes = 20;

  // At the 500th key: stop generating, or end only the current grid row so
  // that every further row still adds its first key (the heat map's habit).
  enum class LimitRule { stop, firstOfEachRow };

  constexpr RegularGrid(std::uint32_t kind, std::span<const RegularGridRow> rows, LimitRule rule)
      : m_kind(kind), m_rows(rows), m_rule(rule) {}

  // The table row holding `level`, or -1.
  int RowOf(int level) const;

  // The keys of the tiles covering `bound`, clipped to the world, on the row
  // holding `level` moved `offset` rows coarser; with an offset the keys
  // carry that row's last level as display level. `keys` is emptied first.
  // 0 for an empty bound, one apart from the world, a level without a row or
  // an offset past the last row; else 1 when at least one key came out.
  int Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset) const;

  // The keys of a view: Query over `rect` (the view's bound), keys whose
  // bound misses the quadrangle removed, sorted nearest the centre of `rect`
  // first, at most 500. 1 when keys remain (else `keys` is empty).
  int ViewKeys(int level, const tagQuadrangle& view, const CVRect& rect,
               CVArray<CQVDBID>& keys) const;

  // Coarser tiles that stand in for the first 500 of `keys`: for row
  // offsets 1, 2 and 3 in turn, each key not yet covered takes the first
  // key of that offset over its bound when `exists` knows it, which then
  // covers every other open key overlapping it. Stops at the 20th
  // substitute. `out` = offset-3 keys, then offset 2, then offset 1.
  void Substitutes(int level, const CVArray<CQVDBID>& keys, CVArray<CQVDBID>& out,
                   const std::function<bool(CQVDBID&)>& exists) const;

 private:
  std::uint32_t m_kind;
  std::span<const RegularGridRow> m_rows;
  LimitRule m_rule;
};

}  // namespace _korva_vi
