/*
 * Guards a newest-first list of decoded tiles with a recursive mutex, so a thread that already
 * holds Mutex() can still call in without blocking itself.
 */
#include "engine/data/satellite/CQVDDCache.h"

#include <list>
#include <utility>

namespace _korva_vi {

int CQVDDCache::Init(int capacity) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_list.SetCapacity(capacity);
  return 1;
}

int CQVDDCache::IsExisted(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_list.Find(key) ? 1 : 0;
}

std::shared_ptr<CQVDBEntiy> CQVDDCache::Query(const CQVDBID& key) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return std::static_pointer_cast<CQVDBEntiy>(m_list.Find(key));
}

int CQVDDCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBEntiy> entity) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_list.Push(key, std::move(entity));
}

void CQVDDCache::Release() {
  // Declared before the guard, so it is destroyed after it: entities whose last reference is here
  // are freed once the mutex is released.
  std::list<CQVMDCacheElement> dropped;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  dropped = m_list.TakeAll();
}

int CQVDDCache::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_list.GetCount();
}

}  // namespace _korva_vi
