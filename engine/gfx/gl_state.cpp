#include "engine/gfx/gl_state.h"

#include <GLES2/gl2.h>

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

void UseProgramReal(unsigned program) { glUseProgram(program); }
void ActiveTextureReal(unsigned unit) { glActiveTexture(unit); }
void BindTextureReal(unsigned target, unsigned texture) { glBindTexture(target, texture); }
void EnableReal(unsigned capability) { glEnable(capability); }
void DisableReal(unsigned capability) { glDisable(capability); }
void BlendFuncReal(unsigned source, unsigned destination) { glBlendFunc(source, destination); }
void DepthFuncReal(unsigned function) { glDepthFunc(function); }
void DepthMaskReal(unsigned char flag) { glDepthMask(flag); }

void SetCapability(Known<bool>& state, unsigned capability, bool on) {
  if (!state.Set(on, t_state.Caching())) return;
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
  if (t_state.program.Set(program, t_state.Caching())) t_state.Calls().useProgram(program);
}

void GLActiveTexture(unsigned unit) {
  if (t_state.activeUnit.Set(unit, t_state.Caching())) t_state.Calls().activeTexture(unit);
}

void GLBindTexture2D(unsigned texture) {
  Known<unsigned>* binding = t_state.ActiveBinding();
  if (binding != nullptr && !binding->Set(texture, t_state.Caching())) return;
  t_state.Calls().bindTexture(GL_TEXTURE_2D, texture);
}

void GLSetBlend(bool on) { SetCapability(t_state.blend, GL_BLEND, on); }

void GLBlendFunc(unsigned source, unsigned destination) {
  if (t_state.blendFactors.Set({source, destination}, t_state.Caching())) {
    t_state.Calls().blendFunc(source, destination);
  }
}

void GLSetDepthTest(bool on) { SetCapability(t_state.depthTest, GL_DEPTH_TEST, on); }

void GLDepthFunc(unsigned function) {
  if (t_state.depthFunction.Set(function, t_state.Caching())) t_state.Calls().depthFunc(function);
}

void GLDepthMask(bool on) {
  if (t_state.depthMask.Set(on, t_state.Caching())) {
    t_state.Calls().depthMask(on ? GL_TRUE : GL_FALSE);
  }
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
