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

#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/IVStyleInterface.h"
#include "engine/render/status/CMapStatus.h"

namespace _korva_framework {

class CBaseLayer;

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

  const CQVDBID& GetID() const { return m_id; }
  CBaseLayer* GetLayer() const { return m_layer; }
  float GetDepth() const { return m_depth; }
  int GetKind() const { return m_kind; }

 protected:
  CQVDBID m_id;
  CBaseLayer* m_layer = nullptr;
  float m_depth = 0.0f;
  int m_kind = -1;
};

}  // namespace _korva_framework
