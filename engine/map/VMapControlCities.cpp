// The controller's adapters to the offline-city manager, the city directory
// and the data caches: each turns a call into actions of the shared
// data-engine facade. Ints travel to the facade as pointers to them. The
// facade answers -1 for an engine it does not have; that value is passed on.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/config/CQVDCDirectory.h"
#include "engine/config/CQVDCUserdat.h"
#include "engine/map/VMapControl.h"

namespace _korva_framework {

using _korva_vi::CQVDCDirectory;
using _korva_vi::CQVDCDirectoryRecord;
using _korva_vi::CQVDCDirectorySearchRecord;
using _korva_vi::CQVDCUserdatRecord;
using _korva_vi::CVBundle;
using _korva_vi::CVBundleArray;

namespace {

// Passes the address of the caller's own pointer, so the facade can either fill the object it
// points to or repoint it. Callers aim it at a local object or null first, so it holds a known
// value when an action leaves it alone.
template <typename T>
void** OutOf(T** pointer) {
  return reinterpret_cast<void**>(pointer);
}

void Set(CVBundle& bundle, const char* key, int value) { bundle.SetInt(CVString(key), value); }

// Fills a downloaded city's keys into `b`: with `full` also what only the
// list reports ("control", "note", "sup"), else what only the single query
// does ("headchar", "ver").
void FillUserCity(CVBundle& b, const CQVDCUserdatRecord& r, bool full) {
  // The two update flags choose the side of each size: the server's figures while an update is
  // pending, the local ones otherwise.
  const auto& l = r.local;
  const auto& sv = r.server;
  const bool mapUpdate = l.updateFlag != 0;
  const bool searchUpdate = l.searchUpdateFlag != 0;
  const bool zipped = l.dataType == 1;
  Set(b, "id", l.cityId);
  b.SetString(CVString("name"), l.name);
  b.SetString(CVString("pinyin"), l.packageName);
  if (full) {
    Set(b, "control", sv.control);
    // A pending search update on the server side takes precedence over the server's own note and
    // reports 1.
    Set(b, "note", sv.searchUpdateFlag != 0 ? 1 : sv.note);
  } else {
    b.SetString(CVString("headchar"), l.hText);
    Set(b, "ver", l.version);
  }
  // A zipped city with an update pending and zip sizes of 40 locally and 55 on the server reports
  // "mapsize" 55 and, below, "mapoldsize" 40.
  if (zipped) {
    Set(b, "mapsize", mapUpdate ? sv.zipSize : l.zipSize);
  } else {
    Set(b, "mapsize", mapUpdate ? sv.size : l.size);
  }
  Set(b, "mappatchsize", mapUpdate ? sv.toFetch : l.toFetch);
  Set(b, "mapoldsize", zipped ? l.zipSize : l.size);
  // Zipped data reports no separate search part, so both search sizes are 0; "searcholdsize" still
  // gives the local figure.
  Set(b, "searchsize", zipped ? 0 : (searchUpdate ? sv.searchSize : l.searchSize));
  Set(b, "searchpatchsize", zipped ? 0 : (searchUpdate ? sv.searchToFetch : l.searchToFetch));
  Set(b, "searcholdsize", l.searchSize);
  Set(b, "ratio", l.percent);
  Set(b, "status", l.state);
  Set(b, "x", l.x);
  Set(b, "y", l.y);
  Set(b, "cty", 2);
  Set(b, "up", mapUpdate || searchUpdate ? 1 : 0);
  if (full) Set(b, "sup", l.searchUpdateFlag);
  Set(b, "lev", l.level);
  Set(b, "datatype", l.dataType);
}

}  // namespace

// A directory record as a city entry of the hot-city and search lists.
CVBundle CVMapControl::CityEntry(const CQVDCDirectoryRecord& r, bool withPinyin) {
  // A positive gSize decides both the data type and the size reported: gSize 500 with mapSize 300
  // gives "datatype" 1 and "mapsize" 500, gSize 0 gives 0 and 300.
  const int dataType = r.gSize > 0 ? 1 : 0;
  CVBundle b;
  Set(b, "id", r.id);
  b.SetString(CVString("name"), r.name);
  if (withPinyin) b.SetString(CVString("pinyin"), r.pinyin);
  Set(b, "cty", r.cityClass);
  Set(b, "mapsize", dataType == 1 ? r.gSize : r.mapSize);
  CQVDCDirectorySearchRecord fresh;
  CQVDCDirectorySearchRecord* search = &fresh;
  // Action 1000 takes the city id, the first field of the record.
  int id = r.id;
  // Needs the facade, which the calling queries check first. An answer of 0 sets no "searchsize"
  // here, so an entry of data type 0 then lacks the key.
  if (m_idataengine->OnCommand(1000, &id, OutOf(&search)) != 0 && search != nullptr) {
    Set(b, "searchsize", search->searchSize);
  }
  // Must stay after the lookup, so that 0 replaces whatever search size action 1000 delivered.
  if (dataType == 1) Set(b, "searchsize", 0);
  Set(b, "datatype", dataType);
  return b;
}

namespace {

// Sends the actions with no arguments; the result of the last one.
int SendAll(_korva_vi::IVMapDataengineInterface* facade, std::initializer_list<int> actions) {
  int result = 0;
  // Later actions are sent whatever the earlier ones answered.
  for (int action : actions) result = facade->OnCommand(action, nullptr, nullptr);
  return result;
}

}  // namespace

// --- Offline-city commands ---

int CVMapControl::SendWithInt(int action, int value) {
  // The pointer is to this call's own copy of the value, so it is good only until OnCommand
  // returns.
  return m_idataengine->OnCommand(action, &value, nullptr);
}

int CVMapControl::OnRecordAdd(int id) {
  if (m_idataengine == nullptr) return 0;
  return SendWithInt(202, id);
}

int CVMapControl::OnUsrcityMsgInterval(int interval) {
  if (m_idataengine == nullptr) return 0;
  // Only an answer of exactly 1 counts as success, so the -1 of an absent engine becomes 0 here.
  return SendWithInt(215, interval) == 1 ? 1 : 0;
}

// With `batch` set the id is ignored and `value` goes out with action 213; otherwise `value` is
// ignored. The facade's answer is dropped, so 1 says only that there was a facade to send to.
int CVMapControl::OnRecordStart(int id, int batch, int value) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    SendWithInt(213, value);
  } else {
    SendWithInt(204, id);
  }
  return 1;
}

