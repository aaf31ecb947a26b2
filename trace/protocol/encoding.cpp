/*
 * Holds the byte-level conversions of the protocol: big-endian writing and reading, Base64, hex,
 * UTF-8 repair and MD5. The writer appends to a string, while the reader walks a view by position.
 * Both record a failure in a flag instead of throwing, so a caller can process a run of fields and
 * check once at the end. Wider integers are composed from narrower ones, which keeps the byte
 * order in one place.
 */
#include "trace/protocol/encoding.h"

#include <openssl/evp.h>

#include <array>
#include <chrono>

namespace tracesdk {

std::uint64_t get_cur_time_s() {
  using namespace std::chrono;
  // This is wall-clock time, so it can step backwards when the system clock is changed.
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

void ByteWriter::u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }

void ByteWriter::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v >> 8));
  u8(static_cast<std::uint8_t>(v));
}

// The high half goes first: 0x12345678 is written as 12 34 56 78.
void ByteWriter::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v >> 16));
  u16(static_cast<std::uint16_t>(v));
}

// Converting to unsigned first makes the shift well defined for negative values; -1 becomes eight
// FF bytes.
void ByteWriter::i64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  u32(static_cast<std::uint32_t>(u >> 32));
  u32(static_cast<std::uint32_t>(u));
}

void ByteWriter::bytes(std::string_view b) { out_.append(b); }

// Text over 255 bytes writes nothing, not even a length, and sets the failure flag. The output
// then lacks a field, so the flag must be checked before it is used.
void ByteWriter::str8(std::string_view text) {
  if (text.size() > 0xFF) {
    ok_ = false;
    return;
  }
  u8(static_cast<std::uint8_t>(text.size()));
  bytes(text);
}

void ByteWriter::str16(std::string_view text) {
  if (text.size() > 0xFFFF) {
    ok_ = false;
    return;
  }
  u16(static_cast<std::uint16_t>(text.size()));
  bytes(text);
}

// Only checks; the callers advance pos_. After one failure every later read fails too, even if
// enough bytes remain for it.
bool ByteReader::take(std::size_t n) {
  if (!ok_ || remaining() < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t ByteReader::u8() {
  if (!take(1)) return 0;
  return static_cast<std::uint8_t>(in_[pos_++]);
}

std::uint16_t ByteReader::u16() {
  // Checking the full width first means a short input consumes nothing.
  if (!take(2)) return 0;
  // The high byte is read in its own statement because the operands of | have no fixed evaluation
  // order. The wider reads do the same.
  const std::uint16_t hi = u8();
  return static_cast<std::uint16_t>((hi << 8) | u8());
}

std::uint32_t ByteReader::u32() {
  if (!take(4)) return 0;
  const std::uint32_t hi = u16();
  return (hi << 16) | u16();
}

std::int64_t ByteReader::i64() {
  if (!take(8)) return 0;
  const std::uint64_t hi = u32();
  return static_cast<std::int64_t>((hi << 32) | u32());
}

std::string ByteReader::bytes(std::size_t n) {
  if (!take(n)) return {};
  std::string out(in_.substr(pos_, n));
  pos_ += n;
  return out;
}

// If the length itself cannot be read, it counts as 0 and the flag makes bytes return empty. An
// empty result is therefore genuine only while the reader is still ok.
std::string ByteReader::str8() { return bytes(u8()); }

std::string ByteReader::str16() { return bytes(u16()); }

namespace {

constexpr char EncodeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts EncodeTable at compile time. Characters outside the alphabet keep the value 0, the same
// as 'A', so decoding does not report them.
constexpr std::array<std::uint8_t, 128> make_decode_table() {
  std::array<std::uint8_t, 128> t{};
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(EncodeTable[i])] = i;
  return t;
}

constexpr std::array<std::uint8_t, 128> DecodeTable = make_decode_table();

std::uint8_t decode_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 128 ? DecodeTable[u] : 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64::Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += EncodeTable[(v >> 18) & 63];
    out += EncodeTable[(v >> 12) & 63];
    out += EncodeTable[(v >> 6) & 63];
    out += EncodeTable[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing low bytes count as zero. The single byte 0x4D gives the indexes 19 and 16, so
    // the result is "TQ==".
    const std::uint32_t v = at(i) << 16;
    out += EncodeTable[(v >> 18) & 63];
    out += EncodeTable[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += EncodeTable[(v >> 18) & 63];
    out += EncodeTable[(v >> 12) & 63];
    out += EncodeTable[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Adds the number of decoded bytes to count without resetting it, so the caller sets the starting
// value. Line breaks are skipped only where a group of four begins.
std::string Base64::Decode(std::string_view text, std::uint32_t& count) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n' || text[i] == '\r') {
      ++i;
      continue;
    }
    // A trailing partial group is read as if it were padded with "=".
    auto ch = [&](std::size_t k) { return k < text.size() ? text[k] : '='; };
    // The first two characters always yield one byte: "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000,
    // hence 0x4D. A "=" in third or fourth place ends the output of its group.
    const std::uint32_t v = (decode_char(ch(i)) << 18) | (decode_char(ch(i + 1)) << 12);
    out += static_cast<char>((v >> 16) & 0xFF);
    ++count;
    if (ch(i + 2) != '=') {
      const std::uint32_t w = v | (decode_char(ch(i + 2)) << 6);
      out += static_cast<char>((w >> 8) & 0xFF);
      ++count;
      if (ch(i + 3) != '=') {
        out += static_cast<char>((w | decode_char(ch(i + 3))) & 0xFF);
        ++count;
      }
    }
    i += 4;
  }
  return out;
}

// With spaced set, a space follows every byte including the last, so 0A FF becomes "0a ff ".
std::string byte_to_hex_string(std::string_view bytes, bool spaced) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * (spaced ? 3 : 2));
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += digits[u >> 4];
    out += digits[u & 15];
    if (spaced) out += ' ';
  }
  return out;
}

// Accepts both letter cases. Empty input gives an empty string, which differs from the nullopt for
// an odd length or a bad digit.
std::optional<std::string> hex_string_to_byte(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]);
    const int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  // Needs a non-empty view, because the lead byte is read unchecked; cont tests the bounds, so a
  // sequence cut off at the end returns 0.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (lead == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (lead == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && b(1) > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t n = utf8_sequence_length(text);
    if (n == 0) {
      // Writes U+FFFD and skips a single byte, so that a valid character right after a bad byte
      // survives. A cut-off E2 82 gives two replacement characters.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
    }
  }
  return out;
}

// Returns 16 raw bytes, not text, or an empty string when the digest fails; md5_hex_digest passes
// that empty result on.
std::string md5_digest(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string md5_hex_digest(std::string_view bytes) {
  const std::string d = md5_digest(bytes);
  return d.empty() ? std::string() : byte_to_hex_string(d);
}

}  // namespace tracesdk
