/*
 * Puts one lock around each operation of a newest-first list, which itself handles order, limit
 * and eviction.
 */
#include "engine/traffic_indoor/traffic/CQVIDCache.h"

#include <list>
#include <utility>

namespace _korva_vi {

CQVIDCache::~CQVIDCache() { Release(); }

int CQVIDCache::Init(int limit) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_entries.SetCapacity(limit);
  return 1;
}

int CQVIDCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_entries.Push(key, std::move(object));
}

int CQVIDCache::IsExisted(const CQVDBID* key) {
  if (key == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_entries.Find(*key) ? 1 : 0;
}

std::shared_ptr<CQVDBBase> CQVIDCache::Query(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_entries.Find(key);
}

int CQVIDCache::Release() {
  // Declared before the guard and so destroyed after it: the lock is already released when the
  // dropped references go, and entity destructors that run then do not hold up other threads.
  std::list<CQVIDCacheElement> dropped;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  dropped = m_entries.TakeAll();
  return 1;
}

int CQVIDCache::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_entries.GetCount();
}

}  // namespace _korva_vi
