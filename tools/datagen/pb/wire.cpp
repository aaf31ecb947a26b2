/*
 * Builds protocol-buffer fields from two primitives, the varint and the tag. Each field writer
 * appends its tag first and then the value, so calls made in sequence produce the fields in that
 * order. Signed values are mapped to unsigned ones before they reach the varint loop.
 */
#include "tools/datagen/pb/wire.h"

namespace korva::datagen::pb {

void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    // The cast keeps the low eight bits, and the top one marks that more follow: 300 becomes 0xAC,
    // then 0x02.
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_signed_varint(Bytes& out, std::int64_t v) {
  put_varint(out, static_cast<std::uint64_t>(v));
}

std::uint64_t zigzag(std::int64_t v) {
  // The right shift gives all zeros or all ones, so small magnitudes stay small: 2 becomes 4, -3
  // becomes 5.
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

void put_tag(Bytes& out, std::uint32_t field, WireType type) {
  put_varint(out, (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint8_t>(type));
}

void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t v) {
  put_tag(out, field, WireType::kVarint);
  put_varint(out, v);
}

void put_sint_field(Bytes& out, std::uint32_t field, std::int64_t v) {
  put_varint_field(out, field, zigzag(v));
}

void put_fixed32_field(Bytes& out, std::uint32_t field, std::uint32_t v) {
  put_tag(out, field, WireType::kFixed32);
  append_le32(out, v);
}

void put_fixed64_field(Bytes& out, std::uint32_t field, std::uint64_t v) {
  put_tag(out, field, WireType::kFixed64);
  append_le64(out, v);
}

void put_bytes_field(Bytes& out, std::uint32_t field, std::span<const std::uint8_t> data) {
  put_tag(out, field, WireType::kLengthDelimited);
  put_varint(out, data.size());
  out.insert(out.end(), data.begin(), data.end());
}

void put_bytes_field(Bytes& out, std::uint32_t field, std::string_view data) {
  put_bytes_field(out, field,
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                data.size()));
}

void put_packed_field(Bytes& out, std::uint32_t field, std::span<const std::uint64_t> values) {
  // Built apart because its byte length must precede it: field 2 with {1, 300} gives 12 03 01 AC
  // 02.
  Bytes run;
  for (std::uint64_t v : values) put_varint(run, v);
  put_bytes_field(out, field, run);
}

void put_unpacked_field(Bytes& out, std::uint32_t field, std::span<const std::uint64_t> values) {
  for (std::uint64_t v : values) put_varint_field(out, field, v);
}

}  // namespace korva::datagen::pb
