// CQVDEDataIDR: the kind engine of indoor maps ("korva_map_qvde_idr_engine",
// data kind 4112). It decides which indoor tiles a view needs: the indoor
// grid's block keys of the view, each block expanded into one key per
// building on that building's current floor, buildings whose outline lies
// outside the view dropped, the nearest 500 kept; it asks its dataset for
// what is missing (tiles and building descriptions) and hands out the
// tiles' background layers and point labels. Everything stored, cached,
// read from packages or downloaded belongs to its one CQVDEIDRDataset.
// Register() puts its constructor into the kind-engine factory.
//
// What it hands out stays valid until the next call of the same query (or
// DataRelease): GetBacks gives each key its own entity holding copies of the
// tile's background layers; GetLable gives label entities that borrow the
// objects of the tiles they were read from, and the engine keeps a shared
// reference to each of those tiles (an offline package's tile included,
// which no cache holds) for as long as the labels live.
//
// Threads: GetIDSet, IsExisted, GetBacks, GetLable and DataRelease on the
// data thread (Init and DataRelease while no query runs); OnCommand (642 and
// 643 from the thread that switches floors, the store actions from the main
// thread) on any thread: the dataset locks what they share. The engine's
// own fields belong to the data thread and need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVRect.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRDataset.h"

namespace _korva_vi {

class CQVDEDataIDR final : public CountedKindEngine<CQVDEDataIDR> {
 public:
  static constexpr const char* kInterfaceName = "korva_map_qvde_idr_engine";
  // Most keys a view's or a building's list holds.
  static constexpr int kMaxKeys = 500;

  // A new engine (count 0); the factory's constructor.
  static IVQVDBaseInterface* Create();
  // Registers Create with the kind-engine factory; 1.
  static int Register();

  // 0 for an empty configuration, offline or temp root, a negative package
  // cache or cache limit, a null buffer or configuration, or when the
  // dataset fails. The temp root serves both of the dataset's temp roots.
  int Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
           const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int packageCacheLimit,
           int cacheLimit, int memoryEntries, int fileEntries, int byteLimit) override;
  // The tiles of a view, nearest the bound's centre first (at most 500).
  // The same level and bound without new data answer the previous list
  // (and fail again when that list was empty). A non-zero `request` asks
  // for the missing tiles. `bundle` is not read.
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids, int request,
               CVBundle* bundle) override;
  // The tiles of every block and floor of one building, in the order of its
  // description; without a description the description is requested and 0
  // answered.
  int GetIDSet(std::uint16_t level, tagQuadrangle* view, const CVString& buildingId,
               CVArray<CQVDBID>& ids, int request) override;
  // 1 when every key's tile is held (tested from the last key to the first).
  int IsExisted(const CVArray<CQVDBID>& ids) override;
  // One entity per key with a tile, holding copies of its background
  // layers; 0 when none.
  int GetBacks(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  // The point labels of the keys' tiles; 1 also when there are none.
  int GetLable(CQVDBID* keys, int count, CQVDBEntiySet*& set) override;
  // The dataset's answer (actions 642-663).
  int OnCommand(EQVDBAction action, void* in, void** out) override;
  int DataRelease() override;
  // The tile store's.
  int OpenCache() override;
  int CloseCache() override;

  int MsgProc(unsigned, unsigned, int, void*) { return -1; }
  int GetIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out) {
    return m_dataset->GetIDRIDInBlockUnit(key, out);
  }
  int GetMultiIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out) {
    return m_dataset->GetMultiIDRIDInBlockUnit(key, out);
  }

  CQVDEIDRDataset& Dataset() { return *m_dataset; }

 private:
  friend class CountedKindEngine<CQVDEDataIDR>;
  CQVDEDataIDR();
  ~CQVDEDataIDR();

  // Asks, once per building, for the descriptions of the keys' buildings
  // that have none or an outdated one. With `dropOutside`, keys whose
  // building's outline misses `bound` leave `ids`.
  void CheckDescriptions(CVArray<CQVDBID>& ids, const CVRect& bound, bool dropOutside);
  // Cuts `ids` to the cap, keeps them as the cached list and, with
  // `request`, asks for the tiles not held.
  void Keep(CVArray<CQVDBID>& ids);
  void RequestMissing(const CVArray<CQVDBID>& ids);
  void ClearCached();

  std::uint16_t m_level = 0;
  CVRect m_bound;
  CVArray<CQVDBID> m_cached;
  CQVDBEntiySet m_set;
  std::vector<std::unique_ptr<CQVDBEntiy>> m_backs;
  std::vector<std::unique_ptr<CQVDBEntiy>> m_labels;
  // The tiles whose objects m_labels borrow.
  std::vector<std::shared_ptr<CQVDBEntiy>> m_labelSources;
  CQVDBBuffer* m_pBuffer = nullptr;  // not owned; set by Init
  std::unique_ptr<CQVDEIDRDataset> m_dataset;
};

}  // namespace _korva_vi
