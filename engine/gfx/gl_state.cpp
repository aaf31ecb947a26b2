#include "engine/gfx/gl_state.h"

#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>

namespace _korva_vi::vi_map {

namespace {

constexpr unsigned kUnits = 8;

// A value that is either known to be what GL holds, or unknown.
template <class T>
struct Known {
  T value{};
  bool known = false;
  // True when `v` must reach GL; remembers it when caching.
  bool Set(T v, bool caching) {
    if (caching && known && value == v) return false;
    value = v;
    known = caching;
    return true;
  }
};

struct BlendFactors {
  unsigned source = 0, destination = 0;
  bool operator==(const BlendFactors&) const = default;
};

struct State {
  const GLStateCalls* calls = nullptr;
  int frames = 0;
  Known<unsigned> program;
  Known<unsigned> activeUnit;
  Known<unsigned> textures[kUnits];
  Known<bool> blend;
  Known<BlendFactors> blendFactors;
  Known<bool> depthTest;
  Known<unsigned> depthFunction;
  Known<bool> depthMask;

  void Forget() {
    program.known = false;
    activeUnit.known = false;
    for (auto& t : textures) t.known = false;
    blend.known = false;
    blendFactors.known = false;
    depthTest.known = false;
    depthFunction.known = false;
    depthMask.known = false;
  }
  const GLStateCalls& Calls() const { return calls != nullptr ? *calls : RealGLStateCalls(); }
  bool Caching() const { return frames > 0; }
  // The binding of the active unit, or null when the active unit is unknown
  // or beyond the cached units (then every bind reaches GL).
  Known<unsigned>* ActiveBinding() {
    if (!activeUnit.known) return nullptr;
    const unsigned n = activeUnit.value - GL_TEXTURE0;
    return n < kUnits ? &textures[n] : nullptr;
  }
};

thread_local State t_state;

// Debug builds check every skipped set against what GL holds: a mismatch
// means code inside a frame changed the state without going through here,
// and later frames would draw with the wrong state. Release builds trust the
// cache (asking GL would cost a call per skip).
#ifndef NDEBUG
GLint Queried(GLenum what) {
  GLint value = 0;
  glGetIntegerv(what, &value);
  return value;
}
void CheckSkipped(const char* what, long cached, long actual) {
  if (t_state.calls != nullptr || cached == actual) return;
  std::fprintf(stderr,
               "gl_state: %s is %ld in GL but %ld in the frame's cache: it was changed "
               "inside a frame without going through engine/gfx/gl_state.h\n",
               what, actual, cached);
  std::abort();
}
#define KORVA_CHECK_SKIPPED(what, cached, query) CheckSkipped(what, cached, query)
#else
#define KORVA_CHECK_SKIPPED(what, cached, query) static_cast<void>(0)
#endif

void UseProgramReal(unsigned program) { glUseProgram(program); }
void ActiveTextureReal(unsigned unit) { glActiveTexture(unit); }
void BindTextureReal(unsigned target, unsigned texture) { glBindTexture(target, texture); }
void EnableReal(unsigned capability) { glEnable(capability); }
void DisableReal(unsigned capability) { glDisable(capability); }
void BlendFuncReal(unsigned source, unsigned destination) { glBlendFunc(source, destination); }
void DepthFuncReal(unsigned function) { glDepthFunc(function); }
void DepthMaskReal(unsigned char flag) { glDepthMask(flag); }

void SetCapability(Known<bool>& state, unsigned capability, bool on) {
  if (!state.Set(on, t_state.Caching())) {
    KORVA_CHECK_SKIPPED(capability == GL_BLEND ? "blending" : "the depth test", on,
                        glIsEnabled(capability) == GL_TRUE);
    return;
  }
  on ? t_state.Calls().enable(capability) : t_state.Calls().disable(capability);
}

}  // namespace

const GLStateCalls& RealGLStateCalls() {
  static const GLStateCalls real{UseProgramReal, ActiveTextureReal, BindTextureReal, EnableReal,
                                 DisableReal,    BlendFuncReal,     DepthFuncReal,   DepthMaskReal};
  return real;
}

const GLStateCalls* SetGLStateCalls(const GLStateCalls* calls) {
  const GLStateCalls* before = t_state.calls;
  t_state.calls = calls;
  t_state.Forget();
  return before;
}

GLStateFrame::GLStateFrame() {
  if (t_state.frames++ != 0) return;
  t_state.Forget();
  // Every program of the engine samples unit 0; making it the known active
  // unit lets the binds on it be cached.
  GLActiveTexture(GL_TEXTURE0);
}

GLStateFrame::~GLStateFrame() {
  if (--t_state.frames == 0) t_state.Forget();
}

bool GLStateCaching() { return t_state.Caching(); }

void GLUseProgram(unsigned program) {
  if (t_state.program.Set(program, t_state.Caching())) {
    t_state.Calls().useProgram(program);
    return;
  }
  KORVA_CHECK_SKIPPED("the program", program, Queried(GL_CURRENT_PROGRAM));
}

void GLActiveTexture(unsigned unit) {
  if (t_state.activeUnit.Set(unit, t_state.Caching())) {
    t_state.Calls().activeTexture(unit);
    return;
  }
  KORVA_CHECK_SKIPPED("the active texture unit", unit, Queried(GL_ACTIVE_TEXTURE));
}

void GLBindTexture2D(unsigned texture) {
  Known<unsigned>* binding = t_state.ActiveBinding();
  if (binding != nullptr && !binding->Set(texture, t_state.Caching())) {
    KORVA_CHECK_SKIPPED("the 2-D texture", texture, Queried(GL_TEXTURE_BINDING_2D));
    return;
  }
  t_state.Calls().bindTexture(GL_TEXTURE_2D, texture);
}

void GLSetBlend(bool on) { SetCapability(t_state.blend, GL_BLEND, on); }

void GLBlendFunc(unsigned source, unsigned destination) {
  if (t_state.blendFactors.Set({source, destination}, t_state.Caching())) {
    t_state.Calls().blendFunc(source, destination);
    return;
  }
  KORVA_CHECK_SKIPPED("the source blend factor", source, Queried(GL_BLEND_SRC_RGB));
  KORVA_CHECK_SKIPPED("the destination blend factor", destination, Queried(GL_BLEND_DST_RGB));
}

void GLSetDepthTest(bool on) { SetCapability(t_state.depthTest, GL_DEPTH_TEST, on); }

void GLDepthFunc(unsigned function) {
  if (t_state.depthFunction.Set(function, t_state.Caching())) {
    t_state.Calls().depthFunc(function);
    return;
  }
  KORVA_CHECK_SKIPPED("the depth function", function, Queried(GL_DEPTH_FUNC));
}

void GLDepthMask(bool on) {
  if (t_state.depthMask.Set(on, t_state.Caching())) {
    t_state.Calls().depthMask(on ? GL_TRUE : GL_FALSE);
    return;
  }
  KORVA_CHECK_SKIPPED("the depth mask", on, Queried(GL_DEPTH_WRITEMASK) != 0);
}

void GLForgetTexture2D() {
  if (Known<unsigned>* binding = t_state.ActiveBinding()) binding->known = false;
  // With the active unit unknown, any unit may have been the one changed.
  if (!t_state.activeUnit.known) {
    for (auto& t : t_state.textures) t.known = false;
  }
}

void GLForgetState() { t_state.Forget(); }

}  // namespace _korva_vi::vi_map
