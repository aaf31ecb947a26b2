// CQVMDDataset: where the vector map engine finds a tile, in this order:
// the memory cache of decoded tiles, the offline city packages, the
// temporary store of downloaded tiles. Tiles found nowhere are requested
// through the temporary store's online loader.
//
// Threads: everything but OnCommand comes from the map controller's data
// thread (the memory cache's Query and Push are data-thread only).
// OnCommand may come from the view code's thread: the temporary store's
// and the offline part's actions lock themselves.
#pragma once

#include <atomic>
#include <memory>

#include "engine/base/CVString.h"
#include "engine/data/vector/CQVMDCache.h"
#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/offline/CQVMDDataVMP.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

// Tiles taken from the offline packages / the temporary store into the
// memory cache.
extern std::atomic<unsigned long> g_ulOfflineReqNum;
extern std::atomic<unsigned long> g_ulOnCacheReqNum;

class CQVMDDataset {
 public:
  CQVMDDataset();
  // Datasets are not copied: a copy is an empty dataset, assignment changes nothing.
  CQVMDDataset(const CQVMDDataset&) : CQVMDDataset() {}
  CQVMDDataset& operator=(const CQVMDDataset&) { return *this; }
  ~CQVMDDataset();

  // Configuration root, offline package root, temporary-store root, second
  // temporary directory, the previous temporary-store path, configuration
  // owner and decode buffer (borrowed), then a (offline cache size), b
  // (memory cache capacity), c (records kept in memory by the store), d
  // (its record limit) and e (its byte limit). 0, with everything
  // released, on any failure.
  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
           const CVString& tmpSecondDir, const CVString& tmpPast, CQVDEDataCfg* cfg,
           CQVDBBuffer* buffer, int a, int b, int c, int d, int e);
  void Release();

  // 100, 101, 108, 200-217 and 1000 → the offline part (the offline-city
  // actions and its update flag); 300-303 → the temporary store; anything
  // else 0.
  int OnCommand(int action, void* in, void** out);
  // Queues the offline part's version missions (see CQVMDDataVMP).
  int CheckMapMission(CQVDEDataCfg* cfg);
  // 1 when the tile is at hand (describe 1; `cacheOnly` looks in the memory
  // cache alone): in the memory cache, an offline package or the temporary
  // store. A stale stored tile writes its stored version into `key`.
  int IsExisted(CQVDBID& key, int describe, int cacheOnly);
  // The tile's entity, kept in the memory cache; none when it is nowhere.
  // Looks in the memory cache, then the offline packages, then the
  // temporary store; a tile found in either of the last two carries the
  // normalised key and is pushed into the memory cache.
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID& key, int describe, int cacheOnly);
  // Describe 1: the temporary store's Request; else 0.
  int Request(CQVDBID** keys, int count, int describe);

  // Drops every decoded tile from the memory cache. Data thread only.
  void ReleaseMemoryCache() { m_cache.Release(); }
  int CloseCache() { return m_tmp.CloseCache(); }
  // The offline store (its frame lock guards the open package).
  CQVMDDataVMP& GetDataVMP() { return *m_vmp; }
  int OpenCache() { return m_tmp.OpenCache(); }

 private:
  // The memory cache's key of a tile: subKind 4, the row and blocks, the bound.
  static CQVDBID CacheKey(const CQVDBID& key);

  // Heap-held: the stores are observers of HTTP clients and never move.
  std::unique_ptr<CQVMDDataTMP> m_tmp_holder;
  CQVMDDataTMP& m_tmp;
  std::unique_ptr<CQVMDDataVMP> m_vmp;
  CQVMDCache m_cache;
};

}  // namespace _korva_vi
