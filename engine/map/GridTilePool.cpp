/*
 * Keeps tiles in use order and decides by their counts which may be destroyed.
 */
#include "engine/map/GridTilePool.h"

#include <algorithm>

namespace _korva_framework {

void GridTilePool::Add(GridDrawLayerMan* tile) {
  if (tile == nullptr) return;
  // Counted before Trim, which could otherwise destroy the new tile at once when the limit is 0.
  tile->IncreaseRef();
  m_tiles.emplace_front(tile);
  Trim();
}

void GridTilePool::Clear() {
  m_tiles.clear();
  m_retired.clear();
}

void GridTilePool::Retire() {
  for (auto& tile : m_tiles) {
    if (tile->GetRef() > 0) m_retired.push_back(std::move(tile));
  }
  m_tiles.clear();
}

GridTilePool::Tiles::iterator GridTilePool::Find(const _korva_vi::CQVDBID& key) {
  return std::find_if(m_tiles.begin(), m_tiles.end(),
                      [&key](const auto& tile) { return tile->id == key; });
}

// With limit 2 and counts 0, 0, 1 from the head, nothing goes.
void GridTilePool::Trim() {
  while (m_tiles.size() > m_limit && m_tiles.back()->GetRef() == 0) m_tiles.pop_back();
  std::erase_if(m_retired, [](const auto& tile) { return tile->GetRef() == 0; });
}

}  // namespace _korva_framework
