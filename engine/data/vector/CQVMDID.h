// The vector map tile grid: the level table, the keys of the tiles covering
// a rectangle (each numbered by four nested blocks inside its row), the
// packing of the four expansion counts of a key query, and the
// nearest-first order of keys. Pure functions over caller-owned arrays; any
// thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// Columns of a level-table row.
enum EQVMDLayerColumn {
  QVMD_FIRST_LEVEL = 0,
  QVMD_LAST_LEVEL,
  QVMD_DATA_LEVEL,
  QVMD_DIVISIONS  // c1, r1, c2, r2, c3, r3, c4, r4 from here on
};

constexpr int kQVMDLayerRows = 8;
// First level, last level, data level, then columns and rows of each of the
// four nested subdivisions of the world square.
extern const int gQVMDLayer[kQVMDLayerRows][11];

// Most keys one query yields.
constexpr int kQVMDMaxKeys = 500;

// The keys of the tiles covering `rect` (y growing upwards) at `level`, on
// the row holding the level moved `rowOffset` rows coarser; with a row
// offset the keys carry that row's last level as display level. With
// `firstLevelFlag` and no row offset, a level equal to its row's first level
// yields nothing. `sides` (PackSide) widens the query by whole tiles on each
// side, never past the world. `aligned`, when given, receives the clipped
// rectangle widened to whole tiles. 1 when at least one key came out.
int CQVMDID_Query(std::uint16_t level, const CVRect* rect, CVArray<CQVDBID>& out,
                  std::uint16_t rowOffset, int firstLevelFlag, std::uint32_t sides,
                  CVRect* aligned);

// The keys of the tiles covering `rect` on one row's grid over `world`
// (divisions c1..r4), bottom row first, left to right, at most 500; `out` is
// emptied first. 0 for an empty rectangle or one apart from the world, for a
// division that is not positive, or when no key came out.
int CQVMDID_GetID(std::uint16_t level, const CVRect* rect, std::uint16_t rowIndex,
                  std::uint16_t firstLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                  const CVRect* world, int c1, int r1, int c2, int r2, int c3, int r3, int c4,
                  int r4, CVArray<CQVDBID>& out, std::uint32_t sides, CVRect* aligned);

// One byte each, from the most significant: west, north, east, south.
void PackSide(std::uint32_t& packed, std::uint8_t west, std::uint8_t north, std::uint8_t east,
              std::uint8_t south);
void UnPackSide(std::uint32_t packed, std::uint8_t& west, std::uint8_t& north, std::uint8_t& east,
                std::uint8_t& south);

// Comparison for CQVMTQSorter::QSort over CQVDBID elements: the key whose
// bound centre is nearer (city-block distance) to `point` (two ints, x and
// y) sorts first; 0 when equal or a pointer is null.
int CQVMTCallBack_Compare_ID(const void* a, const void* b, void* point);

}  // namespace _korva_vi
