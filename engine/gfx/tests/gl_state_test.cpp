// The frame's GL state cache: sequences of state sets against the calls that
// reach GL (a set that changes state must always reach it, a repeat inside a
// frame never), and on Mesa that what GL holds afterwards is what was last
// set, texture creation inside a frame included.
#include "engine/gfx/gl_state.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/gfx/tests/gl_test_support.h"
#include "engine/gfx/texture.h"

namespace _korva_vi::vi_map {
namespace {

// The calls that got past the cache, in order. Tests compare the whole list, so an extra call or a
// changed order fails as surely as a missing one.
std::vector<std::string> g_calls;
// While false, calls are only logged, so tests can use made-up names such as program 3 without a
// context. When true, each call is logged and then passed on to GL.
bool g_forward = false;

void Log(const std::string& call) { g_calls.push_back(call); }

// Stands in for the GL entry points that the cache calls. The entries are matched to the fields of
// GLStateCalls by position, so their order matters. The lambdas capture nothing and therefore keep
// their log and switch in globals. Units are logged relative to GL_TEXTURE0, and a capability
// other than GL_BLEND is logged as depth.
const GLStateCalls kRecorder{
    [](unsigned p) {
      Log("program " + std::to_string(p));
      if (g_forward) glUseProgram(p);
    },
    [](unsigned unit) {
      Log("unit " + std::to_string(unit - GL_TEXTURE0));
      if (g_forward) glActiveTexture(unit);
    },
    [](unsigned target, unsigned t) {
      Log("texture " + std::to_string(t));
      if (g_forward) glBindTexture(target, t);
    },
    [](unsigned cap) {
      Log(cap == GL_BLEND ? "blend on" : "depth on");
      if (g_forward) glEnable(cap);
    },
    [](unsigned cap) {
      Log(cap == GL_BLEND ? "blend off" : "depth off");
      if (g_forward) glDisable(cap);
    },
    [](unsigned s, unsigned d) {
      Log("factors " + std::to_string(s) + " " + std::to_string(d));
      if (g_forward) glBlendFunc(s, d);
    },
    [](unsigned f) {
      Log("depth func " + std::to_string(f));
      if (g_forward) glDepthFunc(f);
    },
    [](unsigned char m) {
      Log(m != 0 ? "mask on" : "mask off");
      if (g_forward) glDepthMask(m);
    },
};

// Installs the recorder for one test and puts the earlier call table back afterwards, because the
// table is shared by the whole process and would otherwise leak into later tests.
class GLStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_forward = false;
    m_before = SetGLStateCalls(&kRecorder);
  }
  void TearDown() override { SetGLStateCalls(m_before); }
  const GLStateCalls* m_before = nullptr;
};

constexpr unsigned kOne = GL_ONE, kAlpha = GL_SRC_ALPHA, kInv = GL_ONE_MINUS_SRC_ALPHA;

