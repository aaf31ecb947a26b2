/*
 * Builds file contents in memory as a growing byte vector and writes them out in one go. The
 * integer appends shift bytes out of the value, so the result does not depend on the host's byte
 * order.
 */
#include "tools/datagen/bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace korva::datagen {

void append_le16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_le64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Shifts by 24, 16, 8 and 0: 0x01020304 is appended as 01 02 03 04, where append_le32 gives 04 03
// 02 01.
void append_be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::uint32_t read_le32(const Bytes& in, std::size_t at) {
  // The top byte is made unsigned before its shift, since 0x80 or more shifted by 24 does not fit
  // a signed int.
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) |
         (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

bool write_file(const std::string& path, const Bytes& data, std::string* error) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing flushes buffered bytes, so a full disk may show only here. It runs even after a short
  // write, so the handle is released.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (error) *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace korva::datagen
