/*
 * Gives draw objects their common steps: naming vertex buffers, placing a tile on the matrix
 * stack, feeding vertex attributes and finding textures. A name from FormatBufferName leads
 * BindArray to a buffer kept by the layer and filled on first use; failing that, the attribute
 * reads the CPU array. Buffers and images come through m_layer, which Init stores and which the
 * helpers here test for null.
 */
#include "engine/render/CDrawObj.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CQGLProgram.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/gl_state.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

void CDrawObj::Calculate(const CQVDBID*, CQVDBGeoLayer*, unsigned, EMAPSTYLE, EMAPSCENE) {}

void CDrawObj::Init(const CQVDBID& key, CBaseLayer* layer, float depth, EQVDBGeoLayerType kind) {
  m_id = key;
  m_layer = layer;
  m_depth = depth;
  m_kind = kind;
}

CVString CDrawObj::FormatBufferName(const CQVDBID* key, int level, const char* suffix) const {
  // An empty name makes BindArray pass over the vertex buffers and read the CPU array.
  if (key == nullptr) return CVString();
  auto level8 = [](std::uint8_t v) { return static_cast<int>(static_cast<std::int8_t>(v)); };
  char text[256];
  // A level byte of 255 prints as -1. The depth is cut to an integer, so 3.2 and 3.8 give the same
  // field and m_geoIndex has to keep such names apart.
  std::snprintf(text, sizeof text, "%d_%d_%d_%d_%d_%d_%d_%d_%d_%d_%d_%s", level8(key->drawLevel),
                level8(key->requestLevel), level8(key->dataLevel), level,
                static_cast<int>(key->kind), key->bound.left, key->bound.right, key->bound.top,
                key->bound.bottom, static_cast<int>(m_depth), m_geoIndex, suffix);
  return CVString(text);
}

void CDrawObj::TranslateTile(_korva_vi::vi_map::CMatrixStack& stack,
                             const CMapStatus& status) const {
  const auto k = static_cast<float>(1.0 / std::pow(2.0, 18.0 - status.level));
  // The difference is taken in double before narrowing, because a float holds about seven digits
  // and large map coordinates would lose their low ones. At level 16 k is 0.25, so a corner 400
  // units right of the centre moves by 100.
  const double dx = static_cast<double>(m_id.bound.left) - status.centerX;
  const double dy = static_cast<double>(m_id.bound.bottom) - status.centerY;
  stack.qglTranslatef(static_cast<float>(dx * k), static_cast<float>(dy * k), 0.0f);
}

float CDrawObj::TileScale(const CMapStatus& status) const {
  const int dataLevel = static_cast<std::int8_t>(m_id.dataLevel);
  return static_cast<float>(std::pow(2.0, static_cast<double>(status.level) - dataLevel));
}

void CDrawObj::PlaceTile(_korva_vi::vi_map::CMatrixStack& stack, const CMapStatus& status,
                         float zScale) const {
  // The translation goes first, so that the scale acts on the vertices about the tile's corner and
  // not on the offset.
  TranslateTile(stack, status);
  const float s = TileScale(status);
  stack.qglScalef(s, s, s * zScale);
}

bool CDrawObj::BindArray(const _korva_vi::vi_map::CVQGL& gl, const CVString& name, const void* data,
                         int bytes, int attribute, int components) const {
  unsigned buffer = 0;
  if (gl.IsSupportedVBO() && m_layer != nullptr && !name.IsEmpty()) {
    buffer = m_layer->GetVBOFromGroup(name);
    if (buffer == 0) buffer = m_layer->AddVBOToGroup(name, data, bytes);
    // A buffer of another size under this name does not match the vertices about to be drawn, so
    // the CPU array is used instead.
    if (buffer != 0 && m_layer->IsVBOBufferSizeValid(buffer, bytes, __FILE__, __LINE__) == 0)
      buffer = 0;
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // With a buffer bound the last argument is an offset into it; with buffer 0 it is a CPU address.
  glVertexAttribPointer(static_cast<GLuint>(attribute), components, GL_FLOAT, GL_FALSE, 0,
                        buffer != 0 ? nullptr : data);
  return buffer != 0;
}

void CDrawObj::DrawTexturedQuad(_korva_vi::vi_map::CQGLProgram& program, unsigned texture,
                                const _korva_vi::_VPointF3* quad, const float* coords) {
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(2);
  program.Use();
  program.UpdateMVPUniform();
  _korva_vi::vi_map::GLBindTexture2D(texture);
  // A buffer left bound here would turn the two addresses below into offsets.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, quad);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 0, coords);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(2);
  glDisableVertexAttribArray(0);
}

unsigned CDrawObj::SharedTexture(const char* image) const {
  IVMapbaseInterface* control = m_layer != nullptr ? m_layer->GetMapControl() : nullptr;
  return control != nullptr ? control->GetSharedTexture(image) : 0;
}

tagImageTextrueRes* CDrawObj::PassImage(const tagDrawKey& pass) const {
  if (pass.image == nullptr && m_layer != nullptr) {
    pass.image = m_layer->GetImageFromGroup(pass.textureName);
  }
  return pass.image;
}

}  // namespace _korva_framework
