/*
 * Turns a level and a world rectangle into tile keys, and keys into text. Both key builders work
 * alike: find the table row for the level, shift it by the row offset, clip the rectangle to the
 * world, snap its lower left corner to the tile grid and walk upwards row by row. Vector keys
 * number a tile through four nested blocks, while the regular grids use signed columns and rows.
 * The single-point lookups run the same builders on a rectangle of one unit. The text functions
 * read only the key they are given, and the tables are constant.
 */
#include "tools/datagen/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korva::datagen {

namespace {

// Checked after each key is added, so a result can hold exactly 500 keys.
constexpr std::size_t kMaxKeys = 500;

// Floor division and remainder: grid corners lie below negative points too.
std::int64_t floor_to(std::int64_t v, std::int64_t origin, std::int64_t step) {
  std::int64_t d = v - origin;
  // The % operator takes the sign of the dividend, so a negative remainder is lifted into
  // 0..step-1. With origin 0 and step 16, v = -5 gives r = -5, then 11, and the result is -16;
  // without the lift it would be 0, a corner above the point.
  std::int64_t r = d % step;
  if (r < 0) r += step;
  return v - r;
}

template <std::size_t N>
constexpr std::array<GridRow, N> doubling_rows(int top_level, std::int64_t first_side,
                                               int first_row_levels) {
  std::array<GridRow, N> rows{};
  for (std::size_t i = 0; i < N; ++i) {
    const int level = top_level - static_cast<int>(i);
    const std::int64_t side = first_side << i;
    rows[i] = GridRow{level, level, level, side, side};
  }
  // Only row 0 spans several levels. Its data level stays at top_level, so satellite level 20 is
  // served with data level 19.
  rows[0].last_level = top_level + first_row_levels - 1;
  return rows;
}

}  // namespace

// Rows run from the finest tiles to the coarsest, so a larger index means a coarser row. Rows 2
// and 3 divide the world alike and give equal block numbers; the row index and data level in the
// key tell them apart. The world side must divide evenly by the product of each row's divisions.
const std::array<VectorRow, 8> kVectorRows = {{
    {16, 22, 18, {128, 8, 8, 8}, {128, 8, 8, 8}},
    {13, 15, 14, {16, 8, 8, 8}, {16, 8, 8, 8}},
    {11, 12, 12, {2, 8, 8, 8}, {2, 8, 8, 8}},
    {10, 10, 10, {2, 8, 8, 8}, {2, 8, 8, 8}},
    {8, 9, 9, {2, 2, 8, 8}, {2, 2, 8, 8}},
    {6, 7, 7, {2, 1, 4, 8}, {2, 1, 4, 8}},
    {4, 5, 5, {2, 1, 1, 8}, {2, 1, 1, 8}},
    {3, 3, 3, {2, 1, 1, 4}, {2, 1, 1, 4}},
}};

// Satellite: row 0 covers 19-20 with 128-unit tiles, row r the single level
// 19 - r with tiles of 2^(7 + r). Heat map: row 0 covers 17-21 with 512,
// row i the level 17 - i with 512 * 2^i. Custom tiles: row i the level
// 22 - i with 16 * 2^i.
const std::array<GridRow, 17> kSatelliteRows = doubling_rows<17>(19, 128, 2);
const std::array<GridRow, 15> kHeatMapRows = doubling_rows<15>(17, 512, 5);
const std::array<GridRow, 20> kCustomRows = doubling_rows<20>(22, 16, 1);

std::optional<int> vector_row_for_level(int level) {
  for (std::size_t i = 0; i < kVectorRows.size(); ++i) {
    if (level >= kVectorRows[i].first_level && level <= kVectorRows[i].last_level)
      return static_cast<int>(i);
  }
  return std::nullopt;
}