// Has the same shape as OnRecordStart, with actions 214 and 206.
int CVMapControl::OnRecordSuspend(int id, int batch, int value) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    SendWithInt(214, value);
  } else {
    SendWithInt(206, id);
  }
  return 1;
}

int CVMapControl::OnRecordReload(int id, int batch) {
  if (m_idataengine == nullptr) return 0;
  if (batch != 0) {
    // A batch reload sends just what OnRecordStart sends for a batch with value 1.
    SendWithInt(213, 1);
  } else {
    SendWithInt(205, id);
  }
  return 1;
}

// Either action must answer above 0 to count, which also turns the -1 of an absent engine into 0.
int CVMapControl::OnRecordRemove(int id, int clean) {
  if (m_idataengine == nullptr) return 0;
  // The engine's answer: a removal that removed nothing (no such record, or
  // its folder could not be reached) is no success.
  return SendWithInt(clean != 0 ? 209 : 207, id) > 0 ? 1 : 0;
}

int CVMapControl::OnRecordImport(int first, int second) {
  if (m_idataengine == nullptr) return 0;
  // The output slot carries a second input here: it points at `first`, while `second` travels as
  // the ordinary input. Both are locals of this call.
  void* out = &first;
  // A request the engine did not take (no offline part, a teardown begun)
  // is not answered as made: a caller waiting for its end would wait for
  // ever.
  return m_idataengine->OnCommand(210, &second, &out);
}

