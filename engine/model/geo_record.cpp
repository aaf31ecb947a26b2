/*
 * Turns raw tile and message data into what the geo objects hold: delta lists into float points,
 * UTF-16 and UTF-8 bytes into engine strings.
 */
#include "engine/model/geo_record.h"

#include "engine/base/CVCMMap.h"

namespace _korva_vi::geo_record {

bool DecodeDeltaPoints(const std::uint32_t* numbers, int count, float z, std::vector<float>& out) {
  out.clear();
  const int points = count / 2;
  if (points > 0xFFFF) return false;
  out.reserve(static_cast<std::size_t>(points) * 3);
  std::uint32_t sumX = 0;
  std::uint32_t sumY = 0;
  // Bit 0 is the sign, the rest the size: 6 gives 3, 5 gives -2. Unsigned arithmetic lets the sums
  // wrap without undefined behaviour. A first pair 5, 6 becomes x -0.02, y 0.03.
  auto delta = [](std::uint32_t v) {
    const std::uint32_t magnitude = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 1);
    return (v & 1u) != 0 ? 0u - magnitude : magnitude;
  };
  for (int k = 0; k < points; ++k) {
    sumX += delta(numbers[2 * k]);
    sumY += delta(numbers[2 * k + 1]);
    out.push_back(static_cast<float>(static_cast<std::int32_t>(sumX) * 0.01));
    out.push_back(static_cast<float>(static_cast<std::int32_t>(sumY) * 0.01));
    out.push_back(z);
  }
  return true;
}

CVString Utf16Text(const char* data, unsigned bytes) {
  std::vector<unsigned short> units;
  for (unsigned i = 0; i < bytes; i += 2) {
    const auto lo = static_cast<unsigned char>(data[i]);
    const auto hi = i + 1 < bytes ? static_cast<unsigned char>(data[i + 1]) : 0u;
    const auto unit = static_cast<unsigned short>(lo | hi << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  // CVString is given no length, so the zero unit has to end the text.
  units.push_back(0);
  return CVString(units.data());
}

CVString Utf8Text(const char* text, unsigned bytes) {
  if (text == nullptr || bytes == 0) return CVString();
  return CVCMMap::Utf8ToUnicode(text, bytes);
}

}  // namespace _korva_vi::geo_record
