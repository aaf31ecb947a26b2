// The indoor map layer (tag "indoor"): the floor plans of buildings with
// indoor maps, drawn as coloured floor surfaces with textured outlines and
// extruded rooms for the floor on show, under a grey veil over the rest of
// the map while a building is focused.
//
// Loading (data thread, Req): the indoor data engine lists the indoor tiles
// of the view (one key per building and floor on show); tiles built before
// come from the layer's pool, one or two missing ones are built per pass, and
// the loading set is published through the data control. After each list the
// layer chooses the focused building (the one whose outline meets a small
// square around the map centre), tells the map view when indoor mode starts
// or ends (message 50) and widens or narrows the controller's zoom limits.
//
// Drawing (main thread, Draw): the veil, then per geo-layer index the floor
// surfaces of every tile, the outlines at the last index that drew a
// surface, and the rooms, which rise when the map is tilted.
//
// Tiles are shared by the data sets through their reference counts (one per
// set that lists a tile) and owned by the pool, or, once they left the pool
// while still listed, by the retired list; only the pool code destroys a
// tile, on the data thread or under the controller's locks (ClearLayer).
//
// The focus building id is guarded by its own recursive mutex, always taken
// before any call into the data engine that concerns it (actions 642, 643,
// 663) on either thread; no engine call reaches back into the layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"
#include "engine/base/CVString.h"
#include "engine/map/GridTileLayer.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/layer_interfaces.h"
#include "engine/render/status/MapStatusLimits.h"

namespace _korva_vi {
class CQVDEBaseIDRDes;
}

namespace _korva_framework {

inline constexpr const char* kIndoorLayerComponent = "korva_map_vbaseindoorlayer_0";
inline constexpr const char* kIndoorLayerInterface = "korva_map_vbaseindoorlayer_control";

class CGridIndoorLayer;

// One of the indoor layer's three data sets.
class CGridIndoorData final : public CBaseLayerData {
 public:
  CGridIndoorData() = default;
  ~CGridIndoorData() override;

  // Builds one tile per entity of `set` that has geo layers or is marked
  // empty (data thread), offers each to the layer's pool and lists it; the
  // number built. Stops when memory runs out.
  int AddData(_korva_vi::CQVDBEntiySet* set, _korva_vi::EMAPSTYLE style);
  // Lists a pooled tile (counted by the pool, or already by the caller) and
  // drops the missing key at `index`.
  void AttachData(GridDrawLayerMan* tile, int index);
  const std::vector<GridDrawLayerMan*>& Tiles() const { return m_tiles; }
  // 1 when a listed tile or a missing key names an effective building.
  bool HoldsBuilding() const;
  // Drops this set's reference on every listed tile and empties the lists,
  // the missing keys and the depth. Data thread, or under the controller's
  // locks.
  void Release() override;

  // The view's indoor tiles not listed yet.
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing;
  // The most geo layers of any listed tile: the bound of the drawing loops.
  int m_layerDepth = 0;

