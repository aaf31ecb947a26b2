// CSurfaceDrawObj: the filled polygons of a polygon geo layer (type 7, and
// the fill of type 15 when that layer carries a separate border depth) of a
// base-map tile: triangles in tile units and one pass per styled object set.
// Calculate runs on the data thread before the object is published; Draw on
// the main thread, from the layer's vertex buffer where the context has
// them. Destruction gives the buffer name back to the layer.
#pragma once

#include "engine/gfx/polyline_geometry.h"
#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework {

class CSurfaceDrawObj : public CDrawObj {
 public:
  CSurfaceDrawObj();
  ~CSurfaceDrawObj() override;

  // The buffer name, then for each set with a surface record and objects a
  // pass of its fill colour over the triangles of its polygons.
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // Nothing unless the object holds 1 to 65534 vertices.
  void Draw(const CMapStatus& status) override;
  // "..._surface_pt" (see CDrawObj::FormatBufferName).
  void FormatVBOKey(const CQVDBID* key, int level);

  const CVString& GetBufferName() const { return m_vboName; }
  const VertexArrayF& GetVertices() const { return m_vertices; }
  const IndexArray& GetIndices() const { return m_indices; }
  const DrawKeyList& GetPasses() const { return m_passes; }

 private:
  CVString m_vboName;
  VertexArrayF m_vertices;
  IndexArray m_indices;
  DrawKeyList m_passes;
};

}  // namespace _korva_framework
