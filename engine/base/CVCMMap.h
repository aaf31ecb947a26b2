// Conversion between the engine's UTF-16 text and narrow text.
//
// Code page 0 is the built-in double-byte code page (tables compiled into the
// program and loaded by GlobalInit); every other code-page number means UTF-8.
// Conversions never fail: unmappable characters are dropped and a full output
// buffer ends the conversion early. They never read or write past the lengths
// they are given. The tables are written only by GlobalInit/GlobalUnInit, which
// run once at start-up and shut-down; conversions read them without locking.
#pragma once

#include <string>

#include "engine/base/CVString.h"

namespace _korva_vi {

enum EVConversionType {
  VConversionNone = 0,
  VConversionMB2WC = 1,
  VConversionWC2MB = 2,
};

struct CMFileHeader {
  unsigned short tag;
  unsigned short version;
  unsigned short sectionCount;
  unsigned short reserved;
};

struct CMSection {
  unsigned short first;
  unsigned short count;
  unsigned short* codes;
};

class CVCMMap {
 public:
  // Releases any loaded tables and loads both built-in ones; always 1 (code
  // page 0 then drops every non-ASCII character if a table failed to load).
  static int GlobalInit();
  static void GlobalUnInit();
  // Loads one table in the built-in layout; 0 for NULL or allocation failure.
  static int InitializeMapData(const char* table, EVConversionType type);
  static int FindSectionIndex(unsigned short key, EVConversionType type);

  // Units written, or counted when dst is NULL. len <= 0 answers 0.
  static int MultiByteToWideChar(unsigned int codePage, const char* src, int len,
                                 unsigned short* dst, int dstLen);
  // Bytes written, or counted when dst is NULL; no NUL is appended. n < 0
  // means up to the terminating NUL unit.
  static int WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int n, char* dst,
                                 int dstLen, const char* defaultChar, int* usedDefault);

  static CVString Utf8ToUnicode(const char* s, unsigned int len);
  // At most outUnits - 1 units, NUL-terminated; the count needed for a NULL out.
  static int Utf8ToUnicode(const char* s, unsigned int len, unsigned short* out,
                           unsigned int outUnits);
  static int UnicodeToUtf8(const CVString& s, char* out, int outLen);
  // The UTF-8 form of `s` (a path, say, as the system is given it), without
  // trailing NULs; empty when `s` has none.
  static std::string ToUtf8(const CVString& s);
  // Bytes written (no NUL); the count needed for a NULL out or outLen < 1; 0
  // and nothing written when out is too small.
  static int UnicodeToUtf8(const unsigned short* p, unsigned int n, char* out, int outLen);
  // A counted char array (release with VDelete), NUL-terminated; outLen is
  // the converted byte count + 1. NULL for NULL s or len 0.
  static char* Utf8ToAnsic(const char* s, unsigned int len, unsigned int& outLen);
  static CVString UrlEncode(const CVString& s);

  static CMFileHeader m_HeaderMB2WC;
  static CMFileHeader m_HeaderWC2MB;
  static CMSection* m_pSectionMB2WC;
  static CMSection* m_pSectionWC2MB;

 private:
  static int LookUp(unsigned short key, EVConversionType type);
};

}  // namespace _korva_vi
