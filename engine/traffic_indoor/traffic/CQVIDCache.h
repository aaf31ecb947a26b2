// CQVIDCache: the small most-recent-first memory cache in which the traffic
// dataset keeps the entities it has handed out.
//
// Objects are held by shared ownership: Query hands out a reference, and
// eviction or Release drop only the cache's own, so an entity a reader still
// holds outlives its eviction. Every call locks the cache itself (a
// recursive lock), so owners that also lock around Push through Lock/Unlock
// stay correct. Any thread.
#pragma once

#include <memory>
#include <mutex>

#include "engine/data/vector/CQVMDCache.h"
#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

// The same list as the vector map's memory cache, locked on every call.
using CQVIDCacheElement = CQVMDCacheElement;

class CQVIDCache {
 public:
  CQVIDCache() = default;
  // A copy starts empty; assignment leaves the target as it was.
  CQVIDCache(const CQVIDCache&) {}
  CQVIDCache& operator=(const CQVIDCache&) { return *this; }
  virtual ~CQVIDCache();

  // Sets the limit; 1.
  int Init(int limit);
  // Adds at the head; when more than `limit` entries are held, the oldest
  // goes first, so at most limit + 1 stay. 0 for a null object or a limit
  // that is not positive.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object);
  // The first entry (newest first) whose key equals `key`: 1 or its object.
  // An entry found without an object is removed and counts as a miss. Query
  // does not move the entry.
  int IsExisted(const CQVDBID* key);
  std::shared_ptr<CQVDBBase> Query(const CQVDBID& key);
  // Drops every entry; 1.
  int Release();
  int GetCount();

  // The cache's own lock, for owners that group several calls.
  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

 private:
  std::recursive_mutex m_lock;
  NewestFirstCacheList m_entries;  // guarded by m_lock
};

}  // namespace _korva_vi