// Runs each case in a frame of its own and compares the complete log. Opening the frame itself
// selects unit 0, which is why that entry precedes what each case lists.
TEST_F(GLStateTest, OnlySetsThatChangeStateReachGLWithinAFrame) {
  struct Case {
    const char* name;
    std::function<void()> sets;
    std::vector<std::string> reach;  // after the frame's own "unit 0"
  };
  const std::string one = std::to_string(kOne), alpha = std::to_string(kAlpha),
                    inv = std::to_string(kInv);
  const std::vector<Case> cases = {
      {"a program used twice", [] { GLUseProgram(3), GLUseProgram(3); }, {"program 3"}},
      {"programs changing back",
       [] { GLUseProgram(3), GLUseProgram(4), GLUseProgram(3); },
       {"program 3", "program 4", "program 3"}},
      {"program 0 is a program like any other",
       [] { GLUseProgram(0), GLUseProgram(0), GLUseProgram(2); },
       {"program 0", "program 2"}},
      {"texture runs",
       [] {
         // Six sets, four calls: the cache knows only the latest binding, so returning to 5 after
         // 6 is a change. Texture 0 is cached like any other name.
         GLBindTexture2D(5), GLBindTexture2D(5), GLBindTexture2D(6), GLBindTexture2D(5);
         GLBindTexture2D(0), GLBindTexture2D(0);
       },
       {"texture 5", "texture 6", "texture 5", "texture 0"}},
      {"units keep their own textures",
       [] {
         // The second bind of 5 reaches GL because unit 1 has no known texture yet. Back on unit
         // 0, the earlier 5 is still remembered and its bind is skipped, as is selecting unit 0
         // again.
         GLBindTexture2D(5), GLActiveTexture(GL_TEXTURE1), GLBindTexture2D(5);
         GLBindTexture2D(5), GLActiveTexture(GL_TEXTURE0), GLBindTexture2D(5);
         GLActiveTexture(GL_TEXTURE0);
       },
       {"texture 5", "unit 1", "texture 5", "unit 0"}},
      {"a unit beyond the cached ones is never cached",
       [] { GLActiveTexture(GL_TEXTURE0 + 9), GLBindTexture2D(5), GLBindTexture2D(5); },
       {"unit 9", "texture 5", "texture 5"}},
      {"blending switched",
       [] {
         GLSetBlend(true), GLSetBlend(true), GLSetBlend(false), GLSetBlend(false);
         GLSetBlend(true);
       },
       {"blend on", "blend off", "blend on"}},
      {"blend factors: either factor changing counts",
       [] {
         // The factors are cached as a pair: going from (alpha, inv) to (alpha, one) changes only
         // the destination, yet sends both.
         GLBlendFunc(kAlpha, kInv), GLBlendFunc(kAlpha, kInv), GLBlendFunc(kAlpha, kOne);
         GLBlendFunc(kOne, kOne), GLBlendFunc(kOne, kOne);
       },
       {"factors " + alpha + " " + inv, "factors " + alpha + " " + one,
        "factors " + one + " " + one}},
      {"depth test, function and mask",
       [] {
         // Test, function and mask are three separate values; each drops its own repeat and none
         // hides a change in another.
         GLSetDepthTest(false), GLSetDepthTest(false), GLSetDepthTest(true);
         GLDepthFunc(GL_LEQUAL), GLDepthFunc(GL_LEQUAL), GLDepthFunc(GL_LESS);
         GLDepthMask(false), GLDepthMask(false), GLDepthMask(true);
       },
       {"depth off", "depth on", "depth func " + std::to_string(GL_LEQUAL),
        "depth func " + std::to_string(GL_LESS), "mask off", "mask on"}},
      {"blending and the depth test are separate switches",
       [] { GLSetBlend(true), GLSetDepthTest(true), GLSetBlend(true), GLSetDepthTest(false); },
       {"blend on", "depth on", "depth off"}},
      {"a binding changed behind the cache and forgotten",
       [] { GLBindTexture2D(5), GLForgetTexture2D(), GLBindTexture2D(5), GLBindTexture2D(5); },
       {"texture 5", "texture 5"}},
      {"everything forgotten",
       [] {
         // Forgetting everything includes the active unit, so selecting unit 0 reaches GL again
         // although it was already selected. GLForgetTexture2D, in the case before, is used where
         // only the binding has become doubtful.
         GLUseProgram(3), GLSetBlend(true), GLBindTexture2D(5), GLForgetState();
         GLActiveTexture(GL_TEXTURE0), GLUseProgram(3), GLSetBlend(true), GLBindTexture2D(5);
       },
       {"program 3", "blend on", "texture 5", "unit 0", "program 3", "blend on", "texture 5"}},
  };
  for (const Case& c : cases) {
    // The log is emptied before the frame opens, so that the frame's own unit call is recorded
    // too.
    g_calls.clear();
    {
      GLStateFrame frame;
      c.sets();
    }
    std::vector<std::string> reach = {"unit 0"};
    reach.insert(reach.end(), c.reach.begin(), c.reach.end());
    EXPECT_EQ(reach, g_calls) << c.name;
  }
}

// Follows the same six sets outside a frame, around a nested frame, in a second frame and after
// the last one has closed.
TEST_F(GLStateTest, EveryFrameStartsUnknownAndNothingIsCachedOutsideOne) {
  auto sets = [] {
    GLUseProgram(3), GLUseProgram(3);
    GLBindTexture2D(5), GLBindTexture2D(5);
    GLSetBlend(true), GLSetBlend(true);
  };
  sets();
  EXPECT_EQ(6u, g_calls.size()) << "outside a frame every call goes to GL";
  g_calls.clear();
  {
    GLStateFrame frame;
    sets();
    {
      // A nested frame neither selects the unit again nor forgets anything, so these sets add no
      // calls.
      GLStateFrame nested;  // part of the same frame
      sets();
    }
    // Closing the nested frame must not end the outer one; if it did, these repeats would reach GL
    // and lengthen the log.
    sets();
  }
  {
    GLStateFrame next;
    sets();
  }
  const std::vector<std::string> frame = {"unit 0", "program 3", "texture 5", "blend on"};
  // Two frames give the same four calls twice, eight in all: the second knows nothing of the
  // first, even though GL's state has not changed in between.
  std::vector<std::string> both = frame;
  both.insert(both.end(), frame.begin(), frame.end());
  EXPECT_EQ(both, g_calls);
  g_calls.clear();
  sets();
  EXPECT_EQ(6u, g_calls.size()) << "a closed frame caches nothing";
}

