/*
 * Turns the service's JSON answers into a per-city list of events and serves labels out of it.
 * RstParse builds a fresh element without the lock and takes the lock only to swap it in, so
 * readers wait briefly and a failed parse never touches stored events. New elements go to the
 * tail, which is why lookups walk backwards and trimming takes the front. Readers receive copies,
 * because a stored element can be replaced as soon as the lock is released.
 */
#include "engine/traffic_indoor/traffic/CQVIDDataEVT.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/CVCMMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/cJSON.h"
#include "engine/base/tick_source.h"
#include "engine/config/CQVDBMission.h"
#include "engine/config/CQVDBUrl.h"
#include "engine/system/CVMsg.h"

namespace _korva_vi {

namespace {

// The leading decimal number of `text` (0 when there is none), held to the
// range of an int: the service's texts are not trusted to fit.
std::int64_t LeadingDecimal(const char* text) {
  // strtoll stops at the first non-digit, so "131_7" gives 131, and it saturates on overflow
  // instead of wrapping.
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) return 0;
  return v;
}

int ClampToInt(std::int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Minutes to seconds; a product beyond an int is held at its bounds.
int MinutesToSeconds(std::int64_t minutes) {
  // INT_MAX / 60 is 35791394, whose product 2147483640 still fits; 35791395 minutes already
  // answers INT_MAX.
  if (minutes > INT_MAX / 60) return INT_MAX;
  if (minutes < INT_MIN / 60) return INT_MIN;
  return static_cast<int>(minutes * 60);
}

// A member of the wrong type counts as missing, so callers can use its text or number without
// another check.
const cJSON* Member(const cJSON* object, const char* name, int type) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return item != nullptr && item->type == type ? item : nullptr;
}

struct JsonDeleter {
  void operator()(cJSON* node) const { cJSON_Delete(node); }
};

struct NarrowDeleter {
  void operator()(char* p) const { VDelete(p); }
};

int Now() { return static_cast<int>(VSysTimeSecs()); }

}  // namespace

CQVIDDataEVTElement::CQVIDDataEVTElement(const CQVIDDataEVTElement& other)
    : cityId(other.cityId),
      serverTime(other.serverTime),
      refreshTime(other.refreshTime),
      interval(other.interval) {
  labels.reserve(other.labels.size());
  for (const auto& label : other.labels) {
    // The labels are uniquely owned, so each is cloned and the two elements share nothing.
    labels.push_back(std::make_unique<CQVDBGeoMEventLable>(*label));
  }
}

CQVIDDataEVTElement& CQVIDDataEVTElement::operator=(const CQVIDDataEVTElement& other) {
  if (this != &other) {
    // Cloning comes first: if it throws, the target still has its old contents.
    CQVIDDataEVTElement copy(other);
    cityId = copy.cityId;
    serverTime = copy.serverTime;
    refreshTime = copy.refreshTime;
    interval = copy.interval;
    labels = std::move(copy.labels);
  }
  return *this;
}

void CQVIDDataEVTElement::Release() {
  cityId = -1;
  serverTime = 0;
  refreshTime = 0;
  interval = 0;
  labels.clear();
}

int CQVIDDataEVTElement::Read(const char* data, unsigned length, int& error) {
  if (data == nullptr || length == 0) return -1;
  unsigned narrowLength = 0;
  std::unique_ptr<char, NarrowDeleter> narrow(CVCMMap::Utf8ToAnsic(data, length, narrowLength));
  if (narrow == nullptr) {
    error = kErrorConversion;
    return -1;
  }
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_Parse(narrow.get(), 1));
  // Set in advance so that every failing return below reports it; only the successful end puts it
  // back to 0.
  error = kErrorAnswer;
  if (root == nullptr || root->type != cJSON_Object) return -1;
  const cJSON* result = Member(root.get(), "result", cJSON_String);
  if (result == nullptr) return -1;
  const char* code = result->valuestring;
  // Tested before Release, since "nothing changed" must leave the events already held in place.
  if (std::strcmp(code, "1") == 0) {
    refreshTime = Now();
    return 1;
  }
  if (std::strcmp(code, "0") != 0) return -1;

  // From here on the answer claims new events, so the old ones go, and each failure below leaves
  // the element empty.
  Release();
  const cJSON* time = Member(root.get(), "time", cJSON_Number);
  if (time == nullptr) return -1;
  serverTime = time->valueint;
  refreshTime = Now();
  const cJSON* city = Member(root.get(), "city_code", cJSON_String);
  if (city == nullptr) {
    Release();
    return -1;
  }
  cityId = ClampToInt(LeadingDecimal(city->valuestring));
  const cJSON* content = Member(root.get(), "content", cJSON_Array);
  const int count = content != nullptr ? cJSON_GetArraySize(content) : 0;
  // A list without events counts as a failed answer, so RstParse keeps the city's earlier events.
  if (count < 1) {
    Release();
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    cJSON* item = cJSON_GetArrayItem(content, i);
    auto label = std::make_unique<CQVDBGeoMEventLable>();
    label->cityCode = static_cast<std::uint32_t>(cityId);
    label->listTime = static_cast<std::uint32_t>(serverTime);
    int labelError = 0;
    // One unreadable label rejects the whole answer; a partial list is never kept.
    if (item == nullptr || item->type != cJSON_Object || label->Read(item, labelError) != 0) {
      Release();
      return -1;
    }
    labels.push_back(std::move(label));
  }
  // Optional: "5" becomes 300 seconds, while a missing member leaves the 0 from Release, which
  // RstParse takes as no new interval.
  if (const cJSON* minutes = Member(root.get(), "Interval", cJSON_String)) {
    interval = MinutesToSeconds(LeadingDecimal(minutes->valuestring));
  }
  error = 0;
  return 0;
}

