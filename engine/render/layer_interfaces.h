// The interfaces of the map layers the controller switches on and off by
// kind (the POI label layer's is in engine/map/PoiMarkLayer.h): the base
// map, traffic, the heat map, the indoor maps
// and their labels, the application heat map and custom tiles. Each layer
// component hands out its CBaseLayer for its "_control" name; the controller
// reaches a layer's own operations through these classes (dynamic_cast on
// the layer it holds), so a layer that does not implement its interface is
// treated as absent for those operations.
//
// Each interface carries only the operations the controller calls; the
// layers add the rest. Threads as for CBaseLayer: every operation here runs
// on the main thread.
#pragma once

#include "engine/base/CVBundle.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/render/BaseLayer.h"

namespace _korva_framework {

// The base-map grid layer (tag "map"), with its slots in order.
class IVBasemaplayerInterface : public CBaseLayer {
 public:
  virtual int DrawHouse(const CMapStatus& status) = 0;
  // Buildings with their heights (non-zero) or flat; read back through
  // CBaseLayer::GetDrawHouseHeightEnable.
  virtual void SetDrawHouseHeightEnable(int enable) = 0;
  // Satellite imagery under the map (show non-zero), with the roads drawn
  // over it when `withRoads` is non-zero.
  virtual void ShowSatelliteMap(int show, int withRoads) = 0;
  virtual void AddExtLayer(CBaseLayer* layer) = 0;
  virtual void SetTrafficUGCLayer(CBaseLayer* layer) = 0;
};

// The real-time traffic layer (tag "its").
class IVTrafficlayerInterface : public CBaseLayer {
 public:
  // Hands the forecast time (all 0: real time) to the traffic engine; 1 when
  // there is one. The interface's own answer: 0.
  virtual int SetItsPreTime(int /*week*/, int /*hour*/, int /*minute*/) { return 0; }
  // Makes the next load ask for every tile afresh. The interface's own
  // answer does nothing.
  virtual void ForceWebReq() {}
};

// The heat-map layer (tag "heatmap"); nothing beyond the base is called.
class IVHeatmaplayerInterface : public CBaseLayer {};

// The indoor map layer (tag "indoor").
class IVBasemapIndoorLayerInterface : public CBaseLayer {
 public:
  // Shows another floor of a building (the focused one for an empty id).
  virtual bool SwitchBaseIndoorMapFloor(const CVString& building, const CVString& floor) = 0;
  // Fills "focusindoorid", "curfloor", "floorlist", ...; 1 while a building
  // is focused and described.
  virtual int GetFocusedBaseIndoorMapInfo(CVBundle& bundle) = 0;
  virtual bool IsBaseIndoorMapMode() = 0;
  virtual bool IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) = 0;
};

// The indoor POI label layer (tag "poiindoormarklayer").
class IVBasemapPoiIndoorLayerInterface : public CBaseLayer {
 public:
  // Hit test of the shown labels at a map point.
  virtual int GetNearlyObjIDPrecisely(CVBundle& result, const _korva_vi::_VDPoint& point,
                                      unsigned int distance) = 0;
};

// The application heat-map layer (tag "tile").
class IVSDKHeatMapLayerInterface : public CBaseLayer {
 public:
  // Lets the base free every cell image at its next image release.
  virtual void ClearCache() = 0;
};

// The custom-tile layer (tag "sdktile").
class IVSDKTilelayerInterface : public CBaseLayer {
 public:
  virtual int InitSDKTileDataEngine(const CVBundle& bundle) = 0;
  virtual int UpdateSDKTilePara(const CVBundle& bundle) = 0;
  virtual int CleanSDKTileDataCache() = 0;
  // An asynchronously loaded tile; may come from any thread.
  virtual void SetSDKTileData(const CVBundle& bundle) = 0;
};

}  // namespace _korva_framework
