// CQVMDCache: the small memory cache of decoded vector tiles that the vector
// map dataset keeps in front of the offline packages and the temporary store
// (the offline package reader keeps its index objects in one too).
//
// Newest first, keyed by tile key; a push beyond the capacity drops the
// oldest entry, and only when the list already holds MORE than the capacity,
// so capacity + 1 entries fit. Query does not move what it finds: eviction
// follows the order of insertion. Push does not look for the key (callers
// push after a miss).
//
// Objects are held by shared ownership: Query hands out a reference, and
// eviction or Release drop only the cache's own, so a tile a reader still
// holds outlives its eviction.
//
// Threads: Init, IsExisted and Release take the cache's lock; Query and Push
// take none and belong to the data thread alone, so the locked calls must not
// run on another thread while the data thread queries or pushes.
#pragma once

#include <list>
#include <memory>
#include <mutex>

#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVMDCacheElement {
 public:
  CQVDBID m_key;
  std::shared_ptr<CQVDBBase> m_object;
};

// The newest-first list behind CQVMDCache and the traffic engine's cache.
// No lock of its own: each owner decides which calls it locks.
class NewestFirstCacheList {
 public:
  void SetCapacity(int capacity) { m_capacity = capacity; }
  // 0 for a null object or a capacity below 1.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object);
  // The object of the newest entry with an equal key (every field but the
  // requested level), or null. An entry found without an object is removed
  // and counts as a miss.
  std::shared_ptr<CQVDBBase> Find(const CQVDBID& key);
  // Empties the list and hands its entries over, so owners can drop the
  // objects after letting their lock go.
  std::list<CQVMDCacheElement> TakeAll() {
    std::list<CQVMDCacheElement> taken;
    taken.swap(m_elements);
    return taken;
  }
  int GetCount() const { return static_cast<int>(m_elements.size()); }

 private:
  int m_capacity = 0;
  std::list<CQVMDCacheElement> m_elements;  // newest first
};

class CQVMDCache {
 public:
  CQVMDCache() = default;
  // A copy starts empty; assignment leaves the target as it was.
  CQVMDCache(const CQVMDCache&) {}
  CQVMDCache& operator=(const CQVMDCache&) { return *this; }
  virtual ~CQVMDCache() = default;

  // Sets the capacity; 1. The per-level arrangement (`perLevel` non-zero)
  // has no user and no defined behaviour: it is refused with 0.
  int Init(int capacity, int perLevel = 0);
  // 1 when an entry with the key holds an object.
  int IsExisted(const CQVDBID& key);
  // The held object, or null. Data thread only; no lock.
  std::shared_ptr<CQVDBBase> Query(const CQVDBID& key);
  // 1; 0 for a null object or a capacity below 1. Data thread only; no lock.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object);
  // Drops every entry.
  void Release();
  int GetCount();

 private:
  std::recursive_mutex m_lock;
  // Init, IsExisted and Release hold m_lock; Query and Push run on the data
  // thread without it.
  NewestFirstCacheList m_list;
};

}  // namespace _korva_vi