int CVMapControl::OnRecordImportRequest(int first, std::uint32_t request) {
  if (m_idataengine == nullptr) return 0;
  // As in OnRecordImport, the output slot brings in `first`; the request number takes the place of
  // the second int.
  void* out = &first;
  return m_idataengine->OnCommand(217, &request, &out);
}

int CVMapControl::OnWifilogRecordAdd(int id) {
  if (m_idataengine == nullptr) return 0;
  return SendWithInt(102, id);
}

// --- Caches ---

int CVMapControl::CleanCache(int kind) {
  if (m_idataengine == nullptr) return 0;
  switch (kind) {
    case 1: SendAll(m_idataengine, {302}); break;
    case 2: SendAll(m_idataengine, {501}); break;
    case 3: SendAll(m_idataengine, {401}); break;
    case 5: SendAll(m_idataengine, {702, 711, 707}); break;
    case 6: SendAll(m_idataengine, {801}); break;
    case 7: SendAll(m_idataengine, {661, 651}); break;
    case 8: SendAll(m_idataengine, {901}); break;
    // A kind without a case, such as 4, sends nothing and is still answered with 1.
    default: break;
  }
  return 1;
}

int CVMapControl::GetCacheSize(int kind) {
  if (m_idataengine == nullptr) return 0;
  switch (kind) {
    case 1: return SendAll(m_idataengine, {301});
    case 2: return SendAll(m_idataengine, {500});
    case 3: return SendAll(m_idataengine, {400});
    // No engine answers the first three: the heat-map size is reported.
    case 5: return SendAll(m_idataengine, {701, 710, 706, 800});
    case 6: return SendAll(m_idataengine, {800});
    // Two separate sends, because SendAll returns only its last answer and this size is the sum of
    // both.
    case 7: return SendAll(m_idataengine, {650}) + SendAll(m_idataengine, {660});
    case 8: return SendAll(m_idataengine, {900});
    default: return 0;
  }
}

// The -1 of an absent engine is ORed in like any other answer.
int CVMapControl::SaveCache() {
  if (m_idataengine == nullptr) return 0;
  int result = 0;
  for (int action : {303, 502, 405, 802, 902, 652, 662}) {
    // The call is made on every turn whatever `result` already holds, so no save is skipped; the
    // outcome is nonzero as soon as one answer was.
    result |= m_idataengine->OnCommand(action, nullptr, nullptr);
  }
  return result;
}

int CVMapControl::CloseCache() {
  if (m_idataengine == nullptr) return 0;
  m_idataengine->CloseCache();
  // The facade's CloseCache yields no result here, so 1 means only that it was called; ResumeCache
  // passes on the facade's answer.
  return 1;
}

int CVMapControl::ResumeCache() {
  if (m_idataengine == nullptr) return 0;
  return m_idataengine->ResumeCache();
}

// --- Record and directory queries ---

int CVMapControl::OnRecordGetAll(CVBundle& out) {
  if (m_idataengine == nullptr) return 0;
  int all = 0;
  _korva_vi::CVArray<CQVDCUserdatRecord> empty;
  // Starts at a local empty array, so an action that leaves the pointer alone reads as "no
  // records" below: 0 is returned and `out` stays untouched.
  _korva_vi::CVArray<CQVDCUserdatRecord>* records = &empty;
  m_idataengine->OnCommand(200, &all, OutOf(&records));
  if (records == nullptr || records->GetSize() == 0) return 0;
  CVBundleArray dataset;
  for (int i = 0; i < records->GetSize(); ++i) {
    CVBundle city;
    FillUserCity(city, (*records)[i], true);
    dataset.Add(city);
  }
  out.SetBundleArray(CVString("dataset"), dataset);
  return 1;
}

int CVMapControl::OnRecordGetAt(int id, CVBundle& out) {
  if (m_idataengine == nullptr) return 0;
  CQVDCUserdatRecord fresh;
  CQVDCUserdatRecord* record = &fresh;
  m_idataengine->OnCommand(201, &id, OutOf(&record));
  if (record == nullptr) return 0;
  FillUserCity(out, *record, false);
  return 1;
}

