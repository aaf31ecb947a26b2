// The ASCII letters of an engine string, for comparing with literals in tests.
#pragma once

#include <string>

#include "engine/base/CVString.h"

inline std::string Ascii(const _korva_vi::CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}
