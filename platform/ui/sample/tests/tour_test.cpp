// The tour script over the sample screens, headless: every step passes, and
// its screenshots show what the screens should (colours sampled within ±2;
// no golden images, since fonts and Cairo builds vary).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/paths.h"
#include "platform/graphics/image_codec.h"
#include "platform/ui/driver/driver.h"
#include "platform/ui/driver/script.h"
#include "platform/ui/sample/sample_app.h"

namespace korva::ui {
namespace {

using Rgba = std::array<int, 4>;

std::optional<RgbaImage> readPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string data = bytes.str();
  return DecodeImage(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// The pixel under a point (screen scale 2).
Rgba at(const RgbaImage& image, double x, double y) {
  const int px = static_cast<int>(x * 2), py = static_cast<int>(y * 2);
  const std::size_t i = (static_cast<std::size_t>(py) * image.width + px) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

::testing::AssertionResult near(const Rgba& got, const Rgba& want) {
  for (int c = 0; c < 4; ++c)
    if (std::abs(got[c] - want[c]) > 2)
      return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2]
                                           << ", " << got[3] << "), want (" << want[0] << ", "
                                           << want[1] << ", " << want[2] << ", " << want[3] << ")";
  return ::testing::AssertionSuccess();
}

TEST(TourTest, TheTourPassesAndItsScreenshotsShowTheScreens) {
  const char* source = std::getenv("KORVA_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  auto script = driver::loadScript(std::string(source) + "/platform/ui/sample/tour.script");
  ASSERT_TRUE(script) << script.error();
  const auto shots = paths::caches() / "tour";
  std::filesystem::remove_all(shots);
  driver::ScriptOptions options;
  options.screenshots = shots.string();

  std::ostringstream report;
  {
    driver::Driver d;
    ASSERT_TRUE(d.launch(sample::makeSampleApplication()));
    ASSERT_EQ(driver::runScript(d, *script, options, report), 0) << report.str();
  }

  auto gl = readPng(shots / "gl.png");
  ASSERT_TRUE(gl);
  const auto c = sample::kGLClearColour;
  const Rgba glColour{static_cast<int>(c.r * 255 + 0.5), static_cast<int>(c.g * 255 + 0.5),
                      static_cast<int>(c.b * 255 + 0.5), 255};
  EXPECT_TRUE(near(at(*gl, 20, sample::kContentTop + 20), glColour));
  EXPECT_TRUE(near(at(*gl, 20, sample::kContentTop + sample::kGLHeight + 4), {255, 255, 255, 255}));

  // The first alert: the screen dimmed by 40 % black, the box light grey.
  auto alert = readPng(shots / "alert.png");
  ASSERT_TRUE(alert);
  EXPECT_TRUE(near(at(*alert, 20, 333), {153, 153, 153, 255}));
  EXPECT_TRUE(near(at(*alert, 58, 333), {250, 250, 250, 255}));
  EXPECT_TRUE(near(at(*alert, 46, 333), {153, 153, 153, 255}));

  // The picker row, 216 points from the bottom of the Interval row, fully
  // faded in; the date row below it is white.
  auto picker = readPng(shots / "picker.png");
  ASSERT_TRUE(picker);
  const double top = sample::kContentTop + 6 * 44;
  EXPECT_TRUE(near(at(*picker, 2, top + 1), {240, 240, 245, 255}));
  EXPECT_TRUE(near(at(*picker, 2, top + 215), {240, 240, 245, 255}));
  EXPECT_TRUE(near(at(*picker, 2, top + 217), {255, 255, 255, 255}));

  // The banner over the top of the GL screen.
  auto banner = readPng(shots / "banner.png");
  ASSERT_TRUE(banner);
  EXPECT_TRUE(near(at(*banner, 12, 40), {245, 245, 245, 255}));
}

}  // namespace
}  // namespace korva::ui
