// The offline indoor package: a ".dat" tree over the package's own grid area
// and subdivisions (a 256-byte header, layer entries, layer heads and their
// tables, block sets, blocks, parcels, indoor units, floors units and tile
// records), a ".des" file of building description records and its ".idx"
// text index. Written from the format's tables, with switches that break a
// package the ways a hostile or damaged file could. Pure functions; any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/grid.h"

namespace korva::datagen {

// What a table entry holding "nothing here" stores.
constexpr std::uint32_t kIndoorPackageNone = 0xFFFFFFFFu;

struct IndoorPackageFloor {
  enum class Form {
    kTile,     // a tile record
    kEmpty,    // the entry works out to 0: the floor exists with an empty tile
    kMissing,  // the entry works out to 0xFFFFFFFF: no tile here
  };
  std::string name;  // up to 4 bytes, NUL-padded
  Form form = Form::kTile;
  Bytes tile;              // a tile in the binary tile format
  bool packed = false;     // zlib-compressed in the record
  std::int32_t value = 0;  // the word at T+4, handed to the tile reader

  // Hostile switches.
  std::optional<std::uint32_t> tile_size;    // T+32 instead of the tile's size
  std::optional<std::uint32_t> stored_size;  // T+36 instead of the true one
  std::optional<std::uint32_t> offset;       // the absolute offset the entry works out to
};

struct IndoorPackageBuilding {
  std::string id;  // up to 20 bytes, NUL-padded
  std::vector<IndoorPackageFloor> floors;
  bool no_floors = false;  // the indoor-unit entry works out to 0xFFFFFFFF

  std::optional<std::uint16_t> floor_count;  // j in the head instead of the floors'
  std::optional<std::uint32_t> offset;       // the absolute offset the entry works out to
};

// The leaf cell (block numbers 1 to 4) holding an indoor unit.
struct IndoorPackageCell {
  std::array<std::uint32_t, 4> blocks{};
  std::vector<IndoorPackageBuilding> buildings;

  std::optional<std::uint16_t> building_count;  // k in the head instead of the buildings'
  std::optional<std::uint32_t> offset;          // the parcel entry instead of the unit's offset
};

struct IndoorPackageLayer {
  std::uint16_t data_level = 18;
  std::uint16_t level_count = 1;
  // c1, r1, c2, r2, c3, r3, c4, r4 as signed bytes.
  std::array<std::int8_t, 8> divisions{2, 2, 2, 2, 2, 2, 2, 2};
  std::vector<IndoorPackageCell> cells;

  std::optional<std::uint32_t> table_count;   // m instead of c1 x r1
  std::optional<std::uint32_t> head_offset;   // the layer entry's offset of the head
  std::optional<std::uint32_t> table_offset;  // the head's offset of the table
};

// A description record in the ".des" file and its ".idx" line.
struct IndoorPackageDescription {
  std::string building_id;
  Bytes record;  // an encoded record (indoor_description_record)
};

struct IndoorPackage {
  std::uint32_t id = 1;
  std::uint32_t version = 1;
  std::string magic = "KORVA";  // up to 32 bytes, NUL-padded
  WorldRect bound;              // the package bound
  WorldRect area;               // the grid area
  std::uint16_t lowest_level = 16, highest_level = 18;
  // Layer entries in stored order: the last one starts at the lowest level.
  std::vector<IndoorPackageLayer> layers;
  std::vector<IndoorPackageDescription> descriptions;

  // Hostile switches.
  std::optional<std::uint32_t> layer_count;    // n instead of the layers'
  std::optional<std::size_t> dat_length;       // the ".dat" cut to this many bytes
  std::vector<std::string> extra_index_lines;  // appended to the ".idx" text as given
  std::optional<std::string> index_text;       // the whole ".idx" text instead
};

struct IndoorPackageFiles {
  Bytes dat;
  Bytes des;
  std::string idx;
};

IndoorPackageFiles indoor_package(const IndoorPackage& package);

// The block numbers and the rectangle of the leaf cell holding the point
// (x, y) on a package grid; none outside the area or for counts that are
// not positive or cut the area below one unit.
struct IndoorPackageCellAt {
  std::array<std::uint32_t, 4> blocks{};
  WorldRect bound;
};
std::optional<IndoorPackageCellAt> indoor_package_cell(const WorldRect& area,
                                                       const std::array<std::int8_t, 8>& divisions,
                                                       std::int64_t x, std::int64_t y);

// The tile record alone (head and stored tile).
Bytes indoor_package_tile_record(const IndoorPackageFloor& floor);

// A sample package: two layers (levels 18-19 on data level 18, 16-17 on 16)
// over the area 0..2^20 on both axes cut 4 x 4 four times (leaf cells of
// 4096 units), with `cells_per_side` x `cells_per_side` cells from the
// area's left-bottom corner in each layer. Each cell holds one building
// (id "B" + layer + cell, zero-padded to 20) with the floors "F1" (a plain
// tile), "F2" (a packed tile), "B1" (empty) and "F3" (missing), and its
// description record. Tiles hold an area, a line and a point label inside
// the cell.
struct IndoorPackageSample {
  int cells_per_side = 2;
  std::uint32_t id = 345;
  std::uint32_t version = 1;
};
IndoorPackage indoor_package_sample(const IndoorPackageSample& options);
// The building id the sample gives the cell (column, row) of layer `layer`.
std::string indoor_package_sample_building(int layer, int column, int row);
constexpr std::int64_t kIndoorSampleCellSide = 4096;

// Writes `base` + ".dat", ".des" and ".idx" (plus `suffix` after each
// extension). False with `error` set when a file cannot be written.
bool write_indoor_package(const IndoorPackageFiles& files, const std::string& base,
                          const std::string& suffix, std::string* error);

}  // namespace korva::datagen
