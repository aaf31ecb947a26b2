/*
 * Sets up bitmap contexts that draw in points over a pixel buffer, and fits text to a width.
 * create() and createForPixels() check their input and share wrap(), which applies the scale.
 * ImageRenderer owns its pixels, lets callers draw on them through such a context and hands them
 * over as an Image in finish().
 */
#include "platform/ui/graphics_context.h"

#include <cmath>

#include "platform/ui/image.h"

namespace korva::ui {

double fittingFontSize(const std::string& text, const FontSpec& font, double width,
                       double minimumSize) {
  FontSpec f = font;
  // From 12 down to a minimum of 11 it measures 12 and 11.5, then stops at 11 unmeasured.
  while (f.size > minimumSize && MeasureText(text, f).width > width)
    f.size = std::max(minimumSize, f.size - 0.5);
  // A font already below minimumSize keeps its size: 8 with a minimum of 10 gives 8.
  return std::max(f.size, std::min(minimumSize, font.size));
}

std::unique_ptr<GraphicsContext> GraphicsContext::wrap(std::uint8_t* rgba, int width, int height,
                                                       double scale) {
  auto bitmap = BitmapContext::Create(rgba, width, height);
  if (!bitmap) return nullptr;
  if (scale != 1) bitmap->ConcatTransform(scale, 0, 0, scale, 0, 0);
  return std::unique_ptr<GraphicsContext>(
      new GraphicsContext(std::move(bitmap), scale, {width / scale, height / scale}));
}

std::unique_ptr<GraphicsContext> GraphicsContext::create(RgbaImage& image, double scale) {
  if (image.width <= 0 || image.height <= 0 || scale <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  return wrap(image.pixels.data(), image.width, image.height, scale);
}

std::unique_ptr<GraphicsContext> GraphicsContext::createForPixels(std::uint8_t* rgba, int width,
                                                                  int height) {
  if (rgba == nullptr || width <= 0 || height <= 0) return nullptr;
  return wrap(rgba, width, height, 1);
}

void GraphicsContext::drawImage(const Image& image, const Rect& r) { image.drawInRect(*this, r); }

ImageRenderer::ImageRenderer(Size size, double scale) : scale_(scale) {
  // Rounded up so that no part of the size is lost: 10.25 points at scale 2 takes 21 pixels.
  pixels_.width = static_cast<int>(std::ceil(size.width * scale));
  pixels_.height = static_cast<int>(std::ceil(size.height * scale));
  if (pixels_.width <= 0 || pixels_.height <= 0 || scale <= 0) return;
  pixels_.pixels.assign(static_cast<std::size_t>(pixels_.width) * pixels_.height * 4, 0);
  context_ = GraphicsContext::create(pixels_, scale);
}

std::shared_ptr<Image> ImageRenderer::finish() {
  // Null for an empty size, and for a second call, as the first releases the context.
  if (!context_) return nullptr;
  context_.reset();  // the pixels are final once the context is gone
  return Image::fromPixels(std::move(pixels_), scale_);
}

}  // namespace korva::ui
