/*
 * Routes map data queries and numbered actions to one engine per data kind, held in a slot array.
 * Init keeps the folders and limits, creates the engines through the component server and tries to
 * start three of them; the others start on first use. On the common path, Guard applies a pending
 * buffer release and has CheckQVDEBase initialise the engine before the query goes to the slot of
 * its type. The engines are handed the facade's one decode buffer and one configuration object, so
 * both must outlive the slots. Type 257 has no slot: the satellite and map engines serve it
 * together.
 */
#include "engine/data/CQVDEQuery.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "engine/base/CVBundle.h"
#include "engine/config/CQVDCPhone.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/satellite/CQVDEDataDOM.h"
#include "engine/data/heatmap/CQVDEDataHEM.h"
#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/system/CVComServer.h"
#include "engine/system/CVFile.h"

namespace _korva_vi {

CQVDEQuery* CQVDEQuery::m_DataEngine = nullptr;
std::atomic<bool> CQVDEQuery::s_bIntanceOK{false};

namespace {

// The folder above `folder` (which ends in '/'), with its trailing slash;
// empty when there is none.
CVString FolderAbove(const CVString& folder) {
  // Skips trailing slashes, then the last name, and keeps the slash before it: "/a/b/" stops at
  // index 2 and gives "/a/". For "/a/" the scan reaches index 0 and the result is empty, so the
  // root is not returned. An empty input starts at -1 and also gives empty.
  int end = folder.GetLength() - 1;
  while (end > 0 && folder.GetAt(end) == '/') --end;
  while (end > 0 && folder.GetAt(end) != '/') --end;
  return end > 0 ? folder.Left(end + 1) : CVString();
}

// A copy across volumes that was killed halfway (the process ended in it)
// leaves its partial copy beside its target: nothing else ever removes or
// counts it, so each start clears the folders the engine writes into. The
// offline folder's parent is where the Wi-Fi list is moved up to.
void RemovePartialCopies(const CVString& cfgRoot, const CVString& styleRoot,
                         const CVString& indoorRoot, const CVString& offlineRoot,
                         const CVString& tmpRoot) {
  const CVString folders[] = {cfgRoot, styleRoot, indoorRoot, offlineRoot, FolderAbove(offlineRoot),
                              tmpRoot};
  // Two roots may name the same folder, so each entry is compared with those before it and a
  // folder is cleared once. Starting `seen` from IsEmpty also drops the empty string FolderAbove
  // may give.
  for (int i = 0; i < static_cast<int>(std::size(folders)); ++i) {
    bool seen = folders[i].IsEmpty();
    for (int j = 0; j < i && !seen; ++j) seen = folders[j] == folders[i];
    if (!seen) CVFile::RemovePartialCopies(folders[i]);
  }
}

using _korva_framework::V_E_NOINTERFACE;
using _korva_framework::V_S_OK;
using _korva_framework::VHRESULT;

// Selects which of Init's limits an engine receives. The heat map and mist kinds share the
// satellite limit; the indoor and further kinds share the map limit.
enum class Limit { map, traffic, satellite };

// Every data kind the facade knows: its query type, slot, engine interface
// name, the numbers its engine's Init gets, and how an engine of it is made
// (none: this build has no engine of that kind, the slot stays empty).
struct EngineKind {
  int type;
  CQVDEQuery::Slot slot;
  // Null means the kind cannot be made by name: MakerOf finds no constructor for it and the
  // factory passes it over.
  const char* interfaceName;
  bool squared;  // first two numbers n² (else 0 and 1)
  int third;
  Limit limit;
  IVQVDBaseInterface* (*make)();
};

IVQVDBaseInterface* MakeMap() { return CQVDEDataMap::Create(); }
IVQVDBaseInterface* MakeSatellite() { return CQVDEDataDOM::Create(); }
IVQVDBaseInterface* MakeHeatMap() { return CQVDEDataHEM::Create(); }

constexpr EngineKind kEngineKinds[] = {
    {QVDE_QUERY_MAP, CQVDEQuery::kMap, CQVDEDataMap::kInterfaceName, true, 30, Limit::map,
     &MakeMap},
    {QVDE_QUERY_TRAFFIC, CQVDEQuery::kTraffic, "korva_map_qvde_its_engine", false, 2,
     Limit::traffic, nullptr},
    {QVDE_QUERY_SATELLITE, CQVDEQuery::kSatellite, CQVDEDataDOM::kInterfaceName, false, 2,
     Limit::satellite, &MakeSatellite},
    {QVDE_QUERY_INDOOR, CQVDEQuery::kIndoor, "korva_map_qvde_idr_engine", true, 2, Limit::map,
     nullptr},
    {QVDE_QUERY_HEATMAP, CQVDEQuery::kHeatMap, CQVDEDataHEM::kInterfaceName, false, 2,
     Limit::satellite, &MakeHeatMap},
    {QVDE_QUERY_MIST, CQVDEQuery::kMist, nullptr, false, 2, Limit::satellite, nullptr},
    {QVDE_QUERY_FURTHER, CQVDEQuery::kFurther, nullptr, true, 2, Limit::map, nullptr},
};

// The order in which OnCreate makes engines.
constexpr int kCreationOrder[] = {QVDE_QUERY_MAP, QVDE_QUERY_SATELLITE, QVDE_QUERY_HEATMAP,
                                  QVDE_QUERY_TRAFFIC, QVDE_QUERY_INDOOR};
// The order in which OnDestory releases slots.
constexpr CQVDEQuery::Slot kReleaseOrder[] = {
    CQVDEQuery::kMap,     CQVDEQuery::kFurther, CQVDEQuery::kIndoor, CQVDEQuery::kSatellite,
    CQVDEQuery::kHeatMap, CQVDEQuery::kMist,    CQVDEQuery::kTraffic};

// A function-local static is built on first use, so a Register call that runs during another
// unit's static initialisation still finds a working lock. Makers() relies on the same rule.
std::mutex& MakersLock() {
  static std::mutex lock;
  return lock;
}

// Constructors registered by interface name; guarded by MakersLock().
std::map<std::string, IVQVDEBaseFactory::Maker>& Makers() {
  static std::map<std::string, IVQVDEBaseFactory::Maker> makers;
  return makers;
}

// The constructor of a kind: built in, or registered under its name.
IVQVDEBaseFactory::Maker MakerOf(const EngineKind& kind) {
  // A built-in constructor wins over a registered one, so registering under the map's, satellite's
  // or heat map's name does not change which engine is made.
  if (kind.make != nullptr) return kind.make;
  if (kind.interfaceName == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(MakersLock());
  const auto it = Makers().find(kind.interfaceName);
  return it != Makers().end() ? it->second : nullptr;
}

// Type 257 and unknown numbers have no row and give null; callers turn that into "no engine".
const EngineKind* KindOf(int type) {
  for (const EngineKind& kind : kEngineKinds) {
    if (kind.type == type) return &kind;
  }
  return nullptr;
}

bool In(int action, int first, int last) { return action >= first && action <= last; }

}  // namespace

// ---- factories and life

VHRESULT IVMapDataengineFactory::CreateInstance(const CVString& iid, void** out) {
  // GetInstance hands out the singleton without a reference; the QueryInterface call below adds
  // the caller's one, which the caller must give back with Release.
  if (out == nullptr || iid.Compare(kMapDataEngineInterface) != 0) return V_E_NOINTERFACE;
  CQVDEQuery* facade = CQVDEQuery::GetInstance();
  if (facade == nullptr) return V_E_NOINTERFACE;
  facade->QueryInterface(iid, out);
  return V_S_OK;
}

// Finds the row by interface name, makes a new engine on each call and returns it through its own
// QueryInterface. The lock on the registered makers is already dropped when `make` runs, so a
// constructor may itself call Register without deadlock.
VHRESULT IVQVDEBaseFactory::CreateInstance(const CVString& iid, void** out) {
  if (out == nullptr) return V_E_NOINTERFACE;
  for (const EngineKind& kind : kEngineKinds) {
    if (kind.interfaceName == nullptr || iid.Compare(kind.interfaceName) != 0) continue;
    const IVQVDEBaseFactory::Maker make = MakerOf(kind);
    if (make == nullptr) return V_E_NOINTERFACE;
    IVQVDBaseInterface* engine = make();
    if (engine == nullptr) return V_E_NOINTERFACE;
    const VHRESULT result = engine->QueryInterface(iid, out);
    if (result != V_S_OK) engine->Release();
    return result;
  }
  return V_E_NOINTERFACE;
}

int IVQVDEBaseFactory::Register(const char* interfaceName, Maker make) {
  if (interfaceName == nullptr || *interfaceName == '\0') return 0;
  std::lock_guard<std::mutex> hold(MakersLock());
  // A null maker removes the entry, after which OnCreate skips that kind instead of failing.
  // Engines that already exist are not touched.
  if (make == nullptr) {
    Makers().erase(interfaceName);
  } else {
    Makers()[interfaceName] = make;
  }
  return 1;
}

CQVDEQuery* CQVDEQuery::GetInstance() {
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  if (m_DataEngine == nullptr) m_DataEngine = new CQVDEQuery();
  return m_DataEngine;
}

CQVDEQuery::~CQVDEQuery() {
  // Lowered before the engines go, so IsInstanceOK stops answering true before the slots are
  // emptied.
  s_bIntanceOK = false;
  OnDestory();
}

VHRESULT CQVDEQuery::QueryInterface(const CVString& iid, void** out) {
  if (out == nullptr || iid.Compare(kMapDataEngineInterface) != 0) return V_E_NOINTERFACE;
  AddRef();
  *out = static_cast<IVMapDataengineInterface*>(this);
  return V_S_OK;
}

int CQVDEQuery::AddRef() { return ++m_nRefCount; }

int CQVDEQuery::Release() {
  // The count is kept in a local because the object may be gone by the return. Clearing the static
  // pointer before the delete lets the next GetInstance make a new facade rather than return a
  // dead one.
  const int count = --m_nRefCount;
  if (count == 0) {
    if (m_DataEngine == this) m_DataEngine = nullptr;
    delete this;
  }
  return count;
}

int CQVDEQuery::OnCreate() {
  // The factory must be registered before the loop, since ComCreateInstance below looks it up by
  // this name.
  _korva_framework::CVComServer::ComRegist(CVString(kKindEngineFactoryName),
                                           &IVQVDEBaseFactory::CreateInstance);
  for (int type : kCreationOrder) {
    const EngineKind* kind = KindOf(type);
    // Traffic and indoor are passed over here unless their library has registered a constructor by
    // now; a later registration takes effect only at the next Init.
    if (kind == nullptr || MakerOf(*kind) == nullptr) continue;  // not in this build
    void* out = nullptr;
    const VHRESULT result = _korva_framework::CVComServer::ComCreateInstance(
        CVString(kKindEngineFactoryName), CVString(kind->interfaceName), &out);
    if (result != V_S_OK || out == nullptr) {
      // One kind that has a constructor but cannot be made fails the whole creation. The engines
      // made so far are released, so no half-filled slot array remains.
      OnDestory();
      return result != V_S_OK ? result : V_E_NOINTERFACE;
    }
    m_slots[kind->slot] = static_cast<IVQVDBaseInterface*>(out);
  }
  return V_S_OK;
}

void CQVDEQuery::OnDestory() {
  for (Slot slot : kReleaseOrder) {
    if (m_slots[slot] != nullptr && m_slots[slot]->Release() == 0) m_slots[slot] = nullptr;
    m_slots[slot] = nullptr;
  }
  // The configuration and the buffer go after the engines, because InitQVDEBase gave the engines
  // raw pointers to both.
  m_cfg.reset();
  m_buffer.reset();
}

int CQVDEQuery::Init(const CVString& cfgRoot, const CVString& styleRoot, const CVString& indoorRoot,
                     const CVString& offlineRoot, const CVString& tmpRoot,
                     const CVString& tmpPastRoot, const CVString& importRoot, _VSize viewSize,
                     int screenType, int mapLimit, int satelliteLimit, int trafficLimit,
                     int fourthLimit) {
  // Checked before anything is released, so a call with bad arguments leaves a running facade as
  // it was. tmpPastRoot is not checked and may be empty.
  if (cfgRoot.IsEmpty() || styleRoot.IsEmpty() || indoorRoot.IsEmpty() || offlineRoot.IsEmpty() ||
      tmpRoot.IsEmpty() || importRoot.IsEmpty() || viewSize.cx < 1 || viewSize.cy < 1) {
    return 0;
  }
  // Makes a repeated Init start afresh: old engines are gone before the folders are cleaned and
  // before OnCreate fills the slots again.
  DataRelease();
  RemovePartialCopies(cfgRoot, styleRoot, indoorRoot, offlineRoot, tmpRoot);
  if (OnCreate() != V_S_OK) return 0;
  CQVDCPhone::SetScreenType(screenType);
  m_buffer = std::make_unique<CQVDBBuffer>();
  m_cfg = std::make_unique<CQVDEDataCfg>();
  // The short-circuit means the configuration is not initialised when the buffer fails. Either
  // failure drops the engines as well, leaving the facade as after DataRelease.
  if (m_buffer->Init(kBufferSize) == 0 ||
      m_cfg->Init(cfgRoot, styleRoot, indoorRoot, offlineRoot, tmpRoot) == 0) {
    DataRelease();
    return 0;
  }
  // The parameters must be stored before the CheckQVDEBase calls below, because InitQVDEBase reads
  // its folders, view size and limits from here, also for engines first started much later.
  m_params.cfgRoot = cfgRoot;
  m_params.styleRoot = styleRoot;
  m_params.indoorRoot = indoorRoot;
  m_params.offlineRoot = offlineRoot;
  m_params.tmpRoot = tmpRoot;
  m_params.tmpPastRoot = tmpPastRoot;
  m_params.importRoot = importRoot;
  m_params.viewSize = viewSize;
  m_params.screenType = screenType;
  m_params.mapLimit = mapLimit;
  m_params.satelliteLimit = satelliteLimit;
  m_params.trafficLimit = trafficLimit;
  m_params.fourthLimit = fourthLimit;
  // An engine registered in place of the built-in one has no version missions.
  if (auto* map = dynamic_cast<CQVDEDataMap*>(m_slots[kMap])) map->CheckMapMission(m_cfg.get());
  // Eager start of the map, heat-map and traffic engines; their results
  // are not checked (a failed engine is tried again by its next query).
  CheckQVDEBase(QVDE_QUERY_MAP);
  CheckQVDEBase(QVDE_QUERY_HEATMAP);
  CheckQVDEBase(QVDE_QUERY_TRAFFIC);
  // Set last, so IsInstanceOK turns true only once the slots, configuration and parameters are in
  // place.
  s_bIntanceOK = true;
  return 1;
}

int CQVDEQuery::DataRelease() {
  s_bIntanceOK = false;
  OnDestory();
  // A release asked for earlier concerned the buffer just destroyed; clearing the mark keeps it
  // from emptying the next Init's buffer.
  m_releasePending = false;
  return 1;
}

// ---- engines

IVQVDBaseInterface* CQVDEQuery::GetQVDBase(int type) {
  const EngineKind* kind = KindOf(type);
  return kind != nullptr ? m_slots[kind->slot] : nullptr;
}

// Works out the numbers for an engine's Init from the view size and the kind's row. For a 1080 x
// 1920 view the halves are 4 * 2 + 4 = 12 and 7 * 2 + 4 = 18, so n is 18. The map engine then gets
// 324, 324, 30 and the map limit; the satellite engine gets 0, 1, 2 and the satellite limit.
int CQVDEQuery::InitQVDEBase(int type) {
  const EngineKind* kind = KindOf(type);
  if (kind == nullptr || m_slots[kind->slot] == nullptr) return 0;
  // Arithmetic shifts: the integer halves round toward negative infinity.
  const int n = std::max((m_params.viewSize.cx >> 8) * 2 + 4, (m_params.viewSize.cy >> 8) * 2 + 4);
  const int first = kind->squared ? n * n : 0;
  const int second = kind->squared ? n * n : 1;
  const int limit = kind->limit == Limit::map       ? m_params.mapLimit
                    : kind->limit == Limit::traffic ? m_params.trafficLimit
                                                    : m_params.satelliteLimit;
  return m_slots[kind->slot]->Init(m_params.cfgRoot, m_params.offlineRoot, m_params.tmpRoot,
                                   m_params.tmpPastRoot, m_cfg.get(), m_buffer.get(), first, second,
                                   kind->third, 2000, limit) != 0
             ? 1
             : 0;
}

int CQVDEQuery::CheckQVDEBase(int type) {
  if (type == QVDE_QUERY_SATELLITE_ROADS) {
    // Both results are taken before they are combined, so the satellite engine is started even
    // when the map engine fails.
    const int map = CheckQVDEBase(QVDE_QUERY_MAP);
    const int satellite = CheckQVDEBase(QVDE_QUERY_SATELLITE);
    return map != 0 && satellite != 0 ? 1 : 0;
  }
  IVQVDBaseInterface* engine = GetQVDBase(type);
  if (engine == nullptr) return 0;
  // An engine that failed earlier is initialised again on each call until it succeeds; one that is
  // ready costs only the IsInitOK call.
  return engine->IsInitOK() != 0 || InitQVDEBase(type) != 0 ? 1 : 0;
}

// The static cast holds because MakerOf prefers the built-in constructor, so the map slot contains
// a CQVDEDataMap or null.
CQVDEDataMap* CQVDEQuery::MapEngine() { return static_cast<CQVDEDataMap*>(m_slots[kMap]); }

// May run while a query is decoding into the shared buffer, so the buffer is only marked here and
// ApplyPendingRelease empties it later.
void CQVDEQuery::ReleaseCacheData() {
  if (m_slots[kMap] != nullptr) m_slots[kMap]->ReleaseCacheData();
  m_releasePending = true;
}

void CQVDEQuery::ApplyPendingRelease() {
  // The exchange reads and clears the mark in one step, so one request leads to one release, and a
  // request arriving just afterwards is kept for the next query.
  if (m_releasePending.exchange(false) && m_buffer) m_buffer->Release();
}

// A rejected view returns before the pending release is applied, so the mark waits for the next
// valid query. An unknown type passes the first test but fails in CheckQVDEBase, which finds no
// slot for it.
bool CQVDEQuery::Guard(int type, tagQuadrangle* view) {
  if (type == QVDE_QUERY_NONE || view == nullptr || view->GetBoundRect().IsRectEmpty()) {
    return false;
  }
  ApplyPendingRelease();
  return CheckQVDEBase(type) == 1;
}

// ---- queries

int CQVDEQuery::GetIDSet(int type, std::uint16_t level, tagQuadrangle* view, CVArray<CQVDBID>& ids,
                         int request, CVBundle* bundle, unsigned expand, CVRect* /*ignored*/) {
  if (!Guard(type, view)) return 0;
  switch (type) {
    case QVDE_QUERY_MAP: {
      // The map engine sees only the expand value; the caller's bundle is not passed on.
      CVBundle fresh;
      fresh.SetInt(CVString("param_Expand"), static_cast<int>(expand));
      return m_slots[kMap]->GetIDSet(level, view, ids, request, &fresh);
    }
    case QVDE_QUERY_TRAFFIC:
    case QVDE_QUERY_INDOOR: return GetQVDBase(type)->GetIDSet(level, view, ids, request, bundle);
    case QVDE_QUERY_SATELLITE_ROADS: {
      // Guard has checked both engines for this type. Satellite keys go into `ids` first, and map
      // keys are gathered apart and appended. If the map engine answers 0 the satellite answer
      // stands alone; if it succeeds the result is 1 whatever the satellite engine said.
      const int satellite = m_slots[kSatellite]->GetIDSet(level, view, ids, request, nullptr);
      CVArray<CQVDBID> map;
      if (m_slots[kMap]->GetIDSet(level, view, map, request, nullptr) == 0) return satellite;
      for (int i = 0; i < map.GetSize(); ++i) ids.Add(map[i]);
      return 1;
    }
    default: return GetQVDBase(type)->GetIDSet(level, view, ids, request, nullptr);
  }
}

int CQVDEQuery::GetIDSet(int type, std::uint16_t level, tagQuadrangle* view,
                         const CVString& buildingId, CVArray<CQVDBID>& ids, int flag) {
  if (type != QVDE_QUERY_INDOOR || m_slots[kIndoor] == nullptr) return 0;
  return m_slots[kIndoor]->GetIDSet(level, view, buildingId, ids, flag);
}

int CQVDEQuery::IsExisted(int type, const CVArray<CQVDBID>& ids) {
  if (type != QVDE_QUERY_MAP && type != QVDE_QUERY_INDOOR && type != QVDE_QUERY_FURTHER) return 0;
  // There is no view to test, so Guard cannot be used; its two remaining steps are repeated here
  // in the same order.
  ApplyPendingRelease();
  if (CheckQVDEBase(type) != 1) return 0;
  return GetQVDBase(type)->IsExisted(ids);
}

int CQVDEQuery::GetIDThumb(int type, std::uint16_t level, tagQuadrangle* view,
                           CVArray<CQVDBID>& ids, int flag) {
  if (type != QVDE_QUERY_MAP || !Guard(type, view)) return 0;
  return m_slots[kMap]->GetIDThumb(level, view, ids, flag);
}

int CQVDEQuery::GetIDTab(int type, std::uint16_t level, tagQuadrangle* view,
                         const CVArray<CQVDBID>& ids, CVArray<CQVDBID>& tab, CVBundle* /*bundle*/) {
  if (type == QVDE_QUERY_INDOOR || !Guard(type, view)) return 0;
  if (type != QVDE_QUERY_SATELLITE_ROADS) {
    return GetQVDBase(type)->GetIDTab(level, view, ids, tab, nullptr);
  }
  // The output is emptied before the empty-input return, so old entries do not survive a call
  // without keys.
  tab.SetSize(0, 500);
  if (ids.GetSize() == 0) return 1;
  CVArray<CQVDBID> satelliteKeys, satelliteTab;
  for (int i = 0; i < ids.GetSize(); ++i) {
    // Only satellite keys are passed on: of 6 satellite and 4 map keys, the engine is given the 6.
    // With none left it is still asked, and its answer is returned.
    if (ids.GetAt(i).kind == QVDE_QUERY_SATELLITE) satelliteKeys.Add(ids.GetAt(i));
  }
  const int answer =
      m_slots[kSatellite]->GetIDTab(level, view, satelliteKeys, satelliteTab, nullptr);
  tab.Append(satelliteTab);
  return answer;
}

CQVDBEntiySet* CQVDEQuery::GetBacks(int type, CQVDBID* keys, int count, CVBundle* /*ignored*/) {
  if (type == QVDE_QUERY_NONE || keys == nullptr || count < 1) return nullptr;
  ApplyPendingRelease();
  if (CheckQVDEBase(type) != 1) return nullptr;
  CQVDBEntiySet* set = nullptr;
  if (type == QVDE_QUERY_SATELLITE_ROADS) {
    // The first key decides for the whole batch. GetIDSet for this type returns satellite and map
    // keys in one array, so a caller must split them by kind before asking here.
    if (keys[0].kind == QVDE_QUERY_SATELLITE) {
      return m_slots[kSatellite]->GetBacks(keys, count, set) != 0 ? set : nullptr;
    }
    if (keys[0].kind == QVDE_QUERY_MAP) {
      return MapEngine()->GetRoads(keys, count, set) != 0 ? set : nullptr;
    }
    return nullptr;
  }
  return GetQVDBase(type)->GetBacks(keys, count, set) != 0 ? set : nullptr;
}

CQVDBEntiySet* CQVDEQuery::GetLable(int type, std::uint16_t level, tagQuadrangle* view,
                                    int labelType, CVBundle* bundle) {
  if (labelType == -1 || !Guard(type, view)) return nullptr;
  CQVDBEntiySet* set = nullptr;
  if (type == QVDE_QUERY_MAP || type == QVDE_QUERY_SATELLITE_ROADS) {
    if (type == QVDE_QUERY_SATELLITE_ROADS && labelType == QVDE_LABEL_ALL) return nullptr;
    CQVDEDataMap* map = MapEngine();
    CVArray<CQVDBID> keys;
    // Labels are looked up by key, so the view is first turned into keys; a view without keys ends
    // here.
    if (map->GetIDSet(level, view, keys, 0, nullptr) == 0 || keys.GetSize() == 0) return nullptr;
    // Stays 0 for a label type that none of the branches takes, which gives null.
    int answer = 0;
    if (labelType == QVDE_LABEL_ALL) {
      answer = map->GetLable(keys.GetData(), keys.GetSize(), set);
    } else if (labelType == QVDE_LABEL_POINTS) {
      answer = map->GetLBPoi(keys.GetData(), keys.GetSize(), set);
    } else if (labelType == QVDE_LABEL_ROADS) {
      answer = map->GetLBArc(keys.GetData(), keys.GetSize(), set);
    }
    return answer != 0 ? set : nullptr;
  }
  if (type == QVDE_QUERY_INDOOR && labelType == QVDE_LABEL_ALL) {
    CVArray<CQVDBID> keys;
    IVQVDBaseInterface* indoor = m_slots[kIndoor];
    if (indoor->GetIDSet(level, view, keys, 0, bundle) == 0 || keys.GetSize() == 0) return nullptr;
    return indoor->GetLable(keys.GetData(), keys.GetSize(), set) != 0 ? set : nullptr;
  }
  if (type == QVDE_QUERY_TRAFFIC && labelType == QVDE_LABEL_TRAFFIC_EVENTS) {
    // One key spanning the view: the engine picks the events inside it.
    CQVDBID key;
    key.kind = QVDE_QUERY_TRAFFIC;
    key.level = static_cast<std::uint8_t>(level);
    key.requestLevel = static_cast<std::uint8_t>(level);
    key.bound = view->GetBoundRect();
    return m_slots[kTraffic]->GetLable(&key, 1, set) != 0 ? set : nullptr;
  }
  return nullptr;
}

// ---- actions and caches

int CQVDEQuery::OnCommand(int action, void* in, void** out) {
  // Checks the engine first, so an action can be what initialises it. A missing or failing engine
  // gives -1, the same answer as an action nobody takes.
  auto routed = [&](int type) {
    if (CheckQVDEBase(type) != 1) return -1;
    return GetQVDBase(type)->OnCommand(static_cast<EQVDBAction>(action), in, out);
  };
  if (action == 100 || action == 101 || action == 108 || In(action, 200, 212) ||
      In(action, 215, 217) || action == 1000 || In(action, 300, 303)) {
    return routed(QVDE_QUERY_MAP);
  }
  // These actions concern both engines. Traffic goes first and the map is asked even if traffic
  // fails; both get the same `out`, so what the map writes there comes last.
  if (action == 102 || action == 213 || action == 214) {
    routed(QVDE_QUERY_TRAFFIC);  // its answer is dropped
    return routed(QVDE_QUERY_MAP);
  }
  // Handled by the configuration owner without starting an engine; -1 before Init has made it.
  if (In(action, 103, 107) || In(action, 109, 111) || In(action, 115, 118)) {
    return m_cfg ? m_cfg->OnCommand(action, in, out) : -1;
  }
  if (In(action, 400, 402) || action == 404 || action == 405) return routed(QVDE_QUERY_TRAFFIC);
  if (In(action, 500, 502)) return routed(QVDE_QUERY_SATELLITE);
  if (In(action, 642, 644) || In(action, 650, 652) || In(action, 660, 663)) {
    return routed(QVDE_QUERY_INDOOR);
  }
  if (In(action, 800, 803)) return routed(QVDE_QUERY_HEATMAP);
  if (In(action, 900, 903)) return routed(QVDE_QUERY_MIST);
  if (In(action, 1100, 1102)) return routed(QVDE_QUERY_FURTHER);
  // Gaps in the ranges end here: 403, for instance, lies between 402 and 404 and is taken by no
  // branch.
  return -1;
}

// Passes over engines that were never initialised. The answers are joined with OR, so the result
// is nonzero as soon as one engine gives a nonzero answer.
int CQVDEQuery::CloseCache() {
  int answer = 0;
  for (Slot slot : {kTraffic, kMap, kSatellite, kFurther}) {
    if (m_slots[slot] != nullptr && m_slots[slot]->IsInitOK() != 0) {
      answer |= m_slots[slot]->CloseCache();
    }
  }
  return answer;
}

int CQVDEQuery::ResumeCache() {
  int answer = 0;
  for (Slot slot : {kTraffic, kSatellite, kMap, kFurther}) {
    if (m_slots[slot] != nullptr) answer |= m_slots[slot]->OpenCache();
  }
  return answer;
}

}  // namespace _korva_vi
