// CQVDEDataSDKTile: the engine of one custom tile layer, whose 256 × 256
// tiles come from the application: a synchronous data callback (source 0),
// a URL template downloaded into a temporary store (source 1) or an
// asynchronous callback answered later through SetSDKTileData (source 2).
// Owned and called by its layer; not a component and not routed by the
// data-engine facade. Keys are those of the heat-map grid with a table of
// its own (one level per row, 16 units at level 22); each tile becomes an
// entity holding one image object, then two empty layers of layer type 4.
//
// Threads: Init, GetIDSet, GetBacks, OnCommand and Release run on the map
// controller's data thread; SetSDKTileData on the thread that delivers the
// application's tile. The engine holds no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVRect.h"
#include "engine/data/custom_tile/CQVDSTDataSet.h"
#include "engine/data/regular_grid.h"
#include "engine/data/tagQuadrangle.h"
#include "engine/model/CQVDBEntiySet.h"

namespace _korva_vi {

// The custom tile level table: row i is {22 - i, 22 - i, 22 - i, 16 · 2^i,
// 16 · 2^i} (row 19: level 3, 8388608 units).
constexpr int kQVSTLayerRows = 20;
extern const int gQVSTLayer[kQVSTLayerRows][5];
// The custom tile grid (keys of kind 0x1000010, the heat map's 500-key rule).
extern const RegularGrid kCustomTileGrid;

int CQVDSTID_Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset);
// The nearest-first order of keys (the heat map's).
int CQVDSTCallBack_Compare_ID(const void* a, const void* b, void* centre);

// Actions of the engine.
enum EQVDSTAction : std::int32_t {
  QVDST_ACTION_SIZE = 0,
  QVDST_ACTION_CLEAN = 1,
  QVDST_ACTION_SAVE = 2,
};

class CQVDEDataSDKTile {
 public:
  CQVDEDataSDKTile() = default;
  CQVDEDataSDKTile(const CQVDEDataSDKTile&) = delete;
  CQVDEDataSDKTile& operator=(const CQVDEDataSDKTile&) = delete;
  ~CQVDEDataSDKTile() { Release(); }

  // Store folder, URL template, source kind and the store's byte limit; for
  // source 1 the folder and the template must not be empty.
  int Init(const CVString& folder, const CVString& urlTemplate, int kind, int limit);
  void SetDataCallBackFunc(SDKTileDataCallBack callback);
  void SetTileLayerID(unsigned long id);
  // Only source 1 answers: 0 size, 1 clean, 2 save; anything else 0.
  int OnCommand(int action, void* in, void** out);
  // The keys of the view, nearest first (at most 500); with `request` and
  // source 1 the tiles not stored are downloaded.
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request);
  // The tiles' entities; the set and its entities stay valid until the
  // engine's next GetBacks or Release.
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  void SetSDKTileData(CVBundle& bundle) { m_dataset.SetSDKTileData(bundle); }
  void Release();

  CQVDSTDataSet& Dataset() { return m_dataset; }

 private:
  LastViewKeys m_last;
  BorrowedTileSet m_tiles;
  CQVDSTDataSet m_dataset;
  int m_nKind = -1;
  SDKTileDataCallBack m_callback = nullptr;
  unsigned long m_layerId = 0;
};

}  // namespace _korva_vi
