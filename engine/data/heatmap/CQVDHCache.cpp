/*
 * Keeps decoded tiles in one vector ordered by use, evicting from the front and looking up from
 * the back. Push does not search for an equal key, so a tile pushed twice can have two entries for
 * a while, and Query finds the newer one.
 */
#include "engine/data/heatmap/CQVDHCache.h"

#include <algorithm>
#include <utility>

namespace _korva_vi {

int CQVDHCache::Init(int capacity) {
  Release();
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_capacity = capacity;
  return 1;
}

int CQVDHCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBEntiy> entity) {
  // Declared before the guard, so it is destroyed after the mutex is let go and an evicted entity
  // is not freed under the lock.
  std::shared_ptr<CQVDBEntiy> dropped;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!entity || m_capacity < 1) return 0;
  const CQVDBEntiy* pushed = entity.get();
  m_elements.push_back({key, std::move(entity)});
  if (static_cast<int>(m_elements.size()) > m_capacity) {
    auto oldest =
        std::find_if(m_elements.begin(), m_elements.end(),
                     [pushed](const CQVDHCacheElement& e) { return e.m_entity.get() != pushed; });
    if (oldest != m_elements.end()) {
      dropped = std::move(oldest->m_entity);
      m_elements.erase(oldest);
    }
  }
  return 1;
}

std::shared_ptr<CQVDBEntiy> CQVDHCache::Query(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (auto it = m_elements.rbegin(); it != m_elements.rend(); ++it) {
    if (it->m_key == key) {
      CQVDHCacheElement found = std::move(*it);
      // erase needs a forward iterator; base() points one past the reverse iterator's element,
      // hence the step with next first.
      m_elements.erase(std::next(it).base());
      m_elements.push_back(std::move(found));
      return m_elements.back().m_entity;
    }
  }
  return nullptr;
}

int CQVDHCache::IsExisted(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return std::any_of(m_elements.begin(), m_elements.end(),
                     [&key](const CQVDHCacheElement& e) { return e.m_key == key; })
             ? 1
             : 0;
}

void CQVDHCache::Release() {
  std::vector<CQVDHCacheElement> dropped;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The capacity stays as it was, so pushes work again at once.
  dropped.swap(m_elements);
}

int CQVDHCache::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return static_cast<int>(m_elements.size());
}

}  // namespace _korva_vi
