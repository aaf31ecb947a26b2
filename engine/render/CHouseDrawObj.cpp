/*
 * Turns building footprints into walls, roofs and outlines and draws them, growing out of the
 * ground when the map is tilted. Calculate goes over the sets three times and leaves m_passes as
 * three equal thirds in that order, which both draw rounds rely on. Draw picks a round by
 * m_depthPass: the depth round lays down depth and alpha, the colour round blends the colours over
 * it. WallScale gives both the same height factor and moves it on in the depth round alone.
 * Vertices are read from CPU arrays, so no array buffer may be bound on entry.
 */
#include "engine/render/CHouseDrawObj.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "engine/base/tick_source.h"
#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/gfx/polygon_geometry.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::tagMapDisHouseStyle;

namespace {

constexpr int kGrowthStep = 1024;
constexpr unsigned kFirstLevel = 18;
// Divisible by 3 and by 2, so a cut between chunks splits neither a triangle nor a line.
constexpr int kChunk = 30000;
constexpr float kHeightScale = 1.0f;
constexpr std::uint32_t kGrowthHeadStart = 200;  // ms: the first tilted frame is at 40 %
constexpr std::uint32_t kGrowthTime = 500;
constexpr float kMinTilt = 0.0001f;

// Drops the fraction, so 1024.7 counts as 1024 and -0.5 as 0 in the border test.
std::int16_t Truncated16(float v) { return static_cast<std::int16_t>(static_cast<int>(v)); }

// True when both ends lie on the same tile side: (1024, 100) to (1024, 300) does, while (0, 100)
// to (1024, 100) crosses the tile and does not.
bool OnTileBorder(const _VPointF3& a, const _VPointF3& b) {
  auto border = [](std::int16_t v) { return v == 0 || v == 1024; };
  const std::int16_t ax = Truncated16(a.x), bx = Truncated16(b.x);
  const std::int16_t ay = Truncated16(a.y), by = Truncated16(b.y);
  return (ax == bx && border(ax)) || (ay == by && border(ay));
}

}  // namespace

CHouseDrawObj::CHouseDrawObj() {
  m_wallColors.SetSize(0, kGrowthStep);
  m_roofVertices.SetSize(0, kGrowthStep);
  m_wallVertices.SetSize(0, kGrowthStep);
  m_outlineVertices.SetSize(0, kGrowthStep);
  m_outlineIndices.SetSize(0, kGrowthStep);
  m_roofIndices.SetSize(0, kGrowthStep);
  m_passes.SetSize(0, kGrowthStep);
}

// A count of 70000 from 0 gives (0, 30000), (30000, 30000) and (60000, 10000); a count of 0 gives
// no piece.
std::vector<std::pair<int, int>> CHouseDrawObj::Chunks(int first, int count) {
  std::vector<std::pair<int, int>> pieces;
  for (int done = 0; done < count; done += kChunk)
    pieces.emplace_back(first + done, std::min(kChunk, count - done));
  return pieces;
}

