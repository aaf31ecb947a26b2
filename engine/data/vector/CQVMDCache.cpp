/*
 * Keeps decoded tiles in a list searched from the front, so of two entries with equal keys the
 * newer one answers.
 */
#include "engine/data/vector/CQVMDCache.h"

#include <utility>

namespace _korva_vi {

int NewestFirstCacheList::Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object) {
  if (!object || m_capacity <= 0) return 0;
  // Checked before the insert: with capacity 2, three pushes fit and the fourth drops one, leaving
  // three again.
  if (static_cast<int>(m_elements.size()) > m_capacity) m_elements.pop_back();
  CQVMDCacheElement element;
  element.m_key = key;
  element.m_object = std::move(object);
  m_elements.push_front(std::move(element));
  return 1;
}

std::shared_ptr<CQVDBBase> NewestFirstCacheList::Find(const CQVDBID& key) {
  for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
    if (it->m_key == key) {
      if (it->m_object) return it->m_object;
      m_elements.erase(it);
      return nullptr;
    }
  }
  return nullptr;
}

int CQVMDCache::Init(int capacity, int perLevel) {
  if (perLevel != 0) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_list.SetCapacity(capacity);
  return 1;
}

int CQVMDCache::IsExisted(const CQVDBID& key) {
  // Find may erase an entry that has no object, so even this lookup can change the list and needs
  // the lock.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_list.Find(key) ? 1 : 0;
}

std::shared_ptr<CQVDBBase> CQVMDCache::Query(const CQVDBID& key) { return m_list.Find(key); }

int CQVMDCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object) {
  return m_list.Push(key, std::move(object));
}

void CQVMDCache::Release() {
  // Declared before the guard, so it is destroyed after the lock is released and tile destructors
  // do not run under it.
  std::list<CQVMDCacheElement> dropped;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  dropped = m_list.TakeAll();
}

int CQVMDCache::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_list.GetCount();
}

}  // namespace _korva_vi
