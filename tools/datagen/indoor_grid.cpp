/*
 * Turns a level and a world point into the key of the indoor leaf cell holding that point.
 * MakeRows builds the constant level table, indoor_row_for_level finds the row whose range covers
 * a level, and indoor_key_at cuts the world square four times by that row's counts to get the
 * block numbers and the rectangle. Results depend only on the arguments and constants.
 */
#include "tools/datagen/indoor_grid.h"

namespace korva::datagen {

namespace {

constexpr std::array<IndoorRow, 12> MakeRows() {
  std::array<IndoorRow, 12> rows{};
  rows[0] = {16, 22, 18, {128, 8, 8, 8}, {128, 8, 8, 8}};
  rows[1] = {13, 15, 15, {16, 8, 8, 8}, {16, 8, 8, 8}};
  // Below level 13 each level is one row: the first subdivision halves down
  // to 2, then the second, third and fourth in turn.
  int level = 12;
  int c1 = 8;
  std::array<int, 3> inner{8, 8, 8};
  for (int i = 2; i < 12; ++i, --level) {
    rows[static_cast<size_t>(i)] = {level,
                                    level,
                                    level,
                                    {c1, inner[0], inner[1], inner[2]},
                                    {c1, inner[0], inner[1], inner[2]}};
    // Each pass halves one count, so the leaf side doubles per level going down: level 12 is {8,
    // 8, 8, 8}, 10 is {2, 8, 8, 8}, 7 is {2, 1, 8, 8} and 3 ends at {2, 1, 1, 4}.
    if (c1 > 2) {
      c1 /= 2;
    } else {
      for (int& n : inner) {
        if (n > 1) {
          n /= 2;
          break;
        }
      }
    }
  }
  return rows;
}

}  // namespace

const std::array<IndoorRow, 12> kIndoorRows = MakeRows();

std::optional<int> indoor_row_for_level(int level) {
  for (size_t i = 0; i < kIndoorRows.size(); ++i) {
    // The ranges do not overlap, so at most one row matches; level 14 gives row 1, whose lowest
    // level is 13.
    if (kIndoorRows[i].lowest_level <= level && level <= kIndoorRows[i].highest_level) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::optional<TileKey> indoor_key_at(int level, std::int64_t x, std::int64_t y) {
  const std::optional<int> found = indoor_row_for_level(level);
  if (!found || !kWorld.contains(x, y)) return std::nullopt;
  const IndoorRow& r = kIndoorRows[static_cast<size_t>(*found)];
  // Cell sides of each subdivision, integer division as the grid defines them.
  std::array<std::int64_t, 5> w{kWorldSide, 0, 0, 0, 0};
  std::array<std::int64_t, 5> h{kWorldSide, 0, 0, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    w[i + 1] = w[i] / r.columns[i];
    h[i + 1] = h[i] / r.rows[i];
  }
  const std::int64_t dx = x - kWorldMin, dy = y - kWorldMin;
  TileKey key;
  key.kind = kKindIndoor;
  key.sub_kind = 4;
  key.level_index = static_cast<std::uint8_t>(*found);
  key.base_level = static_cast<std::uint8_t>(r.lowest_level);
  key.data_level = static_cast<std::uint8_t>(r.data_level);
  key.level = static_cast<std::uint8_t>(level);
  key.request_level = static_cast<std::uint8_t>(level);
  std::array<std::uint32_t*, 4> blocks{&key.block1, &key.block2, &key.block3, &key.block4};
  for (size_t i = 0; i < 4; ++i) {
    // The remainder is the offset inside the parent cell, so numbering restarts in each parent.
    // Column 3 of row 2 among 8 columns is block 19.
    const std::int64_t col = (dx % w[i]) / w[i + 1];
    const std::int64_t row = (dy % h[i]) / h[i + 1];
    *blocks[i] = static_cast<std::uint32_t>(col + r.columns[i] * row);
  }
  const std::int64_t left = x - (dx % w[4]);
  const std::int64_t bottom = y - (dy % h[4]);
  key.bound = WorldRect{left, bottom + h[4], left + w[4], bottom};
  return key;
}

}  // namespace korva::datagen