void CHouseDrawObj::Calculate(const CQVDBID*, CQVDBGeoLayer* geoLayer, unsigned level,
                              EMAPSTYLE style, EMAPSCENE scene) {
  if (geoLayer == nullptr || m_layer == nullptr || level < kFirstLevel) return;
  _korva_vi::IVStyleInterface* engine = m_layer->GetStyleMan();
  if (engine == nullptr) return;
  std::vector<_VPointF3> scratch;
  // One round: for each set with a record and objects, `build` for each
  // building standing at least at the minimum height, then the set's pass.
  auto round = [&](auto measure, auto build, auto colourOf) {
    for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
      const CQVDBGeoObjSet* set = geoLayer->sets[s];
      // A null set is looked up as style 0 and then turned away by HasObjects below.
      const auto* house = static_cast<const tagMapDisHouseStyle*>(engine->GetResParam(
          set != nullptr ? set->style : 0, level, _korva_vi::MAPDISSTYLE_BUILDING, style, scene));
      if (!HasObjects(set) || house == nullptr || house->kind != _korva_vi::MAPDISSTYLE_BUILDING)
        continue;
      // The pass covers what the set adds to the measured array: vertices for walls, which are
      // drawn without indices, and indices for roofs and outlines.
      const int first = measure();
      ForEachRegion(*set, [&](const _korva_vi::CQVDBGeoBRegion2D& region) {
        unsigned count = 0;
        const _VPointF3* points = FloatPoints(region, scratch, count);
        // The height of the first point stands for the whole building.
        if (count == 0 || points[0].z < static_cast<float>(house->minHeight)) return;
        build(points, count, *house);
      });
      // Added even when no building was tall enough and the count is 0. What skips a set depends
      // on the set and its record, not on the round, so each round adds equally many passes; a
      // skip in one round alone would shift the thirds. Four accepted sets give walls 0 to 3,
      // roofs 4 to 7 and outlines 8 to 11.
      m_passes.Add(ColorPass(colourOf(*house), first, measure() - first));
    }
  };
  round([&] { return m_wallVertices.GetSize(); },
        [&](const _VPointF3* points, unsigned count, const tagMapDisHouseStyle& h) {
          _korva_vi::vi_map::QGLCreatePolyHouseSideListF(
              m_wallVertices, m_wallColors, points, count, static_cast<std::uint32_t>(h.wallColor),
              h.minHeight, kHeightScale);
        },
        [](const tagMapDisHouseStyle& h) { return h.wallColor; });
  round([&] { return m_roofIndices.GetSize(); },
        [&](const _VPointF3* points, unsigned count, const tagMapDisHouseStyle& h) {
          AppendSurface(m_roofVertices, m_roofIndices, [&] {
            _korva_vi::vi_map::QGLCreatePolySurfaceListF(m_roofVertices, m_roofIndices, points,
                                                         count, h.minHeight, kHeightScale);
          });
        },
        [](const tagMapDisHouseStyle& h) { return h.roofColor; });
  round([&] { return m_outlineIndices.GetSize(); },
        [&](const _VPointF3* points, unsigned count, const tagMapDisHouseStyle&) {
          const int base = m_outlineVertices.GetSize();
          // The indices are 16-bit, so a building that no longer fits gets no outline.
          if (!FitsIndex16(base, count)) return;
          for (unsigned k = 0; k < count; ++k) {
            const unsigned next = k + 1 == count ? 0 : k + 1;
            const bool border = OnTileBorder(points[k], points[next]);
            // An edge on the tile border becomes the pair 0, 0, a line without length, so a
            // building cut by the tile shows no line along the cut. Otherwise four points from
            // base 10 give 10-11, 11-12, 12-13 and 13-10.
            m_outlineIndices.Add(border ? 0 : static_cast<std::uint16_t>(base + k));
            m_outlineIndices.Add(border ? 0 : static_cast<std::uint16_t>(base + next));
          }
          m_outlineVertices.Append(points, count);
        },
        [](const tagMapDisHouseStyle& h) { return h.outlineColor; });
}

float CHouseDrawObj::WallScale(const CMapStatus& status, bool& extruded) {
  extruded = m_layer->GetDrawHouseHeightEnable() != 0 && std::fabs(status.overlook) >= kMinTilt;
  if (!extruded) {
    // Back to zero while flat, so the next tilt plays the growth from its start.
    m_growth = 0.0f;
    return 0.0f;
  }
  // Moving on in the depth round alone keeps the height equal in the colour round that follows; a
  // different height there would not match the depths already laid down.
  if (m_depthPass == 1 && m_growth < 1.0f) {
    const std::uint32_t now = _korva_vi::VSysTick();
    // Setting the start 200 ms back makes the first value 200 / 500 = 0.4; 150 ms later it is 0.7,
    // and from 300 ms on it is 1. The unsigned difference stays right when the tick counter wraps.
    if (m_growth == 0.0f) m_start = now - kGrowthHeadStart;
    const std::uint32_t elapsed = now - m_start;
    m_growth = elapsed > kGrowthTime ? 1.0f : static_cast<float>(elapsed) / kGrowthTime;
  }
  return m_growth;
}

void CHouseDrawObj::Draw(const CMapStatus& status) {
  if (status.level < static_cast<float>(kFirstLevel) || m_passes.GetSize() == 0 ||
      m_layer == nullptr)
    return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  if (m_depthPass == 1) {
    DepthRound(status);
  } else {
    ColourRound(status);
  }
}

namespace {

// The passes [from, to) as chunked draws of `mode` from arrays or indices.
void DrawPasses(const DrawKeyList& passes, int from, int to, GLenum mode, const IndexArray* indices,
                _korva_vi::vi_map::CQGLProgram* colourBy) {
  for (int i = from; i < to; ++i) {
    const tagDrawKey& pass = passes[i];
    if (colourBy != nullptr)
      colourBy->UpdateColorUniform(pass.color.r, pass.color.g, pass.color.b, pass.color.a);
    for (const auto& [first, count] : CHouseDrawObj::Chunks(pass.first, pass.count)) {
      if (indices == nullptr) {
        glDrawArrays(mode, first, count);
      } else {
        // The offset counts 16-bit indices, not bytes, and points into CPU memory, so no element
        // buffer may be bound.
        glDrawElements(mode, count, GL_UNSIGNED_SHORT, indices->GetData() + first);
      }
    }
  }
}

}  // namespace

