/*
 * Loads, cuts and draws pictures kept as RGBA pixels with a scale in pixels a point. Files, raw
 * buffers and crops all end in fromPixels(), which rejects a bad size before an Image is made;
 * named() picks a file from the bundle and goes through fromFile(). The pixels are const once
 * inside an Image, so stretchable() can share them and add only its caps, which drawInRect() then
 * uses.
 */
#include "platform/ui/image.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/base/paths.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/screen.h"

namespace korva::ui {
namespace {

// A part of the image's pixels (x, y, w, h in pixels, already inside it).
RgbaImage cut(const RgbaImage& from, int x, int y, int w, int h) {
  RgbaImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (int row = 0; row < h; ++row)
    std::copy_n(from.pixels.begin() + (static_cast<std::ptrdiff_t>(y + row) * from.width + x) * 4,
                w * 4, out.pixels.begin() + static_cast<std::ptrdiff_t>(row) * w * 4);
  return out;
}

}  // namespace

double scaleFromFileName(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) return 2;
  if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) return 3;
  return 1;
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Premultiplied as drawn: the engine's white canvas would put an opaque
  // white box around every picture with transparent edges.
  auto decoded = DecodeImage(bytes.data(), bytes.size(), nullptr, DecodeCanvas::kPremultiplied);
  if (!decoded) return nullptr;
  return fromPixels(std::move(*decoded), scaleFromFileName(path));
}

std::shared_ptr<Image> Image::named(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string base = name;
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
    base.resize(base.size() - 4);
  const int preferred = static_cast<int>(std::clamp(std::round(Screen::main().scale()), 1.0, 3.0));
  std::vector<std::string> candidates;
  auto variant = [&](int s) {
    return s == 1 ? base + ".png" : base + "@" + std::to_string(s) + "x.png";
  };
  candidates.push_back(variant(preferred));
  // With a preferred scale of 2 the order is @2x, @3x, then the plain name.
  for (int s = 3; s >= 1; --s)
    if (s != preferred) candidates.push_back(variant(s));
  const std::filesystem::path folder = paths::bundle();
  for (const auto& file : candidates) {
    const auto path = folder / file;
    // The error_code overload reports a missing file as false instead of throwing. A file that
    // does not decode also just moves the search on to the next candidate.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
      if (auto image = fromFile(path.string())) return image;
  }
  return nullptr;
}

std::shared_ptr<Image> Image::fromPixels(RgbaImage pixels, double scale) {
  if (pixels.width <= 0 || pixels.height <= 0 || scale <= 0 ||
      pixels.pixels.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4)
    return nullptr;
  return std::make_shared<Image>(std::make_shared<const RgbaImage>(std::move(pixels)), scale);
}

std::shared_ptr<Image> Image::fromRgba(const std::uint8_t* data, std::size_t size, int width,
                                       int height, int bytesPerRow, bool hasAlpha, double scale) {
  // The last row needs no padding: 10 × 3 pixels at 48 bytes a row need 48 × 2 + 40 = 136 bytes.
  if (!data || width <= 0 || height <= 0 || bytesPerRow < width * 4 ||
      size < static_cast<std::size_t>(bytesPerRow) * (height - 1) +
                 static_cast<std::size_t>(width) * 4)
    return nullptr;
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* s = data + static_cast<std::size_t>(y) * bytesPerRow + x * 4;
      std::uint8_t* d = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // Without alpha the fourth byte is ignored and the pixel is opaque.
      const int a = hasAlpha ? s[3] : 255;
      // Premultiplied, with 127 added to round to the nearest: 200 at alpha 128 is 25727 / 255, so
      // 100; at alpha 255 it stays 200.
      for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
      d[3] = static_cast<std::uint8_t>(a);
    }
  return fromPixels(std::move(image), scale);
}

std::shared_ptr<Image> Image::crop(const Rect& pixelRect) const {
  const Rect inside =
      pixelRect.standardized().intersection({0, 0, double(pixelWidth()), double(pixelHeight())});
  // Rounds outwards so that partly covered pixels are kept: 1.5 to 3.5 becomes 1 to 4, three
  // pixels wide.
  const int x = static_cast<int>(std::floor(inside.minX())),
            y = static_cast<int>(std::floor(inside.minY()));
  const int w = static_cast<int>(std::ceil(inside.maxX())) - x,
            h = static_cast<int>(std::ceil(inside.maxY())) - y;
  if (w <= 0 || h <= 0) return nullptr;
  return fromPixels(cut(*pixels_, x, y, w, h), scale_);
}

std::shared_ptr<Image> Image::stretchable(int leftCapWidth, int topCapHeight) const {
  auto image = std::make_shared<Image>(pixels_, scale_);
  const Size s = size();
  // Leaves at least one point for the middle: on a width of 20 points a cap of 25 becomes 19, and
  // a negative one becomes 0.
  image->leftCap_ = std::clamp(leftCapWidth, 0, std::max(0, static_cast<int>(s.width) - 1));
  image->topCap_ = std::clamp(topCapHeight, 0, std::max(0, static_cast<int>(s.height) - 1));
  return image;
}

void Image::drawInRect(GraphicsContext& context, const Rect& rect) const {
  if (leftCap_ == 0 && topCap_ == 0) {
    context.drawImage(*pixels_, rect);
    return;
  }
  // Nine patches: the caps keep their size, the one-point middle row and
  // column stretch to fill the rest.
  const int pw = pixelWidth(), ph = pixelHeight();
  const int lx = std::min(pw, static_cast<int>(std::lround(leftCap_ * scale_)));
  const int ty = std::min(ph, static_cast<int>(std::lround(topCap_ * scale_)));
  const int mw = leftCap_ > 0 ? std::min(pw - lx, static_cast<int>(std::lround(scale_))) : pw;
  const int mh = topCap_ > 0 ? std::min(ph - ty, static_cast<int>(std::lround(scale_))) : ph;
  // A 40-pixel width at scale 2 with a left cap of 9 points gives 0, 18, 20, 40. Without a left
  // cap it is 0, 0, 40, 40: the outer columns are empty and the whole width stretches.
  const int xs[4] = {0, leftCap_ > 0 ? lx : 0, leftCap_ > 0 ? lx + mw : pw, pw};
  const int ys[4] = {0, topCap_ > 0 ? ty : 0, topCap_ > 0 ? ty + mh : ph, ph};
  const Rect r = rect.standardized();
  const double left = (xs[1] - xs[0]) / scale_, right = (xs[3] - xs[2]) / scale_;
  const double top = (ys[1] - ys[0]) / scale_, bottom = (ys[3] - ys[2]) / scale_;
  // In a rect from 0 to 100 points those columns land at 0, 9, 90 and 100. In one only 12 points
  // wide the right column would start at 2, over the left one, so max() holds it at 9: the middle
  // vanishes and the right column is squeezed into 3 points.
  const double dx[4] = {r.minX(), r.minX() + left, std::max(r.minX() + left, r.maxX() - right),
                        r.maxX()};
  const double dy[4] = {r.minY(), r.minY() + top, std::max(r.minY() + top, r.maxY() - bottom),
                        r.maxY()};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int w = xs[i + 1] - xs[i], h = ys[j + 1] - ys[j];
      // Drops the patches that a missing cap or a small rect has left empty.
      if (w <= 0 || h <= 0 || dx[i + 1] <= dx[i] || dy[j + 1] <= dy[j]) continue;
      context.drawImage(cut(*pixels_, xs[i], ys[j], w, h),
                        {dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]});
    }
}

}  // namespace korva::ui
