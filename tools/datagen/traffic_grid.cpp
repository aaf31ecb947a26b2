/*
 * Builds the table of traffic tile rows and turns a level and a world point into a tile key. The
 * key lookup finds the row that holds the level, moves by the row offset, and takes the tile side
 * and data level from the row it lands on. The table is const and computed by a constexpr
 * function, so every lookup reads the same values.
 */
#include "tools/datagen/traffic_grid.h"

namespace korva::datagen {

namespace {

constexpr std::array<TrafficRow, 12> MakeRows() {
  std::array<TrafficRow, 12> rows{};
  rows[0] = {17, 22, 18, 8192};
  rows[1] = {16, 16, 18, 8192};
  for (int i = 2; i < 8; ++i) rows[i] = {17 - i, 17 - i, 18, 16384};
  // From level 9 down, each level halves the resolution: the data level drops
  // by one and the side doubles.
  std::int64_t side = 131072;
  for (int i = 8; i < 12; ++i, side *= 2) rows[i] = {17 - i, 17 - i, 15 - (i - 8), side};
  return rows;
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 over 8192 gives -1, not
// 0. Otherwise the tiles on both sides of zero would share an index.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

const std::array<TrafficRow, 12> kTrafficRows = MakeRows();

std::optional<int> traffic_row_for_level(int level) {
  for (size_t i = 0; i < kTrafficRows.size(); ++i) {
    if (kTrafficRows[i].lowest_level <= level && level <= kTrafficRows[i].highest_level) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<TileKey> traffic_key_at(int level, std::int64_t x, std::int64_t y, int row_offset) {
  const std::optional<int> found = traffic_row_for_level(level);
  if (!found || !kWorld.contains(x, y)) return std::nullopt;
  const int index = *found + row_offset;
  if (index < 0 || index >= static_cast<int>(kTrafficRows.size())) return std::nullopt;
  const TrafficRow& r = kTrafficRows[static_cast<size_t>(index)];
  TileKey key;
  key.kind = kKindTraffic;
  key.level_index = static_cast<std::uint8_t>(index);
  key.base_level = static_cast<std::uint8_t>(r.lowest_level);
  key.data_level = static_cast<std::uint8_t>(r.data_level);
  // A moved row need not hold the asked level: level 15 with offset 1 lands on the row of level
  // 14, so the key carries 14 here and 15 as its request level.
  key.level = static_cast<std::uint8_t>(row_offset != 0 ? r.highest_level : level);
  key.request_level = static_cast<std::uint8_t>(level);
  key.column = static_cast<std::int32_t>(FloorDiv(x, r.side));
  key.row = static_cast<std::int32_t>(FloorDiv(y, r.side));
  const std::int64_t left = static_cast<std::int64_t>(key.column) * r.side;
  const std::int64_t bottom = static_cast<std::int64_t>(key.row) * r.side;
  key.bound = WorldRect{left, bottom + r.side, left + r.side, bottom};
  return key;
}

}  // namespace korva::datagen
