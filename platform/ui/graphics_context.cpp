#include "platform/ui/graphics_context.h"

namespace korva::ui {

std::unique_ptr<GraphicsContext> GraphicsContext::create(RgbaImage& image, double scale) {
  if (image.width <= 0 || image.height <= 0 || scale <= 0 ||
      image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  auto bitmap = BitmapContext::Create(image.pixels.data(), image.width, image.height);
  if (!bitmap) return nullptr;
  bitmap->ConcatTransform(scale, 0, 0, scale, 0, 0);
  return std::unique_ptr<GraphicsContext>(
      new GraphicsContext(std::move(bitmap), scale, {image.width / scale, image.height / scale}));
}

}  // namespace korva::ui