namespace {

struct BlockSizes {
  std::array<std::int64_t, 4> w, h;
};

// Each step divides the block before it, so index 3 holds the tile itself. For row 1 the widths
// are 4194304, 524288, 65536 and 8192.
BlockSizes block_sizes(const VectorRow& r) {
  BlockSizes s{};
  std::int64_t w = kWorldSide, h = kWorldSide;
  for (int i = 0; i < 4; ++i) {
    w /= r.columns[i];
    h /= r.rows[i];
    s.w[i] = w;
    s.h[i] = h;
  }
  return s;
}

TileKey vector_tile(const VectorRow& r, int row_index, int display_level, int request_level,
                    std::int64_t left, std::int64_t bottom) {
  const BlockSizes s = block_sizes(r);
  TileKey k;
  k.kind = kKindVector;
  k.sub_kind = 4;
  k.level_index = static_cast<std::uint8_t>(row_index);
  k.base_level = static_cast<std::uint8_t>(r.first_level);
  k.data_level = static_cast<std::uint8_t>(r.data_level);
  k.level = static_cast<std::uint8_t>(display_level);
  k.request_level = static_cast<std::uint8_t>(request_level);
  // Offsets are taken from the world's lower left corner, so they are not negative for a tile
  // inside the world. Each block number is columns * row + column within its parent, and the
  // remainder by the parent's size passes down to the next step. The row 1 tile at (0, 0) has dx =
  // dy = 33554432, which is 8 first-level blocks each way: block1 = 16 * 8 + 8 = 136 and the other
  // three are 0.
  const std::int64_t dx = left - kWorldMin, dy = bottom - kWorldMin;
  k.block1 = static_cast<std::uint32_t>(r.columns[0] * (dy / s.h[0]) + dx / s.w[0]);
  k.block2 =
      static_cast<std::uint32_t>(r.columns[1] * ((dy % s.h[0]) / s.h[1]) + (dx % s.w[0]) / s.w[1]);
  k.block3 =
      static_cast<std::uint32_t>(r.columns[2] * ((dy % s.h[1]) / s.h[2]) + (dx % s.w[1]) / s.w[2]);
  k.block4 =
      static_cast<std::uint32_t>(r.columns[3] * ((dy % s.h[2]) / s.h[3]) + (dx % s.w[2]) / s.w[3]);
  k.bound = WorldRect{left, bottom + s.h[3], left + s.w[3], bottom};
  return k;
}

}  // namespace

// The width alone is enough because every table row has equal columns and rows. Row 0 gives
// 67108864 / (128 * 8 * 8 * 8) = 1024. A row outside 0..7, negative ones included, makes at()
// throw std::out_of_range.
std::int64_t vector_tile_side(int row) {
  return block_sizes(kVectorRows.at(static_cast<std::size_t>(row))).w[3];
}

// Data level 12 gives 64 units and level 18 gives 1.
double tile_local_unit(int data_level) { return std::ldexp(1.0, 18 - data_level); }

std::uint32_t pack_side(std::uint8_t west, std::uint8_t north, std::uint8_t east,
                        std::uint8_t south) {
  // The casts come before the shifts because a byte promotes to a signed int, where a count of 128
  // or more would reach the sign bit. Counts 1, 2, 3, 4 pack to 0x01020304, the layout vector_keys
  // unpacks.
  return (static_cast<std::uint32_t>(west) << 24) | (static_cast<std::uint32_t>(north) << 16) |
         (static_cast<std::uint32_t>(east) << 8) | south;
}

std::vector<TileKey> vector_keys(const VectorQuery& q) {
  std::vector<TileKey> keys;
  if (q.rect.empty()) return keys;
  const std::optional<int> found = vector_row_for_level(q.level);
  if (!found) return keys;
  const int used = *found + q.row_offset;
  if (used > 7 || used < 0) return keys;
  // With the flag set, the first level of a row yields no keys, but only while no offset is asked
  // for. Level 13 is then empty and level 14 is not.
  if (q.row_offset == 0 && q.first_level_flag && q.level == kVectorRows[*found].first_level)
    return keys;
  if (!q.rect.overlaps(kWorld)) return keys;
  const VectorRow& r = kVectorRows[static_cast<std::size_t>(used)];
  // A shifted query shows the last level of the row it lands in, while the key still records the
  // level asked for. Level 17 with offset 1 uses row 1: display level 15, request level 17.
  const int display = q.row_offset == 0 ? q.level : r.last_level;
  const BlockSizes s = block_sizes(r);
  const std::int64_t w = s.w[3], h = s.h[3];
  const std::int64_t L = std::max(q.rect.left, kWorldMin), R = std::min(q.rect.right, kWorldMax);
  const std::int64_t B = std::max(q.rect.bottom, kWorldMin), T = std::min(q.rect.top, kWorldMax);
  const std::int64_t west = (q.sides >> 24) & 0xFF, north = (q.sides >> 16) & 0xFF;
  const std::int64_t east = (q.sides >> 8) & 0xFF, south = q.sides & 0xFF;
  // Side counts widen the walk by whole tiles after clipping. The upper bounds are exclusive, so
  // an edge lying on a tile border does not pull in the next tile. At level 14 (side 8192), x from
  // 0 to 8192 gives one column; west = east = 1 gives columns at -8192, 0 and 8192.
  for (std::int64_t y = floor_to(B, kWorldMin, h) - south * h; y < T + north * h; y += h) {
    for (std::int64_t x = floor_to(L, kWorldMin, w) - west * w; x < R + east * w; x += w) {
      keys.push_back(vector_tile(r, used, display, q.level, x, y));
      if (keys.size() >= kMaxKeys) return keys;
    }
  }
  return keys;
}

