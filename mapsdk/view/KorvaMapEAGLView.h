// The GL surface the map is drawn into: a view whose GL layer gives the
// colour renderbuffer its storage, with a framebuffer and a 16-bit depth
// renderbuffer of the same size. The set is rebuilt when the frame or the
// context changes, deleted while rendering is stopped and rebuilt on start.
//
// The view makes its own context current around its GL work and puts back
// the one that was current before (setCurrentContext, recoverCurrentContext);
// overlay views that draw with GL use the same pair. After createFramebuffer
// the view's context is left current on purpose: the frame that follows
// draws into it.
//
// When the layer refuses storage the view retries up to four times, waiting
// 0.3 s on the main run loop before each retry (timers, display-link ticks
// and notifications may run meanwhile); when every retry fails it still
// completes the set at the size of its frame × the screen scale.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/gl_view.h"

class _KorvaMap_EAGLView : public korva::ui::GLView {
 public:
  explicit _KorvaMap_EAGLView(korva::ui::Rect frame = {});
  ~_KorvaMap_EAGLView() override;
  _KorvaMap_EAGLView(const _KorvaMap_EAGLView&) = delete;
  _KorvaMap_EAGLView& operator=(const _KorvaMap_EAGLView&) = delete;

  // The layer: opaque, retained backing, RGBA8.
  _KorvaMap_EAGLView& initGLES();

  const std::shared_ptr<korva::ui::GLESContext>& glcontext() const { return m_glcontext; }
  // Keeps a new context, then rebuilds the framebuffer set in any case.
  void setContext(std::shared_ptr<korva::ui::GLESContext> context);
  const std::shared_ptr<korva::ui::GLESContext>& oldGLcontext() const { return m_oldGLcontext; }
  // Stores the context unless it is the view's own.
  void setOldGLcontext(std::shared_ptr<korva::ui::GLESContext> context);

  // A new frame rebuilds the framebuffer set; the current one changes nothing.
  void setFrame(const korva::ui::Rect& frame) override;
  // Nothing: the surface fills the view.
  void layoutSubviews() override {}

  void setCurrentContext();
  void recoverCurrentContext();

  void createFramebuffer();
  void deleteFramebuffer();
  // Creates the set when a context exists and no framebuffer does; binds nothing.
  void setFramebuffer();
  // Presents the colour renderbuffer; false without a context or a set.
  bool presentFramebuffer();

  void stopRender() { deleteFramebuffer(); }
  // Rebuilds the set unless it is complete.
  void startRender();

  int framebufferWidth() const { return m_framebufferWidth; }
  int framebufferHeight() const { return m_framebufferHeight; }
  void setFramebufferWidth(int width) { m_framebufferWidth = width; }
  void setFramebufferHeight(int height) { m_framebufferHeight = height; }

  std::uint32_t defaultFramebuffer() const { return m_defaultFramebuffer; }
  std::uint32_t colorRenderbuffer() const { return m_colorRenderbuffer; }
  std::uint32_t depthRenderbuffer() const { return m_depthRenderbuffer; }
  bool isCreated() const { return m_bCreate; }
  bool shouldRevertContext() const { return m_shouldRevertContext; }

 private:
  // Asks the context for the colour storage, retrying as described above.
  bool takeColorStorage();

  std::shared_ptr<korva::ui::GLESContext> m_glcontext;
  std::shared_ptr<korva::ui::GLESContext> m_oldGLcontext;
  bool m_shouldRevertContext = false;
  std::uint32_t m_defaultFramebuffer = 0;
  std::uint32_t m_colorRenderbuffer = 0;
  std::uint32_t m_depthRenderbuffer = 0;
  int m_framebufferWidth = 0;
  int m_framebufferHeight = 0;
  bool m_bCreate = false;
};

// The surface the internal map view creates, with its drawing hook.
class KorvaMapEAGLView : public _KorvaMap_EAGLView {
 public:
  using _KorvaMap_EAGLView::_KorvaMap_EAGLView;

  // Hands the context to drawInContext. Not the view layer's draw(): that
  // would give the view a backing image over its GL frame.
  void drawRect(korva::ui::GraphicsContext& context, const korva::ui::Rect& rect);
  // Nothing; subclasses draw here.
  virtual void drawInContext(korva::ui::GraphicsContext& context);
};
