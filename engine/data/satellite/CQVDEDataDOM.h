// CQVDEDataDOM: the kind engine of satellite imagery (query type 256,
// interface "korva_map_qvde_dom_engine"). It turns a view inside satellite
// coverage into the keys of the satellite grid, nearest first; has the
// missing tiles fetched; finds stored coarser tiles to stand in for missing
// ones; and hands each tile to the layers as an entity holding one image
// object (then two empty layers of layer type 4). Where a tile comes from
// is its dataset's business (CQVDDDataset).
//
// Threads: queries, Init and DataRelease run on the map controller's data
// thread, one caller at a time; the engine holds no lock of its own.
// OnCommand, OpenCache and CloseCache may come from the view code's thread
// (the store and the cache lock themselves). GetBacks holds the memory
// cache's mutex around each lookup.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/satellite/CQVDDDataset.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/data/regular_grid.h"
#include "engine/model/CQVDBEntiySet.h"

namespace _korva_vi {

// The satellite level table: {first level, last level, data level, tile
// width, tile height}. Row 0 covers levels 19-20 with 128-unit tiles; row r
// the single level 19 - r with tiles of 2^(7 + r) units.
constexpr int kQVDDLayerRows = 17;
extern const int gQVDDLayer[kQVDDLayerRows][5];
// The satellite grid (keys of kind 256; generation stops at 500 keys).
extern const RegularGrid kSatelliteGrid;

// The satellite keys covering `rect` at `level`, on the row holding it
// moved `offset` rows coarser (RegularGrid::Query).
int CQVDDID_Query(int level, const CVRect* rect, CVArray<CQVDBID>& keys, int offset);

class CQVDEDataDOM final : public CountedKindEngine<CQVDEDataDOM> {
 public:
  static constexpr const char* kInterfaceName = "korva_map_qvde_dom_engine";

  // A new engine with no reference; QueryInterface adds the first.
  static CQVDEDataDOM* Create();

  // Configuration root, offline package root, temporary-store root, the
  // previous temporary-store path, configuration owner and shared buffer
  // (borrowed), a (checked only), b (memory cache capacity), c, d and e
  // (the store's records in memory, record limit and byte limit).
  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int a, int b, int c,
           int d, int e) override;
  // The keys of a view that has satellite coverage, nearest first (at most
  // 500); a non-zero `request` has the missing ones fetched. The bundle is
  // ignored.
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
               CVBundle* bundle) override;
  using IVQVDBaseInterface::GetIDSet;
  // Stored tiles of coarser rows that stand in for `ids` (at most 20,
  // coarsest first).
  int GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
               CVArray<CQVDBID>& tab, CVBundle* bundle) override;
  // The tiles' entities; the set and its entities stay valid until the
  // engine's next GetBacks or GetIDTab.
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  // 500 size, 501 clean, 502 save of the temporary store; anything else 0.
  int OnCommand(EQVDBAction action, void* in, void** out) override;
  int DataRelease() override;
  int OpenCache() override;
  int CloseCache() override;

  CQVDDDataset& Dataset() { return m_dataset; }

 private:
  friend class CountedKindEngine<CQVDEDataDOM>;
  CQVDEDataDOM() = default;
  ~CQVDEDataDOM();

  LastViewKeys m_last;
  BorrowedTileSet m_tiles;
  CQVDBBuffer* m_pBuffer = nullptr;  // borrowed from the facade
  CQVDDDataset m_dataset;
};

}  // namespace _korva_vi
