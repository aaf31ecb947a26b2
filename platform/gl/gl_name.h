// One owner for each GL name (texture, buffer, framebuffer, renderbuffer,
// program, shader). A GL name means something only in the context that made
// it, and may only be deleted on the thread where that context is current;
// the rest of the program drops objects wherever it likes (a tile built on the
// data thread, released there). So an owner remembers its context: dropped
// while that context is current on the calling thread it deletes its name at
// once; dropped anywhere else it queues the name with its context, and the GL
// thread deletes the queue at the start of its next frame
// (GLContext::DeleteQueuedNames). Names of a context that is gone went with it
// and are never touched.
//
// This lives in the platform layer so that the platform's own objects
// (OffscreenFramebuffer) and the engine (engine/gfx/gl_object.h) share one
// owner. Any thread may move or drop an owner; it is not shared between
// threads without a lock of the caller's. Nothing here throws.
#pragma once

#include <memory>

namespace korva {

enum class GLNameKind { texture, buffer, framebuffer, renderbuffer, program, shader };

struct GLNameQueue;

class GLName {
 public:
  GLName() = default;
  ~GLName() { reset(); }
  GLName(GLName&& other) noexcept;
  GLName& operator=(GLName&& other) noexcept;
  GLName(const GLName&) = delete;
  GLName& operator=(const GLName&) = delete;

  // Whether names made now on the calling thread can have an owner: the
  // context current here is one that a korva::GLContext made current (and
  // nothing has been made current over it since). Code that makes names
  // through raw GL asks this first, so that it makes none it could not free.
  static bool canAdopt();
  // Takes over `name`, made in the context current on the calling thread (one
  // made by a korva::GLContext). With no such context the owner stays empty
  // and the name remains the caller's.
  static GLName adopt(GLNameKind kind, unsigned name);
  // glGen* (glCreateProgram) one name of the kind and owns it; empty with no
  // current context, and for shaders, whose type it lacks (adopt those).
  static GLName generate(GLNameKind kind);

  unsigned get() const { return name_; }
  GLNameKind kind() const { return kind_; }
  explicit operator bool() const { return name_ != 0; }

  // Gives the name up without deleting it; the caller owns it from then on.
  unsigned release();
  // Deletes the name now when its context is current on the calling thread,
  // else queues it for that context; the owner is empty after.
  void reset();

 private:
  GLName(GLNameKind kind, unsigned name, std::shared_ptr<GLNameQueue> queue)
      : kind_(kind), name_(name), queue_(std::move(queue)) {}

  GLNameKind kind_ = GLNameKind::texture;
  unsigned name_ = 0;
  std::shared_ptr<GLNameQueue> queue_;  // the context's queue; null when empty
};

}  // namespace korva
