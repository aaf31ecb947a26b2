// The render runner itself: what counts as a differing pixel, what a failing
// case leaves beside it, and the update flag.
#include "engine/gfx/render_test/render_runner.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gl_test_support.h"

namespace fs = std::filesystem;
using korva::RgbaImage;
using korva::render_test::RenderCase;

namespace {

// Pixels are packed RGBA without row padding, so pixel i starts at byte 4 * i; alpha is always
// 255.
RgbaImage Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{w, h, {}};
  for (int i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  return image;
}

// Clears to the case's "colour r g b" parameter.
bool DrawClear(const RenderCase& c, std::string* error) {
  int r = 0, g = 0, b = 0;
  const auto it = c.parameters.find("colour");
  if (it == c.parameters.end() || std::sscanf(it->second.c_str(), "%d %d %d", &r, &g, &b) != 3) {
    *error = "no colour";
    // The text set in error reaches the caller through runCase's outcome message, which the last
    // check of the changed-expectation test searches.
    return false;
  }
  // Dividing by 255 lets an 8-bit framebuffer give the same numbers back: 128 becomes 128 / 255
  // and is read as 128 again.
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  return true;
}

// Gives each test an empty case directory of its own, named after the test. The 4 x 4 surface only
// supplies a GL context; a case is drawn at the size in its description, such as 16 x 8.
class RenderRunnerTest : public gfx_test::GLTest {
 protected:
  void SetUp() override {
    MakeSurface(4, 4);
    const char* home = std::getenv("KORVA_HOME");
    dir_ = fs::path(home != nullptr ? home : fs::temp_directory_path().string()) /
           ("render-case-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // An expected.png left by an earlier run would break the check that a case without an
    // expectation fails.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The temporary stream closes at the end of the statement, so the file is complete before
  // loadCase reads it; each call replaces the previous text.
  void WriteCase(const std::string& text) { std::ofstream(dir_ / "case.txt") << text; }
  fs::path dir_;
};

TEST_F(RenderRunnerTest, PixelsDifferOnlyBeyondTheColourThreshold) {
  const RgbaImage base = Solid(2, 2, 100, 100, 100);
  // With threshold 8, channels of 108 and 92 against 100 are off by exactly 8 and still match,
  // while 109 is off by 9 and makes all 4 pixels differ, though only red changed.
  struct Case {
    RgbaImage actual;
    int threshold;
    int differing;
    double share;
  } cases[] = {
      {Solid(2, 2, 100, 100, 100), 0, 0, 0},
      {Solid(2, 2, 108, 100, 92), 8, 0, 0},
      {Solid(2, 2, 109, 100, 100), 8, 4, 1},
      {Solid(3, 2, 100, 100, 100), 255, 4, 1},  // another size differs wholly
  };
  for (const Case& c : cases) {
    const auto result = korva::render_test::comparePixels(c.actual, base, c.threshold);
    EXPECT_EQ(result.differing, c.differing) << c.threshold;
    EXPECT_DOUBLE_EQ(result.share, c.share);
  }
  RgbaImage one = base;
  // Byte 13 is channel 1 of pixel 3, so one pixel of four differs and the share is 0.25.
  one.pixels[4 * 3 + 1] = 0;  // the last pixel's green
  EXPECT_DOUBLE_EQ(korva::render_test::comparePixels(one, base, 8).share, 0.25);
}

TEST_F(RenderRunnerTest, CaseDescriptionsAreCheckedAndKeepTheSceneParameters) {
  WriteCase(
      "# comment\nscene clear\nsize 6 4\ncolour-threshold 2\nallowed-share 0.5\ncolour 1 2 3\n");
  std::string error;
  auto c = korva::render_test::loadCase(dir_, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->scene, "clear");
  EXPECT_EQ(c->width, 6);
  EXPECT_EQ(c->colourThreshold, 2);
  EXPECT_DOUBLE_EQ(c->allowedShare, 0.5);
  // A key that is not a setting of the runner, here colour, is kept as a scene parameter with the
  // rest of its line as the value.
  EXPECT_EQ(c->parameters.at("colour"), "1 2 3");

  // In order: no size, a zero width, an allowed share above 1, and no scene.
  for (const char* bad : {"scene clear\n", "scene clear\nsize 0 4\n",
                          "scene clear\nsize 4 4\nallowed-share 2\n", "size 4 4\n"}) {
    WriteCase(bad);
    EXPECT_FALSE(korva::render_test::loadCase(dir_, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(korva::render_test::loadCase(dir_ / "missing", &error));
}

TEST_F(RenderRunnerTest, AChangedExpectationFailsAndLeavesActualAndDiffImages) {
  WriteCase("scene clear\nsize 16 8\ncolour-threshold 4\nallowed-share 0.1\ncolour 0 128 255\n");
  std::string error;
  auto c = korva::render_test::loadCase(dir_, &error);
  ASSERT_TRUE(c) << error;

  // No expectation yet: fails; the update flag writes one and passes.
  EXPECT_FALSE(korva::render_test::runCase(*c, DrawClear, false).passed);
  auto outcome = korva::render_test::runCase(*c, DrawClear, true);
  ASSERT_TRUE(outcome.passed && outcome.updated) << outcome.message;
  EXPECT_FALSE(fs::exists(dir_ / "actual.png")) << "an update clears the last failure's images";
  outcome = korva::render_test::runCase(*c, DrawClear, false);
  EXPECT_TRUE(outcome.passed) << outcome.message;

  // A deliberately changed expectation: a quarter of the pixels another colour.
  auto expected = korva::render_test::readPng(dir_ / "expected.png", &error);
  ASSERT_TRUE(expected) << error;
  // Changes red from 0 to 200 in rows 0 to 3 and columns 0 to 7: 4 * 8 = 32 of the 128 pixels, a
  // share of 0.25 against the allowed 0.1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) expected->pixels[(y * 16 + x) * 4] = 200;
  ASSERT_TRUE(
      korva::WritePngFile((dir_ / "expected.png").string(), expected->pixels.data(), 16, 8));
  outcome = korva::render_test::runCase(*c, DrawClear, false);
  EXPECT_FALSE(outcome.passed);
  EXPECT_EQ(outcome.comparison.differing, 32);
  EXPECT_NE(outcome.message.find("diff.png"), std::string::npos) << outcome.message;

  auto actual = korva::render_test::readPng(dir_ / "actual.png", &error);
  ASSERT_TRUE(actual) << error;
  EXPECT_EQ(actual->pixels[0], 0);
  EXPECT_EQ(actual->pixels[1], 128);
  auto diff = korva::render_test::readPng(dir_ / "diff.png", &error);
  ASSERT_TRUE(diff) << error;
  // Differing pixels are pure red in the diff image, so their count must equal the comparison's
  // 32.
  int red = 0;
  for (std::size_t i = 0; i < diff->pixels.size(); i += 4)
    red += diff->pixels[i] == 255 && diff->pixels[i + 1] == 0 && diff->pixels[i + 2] == 0;
  EXPECT_EQ(red, 32);
  // Column 15 of row 7 is the last pixel, outside the changed block.
  EXPECT_EQ(diff->pixels[(7 * 16 + 15) * 4 + 1], diff->pixels[(7 * 16 + 15) * 4])
      << "unchanged pixels are grey";

  // Within the allowed share the same change passes.
  c->allowedShare = 0.25;
  // The share is 32 / 128, exactly the allowed 0.25, so the limit is inclusive.
  EXPECT_TRUE(korva::render_test::runCase(*c, DrawClear, false).passed);
  // A scene that cannot draw fails with its reason.
  c->parameters.erase("colour");
  // The stored expectation is still there, so this failure can only come from DrawClear returning
  // false.
  outcome = korva::render_test::runCase(*c, DrawClear, false);
  EXPECT_FALSE(outcome.passed);
  EXPECT_NE(outcome.message.find("no colour"), std::string::npos);
}

}  // namespace
