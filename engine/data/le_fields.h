// Little-endian fields of the map data wire formats (vector, traffic,
// indoor), read from bytes the caller has already checked are there.
// Internal to the data engines; any thread.
#pragma once

#include <cstdint>

namespace _korva_vi::le_fields {

inline std::uint16_t U16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t I32(const unsigned char* p) { return static_cast<std::int32_t>(U32(p)); }

inline std::uint16_t U16(const char* p) { return U16(reinterpret_cast<const unsigned char*>(p)); }
inline std::uint32_t U32(const char* p) { return U32(reinterpret_cast<const unsigned char*>(p)); }
inline std::int32_t I32(const char* p) { return I32(reinterpret_cast<const unsigned char*>(p)); }

}  // namespace _korva_vi::le_fields
