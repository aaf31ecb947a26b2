// The real-time traffic layer (tag "its"): the congestion colour of road
// segments drawn as textured bands with a halo over the base map.
//
// Loading (data thread, Req): the traffic engine behind the data-engine
// facade (query type 16) lists the view's tiles it holds and requests the
// missing and due ones; every tile that comes back is built fresh into a
// tile draw list whose road layers (geo layer type 4) carry their bands. A
// shown set that still misses tiles is completed by a catch-up pass while
// nothing else happens (load code 0).
//
// Drawing (main thread, Draw): for each geo-layer index, the halos of every
// tile's road object at that index, then their roads, so that no halo of a
// neighbour covers a road already drawn.
//
// Tiles are shared by the data sets through their reference counts and
// owned by the pool, which only holds them while a set lists them. The pool
// and the loading set are used on the data thread, or under the
// controller's data and draw locks (ClearLayer). The force-request and
// announce flags are set on the caller's thread (ForceWebReq) and read on the
// data thread.
#pragma once

#include <atomic>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/map/GridTileLayer.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kTrafficLayerComponent = "korva_map_vtrafficlayer_0";
inline constexpr const char* kTrafficLayerInterface = "korva_map_vtrafficlayer_control";

class CTrafficLayer;

// One of the traffic layer's three data sets.
class CTrafficData final : public CBaseLayerData {
 public:
  CTrafficData() = default;
  ~CTrafficData() override;

  // Builds one draw list per entity of `set` with the layer's road style:
  // a draw object per geo layer, the road layers computed; each list goes
  // to the layer's pool and is appended to the tile list. Data thread. The
  // number of lists built.
  int AddData(_korva_vi::CQVDBEntiySet* set, int roadStyle);
  // Drops this set's reference on every listed tile, empties the lists and
  // sets the depth to 0.
  void Release() override;

  // The view's tiles that had no data when the set was built.
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing;
  // Attach order.
  std::vector<GridDrawLayerMan*> m_tiles;
  // The largest number of geo layers of any listed tile.
  int m_depth = 0;
};

class CTrafficLayer final
    : public GridTileLayer<CTrafficLayer, IVTrafficlayerInterface, CTrafficData> {
 public:
  static constexpr const char* kInterfaceName = kTrafficLayerInterface;
  static constexpr int kDataKind = 16;
  // Draw phases of a road object.
  static constexpr int kPhaseHalo = 21;
  static constexpr int kPhaseRoad = 20;
  // Objects with more vertices are not drawn (their phase still changes).
  static constexpr int kMaxVertices = 65534;

  CTrafficLayer();
  ~CTrafficLayer() override;

  // Data thread: the load pass; see TrafficLayer.cpp.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  // Under the controller's data and draw locks: releases the three sets,
  // destroys the pool and makes the next pass reload.
  void ClearLayer() override;
  // The base's, then the road style value of the mode (1, 11: 3; 2, 3, 10:
  // 4; 4: 8; 5: 11; 9: 19; any other mode keeps the value).
  void SetStyleMode(EMAPSTYLEMODE mode) override;

  // Hands the forecast time to the traffic engine: 0 without one, else 1.
  // Called by the controller while it is paused.
  int SetItsPreTime(int week, int hour, int minute) override;
  // The next load asks for every tile afresh and announces its first tile
  // with content (0xFF09, 96). Any thread.
  void ForceWebReq() override;

  // Data thread: counts `tile`, puts it at the pool's head and destroys the
  // unreferenced tiles from the tail, keeping at least one.
  void AddGridDataToPool(GridDrawLayerMan* tile);

  // What tests read. Data thread, or with the data lock held.
  int GetRoadStyle() const { return m_roadStyle; }
  int ForceRequestPending() const { return m_forceReq.load(); }

 private:
  // Builds tiles of the missing keys of `set` in order; with `takeAll`
  // every key leaves the list, else only the keys that got data.
  void LoadTrafficData(CTrafficData* set, bool takeAll);
  void DrawGridRoadHalo(const GridDrawLayerMan& tile, GridDrawObj& obj, const CMapStatus& status);
  void DrawGridRoad(const GridDrawLayerMan& tile, GridDrawObj& obj, const CMapStatus& status);
  // Program 3, the tile frame and both arrays bound; false (nothing set up)
  // without a program. `bound` tells whether a vertex buffer was bound.
  bool BeginBands(const GridDrawLayerMan& tile, GridDrawObj& obj, const CMapStatus& status,
                  const char* texture, bool& bound);
  void EndBands(bool bound);
  void DrawRun(const GridDrawObj& obj, const tagDrawKey& run);

  int m_roadStyle = 3;
  std::atomic<int> m_forceReq{0};
  std::atomic<int> m_announce{0};
};

class IVTrafficFactory {
 public:
  // A new traffic layer asked for `iid` (one reference); on failure null in
  // `out` and the error.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
