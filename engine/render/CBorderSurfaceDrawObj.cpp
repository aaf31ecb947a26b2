/*
 * Forwards Init, Calculate and Draw to a surface part and then a border part; both are calculated
 * whatever the shown flags say, and the flags act only at draw time.
 */
#include "engine/render/CBorderSurfaceDrawObj.h"

namespace _korva_framework {

void CBorderSurfaceDrawObj::Init(const CQVDBID& key, CBaseLayer* layer, float depth,
                                 EQVDBGeoLayerType kind) {
  CDrawObj::Init(key, layer, depth, kind);
  m_surface.Init(key, layer, depth, kind);
  m_border.Init(key, layer, depth, kind);
}

void CBorderSurfaceDrawObj::Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                                      EMAPSTYLE style, EMAPSCENE scene) {
  // Must precede the Calculate calls, since the parts form their buffer names there from this
  // index.
  m_surface.SetGeoLayerIndex(m_geoIndex);
  m_border.SetGeoLayerIndex(m_geoIndex);
  m_surface.Calculate(key, geoLayer, level, style, scene);
  m_border.Calculate(key, geoLayer, level, style, scene);
}

void CBorderSurfaceDrawObj::Draw(const CMapStatus& status) {
  if (m_surfaceShown != 0) m_surface.Draw(status);
  if (m_borderShown != 0) m_border.Draw(status);
}

}  // namespace _korva_framework
