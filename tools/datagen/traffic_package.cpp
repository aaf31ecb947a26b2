/*
 * Serialises traffic elements, records and whole packages into little-endian bytes. Elements
 * become a shape part and a state part, a record joins both behind its head and city items, and a
 * package puts finished records behind a header and an offset table. Offsets are measured from the
 * start of the structure that holds the table: element, part or package. An override replaces only
 * the number written, while the data and the positions of what follows stay those of the real
 * content.
 */
#include "tools/datagen/traffic_package.h"

#include <algorithm>
#include <cstring>

namespace korva::datagen {

namespace {

constexpr std::size_t kHeader = 38;
constexpr std::size_t kMagicWidth = 32;

void put_le32_at(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Overrides are sparse: an index without an entry in the map keeps its real offset.
std::uint32_t offset_or(const std::map<std::size_t, std::uint32_t>& overrides, std::size_t i,
                        std::size_t real) {
  const auto it = overrides.find(i);
  return it != overrides.end() ? it->second : static_cast<std::uint32_t>(real);
}

// Writes the group count, a table of group offsets, then each group as style, arc count, arc byte
// lengths and points. One group with one arc of two points gives offset 8 (count 4, table 4), arc
// length 8 and 24 bytes in total. An announced group count leaves the table at its real size.
Bytes element_bytes(const TrafficElement& e) {
  const std::size_t g = e.groups.size();
  Bytes out;
  append_le32(out, e.announced_groups.value_or(static_cast<std::uint32_t>(g)));
  const std::size_t table = out.size();
  out.resize(out.size() + 4 * g);
  for (std::size_t i = 0; i < g; ++i) {
    // The table was reserved with zeros above and is filled in here, because a group's offset is
    // known only once the groups before it are written.
    put_le32_at(out, table + 4 * i, offset_or(e.group_offsets, i, out.size()));
    const TrafficGroup& group = e.groups[i];
    append_le32(out, static_cast<std::uint32_t>(group.style));
    const auto count = e.arc_counts.find(i);
    append_le16(out,
                static_cast<std::uint16_t>(count != e.arc_counts.end()
                                               ? count->second
                                               : static_cast<std::int16_t>(group.arcs.size())));
    for (std::size_t a = 0; a < group.arcs.size(); ++a) {
      const auto length = e.arc_lengths.find({i, a});
      append_le16(out, static_cast<std::uint16_t>(
                           length != e.arc_lengths.end()
                               ? length->second
                               : static_cast<std::int16_t>(group.arcs[a].size() * 4)));
    }
    for (const TrafficArc& arc : group.arcs) {
      for (const auto& [x, y] : arc) {
        append_le16(out, static_cast<std::uint16_t>(x));
        append_le16(out, static_cast<std::uint16_t>(y));
      }
    }
  }
  return out;
}

}  // namespace

// The element count takes 2 bytes and the table 4 per element, so with two elements the first one
// starts at offset 10.
Bytes traffic_shape_part(const std::vector<TrafficElement>& elements,
                         const std::map<std::size_t, std::uint32_t>& offsets) {
  Bytes out;
  append_le16(out, static_cast<std::uint16_t>(elements.size()));
  const std::size_t table = out.size();
  out.resize(out.size() + 4 * elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    put_le32_at(out, table + 4 * i, offset_or(offsets, i, out.size()));
    append(out, element_bytes(elements[i]));
  }
  return out;
}

Bytes traffic_state_part(const std::vector<TrafficElement>& elements, int bits,
                         const std::map<std::size_t, std::uint32_t>& offsets) {
  Bytes out;
  append_le16(out, static_cast<std::uint16_t>(elements.size()));
  const std::size_t table = out.size();
  out.resize(out.size() + 4 * elements.size());
  // Widths other than 2 and 4 (hostile) pack like 2 bits.
  const int per_byte = bits == 4 ? 2 : 4;
  // With 2 bits the shifts within a byte are 6, 4, 2 and 0: the values 1, 2, 3 pack to 0x6C, the
  // unused low bits staying zero. Values wider than the field lose their high bits to the mask.
  const int width = bits == 4 ? 4 : 2;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    put_le32_at(out, table + 4 * i, offset_or(offsets, i, out.size()));
    const std::vector<std::uint8_t>& values = elements[i].states;
    append_le16(out, elements[i].state_count.value_or(static_cast<std::uint16_t>(values.size())));
    // Most significant bits first.
    for (std::size_t v = 0; v < values.size(); v += static_cast<std::size_t>(per_byte)) {
      std::uint8_t byte = 0;
      for (int k = 0; k < per_byte && v + static_cast<std::size_t>(k) < values.size(); ++k) {
        const int shift = 8 - width * (k + 1);
        byte = static_cast<std::uint8_t>(
            byte | ((values[v + static_cast<std::size_t>(k)] & ((1 << width) - 1)) << shift));
      }
      out.push_back(byte);
    }
  }
  return out;
}

// Both parts are built before the head because the head carries their lengths. A part that is
// present but empty is announced with length 0, which differs from the absent mark.
Bytes traffic_record(const TrafficRecord& r) {
  Bytes state =
      r.with_state ? traffic_state_part(r.elements, r.state_bits, r.state_offsets) : Bytes{};
  // Clamping the cut to the part's size keeps the unsigned subtraction from wrapping; a cut larger
  // than the part leaves it empty.
  state.resize(state.size() - std::min(r.state_cut, state.size()));
  const Bytes shape = r.with_shape ? traffic_shape_part(r.elements, r.element_offsets) : Bytes{};
  Bytes out;
  append_le32(out, r.shape_version);
  append_le16(out, r.state_bits);
  append_le32(out, r.state_version);
  append_le32(out, r.time);
  append_le32(out, static_cast<std::uint32_t>(r.left));
  append_le32(out, static_cast<std::uint32_t>(r.bottom));
  append_le32(out, static_cast<std::uint32_t>(r.right));
  append_le32(out, static_cast<std::uint32_t>(r.top));
  append_le16(out, r.kind);
  append_le32(out, r.state_length.value_or(r.with_state ? static_cast<std::uint32_t>(state.size())
                                                        : kTrafficAbsent));
  append_le32(out, r.shape_length.value_or(r.with_shape ? static_cast<std::uint32_t>(shape.size())
                                                        : kTrafficAbsent));
  append_le16(out, static_cast<std::uint16_t>(r.refresh));
  append_le16(out, static_cast<std::uint16_t>(r.cities.size()));
  append_le32(out, r.version);
  for (const TrafficCityItem& c : r.cities) {
    append_le16(out, static_cast<std::uint16_t>(c.city));
    append_le32(out, c.stamp);
    append_le32(out, c.spare);
    append_le32(out, c.shape_stamp);
  }
  append(out, state);
  append(out, shape);
  return out;
}

// Offsets count from the start of the package: two records, the first of 100 bytes, start at 46
// (38 + 2 * 4) and 146. An announced count that differs from the real one changes neither the
// table nor the records.
Bytes traffic_package(const std::vector<Bytes>& records, const TrafficPackageOptions& o) {
  Bytes out(kMagicWidth, 0);
  std::memcpy(out.data(), "KORVA", 5);
  // The magic field is otherwise padded with NULs, so this byte takes the place of the one that
  // would end the text.
  if (o.magic_with_trailing_bytes) out[5] = 'X';
  if (o.bad_magic) out[0] = 'k';
  append_le16(out, o.version);
  append_le16(out, static_cast<std::uint16_t>(o.reserved));
  append_le16(
      out, static_cast<std::uint16_t>(o.count.value_or(static_cast<std::int16_t>(records.size()))));
  std::size_t at = kHeader + 4 * records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::uint32_t offset = static_cast<std::uint32_t>(at);
    if (i < o.offsets.size() && o.offsets[i]) offset = static_cast<std::uint32_t>(*o.offsets[i]);
    append_le32(out, offset);
    // Advances by the real size even when the offset written was replaced, so one override does
    // not move the offsets after it.
    at += records[i].size();
  }
  for (const Bytes& r : records) append(out, r);
  return out;
}

std::string traffic_tile_path(int level, int column, int row) {
  return "traffic/tiles/" + std::to_string(level) + "_" + std::to_string(column) + "_" +
         std::to_string(row) + ".rec";
}

}  // namespace korva::datagen
