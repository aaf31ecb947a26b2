/*
 * Checks when a GL name is deleted, and in which context, by asking glIsTexture or glIsFramebuffer
 * about the raw number after its owner has gone. The fixture gives each test a fresh current
 * context. Tests then drop owners on that thread, on another thread, under a different context or
 * after the context has been destroyed, and call DeleteQueuedNames where a frame would start.
 * Those with two contexts rely on both handing out the same number.
 */
#include "platform/gl/gl_name.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/gl/gl_context.h"

namespace {

class GLNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    context_ = korva::GLContext::Create(&error);
    ASSERT_TRUE(context_) << error;
    ASSERT_TRUE(context_->MakeCurrent());
  }
  void TearDown() override {
    // Runs after the test body's own locals are destroyed; clearing afterwards leaves the thread
    // without a context for the next test.
    context_.reset();
    korva::GLContext::ClearCurrent();
  }

  // A texture object (a generated name becomes one when first bound).
  static korva::GLName MakeTexture() {
    korva::GLName texture = korva::GLName::generate(korva::GLNameKind::texture);
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
  }

  std::unique_ptr<korva::GLContext> context_;
};

TEST_F(GLNameTest, DroppedOnTheGLThreadTheNameIsDeletedAtOnce) {
  unsigned name = 0;
  {
    korva::GLName texture = MakeTexture();
    name = texture.get();
    ASSERT_NE(name, 0u);
    ASSERT_TRUE(glIsTexture(name));
  }
  EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GLNameTest, DroppedOnAnotherThreadTheNameWaitsForTheNextFrame) {
  korva::GLName texture = MakeTexture();
  const unsigned name = texture.get();
  // The reset runs on the worker, where no context is current, so the name is queued. The lambda
  // is mutable because reset() changes its captured owner.
  std::thread data([owned = std::move(texture)]() mutable { owned.reset(); });
  data.join();
  // Reading a moved-from owner is intended here: the move constructor leaves it empty.
  EXPECT_FALSE(texture);
  EXPECT_TRUE(glIsTexture(name)) << "no GL call may happen off the GL thread";
  korva::GLContext::DeleteQueuedNames();  // the frame start
  EXPECT_FALSE(glIsTexture(name));
  korva::GLContext::DeleteQueuedNames();  // an empty queue is harmless
}

TEST_F(GLNameTest, ANameIsNeverDeletedInAnotherContext) {
  korva::GLName ours = MakeTexture();
  const unsigned name = ours.get();

  std::string error;
  auto other = korva::GLContext::Create(&error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->MakeCurrent());
  // The other context gets the same number for a texture of its own.
  korva::GLName theirs = MakeTexture();
  // Without equal numbers the test would prove nothing, as a stray delete of our name would hit no
  // texture in this context.
  ASSERT_EQ(theirs.get(), name);
  // Our queue is not the current one, so the name is left in the first context's queue, which the
  // DeleteQueuedNames below must not touch.
  ours.reset();
  korva::GLContext::DeleteQueuedNames();
  EXPECT_TRUE(glIsTexture(name)) << "the other context's texture was deleted";
  theirs.reset();

  ASSERT_TRUE(context_->MakeCurrent());
  // Still a texture, because the delete has only been queued; the call after it, with the right
  // context current, carries it out.
  EXPECT_TRUE(glIsTexture(name));
  korva::GLContext::DeleteQueuedNames();
  EXPECT_FALSE(glIsTexture(name));
}

