#include "engine/render/CSkyDrawObj.h"

#include <GLES2/gl2.h>

#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

namespace {

// The band reaches this far below the horizon, hiding the map's far edge.
constexpr int kBelowHorizon = 75;

}  // namespace

void CSkyDrawObj::Draw(const CMapStatus& status) {
  if (m_layer == nullptr) return;
  IVMapbaseInterface* control = m_layer->GetMapControl();
  if (control == nullptr) return;
  const int band = control->GetSkyBandHeight();
  const unsigned imageHeight = control->GetSkyImageHeight();
  // Without the day-sky texture the band would come out black.
  const unsigned texture = control->GetSharedTexture("daysky.png");
  if (band == 0 || imageHeight == 0 || texture == 0) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr || gl->m_pGLProgramCache == nullptr) return;
  _korva_vi::vi_map::CQGLProgram* program = gl->m_pGLProgramCache->GetGLProgram(2);
  if (program == nullptr) return;

  gl->Enter2D();
  const auto w = static_cast<float>(status.window.Width());
  const auto hh = static_cast<float>(status.window.Height() / 2);
  const auto f = static_cast<float>(band + kBelowHorizon);
  const float top = 1.0f - f / static_cast<float>(imageHeight);
  const _korva_vi::_VPointF3 quad[4] = {
      {-w / 2, hh - f, 0}, {-w / 2, hh, 0}, {w / 2, hh, 0}, {w / 2, hh - f, 0}};
  // u runs to the window's width in pixels, not to 1.
  const float coords[8] = {0, 1, 0, top, w, top, w, 1};
  _korva_vi::vi_map::GLSetDepthTest(false);
  _korva_vi::vi_map::GLSetBlend(true);
  DrawTexturedQuad(*program, texture, quad, coords);
  _korva_vi::vi_map::GLSetBlend(false);
  gl->Exit2D();
}

}  // namespace _korva_framework
