// CQVDHDataset: the heat-map engine's memory cache of decoded tiles in
// front of its temporary store, which downloads what is missing.
//
// Threads: as the engine's (the map controller's data thread; actions also
// from the main thread, serialised by the controller).
#pragma once

#include <memory>

#include "engine/base/CVString.h"
#include "engine/data/heatmap/CQVDHCache.h"
#include "engine/data/heatmap/CQVDHDataTMP.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDEDataCfg;

class CQVDHDataset {
 public:
  CQVDHDataset();
  CQVDHDataset(const CQVDHDataset&) = delete;
  CQVDHDataset& operator=(const CQVDHDataset&) = delete;
  ~CQVDHDataset();

  // The engine's Init arguments: three roots that must not be empty, the
  // previous store folder, owner and buffer (borrowed, required), a reserve
  // (checked only), the memory cache capacity, then the store's records in
  // memory, record limit and byte limit. 0, everything released, on failure.
  int Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& folder,
           const CVString& previousFolder, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int reserve,
           int capacity, int memoryRecords, int recordLimit, int byteLimit);
  void Release();

  // 1 when the memory cache holds the exact key or the store has its tile.
  int IsExisted(const CQVDBID& key);
  // The memory cache's entity of the exact key (found, and expired when the
  // key's expiry has passed), else the store's, then kept in the cache
  // under `key` as the store updated it.
  std::shared_ptr<CQVDBEntiy> Query(CQVDBID& key, int& found, int& expired, int decode);
  int Request(CQVDBID** keys, int count) { return m_tmp.Request(keys, count); }
  // 800-803 → the temporary store; anything else 0.
  int OnCommand(int action, void* in, void** out);

  CQVDHCache& Cache() { return m_cache; }
  CQVDHDataTMP& Store() { return m_tmp; }

 private:
  // Heap-held: the store observes an HTTP client and never moves.
  std::unique_ptr<CQVDHDataTMP> m_tmp_holder;
  CQVDHDataTMP& m_tmp;
  CQVDHCache m_cache;
};

}  // namespace _korva_vi
