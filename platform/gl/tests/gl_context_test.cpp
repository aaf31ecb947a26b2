/*
 * Draws a known two-colour picture into an offscreen framebuffer and checks what comes back
 * through ReadPixels and through a saved PNG. The tests also move one context from a worker thread
 * to the main thread, and ask for framebuffers that must be refused. Each test makes its own
 * context and makes it current before a framebuffer is expected to succeed.
 */
#include "platform/gl/gl_context.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/graphics/image_codec.h"

namespace {

// Four bytes a pixel, rows packed without padding: with w = 8, pixel (0, 5) starts at byte 4 * (5
// * 8 + 0) = 160.
std::vector<std::uint8_t> Pixel(const std::vector<std::uint8_t>& px, int w, int x, int y) {
  return {px.begin() + 4 * (y * w + x), px.begin() + 4 * (y * w + x) + 4};
}

// Clears red, then paints the top-left quadrant blue through a scissor given in
// GL's bottom-up window coordinates.
void PaintQuadrant(int w, int h) {
  // glClear obeys the scissor, so it has to be off for the red to reach the whole framebuffer.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // For 8x6 this covers columns 0 to 3 and GL rows 3 to 5, which are the top three rows once
  // ReadPixels has flipped them.
  glScissor(0, h / 2, w / 2, h / 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace

TEST(GLContext, ReadBackIsTopRowFirstAndSavesAsPng) {
  std::string error;
  auto context = korva::GLContext::Create(&error);
  ASSERT_TRUE(context) << error;
  ASSERT_TRUE(context->MakeCurrent());
  auto fb = korva::OffscreenFramebuffer::Create(8, 6, &error);
  ASSERT_TRUE(fb) << error;
  PaintQuadrant(8, 6);
  const auto px = fb->ReadPixels();
  ASSERT_EQ(8u * 6 * 4, px.size());
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}), Pixel(px, 8, 0, 0));
  // The bottom-left pixel would be blue if the rows came back unflipped; the top-right one below
  // catches a left-right mix-up.
  EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), Pixel(px, 8, 0, 5));
  EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), Pixel(px, 8, 7, 0));

  const char* home = std::getenv("KORVA_HOME");
  const std::filesystem::path dir = home != nullptr ? home : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "quadrant.png").string();
  ASSERT_TRUE(fb->SavePng(path, &error)) << error;
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(f)),
                                       std::istreambuf_iterator<char>());
  auto image = korva::DecodeImage(file.data(), file.size());
  ASSERT_TRUE(image);
  // Exact equality is fair because both colours are opaque: SavePng and DecodeImage then lose
  // nothing to alpha rounding.
  EXPECT_EQ(px, image->pixels);
  EXPECT_FALSE(fb->SavePng((dir / "no-such-dir" / "x.png").string()));
}

TEST(GLContext, AContextServesWhicheverThreadMakesItCurrent) {
  auto context = korva::GLContext::Create();
  ASSERT_TRUE(context);
  std::vector<std::uint8_t> px;
  std::thread worker([&] {
    // A failure here leaves px empty, which the size check after the join reports on the main
    // thread.
    if (!context->MakeCurrent()) return;
    auto fb = korva::OffscreenFramebuffer::Create(4, 4);
    if (fb) {
      PaintQuadrant(4, 4);
      px = fb->ReadPixels();
    }
    // Dropped before ClearCurrent, while its context is still current, as the framebuffer
    // requires.
    fb.reset();
    korva::GLContext::ClearCurrent();
  });
  worker.join();
  ASSERT_EQ(64u, px.size());
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}), Pixel(px, 4, 1, 1));
  // Back on this thread after the worker let go.
  ASSERT_TRUE(context->MakeCurrent());
  EXPECT_TRUE(korva::OffscreenFramebuffer::Create(2, 2));
}

TEST(GLContext, AFramebufferNeedsACurrentContextAndASaneSize) {
  // Unbinds what an earlier test may have left current on this thread, so that the first Create
  // really has no context.
  korva::GLContext::ClearCurrent();
  std::string error;
  EXPECT_FALSE(korva::OffscreenFramebuffer::Create(4, 4, &error));
  EXPECT_FALSE(error.empty());
  auto context = korva::GLContext::Create();
  ASSERT_TRUE(context && context->MakeCurrent());
  EXPECT_FALSE(korva::OffscreenFramebuffer::Create(0, 4));
  EXPECT_FALSE(korva::OffscreenFramebuffer::Create(4, 1 << 20));
}
