// CDrawObj: the base of the base-map draw objects. A draw object holds the
// vertex data of one geo layer of one tile in the tile's own coordinates, its
// draw passes and the names it registered in its layer's resource groups. The
// grid layer makes one or two per geo layer of a tile: `Init` right after
// construction and `Calculate` once, both on the data thread, before the
// object is published in its tile draw list (GridDrawLayerMan). From then on
// only the main thread touches it, drawing it every frame while its list is
// shown. A tile draw list owns its objects and destroys them through the
// virtual destructor, in which each concrete class gives back every name it
// registered.
#pragma once

#include "engine/base/CVString.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/status/CMapStatus.h"

namespace _korva_vi::vi_map {
class CMatrixStack;
class CQGLProgram;
class CVQGL;
}  // namespace _korva_vi::vi_map

namespace _korva_framework {

class CBaseLayer;
struct tagDrawKey;
struct tagImageTextrueRes;

using _korva_vi::CQVDBGeoLayer;
using _korva_vi::CQVDBID;
using _korva_vi::EMAPSTYLE;
using _korva_vi::EQVDBGeoLayerType;

class CDrawObj {
 public:
  CDrawObj() = default;
  virtual ~CDrawObj() = default;
  CDrawObj(const CDrawObj&) = delete;
  CDrawObj& operator=(const CDrawObj&) = delete;

  // Main thread: draws the object for a map status.
  virtual void Draw(const CMapStatus& status) = 0;
  // Data thread: builds the object's data from a geo layer. The base builds
  // nothing.
  virtual void Calculate(const CQVDBID* key, CQVDBGeoLayer* geoLayer, unsigned level,
                         EMAPSTYLE style, EMAPSCENE scene);
  // Data thread, once before Calculate: copies the tile key and keeps the
  // layer (not owned), the drawing depth and the geo layer type.
  virtual void Init(const CQVDBID& key, CBaseLayer* layer, float depth, EQVDBGeoLayerType kind);

  // The index of the geo layer within its tile, set by the creator before
  // Calculate. It goes into the object's vertex-buffer names, so that two
  // objects of one tile with the same class, level and depth never share a
  // buffer.
  void SetGeoLayerIndex(int index) { m_geoIndex = index; }

  const CQVDBID& GetID() const { return m_id; }
  CBaseLayer* GetLayer() const { return m_layer; }
  float GetDepth() const { return m_depth; }
  int GetKind() const { return m_kind; }

 protected:
  // "<drawn level>_<requested level>_<data level>_<level>_<kind>_<left>_
  // <right>_<top>_<bottom>_<depth>_<geo layer index>_<suffix>", the levels
  // as signed bytes and the depth truncated.
  CVString FormatBufferName(const CQVDBID* key, int level, const char* suffix) const;

  // Main thread. Places the tile on the matrix stack: its left-bottom corner
  // relative to the status centre at the status level, then 2^(level - data
  // level) on x, y and z (z by `zScale` times that). The caller pushes and
  // pops around it.
  void PlaceTile(_korva_vi::vi_map::CMatrixStack& stack, const CMapStatus& status,
                 float zScale = 1.0f) const;
  // The translation of PlaceTile alone.
  void TranslateTile(_korva_vi::vi_map::CMatrixStack& stack, const CMapStatus& status) const;
  // 2^(status level - data level): one tile unit in pixels.
  float TileScale(const CMapStatus& status) const;

  // Main thread. Points `attribute` at `bytes` of `data` (`components` floats
  // a vertex): from the layer's vertex buffer under `name` (added from the
  // array when missing) when the context has vertex buffers and the buffer
  // holds exactly these bytes, else from the array itself. True when a
  // buffer was bound (the caller unbinds it after its passes).
  bool BindArray(const _korva_vi::vi_map::CVQGL& gl, const CVString& name, const void* data,
                 int bytes, int attribute, int components) const;

  // Main thread. A fan of four textured vertices from CPU arrays (three
  // position floats and two texture floats each) through program 2, with
  // attributes 0 and 2 enabled around it. Depth test and blending are the
  // caller's.
  static void DrawTexturedQuad(_korva_vi::vi_map::CQGLProgram& program, unsigned texture,
                               const _korva_vi::_VPointF3* quad, const float* coords);

  // Main thread. The map controller's texture of a shared image of its draw
  // pass ("roadhat.png", "roadhalohat.png", "daysky.png"); 0 without a
  // layer, a controller or the loaded image.
  unsigned SharedTexture(const char* image) const;

  // Main thread. The layer's image entry of the pass's texture, looked up by
  // name on the first draw only and kept in the pass: the pass holds a
  // reference to the entry, so the entry lives as long as the object. Its GL
  // name is read at every draw, as a style change drops it and the next draw
  // makes it again. Null when the layer has no such entry (looked up again
  // next time).
  tagImageTextrueRes* PassImage(const tagDrawKey& pass) const;

  CQVDBID m_id;
  CBaseLayer* m_layer = nullptr;
  float m_depth = 0.0f;
  int m_kind = -1;
  int m_geoIndex = 0;
};

}  // namespace _korva_framework
