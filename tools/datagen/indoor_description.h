// The indoor building description record: a 16-byte head (stamp, format,
// stored size, payload size) and a payload, plain or zlib-packed, holding
// the building's position, footprint, id, floors with their outlines,
// linked buildings and the DesExt extension message (built with
// pb::DesExt). Written from the format's tables, with switches that break a
// record the ways a hostile file or peer could. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

constexpr std::uint32_t kIndoorDescriptionFormat = 1000;

// A point in sixteenths of a map unit, as the record stores it.
using IndoorPoint = std::pair<std::int32_t, std::int32_t>;

// One element of a floor outline: type 0 or 1 a point list, 2 an attribute,
// any other type carried as raw bytes.
struct IndoorOutlineElement {
  std::int16_t type = 0;
  Bytes data;
  std::optional<std::uint32_t> size;  // the size in the head instead of data's

  static IndoorOutlineElement points(std::int16_t type, const std::vector<IndoorPoint>& points);
  static IndoorOutlineElement attribute(std::int16_t value, std::size_t size = 2);
  static IndoorOutlineElement raw(std::int16_t type, Bytes data);
};

struct IndoorOutline {
  std::vector<IndoorOutlineElement> elements;
  std::optional<std::uint16_t> count;  // N in the head instead of the elements'
};

// N, the element heads, then the element data.
Bytes indoor_outline(const IndoorOutline& outline);

struct IndoorDescription {
  std::uint32_t stamp = 1;
  std::uint32_t format = kIndoorDescriptionFormat;
  IndoorPoint position{0, 0};
  std::vector<IndoorPoint> footprint;
  std::string building_id;  // up to 20 bytes, NUL-padded
  std::uint16_t type = 0;
  std::string default_floor;             // up to 4 bytes, NUL-padded
  std::vector<std::string> floor_names;  // joined by "|"
  std::vector<Bytes> outlines;           // encoded outlines, one per floor
  std::vector<std::string> linked_ids;   // up to 20 bytes each
  Bytes extension;                       // an encoded DesExt, or nothing
  bool packed = false;

  // Hostile switches: what the head or the payload announces instead of the
  // true figure.
  std::optional<std::uint32_t> points_length;               // L
  std::optional<std::uint32_t> extension_length;            // E
  std::optional<std::string> floor_text;                    // the "|"-joined names
  std::optional<std::uint16_t> floor_text_length;           // S
  std::optional<std::int16_t> floor_count;                  // F
  std::optional<std::int8_t> linked_count;                  // K
  std::vector<std::optional<std::uint32_t>> outline_sizes;  // by outline index
  std::optional<std::uint32_t> stored_size;                 // packed: the stored size
  std::optional<std::uint32_t> payload_size;                // the payload size in the head
  Bytes trailing;                                           // appended after the payload
};

// The payload alone, before packing.
Bytes indoor_description_payload(const IndoorDescription& description);
// The whole record. Packed, the stored bytes are zlib's `compress` output;
// a payload zlib cannot shrink gives a record readers refuse.
Bytes indoor_description_record(const IndoorDescription& description);

}  // namespace korva::datagen
