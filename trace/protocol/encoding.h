// Byte encodings of the trace gateway protocol: big-endian integers, length-
// prefixed texts, Base64, hexadecimal text and MD5 digests.
//
// Everything here works on byte strings (std::string holding raw bytes) and
// keeps no state. Readers and writers never touch memory past the bytes they
// were given: a field that does not fit is reported, never truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracesdk {

// Current UNIX time in whole seconds.
std::uint64_t get_cur_time_s();

// Appends big-endian fields to a byte string. A text that does not fit its
// length prefix sets the failure flag and writes nothing; callers check ok()
// once after writing a whole payload.
class ByteWriter {
 public:
  explicit ByteWriter(std::string& out) : out_(out) {}

  void u8(std::uint8_t v);
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void i64(std::int64_t v);
  void bytes(std::string_view b);
  void str8(std::string_view text);   // one-byte length, at most 255 bytes
  void str16(std::string_view text);  // two-byte length, at most 65535 bytes

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  std::string& out_;
  bool ok_ = true;
};

// Reads big-endian fields from a byte string. Reading past the end sets the
// failure flag and yields zero / empty values from then on.
class ByteReader {
 public:
  explicit ByteReader(std::string_view in) : in_(in) {}
  // The reader only views its input; a temporary would be gone before the reads.
  explicit ByteReader(std::string&&) = delete;

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int64_t i64();
  std::string bytes(std::size_t n);
  std::string str8();
  std::string str16();

  bool ok() const { return ok_; }
  std::size_t remaining() const { return in_.size() - pos_; }

 private:
  bool take(std::size_t n);
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Standard Base64 (RFC 4648) with "=" padding and no line breaks.
class Base64 {
 public:
  static std::string Encode(std::string_view bytes);
  // Decodes groups of four characters, skipping a line feed or carriage return
  // where a group would start; characters outside the alphabet decode as 0.
  // `count` is increased by the number of bytes produced.
  static std::string Decode(std::string_view text, std::uint32_t& count);
};

// Lower-case hexadecimal, two characters a byte; with `spaced` each pair is
// followed by one space.
std::string byte_to_hex_string(std::string_view bytes, bool spaced = false);

// Inverse of byte_to_hex_string (without spaces); upper- and lower-case digits.
// An odd number of characters or a non-digit gives std::nullopt.
std::optional<std::string> hex_string_to_byte(std::string_view hex);

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, so it can go into a JSON document.
std::string to_valid_utf8(std::string_view text);

// MD5 of the bytes: 16 raw bytes, or 32 lower-case hexadecimal characters.
std::string md5_digest(std::string_view bytes);
std::string md5_hex_digest(std::string_view bytes);

}  // namespace tracesdk
