// The screen-facing textured quads point labels are drawn with, shared by
// the POI mark layer and the indoor POI layer. Main thread, with the layer's
// GL context current.
//
// Quads are in pixel units with y upwards, centred on the label's point; a
// texture holds its image in its top-left part (image row 0 at t = 0), so an
// image spans s in [0, w / texture w] and t in [0, h / texture h].
#pragma once

#include <cmath>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/status/CMapStatus.h"

namespace _korva_framework::poi_detail {

// A rectangle of a quad (x0 < x1, y0 < y1, y upwards) and the part of the
// texture it shows (s0 left, s1 right, t0 top, t1 bottom).
struct Quad {
  float x0, y0, x1, y1;
  float s0, t0, s1, t1;
};

// Draws `q`, mirrored about the vertical (mirrorX) or horizontal axis
// (mirrorY) through the label's point.
inline void DrawQuad(_korva_vi::vi_map::CVQGL* gl, unsigned texture, const Quad& q, float alpha,
                     bool mirrorX = false, bool mirrorY = false) {
  _korva_vi::_VPointF3 positions[4] = {
      {q.x0, q.y0, 0}, {q.x0, q.y1, 0}, {q.x1, q.y1, 0}, {q.x1, q.y0, 0}};
  const _korva_vi::_VPointF2 coords[4] = {{q.s0, q.t1}, {q.s0, q.t0}, {q.s1, q.t0}, {q.s1, q.t1}};
  for (_korva_vi::_VPointF3& p : positions) {
    if (mirrorX) p.x = -p.x;
    if (mirrorY) p.y = -p.y;
  }
  _korva_vi::vi_map::DrawTextrue(gl, texture, positions, coords, 4, alpha, 0);
}

// The whole image of an entry over the rectangle.
inline Quad ImageQuad(const tagImageTextrueRes& image, float x0, float y0, float x1, float y1) {
  const float s = image.textureWidth > 0 ? static_cast<float>(image.imageWidth) /
                                               static_cast<float>(image.textureWidth)
                                         : 0.0f;
  const float t = image.textureHeight > 0 ? static_cast<float>(image.imageHeight) /
                                                static_cast<float>(image.textureHeight)
                                          : 0.0f;
  return Quad{x0, y0, x1, y1, 0.0f, 0.0f, s, t};
}

inline Quad Centred(const tagImageTextrueRes& image, float cx, float cy, float w, float h) {
  return ImageQuad(image, cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
}

// Pushes the model-view and makes it face the viewer at the Mercator point:
// translated there through the current (rotated, tilted) matrix, its
// rotation and tilt replaced by the view's uniform scale. Pops on leaving.
class FacingTransform {
 public:
  FacingTransform(_korva_vi::vi_map::CVQGL* gl, const CMapStatus& status, double x, double y)
      : m_stack(gl->m_pMatrixStack.get()) {
    const double unit = std::exp2(18.0 - static_cast<double>(status.level));
    m_stack->qglPushMatrix();
    m_stack->qglTranslatef(static_cast<float>((x - status.centerX) / unit),
                           static_cast<float>((y - status.centerY) / unit), 0.0f);
    Face(m_stack, gl->GetScale());
  }
  ~FacingTransform() { m_stack->qglPopMatrix(); }
  FacingTransform(const FacingTransform&) = delete;
  FacingTransform& operator=(const FacingTransform&) = delete;

  // The upper-left 3 x 3 of the current model-view becomes scale x identity.
  static void Face(_korva_vi::vi_map::CMatrixStack* stack, float scale) {
    float* m = stack->currentMatrix(_korva_vi::vi_map::CMatrixStack::kModelView)->m;
    for (int column = 0; column < 3; ++column) {
      for (int row = 0; row < 3; ++row) m[4 * column + row] = row == column ? scale : 0.0f;
    }
  }

 private:
  _korva_vi::vi_map::CMatrixStack* m_stack;
};

inline bool CanDraw(_korva_vi::vi_map::CVQGL* gl) {
  return gl != nullptr && gl->m_pMatrixStack != nullptr;
}

}  // namespace _korva_framework::poi_detail
