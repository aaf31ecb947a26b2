/*
 * Serialises tile records and multi-tile replies as little-endian 32-bit words followed by payload
 * bytes. The reply classes collect entries in call order and write nothing until encode, which
 * puts the whole entry table before the data. Encoding leaves the entries in place, so it can be
 * repeated or followed by more additions.
 */
#include "tools/datagen/replies.h"

#include "tools/datagen/compress.h"

namespace korva::datagen {

Bytes tile_record(const Bytes& block, const TileRecordOptions& options) {
  Bytes packed;
  if (options.compress) packed = zlib_compress(block);
  // An empty result from zlib_compress also falls back to raw storage. A 100-byte block that packs
  // to 60 writes lengths 100 and 60; one that packs to 100 writes 100 and 0.
  const bool use_packed = options.compress && !packed.empty() && packed.size() < block.size();
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(options.version));
  append_le32(out, static_cast<std::uint32_t>(options.format));
  append_le32(out, static_cast<std::uint32_t>(block.size()));
  append_le32(out, use_packed ? static_cast<std::uint32_t>(packed.size()) : 0u);
  append(out, use_packed ? packed : block);
  return out;
}

Bytes empty_tile_marker() { return Bytes{0}; }

VectorReply& VectorReply::record(Bytes record, std::uint32_t second_word) {
  // Taken before the move below, which may leave the record empty.
  const auto length = static_cast<std::int32_t>(record.size());
  entries_.push_back(Entry{length, second_word, std::move(record)});
  return *this;
}

VectorReply& VectorReply::code(std::int32_t length, std::uint32_t second_word) {
  entries_.push_back(Entry{length, second_word, {}});
  return *this;
}

VectorReply& VectorReply::announce(std::uint32_t count) {
  announced_ = count;
  return *this;
}

Bytes VectorReply::encode() const {
  Bytes out;
  // An announced count replaces this word only; the entries that were added are still written in
  // full.
  append_le32(out, announced_.value_or(static_cast<std::uint32_t>(entries_.size())));
  for (const Entry& e : entries_) {
    append_le32(out, static_cast<std::uint32_t>(e.length));
    append_le32(out, e.second_word);
  }
  for (const Entry& e : entries_) append(out, e.record);
  return out;
}

namespace {

// Entries {offset from the data area, length} followed by the data area.
void put_entries(Bytes& out, const std::vector<std::pair<std::int32_t, Bytes>>& entries) {
  std::uint32_t offset = 0;
  for (const auto& [length, data] : entries) {
    // Entries without data get -1 and do not advance the offset: sizes 5, 0 and 3 give offsets 0,
    // -1 and 5.
    append_le32(out, data.empty() ? 0xFFFFFFFFu : offset);
    append_le32(out, static_cast<std::uint32_t>(length));
    offset += static_cast<std::uint32_t>(data.size());
  }
  for (const auto& [length, data] : entries) append(out, data);
}

}  // namespace

SatelliteReply& SatelliteReply::image(Bytes bytes) {
  const auto length = static_cast<std::int32_t>(bytes.size());
  entries_.emplace_back(length, std::move(bytes));
  return *this;
}

SatelliteReply& SatelliteReply::code(std::int32_t length) {
  entries_.emplace_back(length, Bytes{});
  return *this;
}

Bytes SatelliteReply::encode() const {
  Bytes out;
  // Two head words plus two words per entry, so with two entries the data starts at byte 24.
  append_le32(out, static_cast<std::uint32_t>(8 + 8 * entries_.size()));
  append_le32(out, static_cast<std::uint32_t>(entries_.size()));
  put_entries(out, entries_);
  return out;
}

HeatMapPackage& HeatMapPackage::image(Bytes png) {
  const auto length = static_cast<std::int32_t>(png.size());
  entries_.emplace_back(length, std::move(png));
  return *this;
}

HeatMapPackage& HeatMapPackage::code(std::int32_t length) {
  entries_.emplace_back(length, Bytes{});
  return *this;
}

Bytes HeatMapPackage::encode() const {
  Bytes out;
  // Four head words here, so with two entries the data starts at byte 32.
  append_le32(out, static_cast<std::uint32_t>(16 + 8 * entries_.size()));
  append_le32(out, static_cast<std::uint32_t>(version_));
  append_le32(out, static_cast<std::uint32_t>(ttl_));
  append_le32(out, static_cast<std::uint32_t>(entries_.size()));
  put_entries(out, entries_);
  return out;
}

Bytes heat_map_record(std::int32_t version, std::int32_t expiry, bool empty, const Bytes& payload) {
  Bytes out;
  append_le32(out, static_cast<std::uint32_t>(version));
  append_le32(out, static_cast<std::uint32_t>(expiry));
  append_le32(out, kHeatMapRecordMarker);
  // The flag does not suppress the payload, which is appended either way.
  append_le32(out, empty ? 1u : 0u);
  append(out, payload);
  return out;
}

}  // namespace korva::datagen
