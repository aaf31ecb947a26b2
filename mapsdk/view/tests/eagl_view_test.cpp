// The map's GL surface: context switching between two real contexts, the
// framebuffer set's rebuilds and deletions, presenting into the layer, and
// the storage retries against the view layer's failing storage on virtual
// time.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/view/KorvaMapEAGLView.h"
#include "platform/base/clock.h"
#include "platform/ui/driver/driver.h"

namespace {

using korva::ui::GLESContext;
using korva::ui::Rect;

// A failed creation only records the error text as a non-fatal failure and still returns null, so
// the caller has to check the result before using it, as SetUp does.
std::shared_ptr<GLESContext> makeContext() {
  std::string error;
  auto context = GLESContext::create(&error);
  EXPECT_NE(nullptr, context) << error;
  return context;
}

// Each test starts with a view of 100 x 50 points that has no context yet, and with two live
// contexts, so a switch to the wrong one can be told from a switch to the right one.
class Surface : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_.emplace(korva::ui::driver::DriverOptions{});
    map_ = makeContext();
    other_ = makeContext();
    ASSERT_TRUE(map_ && other_);
    view_ = std::make_shared<KorvaMapEAGLView>(Rect(0, 0, 100, 50));
  }
  void TearDown() override {
    // The failure count is set on the class and not on one context, so a count that was not used
    // up would carry over into the next test.
    GLESContext::failRenderbufferStorage(0);
    view_.reset();
    GLESContext::setCurrentContext(nullptr);
    driver_.reset();
  }
  // Counts the log lines that contain the text anywhere; a line counts once however often the text
  // occurs in it. "Loop start = 1" would also match a line ending in 10, which does not matter for
  // the single-digit numbers used here.
  int count(const std::string& text) const {
    const auto lines = driver_->logLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  std::optional<korva::ui::driver::Driver> driver_;
  std::shared_ptr<GLESContext> map_;
  std::shared_ptr<GLESContext> other_;
  std::shared_ptr<KorvaMapEAGLView> view_;
};

TEST_F(Surface, SwitchesToItsContextAndBackToWhicheverWasCurrent) {
  struct Case {
    const char* name;
    std::shared_ptr<GLESContext> before;
    // False only where the view's context was current already, since there is then nothing to go
    // back to.
    bool expectRevert;
  };
  // Giving the view its context makes that context current, so each case below sets its own
  // starting context afterwards.
  view_->setContext(map_);
  for (const Case& c : std::vector<Case>{
           {"map's own", map_, false}, {"another", other_, true}, {"none", nullptr, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GLESContext::setCurrentContext(c.before));
    view_->setCurrentContext();
    EXPECT_EQ(map_, GLESContext::currentContext());
    EXPECT_EQ(c.expectRevert, view_->shouldRevertContext());
    view_->recoverCurrentContext();
    EXPECT_EQ(c.before, GLESContext::currentContext());
  }

  // Someone else made a context current in between: recovering leaves it.
  GLESContext::setCurrentContext(other_);
  view_->setCurrentContext();
  GLESContext::setCurrentContext(nullptr);
  view_->recoverCurrentContext();
  EXPECT_EQ(nullptr, GLESContext::currentContext());

  // The old context never becomes the view's own.
  view_->setOldGLcontext(map_);
  EXPECT_NE(map_, view_->oldGLcontext());
}

TEST_F(Surface, WithoutAContextNothingHappens) {
  // With another context current, a stray switch by any of the calls below would show in the first
  // expectation.
  GLESContext::setCurrentContext(other_);
  view_->setCurrentContext();
  view_->createFramebuffer();
  view_->startRender();
  view_->setFrame(Rect(0, 0, 10, 10));
  EXPECT_EQ(other_, GLESContext::currentContext());
  EXPECT_FALSE(view_->isCreated());
  EXPECT_EQ(0u, view_->defaultFramebuffer());
  EXPECT_FALSE(view_->presentFramebuffer());
}

TEST_F(Surface, BuildsTheSetAtTheLayerSizeAndLeavesItsContextCurrent) {
  // Starting from the other context shows that building the set switches to the view's context and
  // does not switch back.
  GLESContext::setCurrentContext(other_);
  view_->setContext(map_);
  EXPECT_TRUE(view_->isCreated());
  EXPECT_NE(0u, view_->defaultFramebuffer());
  EXPECT_NE(0u, view_->colorRenderbuffer());
  EXPECT_NE(0u, view_->depthRenderbuffer());
  EXPECT_EQ(200, view_->framebufferWidth());  // 100 x 50 points at scale 2
  EXPECT_EQ(100, view_->framebufferHeight());
  EXPECT_EQ(map_, GLESContext::currentContext());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport is read as x, y, width and height, so elements 2 and 3 are the size.
  EXPECT_EQ(200, viewport[2]);
  EXPECT_EQ(100, viewport[3]);
  glBindFramebuffer(GL_FRAMEBUFFER, view_->defaultFramebuffer());
  EXPECT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));

  // Presenting hands the drawn pixels to the layer and restores the context.
  glClearColor(1, 0, 0, 1);
  // The clear goes to the framebuffer bound above. The other context is then made current, so
  // presenting has to find its own context by itself and put the other one back afterwards.
  glClear(GL_COLOR_BUFFER_BIT);
  GLESContext::setCurrentContext(other_);
  ASSERT_TRUE(view_->presentFramebuffer());
  EXPECT_EQ(other_, GLESContext::currentContext());
  auto frame = view_->glLayer().presentedFrame();
  ASSERT_NE(nullptr, frame);
  ASSERT_EQ(200, frame->width);
  // The first pixel's red and green are enough to tell the red clear from an empty or white frame.
  EXPECT_EQ(255, frame->pixels[0]);
  EXPECT_EQ(0, frame->pixels[1]);
}

