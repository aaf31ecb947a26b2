/*
 * Converts between bytes and base64 text in buffers the caller supplies, three bytes to four
 * characters at a time. Both directions handle full groups in a loop and then a shorter tail.
 */
#include "engine/base/base64.h"

#include <climits>
#include <cstring>

namespace _korva_vi {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Call this only for characters that passed is_base64_char: whatever matches no other case answers
// 63, the value of "/".
int Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

}  // namespace

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

void encode(char* out, const char* in, int n) {
  if (out == nullptr || in == nullptr) return;
  const size_t len = n < 1 ? std::strlen(in) : static_cast<size_t>(n);
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  size_t o = 0;
  size_t i = 0;
  for (; i + 2 < len; i += 3) {
    // "Man" packs to 0x4D616E, whose six-bit pieces 19, 22, 5 and 46 give "TWFu".
    const unsigned v = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 0x3F];
    out[o++] = kAlphabet[(v >> 12) & 0x3F];
    out[o++] = kAlphabet[(v >> 6) & 0x3F];
    out[o++] = kAlphabet[v & 0x3F];
  }
  // One leftover byte gives two characters and "==", two give three and "=". "M" becomes "TQ==".
  if (i < len) {
    const bool two = i + 1 < len;
    const unsigned v = (src[i] << 16) | (two ? src[i + 1] << 8 : 0);
    out[o++] = kAlphabet[(v >> 18) & 0x3F];
    out[o++] = kAlphabet[(v >> 12) & 0x3F];
    out[o++] = two ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out[o++] = '=';
  }
  out[o] = '\0';
}

int decode(char* out, const char* in) {
  if (out == nullptr) return -1;
  if (in == nullptr) return -2;
  if (std::strlen(in) > static_cast<size_t>(INT_MAX)) return -3;
  const auto* src = reinterpret_cast<const unsigned char*>(in);
  int written = 0;
  int group[4];
  int have = 0;
  for (; src[0] != '\0' && src[0] != '=' && is_base64_char(src[0]); ++src) {
    group[have++] = Value(src[0]);
    if (have == 4) {
      out[written++] = static_cast<char>((group[0] << 2) | (group[1] >> 4));
      out[written++] = static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
      out[written++] = static_cast<char>(((group[2] & 0x03) << 6) | group[3]);
      have = 0;
    }
  }
  // Two leftover characters carry 12 bits, enough for one byte; three carry 18, enough for two.
  if (have >= 2) out[written++] = static_cast<char>((group[0] << 2) | (group[1] >> 4));
  if (have == 3) out[written++] = static_cast<char>(((group[1] & 0x0F) << 4) | (group[2] >> 2));
  return written;
}

}  // namespace _korva_vi
