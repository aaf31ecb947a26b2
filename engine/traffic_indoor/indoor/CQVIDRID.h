// The indoor tile grid: four nested subdivisions over a square area, the
// keys of the leaf cells covering a rectangle, and the nearest-first order of
// those keys. Pure functions over caller-owned arrays; any thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

constexpr int kQVDEIDRLayerRows = 12;
// Lowest level, highest level, data level, then columns and rows of each of
// the four subdivisions (c1, r1, c2, r2, c3, r3, c4, r4).
extern const int gQVDEIDRLayer[kQVDEIDRLayerRows][11];

// Most keys one enumeration yields.
constexpr int kQVDEIDRMaxKeys = 500;

// The keys of `rect` at `level` on the online grid (the row moved
// `rowOffset` rows coarser). With `skipLowest`, a level at its row's lowest
// level yields nothing. 1 when at least one key came out.
int CQVIDRID_Query(std::uint16_t level, CVRect* rect, CVArray<CQVDBID>& out,
                   std::uint16_t rowOffset, int skipLowest);

// The keys of `rect` on a grid of `area` with the given subdivisions, bottom
// rows first, left to right, at most 500. 1 when `out` is not empty.
int CQVIDRID_GetID(std::uint16_t level, CVRect* rect, std::uint16_t layerIndex,
                   std::uint16_t startLevel, std::uint16_t dataLevel, std::uint16_t displayLevel,
                   CVRect* area, int c1, int r1, int c2, int r2, int c3, int r3, int c4, int r4,
                   CVArray<CQVDBID>& out);

// Comparison for CQVMTQSorter::QSort over CQVDBID elements: the key whose
// rectangle centre is nearer (city-block distance) to `centre` (two ints)
// sorts first; 0 when equal or a pointer is null.
int CQVDEIDRCallBack_Compare_ID(const void* a, const void* b, void* centre);

}  // namespace _korva_vi
