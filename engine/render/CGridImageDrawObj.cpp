/*
 * Draws the images of a tile as textured quads. Calculate builds one name from the tile key and
 * hands it to AppendTileImages together with the list to fill; Draw looks each image up by its
 * name, attaches its pixels when the entry has no texture yet, and draws it. The names in m_images
 * tie the stages together, as the destructor releases by them too.
 */
#include "engine/render/CGridImageDrawObj.h"

#include <cstdint>
#include <cstdio>

#include "engine/gfx/CMatrixStack.h"
#include "engine/gfx/CVQGL.h"
#include "engine/gfx/texture.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

namespace {

constexpr std::uint32_t kStreetImageKind = 65537;

int Signed(std::uint8_t level) { return static_cast<std::int8_t>(level); }

}  // namespace

CGridImageDrawObj::~CGridImageDrawObj() {
  if (m_layer == nullptr) return;
  for (const auto& image : m_images) m_layer->ReleaseTextrueFromGroup(image->name);
}

void CGridImageDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned, EMAPSTYLE,
                                  EMAPSCENE) {
  if (key == nullptr) return;
  char text[128];
  CVString name;
  if (key->kind == kStreetImageKind) {
    // The underscore at the end keeps the row and the id apart: row 1 with id 23 ends in 1_23, row
    // 12 with id 3 in 12_3.
    std::snprintf(text, sizeof text, "%d_%d_%d_%d_", Signed(key->dataLevel),
                  static_cast<int>(key->kind), static_cast<int>(key->column),
                  static_cast<int>(key->row));
    name = CVString(text);
    name += key->streetId;
  } else {
    std::snprintf(text, sizeof text, "%d_%d_%d_%d_%d_%d", Signed(key->dataLevel),
                  static_cast<int>(key->kind), key->bound.left, key->bound.right, key->bound.top,
                  key->bound.bottom);
    name = CVString(text);
  }
  grid_draw::AppendTileImages(name, geoLayer, m_layer, m_images);
}

void CGridImageDrawObj::Draw(const CMapStatus& status) {
  if (m_layer == nullptr) return;
  _korva_vi::vi_map::CVQGL* gl = m_layer->GetQGL();
  if (gl == nullptr || gl->m_pMatrixStack == nullptr) return;
  const float s = TileScale(status);
  for (const auto& image : m_images) {
    tagImageTextrueRes* entry = m_layer->GetImageFromGroup(image->name);
    if (entry == nullptr) continue;
    if (!entry->gl) entry = m_layer->AttachImageToGroup(image->name, image.get());
    if (entry == nullptr || !entry->gl) continue;
    // The texture holds the pixels from now on.
    image->pixels.clear();
    // Clearing keeps the capacity; this asks the vector to give the memory back.
    image->pixels.shrink_to_fit();
    // Read as signed 16-bit, so a stored 65530 places the image at -6.
    const auto x0 = static_cast<float>(static_cast<std::int16_t>(image->placement[0]));
    const auto y0 = static_cast<float>(static_cast<std::int16_t>(image->placement[1]));
    const float w = static_cast<float>(entry->imageWidth) * s;
    const float h = static_cast<float>(entry->imageHeight) * s;
    const _VPointF3 quad[4] = {{x0, y0, 0}, {x0, y0 + h, 0}, {x0 + w, y0 + h, 0}, {x0 + w, y0, 0}};
    // The v coordinate runs against y: the edge at y0 takes 1 and the edge at y0 + h takes 0.
    const _korva_vi::_VPointF2 coords[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    gl->m_pMatrixStack->qglPushMatrix();
    // Translation alone, because w and h already carry the scale and PlaceTile would apply it
    // twice.
    TranslateTile(*gl->m_pMatrixStack, status);
    _korva_vi::vi_map::DrawTextrue(gl, entry->GlName(), quad, coords, 4, 1.0f, 0);
    gl->m_pMatrixStack->qglPopMatrix();
  }
}

}  // namespace _korva_framework
