/*
 * Implements string handling for zero-terminated UTF-16 text, along with number parsing and a few
 * helpers for narrow text. Case folding goes through two small ASCII helpers, so other letters
 * compare and convert as themselves. The parsers share one pattern: they read digits until the
 * first misfit and report how many units they used, which _vcstol turns into an end pointer.
 */
#include "engine/base/wide_char.h"

#include <cstring>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"

namespace _korva_vi {

namespace {

unsigned short FoldUnit(unsigned short u) { return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u; }

unsigned char FoldByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The -1 for a non-digit is what ends the loop in V_wtol16.
int HexValue(unsigned short u) {
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

}  // namespace

unsigned int wcslen(const unsigned short* p) {
  if (p == nullptr) return 0;
  unsigned int n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// Copies the terminator too, so dst needs room for wcslen(src) + 1 units. Neither pointer may be
// null.
unsigned short* wcscpy(unsigned short* dst, const unsigned short* src) {
  unsigned short* out = dst;
  while ((*out++ = *src++) != 0) {
  }
  return dst;
}

unsigned short* wcscat(unsigned short* dst, const unsigned short* src) {
  // Starts on dst's old terminator and overwrites it; dst must hold both texts and one terminator.
  wcscpy(dst + wcslen(dst), src);
  return dst;
}

int wcscmp(const unsigned short* a, const unsigned short* b) {
  // Testing a for its end is enough: if b ends first, the units differ and the loop stops there.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

int _wcsicmp(const unsigned short* a, const unsigned short* b) {
  int fa;
  int fb;
  do {
    fa = FoldUnit(*a++);
    fb = FoldUnit(*b++);
  } while (fa != 0 && fa == fb);
  return fa - fb;
}

int V_wcsncmp(const unsigned short* a, const unsigned short* b, unsigned int n) {
  if (n == 0) return 0;
  // n drops before the comparison, so the loop stops on the last unit to compare, not past it.
  // With n = 2, "ab" and "ac" advance once and the return line subtracts 'c' from 'b', giving -1.
  while (--n > 0 && *a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

const unsigned short* wcschr(const unsigned short* p, unsigned short unit) {
  for (;; ++p) {
    // The match is tested before the end, so a search for 0 finds the terminator; wcsrchr does the
    // same.
    if (*p == unit) return p;
    if (*p == 0) return nullptr;
  }
}

const unsigned short* wcsrchr(const unsigned short* p, unsigned short unit) {
  const unsigned short* last = nullptr;
  for (;; ++p) {
    if (*p == unit) last = p;
    if (*p == 0) return last;
  }
}

const unsigned short* wcsstr(const unsigned short* hay, const unsigned short* needle) {
  if (hay == nullptr || needle == nullptr || hay[0] == 0) return nullptr;
  if (needle[0] == 0) return hay;
  for (; *hay != 0; ++hay) {
    unsigned int i = 0;
    while (needle[i] != 0 && hay[i] == needle[i]) ++i;
    if (needle[i] == 0) return hay;
  }
  return nullptr;
}

const unsigned short* wcspbrk(const unsigned short* p, const unsigned short* set) {
  for (; *p != 0; ++p) {
    for (const unsigned short* s = set; *s != 0; ++s) {
      if (*s == *p) return p;
    }
  }
  return nullptr;
}

unsigned short* _wcsupr(unsigned short* p) {
  for (unsigned short* q = p; *q != 0; ++q) {
    if (*q >= 'a' && *q <= 'z') *q = static_cast<unsigned short>(*q - ('a' - 'A'));
  }
  return p;
}

unsigned short* _wcslwr(unsigned short* p) {
  for (unsigned short* q = p; *q != 0; ++q) *q = FoldUnit(*q);
  return p;
}

unsigned short* _wcsrev(unsigned short* p) {
  const unsigned int n = wcslen(p);
  // Swaps from both ends towards the middle; with an odd length the middle unit stays where it is.
  for (unsigned int i = 0; i < n / 2; ++i) {
    const unsigned short t = p[i];
    p[i] = p[n - 1 - i];
    p[n - 1 - i] = t;
  }
  return p;
}

int iswspace(unsigned short unit) { return unit == 0x20 ? 1 : 0; }

int VIsSpace(int c) { return c == 0x20 ? 1 : 0; }

unsigned short* V_wcsncpy(unsigned short* dst, const unsigned short* src, unsigned int n) {
  if (dst == nullptr || n == 0) return dst;
  unsigned int i = 0;
  if (src != nullptr) {
    // Keeps one unit free for the terminator: with n = 4, "hello" becomes "hel". A null src leaves
    // an empty text.
    for (; i + 1 < n && src[i] != 0; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
  return dst;
}

// For "-12x" the answer is -12 with 3 units used. A lone "-" gives 0 with 1 unit used, so a count
// above zero does not prove that a digit was read.
int _wtol(const unsigned short* p, int* used) {
  int consumed = 0;
  // Unsigned, because overflow then wraps, where signed overflow would be undefined behaviour.
  unsigned int value = 0;
  bool negative = false;
  if (p != nullptr) {
    if (p[0] == '-') {
      negative = true;
      consumed = 1;
    }
    while (p[consumed] >= '0' && p[consumed] <= '9') {
      value = value * 10u + (p[consumed] - '0');
      ++consumed;
    }
  }
  if (used != nullptr) *used = consumed;
  return static_cast<int>(negative ? 0u - value : value);
}

int _wtoi(const unsigned short* p) { return _wtol(p, nullptr); }

// "1Fg" gives 31 with 2 units used. A prefix is not skipped: "0x10" stops at the x and gives 0
// with 1 unit used.
int V_wtol16(const unsigned short* p, int* used) {
  int consumed = 0;
  unsigned int value = 0;
  if (p != nullptr) {
    for (int digit; (digit = HexValue(p[consumed])) >= 0; ++consumed) {
      value = value * 16u + static_cast<unsigned>(digit);
    }
  }
  if (used != nullptr) *used = consumed;
  return static_cast<int>(value);
}

int _vcstol(const unsigned short* p, unsigned short** end, int base) {
  int used = 0;
  int value;
  if (base == 16) {
    value = V_wtol16(p, &used);
  } else if (base == 10) {
    value = _wtol(p, &used);
  } else {
    return 0;
  }
  // Points at the first unit not used; equal to p when nothing was parsed.
  if (end != nullptr && p != nullptr) *end = const_cast<unsigned short*>(p + used);
  return value;
}

char* ConvertWideChar(const unsigned short* p) {
  if (p == nullptr) return nullptr;
  // The first call has no buffer and just measures; the second, below, fills a block of that size.
  const int bytes = CVCMMap::WideCharToMultiByte(0, p, -1, nullptr, 0, nullptr, nullptr);
  auto* out =
      static_cast<char*>(CVMem::Allocate(static_cast<unsigned>(bytes) + 1, __FILE__, __LINE__));
  if (out == nullptr) return nullptr;
  // The block is one byte larger than measured and zeroed, so the result is terminated even when
  // nothing is converted.
  std::memset(out, 0, static_cast<unsigned>(bytes) + 1);
  if (bytes > 0) CVCMMap::WideCharToMultiByte(0, p, -1, out, bytes, nullptr, nullptr);
  return out;
}

char* V_strlwr(char* s) {
  if (s == nullptr) return s;
  for (char* q = s; *q != 0; ++q) *q = static_cast<char>(FoldByte(static_cast<unsigned char>(*q)));
  return s;
}

char* V_strupr(char* s) {
  if (s == nullptr) return s;
  for (char* q = s; *q != 0; ++q) {
    if (*q >= 'a' && *q <= 'z') *q = static_cast<char>(*q - ('a' - 'A'));
  }
  return s;
}

int V_stricmp(const char* a, const char* b) {
  int fa;
  int fb;
  do {
    // Going through unsigned char makes bytes from 0x80 up sort after ASCII, whether or not char
    // is signed.
    fa = FoldByte(static_cast<unsigned char>(*a++));
    fb = FoldByte(static_cast<unsigned char>(*b++));
  } while (fa != 0 && fa == fb);
  return fa - fb;
}

int _strnicmp(const char* a, const char* b, unsigned int n) {
  for (; n > 0; --n) {
    const int fa = FoldByte(static_cast<unsigned char>(*a++));
    const int fb = FoldByte(static_cast<unsigned char>(*b++));
    // Equal bytes that are both zero end the comparison here with 0, before n runs out.
    if (fa != fb || fa == 0) return fa - fb;
  }
  return 0;
}

char* V_strrev(char* s) {
  if (s == nullptr) return s;
  // Works from a copy, since writing from the back would overwrite bytes not yet read.
  const std::string original(s);
  const std::size_t n = original.size();
  // Characters are taken from the front (a lead byte with its trail stays one
  // character) and written from the back.
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<unsigned char>(original[i]);
    // A lead byte in last place has no trail byte and is moved as a single byte.
    const std::size_t width = (lead >= 0x81 && lead <= 0xFE && i + 1 < n) ? 2 : 1;
    // For the bytes 41 D6 D0, 41 goes to offset 2 and then the pair D6 D0 to offset 0, giving D6
    // D0 41.
    std::memcpy(s + n - i - width, original.data() + i, width);
    i += width;
  }
  return s;
}

}  // namespace _korva_vi
