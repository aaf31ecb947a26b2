// Renders a small map scene the way a frame is drawn (camera from the map
// status, filled geometry, a per-vertex coloured shape, a text label in pixel
// mode), compares it with the stored image of its render case and keeps it as
// a PNG artifact under the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CPngTranslate.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_object.h"
#include "engine/gfx/render_test/render_runner.h"
#include "engine/gfx/text_image.h"
#include "engine/gfx/texture.h"
#include "gl_test_support.h"
#include "platform/graphics/image_codec.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

class SceneTest : public gfx_test::GLTest {};

void FillPolygon(CVQGL& view, const std::vector<float>& xyz, float r, float g, float b) {
  CQGLProgram* p = view.m_pGLProgramCache->GetGLProgram(0);
  p->Use();
  p->UpdateMVPUniform();
  p->UpdateColorUniform(r, g, b, 1);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, xyz.data());
  glDrawArrays(GL_TRIANGLE_FAN, 0, static_cast<GLsizei>(xyz.size() / 3));
  glDisableVertexAttribArray(0);
}

CVString ToCVString(const std::string& s) {
  CVString out;
  for (char c : s) out += static_cast<unsigned short>(static_cast<unsigned char>(c));
  return out;
}

// The map-scene case: draws into the framebuffer bound by the runner.
bool DrawMapScene(const korva::render_test::RenderCase& c, std::string* error) {
  const int w = c.width, h = c.height;
  CVQGL::SetDpiScale(1.0f);
  CVQGL view;
  view.VQGLInit(nullptr);
  view.VQGLResize(w, h);
  _VPointF2 offset{0, 0};
  view.SaveMatrix(offset, w, h, -30, 15, 1, 0, 0);
  int context = 1;
  view.RenderThread(&context);

  // The map is drawn tilted and turned, as the drawing code does with the stack.
  view.m_pMatrixStack->qglPushMatrix();
  view.m_pMatrixStack->qglRotatef(-30, 1, 0, 0);
  view.m_pMatrixStack->qglRotatef(15, 0, 0, 1);
  FillPolygon(view, {-400, -40, 0, 400, -40, 0, 400, 40, 0, -400, 40, 0}, 1.0f, 0.85f,
              0.4f);  // road
  FillPolygon(view, {-120, 60, 0, -20, 60, 0, -20, 140, 0, -120, 140, 0}, 0.6f, 0.8f,
              0.6f);  // park
  const float tri[] = {40, 60, 0, 140, 60, 0, 90, 150, 0};
  const float colours[] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1};
  CQGLProgram* shaded = view.m_pGLProgramCache->GetGLProgram(1);
  shaded->Use();
  shaded->UpdateMVPUniform();
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, tri);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, colours);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisableVertexAttribArray(1);
  glDisableVertexAttribArray(0);
  view.m_pMatrixStack->qglPopMatrix();

  // A haloed label, screen-aligned at the centre.
  const std::u16string label = u"中山路 Zhongshan Rd";
  unsigned raw = 0, tw = 0, th = 0, iw = 0, ih = 0;
  if (CreateFontTextrue(raw, reinterpret_cast<const unsigned short*>(label.c_str()), 18, 0, tw, th,
                        iw, ih, 0xFF202020, 0xFFFFFFFF, 0, 4) == 0) {
    *error = "the label texture was not made";
    return false;
  }
  const CVGLName texture = AdoptGLName(CVGLNameKind::texture, raw);
  view.Enter2D();
  const float x0 = -static_cast<float>(tw) / 2, y0 = static_cast<float>(th) / 2;
  const float x1 = x0 + static_cast<float>(iw), y1 = y0 - static_cast<float>(ih);
  const _VPointF3 quad[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
  const _VPointF2 tex[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  DrawTextrue(&view, texture.get(), quad, tex, 4, 1.0f, 0);
  view.Exit2D();
  view.VGQLUnInit();
  return true;
}

}  // namespace

TEST_F(SceneTest, ASmallMapSceneMatchesItsStoredImage) {
  MakeSurface(8, 8);
  std::string error;
  auto c = korva::render_test::loadCase(std::filesystem::path(KORVA_GFX_RENDER_CASES) / "map-scene",
                                        &error);
  ASSERT_TRUE(c) << error;
  const auto outcome =
      korva::render_test::runCase(*c, DrawMapScene, korva::render_test::updateRequested());
  EXPECT_TRUE(outcome.passed) << outcome.message;
}

TEST_F(SceneTest, ASmallMapSceneRendersToAPngArtifact) {
  const int w = 320, h = 240;
  MakeSurface(w, h);
  korva::render_test::RenderCase c;
  c.width = w;
  c.height = h;
  std::string error;
  ASSERT_TRUE(DrawMapScene(c, &error)) << error;

  // The artifact, written the way the engine saves a read-back frame.
  std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  const std::filesystem::path dir = KORVA_GFX_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "map_scene.png";
  CVString path = ToCVString(file.string());
  ASSERT_EQ(1, SaveBufferBmp2Png(reinterpret_cast<const char*>(bottomUp.data()), w, h, 32, path));

  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto image = korva::DecodeImage(bytes.data(), bytes.size());
  ASSERT_TRUE(image);
  // The file shows the screen as it is, top row first (opaque pixels compared:
  // blending leaves the label's alpha below 255, which a PNG cannot keep exact).
  const std::vector<std::uint8_t> screen = framebuffer_->ReadPixels();
  ASSERT_EQ(screen.size(), image->pixels.size());
  for (std::size_t i = 0; i < screen.size(); i += 4) {
    if (screen[i + 3] == 255) {
      ASSERT_TRUE(std::equal(&screen[i], &screen[i + 4], &image->pixels[i])) << "pixel " << i / 4;
    }
  }
  // Background in a corner; dark glyphs and their white halo over the road.
  EXPECT_EQ((std::vector<std::uint8_t>{245, 242, 240, 255}), PixelAt(2, 2));
  int dark = 0, white = 0;
  for (int y = h / 2 - 8; y < h / 2 + 8; ++y)
    for (int x = w / 2 - 60; x < w / 2 + 60; ++x) {
      const std::uint8_t* p = &screen[(static_cast<std::size_t>(y) * w + x) * 4];
      dark += p[0] < 80 && p[1] < 80 && p[2] < 80;
      white += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
  EXPECT_GT(dark, 60);
  EXPECT_GT(white, 60);
}
