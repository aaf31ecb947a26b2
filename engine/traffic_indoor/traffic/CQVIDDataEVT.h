// CQVIDDataEVT: the traffic events (accidents, works, closures) of the cities
// fetched most recently, one CQVIDDataEVTElement per city, oldest first. It
// builds a city's event mission, parses the traffic service's JSON answer and
// answers the event label for an identifier (action 402) and the refresh
// interval (action 404).
//
// A failed or malformed answer leaves the city's previous events in place;
// only an answer "1" (nothing changed) moves their refresh time without
// replacing them. Error codes: 102 (the UTF-8 text could not be converted)
// and 3 (a bad or failed answer).
//
// Threads: Init and Release on the owner's thread; RstParse on the HTTP
// client's thread; Query, OnCommand and OnEventGetAt on the data thread or
// the caller's. The store's recursive lock guards the element list, the
// maximum and the current label; the label 402 hands out is written under it
// and read by the caller afterwards, so it stays valid until the next 402.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/CVString.h"
#include "engine/data/IVQVDBaseInterface.h"
#include "engine/model/CQVDBGeoMEventLable.h"

namespace _korva_vi {

class CQVDBBuffer;
class CQVDBMission;
class CQVDEDataCfg;
class CQVIDCache;

// The events of one city. A plain value: copies are deep; no lock.
class CQVIDDataEVTElement {
 public:
  static constexpr int kErrorConversion = 102;
  static constexpr int kErrorAnswer = 3;

  CQVIDDataEVTElement() = default;
  CQVIDDataEVTElement(const CQVIDDataEVTElement& other);
  CQVIDDataEVTElement& operator=(const CQVIDDataEVTElement& other);
  ~CQVIDDataEVTElement() = default;

  // City -1, the numbers 0, no labels. Init answers 1.
  int Init() {
    Release();
    return 1;
  }
  void Release();

  // Reads one answer (UTF-8 JSON of `length` bytes, no NUL needed): 0 with
  // the events ("result" "0"), 1 for "nothing changed" ("result" "1", only
  // the refresh time moves), -1 with `error` set otherwise; the element is
  // then empty unless the answer was "1".
  int Read(const char* data, unsigned length, int& error);
  // The label whose identifier equals `id`, or null. Valid while the element
  // is neither changed nor destroyed.
  const CQVDBGeoMEventLable* GetAt(const char* id) const;

  int cityId = -1;
  int serverTime = 0;   // the answer's "time"
  int refreshTime = 0;  // seconds since 1970 of the last parse or confirmation
  int interval = 0;     // the answer's "Interval" in seconds; 0 when absent
  std::vector<std::unique_ptr<CQVDBGeoMEventLable>> labels;
};

class CQVIDDataEVT {
 public:
  static constexpr int kDefaultInterval = 300;
  static constexpr int kActionEventAt = 402;
  static constexpr int kActionInterval = 404;
  static constexpr int kMissionType = 12;
  static constexpr unsigned kMessage = 65289;  // traffic data updated
  static constexpr unsigned kMessageEvents = 21;

  CQVIDDataEVT() = default;
  ~CQVIDDataEVT() { Release(); }
  CQVIDDataEVT(const CQVIDDataEVT&) = delete;
  CQVIDDataEVT& operator=(const CQVIDDataEVT&) = delete;

  // 0 when a pointer is null or `root` empty; otherwise releases, keeps
  // root, the configuration (not owned), the maximum of cities kept beyond
  // the newest and the cache pointer (not owned, unused), and answers 1.
  int Init(const CVString& root, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int maxCities,
           CQVIDCache* cache);
  // Forgets everything; the interval goes back to 300 s.
  void Release();

  // 404: the refresh interval; 402: OnEventGetAt(in as a NUL-terminated
  // identifier, out as a label pointer); anything else 0.
  int OnCommand(EQVDBAction action, void* in, void** out);
  // 1 and *out = the current label (a copy of the newest events' label
  // named `text`); 0 for a text of 30 characters or fewer, one without a
  // city part before "_", a city part of 32 characters or more, or no
  // such label.
  int OnEventGetAt(const char* text, CQVDBGeoMEventLable** out);
  int OnEVTIntervalGet();

  // The event mission of `city` since the server time `time`: type 12,
  // named by the city id, 1; 0 when no URL can be made.
  int GetMission(int city, const CVString& time, CQVDBMission& mission);
  // Parses the whole answer for the requested city `city` (its id as text):
  // 0 when the city's events were replaced (and the traffic-data message
  // posted), -1 otherwise (with `error` set unless the answer was "1").
  int RstParse(const CVString& city, const char* data, unsigned length, int& error);
  // 1 and a copy of the newest events of `city`, or 0.
  int Query(int city, CQVIDDataEVTElement& out);

 private:
  // The newest element of `city`, or end(); the lock is held.
  std::vector<std::unique_ptr<CQVIDDataEVTElement>>::iterator NewestOf(int city);

  CVString m_root;
  CQVDEDataCfg* m_cfg = nullptr;
  CQVIDCache* m_cache = nullptr;
  std::atomic<int> m_interval{kDefaultInterval};  // written by RstParse, read by 404
  std::recursive_mutex m_lock;
  int m_maxCities = 0;                                           // guarded by m_lock
  std::vector<std::unique_ptr<CQVIDDataEVTElement>> m_elements;  // guarded by m_lock
  CQVDBGeoMEventLable m_current;                                 // guarded by m_lock
};

}  // namespace _korva_vi
