// GL name owner; see gl_name.h.
#include "platform/gl/gl_name.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include "platform/gl/gl_name_queue.h"

namespace korva {

// Each thread has its own slot, so the returned reference has to be set and read on the thread it
// is meant for.
GLNameQueue*& CurrentGLNameQueue() {
  thread_local GLNameQueue* current = nullptr;
  return current;
}

GLNameQueue* OwningGLNameQueue() {
  GLNameQueue* current = CurrentGLNameQueue();
  return current != nullptr && current->context == eglGetCurrentContext() ? current : nullptr;
}

void DeleteGLName(GLNameKind kind, unsigned name) {
  switch (kind) {
    case GLNameKind::texture: glDeleteTextures(1, &name); break;
    case GLNameKind::buffer: glDeleteBuffers(1, &name); break;
    case GLNameKind::framebuffer: glDeleteFramebuffers(1, &name); break;
    case GLNameKind::renderbuffer: glDeleteRenderbuffers(1, &name); break;
    case GLNameKind::program: glDeleteProgram(name); break;
    case GLNameKind::shader: glDeleteShader(name); break;
  }
}

GLName::GLName(GLName&& other) noexcept
    : kind_(other.kind_), name_(other.name_), queue_(std::move(other.queue_)) {
  // Zeroing the name keeps the source's destructor from deleting it a second time, as reset()
  // returns early on 0.
  other.name_ = 0;
  other.queue_.reset();
}

GLName& GLName::operator=(GLName&& other) noexcept {
  if (this != &other) {
    // The old name goes first, because reset() picks the delete call and the queue from the kind_
    // and queue_ about to be overwritten.
    reset();
    kind_ = other.kind_;
    name_ = other.name_;
    queue_ = std::move(other.queue_);
    other.name_ = 0;
    other.queue_.reset();
  }
  return *this;
}

bool GLName::canAdopt() { return OwningGLNameQueue() != nullptr; }

GLName GLName::adopt(GLNameKind kind, unsigned name) {
  GLNameQueue* current = OwningGLNameQueue();
  if (name == 0 || current == nullptr) return GLName();
  return GLName(kind, name, current->shared_from_this());
}

GLName GLName::generate(GLNameKind kind) {
  // Asked before any glGen call, so that no name is made which adopt() would then refuse to own.
  if (OwningGLNameQueue() == nullptr) return GLName();
  GLuint name = 0;
  switch (kind) {
    case GLNameKind::texture: glGenTextures(1, &name); break;
    case GLNameKind::buffer: glGenBuffers(1, &name); break;
    case GLNameKind::framebuffer: glGenFramebuffers(1, &name); break;
    case GLNameKind::renderbuffer: glGenRenderbuffers(1, &name); break;
    case GLNameKind::program: name = glCreateProgram(); break;
    case GLNameKind::shader: return GLName();  // needs a shader type: adopt glCreateShader's
  }
  return adopt(kind, name);
}

unsigned GLName::release() {
  const unsigned name = name_;
  name_ = 0;
  queue_.reset();
  return name;
}

void GLName::reset() {
  if (name_ == 0) return;
  // A non-empty owner has a non-null queue, since names enter only through adopt(). A null from
  // OwningGLNameQueue therefore never matches, and the else branch can lock queue_.
  if (queue_.get() == OwningGLNameQueue()) {
    DeleteGLName(kind_, name_);
  } else {
    // The flag is read and the name pushed under one lock, so the context cannot be marked gone
    // between the two.
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (!queue_->contextGone) queue_->pending.emplace_back(kind_, name_);
  }
  name_ = 0;
  queue_.reset();
}

}  // namespace korva
