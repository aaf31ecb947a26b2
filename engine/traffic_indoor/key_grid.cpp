/*
 * Ranks tile keys by how near the centre of their bound lies to a given point, for use as a
 * sorting callback.
 */
#include "engine/traffic_indoor/key_grid.h"

#include <cstdlib>

namespace _korva_vi::key_grid {

std::int64_t CityBlockDistance(const CQVDBID& key, const int* centre) {
  const std::int64_t left = key.bound.left, right = key.bound.right;
  const std::int64_t top = key.bound.top, bottom = key.bound.bottom;
  // The shift rounds toward the left and bottom edges: a bound from -3 to 4 has its centre at 0,
  // since 7 >> 1 is 3.
  const std::int64_t cx = left + ((right - left) >> 1);
  const std::int64_t cy = bottom + ((top - bottom) >> 1);
  return std::llabs(centre[0] - cx) + std::llabs(centre[1] - cy);
}

int CompareByCityBlockDistance(const void* a, const void* b, void* centre) {
  if (a == nullptr || b == nullptr || centre == nullptr) return 0;
  const int* c = static_cast<const int*>(centre);
  const std::int64_t da = CityBlockDistance(*static_cast<const CQVDBID*>(a), c);
  const std::int64_t db = CityBlockDistance(*static_cast<const CQVDBID*>(b), c);
  if (da < db) return -1;
  return da > db ? 1 : 0;
}

}  // namespace _korva_vi::key_grid
