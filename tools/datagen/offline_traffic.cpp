/*
 * Writes an offline traffic file as one byte buffer: header, level entries, a block offset index
 * and block data. A layout describes the file, and its optional overrides replace computed counts,
 * positions and offsets. A second builder makes a complete layout for a rectangle, with one block
 * per cell. The entry lookup and the writer share one numbering, levels in order and then column
 * by column, so changing it in one place requires the same change in the other.
 */
#include "tools/datagen/offline_traffic.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/datagen/traffic_grid.h"
#include "tools/datagen/traffic_package.h"

namespace korva::datagen {

namespace {

constexpr std::size_t kNameAt = 32, kNameWidth = 32, kDigestAt = 120, kLevelEntry = 12;

void put_le16_at(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32_at(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::size_t cells(const OfflineTrafficLevel& level) {
  return static_cast<std::size_t>(level.column_span) * level.row_span;
}

// Bytes nobody points at, different from one position to the next so that a
// digest over the wrong sample does not agree by accident.
std::uint8_t filler(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + i / 251) ^ 0x5A); }

}  // namespace

std::string offline_traffic_key(int level, int column, int row) {
  return std::to_string(level) + "_" + std::to_string(column) + "_" + std::to_string(row);
}

// Skips the cells of all earlier levels, then counts down the columns, with rows running fastest.
// If the first level spans 2 by 3 cells and the next starts at column 10, row 20 with a row span
// of 5, then column 12, row 21 of the next is entry 6 + 2 * 5 + 1 = 17.
std::optional<std::size_t> offline_traffic_entry(const OfflineTrafficFile& layout, int level,
                                                 int column, int row) {
  const int at = level - layout.first_level;
  if (at < 0 || at >= static_cast<int>(layout.levels.size())) return std::nullopt;
  std::size_t before = 0;
  for (int i = 0; i < at; ++i) before += cells(layout.levels[static_cast<std::size_t>(i)]);
  const OfflineTrafficLevel& l = layout.levels[static_cast<std::size_t>(at)];
  const int dc = column - l.first_column, dr = row - l.first_row;
  if (dc < 0 || dc >= l.column_span || dr < 0 || dr >= l.row_span) return std::nullopt;
  return before + static_cast<std::size_t>(dc) * l.row_span + static_cast<std::size_t>(dr);
}

Bytes offline_traffic_file(const OfflineTrafficFile& layout) {
  // The override may exceed the layout's levels, in which case default level entries are written,
  // or fall below it, in which case the later levels get no index entries or blocks.
  const std::size_t level_entries = layout.level_count.value_or(layout.levels.size());
  std::vector<std::size_t> first_entry;  // per written level
  std::size_t entries = 0;
  for (std::size_t i = 0; i < level_entries; ++i) {
    first_entry.push_back(entries);
    if (i < layout.levels.size()) entries += cells(layout.levels[i]);
  }

  Bytes out(kOfflineTrafficHeader, 0);
  static constexpr char kText[] = "offline traffic shapes";
  std::memcpy(out.data(), kText, sizeof kText - 1);
  // The name is cut to 31 bytes, so its 32-byte field always ends in a zero from the cleared
  // header.
  std::memcpy(out.data() + kNameAt, layout.name.data(),
              std::min(layout.name.size(), kNameWidth - 1));
  put_le16_at(out, 64, layout.version);
  put_le16_at(out, 66, layout.shape_stamp);
  put_le16_at(out, 68, static_cast<std::uint16_t>(level_entries));
  put_le16_at(out, 70, static_cast<std::uint16_t>(layout.first_level));
  put_le16_at(
      out, 72,
      static_cast<std::uint16_t>(layout.block_count.value_or(static_cast<std::int16_t>(entries))));
  put_le32_at(out, 74, static_cast<std::uint32_t>(layout.left));
  put_le32_at(out, 78, static_cast<std::uint32_t>(layout.bottom));
  put_le32_at(out, 82, static_cast<std::uint32_t>(layout.right));
  put_le32_at(out, 86, static_cast<std::uint32_t>(layout.top));

  for (std::size_t i = 0; i < level_entries; ++i) {
    const OfflineTrafficLevel none;
    const OfflineTrafficLevel& l = i < layout.levels.size() ? layout.levels[i] : none;
    append_le16(out, l.first_column);
    append_le16(out, l.first_row);
    append_le16(out, l.column_span);
    append_le16(out, l.row_span);
    // Without an override, a level's position is the base plus 4 bytes for each index entry of the
    // levels before it.
    const auto position = layout.positions.find(i);
    append_le32(out, position != layout.positions.end()
                         ? position->second
                         : layout.position_base + static_cast<std::uint32_t>(4 * first_entry[i]));
  }

  // Block data in index order; offsets count from the end of the header.
  std::vector<std::int32_t> offsets(entries, 0);
  Bytes data;
  const std::size_t index_at = out.size();
  std::size_t data_at = index_at + 4 * entries;
  std::size_t unpadded = data_at;
  for (std::size_t i = 0; i < layout.levels.size(); ++i)
    for (const auto& [cell, block] : layout.levels[i].blocks) unpadded += block.size();
  // Filler between index and data makes up the difference to total_size: 1000 against 900 needed
  // gives 100 bytes. A total that is already reached or passed adds nothing.
  const std::size_t gap =
      layout.total_size && *layout.total_size > unpadded ? *layout.total_size - unpadded : 0;
  data_at += gap;
  for (std::size_t i = 0; i < layout.levels.size() && i < level_entries; ++i) {
    const OfflineTrafficLevel& l = layout.levels[i];
    for (const auto& [cell, block] : l.blocks) {
      const int dc = cell.first - l.first_column, dr = cell.second - l.first_row;
      // A block outside its level's spans has no index entry, so it is not written.
      if (dc < 0 || dc >= l.column_span || dr < 0 || dr >= l.row_span) continue;
      const std::size_t entry =
          first_entry[i] + static_cast<std::size_t>(dc) * l.row_span + static_cast<std::size_t>(dr);
      // With a single one-cell level and no gap, the first block follows a 12-byte level entry and
      // a 4-byte index entry, so its offset is 16.
      offsets[entry] = static_cast<std::int32_t>(data_at + data.size() - kOfflineTrafficHeader);
      append(data, block);
    }
  }
  // Overrides come after the computed offsets so that they win; entry numbers past the index are
  // ignored.
  for (const auto& [entry, offset] : layout.offsets) {
    if (entry < offsets.size()) offsets[entry] = offset;
  }
  for (const std::int32_t offset : offsets) append_le32(out, static_cast<std::uint32_t>(offset));
  for (std::size_t i = 0; i < gap; ++i) out.push_back(filler(i));
  append(out, data);

  // Computed while the digest field is still zero. The case change and the altered character come
  // afterwards, so they affect only the text stored in the header.
  std::string digest = offline_traffic_digest(out);
  if (layout.upper_case_digest) {
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  if (layout.wrong_digest) digest[0] = digest[0] == '0' ? '1' : '0';
  std::memcpy(out.data() + kDigestAt, digest.data(), digest.size());
  return out;
}

// Lays out consecutive levels over the rectangle and gives every covered cell a block, so the
// index has no empty entries.
OfflineTrafficFile covering_offline_traffic(const std::string& name, std::int32_t left,
                                            std::int32_t bottom, std::int32_t right,
                                            std::int32_t top, int first_level, int levels,
                                            std::uint16_t shape_stamp) {
  OfflineTrafficFile layout;
  layout.name = name;
  layout.shape_stamp = shape_stamp;
  layout.first_level = static_cast<std::int16_t>(first_level);
  layout.left = left;
  layout.bottom = bottom;
  layout.right = right;
  layout.top = top;
  // The index follows the header and the level entries of 12 bytes each, so this is its start when
  // all requested levels are laid out.
  layout.position_base = static_cast<std::uint32_t>(kOfflineTrafficHeader + kLevelEntry * levels);
  for (int level = first_level; level < first_level + levels; ++level) {
    const std::optional<int> row = traffic_row_for_level(level);
    // Stops instead of skipping, because a level is found by its distance from first_level and a
    // hole would shift the later ones.
    if (!row) break;
    const std::int64_t side = kTrafficRows[static_cast<std::size_t>(*row)].side;
    const auto first_column = static_cast<int>(left / side),
               first_row = static_cast<int>(bottom / side);
    // The right and top edges are exclusive. With side 1000, a left of 1500 and a right of 4000
    // cover columns 1 to 3; without the minus 1, column 4 would be added.
    const auto last_column = static_cast<int>((right - 1) / side),
               last_row = static_cast<int>((top - 1) / side);
    OfflineTrafficLevel l;
    l.first_column = static_cast<std::uint16_t>(first_column);
    l.first_row = static_cast<std::uint16_t>(first_row);
    l.column_span = static_cast<std::uint16_t>(last_column - first_column + 1);
    l.row_span = static_cast<std::uint16_t>(last_row - first_row + 1);
    for (int c = first_column; c <= last_column; ++c) {
      for (int r = first_row; r <= last_row; ++r) {
        TrafficRecord record;
        record.shape_version = shape_stamp;
        record.left = static_cast<std::int32_t>(c * side);
        record.bottom = static_cast<std::int32_t>(r * side);
        record.right = static_cast<std::int32_t>((c + 1) * side);
        record.top = static_cast<std::int32_t>((r + 1) * side);
        record.with_state = false;
        // The first point depends on the cell, so neighbouring cells get different shapes. For
        // cells counted from 0 it stays at or below 1023 and never meets the fixed point at 1024,
        // 1024.
        const auto x = static_cast<std::int16_t>(c % 1024), y = static_cast<std::int16_t>(r % 1024);
        TrafficElement element;
        element.groups.push_back({1, {{{x, y}, {1024, 1024}}}});
        record.elements.push_back(std::move(element));
        l.blocks[{c, r}] = traffic_record(record);
      }
    }
    layout.levels.push_back(std::move(l));
  }
  return layout;
}

}  // namespace korva::datagen
