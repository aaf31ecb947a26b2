/*
 * Assembles an offline map package in memory and provides the grid arithmetic that makes its tiles
 * line up with world tiles. The builder first sorts tiles into nested block numbers, then
 * serializes the tile records, then the index tables that point to them, and last the heads, name
 * part and header. Offsets inside the map count from the map head, not from the file start, so the
 * header's length does not affect them. Faults mostly change only the written numbers while the
 * real tables and data stay intact. The digest comes last because it depends on every earlier
 * byte.
 */
#include "tools/datagen/offline_package.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "tools/datagen/compress.h"
#include "tools/datagen/digest.h"
#include "tools/datagen/grid.h"
#include "tools/datagen/pb/messages.h"

namespace korva::datagen {

namespace {

// Marks an index slot that leads to no table or tile, and in the builder's own lists a tile
// without a record.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kMapHead = 256;
constexpr std::size_t kRangeHead = 64;
// An offset or length no test package reaches, still below 2 GiB.
constexpr std::uint32_t kFarOffset = 0x7FFF0000u;

// Overwrites four bytes that must already exist; append_le32 is used where the buffer has to grow.
void put_le32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_le16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One entry of the package header. The offset counts from the map head, and equal stored and raw
// lengths are written for the map part, which is not compressed as a whole.
struct SubData {
  std::int32_t kind;
  std::uint32_t offset, stored, raw;
};

Bytes encode_package_header(const std::vector<SubData>& entries) {
  pb::PackageHeader header;
  for (const SubData& e : entries) {
    header.sub_data(
        pb::SubDataIndex().kind(e.kind).offset(e.offset).stored_length(e.stored).unpacked_length(
            e.raw));
  }
  return header.encode();
}

// The four block numbers of a tile on a grid cut by `s` (block set, block,
// parcel, tile), as the key generator numbers them.
std::array<std::uint32_t, 4> block_numbers(const WorldBound& grid, const SplitCounts& s,
                                           std::uint32_t column, std::uint32_t row) {
  // Every step divides the one above it, from block set down to tile, using 64 bits because a
  // bound's width can exceed a signed 32-bit value.
  const std::int64_t w1 = (static_cast<std::int64_t>(grid.right) - grid.left) / s[0];
  const std::int64_t h1 = (static_cast<std::int64_t>(grid.top) - grid.bottom) / s[1];
  const std::int64_t w2 = w1 / s[2], h2 = h1 / s[3], w3 = w2 / s[4], h3 = h2 / s[5];
  const std::int64_t w4 = w3 / s[6], h4 = h3 / s[7];
  const std::int64_t dx = column * w4, dy = row * h4;
  // Each number is row times columns plus column, within its parent. With a width of 1600 and
  // column splits 1, 2, 2 and 4, the steps are 1600, 800, 400 and 100. Column 13 in row 0 starts
  // at 1300, which gives set 0, block 1 (1300 / 800), parcel 1 (500 / 400) and tile 1 (100 / 100).
  return {static_cast<std::uint32_t>(s[0] * (dy / h1) + dx / w1),
          static_cast<std::uint32_t>(s[2] * ((dy % h1) / h2) + (dx % w1) / w2),
          static_cast<std::uint32_t>(s[4] * ((dy % h2) / h3) + (dx % w2) / w3),
          static_cast<std::uint32_t>(s[6] * ((dy % h3) / h4) + (dx % w3) / w4)};
}

// The index tables of one range, built as nested maps from block numbers to
// tile slots before they are given offsets.
struct RangeIndex {
  // block set -> block -> parcel -> tile -> index into the range's tiles
  std::map<std::uint32_t,
           std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint32_t, std::size_t>>>>
      sets;
};

}  // namespace

std::int32_t world_tile_side(std::uint16_t data_level) {
  for (std::size_t row = 0; row < kVectorRows.size(); ++row) {
    if (kVectorRows[row].data_level == data_level)
      return static_cast<std::int32_t>(vector_tile_side(static_cast<int>(row)));
  }
  // Zero means that no table row has this data level; world_split_counts and tile_at test for it
  // before they divide.
  return 0;
}

WorldBound align_to_world(const WorldBound& city, std::int32_t side) {
  const auto down = [&](std::int64_t v) {
    // Integer division rounds toward zero, so a distance below the world's corner is shifted first
    // to round down instead. With side 100, a distance of 250 gives 200 and -1 gives -100. The
    // side must not be 0.
    const std::int64_t d = v - kWorldMin;
    return static_cast<std::int32_t>(kWorldMin +
                                     (d >= 0 ? d / side : (d - side + 1) / side) * side);
  };
  const auto up = [&](std::int64_t v) {
    const std::int32_t low = down(v);
    // An edge already on a tile boundary stays put, so aligning an aligned bound changes nothing;
    // otherwise the edge moves up one side from the rounded-down value.
    return low == v ? low : static_cast<std::int32_t>(low + side);
  };
  return {down(city.left), down(city.bottom), up(city.right), up(city.top)};
}

namespace {

// Splits n tiles into (tiles per parcel, parcels per block, blocks per set)
// of at most 8, 8 and 127, with one block set.
std::optional<std::array<std::uint8_t, 3>> split_axis(std::int64_t n) {
  const auto largest_divisor = [](std::int64_t v, std::int64_t cap) {
    for (std::int64_t d = std::min(v, cap); d > 1; --d) {
      if (v % d == 0) return d;
    }
    return std::int64_t{1};
  };
  if (n < 1) return std::nullopt;
  // Takes the largest divisor for tiles, then for parcels, and leaves the rest to blocks. 100
  // tiles become 5 per parcel, 5 parcels per block and 4 blocks; 131 is prime, so it would need
  // 131 blocks and is refused.
  const std::int64_t tiles = largest_divisor(n, 8);
  const std::int64_t parcels = largest_divisor(n / tiles, 8);
  const std::int64_t blocks = n / tiles / parcels;
  if (blocks > 127) return std::nullopt;
  return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(blocks),
                                     static_cast<std::uint8_t>(parcels),
                                     static_cast<std::uint8_t>(tiles)};
}

}  // namespace

