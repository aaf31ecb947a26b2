// The platform's GL: an OpenGL ES 2 context without any window (Mesa's EGL on
// the surfaceless platform) and an offscreen framebuffer to draw into and read
// back. This stands in for the view layer's GL surface on a phone.
//
// A context is current on at most one thread at a time; MakeCurrent binds it
// to the calling thread. The framebuffer must be created, used and destroyed
// while its context is current on the calling thread; it remembers that
// context, and destroyed while another one is current (or none) it leaves its
// names to its own context's queue (see gl_name.h). Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl/gl_name.h"

namespace korva {

class GLContext {
 public:
  // An OpenGL ES 2 context, not yet current. Null (with a message) when EGL
  // offers no surfaceless display or no ES 2 context.
  static std::unique_ptr<GLContext> Create(std::string* error = nullptr);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Binds the context to the calling thread with no default surface.
  bool MakeCurrent();
  // Unbinds whatever context is current on the calling thread.
  static void ClearCurrent();
  // Deletes the names that owners dropped off this context's thread (see
  // gl_name.h); a no-op while no context is current. Called on the GL thread
  // at the start of every frame.
  static void DeleteQueuedNames();

 private:
  GLContext(void* display, void* context);
  void* display_;
  void* context_;
  std::shared_ptr<GLNameQueue> names_;  // shared with the owners of its names
};

// A colour (RGBA, 8 bits a channel) plus 16-bit depth framebuffer object.
class OffscreenFramebuffer {
 public:
  static std::unique_ptr<OffscreenFramebuffer> Create(int width, int height,
                                                      std::string* error = nullptr);
  ~OffscreenFramebuffer();
  OffscreenFramebuffer(const OffscreenFramebuffer&) = delete;
  OffscreenFramebuffer& operator=(const OffscreenFramebuffer&) = delete;

  // Makes this the draw target and sets the viewport to cover it.
  void Bind();
  unsigned framebufferName() const { return framebuffer_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // The pixels as RGBA rows, top row first. GL reads rows bottom-up; the rows
  // are flipped here so callers see the image as it appears on screen.
  std::vector<std::uint8_t> ReadPixels();
  // ReadPixels, then written as a PNG file (atomically). False on failure.
  bool SavePng(const std::string& path, std::string* error = nullptr);

 private:
  OffscreenFramebuffer(int width, int height) : width_(width), height_(height) {}
  int width_;
  int height_;
  GLName colour_;
  GLName depth_;
  GLName framebuffer_;
};

}  // namespace korva
