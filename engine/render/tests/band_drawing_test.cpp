// The tile's thick-line builders drawn on Mesa the way a layer draws them:
// program 3 (texture times a uniform colour) over a two-colour profile
// texture, a capped offset band along a zig-zag from the indexed form and two
// repeated bands appended into one strip. Pixels are probed where the band's
// edge and its repeats must be, the frame is compared with its stored image
// and kept as a PNG artifact under the build tree.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_object.h"
#include "engine/gfx/render_test/render_runner.h"
#include "engine/gfx/tests/gl_test_support.h"
#include "engine/gfx/texture.h"
#include "engine/render/GridDrawLineSets.h"
#include "platform/graphics/image_codec.h"

namespace _korva_framework {
namespace {

using _korva_vi::_VPointF2;
using namespace _korva_vi::vi_map;

constexpr int kWidth = 240;
constexpr int kHeight = 160;
constexpr float kZigZagHalfWidth = 8;
constexpr float kArrowHalfWidth = 6;
constexpr float kRepeat = 20;

// Pixel-space points (origin at the centre, y up).
// Every turn is 74 degrees, so every joint is mitred, its tip 10 (w / sin 53
// degrees) straight above or below the corner.
const _VPointF3 kZigZag[] = {{-100, 10, 0}, {-60, 40, 0}, {-20, 10, 0}, {20, 40, 0}, {60, 10, 0}};
constexpr float kMiterTip = 10;
const _VPointS3 kArrowLines[2][2] = {{{-100, -30, 0}, {100, -30, 0}},
                                     {{-100, -60, 0}, {100, -60, 0}}};

// The profile, four rows: blue where v is in [0.25, 0.75) (mod 1), red
// elsewhere, so that the body of an offset band (v = 0.5) lies in the middle
// of a colour and its caps turn red towards their tips.
constexpr std::uint8_t kRed[] = {220, 40, 40, 255};
constexpr std::uint8_t kBlue[] = {40, 40, 220, 255};

CVGLName MakeProfileTexture() {
  std::vector<std::uint8_t> pixels;
  for (const std::uint8_t* row : {kRed, kRed, kBlue, kBlue, kBlue, kBlue, kRed, kRed})
    pixels.insert(pixels.end(), row, row + 4);
  unsigned raw = 0;
  CreateTextrue(raw, 2, 4, 32, pixels.data());
  CVGLName texture = AdoptGLName(CVGLNameKind::texture, raw);
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  return texture;
}

void DrawSet(const GridLineArrays& arrays, bool indexed) {
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, arrays.vertices.GetData());
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, arrays.texCoords.GetData());
  if (indexed) {
    glDrawElements(GL_TRIANGLES, arrays.indices.GetSize(), GL_UNSIGNED_SHORT,
                   arrays.indices.GetData());
  } else {
    glDrawArrays(GL_TRIANGLE_STRIP, 0, arrays.vertices.GetSize());
  }
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
}

