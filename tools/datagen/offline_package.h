// Offline city packages as the package reader and the import expect them:
// the digest, the package header message, the 256-byte map head, one
// 64-byte head per level range, the four-step index tables, the tile
// records and the compressed name set, laid out in the order a patch merge
// writes them (head, range heads, index part, data part, name part). Tiles
// are placed by column and row on the package's own grid; the helpers below
// choose a grid bound and split counts that make that grid the world's.
// Switches damage one thing each, for the reader's and the import's
// refusals. Called from any thread; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// A rectangle in world units; top above bottom.
struct WorldBound {
  std::int32_t left = 0;
  std::int32_t bottom = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
};

struct PackageTile {
  std::uint32_t column = 0;  // counted from the grid bound's left edge
  std::uint32_t row = 0;     // counted from its bottom edge
  // The tile's BlockUnit message; none: the tile exists and is empty.
  std::optional<Bytes> block;
  bool compress = true;     // zlib `compress` at its default level
  std::uint32_t word0 = 0;  // carried by readers and merges, not interpreted
  std::uint32_t format = 3000;
};

// Split counts in the order of a range head: block-set columns and rows,
// blocks per block set, parcels per block, tiles per parcel.
using SplitCounts = std::array<std::uint8_t, 8>;

struct PackageRange {
  std::uint16_t data_level = 18;
  std::uint16_t level_count = 1;  // levels this range serves
  SplitCounts splits{1, 1, 1, 1, 1, 1, 1, 1};
  std::uint32_t word8 = 0;  // the range head's uninterpreted word
  std::vector<PackageTile> tiles;
};

// One damage each, for the refusals of the reader and the import.
enum class PackageFault {
  magic_suffix,            // "KORVAX" where "KORVA" and NUL bytes belong
  unknown_format,          // head format 2999
  empty_bound,             // grid bound left == right
  levels_reversed,         // lowest level above the highest
  ranges_above_highest,    // range count R above the highest level
  zero_level_count,        // the last range serves no level
  no_map_entry,            // the header lists no kind-0 entry
  wrong_digest,            // one digest character changed
  short_head,              // the file ends inside the map head
  stored_not_smaller,      // first tile record: stored length equal to its content length
  empty_record,            // first tile record: content length 0
  name_set_short,          // the name set's raw length one more than it inflates to
  ranges_beyond_head,      // R = 22: more entries than the map head's 256 bytes hold
  split_zero,              // the first range's tile columns per parcel 0
  record_short_inflation,  // first (packed) tile record: content length one more than it inflates
                           // to
  // Numbers that point past the file or past the readers' caps:
  header_past_end,       // N, the header message's length, near 2 GiB
  map_head_past_end,     // the kind-0 offset near 2 GiB
  name_set_past_end,     // the name set's stored length 1 GiB longer
  name_set_huge,         // the name set's raw length 64 MiB + 1
  range_table_huge,      // the first range's table count 2^30
  range_table_past_end,  // the first range's table offset near 2 GiB
  tile_huge,             // first tile record: content length 16 MiB + 1
  tile_past_end,         // the parcel entry of the first tile record near 2 GiB
};

struct PackageSpec {
  std::uint32_t city_id = 0;
  std::uint32_t version = 0;
  std::uint32_t format = 3000;
  WorldBound city_bound;  // head offsets 44-56
  WorldBound grid_bound;  // head offsets 60-72: the package grid's extent
  std::uint16_t lowest_level = 0;
  std::uint16_t highest_level = 0;
  std::vector<PackageRange> ranges;  // highest levels first, as stored
  std::optional<Bytes> name_set;     // an AllNameMessage; none: no kind-1 entry
  std::uint64_t pad_to = 0;          // trailing zero bytes until the file has this size
  std::set<PackageFault> faults;
};

// Where the parts of a built package lie (absolute file offsets).
struct PackageLayout {
  std::uint32_t base = 0;  // B: 36 + header length; the map head lies here
  std::uint32_t index_begin = 0, index_end = 0;
  std::uint32_t data_begin = 0, data_end = 0;
  std::uint32_t name_begin = 0, name_end = 0;
  std::uint32_t name_raw_length = 0;
  std::uint32_t range_count = 0;
};

struct Package {
  Bytes file;
  PackageLayout layout;
};

// Builds the package; false with `error` set when it cannot be laid
// out (a tile outside its range's grid, a table too large, a size that
// `pad_to` cannot reach).
bool build_package(const PackageSpec& spec, Package& out, std::string* error);

// The tile side (world units) of a data level on the world grid; 0 for none.
std::int32_t world_tile_side(std::uint16_t data_level);

// `city` widened to whole tiles of `side`, counted from the world's corner.
WorldBound align_to_world(const WorldBound& city, std::int32_t side);

// Split counts that cut `grid` into tiles of the data level's world side;
// none when the grid is not a whole number of such tiles or too many.
std::optional<SplitCounts> world_split_counts(const WorldBound& grid, std::uint16_t data_level);

// A range of `level_count` levels from `data_level` whose split counts cut
// `grid` into that level's world tiles; none where world_split_counts has none.
std::optional<PackageRange> world_range(const WorldBound& grid, std::uint16_t data_level,
                                        std::uint16_t level_count);

// A tile's column and row on the grid from a point inside it; none outside.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_at(const WorldBound& grid,
                                                               std::uint16_t data_level,
                                                               std::int32_t x, std::int32_t y);

}  // namespace korva::datagen
