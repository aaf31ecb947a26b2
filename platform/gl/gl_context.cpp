// EGL surfaceless context and GL ES 2 framebuffer object; see gl_context.h.
#include "platform/gl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <mutex>

#include "platform/gl/gl_name_queue.h"
#include "platform/graphics/image_codec.h"

namespace korva {
namespace {

void SetError(std::string* error, const std::string& message) {
  // Callers may pass null when they do not want the reason.
  if (error != nullptr) *error = message;
}

// One EGL display for the process, initialised on first use and kept: ending
// it would pull the ground from under every other context of the process.
EGLDisplay SharedDisplay(std::string* error) {
  // call_once runs the set-up a single time, also when it fails. The stored failure text is then
  // given to each later caller, and no new attempt is made.
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::call_once(once, [] {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
      failure = "EGL lacks eglGetPlatformDisplayEXT";
      return;
    }
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
      failure = "no surfaceless EGL display";
      return;
    }
    // Assigned only after eglInitialize has succeeded, so a display other than EGL_NO_DISPLAY is
    // ready for use.
    display = d;
  });
  if (display == EGL_NO_DISPLAY) SetError(error, failure);
  return display;
}

}  // namespace

// Returns a context that is not yet current; MakeCurrent must follow before any GL call. The API
// is bound first because eglCreateContext makes a context for the API bound on the calling thread.
std::unique_ptr<GLContext> GLContext::Create(std::string* error) {
  EGLDisplay display = SharedDisplay(error);
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    SetError(error, "EGL cannot bind the OpenGL ES API");
    return nullptr;
  }
  // The surface type is named because EGL otherwise asks for window support. No pbuffer is made:
  // MakeCurrent binds the context without a surface. The colour sizes are minimums, not exact
  // matches.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                  EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_ES2_BIT,
                                  EGL_RED_SIZE,
                                  8,
                                  EGL_GREEN_SIZE,
                                  8,
                                  EGL_BLUE_SIZE,
                                  8,
                                  EGL_ALPHA_SIZE,
                                  8,
                                  EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
    SetError(error, "no EGL config for OpenGL ES 2");
    return nullptr;
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) {
    SetError(error, "eglCreateContext failed");
    return nullptr;
  }
  return std::unique_ptr<GLContext>(new GLContext(display, context));
}

GLContext::GLContext(void* display, void* context)
    : display_(display), context_(context), names_(std::make_shared<GLNameQueue>(context)) {}

GLContext::~GLContext() {
  // EGL puts off destroying a context that is still current, so it is released from this thread
  // first.
  if (eglGetCurrentContext() == context_) ClearCurrent();
  // Another context made current over this one with EGL itself leaves the
  // thread pointing at this queue; it must not outlive the context.
  if (CurrentGLNameQueue() == names_.get()) CurrentGLNameQueue() = nullptr;
  {
    // Its names go with it; owners still holding one must not queue it.
    std::lock_guard<std::mutex> lock(names_->mutex);
    // Flag and list change under one lock, so a thread that takes the mutex sees both changes or
    // neither.
    names_->contextGone = true;
    names_->pending.clear();
  }
  eglDestroyContext(display_, context_);
}

bool GLContext::MakeCurrent() {
  // The queue pointer moves only after EGL has agreed; on failure it still belongs to whatever was
  // current before.
  if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) return false;
  CurrentGLNameQueue() = names_.get();
  return true;
}

void GLContext::ClearCurrent() {
  CurrentGLNameQueue() = nullptr;
  // Releases whatever context the thread has current, not just one made by this class. With none
  // current there is no display and nothing to release.
  EGLDisplay display = eglGetCurrentDisplay();
  if (display != EGL_NO_DISPLAY)
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GLContext::DeleteQueuedNames() {
  GLNameQueue* queue = OwningGLNameQueue();
  if (queue == nullptr) return;
  std::vector<std::pair<GLNameKind, unsigned>> names;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // Swapping empties the queue in one short step. The GL deletions then run without the lock, so
    // threads adding names do not wait for the driver.
    names.swap(queue->pending);
  }
  for (const auto& [kind, name] : names) DeleteGLName(kind, name);
}

std::unique_ptr<OffscreenFramebuffer> OffscreenFramebuffer::Create(int width, int height,
                                                                   std::string* error) {
  // Tested before the first GL call, because without a current context the size query below has no
  // defined result.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) {
    SetError(error, "no current GL context");
    return nullptr;
  }
  GLint maxSize = 0;
  // The limit starts at 0, so a query that writes nothing makes the range check refuse any size.
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
    SetError(error, "framebuffer size out of range");
    return nullptr;
  }
  if (OwningGLNameQueue() == nullptr) {
    SetError(error, "the current GL context was not made current through GLContext");
    return nullptr;
  }
  // The object owns each name as soon as it is generated, so a return at any later step releases
  // the ones made so far. The texture and renderbuffer bindings end at 0; what the caller had
  // bound there is not restored.
  std::unique_ptr<OffscreenFramebuffer> fb(new OffscreenFramebuffer(width, height));
  fb->colour_ = GLName::generate(GLNameKind::texture);
  glBindTexture(GL_TEXTURE_2D, fb->colour_.get());
  // The null pointer reserves storage without filling it; the contents are undefined until
  // something is drawn or cleared.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter reads mipmaps, and only level 0 exists here.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  fb->depth_ = GLName::generate(GLNameKind::renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, fb->depth_.get());
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  fb->framebuffer_ = GLName::generate(GLNameKind::framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, fb->framebuffer_.get());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fb->colour_.get(), 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fb->depth_.get());
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    SetError(error, "framebuffer incomplete");
    return nullptr;  // the destructor releases what was made
  }
  // The framebuffer is already bound; this call adds the matching viewport.
  fb->Bind();
  return fb;
}

// The names' owners delete them in this framebuffer's own context, or queue
// them for it (deleting a bound framebuffer binds the default one).
OffscreenFramebuffer::~OffscreenFramebuffer() = default;

void OffscreenFramebuffer::Bind() {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
  // The viewport belongs to the context and not to the framebuffer, so it has to be set again at
  // each switch.
  glViewport(0, 0, width_, height_);
}

// Needs the context this framebuffer was made in to be current. GL returns the bottom row first,
// so the rows are reversed: with width 2 and height 3 the stride is 8, and the top output row
// comes from offset 16. The caller's framebuffer binding is put back.
std::vector<std::uint8_t> OffscreenFramebuffer::ReadPixels() {
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  std::vector<std::uint8_t> bottomUp(stride * height_);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
  // With an alignment of 8 left by other code, 3-pixel rows of 12 bytes would be written 16 apart
  // and run past the buffer. The value stays at 1 afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  std::vector<std::uint8_t> topDown(bottomUp.size());
  for (int y = 0; y < height_; ++y)
    std::memcpy(&topDown[y * stride], &bottomUp[(height_ - 1 - y) * stride], stride);
  return topDown;
}

bool OffscreenFramebuffer::SavePng(const std::string& path, std::string* error) {
  // Same precondition as ReadPixels, whose top-down rows are handed to the encoder.
  const std::vector<std::uint8_t> pixels = ReadPixels();
  return WritePngFile(path, pixels.data(), width_, height_, error);
}

}  // namespace korva