int CVMapControl::OnHotcityGet(CVBundle& out) {
  if (m_idataengine == nullptr) return 0;
  _korva_vi::CVArray<CQVDCDirectoryRecord> empty;
  _korva_vi::CVArray<CQVDCDirectoryRecord>* records = &empty;
  m_idataengine->OnCommand(101, nullptr, OutOf(&records));
  // Only a null list fails. An empty one still answers 1 with an empty "dataset", unlike
  // OnRecordGetAll and OnSchcityGet, which answer 0.
  if (records == nullptr) return 0;
  CVBundleArray dataset;
  for (int i = 0; i < records->GetSize(); ++i) dataset.Add(CityEntry((*records)[i], false));
  out.SetBundleArray(CVString("dataset"), dataset);
  return 1;
}

int CVMapControl::OnSchcityGet(const CVString& name, CVBundle& out) {
  if (m_idataengine == nullptr) return 0;
  CVString key = name;
  // The manager copies the matches into the caller's list.
  _korva_vi::CVArray<CQVDCDirectoryRecord> found;
  _korva_vi::CVArray<CQVDCDirectoryRecord>* records = &found;
  m_idataengine->OnCommand(100, &key, OutOf(&records));
  if (records == nullptr || records->GetSize() == 0) return 0;
  CVBundleArray dataset;
  for (int i = 0; i < records->GetSize(); ++i) {
    const CQVDCDirectoryRecord& record = (*records)[i];
    // Each entry, and each child below, costs one more facade call (action 1000) inside CityEntry.
    CVBundle entry = CityEntry(record, true);
    // Children are listed only for records of class 1 and only one level deep, since CityEntry
    // itself does not descend.
    if (record.cityClass == 1 && !record.children.empty()) {
      CVBundleArray children;
      for (const auto& child : record.children) children.Add(CityEntry(*child, true));
      entry.SetBundleArray(CVString("child"), children);
    }
    dataset.Add(entry);
  }
  out.SetBundleArray(CVString("dataset"), dataset);
  return 1;
}

// Answers null when the action sets no directory. Callers must check for that and hold the
// directory's lock while they use its records.
CQVDCDirectory* CVMapControl::Directory() {
  CQVDCDirectory* directory = nullptr;
  m_idataengine->OnCommand(109, nullptr, OutOf(&directory));
  return directory;
}

