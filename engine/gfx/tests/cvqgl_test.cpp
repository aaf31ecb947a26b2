/*
 * Checks the map camera CVQGL against hand-worked numbers and against pixels read back from a GL
 * surface. The usual order is a size through VQGLResize, camera values through SaveMatrix, then
 * mappings between world and screen or a frame through RenderThread. Resizing and saving can both
 * reload the view's matrix stack, so tests look at that stack as well as at the view's own
 * matrices. Screen y runs down from the top left while world y runs up, and the dpi scale of 2
 * doubles the expected pixel distances.
 */
#include "engine/gfx/CVQGL.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/gl_object.h"
#include "engine/gfx/texture.h"
#include "gl_test_support.h"

using namespace _korva_vi;
using namespace _korva_vi::vi_map;

namespace {

// Gives each test an initialised view on a new 300 x 200 surface. MakeSurface has to come before
// VQGLInit because it makes the shared context current on this thread. The dpi scale is static,
// not part of view_, so it is set again for every test.
class CVQGLTest : public gfx_test::GLTest {
 protected:
  void SetUp() override {
    CVQGL::SetDpiScale(2.0f);
    MakeSurface(300, 200);
    view_.VQGLInit(nullptr);
  }
  void TearDown() override {
    // The view shuts down while its surface still exists; the base class then releases the
    // framebuffer.
    view_.VGQLUnInit();
    GLTest::TearDown();
  }
  // A flat, north-up map camera for a surface of w x h.
  void FlatCamera(int w, int h, float zoom = 1.0f) {
    view_.VQGLResize(w, h);
    _VPointF2 offset{0, 0};
    view_.SaveMatrix(offset, w, h, 0, 0, zoom, 0, 0);
  }
  CVQGL view_;
};

// Compares all 16 floats bit for bit, so 0 and -0 differ and an expected matrix must be computed
// with the same rounding.
bool SameMatrix(const float* a, const float* b) { return std::memcmp(a, b, 64) == 0; }

}  // namespace

TEST_F(CVQGLTest, ResizeDerivesTheMapCamera) {
  view_.VQGLResize(750, 1334);
  EXPECT_NEAR(3.2719f, view_.Near(), 1e-4f);
  EXPECT_NEAR(2793.73f, view_.EyeDistance(), 0.01f);
  EXPECT_NEAR(5060.24f, view_.Far(), 0.05f);
  EXPECT_NEAR(1.3136f * 2.0f, view_.GetScale(), 1e-4f);
  EXPECT_EQ(750, view_.Viewport()[2]);
  EXPECT_EQ(1334, view_.Viewport()[3]);
  float f[16];
  // The bounds are the sides over 1300: 750 gives about 0.577 and 1334 about 1.026. The view's
  // copy and the top of the projection stack must both match this exactly.
  mtxLoadFrustum(f, -750 / 1300.0f, 750 / 1300.0f, -1334 / 1300.0f, 1334 / 1300.0f, view_.Near(),
                 view_.Far());
  EXPECT_TRUE(SameMatrix(f, view_.ProjectionMatrix()));
  EXPECT_TRUE(SameMatrix(f, view_.m_pMatrixStack->currentMatrix(0x1701)->m));
  // An OpenGL ES 2 or later version text never contains "1.0".
  EXPECT_EQ(1, view_.IsSupportedVBO());
  EXPECT_EQ(0, CVQGL::IsSupportMipmap());
}

TEST_F(CVQGLTest, ASurfaceTooTallForTheFarFormulaGetsTheFarthestPlane) {
  view_.VQGLResize(100, 500);
  EXPECT_EQ(32767.0f, view_.Far());
  EXPECT_GT(view_.Near(), 0.0f);
}

TEST_F(CVQGLTest, AZeroSideChangesNothingButTheBufferDecision) {
  view_.VQGLResize(400, 300);
  const float nearZ = view_.Near();
  view_.VQGLResize(0, 300);
  // With a width of 0, the near plane and the viewport stay those of the 400 x 300 surface.
  EXPECT_EQ(nearZ, view_.Near());
  EXPECT_EQ(400, view_.Viewport()[2]);
}

