// Inside the platform's GL: the names waiting for their context's thread, and
// which context's queue belongs to the calling thread. Not for other layers.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/gl/gl_name.h"

namespace korva {

struct GLNameQueue : std::enable_shared_from_this<GLNameQueue> {
  explicit GLNameQueue(void* eglContext) : context(eglContext) {}
  void* const context;  // the EGL context whose names these are
  std::mutex mutex;
  std::vector<std::pair<GLNameKind, unsigned>> pending;  // guarded by mutex
  bool contextGone = false;                              // guarded by mutex
};

// The queue of the GLContext that MakeCurrent made current on the calling
// thread; null while none is. A plain pointer, so that it is still readable
// while the process's static contexts are destroyed at exit.
GLNameQueue*& CurrentGLNameQueue();

// CurrentGLNameQueue while its context is still the one current on the
// calling thread; null once anything else (a context an application made
// current with EGL itself, or none) has taken its place.
GLNameQueue* OwningGLNameQueue();

// Deletes one name in the context current on the calling thread.
void DeleteGLName(GLNameKind kind, unsigned name);

}  // namespace korva