// On Mesa: whatever sequence ran, GL holds the last value set, also when a
// texture made inside the frame was bound behind the cache.
TEST_F(GLStateTest, GLHoldsWhatWasLastSet) {
  korva::GLContext* context = gfx_test::SharedContext();
  ASSERT_NE(nullptr, context);
  ASSERT_TRUE(context->MakeCurrent());
  // Forwarding starts only once a context is current on this thread, since from here on the calls
  // are real.
  g_forward = true;
  const unsigned char pixel[4] = {1, 2, 3, 4};
  unsigned a = 0, b = 0, c = 0;
  CreateTextrue(a, 1, 1, 32, pixel);
  CreateTextrue(b, 1, 1, 32, pixel);
  ASSERT_NE(0u, a);
  ASSERT_NE(0u, b);
  // Asks GL itself for the active unit's binding, so the answer does not depend on the cache.
  auto bound = [] {
    GLint t = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
    return static_cast<unsigned>(t);
  };
  {
    GLStateFrame frame;
    GLBindTexture2D(a);
    GLSetBlend(true);
    GLBlendFunc(kAlpha, kInv);
    GLSetDepthTest(true);
    GLSetDepthTest(false);
    // Made while `a` is the unit's binding as far as the cache knows: its
    // creation binds it, so binding `a` again must reach GL.
    CreateTextrue(c, 1, 1, 32, pixel);
    ASSERT_NE(0u, c);
    EXPECT_EQ(c, bound());
    // If creating c had left the cache believing in `a`, this bind would be skipped and GL would
    // still hold c.
    GLBindTexture2D(a);
    EXPECT_EQ(a, bound());
    GLBindTexture2D(b);
    // A skipped repeat must be harmless: b stays bound.
    GLBindTexture2D(b);
    EXPECT_EQ(b, bound());
    EXPECT_EQ(GL_TRUE, glIsEnabled(GL_BLEND));
    EXPECT_EQ(GL_FALSE, glIsEnabled(GL_DEPTH_TEST));
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &source);
    glGetIntegerv(GL_BLEND_DST_RGB, &destination);
    EXPECT_EQ(static_cast<GLint>(kAlpha), source);
    EXPECT_EQ(static_cast<GLint>(kInv), destination);
    GLSetBlend(false);
  }
  // Closing a frame restores nothing: blending stays off and b stays bound, just as they were last
  // set.
  EXPECT_EQ(GL_FALSE, glIsEnabled(GL_BLEND));
  EXPECT_EQ(b, bound());
  for (unsigned* t : {&a, &b, &c}) glDeleteTextures(1, t);
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

#ifndef NDEBUG
// A texture bound behind the cache inside a frame, then the cached one set
// again: the set the cache would skip.
void BindBehindTheCache() {
  korva::GLContext* context = gfx_test::SharedContext();
  // Aborting here also ends the process, but without the expected message, so a missing context
  // fails the death test instead of passing it.
  if (context == nullptr || !context->MakeCurrent()) std::abort();
  const unsigned char pixel[4] = {1, 2, 3, 4};
  unsigned a = 0, b = 0;
  CreateTextrue(a, 1, 1, 32, pixel);
  CreateTextrue(b, 1, 1, 32, pixel);
  GLStateFrame frame;
  GLBindTexture2D(a);
  // The raw call leaves b bound in GL while the frame still remembers `a`. The next set of `a`
  // looks like a repeat, and that is where the debug check compares the two.
  glBindTexture(GL_TEXTURE_2D, b);
  GLBindTexture2D(a);
}

// Debug builds catch a change made inside a frame behind the cache's back
// the first time the cache would skip a set because of it.
TEST(GLStateDeathTest, ARawChangeInsideAFrameStopsADebugBuild) {
  // This style runs the test program afresh for the child process, so the child creates its own GL
  // context rather than inheriting one through a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The numbers are matched by pattern because GL chooses the texture names.
  EXPECT_DEATH(BindBehindTheCache(), "the 2-D texture is [0-9]+ in GL but [0-9]+ in the frame");
}
#endif

}  // namespace
}  // namespace _korva_vi::vi_map
