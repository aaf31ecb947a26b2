/*
 * Keeps shared objects by key in a list with the newest at the front, under one mutex. Push drops
 * from the back when the list is over its limit, and lookups do not reorder entries, so age since
 * insertion decides what goes, not use.
 */
#include "engine/traffic_indoor/CQVIDCache.h"

#include <utility>

namespace _korva_vi {

CQVIDCache::~CQVIDCache() { Release(); }

int CQVIDCache::Init(int limit) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_limit = limit;
  return 1;
}

// An older entry with the same key is not removed; the new one in front of it hides it from Find.
int CQVIDCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!object || m_limit <= 0) return 0;
  if (static_cast<int>(m_entries.size()) > m_limit) m_entries.pop_back();
  CQVIDCacheElement element;
  element.m_key = key;
  element.m_object = std::move(object);
  m_entries.push_front(std::move(element));
  return 1;
}

// The caller must hold m_lock and keep it while using the iterator.
std::list<CQVIDCacheElement>::iterator CQVIDCache::Find(const CQVDBID& key) {
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->m_key == key) {
      if (it->m_object) return it;
      m_entries.erase(it);
      return m_entries.end();
    }
  }
  return m_entries.end();
}

int CQVIDCache::IsExisted(const CQVDBID* key) {
  if (key == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return Find(*key) != m_entries.end() ? 1 : 0;
}

// The returned pointer shares ownership, so the object outlives its removal from the cache.
std::shared_ptr<CQVDBBase> CQVIDCache::Query(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = Find(key);
  return it != m_entries.end() ? it->m_object : nullptr;
}

int CQVIDCache::Release() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_entries.clear();
  return 1;
}

int CQVIDCache::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return static_cast<int>(m_entries.size());
}

}  // namespace _korva_vi
