/*
 * Handles count themselves on one heap table under a creation mutex, while lookups and updates
 * skip that mutex and reach the table through an atomic pointer. Such a call relies on its own
 * handle staying alive until it returns, since that handle's count keeps the table from being
 * destroyed. Update stamps and shape stamps live in separate maps; existence, expiry and removal
 * work on the update stamps alone.
 */
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"

#include <memory>

namespace _korva_vi {

namespace {

// Guards creating and destroying the shared table, so two first handles on
// two threads cannot each create one.
std::mutex& TableLifeLock() {
  static std::mutex lock;
  return lock;
}

// The table itself, alive while any handle is (guarded by TableLifeLock).
std::unique_ptr<InternalCity2TimeStampMap>& TableOwner() {
  static std::unique_ptr<InternalCity2TimeStampMap> table;
  return table;
}

// Reports change, not age. For one city, stamp 100 gives 1, 100 again gives 0, and 90 then gives 1
// and replaces the 100.
int Update(std::unordered_map<unsigned, unsigned>& map, std::mutex& lock, unsigned city,
           unsigned stamp) {
  std::lock_guard<std::mutex> guard(lock);
  auto [it, inserted] = map.try_emplace(city, stamp);
  if (inserted) return 1;
  if (it->second == stamp) return 0;
  it->second = stamp;
  return 1;
}

}  // namespace

int InternalCity2TimeStampMap::UpdateCity2TimeStamp(unsigned city, unsigned stamp) {
  return Update(m_stamps, m_stampLock, city, stamp);
}

int InternalCity2TimeStampMap::UpdateCity2ShapeTimeStamp(unsigned city, unsigned stamp) {
  return Update(m_shapeStamps, m_shapeLock, city, stamp);
}

int InternalCity2TimeStampMap::IsExist(unsigned city) {
  std::lock_guard<std::mutex> guard(m_stampLock);
  return m_stamps.count(city) != 0 ? 1 : 0;
}

int InternalCity2TimeStampMap::IsDataExpired(unsigned city, unsigned stamp) {
  std::lock_guard<std::mutex> guard(m_stampLock);
  // try_emplace leaves a known city's stamp alone, so asking never advances it. With 100 stored,
  // 90 answers 1, while 120 answers 0 and 100 stays stored.
  auto [it, inserted] = m_stamps.try_emplace(city, stamp);
  if (inserted) return 0;
  return stamp < it->second ? 1 : 0;
}

void InternalCity2TimeStampMap::RemoveFromCity2TimeStamp(unsigned city) {
  std::lock_guard<std::mutex> guard(m_stampLock);
  // The shape stamp stays, so announcing the same shape stamp again still counts as unchanged.
  m_stamps.erase(city);
}

std::atomic<InternalCity2TimeStampMap*> CQVIDBCity2TimeStampMap::m_pCity2TimeStampMap{nullptr};

CQVIDBCity2TimeStampMap::CQVIDBCity2TimeStampMap() {
  std::lock_guard<std::mutex> guard(TableLifeLock());
  std::unique_ptr<InternalCity2TimeStampMap>& owner = TableOwner();
  if (!owner) {
    owner = std::make_unique<InternalCity2TimeStampMap>();
    // Published only once the table is fully built, because readers load this pointer without the
    // mutex.
    m_pCity2TimeStampMap.store(owner.get());
  }
  owner->AddRef();
}

// Delegates so that the copy adds its own count; its destructor will release one.
CQVIDBCity2TimeStampMap::CQVIDBCity2TimeStampMap(const CQVIDBCity2TimeStampMap&)
    : CQVIDBCity2TimeStampMap() {}

CQVIDBCity2TimeStampMap::~CQVIDBCity2TimeStampMap() {
  std::lock_guard<std::mutex> guard(TableLifeLock());
  std::unique_ptr<InternalCity2TimeStampMap>& owner = TableOwner();
  if (owner && owner->Release() == 0) {
    // Cleared before the table goes, so a later load yields null instead of a dead address.
    m_pCity2TimeStampMap.store(nullptr);
    owner.reset();
  }
}

int CQVIDBCity2TimeStampMap::UpdateCity2TimeStamp(unsigned city, unsigned stamp) {
  InternalCity2TimeStampMap* t = m_pCity2TimeStampMap.load();
  return t != nullptr ? t->UpdateCity2TimeStamp(city, stamp) : 0;
}

int CQVIDBCity2TimeStampMap::UpdateCity2ShapeTimeStamp(unsigned city, unsigned stamp) {
  InternalCity2TimeStampMap* t = m_pCity2TimeStampMap.load();
  return t != nullptr ? t->UpdateCity2ShapeTimeStamp(city, stamp) : 0;
}

int CQVIDBCity2TimeStampMap::IsExist(unsigned city) {
  InternalCity2TimeStampMap* t = m_pCity2TimeStampMap.load();
  return t != nullptr ? t->IsExist(city) : 0;
}

int CQVIDBCity2TimeStampMap::IsDataExpired(unsigned city, unsigned stamp) {
  InternalCity2TimeStampMap* t = m_pCity2TimeStampMap.load();
  return t != nullptr ? t->IsDataExpired(city, stamp) : 0;
}

void CQVIDBCity2TimeStampMap::RemoveFromCity2TimeStamp(unsigned city) {
  if (InternalCity2TimeStampMap* t = m_pCity2TimeStampMap.load()) t->RemoveFromCity2TimeStamp(city);
}

}  // namespace _korva_vi
