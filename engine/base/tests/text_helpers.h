// Small helpers that let tests write UTF-16 text as u"..." literals.
#pragma once

#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVString.h"

namespace _korva_vi {

inline const unsigned short* W(const char16_t* s) {
  return reinterpret_cast<const unsigned short*>(s);
}

inline std::u16string U16(const CVString& s) {
  const unsigned short* p = s;
  if (p == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(p),
                        static_cast<std::size_t>(s.GetLength()));
}

// The text's units as narrow characters, for ASCII text.
inline std::string Ascii(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// Loads the built-in code page for a test suite and leaves it loaded, as the
// engine's start-up does.
class CodePageLoaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CVCMMap::GlobalInit(); }
};

}  // namespace _korva_vi
