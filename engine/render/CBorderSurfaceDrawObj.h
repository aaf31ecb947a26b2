// CBorderSurfaceDrawObj: a polygon geo layer of type 15 whose borders are
// drawn at the layer's own depth: a surface part and a border part built
// from the same geo layer with the same key, layer, depth and kind. The two
// shown flags are fixed at construction (border shown, surface not), so the
// object draws its borders only. Threads as CDrawObj.
#pragma once

#include "engine/render/CBorderDrawObj.h"
#include "engine/render/CDrawObj.h"
#include "engine/render/CSurfaceDrawObj.h"

namespace _korva_framework {

class CBorderSurfaceDrawObj : public CDrawObj {
 public:
  CBorderSurfaceDrawObj() = default;
  // The border part goes first, then the surface part.
  ~CBorderSurfaceDrawObj() override = default;

  // The base's Init, then the same on both parts.
  void Init(const CQVDBID& key, CBaseLayer* layer, float depth, EQVDBGeoLayerType kind) override;
  // The surface part's, then the border part's, with the same arguments
  // (both parts take this object's geo layer index for their buffer names).
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // The surface part when shown, then the border part when shown.
  void Draw(const CMapStatus& status) override;

  const CSurfaceDrawObj& GetSurface() const { return m_surface; }
  const CBorderDrawObj& GetBorder() const { return m_border; }
  int IsBorderShown() const { return m_borderShown; }
  int IsSurfaceShown() const { return m_surfaceShown; }

 private:
  // Declared in this order so that the border part is destroyed first.
  CSurfaceDrawObj m_surface;
  CBorderDrawObj m_border;
  int m_borderShown = 1;
  int m_surfaceShown = 0;
};

}  // namespace _korva_framework