const CQVDBGeoMEventLable* CQVIDDataEVTElement::GetAt(const char* id) const {
  if (id == nullptr) return nullptr;
  for (const auto& label : labels) {
    if (std::strcmp(label->id, id) == 0) {
      return label.get();
    }
  }
  return nullptr;
}

int CQVIDDataEVT::Init(const CVString& root, CQVDEDataCfg* cfg, CQVDBBuffer* buffer, int maxCities,
                       CQVIDCache* cache) {
  if (cache == nullptr || buffer == nullptr || cfg == nullptr || root.GetLength() == 0) return 0;
  // Must precede the assignments, because it clears the same fields.
  Release();
  m_root = root;
  m_cfg = cfg;
  m_cache = cache;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_maxCities = maxCities;
  return 1;
}

void CQVIDDataEVT::Release() {
  m_root = CVString();
  m_cfg = nullptr;
  m_cache = nullptr;
  m_interval.store(kDefaultInterval);
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  m_maxCities = 0;
  m_elements.clear();
}

int CQVIDDataEVT::OnCommand(EQVDBAction action, void* in, void** out) {
  switch (static_cast<int>(action)) {
    case kActionInterval: return OnEVTIntervalGet();
    case kActionEventAt:
      return OnEventGetAt(static_cast<const char*>(in),
                          reinterpret_cast<CQVDBGeoMEventLable**>(out));
    default: return 0;
  }
}

int CQVIDDataEVT::OnEVTIntervalGet() { return m_interval.load(); }

// Steps back before it dereferences, so end() is never read and an empty list falls straight
// through. The iterator is good only until the list next changes.
std::vector<std::unique_ptr<CQVIDDataEVTElement>>::iterator CQVIDDataEVT::NewestOf(int city) {
  for (auto it = m_elements.end(); it != m_elements.begin();) {
    --it;
    if ((*it)->cityId == city) return it;
  }
  return m_elements.end();
}

int CQVIDDataEVT::OnEventGetAt(const char* text, CQVDBGeoMEventLable** out) {
  if (text == nullptr || out == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length <= 30) return 0;
  const char* underscore = std::strchr(text, '_');
  // The city number is the part before the first underscore, so that part must not be empty.
  if (underscore == nullptr || underscore == text || underscore - text >= 32) return 0;
  const int city = ClampToInt(LeadingDecimal(std::string(text, underscore).c_str()));
  // -1 is the city of an empty element, so it can never name a real one.
  if (city == -1) return 0;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  const auto newest = NewestOf(city);
  if (newest == m_elements.end()) return 0;
  // Labels are matched on the whole text, city part included.
  const CQVDBGeoMEventLable* label = (*newest)->GetAt(text);
  if (label == nullptr) return 0;
  // Copied into the store's own label so that the pointer handed out survives the element being
  // replaced.
  m_current = *label;
  *out = &m_current;
  return 1;
}

int CQVIDDataEVT::GetMission(int city, const CVString& time, CQVDBMission& mission) {
  CVString url;
  if (!CQVDBUrl().GetItsEvent(url, city, time)) return 0;
  mission.type = kMissionType;
  mission.name = CVString(std::to_string(city).c_str());
  mission.url = url;
  return 1;
}

int CQVIDDataEVT::RstParse(const CVString& city, const char* data, unsigned length, int& error) {
  if (length == 0 || data == nullptr || city.GetLength() == 0) return -1;
  auto element = std::make_unique<CQVIDDataEVTElement>();
  const int result = element->Read(data, length, error);
  std::string cityText;
  for (int i = 0; i < city.GetLength(); ++i) {
    const unsigned short c = city.GetAt(i);
    // Non-ASCII characters become '?', which ends the number instead of being cut down to a byte
    // that might look like a digit.
    cityText.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  const int requested = ClampToInt(LeadingDecimal(cityText.c_str()));
  if (result == 1) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto newest = NewestOf(requested);
    // The fresh element holds nothing but a refresh time, so that alone is carried over; the
    // answer is -1 because no events were replaced.
    if (newest != m_elements.end()) (*newest)->refreshTime = element->refreshTime;
    return -1;
  }
  if (result != 0) return -1;
  // One interval serves all cities, so the latest answer that names one wins.
  if (element->interval != 0) m_interval.store(element->interval);
  {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Checked before the new element is added, so the list can hold one more than the maximum:
    // with 10, an eleventh city is kept and a twelfth pushes out the oldest.
    if (static_cast<int>(m_elements.size()) > m_maxCities && !m_elements.empty()) {
      m_elements.erase(m_elements.begin());
    }
    // Looked up after the trim, because erasing the front invalidates iterators into the vector
    // and may have removed this very city.
    const auto newest = NewestOf(requested);
    if (newest != m_elements.end()) m_elements.erase(newest);
    m_elements.push_back(std::move(element));
  }
  // Posted once the new events are in the list and the lock is released, so a receiver that
  // queries at once does not wait on this thread.
  vi_map::CVMsg::PostMessage(kMessage, kMessageEvents, 0, nullptr);
  return 0;
}

int CQVIDDataEVT::Query(int city, CQVIDDataEVTElement& out) {
  if (city == -1) return 0;
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  const auto newest = NewestOf(city);
  if (newest == m_elements.end()) return 0;
  // A deep copy made under the lock, so the caller can read it freely while later answers replace
  // the stored element.
  out = **newest;
  return 1;
}

}  // namespace _korva_vi
