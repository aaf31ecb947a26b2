/*
 * Keeps a framebuffer with its colour and depth renderbuffers for the view's layer and puts the
 * colour buffer on screen. A new context or frame runs deleteFramebuffer and then
 * createFramebuffer, which gets colour storage through takeColorStorage and sizes the depth buffer
 * to match. m_bCreate marks a finished set, and presentFramebuffer refuses to work without it. The
 * GL work depends on setCurrentContext having run first; that call records the earlier context and
 * a flag, which recoverCurrentContext reads.
 */
#include "mapsdk/view/KorvaMapEAGLView.h"

#include <GLES2/gl2.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/run_loop.h"
#include "platform/ui/screen.h"

namespace {

using korva::ui::GLESContext;

constexpr std::chrono::milliseconds kStorageRetryWait{300};
constexpr int kStorageRetries = 4;
// Only a guard: the wait ends on the clock in force (under a test clock the
// driver's idle hook moves it), never on this.
constexpr std::chrono::seconds kStorageWaitGuard{10};

#ifndef GL_DRAW_FRAMEBUFFER
// An ES 3 name that the ES 2 header need not define; presentFramebuffer tries it and falls back if
// the context rejects it.
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#endif

void logLine(const std::string& line) { korva::log::info("mapview", line); }

}  // namespace

// Makes no GL objects: with no context yet, the set first appears once setContext supplies one.
_KorvaMap_EAGLView::_KorvaMap_EAGLView(korva::ui::Rect frame) : korva::ui::GLView(frame) {
  initGLES();
  m_bCreate = false;
}

_KorvaMap_EAGLView::~_KorvaMap_EAGLView() {
  // Must come before the reset, because deleteFramebuffer does nothing without a context.
  deleteFramebuffer();
  m_glcontext.reset();
}

_KorvaMap_EAGLView& _KorvaMap_EAGLView::initGLES() {
  auto& layer = glLayer();
  layer.setOpaque(true);
  layer.retainedBacking = true;
  layer.colorFormat = "RGBA8";
  return *this;
}

void _KorvaMap_EAGLView::setContext(std::shared_ptr<GLESContext> context) {
  if (context != m_glcontext) m_glcontext = std::move(context);
  deleteFramebuffer();
  createFramebuffer();
}

void _KorvaMap_EAGLView::setOldGLcontext(std::shared_ptr<GLESContext> context) {
  // A null context is stored too, so that recoverCurrentContext can return to having none current.
  if (context != nullptr && context == m_glcontext) return;
  m_oldGLcontext = std::move(context);
}

void _KorvaMap_EAGLView::setFrame(const korva::ui::Rect& newFrame) {
  if (newFrame == frame()) return;
  // The base takes the new frame first, since the rebuild sizes the set from the layer or, failing
  // that, from frame().
  korva::ui::GLView::setFrame(newFrame);
  deleteFramebuffer();
  createFramebuffer();
}

void _KorvaMap_EAGLView::setCurrentContext() {
  if (!m_glcontext) return;
  std::shared_ptr<GLESContext> current = GLESContext::currentContext();
  if (current == m_glcontext) {
    // One flag serves the whole view, so the pair does not nest: a second call finds the view's
    // context already current and clears the flag, and recoverCurrentContext then leaves that
    // context in place.
    m_shouldRevertContext = false;
    return;
  }
  setOldGLcontext(std::move(current));
  GLESContext::setCurrentContext(m_glcontext);
  m_shouldRevertContext = true;
}

void _KorvaMap_EAGLView::recoverCurrentContext() {
  if (!m_glcontext || GLESContext::currentContext() != m_glcontext || !m_shouldRevertContext)
    return;
  GLESContext::setCurrentContext(m_oldGLcontext);
}

bool _KorvaMap_EAGLView::takeColorStorage() {
  if (m_glcontext->renderbufferStorage(glLayerPointer())) return true;
  logLine("renderbufferStorage failed");
  bool stored = false;
  int endedAt = 0;
  for (int attempt = 1; attempt <= kStorageRetries; ++attempt) {
    logLine("Loop start = " + std::to_string(attempt));
    // A timer at the end of the wait: the loop sleeps until it, and under a
    // test clock the driver's idle hook moves time on to it.
    auto loop = korva::RunLoop::current();
    auto done = std::make_shared<bool>(false);
    auto timer = loop->performAfter(kStorageRetryWait, [done] { *done = true; });
    loop->runUntil([done] { return *done; }, kStorageWaitGuard);
    // If the guard ended the wait before the timer fired, the timer would otherwise still be
    // pending.
    timer->invalidate();
    // The nested loop may have run code that changed the current context.
    if (GLESContext::currentContext() != m_glcontext) GLESContext::setCurrentContext(m_glcontext);
    // Storage goes to whichever renderbuffer is bound, and code run by the nested loop may have
    // bound another.
    glBindRenderbuffer(GL_RENDERBUFFER, m_colorRenderbuffer);
    stored = m_glcontext->renderbufferStorage(glLayerPointer());
    endedAt = attempt;
    // The last retry leaves before the "Loop end" line, whether or not it got storage.
    if (attempt == kStorageRetries) break;
    logLine("Loop end = " + std::to_string(attempt));
    if (stored) break;
  }
  if (stored && endedAt <= 2) logLine("renderbufferStorage succeed");
  return stored;
}