TEST_F(Surface, RebuildsOnANewFrameOrContextOnly) {
  view_->setContext(map_);
  // Deleted GL names may be handed out again, so equal names alone do not prove that the set was
  // kept; the armed storage failure below settles it.
  const auto names = [&] {
    return std::vector<unsigned>{view_->defaultFramebuffer(), view_->colorRenderbuffer(),
                                 view_->depthRenderbuffer()};
  };
  const auto built = names();
  // A failing storage request shows whether the set was built again.
  GLESContext::failRenderbufferStorage(1);
  // Setting an equal frame must not ask for storage. If it did, the armed failure would be used up
  // here and the count would be 1 rather than 0.
  view_->setFrame(view_->frame());
  EXPECT_EQ(0, count("renderbufferStorage failed"));
  EXPECT_EQ(built, names());

  view_->setContext(map_);  // the same context still rebuilds
  // The one armed failure is spent here, so the later rebuilds in this test get their storage at
  // the first request.
  EXPECT_EQ(1, count("renderbufferStorage failed"));

  view_->setFrame(Rect(0, 0, 30, 40));
  // 30 x 40 points at scale 2 give 60 x 80 pixels.
  EXPECT_EQ(60, view_->framebufferWidth());
  EXPECT_EQ(80, view_->framebufferHeight());

  const auto ready = names();
  view_->startRender();  // ready: kept
  EXPECT_EQ(ready, names());

  view_->stopRender();
  EXPECT_FALSE(view_->isCreated());
  // Stopping sets the three names to 0, and presenting then reports false until startRender builds
  // the set again.
  EXPECT_EQ((std::vector<unsigned>{0, 0, 0}), names());
  EXPECT_FALSE(view_->presentFramebuffer());
  view_->startRender();
  EXPECT_TRUE(view_->isCreated());
  EXPECT_TRUE(view_->presentFramebuffer());

  view_->deleteFramebuffer();
  view_->setFramebuffer();
  EXPECT_TRUE(view_->isCreated());
  const auto again = names();
  view_->setFramebuffer();  // a framebuffer exists: nothing
  EXPECT_EQ(again, names());
}

TEST_F(Surface, RetriesRefusedStorageOnTheRunLoop) {
  struct Case {
    // How many storage requests in a row are refused. The other fields are the numbers of loop
    // lines in the log, whether the success line appears, and whether the size falls back to the
    // computed one.
    int failures;
    int starts;
    int ends;
    bool succeedLine;
    bool computedSize;
  };
  // The layer's own size differs from frame × screen scale, so a computed
  // size shows.
  view_->glLayer().setContentsScale(1);
  // One failure is cured by the first retry: one start, one end and the success line. The third
  // retry can succeed too, but without that line, and the fourth logs a start and no end. From
  // five failures on, the original request and all four retries are refused, and the computed size
  // is used.
  for (const Case& c : std::vector<Case>{{0, 0, 0, false, false},
                                         {1, 1, 1, true, false},
                                         {2, 2, 2, true, false},
                                         {3, 3, 3, false, false},
                                         {4, 4, 3, false, false},
                                         {5, 4, 3, false, true},
                                         {9, 4, 3, false, true}}) {
    SCOPED_TRACE(c.failures);
    view_->stopRender();
    // A fresh driver keeps the log of this case alone.
    view_.reset();
    // The view goes before its driver, the same order as in TearDown.
    driver_.reset();
    driver_.emplace(korva::ui::driver::DriverOptions{});
    view_ = std::make_shared<KorvaMapEAGLView>(Rect(0, 0, 100, 50));
    // The new view has a new layer, so the scale is set again. At scale 2 the layer would measure
    // 200 x 100, the same as the computed size, and the last column could not tell them apart.
    view_->glLayer().setContentsScale(1);
    // Armed after the view is made and before it gets its context, so the first refused request is
    // the one made by setContext.
    GLESContext::failRenderbufferStorage(c.failures);
    const korva::TimePoint start = korva::Clock::now();
    view_->setContext(map_);
    const double waited = std::chrono::duration<double>(korva::Clock::now() - start).count();
    EXPECT_EQ(c.failures > 0 ? 1 : 0, count("renderbufferStorage failed"));
    EXPECT_EQ(c.starts, count("Loop start = "));
    EXPECT_EQ(c.ends, count("Loop end = "));
    EXPECT_EQ(c.succeedLine ? 1 : 0, count("renderbufferStorage succeed"));
    // Each retry number from 1 up appears exactly once, so the count neither repeats nor skips.
    for (int n = 1; n <= c.starts; ++n) EXPECT_EQ(1, count("Loop start = " + std::to_string(n)));
    // Each retry waits 0.3 seconds of the driver's clock: four make 1.2 seconds, and nine failures
    // wait no longer than five.
    EXPECT_NEAR(0.3 * c.starts, waited, 0.02);
    EXPECT_TRUE(view_->isCreated());
    EXPECT_NE(0u, view_->depthRenderbuffer());
    // 100 points at layer scale 1 give 100 pixels; the frame times the screen scale of 2 gives
    // 200.
    EXPECT_EQ(c.computedSize ? 200 : 100, view_->framebufferWidth());
    EXPECT_EQ(c.computedSize ? 100 : 50, view_->framebufferHeight());
  }
}

}  // namespace
