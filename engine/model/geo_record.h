// Small helpers the geo-object readers share: little-endian fields of the
// binary tile format, message offsets in hundredths from the block corner,
// and the sign-in-bit-0 delta lists of line and area messages. Internal to
// the model library.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"

namespace _korva_vi::geo_record {

inline std::uint16_t U16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t U32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::int32_t I32(const char* p) { return static_cast<std::int32_t>(U32(p)); }

// A block offset (hundredths of a unit from the bound's left or bottom edge).
inline int OffsetX(std::uint32_t offset, const CVRect& bound) {
  return static_cast<int>(offset / 100 + bound.left);
}
inline int OffsetY(std::uint32_t offset, const CVRect& bound) {
  return static_cast<int>(offset / 100 + bound.bottom);
}

// Decodes a list of delta pairs into float x, y, z points (z = `z`): each
// number, read as signed, is a delta of v >> 1, negated when bit 0 is set;
// running sums wrap at 32 bits; a point is the sums times 0.01. An odd last
// number is ignored. False when the list holds more points than a 16-bit
// count can say.
bool DecodeDeltaPoints(const std::uint32_t* numbers, int count, float z, std::vector<float>& out);

// A copy of the first `bytes` bytes of an owned point array (null for none).
template <class T>
std::unique_ptr<T[]> CopyOf(const std::unique_ptr<T[]>& source, std::uint32_t bytes) {
  if (source == nullptr || bytes == 0) return nullptr;
  auto copy = std::make_unique<T[]>((bytes + sizeof(T) - 1) / sizeof(T));
  std::memcpy(copy.get(), source.get(), bytes);
  return copy;
}

// Texts of the binary format: UTF-16 little-endian units from `bytes` bytes
// (an odd last byte is a unit with a zero high byte), up to the first 0 unit.
CVString Utf16Text(const char* data, unsigned bytes);

// A UTF-8 text (of a message or a name table) as an engine string.
CVString Utf8Text(const char* text, unsigned bytes);

}  // namespace _korva_vi::geo_record
