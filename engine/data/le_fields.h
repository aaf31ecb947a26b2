// Little-endian fields of the map data wire formats (vector, traffic,
// indoor), read from (or written into) bytes the caller has already checked
// are there.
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

// Writes `v` little-endian into the four bytes at `p`.
inline void PutU32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint16_t U16(const char* p) { return U16(reinterpret_cast<const unsigned char*>(p)); }
inline std::uint32_t U32(const char* p) { return U32(reinterpret_cast<const unsigned char*>(p)); }
inline std::int32_t I32(const char* p) { return I32(reinterpret_cast<const unsigned char*>(p)); }

}  // namespace _korva_vi::le_fields
