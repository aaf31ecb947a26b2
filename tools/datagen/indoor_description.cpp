/*
 * Serialises an indoor building description from the inside out: elements become outlines,
 * outlines go into the payload, and the payload, packed or not, follows the record's head. Each
 * announced count or size comes from the real data unless its optional override is set. An
 * override changes only the announced number, while the data is still written in full.
 */
#include "tools/datagen/indoor_description.h"

#include <string_view>
#include <utility>

#include "tools/datagen/compress.h"

namespace korva::datagen {

namespace {

constexpr std::size_t kIdWidth = 20;
constexpr std::size_t kFloorWidth = 4;
constexpr std::size_t kUnreadAfterE = 39;

// Longer text is cut at width, and text that fills the width has no NUL after it.
void append_padded(Bytes& out, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

void append_point(Bytes& out, const IndoorPoint& p) {
  append_le32(out, static_cast<std::uint32_t>(p.first));
  append_le32(out, static_cast<std::uint32_t>(p.second));
}

}  // namespace

IndoorOutlineElement IndoorOutlineElement::points(std::int16_t type,
                                                  const std::vector<IndoorPoint>& points) {
  IndoorOutlineElement e;
  e.type = type;
  for (const IndoorPoint& p : points) append_point(e.data, p);
  return e;
}

IndoorOutlineElement IndoorOutlineElement::attribute(std::int16_t value, std::size_t size) {
  IndoorOutlineElement e;
  e.type = 2;
  append_le16(e.data, static_cast<std::uint16_t>(value));
  // A size above 2 pads the value with zeros; a size below 2 cuts it.
  e.data.resize(size, 0);
  return e;
}

IndoorOutlineElement IndoorOutlineElement::raw(std::int16_t type, Bytes data) {
  IndoorOutlineElement e;
  e.type = type;
  e.data = std::move(data);
  return e;
}

Bytes indoor_outline(const IndoorOutline& outline) {
  Bytes out;
  append_le16(out, outline.count.value_or(static_cast<std::uint16_t>(outline.elements.size())));
  // All heads come before any data, so an element's data is found by adding up the sizes before
  // it. Elements of 16 and 2 bytes give 2 + 2 * 6 + 18 = 32 bytes.
  for (const IndoorOutlineElement& e : outline.elements) {
    append_le32(out, e.size.value_or(static_cast<std::uint32_t>(e.data.size())));
    append_le16(out, static_cast<std::uint16_t>(e.type));
  }
  for (const IndoorOutlineElement& e : outline.elements) append(out, e.data);
  return out;
}

// The fixed fields take 86 bytes, the size of an empty description's payload.
Bytes indoor_description_payload(const IndoorDescription& d) {
  Bytes out;
  append_point(out, d.position);
  append_le32(out, d.points_length.value_or(static_cast<std::uint32_t>(8 * d.footprint.size())));
  for (const IndoorPoint& p : d.footprint) append_point(out, p);

  std::string text;
  for (std::size_t i = 0; i < d.floor_names.size(); ++i) {
    if (i > 0) text += '|';
    text += d.floor_names[i];
  }
  // The replacement happens before the length is taken, so the announced length follows the
  // replacement text unless it has its own override.
  if (d.floor_text) text = *d.floor_text;

  append_padded(out, d.building_id, kIdWidth);
  // Only the length stands here; the extension's bytes close the payload.
  append_le32(out, d.extension_length.value_or(static_cast<std::uint32_t>(d.extension.size())));
  out.resize(out.size() + kUnreadAfterE, 0);
  out.push_back(static_cast<std::uint8_t>(
      d.linked_count.value_or(static_cast<std::int8_t>(d.linked_ids.size()))));
  append_le16(out, d.type);
  append_padded(out, d.default_floor, kFloorWidth);
  // The floor count comes from the outlines, not from floor_names, so the caller must keep the two
  // lists in step.
  append_le16(out, static_cast<std::uint16_t>(
                       d.floor_count.value_or(static_cast<std::int16_t>(d.outlines.size()))));
  append_le16(out, d.floor_text_length.value_or(static_cast<std::uint16_t>(text.size())));
  append(out, std::string_view(text));
  for (std::size_t i = 0; i < d.outlines.size(); ++i) {
    // The override list may be shorter than the outlines; an index past its end, or an empty
    // entry, falls back to the real size.
    const auto& size = i < d.outline_sizes.size() ? d.outline_sizes[i] : std::nullopt;
    append_le32(out, size.value_or(static_cast<std::uint32_t>(d.outlines[i].size())));
  }
  for (const Bytes& outline : d.outlines) append(out, outline);
  for (const std::string& id : d.linked_ids) append_padded(out, id, kIdWidth);
  append(out, d.extension);
  return out;
}

Bytes indoor_description_record(const IndoorDescription& d) {
  const Bytes payload = indoor_description_payload(d);
  const Bytes body = d.packed ? zlib_compress(payload) : payload;
  Bytes out;
  append_le32(out, d.stamp);
  append_le32(out, d.format);
  // A plain record announces a stored size of 0, while payload_size is the unpacked length in both
  // cases. An empty plain record is 16 + 86 = 102 bytes. Trailing bytes count in neither size.
  append_le32(out, d.stored_size.value_or(d.packed ? static_cast<std::uint32_t>(body.size()) : 0));
  append_le32(out, d.payload_size.value_or(static_cast<std::uint32_t>(payload.size())));
  append(out, body);
  append(out, d.trailing);
  return out;
}

}  // namespace korva::datagen
