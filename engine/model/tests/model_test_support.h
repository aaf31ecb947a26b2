// Helpers shared by the model tests.
#pragma once

#include <string>

#include "engine/base/CVString.h"

namespace model_test {

// The ASCII text of an engine string (every form the model prints is ASCII).
inline std::string Ascii(const _korva_vi::CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

}  // namespace model_test
