/*
 * Turns the request data into one binary location record. build_protocol_data() has each block
 * builder write to its own string, derives the flags byte from which strings are non-empty, then
 * joins them in a fixed order, so a failing block leaves the caller's string untouched. A block
 * builder returns 0 and writes nothing when it has no content, and returns 1 when a count or field
 * does not fit. The builder holds only a reference to the request data, which must outlive it.
 */
#include "trace/protocol/LocationDataBuilder.h"

#include "trace/protocol/encoding.h"

namespace tracesdk {

namespace {

// The blocks follow the flags byte in the order of these bits from high to low; position and cell
// alone give 0x08 | 0x02 = 0x0A.
constexpr std::uint8_t FLAG_CUSTOM = 0x10;
constexpr std::uint8_t FLAG_GPS = 0x08;
constexpr std::uint8_t FLAG_WIFI = 0x04;
constexpr std::uint8_t FLAG_CELL = 0x02;
constexpr std::uint8_t FLAG_BLUETOOTH = 0x01;

// Hardware addresses travel as their first 6 bytes; shorter texts are padded
// with zero bytes rather than read past their end.
void write_mac(ByteWriter& w, const std::string& mac) {
  std::string six = mac.substr(0, 6);
  six.resize(6, '\0');
  w.bytes(six);
}

// Adds the block only if its writes all fitted, so a failed block leaves out as it was.
int finish(const ByteWriter& w, std::string& block, std::string& out) {
  if (!w.ok()) return 1;
  out += block;
  return 0;
}

template <class List>
bool count_fits(const List& list) {
  return list.size() <= 0xFF;
}

}  // namespace

// One degree is 600000 units, so 1.5 becomes 900000. The range test is negated because NaN fails
// both comparisons and so ends up at 0 too; it must come before the cast, which is undefined for
// values outside int32.
std::int32_t degrees_to_protocol_units(double degrees) {
  const double units = degrees * 60 * 10000;
  if (!(units > INT32_MIN - 1.0 && units < INT32_MAX + 1.0)) return 0;
  return static_cast<std::int32_t>(units);
}

int LocationDataBuilder::build_protocol_data(std::string& out) const {
  std::string custom, gps, wifi, cell, bluetooth;
  if (build_bluetooth(bluetooth) != 0 || build_cell(cell) != 0 || build_wifi(wifi) != 0 ||
      build_gps(gps) != 0 || build_custom_data(custom) != 0) {
    return 1;
  }
  std::uint8_t flags = 0;
  if (!custom.empty()) flags |= FLAG_CUSTOM;
  if (!gps.empty()) flags |= FLAG_GPS;
  if (!wifi.empty()) flags |= FLAG_WIFI;
  if (!cell.empty()) flags |= FLAG_CELL;
  if (!bluetooth.empty()) flags |= FLAG_BLUETOOTH;
  out += static_cast<char>(flags);
  out += custom;
  out += gps;
  out += wifi;
  out += cell;
  out += bluetooth;
  return 0;
}

int LocationDataBuilder::build_bluetooth(std::string& out) const {
  const auto& list = data_.bluetooth_data_list;
  if (list.empty()) return 0;
  if (!count_fits(list)) return 1;
  std::string block;
  ByteWriter w(block);
  w.u8(static_cast<std::uint8_t>(list.size()));
  for (const auto& b : list) {
    write_mac(w, b.mac);
    w.u8(static_cast<std::uint8_t>(b.signal));
  }
  return finish(w, block, out);
}

int LocationDataBuilder::build_cell(std::string& out) const {
  const CellData& c = data_.cell_data;
  // second, signal and the nearby cells do not count as content: with the four fields tested here
  // at zero, no block is written.
  if (c.kind == 0 && c.first == 0 && c.third == 0 && c.fourth == 0) return 0;
  if (!count_fits(c.nearby_cells)) return 1;
  std::string block;
  ByteWriter w(block);
  w.u8(c.kind);
  w.u8(static_cast<std::uint8_t>(c.signal));
  w.u16(c.first);
  w.u16(c.second);
  w.u32(c.third);
  w.u32(c.fourth);
  w.u8(static_cast<std::uint8_t>(c.nearby_cells.size()));
  for (const auto& n : c.nearby_cells) {
    w.u32(n.first);
    w.u32(n.second);
  }
  return finish(w, block, out);
}

int LocationDataBuilder::build_wifi(std::string& out) const {
  const auto& list = data_.wifi_data_list;
  if (list.empty()) return 0;
  if (!count_fits(list)) return 1;
  std::string block;
  ByteWriter w(block);
  w.u8(static_cast<std::uint8_t>(list.size()));
  for (const auto& ap : list) {
    write_mac(w, ap.mac);
    w.u8(static_cast<std::uint8_t>(ap.signal));
    w.str8(ap.ssid);
    w.u8(ap.flag);
  }
  return finish(w, block, out);
}

int LocationDataBuilder::build_gps(std::string& out) const {
  const GpsData& g = data_.gps_data;
  // A zero coordinate means no position, which is also what degrees_to_protocol_units() returns
  // for unusable degrees.
  if (g.type == 0 || g.longitude == 0 || g.latitude == 0) return 0;
  std::string block;
  ByteWriter w(block);
  w.u8(g.type);
  w.u16(g.radius);
  w.u8(static_cast<std::uint8_t>(g.direction));
  w.u16(g.speed);
  w.u16(static_cast<std::uint16_t>(g.altitude));
  w.u32(g.longitude);
  w.u32(g.latitude);
  return finish(w, block, out);
}

int LocationDataBuilder::build_custom_data(std::string& out) const {
  const auto& list = data_.loc_custom_data_list;
  if (list.empty()) return 0;
  if (!count_fits(list)) return 1;
  std::string block;
  ByteWriter w(block);
  w.u8(static_cast<std::uint8_t>(list.size()));
  for (const auto& pair : list) {
    w.str8(pair.key);
    w.str16(pair.value);
  }
  return finish(w, block, out);
}

}  // namespace tracesdk
