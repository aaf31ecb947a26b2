// The offline traffic file a city's road shapes are downloaded in: a
// 152-byte header (name, version, shape stamp, levels, block count, bound
// and the body's MD5), a level index, a block index of offsets from byte 152
// and one traffic record (with its shape part) per tile that has one.
// Written from the format's tables, with switches that break it the ways a
// hostile server or a damaged disk could. Pure functions; any thread.
//
// Block index convention: a level's spans count columns and rows, and the
// tile (column, row) of a level sits at entry
//   level position / 4 + (column - first column) * row span + (row - first row)
// where the first level's position is the base the others are counted from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/datagen/bytes.h"
#include "tools/datagen/digest.h"

namespace korva::datagen {

constexpr std::size_t kOfflineTrafficHeader = 152;
constexpr std::uint16_t kOfflineTrafficVersion = 13;

struct OfflineTrafficLevel {
  std::uint16_t first_column = 0, first_row = 0;
  std::uint16_t column_span = 0, row_span = 0;
  // Block data by (column, row); cells without an entry get offset 0.
  std::map<std::pair<int, int>, Bytes> blocks;
};

struct OfflineTrafficFile {
  std::string name;  // at most 31 bytes are kept, NUL-terminated
  std::uint16_t version = kOfflineTrafficVersion;
  std::uint16_t shape_stamp = 1;
  std::int16_t first_level = 10;
  std::int32_t left = 0, bottom = 0, right = 0, top = 0;
  std::vector<OfflineTrafficLevel> levels;  // levels first_level, first_level + 1, ...
  // The first level's position word; the others follow it by 4 per entry.
  std::uint32_t position_base = 0;
  bool upper_case_digest = false;
  // Pads the file to exactly this many bytes with unreferenced bytes between
  // the block index and the first block (ignored when the file is larger).
  std::optional<std::size_t> total_size;

  // Hostile forms.
  std::optional<std::uint16_t> level_count;        // announced; that many index entries are written
  std::optional<std::int16_t> block_count;         // announced; the index keeps its real length
  std::map<std::size_t, std::int32_t> offsets;     // block index entry -> offset written
  std::map<std::size_t, std::uint32_t> positions;  // level -> position word written
  bool wrong_digest = false;
};

// The whole file.
Bytes offline_traffic_file(const OfflineTrafficFile& layout);

// The block index entry of a tile (see the convention above), counted over
// the levels as written; none outside the spans.
std::optional<std::size_t> offline_traffic_entry(const OfflineTrafficFile& layout, int level,
                                                 int column, int row);

// The key text the engine looks tiles up by: "level_column_row".
std::string offline_traffic_key(int level, int column, int row);

// A file covering `bound` at `levels` consecutive traffic levels from
// `first_level`, with a small shape-only traffic record in every cell.
OfflineTrafficFile covering_offline_traffic(const std::string& name, std::int32_t left,
                                            std::int32_t bottom, std::int32_t right,
                                            std::int32_t top, int first_level, int levels,
                                            std::uint16_t shape_stamp);

}  // namespace korva::datagen
