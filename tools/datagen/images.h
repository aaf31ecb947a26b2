// Images for tiles and configuration: PNG and JPEG through libpng and
// libjpeg, a minimal GIF written by hand (the kind of file a tile store must
// refuse), and the premultiplied RGBA buffers that custom tile callbacks hand
// over. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "tools/datagen/bytes.h"

namespace korva::datagen {

// 8-bit RGBA, straight (not premultiplied) alpha, top row first, rows of
// 4 × width bytes.
struct Rgba {
  std::uint32_t width = 0, height = 0;
  Bytes pixels;
};

Rgba solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a = 255);
// A deterministic pattern (gradients and a checker, alpha varying with the
// seed), so pixel tests can tell rows, columns and channels apart.
Rgba pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0);

// Empty on failure (an image without pixels or a size that does not match).
Bytes encode_png(const Rgba& image);
Bytes encode_jpeg(const Rgba& image, int quality = 90);  // alpha is dropped
// A GIF89a with a two-colour table: pixels darker than mid-grey take the
// first colour. Written with an LZW stream that clears every two codes.
Bytes encode_gif(const Rgba& image);

// Colour channels multiplied by alpha, rounded to nearest: c × a / 255.
Bytes premultiplied(const Rgba& image);

}  // namespace korva::datagen
