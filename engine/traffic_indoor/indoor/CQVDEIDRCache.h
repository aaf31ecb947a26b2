// CQVDEIDRCache: the small least-recently-used cache of the indoor code (tile
// entities, building descriptions, block building lists, package index
// objects), and CQVDBMap, the block building list.
//
// Objects are held by shared ownership: Query hands out a reference, and
// eviction or Release drop only the cache's own, so a description a reader
// still holds (a floor switch on the main thread, a tile read on the data
// thread) outlives its eviction. Every call takes the cache's lock. Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVString.h"
#include "engine/model/CQVDBBase.h"
#include "engine/model/CQVDBID.h"

namespace _korva_vi {

class CQVDBMap : public CQVDBBase {
 public:
  // Empties the list.
  void Release() { m_arrBuildingIds.RemoveAll(); }

  CVArray<CVString> m_arrBuildingIds;
};

class CQVDEIDRCacheElement {
 public:
  CQVDBID m_key;
  std::shared_ptr<CQVDBBase> m_object;
};

class CQVDEIDRCache {
 public:
  CQVDEIDRCache() = default;
  // A copy starts empty; assignment leaves the target as it was.
  CQVDEIDRCache(const CQVDEIDRCache&) {}
  CQVDEIDRCache& operator=(const CQVDEIDRCache&) { return *this; }
  virtual ~CQVDEIDRCache() = default;

  // Empties the cache and sets the limit; 1.
  int Init(int limit);
  // Appends as the most recent entry without looking for the key. When more
  // than `limit` entries are then held, the least recent one whose object is
  // not the pushed one goes (one per push). 0 for a null object or a limit
  // below 1.
  int Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object);
  // The most recent entry with an equal key (every field) becomes the most
  // recent of all; its object, or null.
  std::shared_ptr<CQVDBBase> Query(const CQVDBID& key);
  // Drops every entry.
  void Release();
  int GetCount();

 private:
  std::mutex m_lock;
  int m_limit = 0;  // guarded by m_lock
  // Least recent first; guarded by m_lock. Held by pointer, so that a hit
  // moving to the end shifts pointers rather than keys.
  std::vector<std::unique_ptr<CQVDEIDRCacheElement>> m_elements;
};

}  // namespace _korva_vi