std::optional<TileKey> vector_key_at(int level, std::int64_t x, std::int64_t y) {
  if (!kWorld.contains(x, y)) return std::nullopt;
  // A rectangle of one unit lies within a single tile, since tile borders fall on whole units, so
  // the first key is the only one. A level without a table row leaves the list empty.
  const std::vector<TileKey> keys = vector_keys(VectorQuery{level, WorldRect{x, y + 1, x + 1, y}});
  if (keys.empty()) return std::nullopt;
  return keys.front();
}

std::span<const GridRow> grid_rows(GridKind kind) {
  switch (kind) {
    case GridKind::kSatellite: return kSatelliteRows;
    case GridKind::kHeatMap: return kHeatMapRows;
    case GridKind::kCustomTile: return kCustomRows;
  }
  // A value outside the enum gets an empty span, in which grid_keys finds no row and so returns no
  // keys.
  return {};
}

std::vector<TileKey> grid_keys(GridKind kind, int level, const WorldRect& rect, int row_offset) {
  std::vector<TileKey> keys;
  if (rect.empty() || !rect.overlaps(kWorld)) return keys;
  const std::span<const GridRow> rows = grid_rows(kind);
  std::size_t i = 0;
  while (i < rows.size() && !(level >= rows[i].first_level && level <= rows[i].last_level)) ++i;
  if (i == rows.size()) return keys;
  // A negative offset leaves the row where it is, unlike in vector_keys, where it moves to a finer
  // row.
  const std::size_t used = i + static_cast<std::size_t>(std::max(row_offset, 0));
  if (used >= rows.size()) return keys;
  const GridRow& r = rows[used];
  const int display = row_offset == 0 ? level : r.last_level;
  const std::uint32_t kind_code =
      kind == GridKind::kSatellite ? kKindSatellite
                                   : (kind == GridKind::kHeatMap ? kKindHeatMap : kKindCustomTile);
  const std::int64_t x0 = floor_to(std::max(rect.left, kWorldMin), kWorldMin, r.width);
  const std::int64_t x1 = std::min(rect.right, kWorldMax);
  const std::int64_t y0 = floor_to(std::max(rect.bottom, kWorldMin), kWorldMin, r.height);
  const std::int64_t y1 = std::min(rect.top, kWorldMax);
  for (std::int64_t y = y0; y < y1; y += r.height) {
    for (std::int64_t x = x0; x < x1; x += r.width) {
      TileKey k;
      k.kind = kind_code;
      k.level_index = static_cast<std::uint8_t>(used);
      k.base_level = static_cast<std::uint8_t>(r.first_level);
      k.data_level = static_cast<std::uint8_t>(r.data_level);
      k.level = static_cast<std::uint8_t>(display);
      k.request_level = static_cast<std::uint8_t>(level);
      // The division is exact because every tile side divides kWorldMin, so negative corners need
      // no floor step. Indices count from the world's centre: with side 128, x = -5 snaps to -128
      // and lands in column -1.
      k.column = static_cast<std::int32_t>(x / r.width);
      k.row = static_cast<std::int32_t>(y / r.height);
      k.bound = WorldRect{x, y + r.height, x + r.width, y};
      keys.push_back(std::move(k));
      // The size stays at or above the limit once reached, so each later row breaks after its
      // first tile. With 40 heat-map columns the limit falls at the 20th tile of the 13th row, and
      // every row above adds one key.
      if (keys.size() >= kMaxKeys) {
        // Satellite keys stop outright; heat-map and custom-tile rows still
        // add the first tile of every further row.
        if (kind == GridKind::kSatellite) return keys;
        break;
      }
    }
  }
  return keys;
}

std::optional<TileKey> grid_key_at(GridKind kind, int level, std::int64_t x, std::int64_t y) {
  if (!kWorld.contains(x, y)) return std::nullopt;
  const std::vector<TileKey> keys = grid_keys(kind, level, WorldRect{x, y + 1, x + 1, y});
  if (keys.empty()) return std::nullopt;
  return keys.front();
}

// ---- Texts -------------------------------------------------------------------------

