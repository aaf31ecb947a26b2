/*
 * Gives a GL renderbuffer storage sized from a layer, and later copies what was drawn there back
 * into that layer as an image. The order matters: make the context current on this thread, bind a
 * renderbuffer, call renderbufferStorage(), draw, then call presentRenderbuffer(), which finds the
 * layer in storage_ by the bound renderbuffer. GLView ties such a layer to a view.
 */
#include "platform/ui/gl_view.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/log.h"
#include "platform/base/pixel_loop.h"
#include "platform/ui/screen.h"

namespace korva::ui {
namespace {

// Holds a reference, so a context stays alive for as long as it is current on the thread.
thread_local std::shared_ptr<GLESContext> t_current;
std::atomic<int> g_storageFailures{0};

#ifndef GL_RGBA8_OES
#define GL_RGBA8_OES 0x8058
#endif

}  // namespace

std::shared_ptr<GLESContext> GLESContext::create(std::string* error) {
  auto gl = GLContext::Create(error);
  if (!gl) return nullptr;
  return std::make_shared<GLESContext>(std::move(gl));
}

GLESContext::~GLESContext() = default;

bool GLESContext::setCurrentContext(const std::shared_ptr<GLESContext>& context) {
  if (!context) {
    GLContext::ClearCurrent();
    t_current.reset();
    return true;
  }
  if (!context->gl_->MakeCurrent()) return false;
  t_current = context;
  return true;
}

std::shared_ptr<GLESContext> GLESContext::currentContext() { return t_current; }

void GLESContext::failRenderbufferStorage(int times) {
  g_storageFailures.store(times < 0 ? 0 : times);
}

bool GLESContext::renderbufferStorage(const std::shared_ptr<GLLayer>& layer) {
  if (t_current.get() != this || !layer) return false;
  // A failed exchange reloads `left`, so each pending failure is used up once even when threads
  // race.
  for (int left = g_storageFailures.load(); left > 0;)
    if (g_storageFailures.compare_exchange_weak(left, left - 1)) return false;
  const Rect b = layer->bounds();
  // Part pixels are dropped: 100.25 points at scale 2 is 200.5, so 200 pixels.
  const int width = static_cast<int>(std::floor(b.width() * layer->contentsScale()));
  const int height = static_cast<int>(std::floor(b.height() * layer->contentsScale()));
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
  if (width <= 0 || height <= 0 || bound == 0) return false;
  // Errors left by earlier calls are drained, or the check below would blame them on this
  // allocation.
  while (glGetError() != GL_NO_ERROR) {
  }
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
  if (glGetError() != GL_NO_ERROR) return false;
  storage_[static_cast<unsigned>(bound)] = layer;
  return true;
}

namespace {

// GL's rows run bottom-up, and the layer is opaque, so alpha is full. Every
// presented frame passes here.
KORVA_PIXEL_LOOP void flipAndMakeOpaque(RgbaImage& image) {
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  std::vector<std::uint8_t> spare(row);
  std::uint8_t* p = image.pixels.data();
  // With an odd height the middle row stays put: of 5 rows, 0 and 4 swap, then 1 and 3.
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::memcpy(spare.data(), p + row * top, row);
    std::memcpy(p + row * top, p + row * bottom, row);
    std::memcpy(p + row * bottom, spare.data(), row);
  }
  for (std::uint8_t *a = p + 3, *end = p + image.pixels.size(); a < end; a += 4) *a = 255;
}

}  // namespace

bool GLESContext::presentRenderbuffer() {
  if (t_current.get() != this) return false;
  GLint bound = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
  auto it = storage_.find(static_cast<unsigned>(bound));
  if (bound == 0 || it == storage_.end()) return false;
  auto layer = it->second.lock();
  if (!layer) {
    storage_.erase(it);
    return false;
  }
  // The size comes from the renderbuffer, not the layer, whose bounds may have changed since the
  // storage was made.
  GLint width = 0, height = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  if (width <= 0 || height <= 0) return false;
  // Read through a framebuffer of our own, so the caller's bindings (and
  // whichever framebuffer holds the renderbuffer) are left as they were.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint reader = 0;
  glGenFramebuffers(1, &reader);
  glBindFramebuffer(GL_FRAMEBUFFER, reader);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            static_cast<GLuint>(bound));
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  std::shared_ptr<RgbaImage> frame = std::move(layer->spare_);
  // Whoever still holds the spare through presentedFrame() must not see it overwritten, so it is
  // reused only when this is the sole reference.
  if (!frame || frame.use_count() != 1) frame = std::make_shared<RgbaImage>();
  if (ok) {
    frame->width = width;
    frame->height = height;
    frame->pixels.resize(static_cast<std::size_t>(width) * 4 * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame->pixels.data());
    ok = glGetError() == GL_NO_ERROR;
    if (ok) flipAndMakeOpaque(*frame);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &reader);
  if (!ok) return false;
  // The shown frame becomes the spare, so two buffers can serve in turn. The failure return above
  // leaves the last good frame in place.
  layer->spare_ = std::exchange(layer->frame_, std::move(frame));
  return true;
}

GLView::GLView(Rect frame) : GLView(frame, std::make_shared<GLLayer>()) {}

// The base is initialised first and gets a copy of the pointer, so moving it into the member
// afterwards is fine and both share one layer.
GLView::GLView(Rect frame, std::shared_ptr<GLLayer> layer)
    : View(frame, layer), glLayer_(std::move(layer)) {
  glLayer_->setContentsScale(Screen::main().scale());
}

}  // namespace korva::ui
