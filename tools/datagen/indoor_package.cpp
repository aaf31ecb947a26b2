/*
 * Serializes an in-memory package description into three outputs: a binary tree, concatenated
 * description records and a text index over them. The tree is written front to back, each parent
 * table before its children, and a parent's entry is patched once the child's offset is known.
 * Offsets in the tables are absolute, while those inside indoor and floors units are relative to a
 * point in the unit. The same grid arithmetic is offered on its own, and the sample builder uses
 * it to place its cells. Optional fields replace announced values without changing how the real
 * data is laid out, except where an offset override skips a child.
 */
#include "tools/datagen/indoor_package.h"

#include <map>

#include "tools/datagen/compress.h"
#include "tools/datagen/features.h"
#include "tools/datagen/indoor_description.h"

namespace korva::datagen {

namespace {

constexpr std::size_t kHeaderLength = 256;
constexpr std::size_t kLayerHeadLength = 64;

// Patches bytes already in the buffer and never grows it; a value that would not fit whole before
// the end is dropped, not written in part.
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  if (at + 4 > out.size()) return;
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_le16(Bytes& out, std::size_t at, std::uint16_t v) {
  if (at + 2 > out.size()) return;
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Keeps the low 32 bits, so negative differences are stored in two's complement: -1000 becomes
// 0xFFFFFC18.
void put_i32(Bytes& out, std::size_t at, std::int64_t v) {
  put_le32(out, at, static_cast<std::uint32_t>(v));
}

// A NUL-padded text field of `width` bytes (longer text is cut).
void append_padded(Bytes& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  }
}

// Entries of a table of `columns` x `rows` offsets, all "nothing here".
std::size_t table_entries(int columns, int rows) {
  // The counts come from signed bytes. A zero or negative one gives an empty table, and set_entry
  // then ignores every index into it.
  return columns > 0 && rows > 0
             ? static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)
             : 0;
}

std::size_t append_table(Bytes& out, std::size_t entries) {
  const std::size_t at = out.size();
  for (std::size_t i = 0; i < entries; ++i) append_le32(out, kIndoorPackageNone);
  return at;
}

// Sets entry `index` of the table at `table` holding `entries` entries.
void set_entry(Bytes& out, std::size_t table, std::size_t entries, std::uint32_t index,
               std::uint32_t value) {
  // An index past the table is dropped. The child it would have named stays in the buffer, but no
  // entry leads to it.
  if (index < entries) put_le32(out, table + 4 * static_cast<std::size_t>(index), value);
}

// A floors unit at the end of `out` and the tile records after it; answers
// its offset.
std::size_t append_floors_unit(Bytes& out, const IndoorPackageBuilding& building) {
  // The unit is a 16-bit count followed by 8 bytes per floor, a 4-byte name and a 4-byte offset.
  // With four floors the head takes 2 + 4 * 8 = 34 bytes, so the first tile record starts at F +
  // 34.
  const std::size_t f = out.size();
  append_le16(out,
              building.floor_count.value_or(static_cast<std::uint16_t>(building.floors.size())));
  std::vector<std::size_t> slots;
  for (const IndoorPackageFloor& floor : building.floors) {
    append_padded(out, floor.name, 4);
    // Remembers where the offset goes, as the records come only after the whole floor list.
    // Positions are kept rather than pointers because appending can reallocate the buffer.
    slots.push_back(out.size());
    append_le32(out, 0);
  }
  for (std::size_t i = 0; i < building.floors.size(); ++i) {
    const IndoorPackageFloor& floor = building.floors[i];
    // Held in 64 bits and reduced only when stored. For F = 1000, a record at 1034 is stored as
    // 34, an empty floor as 0xFFFFFC18 and a missing one as 0xFFFFFC17; adding F back modulo 2^32
    // gives 1034, 0 and 0xFFFFFFFF.
    std::int64_t target = 0;
    // An explicit offset wins over the form, and no record is appended for that floor.
    if (floor.offset) {
      target = *floor.offset;
    } else if (floor.form == IndoorPackageFloor::Form::kEmpty) {
      target = 0;
    } else if (floor.form == IndoorPackageFloor::Form::kMissing) {
      target = kIndoorPackageNone;
    } else {
      target = static_cast<std::int64_t>(out.size());
      append(out, indoor_package_tile_record(floor));
    }
    // The record lies at the relative offset + F (in 32-bit arithmetic).
    put_i32(out, slots[i], target - static_cast<std::int64_t>(f));
  }
  return f;
}

// An indoor unit at the end of `out` with its floors units; answers its offset.
std::size_t append_indoor_unit(Bytes& out, const IndoorPackageCell& cell) {
  const std::size_t u = out.size();
  for (int i = 0; i < 4; ++i) append_le32(out, static_cast<std::uint32_t>(i + 1));
  append_le16(out, cell.building_count.value_or(static_cast<std::uint16_t>(cell.buildings.size())));
  std::vector<std::size_t> slots;
  for (const IndoorPackageBuilding& building : cell.buildings) {
    append_padded(out, building.id, 20);
    slots.push_back(out.size());
    append_le32(out, 0);
  }
  // Building offsets count from the building count field, 16 bytes into the unit, not from the
  // unit's start. With one building the head is 16 + 2 + 24 = 42 bytes, so its floors unit at U +
  // 42 is stored as 26.
  const std::int64_t base = static_cast<std::int64_t>(u) + 16;
  for (std::size_t i = 0; i < cell.buildings.size(); ++i) {
    const IndoorPackageBuilding& building = cell.buildings[i];
    std::int64_t target = 0;
    if (building.offset) {
      target = *building.offset;
    } else if (building.no_floors) {
      target = kIndoorPackageNone;
    } else {
      target = static_cast<std::int64_t>(append_floors_unit(out, building));
    }
    put_i32(out, slots[i], target - base);
  }
  return u;
}

Bytes build_dat(const IndoorPackage& p) {
  Bytes out(kHeaderLength, 0);
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
  put_le32(out, 52, p.id);
  put_le32(out, 56, 7);
  put_le32(out, 60, p.version);
  for (std::size_t i = 0; i < 32 && i < p.magic.size(); ++i) {
    out[64 + i] = static_cast<std::uint8_t>(p.magic[i]);
  }
  const WorldRect* rects[2] = {&p.bound, &p.area};
  for (std::size_t r = 0; r < 2; ++r) {
    const std::size_t at = 96 + 16 * r;
    // Stored as left, bottom, right, top, which differs from the left, top, right, bottom order
    // used to initialize a WorldRect here.
    put_i32(out, at, rects[r]->left);
    put_i32(out, at + 4, rects[r]->bottom);
    put_i32(out, at + 8, rects[r]->right);
    put_i32(out, at + 12, rects[r]->top);
  }
  put_le16(out, 128, p.lowest_level);
  put_le16(out, 130, p.highest_level);
  put_le32(out, 132, p.layer_count.value_or(static_cast<std::uint32_t>(p.layers.size())));

  for (std::size_t li = 0; li < p.layers.size(); ++li) {
    const IndoorPackageLayer& layer = p.layers[li];
    const std::array<std::int8_t, 8>& d = layer.divisions;
    const std::size_t entry = 136 + 8 * li;
    const std::size_t head = out.size();
    // The header has room for 15 entries, (256 - 136) / 8. The put functions check only the
    // buffer's end, so without this test a sixteenth entry would land at 256, over the first
    // layer's head. Later layers still get their head and tables.
    if (entry + 8 <= kHeaderLength) {
      put_le32(out, entry, layer.head_offset.value_or(static_cast<std::uint32_t>(head)));
      put_le16(out, entry + 4, layer.data_level);
      put_le16(out, entry + 6, layer.level_count);
    }
    for (std::int8_t v : d) out.push_back(static_cast<std::uint8_t>(v));
    append_le32(out, 0);  // held value, unused
    const std::size_t m = table_entries(d[0], d[1]);
    append_le32(out, layer.table_count.value_or(static_cast<std::uint32_t>(m)));
    // Patched below once the table exists. The resize pads the head to its full 64 bytes first, so
    // the table really starts at head + 64.
    const std::size_t tableOffsetAt = out.size();
    append_le32(out, 0);
    out.resize(head + kLayerHeadLength, 0);
    // Sized by the divisions even when table_count announces another number, so entries are placed
    // by the real table.
    const std::size_t table = append_table(out, m);
    put_le32(out, tableOffsetAt, layer.table_offset.value_or(static_cast<std::uint32_t>(table)));

    // Cells grouped by block number 1, 2 and 3, in ascending order.
    std::map<
        std::uint32_t,
        std::map<std::uint32_t, std::map<std::uint32_t, std::vector<const IndoorPackageCell*>>>>
        tree;
    // The tree holds pointers into layer.cells, which stays unchanged while they are in use.
    for (const IndoorPackageCell& cell : layer.cells) {
      tree[cell.blocks[0]][cell.blocks[1]][cell.blocks[2]].push_back(&cell);
    }
    const std::size_t setEntries = table_entries(d[2], d[3]);
    const std::size_t blockEntries = table_entries(d[4], d[5]);
    const std::size_t parcelEntries = table_entries(d[6], d[7]);
    // Each level appends its table, then links it from the parent. In a first layer of 4 x 4
    // divisions every table takes 64 bytes: head at 256, table at 320, first set at 384, block at
    // 448, parcel at 512 and indoor unit at 576.
    for (const auto& [b1, sets] : tree) {
      const std::size_t set = append_table(out, setEntries);
      set_entry(out, table, m, b1, static_cast<std::uint32_t>(set));
      for (const auto& [b2, blocks] : sets) {
        const std::size_t block = append_table(out, blockEntries);
        set_entry(out, set, setEntries, b2, static_cast<std::uint32_t>(block));
        for (const auto& [b3, cells] : blocks) {
          const std::size_t parcel = append_table(out, parcelEntries);
          set_entry(out, block, blockEntries, b3, static_cast<std::uint32_t>(parcel));
          for (const IndoorPackageCell* cell : cells) {
            // The unit is written even when cell->offset replaces its entry. Cells with the same
            // four block numbers share one parcel entry, so each is written but the last one in
            // layer order is the one linked.
            const std::size_t unit = append_indoor_unit(out, *cell);
            set_entry(out, parcel, parcelEntries, cell->blocks[3],
                      cell->offset.value_or(static_cast<std::uint32_t>(unit)));
          }
        }
      }
    }
  }
  // Only shortens; a larger length has no effect. Offsets were already written, so they can point
  // past the cut.
  if (p.dat_length && *p.dat_length < out.size()) out.resize(*p.dat_length);
  return out;
}

}  // namespace

