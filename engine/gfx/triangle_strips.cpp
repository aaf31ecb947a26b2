#include "engine/gfx/triangle_strips.h"

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <deque>
#include <new>
#include <vector>

#include "engine/base/CVMem.h"

namespace _korva_vi::vi_map {
namespace {

struct TessState {
  // Vertices made at crossings. The tessellator keeps a pointer to each one's
  // x and reads y and z behind it, so a vertex's three coordinates stay
  // together in one element, and appending to a deque never moves elements.
  std::deque<std::array<GLdouble, 3>> combined;
  std::vector<StripVertex> triangles;
  bool failed = false;
};

void GLAPIENTRY OnBegin(GLenum, void*) {}
void GLAPIENTRY OnEnd(void*) {}
// Registering an edge-flag callback makes the tessellator emit plain
// triangles only (no fans or strips), which is what the strip list expects.
void GLAPIENTRY OnEdgeFlag(GLboolean, void*) {}

void GLAPIENTRY OnVertex(void* vertex, void* data) {
  auto* state = static_cast<TessState*>(data);
  const auto* v = static_cast<const GLdouble*>(vertex);
  try {
    state->triangles.push_back({static_cast<float>(v[0]), static_cast<float>(v[1])});
  } catch (...) {
    state->failed = true;
  }
}

void GLAPIENTRY OnCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
  auto* state = static_cast<TessState*>(data);
  try {
    *out = state->combined.emplace_back(std::array<GLdouble, 3>{coords[0], coords[1], 0.0}).data();
  } catch (...) {
    // The tessellator then drops the crossing; the triangles are discarded below.
    state->failed = true;
    *out = nullptr;
  }
}

void GLAPIENTRY OnError(GLenum, void* data) { static_cast<TessState*>(data)->failed = true; }

}  // namespace

int PolygonToTriangleStrips(const float* xy, int count, TriangleStripList* out) {
  if (out == nullptr) return 0;
  out->num_strips = 0;
  out->strip = nullptr;
  if (xy == nullptr || count < 0) return 0;
  if (count < 3) return 1;

  TessState state;
  std::vector<GLdouble> coords;
  try {
    coords.resize(static_cast<std::size_t>(count) * 3);
  } catch (...) {
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    const float x = xy[2 * i];
    const float y = xy[2 * i + 1];
    // A non-finite coordinate makes the whole outline meaningless.
    if (!std::isfinite(x) || !std::isfinite(y)) return 1;
    coords[3 * i] = x;
    coords[3 * i + 1] = y;
    coords[3 * i + 2] = 0.0;
  }

  GLUtesselator* tess = gluNewTess();
  if (tess == nullptr) return 0;
  gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<_GLUfuncptr>(&OnBegin));
  gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<_GLUfuncptr>(&OnEnd));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(&OnEdgeFlag));
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(&OnVertex));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(&OnCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(&OnError));
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  gluTessBeginPolygon(tess, &state);
  gluTessBeginContour(tess);
  for (int i = 0; i < count; ++i) gluTessVertex(tess, &coords[3 * i], &coords[3 * i]);
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);

  if (state.failed) return 0;
  const std::size_t triangles = state.triangles.size() / 3;
  if (triangles == 0) return 1;
  if (triangles > 0x7FFFFFFFu / sizeof(TriangleStrip)) return 0;

  auto* strips = static_cast<TriangleStrip*>(CVMem::Allocate(
      static_cast<unsigned>(triangles * sizeof(TriangleStrip)), __FILE__, __LINE__));
  if (strips == nullptr) return 0;
  for (std::size_t t = 0; t < triangles; ++t) {
    auto* v =
        static_cast<StripVertex*>(CVMem::Allocate(3 * sizeof(StripVertex), __FILE__, __LINE__));
    if (v == nullptr) {
      TriangleStripList partial{static_cast<int>(t), strips};
      FreeTriangleStrips(&partial);
      return 0;
    }
    for (int k = 0; k < 3; ++k) v[k] = state.triangles[3 * t + k];
    strips[t].num_vertices = 3;
    strips[t].vertex = v;
  }
  out->num_strips = static_cast<int>(triangles);
  out->strip = strips;
  return 1;
}

void FreeTriangleStrips(TriangleStripList* list) {
  if (list == nullptr) return;
  if (list->strip != nullptr) {
    for (int i = 0; i < list->num_strips; ++i) CVMem::Deallocate(list->strip[i].vertex);
    CVMem::Deallocate(list->strip);
  }
  list->num_strips = 0;
  list->strip = nullptr;
}

}  // namespace _korva_vi::vi_map
