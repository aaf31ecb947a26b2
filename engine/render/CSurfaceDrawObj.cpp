/*
 * Triangulates the polygons of a geo layer into one shared pair of vertex and index arrays and
 * draws them in one plain colour per pass. Calculate appends geometry set by set and records which
 * run of indices has which colour; Draw sets up the vertices once and replays those runs in order.
 * The layer supplies styles and GL access and takes the buffer name back, so m_layer has to be set
 * before Calculate and still be valid in the destructor.
 */
#include "engine/render/CSurfaceDrawObj.h"

#include <GLES2/gl2.h>

#include <vector>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/gfx/polygon_geometry.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;

namespace {

constexpr int kGrowth = 1024;
// Indices are drawn as 16-bit values, which cannot reach higher vertex numbers; an object above
// the limit is skipped whole.
constexpr int kMaxDrawnVertices = 65534;

}  // namespace

CSurfaceDrawObj::CSurfaceDrawObj() {
  m_vertices.SetSize(0, kGrowth);
  m_indices.SetSize(0, kGrowth);
  m_passes.SetSize(0, kGrowth);
}

CSurfaceDrawObj::~CSurfaceDrawObj() {
  if (m_layer != nullptr && !m_vboName.IsEmpty()) m_layer->ReleaseVBOFromGroup(m_vboName);
}

void CSurfaceDrawObj::FormatVBOKey(const CQVDBID* key, int level) {
  m_vboName = FormatBufferName(key, level, "surface_pt");
}

void CSurfaceDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                                EMAPSTYLE style, EMAPSCENE scene) {
  // Named before the early returns, so even an object that ends up without triangles carries a
  // name for the destructor to release.
  FormatVBOKey(key, static_cast<int>(level));
  if (geoLayer == nullptr || m_layer == nullptr) return;
  _korva_vi::IVStyleInterface* engine = m_layer->GetStyleMan();
  if (engine == nullptr) return;
  std::vector<_VPointF3> scratch;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (!HasObjects(set)) continue;
    const auto* record = static_cast<const _korva_vi::tagMapDisSurfaceStyle*>(
        engine->GetResParam(set->style, level, _korva_vi::MAPDISSTYLE_SURFACE, style, scene));
    if (record == nullptr || record->kind != _korva_vi::MAPDISSTYLE_SURFACE) continue;
    // The pass is the run of indices added from here on: with 36 present and 12 added it gets
    // first 36 and count 12.
    const int first = m_indices.GetSize();
    ForEachRegion(*set, [&](const _korva_vi::CQVDBGeoBRegion2D& region) {
      unsigned count = 0;
      const _VPointF3* points = FloatPoints(region, scratch, count);
      AppendSurface(m_vertices, m_indices, [&] {
        _korva_vi::vi_map::QGLCreatePolySurfaceListF(m_vertices, m_indices, points, count, 0, 1.0f);
      });
    });
    const int added = m_indices.GetSize() - first;
    if (added > 0) m_passes.Add(ColorPass(record->fillColor, first, added));
  }
}

void CSurfaceDrawObj::Draw(const CMapStatus& status) {
  const int count = m_vertices.GetSize();
  if (count < 1 || count > kMaxDrawnVertices || m_layer == nullptr) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  _korva_vi::vi_map::CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *gl->m_pMatrixStack;
  // The early returns all come before this push, which keeps it paired with the pop at the end.
  stack.qglPushMatrix();
  PlaceTile(stack, status);
  glEnableVertexAttribArray(0);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  program->Use();
  program->UpdateMVPUniform();
  const bool bound = BindArray(*gl, m_vboName, m_vertices.GetData(), count * 12, 0, 3);
  for (int i = 0; i < m_passes.GetSize(); ++i) {
    const tagDrawKey& pass = m_passes[i];
    // An opaque fill blended gives its own colour: drawn without blending,
    // the rasteriser neither reads what lies below nor keeps the work of
    // what the fill covers.
    _korva_vi::vi_map::GLSetBlend(pass.color.a < 1.0f);
    program->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    // pass.first counts indices, not bytes, as it moves a typed pointer. GL reads the indices from
    // client memory only while no element array buffer is bound.
    glDrawElements(GL_TRIANGLES, pass.count, GL_UNSIGNED_SHORT, m_indices.GetData() + pass.first);
  }
  // A buffer left bound would turn a later client-side vertex pointer into an offset within it.
  if (bound) glBindBuffer(GL_ARRAY_BUFFER, 0);
  _korva_vi::vi_map::GLSetBlend(false);
  glDisableVertexAttribArray(0);
  stack.qglPopMatrix();
}

}  // namespace _korva_framework
