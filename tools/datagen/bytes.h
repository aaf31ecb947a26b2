// Byte buffers as the fixture writers build them: appends in either byte
// order, and whole-file output. Called from any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korva::datagen {

using Bytes = std::vector<std::uint8_t>;

void append_le16(Bytes& out, std::uint16_t v);
void append_le32(Bytes& out, std::uint32_t v);
void append_le64(Bytes& out, std::uint64_t v);
void append_be16(Bytes& out, std::uint16_t v);
void append_be32(Bytes& out, std::uint32_t v);
void append(Bytes& out, std::string_view text);
void append(Bytes& out, const Bytes& more);

Bytes to_bytes(std::string_view text);

// The little-endian word at `at` (the caller checks that four bytes are there).
std::uint32_t read_le32(const Bytes& in, std::size_t at);

// Writes `data` to `path`, creating missing parent folders. Returns false
// (and leaves `error` set) when the file cannot be written in full.
bool write_file(const std::string& path, const Bytes& data, std::string* error);

}  // namespace korva::datagen
