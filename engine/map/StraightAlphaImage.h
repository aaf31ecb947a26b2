#pragma once

// Application images handed to the engine arrive premultiplied; textures are
// drawn with straight alpha. One conversion serves every layer that takes
// such images (ground images, heat-map cells).

#include <algorithm>
#include <cstdint>

#include "engine/render/StyleRecords.h"
#include "engine/render/IVStyleInterface.h"

namespace _korva_framework {

// `image` gets the w × h image in a texture of the style's size for it (the
// next powers of two without a style), each channel c as c * 255 / a (at
// most 255: a channel above its alpha is invalid input) and the alpha as
// a * alpha; fully transparent pixels stay as they are. False, with `image`
// untouched, when the texture would be smaller than the image.
inline bool StraightAlphaImage(_korva_vi::IVStyleInterface* style,
                               const std::uint8_t* premultiplied, std::int64_t w, std::int64_t h,
                               float alpha, tagImageRes& image) {
  const auto nextPowerOfTwo = [](unsigned v) {
    unsigned p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
  };
  unsigned tw = 0, th = 0;
  if (style != nullptr) {
    style->GetTextureSize(static_cast<unsigned>(w), static_cast<unsigned>(h), &tw, &th);
  } else {
    tw = nextPowerOfTwo(static_cast<unsigned>(w));
    th = nextPowerOfTwo(static_cast<unsigned>(h));
  }
  if (tw < w || th < h) return false;
  image.pixels.assign(static_cast<std::size_t>(tw) * th * 4, 0);
  for (std::int64_t row = 0; row < h; ++row) {
    const std::uint8_t* src = premultiplied + row * w * 4;
    std::uint8_t* dst = image.pixels.data() + row * static_cast<std::int64_t>(tw) * 4;
    for (std::int64_t col = 0; col < w; ++col, src += 4, dst += 4) {
      const unsigned a = src[3];
      if (a == 0) {
        std::copy(src, src + 4, dst);
        continue;
      }
      for (int c = 0; c < 3; ++c)
        dst[c] = static_cast<std::uint8_t>(std::min(255u, src[c] * 255u / a));
      dst[3] = static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(a) * alpha));
    }
  }
  image.imageWidth = static_cast<std::int32_t>(w);
  image.imageHeight = static_cast<std::int32_t>(h);
  image.textureWidth = static_cast<std::int32_t>(tw);
  image.textureHeight = static_cast<std::int32_t>(th);
  image.pixelSize = 32;
  return true;
}

}  // namespace _korva_framework
