// The real-time traffic tile grid: its level table, the keys of the tiles
// covering a rectangle and the nearest-first order of those keys. Pure
// functions over caller-owned arrays; any thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// Columns of a level-table row.
enum EQVIDLayerColumn { QVID_LOWEST = 0, QVID_HIGHEST, QVID_DATA_LEVEL, QVID_WIDTH, QVID_HEIGHT };

constexpr int kQVIDLayerRows = 12;
// Lowest level, highest level, data level, tile width, tile height (map units).
extern const int gQVIDLayer[kQVIDLayerRows][5];

// Most keys one enumeration yields (and one traffic request carries).
constexpr int kQVIDMaxKeys = 400;

// The keys of the tiles of `level`'s row (moved `rowOffset` rows coarser)
// covering `bound`, bottom row first. 1 when at least one key came out.
int CQVIDID_Query(std::uint16_t level, CVRect* bound, CVArray<CQVDBID>& ids,
                  std::uint16_t rowOffset);

// The keys of one row's tiles covering `bound` within `world`; enumeration
// stops at 400 keys. 1 when `ids` is not empty.
int CQVIDID_GetID(std::uint16_t level, CVRect* bound, std::uint16_t rowIndex,
                  std::uint16_t lowestLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                  CVRect* world, int width, int height, CVArray<CQVDBID>& ids);

// Comparison for CQVMTQSorter::QSort over CQVDBID elements: the key whose
// bound centre is nearer (city-block distance) to `centre` (two ints, x and
// y) sorts first; 0 when equal or a pointer is null.
int CQVITCallBack_Compare_ID(const void* a, const void* b, void* centre);

}  // namespace _korva_vi
