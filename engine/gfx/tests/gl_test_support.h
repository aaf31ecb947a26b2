// A headless GL ES 2 context shared by the GL tests of this program, made
// current on the test thread, and an offscreen framebuffer per test.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_context.h"

namespace gfx_test {

inline korva::GLContext* SharedContext() {
  static std::unique_ptr<korva::GLContext> context = korva::GLContext::Create();
  return context.get();
}

class GLTest : public ::testing::Test {
 protected:
  void MakeSurface(int width, int height) {
    korva::GLContext* context = SharedContext();
    ASSERT_NE(nullptr, context);
    ASSERT_TRUE(context->MakeCurrent());
    std::string error;
    framebuffer_ = korva::OffscreenFramebuffer::Create(width, height, &error);
    ASSERT_NE(nullptr, framebuffer_) << error;
    // The context is shared: a test that set up a map view before this one
    // left the scissor test on with that view's box.
    glDisable(GL_SCISSOR_TEST);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override { framebuffer_.reset(); }

  // RGBA of the screen pixel (x, y), origin top-left.
  std::vector<std::uint8_t> PixelAt(int x, int y) {
    const std::vector<std::uint8_t> px = framebuffer_->ReadPixels();
    const std::size_t i = (static_cast<std::size_t>(y) * framebuffer_->width() + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }

  std::unique_ptr<korva::OffscreenFramebuffer> framebuffer_;
};

}  // namespace gfx_test
