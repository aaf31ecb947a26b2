// CQVDHCache: the memory cache of decoded tiles of the heat-map engine (and
// of any image-tile engine that asks by exact key): oldest use at the front,
// newest at the back. Query moves a hit to the back; a push past the
// capacity drops the oldest entry that is not the one just pushed, so at
// most `capacity` entries stay. Entities are held by shared ownership: an
// entity a caller still holds outlives its eviction.
//
// Threads: every call takes the cache's own recursive mutex (the engine's
// callers also serialise their calls).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/model/CQVDBEntiy.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDHCacheElement {
 public:
  CQVDBID m_key;
  std::shared_ptr<CQVDBEntiy> m_entity;
};

class CQVDHCache {
 public:
  CQVDHCache() = default;
  CQVDHCache(const CQVDHCache&) = delete;
  CQVDHCache& operator=(const CQVDHCache&) = delete;

  // Release, then keeps the capacity; 1.
  int Init(int capacity);
  // 0 for a null entity or a capacity below 1; else 1.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBEntiy> entity);
  // The entity of an equal key (every field but the requested level), moved
  // to the back; null when none.
  std::shared_ptr<CQVDBEntiy> Query(const CQVDBID& key);
  // Whether an equal key is held; nothing moves.
  int IsExisted(const CQVDBID& key);
  // Drops every entry (the entities after the mutex is let go).
  void Release();
  int GetCount();

 private:
  std::recursive_mutex m_lock;
  int m_capacity = 0;                         // guarded by m_lock
  std::vector<CQVDHCacheElement> m_elements;  // guarded by m_lock; oldest first
};

}  // namespace _korva_vi
