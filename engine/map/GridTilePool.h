// The tiles a grid layer keeps across frames, so that a pan or a zoom back
// finds the draw lists it built before instead of building them again.
//
// A tile is counted once for every data set that lists it; the pool owns the
// tiles and is the only code that destroys one, and only at count 0, so a
// tile a set still lists (one on screen) is never destroyed. The pool keeps
// the most recently used tile first; past its limit it drops unlisted tiles
// from the tail, a listed tail tile stopping it. Tiles that left the pool
// while still listed (Retire) wait in the retired list until no set lists
// them.
//
// Used on the data thread, or where the data thread is held (a layer's
// ClearLayer under the controller's data lock); never locked itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/GridDrawLayerMan.h"

namespace _korva_framework {

class GridTilePool {
 public:
  using Tiles = std::list<std::unique_ptr<GridDrawLayerMan>>;

  explicit GridTilePool(std::uint32_t limit) : m_limit(limit) {}
  GridTilePool(const GridTilePool&) = delete;
  GridTilePool& operator=(const GridTilePool&) = delete;

  // Takes `tile` (null: nothing) at the head, counted for the set that
  // lists it, then trims.
  void Add(GridDrawLayerMan* tile);

  // Hands pooled tiles to a data set. Walks `keys` in order; for each key
  // a pooled tile answers, `attach(tile, index)` must drop key `index` from
  // `keys` and answers whether the set now lists the tile (false: it
  // already did), in which case the tile is counted and moves to the head.
  // Keys no tile answers stay.
  template <class Attach>
  void Lend(_korva_vi::CVArray<_korva_vi::CQVDBID>& keys, Attach&& attach) {
    if (m_tiles.empty()) return;
    int i = 0;
    while (i < keys.GetSize()) {
      const auto found = Find(keys[i]);
      if (found == m_tiles.end()) {
        ++i;
        continue;
      }
      GridDrawLayerMan* tile = found->get();
      if (!attach(tile, i)) continue;
      tile->IncreaseRef();
      if (found != m_tiles.begin()) m_tiles.splice(m_tiles.begin(), m_tiles, found);
    }
  }

  // Destroys every tile; only once no set lists any.
  void Clear();
  // Empties the pool, moving the tiles a set still lists to the retired
  // list and destroying the others.
  void Retire();

  void SetLimit(std::uint32_t limit) { m_limit = limit; }
  std::uint32_t Limit() const { return m_limit; }
  bool Empty() const { return m_tiles.empty(); }
  std::size_t Size() const { return m_tiles.size(); }
  std::size_t RetiredSize() const { return m_retired.size(); }
  const Tiles& List() const { return m_tiles; }

 private:
  Tiles::iterator Find(const _korva_vi::CQVDBID& key);
  // Drops unlisted tiles from the tail down to the limit and the unlisted
  // retired tiles.
  void Trim();

  std::uint32_t m_limit;
  Tiles m_tiles;                                             // most recent first
  std::vector<std::unique_ptr<GridDrawLayerMan>> m_retired;  // left the pool while listed
};

}  // namespace _korva_framework
