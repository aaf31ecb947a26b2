// GL names owned by engine objects. The engine functions that hand out raw
// names (texture.h, CQGLProgram) stay the boundary; engine code wraps what
// they return in a CVGLName right away, so every name has one owner that knows
// its context. Dropped on the data thread, a name waits in its context's queue
// until the render thread's next frame start (CVQGL::RenderThread) deletes it.
//
// The owner itself is the platform's (platform/gl/gl_name.h): the platform's
// framebuffer needs it too, and the platform never includes the engine.
#pragma once

#include "platform/gl/gl_name.h"

namespace _korva_vi::vi_map {

using CVGLName = korva::GLName;
using CVGLNameKind = korva::GLNameKind;

// Wraps a name that one of the raw-name functions just made in the context
// current on the calling thread; empty for name 0.
inline CVGLName AdoptGLName(CVGLNameKind kind, unsigned name) {
  return CVGLName::adopt(kind, name);
}

}  // namespace _korva_vi::vi_map
