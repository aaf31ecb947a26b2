// Protocol-buffer wire encoding, written from the wire format alone so that
// fixtures never depend on the decoder under test. Everything appends to a
// byte buffer; nothing here knows a schema (see message.h for that).
// Any thread; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tools/datagen/bytes.h"

namespace korva::datagen::pb {

enum class WireType : std::uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kFixed32 = 5,
};

void put_varint(Bytes& out, std::uint64_t v);
// int32 and int64 fields: negative values take ten bytes (sign-extended).
void put_signed_varint(Bytes& out, std::int64_t v);
std::uint64_t zigzag(std::int64_t v);

void put_tag(Bytes& out, std::uint32_t field, WireType type);
void put_varint_field(Bytes& out, std::uint32_t field, std::uint64_t v);
void put_sint_field(Bytes& out, std::uint32_t field, std::int64_t v);  // zigzag
void put_fixed32_field(Bytes& out, std::uint32_t field, std::uint32_t v);
void put_fixed64_field(Bytes& out, std::uint32_t field, std::uint64_t v);
void put_bytes_field(Bytes& out, std::uint32_t field, std::span<const std::uint8_t> data);
void put_bytes_field(Bytes& out, std::uint32_t field, std::string_view data);
// A repeated number field: packed is one length-delimited run (written even
// when empty, which a decoder sees as a zero-length list); unpacked is one
// tagged varint per number (nothing at all when empty).
void put_packed_field(Bytes& out, std::uint32_t field, std::span<const std::uint64_t> values);
void put_unpacked_field(Bytes& out, std::uint32_t field, std::span<const std::uint64_t> values);

}  // namespace korva::datagen::pb
