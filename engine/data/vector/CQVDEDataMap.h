// CQVDEDataMap: the kind engine of the vector base map (query type 1,
// interface "korva_map_qvde_map_engine"). It turns a view and a map level
// into the tile keys that cover it, nearest first; has the missing tiles
// fetched; and hands tile content to the layers as entity sets: the
// background layers of a tile, only its roads, or the labels of a group of
// tiles with road labels merged across tile borders. Where a tile comes
// from is its dataset's business (CQVMDDataset).
//
// Threads: every query, Init and DataRelease run on the map controller's
// data thread, one caller at a time; the engine holds no lock of its own.
// OnCommand, OpenCache and CloseCache may come from the view code's thread
// (the temporary store locks itself). ReleaseCacheData may come from any
// thread while the data thread queries: it only marks the memory cache for
// release, and the next query on the data thread releases it first, so an
// entity set handed out stays valid until the engine's next query.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/vector/CQVMDDataset.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDTLableMerger.h"

namespace _korva_vi {

class CQVDEDataMap final : public CountedKindEngine<CQVDEDataMap> {
 public:
  static constexpr const char* kInterfaceName = "korva_map_qvde_map_engine";
  static constexpr int kMaxKeys = 500;
  static constexpr int kMaxSubstitutes = 20;

  // A new engine with no reference; QueryInterface adds the first.
  static CQVDEDataMap* Create();

  // Configuration root, offline package root, temporary-store root, the
  // previous temporary-store path, configuration owner and shared buffer
  // (borrowed), a (offline cache), b (memory cache), c, d and e (the
  // temporary store's records in memory, record limit and byte limit).
  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int a, int b, int c,
           int d, int e) override;
  // The keys covering the view, nearest first (at most 500); a non-zero
  // `request` has the missing ones fetched. The bundle may carry
  // "param_Expand" (tiles added on every side).
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
               CVBundle* bundle) override;
  using IVQVDBaseInterface::GetIDSet;
  // 1 when every key's data is at hand (an empty list too).
  int IsExisted(const CVArray<CQVDBID>& ids) override;
  int GetIDThumb(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                 int flag) override;
  // Keys of the next coarser row, already at hand, that stand in for `ids`
  // (at most 20).
  int GetIDTab(std::uint16_t level, tagQuadrangle* view, const CVArray<CQVDBID>& ids,
               CVArray<CQVDBID>& tab, CVBundle* bundle) override;
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  int GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  // Only the road layers (after one empty layer of type 9).
  int GetRoads(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  // Point labels only / merged road labels only; both answer 1 with the set.
  int GetLBPoi(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  int GetLBArc(CQVDBID* keys, int count, CQVDBEntiySet*& set);
  // Passed to the dataset (the offline-city actions to its offline part,
  // 300-303 to the temporary store).
  int OnCommand(EQVDBAction action, void* in, void** out) override;
  // Queues the offline part's version missions; the facade calls it at its
  // Init, before the engine's own Init.
  int CheckMapMission(CQVDEDataCfg* cfg) { return m_dataset.CheckMapMission(cfg); }
  int DataRelease() override;
  void ReleaseCacheData() override;
  int OpenCache() override;
  int CloseCache() override;

  // The dataset, for the facade's checks and tests.
  CQVMDDataset& Dataset() { return m_dataset; }

 private:
  friend class CountedKindEngine<CQVDEDataMap>;
  CQVDEDataMap() = default;
  ~CQVDEDataMap();

  // Applies a pending ReleaseCacheData.
  void ApplyPendingRelease();
  // Empties the working set, the working entities, the merger and the
  // entities held for the last answer.
  void BeginContent();
  // Which layers GetBacks / GetRoads copy.
  enum class Part { backs, roads };
  int CopyLayers(CQVDBID* keys, int count, CQVDBEntiySet*& set, Part part);
  // Label steps 1-2 (points) and 3 (road labels); `merge` applies the
  // ROAD_LAB_POS_OPEN merging.
  void CollectLabels(CQVDBID* keys, int count, bool points, bool roads);
  bool MergeRoadLabels(CQVDBID* keys, int count, bool merge);
  bool AttachPointLabels();

  std::uint16_t m_lastLevel = 0;
  CVRect m_lastRect;
  CVArray<CQVDBID> m_lastIds;
  CQVDBEntiySet m_set;
  CQVDBEntiy m_entity1;
  CQVDBEntiy m_entity2;
  CQVDTLableMerger m_merger;
  bool m_mergerUsed = false;
  // Tiles whose objects the answer borrows: kept alive until the next query.
  std::vector<std::shared_ptr<CQVDBEntiy>> m_held;
  CQVDBBuffer* m_pBuffer = nullptr;  // borrowed from the facade
  CQVMDDataset m_dataset;
  std::atomic<bool> m_releasePending{false};
};

}  // namespace _korva_vi
