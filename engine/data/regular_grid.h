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
#include <memory>
#include <vector>
#include <span>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/model/CQVDBEntiySet.h"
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

// The view an image engine was last asked for and its keys: an unchanged
// level and bound hand the same keys out again without generating them.
// One thread at a time (the engine's data thread).
class LastViewKeys {
 public:
  // The keys of `view` at `level` (steps 1-4 of the engines' GetIDSet): 0
  // for a missing view, an empty bound or a non-empty `ids`; the
  // remembered keys (none: 0) for the same level and bound; otherwise the
  // level and bound are remembered and, when `allowed` (if given) accepts
  // the bound, the grid's view keys, remembered too. 1 with keys.
  int Get(const RegularGrid& grid, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
          const std::function<bool(const CVRect&)>& allowed = {});
  void Release();
  // The remembered keys (an engine may rewrite them with what it learnt).
  CVArray<CQVDBID>& Ids() { return m_ids; }

 private:
  std::uint16_t m_level = 0;
  CVRect m_rect;
  CVArray<CQVDBID> m_ids;
};

// The entity set an image kind's GetBacks hands out, over tiles borrowed from
// its store: they stay alive until the engine starts its next set.
class BorrowedTileSet {
 public:
  void Clear() {
    m_set.Release();
    m_held.clear();
  }
  // A new set over `count` keys (their levels and bounds), with the tile
  // `query` answers for each key; 1 with `out` set when any tile was found.
  template <typename Query>
  int Fill(CQVDBID* keys, int count, Query&& query, CQVDBEntiySet*& out) {
    Clear();
    for (int i = 0; i < count; ++i) {
      m_set.SetLevel(keys[i].requestLevel);
      m_set.MixBound(keys[i].bound);
      std::shared_ptr<CQVDBEntiy> entity = query(keys[i]);
      if (!entity) continue;
      m_set.Attach(entity.get());
      m_held.push_back(std::move(entity));
    }
    if (m_set.GetData().GetSize() == 0) return 0;
    out = &m_set;
    return 1;
  }

 private:
  CQVDBEntiySet m_set;
  std::vector<std::shared_ptr<CQVDBEntiy>> m_held;  // what m_set borrows
};

}  // namespace _korva_vi
