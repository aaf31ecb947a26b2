#include "engine/gfx/texture.h"

#include <vector>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "gl_test_support.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

class TextureTest : public gfx_test::GLTest {
 protected:
  void SetUp() override {
    // 66 pixels put the texel centres of a 2 x 2 texture on pixel centres.
    MakeSurface(66, 66);
    view_.VQGLInit(nullptr);
    glViewport(0, 0, 66, 66);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    view_.VGQLUnInit();
    GLTest::TearDown();
  }
  // A quad over the whole surface in clip space (identity matrices).
  void DrawFullScreen(unsigned texture, float alpha, unsigned colour) {
    const _VPointF3 pos[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    const _VPointF2 tex[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    DrawTextrue(&view_, texture, pos, tex, 4, alpha, colour);
  }
  CVQGL view_;
};

}  // namespace

TEST_F(TextureTest, DrawnTextureReadsBackWithItsTopRowOnTop) {
  // 2 x 2 RGBA: red, green on the first row; blue, white on the second.
  const std::vector<std::uint8_t> px = {255, 0, 0,   255, 0,   255, 0,   255,
                                        0,   0, 255, 255, 255, 255, 255, 255};
  unsigned name = 123;
  ASSERT_NE(0u, CreateTextrue(name, 2, 2, 32, px.data()));
  ASSERT_NE(0u, name);
  glBindTexture(GL_TEXTURE_2D, name);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(GL_LINEAR, filter);
  DrawFullScreen(name, 1, 0);
  EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), PixelAt(16, 16));
  EXPECT_EQ((std::vector<std::uint8_t>{0, 255, 0, 255}), PixelAt(49, 16));
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}), PixelAt(16, 49));
  EXPECT_EQ((std::vector<std::uint8_t>{255, 255, 255, 255}), PixelAt(49, 49));
  ReleaseTextrue(name);
  EXPECT_EQ(0u, name);
  EXPECT_EQ(GL_FALSE, glIsTexture(123));
}

TEST_F(TextureTest, EveryDepthUploadsItsFormatAndOthersLeaveAnEmptyTexture) {
  const std::vector<std::uint8_t> white(4 * 4, 0xFF);
  for (unsigned bits : {16u, 24u, 32u, 8u}) {
    unsigned name = 0;
    ASSERT_NE(0u, CreateTextrue(name, 1, 1, bits, white.data())) << bits;
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError()) << bits;
    glClear(GL_COLOR_BUFFER_BIT);
    DrawFullScreen(name, 1, 0);
    // An image-less texture samples as black in GL ES.
    const std::uint8_t expected = bits == 8 ? 0 : 255;
    EXPECT_EQ((std::vector<std::uint8_t>{expected, expected, expected, 255}), PixelAt(32, 32))
        << bits;
    ReleaseTextrue(name);
  }
  unsigned name = 9;
  EXPECT_EQ(0u, CreateTextrue(name, 1, 1, 32, nullptr));
  EXPECT_EQ(0u, name);
  name = 0;
  ReleaseTextrue(name);
  EXPECT_EQ(0u, name);
}

TEST_F(TextureTest, StaleGLErrorsDoNotFailTheNextTexture) {
  glEnable(0xFFFF);  // leaves GL_INVALID_ENUM pending
  const std::uint8_t px[4] = {1, 2, 3, 4};
  unsigned name = 0;
  EXPECT_NE(0u, CreateTextrue(name, GL_RGBA, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px));
  ReleaseTextrue(name);
}

TEST_F(TextureTest, TintIsTheColourOrWhiteWithTheGivenAlpha) {
  const std::vector<std::uint8_t> white(4, 0xFF);
  unsigned name = 0;
  CreateTextrue(name, 1, 1, 32, white.data());
  // Colour 0: white at half opacity over black.
  DrawFullScreen(name, 0.5f, 0);
  auto px = PixelAt(32, 32);
  EXPECT_NEAR(128, px[0], 1);
  EXPECT_NEAR(128, px[2], 1);
  // Blue with alpha byte 128: the alpha argument is ignored.
  glClear(GL_COLOR_BUFFER_BIT);
  DrawFullScreen(name, 1.0f, 0x80FF0000u);
  px = PixelAt(32, 32);
  EXPECT_EQ(0, px[0]);
  EXPECT_EQ(0, px[1]);
  EXPECT_NEAR(128, px[2], 1);
  EXPECT_EQ(GL_FALSE, glIsEnabled(GL_BLEND));
  EXPECT_EQ(GL_FALSE, glIsEnabled(GL_DEPTH_TEST));
  // Nothing for a zero or foreign name, null arrays or no vertices.
  glClear(GL_COLOR_BUFFER_BIT);
  DrawFullScreen(0, 1, 0);
  DrawFullScreen(name + 1000, 1, 0);
  const _VPointF3 pos[1] = {{0, 0, 0}};
  DrawTextrue(&view_, name, pos, nullptr, 1, 1, 0);
  DrawTextrue(&view_, name, pos, reinterpret_cast<const _VPointF2*>(pos), 0, 1, 0);
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 255}), PixelAt(32, 32));
  ReleaseTextrue(name);
}

TEST_F(TextureTest, MipmappedTexturesUseTrilinearFiltering) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 0x80);
  unsigned name = 0;
  ASSERT_NE(0u, CreateMipMapTextrue(name, GL_RGBA, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data()));
  glBindTexture(GL_TEXTURE_2D, name);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  EXPECT_EQ(GL_LINEAR_MIPMAP_LINEAR, filter);
  ReleaseTextrue(name);

  // A stacked chain for width 4 and height 8: 4x4 from rows 0..3, 2x2 from
  // rows 4..5, 1x1 from row 6. Each level is a flat grey of its own, so the
  // level GL samples when the quad is drawn tiny shows which rows it took.
  std::vector<std::uint8_t> chain(4 * 8 * 4, 0);
  auto fillRows = [&](int first, int count, int width, std::uint8_t v) {
    for (int r = first; r < first + count; ++r)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) chain[(r * 4 + x) * 4 + c] = v;
    for (int r = first; r < first + count; ++r)
      for (int x = 0; x < width; ++x) chain[(r * 4 + x) * 4 + 3] = 255;
  };
  fillRows(0, 4, 4, 40);
  fillRows(4, 2, 2, 120);
  fillRows(6, 1, 1, 200);
  ASSERT_NE(0u, CreateMipMapTextrue(name, 4, 8, 32, chain.data()));
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  // Drawn into one pixel the sampler picks the smallest level.
  glViewport(0, 0, 1, 1);
  DrawFullScreen(name, 1, 0);
  EXPECT_NEAR(200, PixelAt(0, 65)[0], 2);
  // Drawn 4 pixels wide it picks level 0.
  glViewport(0, 0, 4, 4);
  DrawFullScreen(name, 1, 0);
  EXPECT_NEAR(40, PixelAt(1, 63)[0], 2);
  ReleaseTextrue(name);

  name = 5;
  EXPECT_EQ(0u, CreateMipMapTextrue(name, 4, 8, 32, nullptr));
  EXPECT_EQ(0u, name);
}
