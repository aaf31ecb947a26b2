/*
 * Feeds vertex data to GL and draws a tile's images for the grid layers. BindLayerArray picks
 * between a named vertex buffer and client memory, and its answer tells the caller which one GL
 * reads from. DrawTileImages works out scale and copy count once per tile, then fetches or makes
 * each image's texture and draws it under a pushed matrix, so the layer's own matrix is unchanged
 * afterwards.
 */
#include "engine/map/GridTileDraw.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

bool BindLayerArray(CBaseLayer& layer, const _korva_vi::CVString& name, const void* data, int bytes,
                    int attribute, int components) {
  unsigned buffer = 0;
  _korva_vi::vi_map::CVQGL* gl = layer.GetQGL();
  if (gl != nullptr && gl->IsSupportedVBO() != 0 && !name.IsEmpty() && bytes > 0) {
    buffer = layer.GetVBOFromGroup(name);
    if (buffer == 0) buffer = layer.AddVBOToGroup(name, data, bytes);
    // A buffer of another size under this name is passed over for this call, and the attribute
    // then reads `data` directly.
    if (buffer != 0 && layer.IsVBOBufferSizeValid(buffer, bytes, __FILE__, __LINE__) == 0) {
      buffer = 0;
    }
  }
  // Binding 0 matters too: with a buffer still bound, GL would take the client pointer below for
  // an offset into it.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glVertexAttribPointer(static_cast<GLuint>(attribute), components, GL_FLOAT, GL_FALSE, 0,
                        buffer != 0 ? nullptr : data);
  return buffer != 0;
}

}  // namespace _korva_framework

namespace _korva_framework {

void DrawTileImages(CBaseLayer& layer, _korva_vi::vi_map::CVQGL* gl, const GridDrawLayerMan& tile,
                    GridDrawObj& obj, const CMapStatus& status, std::uint32_t singleKind,
                    int side) {
  const int keyLevel = static_cast<std::int8_t>(tile.id.dataLevel);
  const double level = status.level;
  // s scales tile pixels to the status's level and k turns map units into screen units. At level
  // 16 a level 14 tile has s = 4, and k = 1/4.
  const double s = std::exp2(level - keyLevel);
  const double k = 1.0 / std::exp2(18.0 - level);
  const double dx = static_cast<double>(tile.id.bound.left) - status.centerX;
  const double dy = static_cast<double>(tile.id.bound.bottom) - status.centerY;
  const int steps = static_cast<int>(level - keyLevel);  // truncated
  const bool single = steps < 1 || tile.id.kind == singleKind;
  // Level 15.9 over a level 14 tile truncates to 1 step, so n = 2. The cap of 8 steps holds n at
  // 256.
  const int n = single ? 1 : 1 << std::min(steps, 8);
  const double tileWidth = tile.id.bound.right - tile.id.bound.left;
  const double tileHeight = tile.id.bound.top - tile.id.bound.bottom;
  const _korva_vi::_VPointF2 coords[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  _korva_vi::vi_map::CMatrixStack& stack = *gl->m_pMatrixStack;
  for (const auto& image : obj.images) {
    tagImageTextrueRes* entry = layer.GetImageFromGroup(image->name);
    if (entry == nullptr) continue;
    if (!entry->gl) {
      entry = layer.AttachImageToGroup(image->name, image.get());
      // On failure the pixels stay, so a later draw can try again.
      if (entry == nullptr || !entry->gl) continue;
      // The texture holds the pixels from now on.
      image->pixels.clear();
      image->pixels.shrink_to_fit();
    }
    const auto ox = static_cast<float>(static_cast<std::int16_t>(image->placement[0]));
    const auto oy = static_cast<float>(static_cast<std::int16_t>(image->placement[1]));
    // Dividing by n makes the copies together span the scaled tile: side 256 with s = 4 and n = 4
    // gives quads of 256.
    const auto w = static_cast<float>((side != 0 ? side : image->imageWidth) * s / n);
    const auto h = static_cast<float>((side != 0 ? side : image->imageHeight) * s / n);
    const _korva_vi::_VPointF3 quad[4] = {
        {ox, oy, 0}, {ox, oy + h, 0}, {ox + w, oy + h, 0}, {ox + w, oy, 0}};
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) {
        stack.qglPushMatrix();
        stack.qglTranslatef(static_cast<float>((a * tileWidth / n + dx) * k),
                            static_cast<float>((b * tileHeight / n + dy) * k), 0.0f);
        _korva_vi::vi_map::DrawTextrue(gl, entry->GlName(), quad, coords, 4, 1.0f, 0);
        stack.qglPopMatrix();
      }
    }
  }
}

}  // namespace _korva_framework
