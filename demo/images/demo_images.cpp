#include "demo/images/demo_images.h"

namespace lu {

std::basic_string<std::uint8_t> drawDemoImage(const DemoImage& image, int side) {
  std::basic_string<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4, 0);
  const auto set = [&](int x, int y, std::uint32_t rgb) {
    const std::size_t at = (static_cast<std::size_t>(y) * side + x) * 4;
    pixels[at] = static_cast<std::uint8_t>(rgb >> 16);
    pixels[at + 1] = static_cast<std::uint8_t>(rgb >> 8);
    pixels[at + 2] = static_cast<std::uint8_t>(rgb);
    pixels[at + 3] = 0xFF;
  };
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) set(x, y, image.colour);
  // A marker a fifth of the side wide, at the centre or at a tip.
  const int m = side / 5 > 0 ? side / 5 : 1;
  const int x0 = (side - m) / 2;
  int y0 = (side - m) / 2;
  std::uint32_t marker = 0xFFFFFF;
  if (image.marker == DemoImage::Marker::BottomTip) {
    y0 = side - m;
    marker = 0x000000;
  } else if (image.marker == DemoImage::Marker::TopTip) {
    y0 = 0;
    marker = 0x000000;
  }
  for (int y = y0; y < y0 + m; ++y)
    for (int x = x0; x < x0 + m; ++x) set(x, y, marker);
  return pixels;
}

}  // namespace lu
