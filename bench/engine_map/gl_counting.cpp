/*
 * Puts itself between the program and the GL library by defining four GL entry points under the
 * library's own names. While a shared flag is up, each one adds to a shared tally; either way it
 * then passes its arguments on unchanged. StartGLCounts clears the tally and raises the flag,
 * StopGLCounts lowers it and returns a copy. Flag and tally have no lock, so counted calls must
 * come from one thread at a time.
 */
#include "bench/engine_map/gl_counting.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korva::bench {
namespace {

bool g_counting = false;
GLCounts g_counts;

// The GL library's own function of that name.
template <class F>
F Next(const char* name) {
  // RTLD_NEXT starts the search after this program, skipping the wrapper of the same name; finding
  // the wrapper instead would make it call itself without end.
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "gl_counting: no %s in the GL library\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

// Seven indices make 7 / 3 = 2 triangles as a list but 7 - 2 = 5 as a strip or fan. The early
// return keeps count - 2 from wrapping round when unsigned.
std::uint64_t Triangles(GLenum mode, GLsizei count) {
  if (count < 3) return 0;
  switch (mode) {
    case GL_TRIANGLES: return static_cast<std::uint64_t>(count / 3);
    case GL_TRIANGLE_STRIP:
    case GL_TRIANGLE_FAN: return static_cast<std::uint64_t>(count - 2);
    default: return 0;
  }
}

std::uint64_t IndexRange(GLsizei count, GLenum type, const void* indices) {
  GLint elementBuffer = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
  // With an element buffer bound, `indices` is an offset into it and must not be read as an
  // address.
  if (elementBuffer != 0 || indices == nullptr || count <= 0) {
    return static_cast<std::uint64_t>(std::max<GLsizei>(count, 0));
  }
  auto range = [count](const auto* p) {
    const auto [lo, hi] = std::minmax_element(p, p + count);
    // A span, not a count of distinct indices: 4, 9, 5 give 9 - 4 + 1 = 6.
    return static_cast<std::uint64_t>(*hi) - *lo + 1;
  };
  if (type == GL_UNSIGNED_SHORT) return range(static_cast<const GLushort*>(indices));
  if (type == GL_UNSIGNED_BYTE) return range(static_cast<const GLubyte*>(indices));
  return static_cast<std::uint64_t>(count);
}

}  // namespace

void StartGLCounts() {
  g_counts = GLCounts{};
  g_counting = true;
}

GLCounts StopGLCounts() {
  g_counting = false;
  return g_counts;
}

}  // namespace korva::bench

using korva::bench::g_counting;
using korva::bench::g_counts;

extern "C" {

GL_APICALL void GL_APIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static const auto next = korva::bench::Next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  if (g_counting) {
    ++g_counts.draws;
    g_counts.triangles += korva::bench::Triangles(mode, count);
    g_counts.vertices += static_cast<std::uint64_t>(std::max<GLsizei>(count, 0));
  }
  next(mode, first, count);
}

GL_APICALL void GL_APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type,
                                           const void* indices) {
  static const auto next =
      korva::bench::Next<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
  if (g_counting) {
    ++g_counts.draws;
    g_counts.triangles += korva::bench::Triangles(mode, count);
    g_counts.vertices += korva::bench::IndexRange(count, type, indices);
  }
  next(mode, count, type, indices);
}

GL_APICALL void GL_APIENTRY glUseProgram(GLuint program) {
  static const auto next = korva::bench::Next<void (*)(GLuint)>("glUseProgram");
  if (g_counting) ++g_counts.programSwitches;
  next(program);
}

GL_APICALL void GL_APIENTRY glBindTexture(GLenum target, GLuint texture) {
  static const auto next = korva::bench::Next<void (*)(GLenum, GLuint)>("glBindTexture");
  if (g_counting) ++g_counts.textureBinds;
  next(target, texture);
}

}  // extern "C"