Bytes indoor_package_tile_record(const IndoorPackageFloor& floor) {
  // The head is 40 bytes: zero, the value, 24 zero bytes, the tile's uncompressed size and the
  // stored size. A plain tile gets 0 as its stored size, which tells it from a packed one.
  const Bytes stored = floor.packed ? zlib_compress(floor.tile) : floor.tile;
  Bytes out;
  append_le32(out, 0);
  append_le32(out, static_cast<std::uint32_t>(floor.value));
  out.resize(out.size() + 24, 0);
  append_le32(out, floor.tile_size.value_or(static_cast<std::uint32_t>(floor.tile.size())));
  append_le32(out, floor.stored_size.value_or(
                       floor.packed ? static_cast<std::uint32_t>(stored.size()) : 0u));
  append(out, stored);
  return out;
}

IndoorPackageFiles indoor_package(const IndoorPackage& package) {
  IndoorPackageFiles files;
  files.dat = build_dat(package);
  for (const IndoorPackageDescription& d : package.descriptions) {
    // The index gives a half-open byte range. Records of 100 and 50 bytes get the ranges 0 to 100
    // and 100 to 150.
    const std::size_t start = files.des.size();
    append(files.des, d.record);
    files.idx += d.building_id + "\t" + std::to_string(start) + "\t" +
                 std::to_string(files.des.size()) + "\n";
  }
  for (const std::string& line : package.extra_index_lines) files.idx += line + "\n";
  // Replaces the whole text, extra lines included, so it has to come last.
  if (package.index_text) files.idx = *package.index_text;
  return files;
}

