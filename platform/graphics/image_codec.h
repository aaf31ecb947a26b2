// Image decoding and PNG encoding for the platform layer: what the engine
// hands compressed icon and tile bytes to, and how rendered frames are saved.
//
// Decoded images are 8-bit RGBA with premultiplied alpha, top row first,
// 4 x width bytes a row. Decoding never trusts the input: truncated, corrupt or
// oversized images yield std::nullopt with a message, never a crash. Nothing
// here touches GL or keeps state; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korva {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // premultiplied RGBA, top row first
};

// Largest image (in pixels) either codec will produce; larger headers are
// refused before any pixel memory is taken.
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

// What transparent pixels of a decoded image become.
enum class DecodeCanvas {
  // The engine's rule: the image is composited with source-over onto a canvas
  // whose every pixel starts as (255, 255, 255, 0), so fully transparent
  // pixels read (255, 255, 255, 0) and partly transparent ones lean to white.
  kTransparentWhite,
  // Plain premultiplied alpha: a colour a times as strong, so fully
  // transparent pixels read (0, 0, 0, 0) and add nothing when composited.
  kPremultiplied,
};

// Decodes PNG or JPEG bytes (JPEG is opaque, so the canvas changes nothing).
std::optional<RgbaImage> DecodeImage(const std::uint8_t* data, std::size_t size,
                                     std::string* error = nullptr,
                                     DecodeCanvas canvas = DecodeCanvas::kTransparentWhite);

// The width and height a PNG or JPEG header declares, read without decoding
// any pixel (so a caller can refuse an image before paying for its pixels);
// nullopt when the header does not read.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<ImageSize> ReadImageSize(const std::uint8_t* data, std::size_t size);

// Encodes premultiplied RGBA rows (top row first, 4 x width bytes each) as a
// PNG with straight alpha.
std::optional<std::vector<std::uint8_t>> EncodePng(const std::uint8_t* premultipliedRgba, int width,
                                                   int height, std::string* error = nullptr);

// EncodePng, then writes the file atomically (a temporary beside it, then a
// rename). False when encoding or any step of the write fails.
bool WritePngFile(const std::string& path, const std::uint8_t* premultipliedRgba, int width,
                  int height, std::string* error = nullptr);

}  // namespace korva
