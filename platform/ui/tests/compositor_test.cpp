/*
 * Renders small view trees to images and checks single pixels for paint order, opacity, clipping,
 * transforms, contents and draw hooks. A second fixture makes a GL ES context with a framebuffer
 * and a renderbuffer, gives the renderbuffer storage from a GLView's layer, and follows a
 * presented frame into a screenshot. Colours are compared by near, and test points are chosen
 * where a wrong result would give another colour.
 */
#include "platform/ui/compositor.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>

#include "platform/base/paths.h"
#include "platform/ui/application.h"
#include "platform/ui/gl_view.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "ui_test_support.h"

namespace korva::ui {
namespace {

using testing::near;
using testing::pixelAt;
using testing::Rgba;

constexpr double kPi = std::numbers::pi;
const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
const Color kBlue{0, 0, 1, 1};

class CompositorTest : public ::testing::Test {
 protected:
  // The frame is in the parent's coordinates; without a parent the view goes into the window, on
  // top of those added before.
  std::shared_ptr<View> add(Rect frame, Color colour, View* parent = nullptr) {
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(colour);
    (parent ? parent : window.get())->addSubview(v);
    return v;
  }
  // The pixel under a window point at scale 2.
  Rgba at(double x, double y) {
    // The window is rendered at the first look and the image is then kept. A test that changes the
    // tree after that must empty the image, or it reads the old picture.
    if (image.width == 0) image = renderWindow(*window, 2);
    return pixelAt(image, static_cast<int>(x * 2), static_cast<int>(y * 2));
  }
  // White all over, so a point that no view paints reads 255, 255, 255.
  std::shared_ptr<Window> window = [] {
    auto w = std::make_shared<Window>(Rect{0, 0, 100, 100});
    w->setBackgroundColor(Color{1, 1, 1, 1});
    return w;
  }();
  RgbaImage image;
};

TEST_F(CompositorTest, BackgroundsPaintBackToFrontAtTheScale) {
  add({10, 10, 30, 30}, kRed);
  add({30, 30, 30, 30}, kBlue);
  // Rendered explicitly because the width is checked before any pixel is looked up: 100 points × 2
  // = 200.
  image = renderWindow(*window, 2);
  EXPECT_EQ(image.width, 200);
  EXPECT_TRUE(near(at(15, 15), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(35, 35), {0, 0, 255, 255}));  // the later view on top
  EXPECT_TRUE(near(at(80, 15), {255, 255, 255, 255}));
}

TEST_F(CompositorTest, HalfOpacityBlendsTheWholeSubtreeOnce) {
  auto parent = add({10, 10, 40, 40}, kBlue);
  add({0, 0, 20, 20}, kBlue, parent.get());  // blue on blue must not darken
  parent->setAlpha(0.5);
  // Blue at half opacity over white gives 128, 128, 255. Both views cover this point; blended one
  // by one they would bring red and green down to about 64.
  EXPECT_TRUE(near(at(15, 15), {128, 128, 255, 255}));
  EXPECT_TRUE(near(at(40, 40), {128, 128, 255, 255}));
}

TEST_F(CompositorTest, ClippingCutsSubviewsAtTheBounds) {
  auto clipper = add({50, 50, 20, 20}, kRed);
  add({0, 0, 40, 40}, kGreen, clipper.get());
  clipper->setClipsToBounds(true);
  EXPECT_TRUE(near(at(60, 60), {0, 255, 0, 255}));
  // The green view reaches to 90 in the window but its parent ends at 70, so this point shows it
  // only when clipping is off.
  EXPECT_TRUE(near(at(80, 80), {255, 255, 255, 255}));
  image = {};
  clipper->setClipsToBounds(false);
  EXPECT_TRUE(near(at(80, 80), {0, 255, 0, 255}));
}

TEST_F(CompositorTest, TurnedAndTiltedLayersPaintTheirShapes) {
  auto bar = add({30, 45, 40, 10}, kRed);  // centred on (50, 50)
  bar->setTransform(AffineTransform::rotation(kPi / 2));
  // After the quarter turn the bar covers x 45 to 55 and y 30 to 70. This point is red only when
  // turned, and the next one only when not.
  EXPECT_TRUE(near(at(50, 33), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(33, 50), {255, 255, 255, 255}));

  image = {};
  bar->setTransform({});
  bar->setFrame({10, 10, 80, 80});
  bar->setLayerTransform(rotate(Transform3D{}, kPi / 4, 1, 0, 0));  // tilted back 45 degrees
  // 80 points tall projects to 80 × cos 45° ≈ 56.6, about the centre.
  EXPECT_TRUE(near(at(50, 23), {255, 0, 0, 255}));
  // Half of 56.6 is 28.3, which puts the top edge near 50 - 28.3 = 21.7, between the two points
  // tested.
  EXPECT_TRUE(near(at(50, 20), {255, 255, 255, 255}));
  EXPECT_TRUE(near(at(12, 50), {255, 0, 0, 255}));  // the width stays
}

// A bounce starting at scale 0: the flattened view and its subviews paint
// nothing, and everything painted after them (a bar on top) still does, as
// does what a draw hook paints after flattening its own context.
TEST_F(CompositorTest, AViewThatCannotBeInvertedPaintsNothingAndTheRestStill) {
  struct Flattening : View {
    using View::View;
    void draw(GraphicsContext& context, const Rect& rect) override {
      context.saveGState();
      context.scaleBy(0, 1);
      context.fillRect(rect, kRed);
      // Brings back the transform from before the flattening; without it the green square would be
      // flattened too.
      context.restoreGState();
      context.fillRect({0, 0, 10, 10}, kGreen);
    }
  };
  auto hook = std::make_shared<Flattening>(Rect{60, 60, 30, 30});
  window->addSubview(hook);
  // Three ways to have no inverse: both axes gone, one axis gone, and a matrix without a zero in
  // its scale or skew but with determinant 1 × 4 - 2 × 2 = 0.
  for (const auto& flat : {AffineTransform::scale(0, 0), AffineTransform::scale(1, 0),
                           AffineTransform{1, 2, 2, 4, 0, 0}}) {
    auto callout = add({10, 40, 60, 30}, kRed);
    add({5, 5, 20, 20}, kGreen, callout.get());
    callout->setTransform(flat);
    auto bar = add({0, 0, 100, 20}, kBlue);
    image = {};
    EXPECT_TRUE(near(at(50, 10), {0, 0, 255, 255}));
    // Inside the callout's untransformed area, as are the next two points; the first two must stay
    // white, and the third must show the hook's green, not the red of a callout painted above it.
    EXPECT_TRUE(near(at(40, 55), {255, 255, 255, 255}));
    EXPECT_TRUE(near(at(20, 50), {255, 255, 255, 255}));
    EXPECT_TRUE(near(at(65, 65), {0, 255, 0, 255}));
    EXPECT_TRUE(near(at(80, 80), {255, 255, 255, 255}));
    // Both views go, so the next matrix starts with only the hook in the window.
    callout->removeFromSuperview();
    bar->removeFromSuperview();
  }
}

TEST_F(CompositorTest, ContentsImagesAndDrawHooksPaintInTheirBounds) {
  struct Drawn : View {
    using View::View;
    // Counts the runs of the hook, to tell a redraw from a reused backing.
    int draws = 0;
    void draw(GraphicsContext& context, const Rect& rect) override {
      ++draws;
      context.fillRect(rect, Color{0, 0, 1, 1});
    }
  };
  auto drawn = std::make_shared<Drawn>(Rect{0, 0, 20, 20});
  window->addSubview(drawn);
  auto pic = std::make_shared<View>(Rect{50, 50, 40, 20});
  auto pixels = std::make_shared<RgbaImage>();
  pixels->width = 2, pixels->height = 1;
  pixels->pixels = {255, 0, 0, 255, 0, 255, 0, 255};  // red, green
  pic->layer().setContents(pixels);
  // 2 × 1 pixels at 0.1 pixels a point make 20 × 10 points. Aspect fit doubles that to fill the 40
  // × 20 view exactly, so red takes the left half and green the right.
  pic->layer().setContentsScale(0.1);  // 20 × 10 points
  pic->setContentMode(ContentMode::ScaleAspectFit);
  window->addSubview(pic);
  EXPECT_TRUE(near(at(10, 10), {0, 0, 255, 255}));
  EXPECT_TRUE(near(at(52, 52), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(88, 68), {0, 255, 0, 255}));
  // A resize stretches the backing until a redraw is asked for.
  drawn->setFrame({0, 0, 30, 30});
  image = {};
  // Outside the old 20-point square, so it is blue only if the old backing was stretched; the draw
  // count stays at 1 over two renderings.
  EXPECT_TRUE(near(at(25, 25), {0, 0, 255, 255}));
  EXPECT_EQ(drawn->draws, 1);
  drawn->setNeedsDisplay();
  image = {};
  // Called only to render; the hook runs again then, and the colour is not looked at.
  at(0, 0);
  EXPECT_EQ(drawn->draws, 2);
}

class GLSurfaceTest : public ::testing::Test {
 protected:
  // GL calls need a current context, so it is created and made current before the names are
  // generated. Both objects stay bound for the test, and the scale of 2 sets the pixel size of the
  // storage.
  void SetUp() override {
    Screen::main().setScale(2);
    std::string error;
    context = GLESContext::create(&error);
    ASSERT_TRUE(context) << error;
    ASSERT_TRUE(GLESContext::setCurrentContext(context));
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  }
  void TearDown() override {
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteFramebuffers(1, &framebuffer);
    GLESContext::setCurrentContext(nullptr);
  }
  std::shared_ptr<GLESContext> context;
  GLuint framebuffer = 0, renderbuffer = 0;
};

TEST_F(GLSurfaceTest, StorageIsTheLayerTimesItsScaleAndCanBeMadeToFail) {
  auto view = std::make_shared<GLView>(Rect{0, 0, 120, 80});
  // The next three storage calls fail and the fourth works, with 120 × 80 points × 2 = 240 × 160
  // pixels.
  GLESContext::failRenderbufferStorage(3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(context->renderbufferStorage(view->glLayerPointer())) << i;
  ASSERT_TRUE(context->renderbufferStorage(view->glLayerPointer()));
  GLint width = 0, height = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 160);
  // Not current: refused.
  GLESContext::setCurrentContext(nullptr);
  EXPECT_FALSE(context->renderbufferStorage(view->glLayerPointer()));
  EXPECT_FALSE(context->presentRenderbuffer());
}

TEST_F(GLSurfaceTest, APresentedRedFrameIsRedInTheScreenshot) {
  Screen::main().setBounds({200, 200});
  auto window = std::make_shared<Window>(Rect{0, 0, 200, 200});
  window->setBackgroundColor(Color{1, 1, 1, 1});
  auto view = std::make_shared<GLView>(Rect{40, 60, 120, 80});
  window->addSubview(view);
  // The renderbuffer needs storage before the framebuffer can be complete, so this comes before
  // the status check.
  ASSERT_TRUE(context->renderbufferStorage(view->glLayerPointer()));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  // The viewport is in pixels, the view's 120 × 80 points at scale 2.
  glViewport(0, 0, 240, 160);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_TRUE(view->glLayer().isOpaque());
  // Drawing alone leaves the layer without a frame; presentRenderbuffer hands it over.
  EXPECT_FALSE(view->glLayer().presentedFrame());
  ASSERT_TRUE(context->presentRenderbuffer());
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), framebuffer);  // the caller's binding is kept

  ASSERT_TRUE(Application::shared().launch(nullptr));
  window->makeKeyAndVisible();
  auto shot = screenshot();
  ASSERT_TRUE(shot);
  // Pixel 200 is point 100 at scale 2, inside the GL view, which spans 40 to 160 by 60 to 140.
  // Pixel 20 is point 10, where only the white window lies.
  EXPECT_TRUE(near(pixelAt(*shot, 200, 200), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(*shot, 20, 20), {255, 255, 255, 255}));
  const std::string path = (paths::caches() / "gl-shot.png").string();
  EXPECT_TRUE(saveScreenshot(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  // Ends the shared application, as this fixture's TearDown does not and a second launch would be
  // refused.
  Application::shared().terminate();
}

}  // namespace
}  // namespace korva::ui