int CVMapControl::GetVMPMapCityInfo(CVBundle& bundle) {
  const CVString* type = bundle.GetString(CVString("querytype"));
  int kind = 0;
  if (type != nullptr && *type == CVString("map")) kind = 1;
  if (type != nullptr && *type == CVString("sat")) kind = 256;
  if (type != nullptr && *type == CVString("its")) kind = 16;
  // Comes before the facade check, so a missing or unknown "querytype" is reported through "rst"
  // even without a facade.
  if (kind == 0) {
    Set(bundle, "rst", -1);
    return 0;
  }
  if (m_idataengine == nullptr) return 0;
  CQVDCDirectory* directory = Directory();
  if (directory == nullptr) return 0;

  double x = m_status.centerX;
  double y = m_status.centerY;
  // The fraction is cut off: level 12.7 asks for 12.
  int level = static_cast<int>(m_status.level);
  // Both keys are needed; with only one of them the query falls back to the map centre.
  const bool listAll = bundle.ContainsKey(CVString("x")) && bundle.ContainsKey(CVString("y"));
  if (listAll) {
    x = bundle.GetDouble(CVString("x"));
    y = bundle.GetDouble(CVString("y"));
    level = 22;
  }
  // A rectangle that leaves the int range cannot be asked for.
  constexpr double kLow = std::numeric_limits<int>::min();
  constexpr double kHigh = std::numeric_limits<int>::max();
  // Written as a negated "all in range" so that NaN, which fails every comparison, is refused too.
  // An x of 2147483400 is refused because x + 500 passes 2147483647. The check must precede the
  // casts below, which are undefined for values outside int.
  if (!(x - 500 >= kLow && x + 500 <= kHigh && y - 500 >= kLow && y + 500 <= kHigh)) {
    Set(bundle, "rst", -1);
    return 1;
  }
  // A square of 1000 units around the point, the larger y passed first: (1000, 2000) gives 500,
  // 2500, 1500, 1500.
  const _korva_vi::CVRect rect(static_cast<int>(x - 500), static_cast<int>(y + 500),
                               static_cast<int>(x + 500), static_cast<int>(y - 500));

  // Holds what the answer needs by value, because the found records are pointers that are read
  // only while the lock is held.
  struct City {
    int code;
    CVString name;
    int level;
  };
  std::vector<City> cities;  // copied under the directory's lock
  int rst = -1;
  {
    _korva_vi::CVMutexGuard hold(directory->lock);
    _korva_vi::CVArray<CQVDCDirectoryRecord*> found;
    if (directory->Query(kind, level, &rect, found) != 0 && found.GetSize() > 0) {
      // "rst" stays -1 when no city was found. For "sat" and "its" it starts at 0, meaning cities
      // without the wanted content, and the loop raises it to 1 at the first that has it.
      rst = kind == 1 ? 1 : 0;
      for (int i = 0; i < found.GetSize(); ++i) {
        const CQVDCDirectoryRecord& r = *found[i];
        const bool wanted =
            kind == 1 || (kind == 16 && (r.its & 1) != 0) || (kind == 256 && r.dom != 0);
        if (!wanted) continue;
        cities.push_back({r.id, r.name, r.level});
        rst = 1;
        // Only a "map" query with a point collects every city; the others stop at the first match,
        // even when "x" and "y" were given.
        if (!(kind == 1 && listAll)) break;
      }
    }
  }
  if (kind == 1 && listAll && rst == 1) {
    CVBundleArray list;
    for (const City& city : cities) {
      CVBundle entry;
      Set(entry, "code", city.code);
      entry.SetString(CVString("name"), city.name);
      Set(entry, "level", city.level);
      list.Add(entry);
    }
    bundle.SetBundleArray(CVString("cities"), list);
  } else if (rst == 1) {
    // `cities` cannot be empty here, as "rst" becomes 1 for good only along with an added city.
    Set(bundle, "code", cities.front().code);
    bundle.SetString(CVString("name"), cities.front().name);
    if (kind == 1) Set(bundle, "level", cities.front().level);
  }
  Set(bundle, "rst", rst);
  return 1;
}

int CVMapControl::GetCityInfoByID(CVBundle& bundle) {
  if (!bundle.ContainsKey(CVString("cityid")) || m_idataengine == nullptr) return 0;
  CQVDCDirectory* directory = Directory();
  if (directory == nullptr) return 0;
  CVString name;
  int level = 0;
  int cx = 0;
  int cy = 0;
  int its = 0;
  CVBundle bound;
  {
    _korva_vi::CVMutexGuard hold(directory->lock);
    const CQVDCDirectoryRecord* r = directory->GetAt(bundle.GetInt(CVString("cityid")));
    // An unknown id leaves the caller's bundle unchanged; the guard releases the lock on this
    // return as well.
    if (r == nullptr) return 0;
    Set(bound, "l", r->bound.left);
    Set(bound, "r", r->bound.right);
    Set(bound, "t", r->bound.top);
    Set(bound, "b", r->bound.bottom);
    name = r->name;
    level = r->level;
    cx = r->centerX;
    cy = r->centerY;
    // Only the lowest bit counts, the same one the "its" query tests: 3 gives 1, 2 gives 0.
    its = r->its & 1;
  }
  // The caller's bundle is filled from the copies, after the directory's lock has been released.
  bundle.SetString(CVString("name"), name);
  Set(bundle, "level", level);
  Set(bundle, "cx", cx);
  Set(bundle, "cy", cy);
  bundle.SetBundle(CVString("bound"), bound);
  Set(bundle, "its", its);
  return 1;
}

}  // namespace _korva_framework