TEST_F(CVQGLTest, WorldUnitsSpanZoomTimesDpiPixelsAroundTheScreenCentre) {
  FlatCamera(750, 1334);
  struct Case {
    float zoom;
    int x, y;
    int sx, sy;
  } cases[] = {
      {1, 0, 0, 375, 667},
      {1, 100, 0, 575, 667},
      {1, 0, 100, 375, 467},
      {2, -50, -25, 175, 767},
  };
  for (const auto& c : cases) {
    _VPointF2 offset{0, 0};
    // The zoom is part of the saved camera, so every case saves it anew. For the last one, x is
    // 375 - 50 * 2 * 2 = 175 and y is 667 + 25 * 2 * 2 = 767.
    view_.SaveMatrix(offset, 750, 1334, 0, 0, c.zoom, 0, 0);
    float fx, fy;
    ASSERT_EQ(1, view_.World2ScreenF(c.x, c.y, 0, fx, fy));
    EXPECT_NEAR(c.sx, fx, 0.01f) << c.x << "," << c.y;
    EXPECT_NEAR(c.sy, fy, 0.01f) << c.x << "," << c.y;
    double wx, wy;
    ASSERT_EQ(1, view_.Screen2World(c.sx, c.sy, wx, wy));
    EXPECT_NEAR(c.x, wx, 0.01);
    EXPECT_NEAR(c.y, wy, 0.01);
  }
}

TEST_F(CVQGLTest, CentredMappingsReduceByTheCentreAndAddItBack) {
  FlatCamera(750, 1334);
  // Near 2,000,000 a float moves in steps of 0.125, a quarter pixel at this scale. Subtracting the
  // centre first leaves small numbers: 1000100 becomes 100 and lands on 375 + 200 = 575.
  const _VDPoint3 centre{1.0e6, 2.0e6, 0};
  const _VPoint3 world[2] = {{1000100, 2000000, 0}, {999950, 1999975, 0}};
  _VPoint screen[2];
  ASSERT_EQ(1, view_.World2ScreenEx(screen, world, 2, centre));
  EXPECT_EQ(575, screen[0].x);
  EXPECT_EQ(667, screen[0].y);
  EXPECT_EQ(275, screen[1].x);
  EXPECT_EQ(717, screen[1].y);
  _VPoint3 back[2];
  ASSERT_EQ(1, view_.Screen2WorldEx(back, screen, 2, centre));
  EXPECT_NEAR(1000100, back[0].x, 1);
  EXPECT_NEAR(1999975, back[1].y, 1);
  _VDPoint3 backD[2];
  ASSERT_EQ(1, view_.Screen2WorldExD(backD, screen, 2, centre));
  EXPECT_NEAR(999950.0, backD[1].x, 0.01);
  // An empty list counts as success, not as a failed projection.
  EXPECT_EQ(1, view_.World2ScreenEx(screen, world, 0, centre));
}

TEST_F(CVQGLTest, FailingProjectionsLeaveTheirOutputsAlone) {
  FlatCamera(750, 1334);
  int sx = -7, sy = -7;
  // Far above the eye, and far below the far plane.
  EXPECT_EQ(0, view_.World2Screen(0, 0, 5000, sx, sy));
  EXPECT_EQ(0, view_.World2Screen(0, 0, -100000, sx, sy));
  EXPECT_EQ(-7, sx);
  EXPECT_EQ(-7, sy);
  float fx = -7, fy = -7;
  // The walking variant accepts the very point that World2Screen has just refused for lying beyond
  // the far plane.
  EXPECT_EQ(1, view_.World2ScreenForWalkAR(0, 0, -100000, fx, fy));
}

TEST_F(CVQGLTest, ArcMappingKeepsTheFirstUnbrokenRunOfVisiblePoints) {
  FlatCamera(750, 1334);
  const _VDPoint3 centre{10, 20, 0};
  const _VPoint3 in[6] = {
      {10, 20, 5000},     // behind the eye
      {10, 20, 5000},     // behind the eye
      {110, 20, 0},       // kept
      {10, 120, 0},       // kept
      {10, 20, -100000},  // beyond the far plane: ends the run
      {10, 20, 0},        // visible but after the break
  };
  _VPoint out[6] = {};
  unsigned count = 6;
  // The count is both input and output: 6 points go in and 2 come out, packed from out[0] although
  // they were in[2] and in[3]. Rejected points before the run are skipped; the first one after it
  // ends the run.
  ASSERT_EQ(1, view_.World2ScreenArcEx(out, in, count, centre));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(575, out[0].x);
  EXPECT_EQ(667, out[0].y);
  EXPECT_EQ(375, out[1].x);
  EXPECT_EQ(467, out[1].y);

  unsigned none = 2;
  // With no visible point the count keeps its input value of 2, so a caller must test the return
  // value before using the count.
  EXPECT_EQ(0, view_.World2ScreenArcEx(out, in, none, centre));
  EXPECT_EQ(2u, none);
}