// An application may make a context of its own current with EGL itself, over
// one of ours: names made there can have no owner, and ours are not deleted
// in it.
TEST_F(GLNameTest, AContextMadeCurrentWithEglItselfOwnsNothing) {
  korva::GLName ours = MakeTexture();
  const unsigned name = ours.get();
  EXPECT_TRUE(korva::GLName::canAdopt());

  EGLDisplay display = eglGetCurrentDisplay();
  // EGL_SURFACE_TYPE defaults to window surfaces, which a display without windows need not offer,
  // so pbuffers are asked for instead.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, hence the check of count.
  ASSERT_TRUE(eglChooseConfig(display, configAttribs, &config, 1, &count) && count == 1);
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext raw = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  ASSERT_NE(EGL_NO_CONTEXT, raw);
  // This bypasses GLContext::MakeCurrent, so the thread's slot still points at our context's
  // queue. Only the comparison with eglGetCurrentContext in OwningGLNameQueue notices the change.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, raw));
  EXPECT_FALSE(korva::GLName::canAdopt());
  EXPECT_FALSE(korva::GLName::generate(korva::GLNameKind::texture));
  GLuint theirs = 0;
  glGenTextures(1, &theirs);
  glBindTexture(GL_TEXTURE_2D, theirs);
  ASSERT_EQ(theirs, name) << "the raw context hands out the same number";
  // The refused name stays the test's own, which is why it is deleted by hand below.
  EXPECT_FALSE(korva::GLName::adopt(korva::GLNameKind::texture, theirs));
  ours.reset();
  korva::GLContext::DeleteQueuedNames();
  EXPECT_TRUE(glIsTexture(theirs)) << "the raw context's texture was deleted";
  glDeleteTextures(1, &theirs);
  // Unbound first, because EGL puts off destroying a context for as long as it is current.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  eglDestroyContext(display, raw);

  ASSERT_TRUE(context_->MakeCurrent());
  EXPECT_TRUE(korva::GLName::canAdopt());
  EXPECT_TRUE(glIsTexture(name));
  korva::GLContext::DeleteQueuedNames();
  EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GLNameTest, MovesHandTheNameOverAndReleaseGivesItUp) {
  korva::GLName a = MakeTexture();
  const unsigned name = a.get();
  korva::GLName b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), name);
  korva::GLName c = MakeTexture();
  const unsigned replaced = c.get();
  // Here c already owns a texture, so the assignment has to delete that one before taking over
  // b's.
  c = std::move(b);
  EXPECT_FALSE(glIsTexture(replaced)) << "assignment deletes the name it replaces";
  EXPECT_TRUE(glIsTexture(name));

  unsigned mine = c.release();
  EXPECT_FALSE(c);
  EXPECT_TRUE(glIsTexture(mine));
  // After release() no owner will delete the name, so the test does.
  glDeleteTextures(1, &mine);
}

TEST_F(GLNameTest, NamesOutlivingTheirContextAreLeftAlone) {
  korva::GLName texture = MakeTexture();
  auto fb = korva::OffscreenFramebuffer::Create(4, 4);
  ASSERT_TRUE(fb);
  context_.reset();  // names go with the context
  // Both owners share the queue, so it outlives the context and these resets can still lock it.
  texture.reset();
  fb.reset();
  EXPECT_FALSE(korva::GLName::generate(korva::GLNameKind::texture)) << "no current context";
  korva::GLContext::DeleteQueuedNames();
}

TEST_F(GLNameTest, AFramebufferLeavesItsNamesToItsOwnContext) {
  auto fb = korva::OffscreenFramebuffer::Create(4, 4);
  ASSERT_TRUE(fb);
  // The framebuffer object also owns colour and depth names; this one stands for all three, since
  // each is a GLName.
  const unsigned name = fb->framebufferName();
  ASSERT_TRUE(glIsFramebuffer(name));

  std::string error;
  auto other = korva::GLContext::Create(&error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(other->MakeCurrent());
  auto theirs = korva::OffscreenFramebuffer::Create(4, 4);
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->framebufferName(), name);
  fb.reset();  // destroyed while the other context is current
  korva::GLContext::DeleteQueuedNames();
  EXPECT_TRUE(glIsFramebuffer(name)) << "the other context's framebuffer was deleted";
  theirs.reset();

  ASSERT_TRUE(context_->MakeCurrent());
  EXPECT_TRUE(glIsFramebuffer(name));
  korva::GLContext::DeleteQueuedNames();
  EXPECT_FALSE(glIsFramebuffer(name));
}

}  // namespace