void CHouseDrawObj::DepthRound(const CMapStatus& status) {
  _korva_vi::vi_map::CVQGL& gl = *m_layer->GetQGL();
  _korva_vi::vi_map::CQGLProgram* program = gl.m_pGLProgramCache->GetGLProgram(0);
  if (program == nullptr) return;
  bool extruded = false;
  // While flat this is 0, which presses roofs and outlines onto the ground; the walls are then
  // left out.
  const float z = WallScale(status, extruded);
  const int third = m_passes.GetSize() / 3;
  gl.m_pMatrixStack->qglPushMatrix();
  PlaceTile(*gl.m_pMatrixStack, status, z);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  _korva_vi::vi_map::GLSetDepthTest(true);
  // Colour stays untouched while depth and an alpha of 1 are written.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
  glEnableVertexAttribArray(0);
  glEnable(GL_POLYGON_OFFSET_FILL);
  // Pushes the filled faces slightly back, so that outlines at the same depth are not broken up by
  // them. The colour round needs the same values, or its faces would miss the depths written here.
  glPolygonOffset(1.0f, 0.5f);
  program->Use();
  program->UpdateMVPUniform();
  program->UpdateColorUniform(1, 1, 1, 1);
  if (extruded) {
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_wallVertices.GetData());
    DrawPasses(m_passes, 0, third, GL_TRIANGLES, nullptr, nullptr);
  }
  // Roofs are drawn whatever their winding.
  glDisable(GL_CULL_FACE);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_roofVertices.GetData());
  DrawPasses(m_passes, third, 2 * third, GL_TRIANGLES, &m_roofIndices, nullptr);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_outlineVertices.GetData());
  glLineWidth(1.0f);
  DrawPasses(m_passes, 2 * third, 3 * third, GL_LINES, &m_outlineIndices, nullptr);
  // Without this, later draws would write no colour.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisableVertexAttribArray(0);
  _korva_vi::vi_map::GLSetDepthTest(false);
  gl.m_pMatrixStack->qglPopMatrix();
}

void CHouseDrawObj::ColourRound(const CMapStatus& status) {
  _korva_vi::vi_map::CVQGL& gl = *m_layer->GetQGL();
  _korva_vi::vi_map::CQGLProgram* plain = gl.m_pGLProgramCache->GetGLProgram(0);
  _korva_vi::vi_map::CQGLProgram* lit = gl.m_pGLProgramCache->GetGLProgram(1);
  if (plain == nullptr || lit == nullptr) return;
  bool extruded = false;
  const float z = WallScale(status, extruded);
  const int third = m_passes.GetSize() / 3;
  // Draw turns away levels below 18, so this holds at exactly 18; above it the walls are drawn
  // from both sides.
  const bool cull = status.level <= static_cast<float>(kFirstLevel);
  gl.m_pMatrixStack->qglPushMatrix();
  PlaceTile(*gl.m_pMatrixStack, status, z);
  if (cull) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
  }
  // After the depth round the nearest faces meet their own depth again, which GL_LESS would
  // reject. Faces behind them fail the test, so they do not show through the blended ones.
  _korva_vi::vi_map::GLDepthFunc(GL_LEQUAL);
  _korva_vi::vi_map::GLSetDepthTest(true);
  _korva_vi::vi_map::GLSetBlend(true);
  _korva_vi::vi_map::GLBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnableVertexAttribArray(0);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(1.0f, 0.5f);
  if (extruded) {
    lit->Use();
    lit->UpdateMVPUniform();
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_wallVertices.GetData());
    glEnableVertexAttribArray(1);
    // Each vertex has four colour bytes, normalised so that 255 becomes 1.0; the walls therefore
    // need no colour per pass.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, m_wallColors.GetData());
    DrawPasses(m_passes, 0, third, GL_TRIANGLES, nullptr, nullptr);
    // Roofs and outlines have no colour array, so attribute 1 must not stay enabled for them.
    glDisableVertexAttribArray(1);
  }
  if (cull) glDisable(GL_CULL_FACE);
  plain->Use();
  plain->UpdateMVPUniform();
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_roofVertices.GetData());
  DrawPasses(m_passes, third, 2 * third, GL_TRIANGLES, &m_roofIndices, plain);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, m_outlineVertices.GetData());
  glLineWidth(1.0f);
  DrawPasses(m_passes, 2 * third, 3 * third, GL_LINES, &m_outlineIndices, plain);
  glDisableVertexAttribArray(0);
  _korva_vi::vi_map::GLSetBlend(false);
  _korva_vi::vi_map::GLSetDepthTest(false);
  gl.m_pMatrixStack->qglPopMatrix();
}

}  // namespace _korva_framework
