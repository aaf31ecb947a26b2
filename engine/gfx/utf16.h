// UTF-16 engine text to UTF-8 for the platform layer, which speaks UTF-8.
#pragma once

#include <string>

#include "engine/base/CVCMMap.h"

namespace _korva_vi {

inline std::string Utf16ToUtf8(const unsigned short* units, unsigned count) {
  if (units == nullptr || count == 0) return {};
  const int needed = CVCMMap::UnicodeToUtf8(units, count, nullptr, 0);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = CVCMMap::UnicodeToUtf8(units, count, out.data(), needed);
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

}  // namespace _korva_vi
