// Pixel access and blending shared by the raster's copies and primitives.
// Internal to the raster; every pixel write stores one 32-bit value.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/device_context.h"

namespace _korva_vi::raster {

inline std::uint32_t LoadPixel(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void StorePixel(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The address of pixel (x, y) in rows of 32-bit pixels, `stride` bytes apart.
template <typename Byte>
Byte* PixelAt(Byte* rows, int stride, int x, int y) {
  return rows + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
}

// Per colour byte (d × (scale − w) + s × w) / scale, alpha byte 0xff. `shift`
// is log2 of the divisor: 8 for the copies (weights out of 255, divided by
// 256) and 10 for the one-pixel lines (weights out of 1024).
inline std::uint32_t Blend(std::uint32_t d, std::uint32_t s, std::uint32_t dWeight,
                           std::uint32_t sWeight, int shift) {
  std::uint32_t out = 0xff000000u;
  for (int b = 0; b < 24; b += 8) {
    const std::uint32_t dc = (d >> b) & 0xff;
    const std::uint32_t sc = (s >> b) & 0xff;
    out |= (((dc * dWeight + sc * sWeight) >> shift) & 0xff) << b;
  }
  return out;
}

// The source-over of the copies: weight a of 255 for the source.
inline std::uint32_t Blend255(std::uint32_t d, std::uint32_t s, std::uint32_t a) {
  return Blend(d, s, 255 - a, a, 8);
}

// An uninitialised CVMem array of count elements; null for a count of 0 or
// less, one whose bytes do not fit 31 bits, or no memory.
template <typename T>
T* AllocateArray(std::int64_t count) {
  if (count <= 0 || count > 0x7FFFFFFF / static_cast<std::int64_t>(sizeof(T))) return nullptr;
  return static_cast<T*>(
      CVMem::Allocate(static_cast<unsigned>(count * sizeof(T)), __FILE__, __LINE__));
}

inline int ClampToInt(std::int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

inline int RoundHalfAway(double v) { return ClampToInt(std::llround(v)); }

// A pixel coordinate in 24.8 fixed point, clamped to int.
inline int ToFixed(int v) { return ClampToInt(std::int64_t{v} * 256); }
inline _VPoint ToFixed(const _VPoint& p) { return {ToFixed(p.x), ToFixed(p.y)}; }

// The device context when it has a 32-bit bitmap to draw into, else null.
inline tagGDIDC* Drawable(void* handle) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || dc->bitmap == nullptr || dc->bitmap->bits == nullptr ||
      dc->bitmap->bitCount != 32)
    return nullptr;
  return dc;
}

}  // namespace _korva_vi::raster