std::optional<SplitCounts> world_split_counts(const WorldBound& grid, std::uint16_t data_level) {
  const std::int64_t side = world_tile_side(data_level);
  if (side == 0) return std::nullopt;
  const std::int64_t width = static_cast<std::int64_t>(grid.right) - grid.left;
  const std::int64_t height = static_cast<std::int64_t>(grid.top) - grid.bottom;
  // Only a grid of whole tiles can be cut this way, so a remainder on either axis is refused
  // rather than rounded.
  if (width <= 0 || height <= 0 || width % side != 0 || height % side != 0) return std::nullopt;
  const auto columns = split_axis(width / side), rows = split_axis(height / side);
  if (!columns || !rows) return std::nullopt;
  // Columns and rows alternate, from the outermost step inward. A grid of 48 by 100 tiles gives 1,
  // 1, 1, 4, 6, 5, 8, 5: 6 * 8 = 48 columns and 4 * 5 * 5 = 100 rows.
  return SplitCounts{
      1, 1, (*columns)[0], (*rows)[0], (*columns)[1], (*rows)[1], (*columns)[2], (*rows)[2]};
}

std::optional<PackageRange> world_range(const WorldBound& grid, std::uint16_t data_level,
                                        std::uint16_t level_count) {
  const auto splits = world_split_counts(grid, data_level);
  if (!splits) return std::nullopt;
  PackageRange range;
  range.data_level = data_level;
  range.level_count = level_count;
  range.splits = *splits;
  return range;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_at(const WorldBound& grid,
                                                               std::uint16_t data_level,
                                                               std::int32_t x, std::int32_t y) {
  const std::int64_t side = world_tile_side(data_level);
  // The left and bottom edges belong to the grid and the right and top edges do not, so a point on
  // a shared edge falls into one tile only.
  if (side == 0 || x < grid.left || x >= grid.right || y < grid.bottom || y >= grid.top)
    return std::nullopt;
  return std::make_pair(
      static_cast<std::uint32_t>((x - static_cast<std::int64_t>(grid.left)) / side),
      static_cast<std::uint32_t>((y - static_cast<std::int64_t>(grid.bottom)) / side));
}

// Most failures return before `out` is touched, but the pad_to check runs once the file has been
// filled, so `out` is meaningful only when the result is true.
bool build_package(const PackageSpec& spec, Package& out, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const auto has = [&](PackageFault f) { return spec.faults.count(f) != 0; };
  const std::size_t R = spec.ranges.size();
  // Range entries start at byte 84 of the map head and take 8 bytes each: 21 end at 252, while 22
  // would end at 260, past the 256 bytes.
  if (R > 21) return fail("more level ranges than fit in the map head");

  // Index tables per range: nested numbers first, offsets after.
  std::vector<RangeIndex> indexes(R);
  for (std::size_t r = 0; r < R; ++r) {
    const PackageRange& range = spec.ranges[r];
    for (std::uint8_t c : range.splits) {
      // A zero count would make block_numbers divide by zero. The split_zero fault is therefore
      // applied to the finished range head, not here.
      if (c < 1 || c > 127) return fail("split counts lie between 1 and 127");
    }
    const auto& s = range.splits;
    for (std::size_t t = 0; t < range.tiles.size(); ++t) {
      const PackageTile& tile = range.tiles[t];
      // The product of four counts up to 127 is at most 260,144,641, so it fits an int before the
      // cast.
      if (tile.column >= static_cast<std::uint32_t>(s[0] * s[2] * s[4] * s[6]) ||
          tile.row >= static_cast<std::uint32_t>(s[1] * s[3] * s[5] * s[7])) {
        return fail("tile outside its range's grid");
      }
      const auto n = block_numbers(spec.grid_bound, s, tile.column, tile.row);
      // A later tile at the same column and row replaces the earlier one in the index, though both
      // still get a record in the data part.
      indexes[r].sets[n[0]][n[1]][n[2]][n[3]] = t;
    }
  }

  // Tile records (data part), each range's tiles in order.
  Bytes data;
  std::vector<std::vector<std::uint32_t>> record_at(
      R);  // offset within the data part, or kNone for empty
  // Stays true until the first tile with a block is written, whichever range holds it; tiles
  // without one do not use it up.
  bool first_record = true;
  for (std::size_t r = 0; r < R; ++r) {
    for (const PackageTile& tile : spec.ranges[r].tiles) {
      if (!tile.block) {
        record_at[r].push_back(kNone);
        continue;
      }
      Bytes stored;
      std::uint32_t stored_length = 0;
      if (tile.compress) {
        stored = zlib_compress(*tile.block);
        if (stored.empty()) return fail("cannot compress a tile");
        // A packed record must be shorter than its content; else it goes raw.
        if (stored.size() < tile.block->size())
          stored_length = static_cast<std::uint32_t>(stored.size());
      }
      std::uint32_t content_length = static_cast<std::uint32_t>(tile.block->size());
      // The record faults change only the length word, never the bytes that follow. Those that
      // need a packed record do nothing if the first one is raw, and where several are set
      // tile_huge wins because it comes last.
      if (first_record && has(PackageFault::stored_not_smaller) && stored_length)
        content_length = stored_length;
      if (first_record && has(PackageFault::empty_record)) content_length = 0;
      if (first_record && has(PackageFault::record_short_inflation) && stored_length)
        content_length += 1;
      if (first_record && has(PackageFault::tile_huge)) content_length = (16u << 20) + 1;
      first_record = false;
      record_at[r].push_back(static_cast<std::uint32_t>(data.size()));
      append_le32(data, tile.word0);
      append_le32(data, tile.format);
      append_le32(data, content_length);
      append_le32(data, stored_length);
      append(data, stored_length ? stored : *tile.block);
    }
  }

  // Index part: per range its range table, then block-set, block and parcel
  // tables; offsets relative to B, where the map head lies.
  const std::uint32_t index_offset = static_cast<std::uint32_t>(kMapHead + kRangeHead * R);
  Bytes index;
  std::vector<std::uint32_t> range_table_at(R), range_table_count(R);
  std::vector<std::size_t> fixups;
  const auto table = [&](std::size_t count) {
    // Tables are named by position, not by pointer, because each resize may move the buffer.
    const std::size_t at = index.size();
    index.resize(at + 4 * count);
    for (std::size_t i = 0; i < count; ++i) put_le32(index, at + 4 * i, kNone);
    return at;
  };
  const auto offset_of = [&](std::size_t at) {
    return static_cast<std::uint32_t>(index_offset + at);
  };
  // Walks the nested maps depth first: a child table is added only for a number that has tiles,
  // and its offset then goes into the parent's slot. Slots left alone keep kNone.
  for (std::size_t r = 0; r < R; ++r) {
    const auto& s = spec.ranges[r].splits;
    const std::size_t sets = static_cast<std::size_t>(s[0]) * s[1];
    const std::size_t range_at = table(sets);
    range_table_at[r] = offset_of(range_at);
    range_table_count[r] = static_cast<std::uint32_t>(sets);
    for (const auto& [set_no, blocks] : indexes[r].sets) {
      const std::size_t set_at = table(static_cast<std::size_t>(s[2]) * s[3]);
      put_le32(index, range_at + 4 * set_no, offset_of(set_at));
      for (const auto& [block_no, parcels] : blocks) {
        const std::size_t block_at = table(static_cast<std::size_t>(s[4]) * s[5]);
        put_le32(index, set_at + 4 * block_no, offset_of(block_at));
        for (const auto& [parcel_no, tiles] : parcels) {
          const std::size_t parcel_at = table(static_cast<std::size_t>(s[6]) * s[7]);
          put_le32(index, block_at + 4 * parcel_no, offset_of(parcel_at));
          for (const auto& [tile_no, t] : tiles) {
            const std::uint32_t record = record_at[r][t];
            if (record == kNone) {
              put_le32(index, parcel_at + 4 * tile_no, 0);  // exists and empty
            } else {
              // Stores the offset within the data part for now, since the final base depends on
              // the size of the whole index. The slot is remembered because the first record's 0
              // would otherwise look the same as an empty tile's 0.
              put_le32(index, parcel_at + 4 * tile_no, record);
              fixups.push_back(parcel_at + 4 * tile_no);
            }
          }
        }
      }
    }
  }
  // One range with all splits 1 and one tile has four one-entry tables, 16 bytes. The index starts
  // at 320, the data part at 336, and the first record's slot changes from 0 to 336.
  const std::uint32_t data_offset = static_cast<std::uint32_t>(index_offset + index.size());
  for (std::size_t at : fixups) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(index[at + i]) << (8 * i);
    // The first record of the data part lies at its start.
    const bool past_end = has(PackageFault::tile_past_end) && v == 0;
    put_le32(index, at, past_end ? kFarOffset : v + data_offset);
  }

  // Map head and range heads.
  Bytes head(kMapHead, 0);
  put_le32(head, 0, spec.city_id);
  put_le32(head, 4, has(PackageFault::unknown_format) ? 2999 : spec.format);
  put_le32(head, 8, spec.version);
  // Six bytes are copied either way: the five letters with their terminating NUL, or six letters
  // without one.
  std::memcpy(head.data() + 12, has(PackageFault::magic_suffix) ? "KORVAX" : "KORVA", 6);
  put_le32(head, 44, static_cast<std::uint32_t>(spec.city_bound.left));
  put_le32(head, 48, static_cast<std::uint32_t>(spec.city_bound.bottom));
  put_le32(head, 52, static_cast<std::uint32_t>(spec.city_bound.right));
  put_le32(head, 56, static_cast<std::uint32_t>(spec.city_bound.top));
  put_le32(head, 60, static_cast<std::uint32_t>(spec.grid_bound.left));
  put_le32(head, 64, static_cast<std::uint32_t>(spec.grid_bound.bottom));
  put_le32(head, 68,
           static_cast<std::uint32_t>(has(PackageFault::empty_bound) ? spec.grid_bound.left
                                                                     : spec.grid_bound.right));
  put_le32(head, 72, static_cast<std::uint32_t>(spec.grid_bound.top));
  const bool reversed = has(PackageFault::levels_reversed);
  put_le16(head, 76, reversed ? spec.highest_level + 1 : spec.lowest_level);
  put_le16(head, 78, spec.highest_level);
  // If both range-count faults are set, the one above the highest level wins.
  put_le32(head, 80,
           has(PackageFault::ranges_above_highest) ? spec.highest_level + 1u
           : has(PackageFault::ranges_beyond_head) ? 22u
                                                   : static_cast<std::uint32_t>(R));
  // Each range gets an entry in the map head, pointing to its 64-byte range head, which in turn
  // points to its range table in the index part.
  Bytes range_heads(kRangeHead * R, 0);
  for (std::size_t r = 0; r < R; ++r) {
    const PackageRange& range = spec.ranges[r];
    const std::size_t entry = 84 + 8 * r;
    put_le32(head, entry, static_cast<std::uint32_t>(kMapHead + kRangeHead * r));
    put_le16(head, entry + 4, range.data_level);
    put_le16(head, entry + 6,
             has(PackageFault::zero_level_count) && r + 1 == R ? 0 : range.level_count);
    Bytes& h = range_heads;
    const std::size_t at = kRangeHead * r;
    std::copy(range.splits.begin(), range.splits.end(),
              h.begin() + static_cast<std::ptrdiff_t>(at));
    put_le32(h, at + 8, range.word8);
    put_le32(h, at + 12, range_table_count[r]);
    put_le32(h, at + 16, range_table_at[r]);
    if (r == 0) {
      // Byte 6 of a range head is the tile columns per parcel. Changing it here leaves the index
      // tables built from the real counts.
      if (has(PackageFault::split_zero)) h[at + 6] = 0;
      if (has(PackageFault::range_table_huge)) put_le32(h, at + 12, 1u << 30);
      if (has(PackageFault::range_table_past_end)) put_le32(h, at + 16, kFarOffset);
    }
  }

  // Name part.
  Bytes names;
  std::uint32_t names_raw = 0;
  if (spec.name_set) {
    names = zlib_compress(*spec.name_set);
    if (names.empty()) return fail("cannot compress the name set");
    names_raw = static_cast<std::uint32_t>(spec.name_set->size()) +
                (has(PackageFault::name_set_short) ? 1 : 0);
  }
  // The map part runs from the map head to the end of the data part, so its length is also the
  // offset of the name part that follows.
  const std::uint32_t map_length = data_offset + static_cast<std::uint32_t>(data.size());
  std::vector<SubData> entries;
  if (!has(PackageFault::no_map_entry)) {
    entries.push_back(
        {0, has(PackageFault::map_head_past_end) ? kFarOffset : 0, map_length, map_length});
  }
  if (spec.name_set) {
    std::uint32_t stored = static_cast<std::uint32_t>(names.size());
    // Only the header's number grows; the compressed bytes in the file keep their real length.
    if (has(PackageFault::name_set_past_end)) stored += 1u << 30;
    if (has(PackageFault::name_set_huge)) names_raw = (64u << 20) + 1;
    entries.push_back({1, map_length, stored, names_raw});
  }
  const Bytes header = encode_package_header(entries);

  Bytes& file = out.file;
  // Holds the digest's place until the file is complete. With the 4-byte length after it, the map
  // head lies at 36 plus the header's length.
  file.assign(32, '0');
  append_le32(file, has(PackageFault::header_past_end) ? kFarOffset
                                                       : static_cast<std::uint32_t>(header.size()));
  append(file, header);
  PackageLayout& layout = out.layout;
  layout.base = static_cast<std::uint32_t>(file.size());
  layout.range_count = static_cast<std::uint32_t>(R);
  append(file, head);
  append(file, range_heads);
  layout.index_begin = static_cast<std::uint32_t>(file.size());
  append(file, index);
  layout.index_end = layout.data_begin = static_cast<std::uint32_t>(file.size());
  append(file, data);
  layout.data_end = layout.name_begin = static_cast<std::uint32_t>(file.size());
  append(file, names);
  layout.name_end = static_cast<std::uint32_t>(file.size());
  // Records the number written in the header, including a change made by a name set fault.
  layout.name_raw_length = names_raw;
  if (spec.pad_to) {
    if (spec.pad_to < file.size()) return fail("the package is already larger than pad_to");
    file.resize(spec.pad_to, 0);
  }
  // Cuts the file halfway through the map head but leaves the layout as it was, so its later
  // positions then lie past the end.
  if (has(PackageFault::short_head)) file.resize(layout.base + kMapHead / 2);
  // Taken after padding and cutting, while the first 32 bytes are still zeros in text form;
  // changing any byte later would make it stale.
  std::string digest = package_digest(file);
  if (has(PackageFault::wrong_digest)) digest[0] = digest[0] == '0' ? '1' : '0';
  std::copy(digest.begin(), digest.end(), file.begin());
  return true;
}

}  // namespace korva::datagen
