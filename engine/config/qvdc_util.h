// Small conversions the configuration classes share: a number as the
// decimal text a URL or list carries, a suffix test, and a little-endian
// word of a file header. Any thread; no state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/base/CVString.h"

namespace _korva_vi {

// `value` written with "%d".
inline CVString QVDCDecimal(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return CVString(text);
}

// 1 when `text` ends with `suffix` (exact comparison).
inline bool QVDCEndsWith(const CVString& text, const char* suffix) {
  const CVString tail(suffix);
  const int n = tail.GetLength();
  return text.GetLength() >= n && text.Right(n).Compare(tail) == 0;
}

inline std::uint32_t QVDCLe32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace _korva_vi
