/*
 * Turns polygon outlines into border bands on the data thread and draws them as separate triangle
 * strips on the main thread. Calculate cuts an outline into runs, appends the band of a run to
 * shared vertex and coordinate arrays, and records its range, colour and texture name as a pass.
 * Draw binds both arrays once and walks the passes. Calculate takes the texture references without
 * GL work and the destructor returns them, so the pass list must keep matching them.
 */
#include "engine/render/CBorderDrawObj.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdint>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/CShapeAlgorithm.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;

namespace {

constexpr int kGrowth = 1024;
constexpr float kTileSide = 1024.0f;
constexpr double kEdgeTolerance = 0.0000001;
constexpr EMAPSCENE kNoScene = static_cast<EMAPSCENE>(0);

// The tolerance matters only near 0: floats next to 1024 are at least 0.00006 apart, so there the
// test amounts to equality. A point at 1023.999 does not count as lying on the border.
bool Near(float a, float b) { return std::fabs(static_cast<double>(a - b)) < kEdgeTolerance; }

bool OnBorderLine(float v) { return Near(v, 0.0f) || Near(v, kTileSide); }

// Both ends on one vertical or one horizontal border line of the tile.
bool OnTileEdge(const _VPointF3& a, const _VPointF3& b) {
  return (Near(a.x, b.x) && OnBorderLine(a.x)) || (Near(a.y, b.y) && OnBorderLine(a.y));
}

// The icon record a border texture is registered and made with.
_korva_vi::tagMapDisIconStyle TextureRecord(const CVString& name, EMAPSCENE scene) {
  _korva_vi::tagMapDisIconStyle icon;
  icon.name = name;
  icon.scene = static_cast<std::uint8_t>(scene);
  return icon;
}

}  // namespace

CBorderDrawObj::CBorderDrawObj() {
  m_vertices.SetSize(0, kGrowth);
  m_texCoords.SetSize(0, kGrowth);
  m_passes.SetSize(0, kGrowth);
}

CBorderDrawObj::~CBorderDrawObj() {
  // The releases make no GL call, so they need no current context; the layer must still exist at
  // this point.
  if (m_layer == nullptr) return;
  if (!m_ptName.IsEmpty()) m_layer->ReleaseVBOFromGroup(m_ptName);
  if (!m_txName.IsEmpty()) m_layer->ReleaseVBOFromGroup(m_txName);
  for (int i = 0; i < m_passes.GetSize(); ++i) {
    const tagDrawKey& pass = m_passes[i];
    if (!pass.textureName.IsEmpty()) m_layer->ReleaseTextrueFromGroup(pass.textureName);
    if (!pass.secondTextureName.IsEmpty()) m_layer->ReleaseTextrueFromGroup(pass.secondTextureName);
  }
}

void CBorderDrawObj::FormatVBOKey(const CQVDBID* key, int level) {
  m_ptName = FormatBufferName(key, level, "surface_hola_pt");
  m_txName = FormatBufferName(key, level, "surface_hola_tx");
}

std::vector<std::vector<_VPointF3>> CBorderDrawObj::SplitRuns(const _VPointF3* points,
                                                              unsigned count) {
  std::vector<std::vector<_VPointF3>> runs;
  if (points == nullptr || count < 2) return runs;
  std::vector<_VPointF3> run{points[0]};
  // A single point left between two edge segments makes no band and is dropped. The clear also
  // gives the vector a known state after the move.
  auto close = [&] {
    if (run.size() >= 2) runs.push_back(std::move(run));
    run.clear();
  };
  // For (500,100), (0,100), (0,600), (500,600) the segment on x = 0 closes the run P0 P1; P2
  // starts the next one, which takes P3 and, through the closing segment, P0. The results are {P0,
  // P1} and {P2, P3, P0}, two runs that meet at P0.
  for (unsigned i = 1; i < count; ++i) {
    if (OnTileEdge(points[i - 1], points[i])) close();
    run.push_back(points[i]);
  }
  if (!OnTileEdge(points[count - 1], points[0])) run.push_back(points[0]);
  close();
  return runs;
}

void CBorderDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                               EMAPSTYLE style, EMAPSCENE scene) {
  if (m_layer == nullptr) return;
  FormatVBOKey(key, static_cast<int>(level));
  _korva_vi::IVStyleInterface* engine = m_layer->GetStyleMan();
  if (geoLayer == nullptr || engine == nullptr) return;
  const double s = WidthScale(key, level);
  std::vector<_VPointF3> scratch;
  for (int i = 0; i < geoLayer->sets.GetSize(); ++i) {
    const CQVDBGeoObjSet* set = geoLayer->sets[i];
    if (set == nullptr) continue;
    const auto* record = static_cast<const _korva_vi::tagMapDisSurfaceStyle*>(
        engine->GetResParam(set->style, level, _korva_vi::MAPDISSTYLE_SURFACE, style, scene));
    // The cast above is unchecked, so the kind decides whether the surface fields may be read.
    if (record == nullptr || record->kind != _korva_vi::MAPDISSTYLE_SURFACE) continue;
    // A texture that cannot be registered leaves its repeat length unknown:
    // the set is drawn as if it had none.
    CVString texture;
    float repeat = 0.0f;
    if (!record->texture.IsEmpty()) {
      _korva_vi::tagMapDisIconStyle icon = TextureRecord(record->texture, scene);
      if (const tagImageTextrueRes* entry =
              m_layer->AddTextrueToGroup(record->texture, &icon, nullptr, kNoScene)) {
        texture = record->texture;
        // The entry carries its size before any texture exists, which lets the data thread lay out
        // the repeats.
        repeat = static_cast<float>(entry->textureHeight);
      }
    }
    // The shift drops an odd unit before scaling: a width of 5 gives 2, and with s = 1.5 a half
    // width of 3.
    const auto halfWidth = static_cast<float>((record->borderWidth >> 1) * s);
    const int firstPass = m_passes.GetSize();
    ForEachRegion(*set, [&](const _korva_vi::CQVDBGeoBRegion2D& region) {
      unsigned count = 0;
      const _VPointF3* points = FloatPoints(region, scratch, count);
      for (const std::vector<_VPointF3>& run : SplitRuns(points, count)) {
        const int first = m_vertices.GetSize();
        const auto n = static_cast<unsigned>(run.size());
        if (texture.IsEmpty()) {
          CShapeAlgorithm::GetPolyLineShape(run.data(), n, halfWidth, m_vertices, m_texCoords, 1);
        } else {
          CShapeAlgorithm::GetPolyLineShape(run.data(), n, halfWidth, repeat, m_vertices,
                                            m_texCoords, 0, 0);
        }
        const int added = m_vertices.GetSize() - first;
        if (added <= 0) continue;
        tagDrawKey pass = ColorPass(record->borderColor, first, added);
        pass.textureName = texture;
        m_passes.Add(pass);
      }
    });
    if (texture.IsEmpty()) continue;
    // Each pass holds its own reference, so that the destructor's release
    // per pass gives back exactly what was taken.
    const int passes = m_passes.GetSize() - firstPass;
    // The registration above took one reference for the whole set. With three passes the loop adds
    // two, making three; with none that single reference is returned at once.
    if (passes == 0) {
      m_layer->ReleaseTextrueFromGroup(texture);
    } else {
      for (int p = 1; p < passes; ++p) {
        _korva_vi::tagMapDisIconStyle icon = TextureRecord(texture, scene);
        m_layer->AddTextrueToGroup(texture, &icon, nullptr, kNoScene);
      }
    }
  }
}

bool CBorderDrawObj::BindPassTexture(const tagDrawKey& pass, unsigned halo,
                                     _korva_vi::vi_map::CQGLProgram& program) {
  if (!pass.textureName.IsEmpty()) {
    tagImageTextrueRes* entry = PassImage(pass);
    // A missing GL texture means first use or a reset of the layer's GL resources, so this can
    // happen on a later draw too. If making it fails, the pass falls through to the halo.
    if (entry != nullptr && !entry->gl) {
      _korva_vi::tagMapDisIconStyle icon = TextureRecord(pass.textureName, kNoScene);
      entry = m_layer->AttachTextrueToGroup(pass.textureName, &icon, nullptr, kNoScene);
    }
    if (entry != nullptr && entry->gl) {
      program.UpdateColorUniform(1.0f, 1.0f, 1.0f, 1.0f);
      _korva_vi::vi_map::GLBindTexture2D(entry->GlName());
      return true;
    }
  }
  if (halo == 0) return false;
  program.UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
  _korva_vi::vi_map::GLBindTexture2D(halo);
  return true;
}

void CBorderDrawObj::Draw(const CMapStatus& status) {
  const int count = m_vertices.GetSize();
  if (count == 0 || m_passes.GetSize() == 0 || m_layer == nullptr) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  _korva_vi::vi_map::CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(3);
  if (program == nullptr) return;
  _korva_vi::vi_map::CMatrixStack& stack = *gl->m_pMatrixStack;
  // From here to the pop there must be no early return, or the tile's matrix would stay on the
  // shared stack.
  stack.qglPushMatrix();
  PlaceTile(stack, status);
  _korva_vi::vi_map::GLSetDepthTest(false);
  _korva_vi::vi_map::GLSetBlend(true);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  program->Use();
  program->UpdateMVPUniform();
  // A position is three 4-byte floats, hence 12 bytes: 100 vertices give 1200.
  bool bound = BindArray(*gl, m_ptName, m_vertices.GetData(), count * 12, 0, 3);
  // The array counts single floats, hence 4 bytes an element. The call stands left of || so that
  // it runs even when the positions were bound from a buffer.
  bound = BindArray(*gl, m_txName, m_texCoords.GetData(), m_texCoords.GetSize() * 4, 2, 2) || bound;
  // Found once a draw, not once a pass: the controller finds it by name.
  const unsigned halo = SharedTexture("roadhalohat.png");
  for (int i = 0; i < m_passes.GetSize(); ++i) {
    const tagDrawKey& pass = m_passes[i];
    // Without any texture to sample the band would come out black.
    if (!BindPassTexture(pass, halo, *program)) continue;
    // Wrap mode belongs to the bound texture object, so it is set after the bind; coordinates
    // beyond 1 then repeat the image.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glDrawArrays(GL_TRIANGLE_STRIP, pass.first, pass.count);
  }
  // A buffer left bound would make later client-memory pointers be read as offsets into it.
  if (bound) glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
  _korva_vi::vi_map::GLSetBlend(false);
  stack.qglPopMatrix();
}

}  // namespace _korva_framework