TEST_F(CVQGLTest, ArcMappingRoundsAwayFromZeroOnBothSides) {
  FlatCamera(750, 1334);
  // Two pixels a world unit: these land 0.6 pixels left and right of x = 0.
  const _VPointF3 in[2] = {{-187.8f, 0, 0}, {-187.2f, 0, 0}};
  _VPoint out[2];
  unsigned count = 2;
  // The exact positions are 375 - 375.6 = -0.6 and 375 - 374.4 = 0.6. Plain truncation would give
  // 0 for both, and adding 0.5 before truncating would still turn -0.6 into 0.
  ASSERT_EQ(1, view_.World2ScreenArcExF(out, in, count, _VDPoint3{0, 0, 0}));
  EXPECT_EQ(-1, out[0].x);
  EXPECT_EQ(1, out[1].x);
}

TEST_F(CVQGLTest, UnchangedCameraValuesDoNotReloadTheStacks) {
  view_.VQGLResize(750, 1334);
  // This translation marks the model-view top; a reload from the camera would wipe it out. The
  // copy is taken by value because currentMatrix points at the live top.
  view_.m_pMatrixStack->qglTranslatef(1, 2, 3);
  const CMatrix marked = *view_.m_pMatrixStack->currentMatrix(0x1700);
  _VPointF2 offset{5, 5};
  view_.SaveMatrix(offset, 750, 1334, -30, 45, 1, 0, 0);
  EXPECT_TRUE(SameMatrix(marked.m, view_.m_pMatrixStack->currentMatrix(0x1700)->m));
  float before[16];
  std::memcpy(before, view_.ViewMatrix(), 64);
  // Turning from 45 to 90 changes the view matrix but not the stack, whose base transform holds
  // scale, offset and eye distance without the rotation.
  view_.SaveMatrix(offset, 750, 1334, -30, 90, 1, 0, 0);
  EXPECT_TRUE(SameMatrix(marked.m, view_.m_pMatrixStack->currentMatrix(0x1700)->m));
  EXPECT_FALSE(SameMatrix(before, view_.ViewMatrix()));

  // The far-plane flag changes the far plane: both stacks are reloaded.
  view_.SaveMatrix(offset, 750, 1334, -30, 90, 1, 0, 1);
  EXPECT_EQ(32767.0f, view_.Far());
  const float* mv = view_.m_pMatrixStack->currentMatrix(0x1700)->m;
  const float s = view_.GetScale();
  EXPECT_FLOAT_EQ(s, mv[0]);
  EXPECT_FLOAT_EQ(5 * s, mv[12]);
  EXPECT_FLOAT_EQ(-view_.EyeDistance(), mv[14]);
}

TEST_F(CVQGLTest, StreetModeUsesItsOwnCamera) {
  view_.VQGLResize(750, 1334);
  _VPointF2 offset{0, 0};
  view_.SaveMatrix(offset, 750, 1334, 0, 0, 0.5f, 1, 0);
  // In street mode the zoom scales the field of view: 0.5 times 60 degrees, in radians.
  EXPECT_FLOAT_EQ(0.5f * 1.0471976f, view_.FieldOfView());
  EXPECT_EQ(0.0f, view_.EyeDistance());
  EXPECT_EQ(32767.0f, view_.Far());
  EXPECT_EQ(2.0f, view_.GetScale());
}

TEST_F(CVQGLTest, FlatScaleDependsOnTheRowOnlyWhenTilted) {
  FlatCamera(750, 1334);
  _VPoint middle{100, 667}, lower{100, 767};
  // A tilt this small counts as flat, so the row does not matter. With a real tilt the centre row
  // still has scale 1.
  EXPECT_EQ(1.0f, view_.Get2DScale(lower, 0.000001f));
  EXPECT_EQ(1.0f, view_.Get2DScale(middle, -45));
  const float d = view_.EyeDistance();
  // The lower row is 100 pixels below the centre, which adds 200 to the eye distance: about
  // 2993.73 / 2793.73 = 1.0716.
  EXPECT_NEAR((d + 200.0f) / d, view_.Get2DScale(lower, -45), 1e-5f);
  _VPointF2 lowerF{100, 767};
  EXPECT_FLOAT_EQ(view_.Get2DScale(lower, -45), view_.Get2DScaleF(lowerF, -45));
  // Looking almost flat along the ground puts the horizon on screen.
  const float sky = view_.CalcSkyOffset(-70);
  EXPECT_GT(sky, 0.0f);
  EXPECT_LT(sky, 667.0f);
}

