// The real-time traffic tile grid, re-derived from its level table for
// choosing traffic keys in fixtures and for checking the engine's grid.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tools/datagen/grid.h"

namespace korva::datagen {

struct TrafficRow {
  int lowest_level, highest_level, data_level;
  std::int64_t side;  // square tiles
};
extern const std::array<TrafficRow, 12> kTrafficRows;

// Row of the table holding `level`; none outside 6..22.
std::optional<int> traffic_row_for_level(int level);
// The traffic tile of `level`'s row (moved `row_offset` rows coarser) that
// holds the world point; none outside the world or the table.
std::optional<TileKey> traffic_key_at(int level, std::int64_t x, std::int64_t y,
                                      int row_offset = 0);

}  // namespace korva::datagen