namespace {

// Bytes from 128 up turn negative, so an unset level_index of 255 prints as -1.
int s8(std::uint8_t v) { return static_cast<std::int8_t>(v); }
int s32(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// Padding with spaces first and replacing them afterwards differs from %04d for negative numbers:
// -1 in four places becomes "00-1", not "-001". Spaces inside ids joined to the text become zeros
// too.
std::string zero_fill(std::string s) {
  std::replace(s.begin(), s.end(), ' ', '0');
  return s;
}

template <class... Args>
std::string format(const char* f, Args... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, f, args...);
  // snprintf returns the length it wanted to write, so the clamp cuts longer text to 255
  // characters and turns an error into an empty string.
  return std::string(buf,
                     static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

std::string blocks(int level_field, const TileKey& k) {
  // The widths are minimums. Level 14 with blocks 136, 0, 0, 0 gives "1140136000000" after
  // zero_fill, 13 characters; a block1 above 9999, possible in row 0, makes the text longer.
  return format("%1d%2d%4d%2d%2d%2d", 1, level_field, s32(k.block1), s32(k.block2), s32(k.block3),
                s32(k.block4));
}

// Only an empty id is replaced; a shorter one is neither padded nor cut.
std::string or_zeros(const std::string& text, std::size_t zeros) {
  return text.empty() ? std::string(zeros, '0') : text;
}

}  // namespace

// Levels 21 and 22 print as 20 here, whereas GetBarRID prints the level uncapped.
std::string GetMapRID(const TileKey& k) { return zero_fill(blocks(std::min(s8(k.level), 20), k)); }
std::string GetMapCID(const TileKey& k) { return zero_fill(blocks(s8(k.level_index), k)); }
std::string GetBarRID(const TileKey& k) { return zero_fill(blocks(s8(k.level), k)); }
std::string GetIDMRID(const TileKey& k) { return zero_fill(blocks(s8(k.data_level), k)); }
std::string GetIDMCID(const TileKey& k) { return zero_fill(blocks(s8(k.level_index), k)); }
std::string GetIDRBlockUnitKey(const TileKey& k) { return zero_fill(blocks(s8(k.level_index), k)); }
std::string GetIDRRID(const TileKey& k) {
  return zero_fill(blocks(s8(k.level), k) + "|" + or_zeros(k.building_id, 20) + "|" +
                   or_zeros(k.floor_id, 4));
}
std::string GetIDRCID(const TileKey& k) {
  return zero_fill(blocks(s8(k.level_index), k) + or_zeros(k.building_id, 20) +
                   or_zeros(k.floor_id, 4));
}
std::string GetIDRDesRID(const TileKey& k) { return zero_fill(k.building_id); }
std::string GetITSRID(const TileKey& k) {
  // aux2 is printed before aux1.
  return format("%d_%d_%d,%d,%d", k.column, k.row, s8(k.base_level), s32(k.aux2), s32(k.aux1));
}
std::string GetITSCID(const TileKey& k) {
  return format("%d_%d_%d", s8(k.base_level), k.column, k.row);
}
std::string GetDOMRID(const TileKey& k) { return format("%d_%d", k.column, k.row); }
std::string GetDOMCID(const TileKey& k) { return format("%d_%d_%d", s8(k.level), k.column, k.row); }
std::string GetSSGRID(const TileKey& k) { return format("%d_%d", k.column, k.row); }
std::string GetSSGCID(const TileKey& k) { return format("%d_%d_%d", s8(k.level), k.column, k.row); }
std::string GetHeatMapID(const TileKey& k, int n) {
  // Levels above 17 share the text of level 17, in line with the heat-map row whose tiles serve 17
  // to 21.
  return format("%d_%d_%d_%d", k.column, k.row, std::min(s8(k.level), 17), n);
}
std::string GetMistMapID(const TileKey& k, int n) {
  return format("%d_%d_%d_%d", k.column, k.row, std::min(s8(k.level), 19), n);
}
std::string GetSSDMID(const TileKey& k) { return k.street_id; }
// Row comes before column here and in GetSSDCID, the reverse of the other grid texts.
std::string GetSSDRID(const TileKey& k) { return zero_fill(format("%d_%d", k.row, k.column)); }
std::string GetSSDCID(const TileKey& k) {
  return zero_fill(k.street_id + format("_%d_%d_%d", s8(k.data_level), k.row, k.column));
}
std::string GetVer(const TileKey& k) { return format("%d", s32(k.version)); }
std::string custom_tile_store_key(const TileKey& k) {
  return format("sdktile_%d_%d_%d", s8(k.level), k.column, k.row);
}

}  // namespace korva::datagen
