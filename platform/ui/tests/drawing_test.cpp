/*
 * Checks image loading, drawing and label fitting, mostly by reading single pixels back. Small
 * pictures are built in memory or written as PNG files, drawn through a renderer or into a raw
 * byte buffer, and compared at chosen points. Pixel values are premultiplied by alpha, and most
 * comparisons allow a small tolerance. The named-image test sets the scale of the shared main
 * screen, while each renderer is given its own scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "platform/base/paths.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using testing::near;
using testing::pixelAt;
using testing::Rgba;

// Stores the colour bytes as given, rows without padding, so a translucent colour has to be passed
// already premultiplied.
RgbaImage solid(int w, int h, Rgba colour) {
  RgbaImage image;
  image.width = w, image.height = h;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 4; ++c) image.pixels.push_back(static_cast<std::uint8_t>(colour[c]));
  return image;
}

// Writes into the bundle directory, where Image::named finds the file by its name. A failed write
// is reported but does not stop the test; the path is returned either way.
std::filesystem::path writePng(const std::string& name, const RgbaImage& image) {
  const auto path = paths::bundle() / name;
  std::filesystem::create_directories(path.parent_path());
  EXPECT_TRUE(WritePngFile(path.string(), image.pixels.data(), image.width, image.height));
  return path;
}

TEST(Images, ScaleComesFromTheNameAndNamedImagesFollowTheScreen) {
  // 64 × 48 pixels at @2x make 32 × 24 points.
  const auto path = writePng("pin@2x.png", solid(64, 48, {255, 0, 0, 255}));
  auto image = Image::fromFile(path.string());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (Size{32, 24}));
  EXPECT_EQ(image->pixelWidth(), 64);
  writePng("pin.png", solid(32, 24, {0, 255, 0, 255}));
  // The three files describe the same 32 × 24 points (96 / 3 = 32, 72 / 3 = 24), so only the scale
  // may differ between the rounds below.
  writePng("pin@3x.png", solid(96, 72, {0, 0, 255, 255}));
  for (double scale : {1.0, 2.0, 3.0}) {
    Screen::main().setScale(scale);
    auto named = Image::named("pin");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->scale(), scale);
    EXPECT_EQ(named->size(), (Size{32, 24}));
  }
  EXPECT_FALSE(Image::named("missing"));
  EXPECT_FALSE(Image::fromFile((paths::bundle() / "nothing.png").string()));
}

// A pin from a file drawn over a coloured map: the colour stays around it
// and shows through its half-transparent edge.
TEST(Images, TransparentPixelsOfAFileLeaveWhatIsUnderThem) {
  RgbaImage pin = solid(4, 1, {0, 0, 0, 0});
  const std::uint8_t inside[] = {255, 0, 0, 255, 128, 0, 0, 128};  // red, half red
  // Skips the first 4 bytes, so pixels 1 and 2 are coloured while 0 and 3 stay clear.
  std::copy(std::begin(inside), std::end(inside), pin.pixels.begin() + 4);
  auto image = Image::fromFile(writePng("edged-pin.png", pin).string());
  ASSERT_TRUE(image);
  EXPECT_TRUE(near(pixelAt(*image->pixels(), 0, 0), {0, 0, 0, 0}));
  ImageRenderer renderer({4, 1}, 1);
  renderer.context()->fillRect({0, 0, 4, 1}, Color{0.2, 0.6, 0.2, 1});
  image->drawInRect(*renderer.context(), {0, 0, 4, 1});
  const auto drawn = renderer.finish();
  const RgbaImage& map = *drawn->pixels();
  EXPECT_TRUE(near(pixelAt(map, 0, 0), {51, 153, 51, 255}));
  EXPECT_TRUE(near(pixelAt(map, 1, 0), {255, 0, 0, 255}));
  // Premultiplied source over the map (51, 153, 51): red 128 + 51 × 127/255 ≈ 153, green 153 ×
  // 127/255 ≈ 76, blue 51 × 127/255 ≈ 25.
  EXPECT_TRUE(near(pixelAt(map, 2, 0), {153, 76, 25, 255}));
  EXPECT_TRUE(near(pixelAt(map, 3, 0), {51, 153, 51, 255}));
}

TEST(Images, RawPixelsWithAndWithoutAlphaAndCropping) {
  // Each row is 12 bytes: two pixels of 4 and 4 bytes of padding, which must not be read as a
  // pixel.
  const std::uint8_t rows[] = {255, 0,   0, 128, 0, 0, 255, 7, 0, 0, 0, 0,  // padded row
                               0,   255, 0, 255, 9, 9, 9,   0, 0, 0, 0, 0};
  auto alpha = Image::fromRgba(rows, sizeof rows, 2, 2, 12, true);
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(near(pixelAt(*alpha->pixels(), 0, 0), {128, 0, 0, 128}));  // premultiplied
  auto opaque = Image::fromRgba(rows, sizeof rows, 2, 2, 12, false);
  // Without alpha the fourth byte, here 7, is ignored and the pixel becomes opaque.
  EXPECT_TRUE(near(pixelAt(*opaque->pixels(), 1, 0), {0, 0, 255, 255}));
  // The last pixel ends at byte 12 + 8 = 20, so 19 bytes cut it short.
  EXPECT_FALSE(Image::fromRgba(rows, 19, 2, 2, 12, true));  // rows do not fit
  // The crop is clipped to the image: 5 × 5 from (1, 1) leaves one pixel. A crop wholly outside
  // gives null, as checked at the end.
  auto cropped = opaque->crop({1, 1, 5, 5});
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->pixelWidth(), 1);
  EXPECT_TRUE(near(pixelAt(*cropped->pixels(), 0, 0), {9, 9, 9, 255}));
  EXPECT_FALSE(opaque->crop({5, 5, 1, 1}));
}

TEST(Drawing, AWorkerDrawsALargeImageIntoABitmapInRgbaOrder) {
  std::vector<std::uint8_t> tile(256 * 256 * 4, 0);
  // The join below has to come before the reads of tile, which the worker fills by reference.
  // ASSERT_TRUE in the lambda leaves only the lambda; the tile would then stay zero and fail the
  // colour checks.
  std::thread([&] {
    auto big = Image::fromPixels(solid(512, 512, {0, 0, 255, 255}));
    auto context = GraphicsContext::createForPixels(tile.data(), 256, 256);
    ASSERT_TRUE(context);
    context->drawImage(*big, {0, 0, 256, 256});
  }).join();
  // Blue tells the byte order apart: in BGRA order the first byte would be 255 instead of the
  // third.
  EXPECT_EQ((Rgba{tile[0], tile[1], tile[2], tile[3]}), (Rgba{0, 0, 255, 255}));
  // The last pixel shows that the scaled image reaches the far corner too.
  const std::size_t last = tile.size() - 4;
  EXPECT_EQ((Rgba{tile[last], tile[last + 1], tile[last + 2], tile[last + 3]}),
            (Rgba{0, 0, 255, 255}));
}

TEST(Drawing, StretchableImagesKeepTheirCaps) {
  // 5 × 5 points: a red left cap of 2, a green middle column, blue to the right.
  RgbaImage pixels = solid(5, 5, {0, 0, 255, 255});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) {
      const Rgba c = x < 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
      for (int k = 0; k < 4; ++k)
        pixels.pixels[(y * 5 + x) * 4 + k] = static_cast<std::uint8_t>(c[k]);
    }
  // One column after the left cap stretches, which leaves 5 − 2 − 1 = 2 for the right cap. Drawn
  // 40 wide, green covers x from 2 to 38, so pixel 38 is the first blue one.
  auto image = Image::fromPixels(pixels)->stretchable(2, 2);
  ImageRenderer renderer({40, 5}, 1);
  ASSERT_TRUE(renderer.context());
  image->drawInRect(*renderer.context(), {0, 0, 40, 5});
  auto out = renderer.finish();
  const RgbaImage& p = *out->pixels();
  EXPECT_TRUE(near(pixelAt(p, 1, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(p, 20, 2), {0, 255, 0, 255}));  // the middle stretched
  EXPECT_TRUE(near(pixelAt(p, 38, 2), {0, 0, 255, 255}));  // the right cap kept
}

TEST(Drawing, FillRulesDashesAndScaledContexts) {
  ImageRenderer renderer({40, 40}, 2);
  EXPECT_EQ(renderer.context()->size(), (Size{40, 40}));
  auto& c = *renderer.context();
  // A five-pointed star: its centre is inside under non-zero, outside under even-odd.
  auto star = [&](double cx) {
    c.beginPath();
    for (int i = 0; i < 5; ++i) {
      // Steps of 144° join every second tip, so the edges cross and wind twice around the centre:
      // 2 is non-zero, but even.
      const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
      const Point p{cx + 8 * std::cos(a), 10 + 8 * std::sin(a)};
      i == 0 ? c.moveTo(p) : c.addLineTo(p);
    }
    c.closePath();
  };
  star(10);
  c.fillPath({1, 0, 0, 1}, FillRule::kNonZero);
  star(30);
  c.fillPath({1, 0, 0, 1}, FillRule::kEvenOdd);
  c.beginPath();
  c.moveTo({0, 30});
  c.addLineTo({40, 30});
  StrokeStyle dash;
  dash.width = 2;
  // 4 on and 2 off repeat every 6 points: 2 is in the first dash, 5 in the gap, 7 in the dash from
  // 6 to 10. The line covers y from 29 to 31, so pixel row 60 is inside it.
  dash.dash = {4, 2};
  c.strokePath({0, 0, 1, 1}, dash);
  auto image = renderer.finish();
  const RgbaImage& p = *image->pixels();
  EXPECT_EQ(p.width, 80);  // 40 points at scale 2
  // Pixels (20, 20) and (60, 20) are the star centres (10, 10) and (30, 10) at scale 2.
  EXPECT_TRUE(near(pixelAt(p, 20, 20), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(p, 60, 20), {0, 0, 0, 0}));
  EXPECT_TRUE(near(pixelAt(p, 2 * 2, 60), {0, 0, 255, 255}));  // 2 pt: on
  EXPECT_TRUE(near(pixelAt(p, 5 * 2, 60), {0, 0, 0, 0}));      // 5 pt: off
  EXPECT_TRUE(near(pixelAt(p, 7 * 2, 60), {0, 0, 255, 255}));  // 7 pt: on again
}

TEST(Labels, ShrinkToFitButNeverBelowTheMinimum) {
  auto label = std::make_shared<Label>(Rect{0, 0, 40, 12});
  label->setFont(systemFont(9));
  label->setAdjustsFontSizeToFitWidth(true);
  label->setMinimumFontSize(7);
  label->setText("10 公里");
  EXPECT_EQ(label->effectiveFontSize(), 9);
  label->setText("10000 公里 以上");
  EXPECT_LT(label->effectiveFontSize(), 9);
  EXPECT_GE(label->effectiveFontSize(), 7);
  // Twenty full-width characters cannot fit 40 points even at size 7, so the size stops at the
  // minimum.
  label->setText("一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(label->effectiveFontSize(), 7);
  // Wrapped text grows with its lines.
  auto wrapped = std::make_shared<Label>(Rect{0, 0, 60, 0});
  // Zero means no limit on the number of lines.
  wrapped->setNumberOfLines(0);
  wrapped->setText("一二三四五六七八九十一二三四五六七八九十");
  // 1000 points hold the whole text on one line, which gives the height to compare with.
  const Size one = wrapped->sizeThatFits({1000, 0});
  const Size many = wrapped->sizeThatFits({60, 0});
  EXPECT_GT(many.height, one.height * 2);
  EXPECT_LE(many.width, 60);
}

}  // namespace
}  // namespace korva::ui
