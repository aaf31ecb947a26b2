// The base-map grid layer (tag "map"): the vector map, or satellite imagery
// with or without the roads over it, drawn as a grid of tiles.
//
// Loading (data thread, Req): the data engine lists the tiles covering the
// view, nearest the centre first; tiles built before come from the layer's
// pool, a few missing ones are built per pass from the tiles' geo layers
// into draw lists (GridDrawLayerMan holding CDrawObj objects), coarser
// thumbnail tiles stand in for the rest, and the loading data set is
// published through the data control. How many tiles one pass builds
// depends on the load code (see GridLayer.cpp).
//
// Drawing (main thread, Draw): the grid-background image under every tile
// the view still misses, then the thumbnails and the tiles, each pass sorted
// by depth in a fresh scene.
//
// Tiles are shared by the data sets through their reference counts (one per
// set that lists a tile) and owned by the pool, or, once they left the pool
// while still listed, by the retired list. Only the pool code destroys a
// tile, and only at count 0, so a tile on screen is never destroyed. The
// pool, the retired list and the loading and ready sets are used on the data
// thread, or under the map controller's data lock (ClearLayer); the ready
// set changes hands under the data control's buffer lock, which ClearLayer
// also holds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/map/GridTileLayer.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/BaseLayer.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kBaseLayerComponent = "korva_map_vbaselayer_0";
inline constexpr const char* kBaseLayerInterface = "korva_map_vbaselayer_control";

// Where a grid data set offers the tiles it builds.
class IGridDataPool {
 public:
  virtual void AddGridDataToPool(GridDrawLayerMan* tile) = 0;

 protected:
  ~IGridDataPool() = default;
};

// The draw lists of one data set; the tiles are counted, not owned.
struct tagDrawGridData {
  std::vector<GridDrawLayerMan*> tiles;
  std::vector<GridDrawLayerMan*> thumbnails;
};

// One of the grid layer's three data sets.
class CGridData final : public CBaseLayerData {
 public:
  CGridData() = default;
  ~CGridData() override;

  // Builds one draw list per entity of `set` (data thread): draw objects per
  // geo layer at the key's display level, or for a thumbnail at the layer's
  // last status level (also written into the key's drawn level); each list
  // is offered to `pool` and appended to the tile or thumbnail list. The
  // number of lists built.
  int AddData(_korva_vi::CQVDBEntiySet* set, _korva_vi::EMAPSTYLE style, int thumbnail,
              IGridDataPool* pool);
  // Lists a pooled tile (already counted by the caller) and drops the
  // missing key at `index` of the matching array.
  void AttachData(GridDrawLayerMan* tile, int index, int thumbnail);
  const tagDrawGridData& GetData() const { return m_lists; }
  // Drops this set's reference on every listed tile and empties the lists
  // and the missing keys. Data thread.
  void Release() override;

  // The view's tiles without a draw list yet, and the thumbnails standing
  // in for them.
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing;
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missingThumbs;
  int m_maxLayerCount = 0;

 private:
  tagDrawGridData m_lists;
};

class CGridLayer final : public GridTileLayer<CGridLayer, IVBasemaplayerInterface, CGridData>,
                         public IGridDataPool {
 public:
  static constexpr const char* kInterfaceName = kBaseLayerInterface;
  static constexpr std::uint32_t kMinPoolLimit = 40;
  // Data kinds asked of the data engine.
  static constexpr int kKindMap = _korva_vi::QVDE_QUERY_MAP;
  static constexpr int kKindSatellite = _korva_vi::QVDE_QUERY_SATELLITE_ROADS;

  CGridLayer();
  ~CGridLayer() override;

  // Data thread: the load pass; see GridLayer.cpp.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // Data thread or under the controller's data lock: releases the ready and
  // loading sets, empties the pool and makes the next pass rebuild.
  void ClearLayer() override;
  void SetStyleMode(EMAPSTYLEMODE mode) override;

  int DrawHouse(const CMapStatus&) override { return 0; }
  void SetDrawHouseHeightEnable(int enable) override { m_houseHeight = enable; }
  int GetDrawHouseHeightEnable() const override { return m_houseHeight; }
  // Under the controller's data lock (a change of kind clears the layer).
  void ShowSatelliteMap(int show, int withRoads) override;
  void AddExtLayer(CBaseLayer*) override {}
  void SetTrafficUGCLayer(CBaseLayer*) override {}
  // Data thread: counts `tile`, puts it at the pool's head and trims the
  // pool's unreferenced tail down to the limit and the unreferenced retired
  // tiles.
  void AddGridDataToPool(GridDrawLayerMan* tile) override;
  // Data thread: hands the satellite engine the style's default image once;
  // 1 once done.
  int CheckDomDefault();

  // Data thread: pooled tiles for the missing (or missing thumbnail) keys
  // of `set`.
  void GetGridDataFromPool(CGridData* set, int thumbnail);
  // Data thread: builds up to `maximum` missing tiles of `set`, nearest
  // first; the number of keys that got their data.
  int LoadMapData(CGridData* set, int maximum);
  int LoadThumbnailMapData(CGridData* set);

  // What tests and the data sets read. Data thread unless stated.
  _korva_vi::EMAPSTYLE GetMapStyle() const { return m_mapStyle; }
  int GetDataKind() const { return m_dataKind; }
  int GetOverlay() const { return m_overlay; }
  std::uint32_t GetPoolLimit() const { return m_pool.Limit(); }
  std::size_t RetiredSize() const { return m_pool.RetiredSize(); }
  const std::list<std::unique_ptr<GridDrawLayerMan>>& Pool() const { return m_pool.List(); }
  // The level thumbnails are built and matched at: the last load check's
  // status level, rounded.
  int LastLevel() const;
  // The theme the draw objects take their styles from: the controller's.
  EMAPSCENE ThemeIndex() const;
  // 1 when the shown set exists and misses no tile (buffer lock taken). Any
  // thread.
  bool ShownComplete();

 private:
  void DrawGridBackGround(const _korva_vi::CQVDBID& key, const CMapStatus& status,
                          unsigned texture);
  void DrawGridBackColor(const _korva_vi::CQVDBID& key, const CMapStatus& status);
  // One scene of the visible tiles of a list, each over its background, and
  // the sky over the real tiles.
  void DrawTiles(const std::vector<GridDrawLayerMan*>& tiles, const CMapStatus& status,
                 bool withSky);

  _korva_vi::EMAPSTYLE m_mapStyle = _korva_vi::MAPSTYLE_NORMAL;
  int m_dataKind = kKindMap;
  int m_overlay = 1;
  static constexpr float kSkyDepth = 8100.0f;
  std::unique_ptr<CDrawObj> m_sky;  // main thread
  int m_domDefaultSent = 0;
  int m_houseHeight = 1;
};

class IVBasemapFactory {
 public:
  // A new grid layer asked for `iid`; on failure the layer is destroyed,
  // *out set to null and the failure returned (V_E_NOINTERFACE also when
  // memory runs out).
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