std::optional<IndoorPackageCellAt> indoor_package_cell(const WorldRect& area,
                                                       const std::array<std::int8_t, 8>& divisions,
                                                       std::int64_t x, std::int64_t y) {
  if (area.empty() || !area.contains(x, y)) return std::nullopt;
  // Cell sides of each subdivision: integer division of the one above.
  std::array<std::int64_t, 5> w{area.right - area.left, 0, 0, 0, 0};
  std::array<std::int64_t, 5> h{area.top - area.bottom, 0, 0, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const int c = divisions[2 * i], r = divisions[2 * i + 1];
    if (c <= 0 || r <= 0) return std::nullopt;
    w[i + 1] = w[i] / c;
    h[i + 1] = h[i] / r;
    // A side of 0 would be divided by in the next subdivision or the block loop below.
    if (w[i + 1] < 1 || h[i + 1] < 1) return std::nullopt;
  }
  const std::int64_t dx = x - area.left, dy = y - area.bottom;
  // The first subdivision counts from the area's corner over the whole area;
  // cells past the last whole column or row (integer division remainders)
  // still number on.
  IndoorPackageCellAt cell;
  // With a side of 2^20 and 4 x 4 divisions the cell sides are 262144, 65536, 16384 and 4096. The
  // point (4097, 1) gives blocks 0, 0, 0, 1, and (1, 4097) gives 0, 0, 0, 4, since a row up adds
  // the column count.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int64_t inX = i == 0 ? dx : dx % w[i];
    const std::int64_t inY = i == 0 ? dy : dy % h[i];
    cell.blocks[i] =
        static_cast<std::uint32_t>(inX / w[i + 1] + divisions[2 * i] * (inY / h[i + 1]));
  }
  const std::int64_t left = x - dx % w[4], bottom = y - dy % h[4];
  cell.bound = WorldRect{left, bottom + h[4], left + w[4], bottom};
  return cell;
}

