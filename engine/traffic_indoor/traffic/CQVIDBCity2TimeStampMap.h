// The process-wide table of traffic city stamps (the latest update stamp and
// road-shape stamp the server announced per city) and the handle through
// which everyone reaches it. Any thread: each map has its own lock and no
// operation holds both.
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace _korva_vi {

class InternalCity2TimeStampMap {
 public:
  // 1 when the stamp was stored (the city was absent or held another stamp,
  // older or newer), else 0.
  int UpdateCity2TimeStamp(unsigned city, unsigned stamp);
  int UpdateCity2ShapeTimeStamp(unsigned city, unsigned stamp);
  // 1 when the city has an update stamp.
  int IsExist(unsigned city);
  // Known city: 1 when `stamp` is older than the stored one. Unknown city:
  // `stamp` is recorded and the answer is 0.
  int IsDataExpired(unsigned city, unsigned stamp);
  void RemoveFromCity2TimeStamp(unsigned city);

  // The new count.
  int AddRef() { return ++m_refs; }
  int Release() { return --m_refs; }

 private:
  std::unordered_map<unsigned, unsigned> m_stamps;       // guarded by m_stampLock
  std::unordered_map<unsigned, unsigned> m_shapeStamps;  // guarded by m_shapeLock
  std::mutex m_stampLock;
  std::mutex m_shapeLock;
  std::atomic<int> m_refs{0};
};

// A handle on the shared table: the first handle creates it, the last one
// destroys it (both under one static mutex). Handles may be made and dropped
// on any thread.
class CQVIDBCity2TimeStampMap {
 public:
  CQVIDBCity2TimeStampMap();
  ~CQVIDBCity2TimeStampMap();
  CQVIDBCity2TimeStampMap(const CQVIDBCity2TimeStampMap&);
  CQVIDBCity2TimeStampMap& operator=(const CQVIDBCity2TimeStampMap&) { return *this; }

  int UpdateCity2TimeStamp(unsigned city, unsigned stamp);
  int UpdateCity2ShapeTimeStamp(unsigned city, unsigned stamp);
  int IsExist(unsigned city);
  int IsDataExpired(unsigned city, unsigned stamp);
  void RemoveFromCity2TimeStamp(unsigned city);

 private:
  // Set while any handle lives; written under the static mutex in the .cpp.
  static std::atomic<InternalCity2TimeStampMap*> m_pCity2TimeStampMap;
};

}  // namespace _korva_vi
