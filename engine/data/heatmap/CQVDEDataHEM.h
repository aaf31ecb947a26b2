// CQVDEDataHEM: the kind engine of the heat map (query type 0x1000001,
// interface "korva_map_qvde_hem_engine"). For a view it makes the keys of
// the heat-map grid, nearest first (at most 500), learns from the store
// which tiles are there and when they expire, and has the missing and
// expired ones fetched; it finds stored coarser tiles to stand in for
// missing ones; and hands each tile to the heat-map layer as an entity
// holding one image object (none for an empty tile stored as "korva").
//
// Threads: queries, Init and DataRelease run on the map controller's data
// thread; actions (803 from the main thread) are serialised with them by the
// controller. The engine holds no lock of its own; its store locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/heatmap/CQVDHDataset.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/data/regular_grid.h"
#include "engine/model/CQVDBEntiySet.h"

namespace _korva_vi {

// The heat-map level table: {first level, last level, data level, tile
// width, tile height}. Row 0 covers levels 17-21 with 512-unit tiles; row i
// the single level 17 - i with tiles of 512 · 2^i units.
constexpr int kQVHEMLayerRows = 15;
extern const int gQVHEMLayer[kQVHEMLayerRows][5];
// The heat-map grid (keys of kind 0x1000001; at 500 keys every further grid
// row still adds its first key).
extern const RegularGrid kHeatMapGrid;

// The heat-map keys covering `bound` at `level`, on the row holding it moved
// `offset` rows coarser (RegularGrid::Query).
int CQVDHID_Query(int level, const CVRect* bound, CVArray<CQVDBID>& keys, int offset);

class CQVDEDataHEM final : public CountedKindEngine<CQVDEDataHEM> {
 public:
  static constexpr const char* kInterfaceName = "korva_map_qvde_hem_engine";

  // A new engine with no reference; QueryInterface adds the first.
  static CQVDEDataHEM* Create();

  // Configuration root, map data root, store folder, previous store folder,
  // configuration owner and shared buffer (borrowed), reserve (checked
  // only), memory cache capacity, the store's records in memory, record
  // limit and byte limit.
  int Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& folder,
           const CVString& previousFolder, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int reserve,
           int capacity, int memoryRecords, int recordLimit, int byteLimit) override;
  // The keys of the view, nearest first, with the versions, expiry times and
  // kinds the store knows when `request` is set; missing and expired tiles
  // are then requested. The bundle is ignored.
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
               CVBundle* bundle) override;
  using IVQVDBaseInterface::GetIDSet;
  // Stored tiles of coarser rows that stand in for `ids` (at most 20,
  // coarsest first).
  int GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
               CVArray<CQVDBID>& tab, CVBundle* bundle) override;
  // The tiles' entities (`keys` learn what the store knows); the set and its
  // entities stay valid until the engine's next GetBacks or GetIDTab.
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  // 800-803 → the temporary store (800 size, 801 clean, 802 save, 803 kind
  // and user id); anything else 0.
  int OnCommand(EQVDBAction action, void* in, void** out) override;
  int DataRelease() override;

  CQVDHDataset& Dataset() { return m_dataset; }

 private:
  friend class CountedKindEngine<CQVDEDataHEM>;
  CQVDEDataHEM() = default;
  ~CQVDEDataHEM();

  LastViewKeys m_last;
  BorrowedTileSet m_tiles;
  CQVDBBuffer* m_pBuffer = nullptr;  // borrowed from the facade
  CQVDHDataset m_dataset;
};

}  // namespace _korva_vi