std::string indoor_package_sample_building(int layer, int column, int row) {
  std::string id =
      "B" + std::to_string(layer) + "_" + std::to_string(column) + "_" + std::to_string(row);
  // Pads on the right: layer 0, column 1, row 0 gives B0_1_0 followed by 14 zeros.
  id.resize(20, '0');
  return id;
}

IndoorPackage indoor_package_sample(const IndoorPackageSample& options) {
  IndoorPackage p;
  p.id = options.id;
  p.version = options.version;
  // 2^20 divided by 4 four times leaves 4096, which has to equal kIndoorSampleCellSide for the
  // loops below to visit each leaf cell once.
  p.area = WorldRect{0, 1 << 20, 1 << 20, 0};
  p.bound = WorldRect{0, options.cells_per_side * kIndoorSampleCellSide,
                      options.cells_per_side * kIndoorSampleCellSide, 0};
  p.lowest_level = 16;
  p.highest_level = 19;
  // Higher levels come first, because the last stored layer has to start at the package's lowest
  // level.
  const std::uint16_t data_levels[2] = {18, 16};
  for (int li = 0; li < 2; ++li) {
    IndoorPackageLayer layer;
    layer.data_level = data_levels[li];
    layer.level_count = 2;
    layer.divisions = {4, 4, 4, 4, 4, 4, 4, 4};
    for (int row = 0; row < options.cells_per_side; ++row) {
      for (int column = 0; column < options.cells_per_side; ++column) {
        // One unit in from the left-bottom corner, so the point lies inside the cell and not on
        // its edge.
        const std::int64_t x = column * kIndoorSampleCellSide + 1;
        const std::int64_t y = row * kIndoorSampleCellSide + 1;
        const std::optional<IndoorPackageCellAt> at =
            indoor_package_cell(p.area, layer.divisions, x, y);
        // The area is 256 cells wide, so columns or rows from 256 on have no cell and are skipped.
        if (!at) continue;
        const WorldRect& b = at->bound;
        FeatureSet features;
        features.area(701, {{double(b.left + 256), double(b.bottom + 256)},
                            {double(b.right - 256), double(b.bottom + 256)},
                            {double(b.right - 256), double(b.top - 256)},
                            {double(b.left + 256), double(b.top - 256)}});
        features.line(401, {{double(b.left + 100), double(b.bottom + 2000)},
                            {double(b.right - 100), double(b.bottom + 2100)}});
        features.point(301, {double(b.left + 2048), double(b.bottom + 2048)},
                       "Shop " + std::to_string(column) + "/" + std::to_string(row));
        TileKey key;
        key.kind = 4112;
        key.level = static_cast<std::uint8_t>(layer.data_level);
        key.data_level = static_cast<std::uint8_t>(layer.data_level);
        key.bound = b;
        const Bytes tile = binary_tile(features, key);

        IndoorPackageBuilding building;
        building.id = indoor_package_sample_building(li, column, row);
        const auto floor = [](std::string name, IndoorPackageFloor::Form form, const Bytes& data,
                              bool pack) {
          IndoorPackageFloor f;
          f.name = std::move(name);
          f.form = form;
          f.tile = data;
          f.packed = pack;
          f.value = 1000;
          return f;
        };
        using Form = IndoorPackageFloor::Form;
        const IndoorPackageFloor plain = floor("F1", Form::kTile, tile, false);
        const IndoorPackageFloor packed = floor("F2", Form::kTile, tile, true);
        const IndoorPackageFloor empty = floor("B1", Form::kEmpty, {}, false);
        const IndoorPackageFloor missing = floor("F3", Form::kMissing, {}, false);
        // Stored in a different order from the description's floor_names, so floors are to be
        // matched by name, not by position.
        building.floors = {plain, packed, empty, missing};
        IndoorPackageCell cell;
        cell.blocks = at->blocks;
        cell.buildings.push_back(building);
        layer.cells.push_back(cell);

        IndoorDescription d;
        d.building_id = building.id;
        // Sixteenths of a map unit at the cell's centre; the first cell gives 16 * 2048 = 32768.
        // The area's far edge is 2^24 in these units, well within 32 bits.
        d.position = {static_cast<std::int32_t>(16 * (b.left + 2048)),
                      static_cast<std::int32_t>(16 * (b.bottom + 2048))};
        d.default_floor = "F1";
        d.floor_names = {"B1", "F1", "F2", "F3"};
        // One entry for each of the four floor names.
        d.outlines.assign(4, Bytes{0, 0});
        p.descriptions.push_back({building.id, indoor_description_record(d)});
      }
    }
    p.layers.push_back(layer);
  }
  return p;
}

bool write_indoor_package(const IndoorPackageFiles& files, const std::string& base,
                          const std::string& suffix, std::string* error) {
  // Stops at the first failure, so files written before it stay on disk and later ones are not
  // attempted.
  return write_file(base + ".dat" + suffix, files.dat, error) &&
         write_file(base + ".des" + suffix, files.des, error) &&
         write_file(base + ".idx" + suffix, to_bytes(files.idx), error);
}

}  // namespace korva::datagen
