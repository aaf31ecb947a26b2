// CQVDEIDRDataset: all indoor data of the indoor engine: the online tile
// and description stores, the imported offline packages, three memory
// caches (tile entities, block building lists, descriptions) and the floor
// each building is to show once the user picked one. It answers the
// engine's questions (is a tile there, the tile, its labels, a building's
// description, the buildings of a block), passes requests on to the stores
// and carries out the indoor actions 642 to 663.
//
// Objects leave the caches as shared references, so an action that empties
// a cache (651, 661 from the main thread) or an eviction never frees a tile
// or description a reader still holds.
//
// Threads: Init and Release run while nothing else does. Queries and
// requests come from the map engine's data thread; OnCommand (642, 643 and
// the store actions) may come from the main thread. The description lock
// guards the description cache and every change of or copy from a cached
// description's current floor; the selection lock the floor-selection map.
// Order: description lock, then selection lock, then a description's own
// lock. The tile and block caches lock themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVArray.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVMutex.h"
#include "engine/base/CVRect.h"
#include "engine/base/CVString.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"
#include "engine/traffic_indoor/indoor/CQVDEBaseIDRDes.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDRTMP.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDRVMP.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRDesTMP.h"

namespace _korva_vi {

class CQVDEDataCfg;

class CQVDEIDRDataset {
 public:
  // Most entries the floor-selection map keeps before a switch adds its own.
  static constexpr int kSelectionKept = 19;

  CQVDEIDRDataset();
  virtual ~CQVDEIDRDataset();
  CQVDEIDRDataset(const CQVDEIDRDataset&) = delete;
  CQVDEIDRDataset& operator=(const CQVDEIDRDataset&) = delete;

  // 0 for an empty configuration, offline or temp root, a negative package
  // cache or cache limit, a null buffer or configuration, or when a store
  // or the packages fail (everything is then released).
  int Init(const CVString& cfgRoot, const CVString& vmpRoot, const CVString& tmpRoot,
           const CVString& tmpRoot2, const CVString& tmpPast, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, int packageCacheLimit, int cacheLimit, int memoryEntries,
           int fileEntries, int byteLimit);
  // What Init refuses (also the indoor engine's Init).
  static bool InitArgumentsValid(const CVString& cfgRoot, const CVString& vmpRoot,
                                 const CVString& tmpRoot, int packageCacheLimit, int cacheLimit,
                                 const CQVDEDataCfg* cfg, const CQVDBBuffer* buffer);
  void Release();

  // 642 (CQVDEBaseIDRDes* with building and wanted floor): the switch, 0 or
  // -1; 643 (CQVDEBaseIDRDes* with a building): filled with the building's
  // description, 0 or -1; 644 the description store's; 650-652 the tile
  // store's; 660, 662 the description store's; 661 the description store's
  // clean, then the tile cache emptied; 663 sets the update flag (0);
  // others 0.
  int OnCommand(int action, void* in, void** out);

  // The tile, from the tile cache, the offline packages or the tile store
  // (a store hit posts 65289 / 51 / 0); none for a null key.
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID* key);
  std::shared_ptr<CQVDBEntiy> QueryBacks(const CQVDBID* key) { return Query(key); }
  // The tile's labels: the offline packages' tile (not cached), else the
  // tile cache's; the store is not asked.
  std::shared_ptr<CQVDBEntiy> QueryLBPoi(const CQVDBID* key);
  std::shared_ptr<CQVDBEntiy> QueryLBArc(const CQVDBID*) { return nullptr; }
  // The key's building's description with the user's floor choice applied.
  std::shared_ptr<CQVDEBaseIDRDes> QueryDes(const CQVDBID* key);
  // 1 when the offline packages (at the key's level and rectangle) or the
  // tile store hold the tile; the store writes an outdated tile's version
  // into `key`.
  int IsExisted(CQVDBID* key, int unused);
  // 0 without a description; an outdated one writes its stamp into `key`'s
  // version and answers 0; else 1.
  int IsExistDesInfo(CQVDBID* key);
  int RequestDesInfo(const CVArray<CQVDBID>& keys) { return m_desStore.Request(keys); }
  int Request(CQVDBID** keys, int count) { return m_tileStore.Request(keys, count); }
  // The building list of the key's block (cached), from the packages or the
  // tile store.
  std::shared_ptr<CQVDBMap> QueryIDListInBlock(const CQVDBID* key);
  // One key per building of the block (the key's building id becomes 20
  // zeros), on the building's current floor when it has a description.
  int GetIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out);
  // One key per building and floor; 0 at the first building without a
  // description (`out` keeps what was added).
  int GetMultiIDRIDInBlockUnit(CQVDBID* key, CVArray<CQVDBID>& out);
  int IsHasIDRVMP(std::uint16_t level, CVRect* rect);
  int IsNeedUpdate();
  void ResetUpdateState();
  int IsFloorInValid(CQVDEBaseIDRDes* des, const CVString& floor);
  int MsgProc(unsigned, unsigned, int, void*) { return -1; }

  // The user picks a floor (`des`'s current floor) of `des`'s building; it
  // takes effect at the building's next QueryDes. 1 with 65289 / 51 / 1
  // posted; 0 without a stored description.
  int SwitchBaseIDRFloor(const CQVDEBaseIDRDes* des);
  // `des` becomes a copy of its building's description; 0 without one.
  int GetBaseFocusIDRInfo(CQVDEBaseIDRDes& des);

  int CloseCache() { return m_tileStore.CloseCache(); }
  int OpenCache() { return m_tileStore.OpenCache(); }

 private:
  // The key's building id becomes 20 zeros; the block's building list.
  std::shared_ptr<CQVDBMap> BlockBuildings(CQVDBID* key);
  // Selection lock held: the pending floor of `des`'s building applied.
  void ApplySelection(CQVDEBaseIDRDes& des);

  CQVDEDataIDRTMP m_tileStore;
  CQVDEIDRDesTMP m_desStore;
  CQVDEDataIDRVMP m_packages;
  CQVDEIDRCache m_tileCache;
  CQVDEIDRCache m_blockCache;
  CQVDEIDRCache m_desCache;  // guarded by m_desLock
  CVMutex m_selectionLock;
  CVMapStringToString m_selection{10};  // building id -> floor; guarded by m_selectionLock
  CVMutex m_desLock;
  CQVDEDataCfg* m_pDataCfg = nullptr;
  std::atomic<int> m_bUpdate{0};
};

}  // namespace _korva_vi
