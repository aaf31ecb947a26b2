/*
 * Keeps entries in a vector whose order is their age, so a hit moves to the back and eviction
 * starts at the front. Push adds without searching, so one key may occur twice; Query and Push
 * then settle which entry counts.
 */
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"

#include <utility>

namespace _korva_vi {

int CQVDEIDRCache::Init(int limit) {
  std::vector<std::unique_ptr<CQVDEIDRCacheElement>> dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    dropped.swap(m_elements);
    m_limit = limit;
  }
  // Objects are destroyed outside the lock: their destructors may be long.
  return 1;
}

int CQVDEIDRCache::Push(const CQVDBID& key, std::shared_ptr<CQVDBBase> object) {
  // Declared before the guard, so it is destroyed after the guard has unlocked: a long destructor
  // of the evicted object does not hold up other threads.
  std::shared_ptr<CQVDBBase> evicted;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!object || m_limit < 1) return 0;
  const CQVDBBase* pushed = object.get();
  auto element = std::make_unique<CQVDEIDRCacheElement>();
  element->m_key = key;
  element->m_object = std::move(object);
  m_elements.push_back(std::move(element));
  // With limit 2 and A, B held, pushing C makes three entries and A goes.
  if (static_cast<int>(m_elements.size()) > m_limit) {
    for (auto it = m_elements.begin(); it != m_elements.end(); ++it) {
      if ((*it)->m_object && (*it)->m_object.get() != pushed) {
        evicted = std::move((*it)->m_object);
        m_elements.erase(it);
        break;
      }
    }
  }
  return 1;
}

std::shared_ptr<CQVDBBase> CQVDEIDRCache::Query(const CQVDBID& key) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Scanned from the back, so the newest of several equal keys is found.
  for (size_t i = m_elements.size(); i-- > 0;) {
    if (m_elements[i]->m_key == key) {
      std::shared_ptr<CQVDBBase> found = m_elements[i]->m_object;
      if (i + 1 != m_elements.size()) {
        std::unique_ptr<CQVDEIDRCacheElement> hit = std::move(m_elements[i]);
        m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(i));
        m_elements.push_back(std::move(hit));
      }
      return found;
    }
  }
  return nullptr;
}

void CQVDEIDRCache::Release() {
  // Precedes the guard for the same reason as `evicted` in Push.
  std::vector<std::unique_ptr<CQVDEIDRCacheElement>> dropped;
  std::lock_guard<std::mutex> guard(m_lock);
  dropped.swap(m_elements);
}

int CQVDEIDRCache::GetCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_elements.size());
}

}  // namespace _korva_vi
