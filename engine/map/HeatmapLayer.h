// The heat-map layer (tag "heatmap"): the map service's heat-map tiles,
// raster images fetched and cached by the heat-map data engine (query type
// 0x1000001), drawn over the base map from level 11 upward.
//
// Loading (data thread, Req): the engine lists the view's keys; tiles still
// in the layer's pool are taken from it and at most five new ones are built
// per pass (grid-image draw objects, geo layer type 9), so that a pass stays
// short; the rest follow on the next passes. The style's default heat-map
// image goes to the engine (action 115) once per layer, before the first
// tile is built.
//
// Drawing (main thread, Draw): each tile's images as textured quads; the
// textures are made on first use and the decoded pixels freed then.
//
// Tiles are shared by the data sets through their reference counts and
// owned by the pool (most recent first, its limit set by each load). The
// pool and the loading set are used on the data thread, or under the
// controller's data and draw locks (ClearLayer).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/map/GridTileLayer.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kHeatmapLayerComponent = "korva_map_vheatmaplayer_0";
inline constexpr const char* kHeatmapLayerInterface = "korva_map_vheatmaplayer_control";

class CHeatmapLayer;

// One of the heat-map layer's three data sets. The second key array and
// tile list are never filled by this layer; Release empties them too.
class CHeatmapData final : public CBaseLayerData {
 public:
  CHeatmapData() = default;
  ~CHeatmapData() override;

  // Builds one draw list per entity of `set`: a draw object per geo layer,
  // the grid images computed; each list goes to the layer's pool and is
  // appended to the tile list. Data thread. The number of lists built.
  int AddData(_korva_vi::CQVDBEntiySet* set, int style);
  // Lists a pooled tile (counted by the pool) and drops the missing key at
  // `index`.
  void AttachData(GridDrawLayerMan* tile, int index);
  void Release() override;

  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing;
  std::vector<GridDrawLayerMan*> m_tiles;
  int m_depth = 0;
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing2;
  std::vector<GridDrawLayerMan*> m_tiles2;
};

class CHeatmapLayer final
    : public GridTileLayer<CHeatmapLayer, IVHeatmaplayerInterface, CHeatmapData> {
 public:
  static constexpr const char* kInterfaceName = kHeatmapLayerInterface;
  static constexpr int kDataKind = 0x1000001;
  static constexpr float kMinLevel = 11.0f;
  static constexpr std::uint32_t kMinPoolLimit = 40;
  static constexpr int kTilesPerPass = 5;

  CHeatmapLayer();
  ~CHeatmapLayer() override;

  // Data thread: the load pass; see HeatmapLayer.cpp.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // Under the controller's data and draw locks: releases the three sets,
  // destroys the pool and makes the next pass reload.
  void ClearLayer() override;

  // Data thread: counts `tile`, puts it at the pool's head and destroys the
  // unreferenced tiles from the tail while the pool is over its limit (a
  // referenced tail tile stops it).
  void AddHeatmapDataToPool(GridDrawLayerMan* tile);
  // Data thread: pooled tiles for the missing keys of `set`.
  void GetHeatmapDataFromPool(CHeatmapData* set);
  // Data thread: builds at most kTilesPerPass missing tiles of `set`.
  void LoadHeatmapData(CHeatmapData* set);
  // Data thread: hands the style's default image to the engine once; 1 once
  // done.
  int CheckHemDefault();

  // What tests read. Data thread, or with the data lock held.
  std::uint32_t GetPoolLimit() const { return m_pool.Limit(); }
  int DefaultImageSent() const { return m_defaultSent; }

 private:
  void DrawHeatmapImage(const GridDrawLayerMan& tile, GridDrawObj& obj, const CMapStatus& status);

  int m_defaultSent = 0;
};

class IVHeatmapFactory {
 public:
  // A new heat-map layer asked for `iid` (one reference); on failure null in
  // `out` and the error.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
