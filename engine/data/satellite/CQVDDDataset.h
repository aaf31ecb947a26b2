// CQVDDDataset: where the satellite engine finds a tile: the memory cache
// of decoded tiles, then the temporary store of downloaded images. Tiles
// found in neither are requested through the store's online loader. There
// is no offline part.
//
// Threads: the map controller's data thread; OnCommand also from the view
// code's thread (the store and the cache lock themselves).
#pragma once

#include <memory>

#include "engine/base/CVString.h"
#include "engine/data/satellite/CQVDDCache.h"
#include "engine/data/satellite/CQVDDDataTMP.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

class CQVDDDataset {
 public:
  CQVDDDataset();
  // Datasets are not copied: a copy is an empty dataset, assignment changes nothing.
  CQVDDDataset(const CQVDDDataset&) : CQVDDDataset() {}
  CQVDDDataset& operator=(const CQVDDDataset&) { return *this; }
  ~CQVDDDataset();

  // Configuration root, offline package root, temporary-store root, the
  // previous temporary-store path, configuration owner and decode buffer
  // (borrowed), then a (checked only), b (memory cache capacity), c
  // (records kept in memory by the store), d (its record limit) and e (its
  // byte limit). 0, with everything released, on any failure.
  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
           const CVString& tmpPast, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int a, int b, int c,
           int d, int e);
  void Release();

  // 1 when the memory cache or the store has the tile.
  int IsExisted(const CQVDBID& key);
  // The tile's entity, kept in the memory cache; none when it is nowhere.
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  int Request(CQVDBID** keys, int count) { return m_tmp.Request(keys, count); }
  // 500-502 → the temporary store; anything else 0.
  int OnCommand(int action);

  CQVDDCache& Cache() { return m_cache; }
  CQVDDDataTMP& Store() { return m_tmp; }

 private:
  // Heap-held: the store is the HTTP engine's delegate and never moves.
  std::unique_ptr<CQVDDDataTMP> m_tmp_holder;
  CQVDDDataTMP& m_tmp;
  CQVDDCache m_cache;
};

}  // namespace _korva_vi
