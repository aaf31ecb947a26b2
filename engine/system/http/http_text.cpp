/*
 * Converts between the engine's UTF-16 strings and wire bytes, and decides which text may enter a
 * request head. The checks look at units before encoding, which is enough: units from 0x80 up
 * encode to bytes from 0x80 up, so none can turn into CR, LF or a space. Empty text passes the two
 * text checks but is no header name.
 */
#include "engine/system/http/http_text.h"

namespace _korva_vi {
namespace vi_map {

std::string HttpWireBytes(const unsigned short* units, int count) {
  std::string out;
  if (units == nullptr || count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    unsigned int c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits above the 0x10000 offset. D83D DE00 gives 0x10000 + 0xF400 +
      // 0x200 = 0x1F600, sent as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string HttpWireBytes(const CVString& s) {
  return HttpWireBytes(s.GetBuffer(0), s.GetLength());
}

CVString HttpFromAscii(const std::string& s) {
  CVString out;
  if (s.empty()) return out;
  unsigned short* units = out.GetBufferSetLength(static_cast<int>(s.size()));
  if (units == nullptr) return CVString();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Works byte by byte and does not decode UTF-8: the two bytes C3 A9 become two U+FFFD units.
    units[i] = c < 0x80 ? c : 0xFFFD;
  }
  return out;
}

namespace {

bool IsControl(unsigned short c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool HttpIsLineSafe(const CVString& s) {
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned short c = s.GetAt(i);
    if (IsControl(c) || c == ' ') return false;
  }
  return true;
}

bool HttpIsValueSafe(const CVString& s) {
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned short c = s.GetAt(i);
    if (IsControl(c) && c != '\t') return false;
  }
  return true;
}

bool HttpIsHeaderName(const CVString& s) {
  if (s.IsEmpty()) return false;
  for (int i = 0; i < s.GetLength(); ++i) {
    const unsigned short c = s.GetAt(i);
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

}  // namespace vi_map
}  // namespace _korva_vi
