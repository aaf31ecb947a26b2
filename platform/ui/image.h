// Images of the view layer: decoded pixels (premultiplied RGBA, top row
// first) with a scale, so that their size in points is pixels / scale.
//
// Images are immutable and may be made and used on any thread (the map
// makes tiles on engine threads).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/image_codec.h"
#include "platform/ui/geometry.h"

namespace korva::ui {

class GraphicsContext;

class Image {
 public:
  // A PNG or JPEG file; "@2x" or "@3x" before the extension sets the scale.
  // Transparent pixels stay transparent (premultiplied, nothing under them).
  // Null when the file cannot be read or decoded.
  static std::shared_ptr<Image> fromFile(const std::string& path);
  // A resource of the application's bundle (paths::bundle()) by name, with or
  // without ".png": the variant for the screen's scale first ("name@2x.png"),
  // then the others from the largest, then the plain name.
  static std::shared_ptr<Image> named(const std::string& name);
  // Premultiplied RGBA pixels at a scale.
  static std::shared_ptr<Image> fromPixels(RgbaImage pixels, double scale = 1);
  // Straight RGBA rows with `bytesPerRow` each, or RGBX rows when !hasAlpha
  // (the fourth byte is ignored and the image is opaque). Null when the rows
  // do not fit `size` bytes.
  static std::shared_ptr<Image> fromRgba(const std::uint8_t* data, std::size_t size, int width,
                                         int height, int bytesPerRow, bool hasAlpha,
                                         double scale = 1);

  // Size in points, and in pixels.
  Size size() const { return {pixels_->width / scale_, pixels_->height / scale_}; }
  int pixelWidth() const { return pixels_->width; }
  int pixelHeight() const { return pixels_->height; }
  double scale() const { return scale_; }
  const std::shared_ptr<const RgbaImage>& pixels() const { return pixels_; }

  // The part inside `pixelRect` (in pixels, clipped to the image); null when
  // nothing is left.
  std::shared_ptr<Image> crop(const Rect& pixelRect) const;
  // Draws with the left and top caps (points) kept and the one-point middle
  // stretched; the right cap is width - left - 1, the bottom height - top - 1.
  std::shared_ptr<Image> stretchable(int leftCapWidth, int topCapHeight) const;
  int leftCapWidth() const { return leftCap_; }
  int topCapHeight() const { return topCap_; }

  // Draws the image into `rect` (stretching the middle when it has caps).
  void drawInRect(GraphicsContext& context, const Rect& rect) const;

  Image(std::shared_ptr<const RgbaImage> pixels, double scale)
      : pixels_(std::move(pixels)), scale_(scale) {}

 private:
  std::shared_ptr<const RgbaImage> pixels_;
  double scale_ = 1;
  int leftCap_ = 0;
  int topCap_ = 0;
};

// The scale a file name asks for: 2 for "x@2x.png", 3 for "x@3x.png", else 1.
double scaleFromFileName(const std::string& path);

}  // namespace korva::ui
