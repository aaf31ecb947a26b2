// What the traffic and indoor tile grids share: the empty-area test of their
// queries and the nearest-first order of their keys. Internal to this library.
#pragma once

#include <cstdint>

#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi::key_grid {

inline bool Empty(const CVRect* r) { return r == nullptr || r->IsRectEmpty(); }

// City-block distance from `centre` (x, y) to the centre of a key's bound,
// halves by arithmetic shift, in 64 bits so no world coordinate overflows.
std::int64_t CityBlockDistance(const CQVDBID& key, const int* centre);

// Sorter callback: keys nearer `centre` (an int[2]) first; equal distances
// compare 0. Null arguments compare 0.
int CompareByCityBlockDistance(const void* a, const void* b, void* centre);

}  // namespace _korva_vi::key_grid