 private:
  std::vector<GridDrawLayerMan*> m_tiles;
};

class CGridIndoorLayer final
    : public GridTileLayer<CGridIndoorLayer, IVBasemapIndoorLayerInterface, CGridIndoorData> {
 public:
  static constexpr const char* kInterfaceName = kIndoorLayerInterface;
  static constexpr int kDataKind = 4112;
  static constexpr _korva_vi::EMAPSTYLE kMapStyle = static_cast<_korva_vi::EMAPSTYLE>(16);
  static constexpr std::uint32_t kMinPoolLimit = 40;
  // Geo layer types drawn: floor surfaces with outlines, and rooms.
  static constexpr int kSurfaceType = 7;
  static constexpr int kRoomType = 8;
  // Indoor mode changes reach the map view as this message (w 1 or 0).
  static constexpr unsigned kIndoorModeMessage = 50;

  CGridIndoorLayer();
  ~CGridIndoorLayer() override;

  // Data thread, under the controller's data lock.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // Under the controller's locks: releases the three sets, empties the pool,
  // forgets the focus building (the two flags stay) and makes the next pass
  // reload.
  void ClearLayer() override;

  // Main thread (the controller's switches).
  bool SwitchBaseIndoorMapFloor(const CVString& building, const CVString& floor) override;
  int GetFocusedBaseIndoorMapInfo(CVBundle& bundle) override;
  bool IsBaseIndoorMapMode() override;
  bool IsPointInFocusIDRBorder(const _korva_vi::_VDPoint& point) override;

  // Even-odd crossing test over the polygon's edges; an edge whose two y
  // values truncate to the same integer is skipped. False for n = 0.
  static bool PtInPolygon(const _korva_vi::_VDPoint& point, const _korva_vi::_VDPoint* vertices,
                          int n);
  // Non-empty and not twenty zeros.
  static bool IsEffectiveBuilding(const CVString& id);

  // Data thread: the pool (see GridLayer.h for the same rules).
  void AddGridDataToPool(GridDrawLayerMan* tile);
  void GetGridDataFromPool(CGridIndoorData* set);
  // Builds up to `maximum` tiles of the set's missing keys that the engine
  // can serve; the number of keys served.
  int LoadMapData(CGridIndoorData* set, int maximum);

  // What tests read. Data thread unless stated.
  CVString FocusBuilding() const;  // any thread
  int IndoorModeFlag() const { return m_indoorMode.load(); }
  int LimitsFlag() const { return m_limitsApplied.load(); }
  std::uint32_t GetPoolLimit() const { return m_pool.Limit(); }
  const std::list<std::unique_ptr<GridDrawLayerMan>>& Pool() const { return m_pool.List(); }
  // Tiles built since the layer was made.
  int BuiltTiles() const { return m_built.load(); }
  // The outline of a tile is left out above this many vertices.
  static constexpr int kMaxOutlineVertices = 150000;

 private:
  friend class CGridIndoorData;

  // Makes `candidate` the focus building when it differs: action 663 and
  // message 50 (w 1 for an effective building, else 0).
  void UpdateFocusIndoorMap(const CVString& candidate);
  // Chooses the focus among the set's missing keys (level 19 and above).
  void AcquireFocusBaseIndoorMapID(const CGridIndoorData& set, const CMapStatus& status, int level);
  // Applies or takes back the indoor zoom limits as the focus and `set`
  // (null: not indoor) say.
  void UpdateMapControlLimit(const CGridIndoorData* set, int level);
  // The engine's description of the focus building into `out` (focus mutex
  // held by the caller); false without a focus or description.
  bool FocusDescription(_korva_vi::CQVDEBaseIDRDes& out);
  // Whether the shown set is absent or names an effective building.
  bool ShownHoldsBuilding();

  void DrawGridBackGround(const CMapStatus& status);
  void DrawGridSurface(const GridDrawLayerMan& tile, const GridDrawObj& obj,
                       const CMapStatus& status);
  void DrawGridSurfaceBorder(const GridDrawLayerMan& tile, const GridDrawObj& obj,
                             const CMapStatus& status);
  void DrawHouse(const CGridIndoorData& set, const CMapStatus& status);
  void DrawGridHouseDeep(GridDrawLayerMan& tile, const GridDrawObj& obj, const CMapStatus& status);
  void DrawGridHouse(GridDrawLayerMan& tile, const GridDrawObj& obj, const CMapStatus& status);

  mutable std::recursive_mutex m_focusLock;
  CVString m_focusId;  // guarded by m_focusLock

  std::atomic<int> m_indoorMode{0};     // written on the data thread, read by Draw
  std::atomic<int> m_limitsApplied{0};  // data thread
  std::atomic<int> m_built{0};
};

class IVBasemapIndoorFactory {
 public:
  // A new indoor layer asked for `iid`; on failure the layer is destroyed,
  // *out set to null and the failure returned.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
