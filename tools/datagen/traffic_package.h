// The traffic package the traffic server answers a tile request with: a
// header with an offset table, then one record per requested tile holding a
// head, city items, a state part and a shape part. Written from the format's
// tables, with switches that break it the ways a hostile peer could. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

constexpr std::uint32_t kTrafficAbsent = 0xFFFFFFFFu;

struct TrafficCityItem {
  std::int16_t city = 0;
  std::uint32_t stamp = 0;
  std::uint32_t spare = 0;
  std::uint32_t shape_stamp = 0;
};

// One polyline: points in tile units.
using TrafficArc = std::vector<std::pair<std::int16_t, std::int16_t>>;

struct TrafficGroup {
  std::int32_t style = 0;
  std::vector<TrafficArc> arcs;
};

// An element: its groups, and one state value per arc in arc order.
struct TrafficElement {
  std::vector<TrafficGroup> groups;
  std::vector<std::uint8_t> states;
  // Hostile forms: the group count written, group offsets written instead
  // of the real ones (by group index, relative to the element), arc counts
  // written instead of the real ones (by group), arc byte lengths written
  // instead of the real ones (by group and arc), and the arc count its
  // state announces.
  std::optional<std::uint32_t> announced_groups;
  std::map<std::size_t, std::uint32_t> group_offsets;
  std::map<std::size_t, std::int16_t> arc_counts;
  std::map<std::pair<std::size_t, std::size_t>, std::int16_t> arc_lengths;
  std::optional<std::uint16_t> state_count;
};

struct TrafficRecord {
  std::uint32_t shape_version = 1;
  std::uint16_t state_bits = 2;  // 2 or 4
  std::uint32_t state_version = 1;
  std::uint32_t time = 0;
  std::int32_t left = 0, bottom = 0, right = 0, top = 0;
  std::uint16_t kind = 2;
  std::int16_t refresh = 60;
  std::uint32_t version = 13;
  std::vector<TrafficCityItem> cities;
  std::vector<TrafficElement> elements;
  bool with_state = true;
  bool with_shape = true;
  // Overrides of the lengths written in the head (hostile records).
  std::optional<std::uint32_t> state_length;
  std::optional<std::uint32_t> shape_length;
  // Element offsets of the shape and state parts written instead of the
  // real ones (by element index, relative to the part), and bytes dropped
  // from the end of the state part (its length shrinks with it).
  std::map<std::size_t, std::uint32_t> element_offsets;
  std::map<std::size_t, std::uint32_t> state_offsets;
  std::size_t state_cut = 0;
};

// The shape part and the state part of a record's elements, with the
// element offsets of `offsets` written instead of the real ones.
Bytes traffic_shape_part(const std::vector<TrafficElement>& elements,
                         const std::map<std::size_t, std::uint32_t>& offsets = {});
Bytes traffic_state_part(const std::vector<TrafficElement>& elements, int bits,
                         const std::map<std::size_t, std::uint32_t>& offsets = {});

// One record: head (48 bytes), city items, state part, shape part; an absent
// part is announced as 0xFFFFFFFF and written as nothing.
Bytes traffic_record(const TrafficRecord& record);

struct TrafficPackageOptions {
  std::uint16_t version = 13;
  std::int16_t reserved = 0;
  std::optional<std::int16_t> count;       // the announced N (default: the records')
  bool magic_with_trailing_bytes = false;  // "KORVA" then other bytes, not NULs
  bool bad_magic = false;
  // Offsets to write instead of the computed ones (same index as the records).
  std::vector<std::optional<std::int32_t>> offsets;
};

// The package: magic, version, reserved value, N, the offset table, records.
Bytes traffic_package(const std::vector<Bytes>& records, const TrafficPackageOptions& options = {});

// Where a traffic world keeps the whole record (both parts) of the tile
// (level, column, row), below the dataset folder; the map-data server
// answers tile requests from these files.
std::string traffic_tile_path(int level, int column, int row);

}  // namespace korva::datagen
