// The indoor tile grid (four nested subdivisions over the world square),
// re-derived from its level table for choosing indoor keys in fixtures and
// for checking the engine's grid. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tools/datagen/grid.h"

namespace korva::datagen {

constexpr std::uint32_t kKindIndoor = 4112;

struct IndoorRow {
  int lowest_level, highest_level, data_level;
  std::array<int, 4> columns, rows;  // per subdivision
};
extern const std::array<IndoorRow, 12> kIndoorRows;

// Row of the table holding `level`; none outside 3..22.
std::optional<int> indoor_row_for_level(int level);
// The leaf cell of `level`'s row holding the world point: block numbers and
// rectangle (empty building and floor).
std::optional<TileKey> indoor_key_at(int level, std::int64_t x, std::int64_t y);

}  // namespace korva::datagen
