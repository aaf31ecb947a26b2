// CQVDDCache: the memory cache of decoded satellite tiles in front of the
// satellite temporary store. The same newest-first list as the vector map's
// cache (CQVMDCache): capacity + 1 entries fit, the oldest is dropped by the
// push after that, Query does not reorder and Push does not look for the
// key. Tiles are held by shared ownership, so an entity a caller still
// holds outlives its eviction.
//
// Threads: every call takes the cache's recursive mutex. The satellite
// engine also holds it (Mutex()) around each lookup and insertion of
// GetBacks, so a clean from the view code's thread never interleaves with
// them; order: this mutex, then the temporary store's store mutex.
#pragma once

#include <memory>
#include <mutex>

#include "engine/data/vector/CQVMDCache.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDDCache {
 public:
  CQVDDCache() = default;
  // A copy starts empty; assignment leaves the target as it was.
  CQVDDCache(const CQVDDCache&) {}
  CQVDDCache& operator=(const CQVDDCache&) { return *this; }

  // Sets the capacity; 1.
  int Init(int capacity);
  int IsExisted(const CQVDBID& key);
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // 1; 0 for a null entity or a capacity below 1.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBEntiy> entity);
  // Drops every entry (the entities after the mutex is let go).
  void Release();
  int GetCount();
  std::recursive_mutex& Mutex() { return m_lock; }

 private:
  std::recursive_mutex m_lock;
  NewestFirstCacheList m_list;  // guarded by m_lock
};

}  // namespace _korva_vi
