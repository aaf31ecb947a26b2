// The custom tile layer (tag "sdktile"): 256 × 256 raster tiles the
// application provides, in the standard tile grid, within a level range and
// a map rectangle the application sets. Each layer owns its own custom-tile
// data engine, which gets the tiles from a URL template, a synchronous
// callback or an asynchronous one answered later through SetSDKTileData.
//
// The layer is created hidden and uninitialised: it loads and draws only
// once its engine was initialised (InitSDKTileDataEngine), inside its level
// range and data rectangle (UpdateSDKTilePara), and shown by the map view.
//
// Loading (data thread, Req): the engine lists the view's keys inside the
// data rectangle; pooled tiles are taken first and every other key the
// engine answers is built in the same pass. Drawing (main thread, Draw):
// each tile's image as one textured quad over its square.
//
// Threads: the parameters are guarded by their own mutex (written through
// the controller, read by both threads); InitSDKTileDataEngine runs under
// the controller's data lock, so the engine is never re-initialised under a
// running pass; SetSDKTileData may come from any thread and only touches
// the engine's own locked arrival cache.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/data/custom_tile/CQVDEDataSDKTile.h"
#include "engine/map/LayerComponent.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBID.h"
#include "engine/render/CBaseLayerData.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/layer_interfaces.h"

namespace _korva_framework {

inline constexpr const char* kSDKTileLayerComponent = "korva_map_vsdktilelayer_0";
inline constexpr const char* kSDKTileLayerInterface = "korva_map_vsdktilelayer_control";

class CSDKTileLayer;

// One of the custom tile layer's three data sets: the view's keys still
// lacking draw data and the tiles' draw managers (one count each). The
// second lists are filled only when a caller asks for them.
class CSDKTileData final : public CBaseLayerData {
 public:
  CSDKTileData() = default;
  ~CSDKTileData() override;

  // One draw manager per entity of `set` with a drawable layer (or a
  // presence mark): a draw object per geo layer, the grid images computed;
  // each goes to the layer's pool and to the shown list (`second` ≠ 0: the
  // second list). Data thread. The number built.
  int AddData(_korva_vi::CQVDBEntiySet* set, int second);
  // Lists a pooled manager (already counted by the caller) and drops key
  // `index` of the matching key list.
  void AttachData(GridDrawLayerMan* tile, int index, int second);
  const std::vector<GridDrawLayerMan*>& GetData() const { return m_tiles; }
  // Drops every count this set holds and empties its lists.
  void Release() override;

  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing;
  _korva_vi::CVArray<_korva_vi::CQVDBID> m_missing2;
  int m_depth = 0;
  std::vector<GridDrawLayerMan*> m_tiles;
  std::vector<GridDrawLayerMan*> m_tiles2;
};

class CSDKTileLayer final : public LayerComponent<CSDKTileLayer, IVSDKTilelayerInterface> {
 public:
  static constexpr const char* kInterfaceName = kSDKTileLayerInterface;
  static constexpr std::uint32_t kTileKind = 0x1000010;
  static constexpr std::uint32_t kMaxPoolLimit = 20;
  static constexpr int kGeoImage = 9;

  CSDKTileLayer();
  ~CSDKTileLayer() override;

  // Under the controller's data lock. "datasource" 1 needs "url" and
  // "tmpdataroot" (else the layer becomes uninitialised) and takes
  // "sdktiletmpmax"; 0 and 2 need nothing; any other source changes
  // nothing. The initialised flag.
  int InitSDKTileDataEngine(const CVBundle& bundle) override;
  // "minlevel"/"maxlevel" replace the range only when minlevel > 2 and
  // maxlevel ≥ minlevel; "rectl", "rectt", "rectr", "rectb" always replace
  // the data rectangle. 1.
  int UpdateSDKTilePara(const CVBundle& bundle) override;
  // Has the engine clean its caches (only URL tiles answer).
  int CleanSDKTileDataCache() override;
  // An asynchronous answer: "x", "y", "zoom", "imagedata"; any thread.
  void SetSDKTileData(const CVBundle& bundle) override;
  // The application's tile callback; the engine reaches it through the
  // layer, which hands it the layer's id.
  void SetDataCallBackFunc(LayerDataCallBack callback) override;
  // The id the controller gave the layer, passed to the tile callback.
  void SetLayerId(LayerHandle id) { m_layerId.store(id); }
  LayerHandle GetLayerId() const { return m_layerId.load(); }

  // Data thread.
  int Req(const CMapStatus& status) override;
  // Main thread.
  void Draw(const CMapStatus& status, DRAW_TYPE type) override;
  int DrawAfter() override;
  void SetFocus(unsigned int, int, const CVBundle&) override {}
  int GetNearlyObjID(CVBundle*, const _korva_vi::CVPoint&, unsigned int) override { return 0; }
  using CBaseLayer::GetNearlyObjID;
  // Under the controller's data and draw locks.
  void ClearLayer() override;
  void SetQGL(_korva_vi::vi_map::CVQGL* gl) override;

  // Data thread: counts `tile`, puts it at the pool's head and destroys the
  // unreferenced tiles from the tail while the pool is over its limit (a
  // referenced tail tile stops it).
  void AddSDKTileDataToPool(GridDrawLayerMan* tile);
  void GetSDKTileDataFromPool(CSDKTileData* set);
  void LoadSDKTileData(CSDKTileData* set);

  // What tests read: data thread, or with the data lock held.
  int IsInitialised() const { return m_initialised.load(); }
  std::size_t PoolSize() const { return m_pool.size(); }
  std::uint32_t GetPoolLimit() const { return m_poolLimit; }
  int MinLevel() const;
  int MaxLevel() const;
  _korva_vi::CVRect DataRect() const;
  _korva_vi::CQVDEDataSDKTile& Engine() { return m_engine; }

 private:
  static int EngineCallback(CVBundle& bundle, unsigned long cookie, void*& slot);
  // Whether `level` lies in [minimum, maximum].
  bool InRange(float level) const;
  // The view's bound cut by the data rectangle; false when they do not
  // overlap.
  bool QueryArea(const CMapStatus& status, _korva_vi::tagQuadrangle& area) const;
  void DrawSDKTileImage(const GridDrawLayerMan& tile, GridDrawObj& obj, const CMapStatus& status);

  _korva_vi::CQVDEDataSDKTile m_engine;
  std::atomic<int> m_initialised{0};
  std::atomic<LayerHandle> m_layerId{0};
  std::atomic<LayerDataCallBack> m_callback{nullptr};
  mutable _korva_vi::CVMutex m_paramLock;
  int m_maxLevel = 21;
  int m_minLevel = 3;
  _korva_vi::CVRect m_dataRect{0, 0, 0, 0};
  // The pool is declared before the sets, so that the sets (which drop
  // their counts on its tiles) go first.
  std::uint32_t m_poolLimit = kMaxPoolLimit;
  std::list<std::unique_ptr<GridDrawLayerMan>> m_pool;  // most recent first
  CSDKTileData m_sets[3];
  int m_swapWaiting = 0;  // main thread
};

class IVSDKTileLayerFactory {
 public:
  // A new custom tile layer asked for `iid` (one reference); on failure
  // null in `out` and the error.
  static VHRESULT CreateInstance(const CVString& iid, void** out);
};

}  // namespace _korva_framework