void _KorvaMap_EAGLView::createFramebuffer() {
  if (!m_glcontext) return;
  setCurrentContext();

  GLuint name = 0;
  glGenFramebuffers(1, &name);
  m_defaultFramebuffer = name;
  glBindFramebuffer(GL_FRAMEBUFFER, m_defaultFramebuffer);
  name = 0;
  glGenRenderbuffers(1, &name);
  m_colorRenderbuffer = name;
  glBindRenderbuffer(GL_RENDERBUFFER, m_colorRenderbuffer);

  const bool stored = takeColorStorage();

  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                            m_colorRenderbuffer);
  GLint width = 0;
  GLint height = 0;
  // The layer decides the real pixel size, so it is read back; the depth buffer must have the same
  // size for the framebuffer to be complete under ES 2.
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  m_framebufferWidth = width;
  m_framebufferHeight = height;
  if (!stored) {
    const double scale = korva::ui::Screen::main().scale();
    const korva::ui::Rect f = frame();
    // For example, a frame of 320 by 480 points at scale 2 gives 640 by 960 pixels.
    m_framebufferWidth = static_cast<int>(f.width() * scale);
    m_framebufferHeight = static_cast<int>(f.height() * scale);
  }

  name = 0;
  glGenRenderbuffers(1, &name);
  m_depthRenderbuffer = name;
  glBindRenderbuffer(GL_RENDERBUFFER, m_depthRenderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, m_framebufferWidth,
                        m_framebufferHeight);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            m_depthRenderbuffer);
  (void)glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glViewport(0, 0, m_framebufferWidth, m_framebufferHeight);
  // Set last: after a delete it stays false while takeColorStorage runs its nested loop, so a
  // timer that calls presentFramebuffer meanwhile gets false.
  m_bCreate = true;
}

void _KorvaMap_EAGLView::deleteFramebuffer() {
  if (!m_glcontext) return;
  setCurrentContext();
  if (m_defaultFramebuffer != 0) {
    const GLuint name = m_defaultFramebuffer;
    glDeleteFramebuffers(1, &name);
    // Zeroing each name makes a repeated delete harmless and lets setFramebuffer see that a new
    // set is needed.
    m_defaultFramebuffer = 0;
  }
  if (m_colorRenderbuffer != 0) {
    const GLuint name = m_colorRenderbuffer;
    glDeleteRenderbuffers(1, &name);
    m_colorRenderbuffer = 0;
  }
  if (m_depthRenderbuffer != 0) {
    const GLuint name = m_depthRenderbuffer;
    glDeleteRenderbuffers(1, &name);
    m_depthRenderbuffer = 0;
  }
  m_bCreate = false;
  recoverCurrentContext();
}

void _KorvaMap_EAGLView::setFramebuffer() {
  if (m_glcontext && m_defaultFramebuffer == 0) createFramebuffer();
}

bool _KorvaMap_EAGLView::presentFramebuffer() {
  if (!m_glcontext || !m_bCreate) return false;
  setCurrentContext();
  // Empties the queue of earlier errors, so that the check after the bind sees only what the bind
  // itself raised.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_defaultFramebuffer);
  // A context of ES 2 alone has no separate draw target.
  if (glGetError() == GL_INVALID_ENUM) glBindFramebuffer(GL_FRAMEBUFFER, m_defaultFramebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, m_colorRenderbuffer);
  const bool presented = m_glcontext->presentRenderbuffer();
  recoverCurrentContext();
  return presented;
}

void _KorvaMap_EAGLView::startRender() {
  if (m_bCreate) return;
  deleteFramebuffer();
  createFramebuffer();
}

void KorvaMapEAGLView::drawRect(korva::ui::GraphicsContext& context, const korva::ui::Rect&) {
  drawInContext(context);
}

void KorvaMapEAGLView::drawInContext(korva::ui::GraphicsContext&) {}