bool DrawBands(const korva::render_test::RenderCase& c, std::string* error) {
  CVQGL::SetDpiScale(1.0f);
  CVQGL view;
  view.VQGLInit(nullptr);
  view.VQGLResize(c.width, c.height);
  _VPointF2 offset{0, 0};
  view.SaveMatrix(offset, c.width, c.height, 0, 0, 1, 0, 0);
  int context = 1;
  view.RenderThread(&context);

  GridDrawLineSets zigZag, arrows;
  zigZag.CreatePolyLineCropListF(kZigZag, 5, kZigZagHalfWidth, 1, 0);
  for (const auto& line : kArrowLines)
    arrows.CreatePolyLineCropArrowListSVBO(line, 2, kRepeat, kArrowHalfWidth);

  CQGLProgram* program = view.m_pGLProgramCache->GetGLProgram(3);
  if (program == nullptr) {
    *error = "no program 3";
    return false;
  }
  const CVGLName texture = MakeProfileTexture();
  if (!texture) {
    *error = "the profile texture was not made";
    return false;
  }
  view.Enter2D();
  program->Use();
  program->UpdateMVPUniform();
  program->UpdateColorUniform(1, 1, 1, 1);
  glBindTexture(GL_TEXTURE_2D, texture.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  DrawSet(zigZag.Set(0), true);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  DrawSet(arrows.Set(0), false);
  view.Exit2D();
  view.VGQLUnInit();
  if (glGetError() != GL_NO_ERROR) {
    *error = "GL reported an error";
    return false;
  }
  return true;
}

class BandDrawingTest : public gfx_test::GLTest {
 protected:
  // RGB of the pixel under the pixel-space point (x, y).
  std::vector<std::uint8_t> At(float x, float y) {
    const int px = static_cast<int>(std::floor(kWidth / 2.0f + x));
    const int py = static_cast<int>(std::floor(kHeight / 2.0f - y));
    std::vector<std::uint8_t> rgba = PixelAt(px, py);
    rgba.resize(3);
    return rgba;
  }
  static std::vector<std::uint8_t> Rgb(const std::uint8_t* c) { return {c[0], c[1], c[2]}; }
};

TEST_F(BandDrawingTest, BandsCoverTheirWidthAndRepeatAlongTheLine) {
  MakeSurface(kWidth, kHeight);
  korva::render_test::RenderCase c;
  c.width = kWidth;
  c.height = kHeight;
  std::string error;
  ASSERT_TRUE(DrawBands(c, &error)) << error;
  const std::vector<std::uint8_t> background = At(-115, 75);
  ASSERT_NE(Rgb(kBlue), background);

  // Across the middle of each zig-zag segment, on both sides: w - 1 from the
  // centre line is the band's body, w + 1 is outside.
  for (int i = 0; i + 1 < 5; ++i) {
    const _VPointF3 &a = kZigZag[i], &b = kZigZag[i + 1];
    const float mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    const float nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
    for (float side : {-1.0f, 1.0f}) {
      SCOPED_TRACE("segment " + std::to_string(i) + " side " + std::to_string(side));
      const float in = side * (kZigZagHalfWidth - 1), out = side * (kZigZagHalfWidth + 1);
      EXPECT_EQ(Rgb(kBlue), At(mx + in * nx, my + in * ny));
      EXPECT_EQ(background, At(mx + out * nx, my + out * ny));
    }
  }
  // The caps reach half a width past the ends, turning red towards the tip;
  // the joints are mitred, their tips w * sqrt 2 from the corner.
  for (auto [distance, colour] :
       {std::pair{2.0f, Rgb(kBlue)}, std::pair{kZigZagHalfWidth - 1, Rgb(kRed)},
        std::pair{kZigZagHalfWidth + 1, background}}) {
    EXPECT_EQ(colour, At(-100 - 0.8f * distance, 10 - 0.6f * distance)) << "cap at " << distance;
  }
  for (int i = 1; i < 4; ++i) {
    const float x = kZigZag[i].x, y = kZigZag[i].y, outward = i % 2 == 1 ? 1.0f : -1.0f;
    EXPECT_EQ(Rgb(kBlue), At(x, y + outward * (kMiterTip - 2))) << "joint " << i;
    EXPECT_EQ(background, At(x, y + outward * (kMiterTip + 1))) << "joint " << i;
  }

  // The repeated bands: blue in the middle half of every repeat, red around
  // its ends, the same colours again one repeat further on.
  for (const auto& line : kArrowLines) {
    const float y = line[0].y;
    for (float d = kRepeat / 8; d < 180; d += kRepeat / 4) {
      SCOPED_TRACE("y " + std::to_string(y) + " at " + std::to_string(d));
      const float phase = std::fmod(d, kRepeat) / kRepeat;
      EXPECT_EQ(Rgb(phase > 0.25f && phase < 0.75f ? kBlue : kRed), At(-100 + d, y));
      EXPECT_EQ(At(-100 + d, y), At(-100 + d + kRepeat, y));
    }
    EXPECT_EQ(Rgb(kRed), At(-97.5f, y + kArrowHalfWidth - 1));
    EXPECT_EQ(background, At(-97.5f, y + kArrowHalfWidth + 1));
  }
  // The two polylines share one strip, joined only by degenerate triangles.
  for (float x : {-90.0f, 0.0f, 90.0f}) EXPECT_EQ(background, At(x, -45));

  // The artifact for a person to look at.
  const std::filesystem::path dir = KORVA_RENDER_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(korva::WritePngFile((dir / "bands.png").string(), framebuffer_->ReadPixels().data(),
                                  kWidth, kHeight, &error))
      << error;
}

TEST_F(BandDrawingTest, BandsMatchTheirStoredImage) {
  MakeSurface(8, 8);
  std::string error;
  auto c =
      korva::render_test::loadCase(std::filesystem::path(KORVA_RENDER_CASES) / "bands", &error);
  ASSERT_TRUE(c) << error;
  const auto outcome =
      korva::render_test::runCase(*c, DrawBands, korva::render_test::updateRequested());
  EXPECT_TRUE(outcome.passed) << outcome.message;
}

}  // namespace
}  // namespace _korva_framework
