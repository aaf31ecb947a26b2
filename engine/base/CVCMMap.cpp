/*
 * Turns text between UTF-16 units and either UTF-8 or a table-driven double-byte encoding.
 * GlobalInit copies two byte tables into the static section arrays; until then code page 0 handles
 * only ASCII and the byte 0x80, while UTF-8 needs no tables. Both core converters walk their input
 * once, and the string helpers call them twice, first with a null destination to learn the size
 * and then to fill a buffer. Table lookups go through LookUp, which finds the section holding a
 * key and indexes that section's codes.
 */
#include "engine/base/CVCMMap.h"

#include <climits>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/base/code_page_tables.h"
#include "engine/base/wide_char.h"

namespace _korva_vi {

// Each header belongs with the section array of its direction: sectionCount is the number of
// entries in that array, and a null array means no table is loaded.
CMFileHeader CVCMMap::m_HeaderMB2WC = {0, 0, 0, 0};
CMFileHeader CVCMMap::m_HeaderWC2MB = {0, 0, 0, 0};
CMSection* CVCMMap::m_pSectionMB2WC = nullptr;
CMSection* CVCMMap::m_pSectionWC2MB = nullptr;

namespace {

// Builds a little-endian word byte by byte, so neither the alignment of the table nor the byte
// order of the host matters.
unsigned short ReadWord(const unsigned char* p) {
  return static_cast<unsigned short>(p[0] | (p[1] << 8));
}

// Both arguments are references because both are reset. sectionCount drives the loop, so it must
// match the array until the codes are released and may go to zero only afterwards.
void FreeSections(CMSection*& sections, CMFileHeader& header) {
  if (sections != nullptr) {
    for (unsigned i = 0; i < header.sectionCount; ++i) CVMem::Deallocate(sections[i].codes);
    CVMem::Deallocate(sections);
    sections = nullptr;
  }
  header = CMFileHeader{0, 0, 0, 0};
}

bool IsUnreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Length in bytes of the UTF-8 sequence a lead byte starts.
int Utf8SequenceLength(unsigned char lead) {
  // A continuation byte (0x80 to 0xBF) met in lead position also counts as a sequence of one.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  return 6;
}

// One UTF-16 unit from a complete sequence; only the low 16 bits of code
// points outside the basic plane survive, and continuation bytes are not checked.
unsigned short Utf8Decode(const unsigned char* p, int length) {
  switch (length) {
    case 1: return p[0];
    // The mask strips the lead byte's marker bits: for C3 A9, 0x30C0 & 0x7FF leaves 0xC0, and 0x29
    // from the second byte makes 0xE9.
    case 2: return static_cast<unsigned short>(((p[0] << 6) & 0x7FF) | (p[1] & 0x3F));
    case 3:
      // Here the cast to 16 bits strips the marker: E2 82 AC gives 0x2000, 0x080 and 0x2C,
      // together 0x20AC.
      return static_cast<unsigned short>((p[0] << 12) | ((p[1] << 6) & 0xFFF) | (p[2] & 0x3F));
    default: {
      // The last three bytes hold all of the low 16 bits, so longer sequences reuse the three-byte
      // formula: F0 9F 98 80 (0x1F600) gives 0xF600.
      const unsigned char* t = p + (length - 3);
      return static_cast<unsigned short>((t[0] << 12) | ((t[1] << 6) & 0xFFF) | (t[2] & 0x3F));
    }
  }
}

}  // namespace

int CVCMMap::GlobalInit() {
  GlobalUnInit();
  InitializeMapData(reinterpret_cast<const char*>(g_codePageTableMB2WC), VConversionMB2WC);
  InitializeMapData(reinterpret_cast<const char*>(g_codePageTableWC2MB), VConversionWC2MB);
  return 1;
}

void CVCMMap::GlobalUnInit() {
  FreeSections(m_pSectionMB2WC, m_HeaderMB2WC);
  FreeSections(m_pSectionWC2MB, m_HeaderWC2MB);
}

int CVCMMap::InitializeMapData(const char* table, EVConversionType type) {
  if (table == nullptr) return 0;
  if (type != VConversionMB2WC && type != VConversionWC2MB) return 1;
  CMFileHeader& header = type == VConversionMB2WC ? m_HeaderMB2WC : m_HeaderWC2MB;
  CMSection*& sections = type == VConversionMB2WC ? m_pSectionMB2WC : m_pSectionWC2MB;
  FreeSections(sections, header);

  const auto* p = reinterpret_cast<const unsigned char*>(table);
  header.tag = ReadWord(p);
  header.version = ReadWord(p + 2);
  header.sectionCount = ReadWord(p + 4);
  header.reserved = ReadWord(p + 6);
  if (header.sectionCount == 0) return 1;

  const unsigned bytes = 16u * header.sectionCount;
  sections = static_cast<CMSection*>(CVMem::Allocate(bytes, __FILE__, __LINE__));
  if (sections == nullptr) {
    header = CMFileHeader{0, 0, 0, 0};
    return 0;
  }
  // Zeroed code pointers let a load that stops midway hand FreeSections nulls instead of garbage
  // for the sections not yet filled.
  std::memset(sections, 0, bytes);
  // The table is an 8-byte header, then 4 bytes (first, count) per section, then the codes of all
  // sections back to back. With 3 sections the codes start at byte 8 + 12 = 20.
  const unsigned char* heads = p + 8;
  for (unsigned i = 0; i < header.sectionCount; ++i) {
    sections[i].first = ReadWord(heads + 4 * i);
    sections[i].count = ReadWord(heads + 4 * i + 2);
  }
  const unsigned char* codes = heads + 4u * header.sectionCount;
  for (unsigned i = 0; i < header.sectionCount; ++i) {
    const unsigned count = sections[i].count;
    if (count == 0) continue;
    auto* copy = static_cast<unsigned short*>(CVMem::Allocate(2 * count, __FILE__, __LINE__));
    if (copy == nullptr) {
      FreeSections(sections, header);
      return 0;
    }
    for (unsigned k = 0; k < count; ++k) copy[k] = ReadWord(codes + 2 * k);
    sections[i].codes = copy;
    // The table stores no offsets for the codes, so sections must be read in order, each moving
    // the pointer past its own codes.
    codes += 2 * count;
  }
  return 1;
}

// Relies on sections sorted by first and not overlapping. The outer two sections are tested
// directly, then the rest are searched by halves; a key in a gap between sections answers -1.
int CVCMMap::FindSectionIndex(unsigned short key, EVConversionType type) {
  const CMSection* sections;
  int count;
  if (type == VConversionMB2WC) {
    sections = m_pSectionMB2WC;
    count = m_HeaderMB2WC.sectionCount;
  } else if (type == VConversionWC2MB) {
    sections = m_pSectionWC2MB;
    count = m_HeaderWC2MB.sectionCount;
  } else {
    return -1;
  }
  if (sections == nullptr || count < 2) return -1;
  const CMSection& last = sections[count - 1];
  if (key < sections[0].first || key > last.first + last.count) return -1;
  if (key < sections[0].first + sections[0].count) return 0;
  if (key >= last.first && key < last.first + last.count) return count - 1;
  int lo = 0;
  // hi is exclusive, and the last section was tested above, so starting at count - 1 skips
  // nothing. With sections 10-14, 20-24 and 30-34, key 17 moves hi to 1, then lo to 1, and the
  // loop ends without a match.
  int hi = count - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (key < sections[mid].first) {
      hi = mid;
    } else if (key >= sections[mid].first + sections[mid].count) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// The code for key, or -1 when the key has no mapping.
int CVCMMap::LookUp(unsigned short key, EVConversionType type) {
  const int index = FindSectionIndex(key, type);
  if (index < 0) return -1;
  const CMSection& section = (type == VConversionMB2WC ? m_pSectionMB2WC : m_pSectionWC2MB)[index];
  if (section.codes == nullptr) return -1;
  const unsigned short code = section.codes[key - section.first];
  // 0xFFFF in the table marks a key without a mapping. Answering int keeps -1 apart from every
  // real code.
  return code == 0xFFFF ? -1 : code;
}

int CVCMMap::MultiByteToWideChar(unsigned int codePage, const char* src, int len,
                                 unsigned short* dst, int dstLen) {
  if (src == nullptr || len <= 0) return 0;
  if (dst != nullptr && dstLen <= 0) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(src);
  // len bounds the bytes read as well as the characters made, so input that
  // is not NUL-terminated is never read past its end.
  int pos = 0;
  int out = 0;
  // With a null dst the limit is ignored, so a counting pass covers the whole input. Each step
  // makes at most one unit, so room for one is enough.
  auto room = [&] { return dst == nullptr || out < dstLen; };

  if (codePage == 0) {
    while (pos < len && room() && in[pos] != 0) {
      const unsigned char b = in[pos];
      if (b < 0x80) {
        if (dst != nullptr) dst[out] = b;
        ++out;
        ++pos;
      } else if (b == 0x80) {
        if (dst != nullptr) dst[out] = 0x20AC;
        ++out;
        ++pos;
      } else if (b == 0xFF) {
        ++pos;
      } else {
        // A lead byte whose second byte is cut off or NUL ends the conversion; what was made so
        // far stands.
        if (pos + 1 >= len || in[pos + 1] == 0) break;
        const int code =
            LookUp(static_cast<unsigned short>(b << 8 | in[pos + 1]), VConversionMB2WC);
        if (code >= 0) {
          if (dst != nullptr) dst[out] = static_cast<unsigned short>(code);
          ++out;
        }
        // An unmapped pair is skipped whole, so its second byte is never taken for a new
        // character.
        pos += 2;
      }
    }
    return out;
  }

  while (pos < len && room() && in[pos] != 0) {
    const int length = Utf8SequenceLength(in[pos]);
    // Checked before the loop below, which reads length - 1 bytes beyond the lead.
    if (length > len - pos) break;
    bool complete = true;
    for (int k = 1; k < length; ++k) {
      if (in[pos + k] == 0) complete = false;
    }
    if (!complete) break;
    if (dst != nullptr) dst[out] = Utf8Decode(in + pos, length);
    ++out;
    pos += length;
  }
  return out;
}

int CVCMMap::WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int n, char* dst,
                                 int dstLen, const char*, int*) {
  if (src == nullptr) return 0;
  if (n < 0) n = static_cast<int>(wcslen(src));
  if (dst != nullptr && dstLen <= 0) return 0;
  auto* out = reinterpret_cast<unsigned char*>(dst);
  int written = 0;
  auto fits = [&](int bytes) { return dst == nullptr || dstLen - written >= bytes; };

  for (int i = 0; i < n && src[i] != 0; ++i) {
    const unsigned short unit = src[i];
    // Three bytes is the most a single unit needs: 0x20AC becomes E2 82 AC.
    unsigned char bytes[3];
    int count;
    if (unit <= 0x7F) {
      bytes[0] = static_cast<unsigned char>(unit);
      count = 1;
    } else if (codePage != 0) {
      if (unit <= 0x7FF) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        count = 2;
      } else {
        bytes[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
        count = 3;
      }
    } else {
      const int code = LookUp(unit, VConversionWC2MB);
      if (code <= 0xFF) continue;  // no mapping, or no trail byte
      // The reverse table keeps the lead byte in the low half, whereas lookups from narrow text
      // build keys with the lead byte high. Code 0xA1B0 is written as B0 A1, and reading it back
      // looks up 0xB0A1.
      bytes[0] = static_cast<unsigned char>(code & 0xFF);
      bytes[1] = static_cast<unsigned char>(code >> 8);
      count = 2;
    }
    // Stopping here, instead of trying shorter characters further on, keeps the output an unbroken
    // start of the text with no character split.
    if (!fits(count)) break;
    if (out != nullptr) std::memcpy(out + written, bytes, static_cast<size_t>(count));
    written += count;
  }
  return written;
}

CVString CVCMMap::Utf8ToUnicode(const char* s, unsigned int len) {
  // The converter takes an int, and a larger length would turn negative in the cast and convert
  // nothing.
  const int bounded = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  const int count = MultiByteToWideChar(65001, s, bounded, nullptr, 0);
  if (count <= 0) return CVString();
  unsigned short* scratch = VNew<unsigned short>(count + 1, __FILE__, __LINE__);
  if (scratch == nullptr) return CVString();
  MultiByteToWideChar(65001, s, bounded, scratch, count);
  CVString result(scratch);
  VDelete(scratch);
  return result;
}

int CVCMMap::Utf8ToUnicode(const char* s, unsigned int len, unsigned short* out,
                           unsigned int outUnits) {
  // These cases return before the buffer is cleared, so out keeps its former content.
  if (s == nullptr || len == 0 || s[0] == 0) return 0;
  const int bounded = len > INT_MAX ? INT_MAX : static_cast<int>(len);
  const int needed = MultiByteToWideChar(65001, s, bounded, nullptr, 0);
  if (out == nullptr || outUnits == 0) return needed;
  std::memset(out, 0, static_cast<size_t>(outUnits) * 2);
  // One unit of the zeroed buffer is held back as the terminator: with outUnits 8 and 20 units
  // needed, 7 are written.
  const unsigned room = outUnits - 1;
  const int limit = room < static_cast<unsigned>(needed) ? static_cast<int>(room) : needed;
  if (limit <= 0) return 0;
  return MultiByteToWideChar(65001, s, bounded, out, limit);
}

int CVCMMap::UnicodeToUtf8(const CVString& s, char* out, int outLen) {
  return UnicodeToUtf8(static_cast<const unsigned short*>(s), static_cast<unsigned>(s.GetLength()),
                       out, outLen);
}

std::string CVCMMap::ToUtf8(const CVString& s) {
  const int needed = UnicodeToUtf8(s, nullptr, 0);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = UnicodeToUtf8(s, out.data(), needed);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

int CVCMMap::UnicodeToUtf8(const unsigned short* p, unsigned int n, char* out, int outLen) {
  if (p == nullptr || n == 0 || p[0] == 0) return 0;
  const int units = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  const int needed = WideCharToMultiByte(65001, p, units, nullptr, 0, nullptr, nullptr);
  if (out == nullptr || outLen < 1) return needed;
  // The core converter would cut the text to fit; this refuses instead, so callers never get a
  // partial result.
  if (outLen < needed) return 0;
  std::memset(out, 0, static_cast<size_t>(needed));
  return WideCharToMultiByte(65001, p, units, out, needed, nullptr, nullptr);
}

char* CVCMMap::Utf8ToAnsic(const char* s, unsigned int len, unsigned int& outLen) {
  // On a null answer outLen is left as it was, so test the pointer before reading it.
  if (s == nullptr || len == 0) return nullptr;
  const CVString wide = Utf8ToUnicode(s, len);
  const unsigned short* units = wide;
  const int bytes = units == nullptr ? 0
                                     : WideCharToMultiByte(0, units, wide.GetLength(), nullptr, 0,
                                                           nullptr, nullptr);
  // Text with nothing convertible still gets an array, of one char and with outLen 1.
  char* narrow = VNew<char>(bytes + 1, __FILE__, __LINE__);
  if (narrow == nullptr) return nullptr;
  if (bytes > 0) WideCharToMultiByte(0, units, wide.GetLength(), narrow, bytes, nullptr, nullptr);
  outLen = static_cast<unsigned>(bytes) + 1;
  return narrow;
}

// Escapes the UTF-8 bytes, not the UTF-16 units, and treats separators such as '/' as data (%2F),
// so pass one component and not a whole URL.
CVString CVCMMap::UrlEncode(const CVString& s) {
  const unsigned short* units = s;
  if (units == nullptr) return CVString();
  const int bytes = WideCharToMultiByte(65001, units, s.GetLength(), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return CVString();
  char* utf8 = VNew<char>(bytes, __FILE__, __LINE__);
  if (utf8 == nullptr) return CVString();
  WideCharToMultiByte(65001, units, s.GetLength(), utf8, bytes, nullptr, nullptr);

  // Measured first so that the result is sized once: "a", a space and 0xE9 are 4 bytes in UTF-8
  // and take 1 + 3 + 6 = 10 units, "a%20%C3%A9".
  int length = 0;
  for (int i = 0; i < bytes; ++i)
    length += IsUnreserved(static_cast<unsigned char>(utf8[i])) ? 1 : 3;
  CVString result;
  unsigned short* out = result.GetBufferSetLength(length);
  if (out != nullptr) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < bytes; ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (IsUnreserved(c)) {
        *out++ = c;
      } else {
        *out++ = '%';
        *out++ = static_cast<unsigned short>(kHex[c >> 4]);
        *out++ = static_cast<unsigned short>(kHex[c & 0xF]);
      }
    }
  }
  VDelete(utf8);
  return result;
}

}  // namespace _korva_vi
