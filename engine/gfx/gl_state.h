// The GL state the map's draw objects set over and over (the program in use,
// the 2-D texture of each unit, blending and its factors, the depth test and
// its function and mask), remembered per thread so that setting what is
// already set never reaches the driver. A frame of the map draws over a
// thousand passes, most of them with the program, texture and blend state of
// the one before; on a software rasteriser each call that reaches the driver
// costs a state validation.
//
// The cache only holds while a frame is drawn: CVQGL::RenderThread opens a
// GLStateFrame around its callback, and everything is unknown when the frame
// starts, so the first set of each entry in a frame always reaches GL, and
// whatever drew before (another view, a test, the platform's presenter) can
// leave GL in any state. Outside a frame every call goes straight to GL.
// Inside one, code that changes any of these entries must do it through here
// (or Forget it afterwards), or a later set of the old value would be
// skipped; debug builds check every skipped set against GL and abort with
// a message naming the entry when they differ. Creating a texture binds it behind the cache's back:
// texture.cpp forgets the unit's binding after it.
//
// Threads: each thread has its own cache; a thread draws only into the
// context current on it.
#pragma once

#include <cstdint>

namespace _korva_vi::vi_map {

// The GL entry points the cache calls, replaceable so that tests can see
// exactly which calls reach GL.
struct GLStateCalls {
  void (*useProgram)(unsigned program);
  void (*activeTexture)(unsigned unit);  // GL_TEXTURE0 + n
  void (*bindTexture)(unsigned target, unsigned texture);
  void (*enable)(unsigned capability);
  void (*disable)(unsigned capability);
  void (*blendFunc)(unsigned source, unsigned destination);
  void (*depthFunc)(unsigned function);
  void (*depthMask)(unsigned char flag);
};

// The real GL functions.
const GLStateCalls& RealGLStateCalls();
// Replaces the calls of this thread's cache (null puts back the real ones);
// returns the calls it replaces. Tests only.
const GLStateCalls* SetGLStateCalls(const GLStateCalls* calls);

// Opens a frame on this thread: everything unknown but the active texture
// unit, which it sets to unit 0 (the unit every engine program samples), then
// cached until the frame closes. Frames nest; only the outermost opens and
// closes.
class GLStateFrame {
 public:
  GLStateFrame();
  ~GLStateFrame();
  GLStateFrame(const GLStateFrame&) = delete;
  GLStateFrame& operator=(const GLStateFrame&) = delete;
};

// Whether a frame is open on this thread.
bool GLStateCaching();

void GLUseProgram(unsigned program);
// The unit later texture binds apply to (GL_TEXTURE0 + n, n below 8 cached).
void GLActiveTexture(unsigned unit);
// Binds a 2-D texture on the active unit.
void GLBindTexture2D(unsigned texture);
void GLSetBlend(bool on);
void GLBlendFunc(unsigned source, unsigned destination);
void GLSetDepthTest(bool on);
void GLDepthFunc(unsigned function);
void GLDepthMask(bool on);

// The active unit's 2-D binding becomes unknown (it was changed by a call
// that did not go through here, or its texture was deleted).
void GLForgetTexture2D();
// Everything becomes unknown.
void GLForgetState();

}  // namespace _korva_vi::vi_map
