// CBorderDrawObj: the borders of the polygons of a base-map tile (geo layer
// type 15) as bands, leaving out every stretch of an outline that runs along
// the tile's edge, where the neighbouring tile continues the polygon. One
// pass per border run: the style's border texture repeated along the run,
// or without one an offset band with round ends in the border colour over
// the map controller's "roadhalohat.png" profile.
//
// Calculate runs on the data thread before the object is published; Draw on
// the main thread, from the layer's vertex buffers where the context has
// them. Every pass with a texture holds one reference to that texture's
// name in the layer's texture group; destruction gives the references and
// both buffer names back.
#pragma once

#include <vector>

#include "engine/render/CDrawObj.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_vi::vi_map {
class CQGLProgram;
}

namespace _korva_framework {

class CBorderDrawObj : public CDrawObj {
 public:
  CBorderDrawObj();
  ~CBorderDrawObj() override;

  // The buffer names, then for each set with a surface record the runs of
  // its polygons' outlines, each built into a band and kept as a pass when
  // the band has vertices. Nothing without a layer.
  void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level, EMAPSTYLE style,
                 EMAPSCENE scene) override;
  // The passes as triangle strips with the depth test off (left off).
  void Draw(const CMapStatus& status) override;
  // "..._surface_hola_pt" and "..._surface_hola_tx" (see
  // CDrawObj::FormatBufferName).
  void FormatVBOKey(const CQVDBID* key, int level);

  // The runs of one closed outline P0 .. Pn-1 (back to P0) between the
  // segments that lie on the tile's edge (both ends on x = 0, x = 1024,
  // y = 0 or y = 1024). Each run has at least two points; a run that goes
  // all the way round ends with P0 again.
  static std::vector<std::vector<_VPointF3>> SplitRuns(const _VPointF3* points, unsigned count);

  const CVString& GetPositionBufferName() const { return m_ptName; }
  const CVString& GetCoordBufferName() const { return m_txName; }
  const VertexArrayF& GetVertices() const { return m_vertices; }
  const TexCoordArray& GetTexCoords() const { return m_texCoords; }
  const DrawKeyList& GetPasses() const { return m_passes; }

 private:
  // Binds the texture of a pass and sets its colour: the pass's own texture
  // (made on first use) in white, else the road halo profile `halo` in the
  // pass colour. False when there is nothing to bind. Each pass binds what
  // it samples, so passes of one texture in a row bind it once (gl_state.h).
  bool BindPassTexture(const tagDrawKey& pass, unsigned halo,
                       _korva_vi::vi_map::CQGLProgram& program);

  CVString m_ptName;
  CVString m_txName;
  VertexArrayF m_vertices;
  TexCoordArray m_texCoords;
  DrawKeyList m_passes;
};

}  // namespace _korva_framework
