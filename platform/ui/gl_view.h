// The GL surface of the view layer: a GL ES 2 context that is current per
// thread, the layer that gives a renderbuffer its storage, and the view whose
// layer that is.
//
// The context gives the renderbuffer bound to GL_RENDERBUFFER RGBA8 storage
// of the layer's bounds × contentsScale pixels; presenting reads that
// renderbuffer back at once into the layer, whose last frame the compositor
// paints. Contexts may be used on any thread, one thread at a time; GLView
// and GLLayer are main-thread objects.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/gl/gl_context.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace korva::ui {

class GLLayer : public Layer {
 public:
  GLLayer() { setOpaque(true); }

  // Drawable properties: kept for what asks for them; the backing is always
  // retained and RGBA8 here.
  bool retainedBacking = true;
  std::string colorFormat = "RGBA8";

  // The last presented frame (opaque, top row first); null before the first.
  std::shared_ptr<const RgbaImage> presentedFrame() const { return frame_; }

 private:
  friend class GLESContext;
  std::shared_ptr<RgbaImage> frame_;
  // The frame before it, read into again once nobody holds it: a frame is
  // megabytes, and making it anew for every frame drawn cost more than
  // the drawing.
  std::shared_ptr<RgbaImage> spare_;
};

class GLESContext : public std::enable_shared_from_this<GLESContext> {
 public:
  // An ES 2 context; null with a message when the platform offers none.
  static std::shared_ptr<GLESContext> create(std::string* error = nullptr);
  ~GLESContext();

  // Makes `context` current on the calling thread (null: none). False when
  // the platform refused.
  static bool setCurrentContext(const std::shared_ptr<GLESContext>& context);
  static std::shared_ptr<GLESContext> currentContext();

  // Storage for the bound renderbuffer from the layer (this context must be
  // current). False when the layer is empty, GL refused, or a failure was
  // asked for with failRenderbufferStorage.
  bool renderbufferStorage(const std::shared_ptr<GLLayer>& layer);
  // Reads the bound renderbuffer into the layer whose storage it has. False
  // when this context is not current or the renderbuffer has no layer.
  bool presentRenderbuffer();

  // Makes the next `times` storage requests of any context fail (tests).
  static void failRenderbufferStorage(int times);

  explicit GLESContext(std::unique_ptr<GLContext> gl) : gl_(std::move(gl)) {}

 private:
  std::unique_ptr<GLContext> gl_;
  std::unordered_map<unsigned, std::weak_ptr<GLLayer>> storage_;  // renderbuffer -> layer
};

class GLView : public View {
 public:
  explicit GLView(Rect frame = {});
  GLLayer& glLayer() const { return *glLayer_; }
  const std::shared_ptr<GLLayer>& glLayerPointer() const { return glLayer_; }

 private:
  GLView(Rect frame, std::shared_ptr<GLLayer> layer);
  std::shared_ptr<GLLayer> glLayer_;
};

}  // namespace korva::ui