TEST_F(CVQGLTest, FrameStartClearsAndHandsOverToTheCallback) {
  FlatCamera(300, 200);
  static int calls = 0;
  // The counter is static so that the captureless callback can reach it, and is reset in case the
  // test runs more than once in a process.
  calls = 0;
  int context = 0;
  // Without a callback the result is -1, yet the frame is still cleared and the base transform
  // loaded.
  EXPECT_EQ(-1, view_.RenderThread(&context));
  EXPECT_EQ((std::vector<std::uint8_t>{245, 242, 240, 255}), PixelAt(10, 10));
  const float* mv = view_.m_pMatrixStack->currentMatrix(0x1700)->m;
  EXPECT_FLOAT_EQ(-view_.EyeDistance(), mv[14]);

  view_.SetBackgroundColor(_VColor{0, 0, 1, 1});
  view_.VQGLSetRender([](void*) {
    ++calls;
    return 7;
  });
  // A null context stops the frame before the clear and the callback: the pixel keeps the old
  // background although blue is already set.
  EXPECT_EQ(-1, view_.RenderThread(nullptr));
  EXPECT_EQ(0, calls);
  EXPECT_EQ((std::vector<std::uint8_t>{245, 242, 240, 255}), PixelAt(10, 10));
  EXPECT_EQ(7, view_.RenderThread(&context));
  EXPECT_EQ(1, calls);
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 255, 255}), PixelAt(10, 10));
  view_.ResetBackgroundColor();
  EXPECT_FLOAT_EQ(0.96f, view_.GetBackgroundColor().r);
}

TEST_F(CVQGLTest, PixelModePutsOneUnitOnOnePixelFromTheCentre) {
  FlatCamera(300, 200);
  int context = 0;
  // The frame start clears the surface and loads the base transform that Exit2D later returns to.
  view_.RenderThread(&context);
  view_.Enter2D();
  // A 2 x 2 square around (100, 0): x right, y up from the surface centre.
  const float quad[] = {99, -1, 0, 101, -1, 0, 101, 1, 0, 99, 1, 0};
  CQGLProgram* p = view_.m_pGLProgramCache->GetGLProgram(0);
  p->Use();
  // The matrix uniform must be sent after Enter2D, which changes the transform, and after Use,
  // since GL sets uniforms on the program in use.
  p->UpdateMVPUniform();
  p->UpdateColorUniform(1, 0, 0, 1);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, quad);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(0);
  view_.Exit2D();
  // The centre is (150, 100), so the square covers columns 249 and 250 and rows 99 and 100. A
  // leftover dpi scale of 2 would move it to x = 350, off the surface.
  EXPECT_EQ((std::vector<std::uint8_t>{255, 0, 0, 255}), PixelAt(250, 99));
  EXPECT_EQ((std::vector<std::uint8_t>{245, 242, 240, 255}), PixelAt(246, 99));
  EXPECT_EQ((std::vector<std::uint8_t>{245, 242, 240, 255}), PixelAt(250, 95));
  // Exit2D restored the frame's base transform.
  EXPECT_FLOAT_EQ(view_.GetScale(), view_.m_pMatrixStack->currentMatrix(0x1700)->m[0]);
}

TEST_F(CVQGLTest, ATextureDroppedOnTheDataThreadIsDeletedAtTheNextFrameStart) {
  FlatCamera(300, 200);
  const std::uint8_t texel[4] = {1, 2, 3, 255};
  unsigned raw = 0;
  CreateTextrue(raw, 1, 1, 32, texel);
  CVGLName texture = AdoptGLName(CVGLNameKind::texture, raw);
  ASSERT_TRUE(texture);
  ASSERT_TRUE(glIsTexture(raw));

  // Moving the name into the thread makes the thread its sole owner. The join guarantees that the
  // reset has happened, so a texture that still exists afterwards proves the deletion was
  // postponed.
  std::thread data([owned = std::move(texture)]() mutable { owned.reset(); });
  data.join();
  EXPECT_TRUE(glIsTexture(raw)) << "deleted off the GL thread";
  int context = 0;
  view_.RenderThread(&context);
  EXPECT_FALSE(glIsTexture(raw));
}
