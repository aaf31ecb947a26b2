// The data-engine facade: its guard, the start-up numbers of the map
// engine, the action routing table and the fixed answers, with a recording
// engine put in through the engine factory's component name; then the main
// road through the facade with the real vector map engine and the served
// world.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/data/tests/image_world.h"
#include "engine/data/tests/served_world.h"
#include "engine/system/CVComServer.h"

namespace {

using _korva_framework::VHRESULT;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEQuery;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::tagQuadrangle;
using data_test::Quad;
namespace dg = korva::datagen;

// An engine of any kind that records what reaches it; its keys carry the
// kind of its query type.
class RecordingEngine final : public _korva_vi::IVQVDBaseInterface {
 public:
  // Holds plain pointers and no references. An entry goes when its engine's count reaches zero, so
  // a missing entry shows that the engine was deleted.
  static std::map<std::string, RecordingEngine*> made;  // by interface name
  // Seven values once Init has run: the five numbers in order, then 1 or 0 for a configuration and
  // a buffer being given. Empty means Init was not called.
  std::vector<int> init;
  std::vector<int> actions;
  std::vector<std::uint32_t> tabKinds;  // kinds of the keys GetIDTab was given
  // One counter for GetIDSet, GetIDTab and GetBacks together, so a test either resets it or
  // compares it with an earlier reading.
  int queries = 0;

  RecordingEngine(const CVString& iid, std::uint32_t kind) : m_name(iid), m_kind(kind) {}

  // Answers only to the name it was built with and takes a reference for the caller; on a refusal
  // *out stays untouched.
  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || iid.Compare(m_name) != 0) return _korva_framework::V_E_NOINTERFACE;
    AddRef();
    *out = static_cast<IVQVDBaseInterface*>(this);
    return _korva_framework::V_S_OK;
  }
  // The entry in made is erased before the delete, so no test can find a dead engine there. The
  // count is returned from a local because the member is gone by then.
  int Release() override {
    const int n = --m_nRefCount;
    if (n == 0) {
      for (auto it = made.begin(); it != made.end(); ++it) {
        // Matched by pointer and not by name: a newer engine recorded under the same name must
        // keep its entry.
        if (it->second == this) {
          made.erase(it);
          break;
        }
      }
      delete this;
    }
    return n;
  }
  int AddRef() override { return ++m_nRefCount; }
  int Init(const CVString&, const CVString&, const CVString&, const CVString&,
           _korva_vi::CQVDEDataCfg* cfg, _korva_vi::CQVDBBuffer* buffer, int a, int b, int c, int d,
           int e) override {
    init = {a, b, c, d, e, cfg != nullptr, buffer != nullptr};
    m_bInitOK = 1;
    return 1;
  }
  // Adds exactly one key of this engine's kind, so the size and order of a joined answer show
  // which engines were asked and in what order. The using line below keeps the base's other
  // overloads visible, which this override would otherwise hide.
  int GetIDSet(std::uint16_t, tagQuadrangle*, CVArray<CQVDBID>& ids, int,
               _korva_vi::CVBundle*) override {
    ++queries;
    CQVDBID key;
    key.kind = m_kind;
    ids.Add(key);
    return 1;
  }
  using IVQVDBaseInterface::GetIDSet;
  int GetIDTab(std::uint16_t, tagQuadrangle*, const CVArray<CQVDBID>& ids, CVArray<CQVDBID>&,
               _korva_vi::CVBundle*) override {
    ++queries;
    for (int i = 0; i < ids.GetSize(); ++i) tabKinds.push_back(ids.GetAt(i).kind);
    return 1;
  }
  // Leaves the set untouched and answers 0, so a call that arrives shows only in the counter.
  int GetBacks(CQVDBID*, int, CQVDBEntiySet*&) override {
    ++queries;
    return 0;
  }
  int OnCommand(_korva_vi::EQVDBAction action, void*, void**) override {
    // The 7 returned next differs from the -1 the facade gives for an action with no engine, so
    // the answer alone tells the two apart.
    actions.push_back(static_cast<int>(action));
    return 7;
  }
  int DataRelease() override {
    m_bInitOK = 0;
    return 1;
  }

 private:
  // Private, so that an engine can end only through Release, which also clears its entry in made.
  ~RecordingEngine() = default;
  CVString m_name;
  std::uint32_t m_kind;
};
std::map<std::string, RecordingEngine*> RecordingEngine::made;

constexpr const char* kMapName = "korva_map_qvde_map_engine";
constexpr const char* kDomName = "korva_map_qvde_dom_engine";
constexpr const char* kHemName = "korva_map_qvde_hem_engine";
constexpr const char* kTrafficEngine = "korva_map_qvde_its_engine";

// A traffic engine as a library above engine/data registers it.
_korva_vi::IVQVDBaseInterface* MakeTraffic() {
  // No reference is taken here, unlike in MakeRecording, where QueryInterface takes one for the
  // caller.
  auto* engine = new RecordingEngine(CVString(kTrafficEngine), 16);
  RecordingEngine::made[kTrafficEngine] = engine;
  return engine;
}

RecordingEngine* MadeTraffic() {
  // Uses find because operator[] would insert a null entry for a name that was never made.
  const auto it = RecordingEngine::made.find(kTrafficEngine);
  return it != RecordingEngine::made.end() ? it->second : nullptr;
}

VHRESULT MakeRecording(const CVString& iid, void** out) {
  const std::string name = data_test::Narrow(iid);
  // The kind follows the component name: 1 for the map, 256 for the satellite engine, and
  // 0x1000001 for any other name, the heat map's included.
  const std::uint32_t kind = name == kMapName ? 1 : name == kDomName ? 256 : 0x1000001;
  auto* engine = new RecordingEngine(iid, kind);
  const VHRESULT r = engine->QueryInterface(iid, out);
  if (r != _korva_framework::V_S_OK) {
    // Release deletes only when the count comes down to exactly zero, so a new engine that nobody
    // holds is first raised to one and then dropped.
    engine->AddRef();
    engine->Release();
    return r;
  }
  RecordingEngine::made[name] = engine;
  return r;
}

// Adds the facade helpers to either world. The roots are reached through this-> because the base
// depends on the template parameter and its members are not looked up otherwise.
template <class World>
class FacadeOn : public World {
 protected:
  // The factory hands out an interface pointer as void*, so it is cast back to that interface
  // first and only then down to the class; a direct cast would skip any pointer adjustment. The
  // caller owns the reference and ends with Release.
  CQVDEQuery* Facade() {
    void* out = nullptr;
    EXPECT_EQ(_korva_vi::IVMapDataengineFactory::CreateInstance(
                  CVString(_korva_vi::kMapDataEngineInterface), &out),
              0);
    return static_cast<CQVDEQuery*>(static_cast<_korva_vi::IVMapDataengineInterface*>(out));
  }
  // The numbers at the end come back in the engines' init records: 20971520 at the map engine,
  // 5242880 at the traffic engine, 52428800 at the satellite and heat map engines.
  int Init(CQVDEQuery* facade, _korva_vi::_VSize size) {
    const std::string root = (this->m_dir / "data").string() + "/";
    auto str = [](const std::string& t) { return CVString(t.c_str()); };
    return facade->Init(str(this->m_cfgRoot), str(root + "sty/"), str(root + "idr/"),
                        str(this->m_offlineRoot), str(this->m_tmpRoot), str(""),
                        str(root + "import/"), size, 2, 20971520, 52428800, 5242880, 52428800);
  }
};
using DataFacade = FacadeOn<data_test::ServedWorld>;
using ImageFacade = FacadeOn<data_test::ImageWorld>;

// One facade is taken through its whole life, and the steps depend on their order: the counters,
// the key arrays and the satellite engine's late start carry over from one block to the next.
TEST_F(DataFacade, TheMapEngineStartsWithTheViewsNumbersAndActionsRouteByTheTable) {
  // Has to come before Init, after which the recording engines are expected in made.
  _korva_framework::CVComServer::ComRegist(CVString(_korva_vi::kKindEngineFactoryName),
                                           &MakeRecording);
  CQVDEQuery* facade = Facade();
  ASSERT_NE(facade, nullptr);
  // Creating a facade is not enough; the static answer turns true with a successful Init and false
  // again with DataRelease.
  EXPECT_FALSE(CQVDEQuery::IsInstanceOK());
  tagQuadrangle view = Quad(View(2, 2));
  CVArray<CQVDBID> ids;
  EXPECT_EQ(facade->GetIDSet(1, 16, &view, ids, 0, nullptr, 0, nullptr), 0) << "no engine yet";
  EXPECT_EQ(facade->OnCommand(300, nullptr, nullptr), -1);

  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  EXPECT_TRUE(CQVDEQuery::IsInstanceOK());
  // operator[] gives null for an engine that was not made, which the assertions below catch.
  RecordingEngine* engine = RecordingEngine::made[kMapName];
  RecordingEngine* dom = RecordingEngine::made[kDomName];
  RecordingEngine* hem = RecordingEngine::made[kHemName];
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(dom, nullptr);
  ASSERT_NE(hem, nullptr);
  EXPECT_EQ(engine->init, (std::vector<int>{324, 324, 30, 2000, 20971520, 1, 1}));
  // The heat map starts with the facade; the satellite engine at its first use.
  EXPECT_EQ(hem->init, (std::vector<int>{0, 1, 2, 2000, 52428800, 1, 1}));
  // Init makes the satellite engine but does not start it; the first 500 action in the table below
  // does that.
  EXPECT_TRUE(dom->init.empty());
  EXPECT_EQ(facade->GetMap(), engine);
  EXPECT_EQ(facade->GetIdr(), nullptr);
  EXPECT_EQ(facade->GetDom(), dom);
  EXPECT_EQ(facade->GetHem(), hem);

  // A null target means that no engine may see the action and the facade must answer -1.
  struct Route {
    std::vector<int> actions;
    RecordingEngine* to;
  };
  // The last row also holds neighbours of routed numbers, such as 99 beside 100, 304 beside 303
  // and 1001 beside 1000. 400, 401, 402, 404 and 405 stand there only because no traffic engine is
  // registered in this test.
  const std::vector<Route> table = {
      {{100, 101, 108, 200, 206, 212, 215, 216, 217, 1000, 300, 301, 302, 303}, engine},
      {{102, 213, 214}, engine},  // the traffic engine first (absent here), then the map's answer
      {{500, 501, 502}, dom},
      {{800, 801, 802, 803}, hem},
      {{112, 113, 114, 119, 403, 400, 401,  402,  404,  405, 503, 642,  650,
        663, 804, 900, 901, 902, 903, 1100, 1101, 1102, 99,  304, 1001, -1},
       nullptr},
  };
  for (const Route& route : table) {
    for (int action : route.actions) {
      SCOPED_TRACE(action);
      for (RecordingEngine* e : {engine, dom, hem}) e->actions.clear();
      const int answer = facade->OnCommand(action, nullptr, nullptr);
      for (RecordingEngine* e : {engine, dom, hem}) {
        // The target must have seen the action once and unchanged, and the other two nothing at
        // all.
        EXPECT_EQ(e->actions, e == route.to ? std::vector<int>{action} : std::vector<int>{});
      }
      EXPECT_EQ(answer, route.to != nullptr ? 7 : -1);
    }
  }
  EXPECT_EQ(dom->init, (std::vector<int>{0, 1, 2, 2000, 52428800, 1, 1}));
  // The configuration owner's actions never reach an engine.
  for (int action : {103, 104, 105, 107, 109, 110, 116, 118}) {
    engine->actions.clear();
    // An answer other than -1 is not enough here, since the map engine's 7 would pass too; its
    // empty list settles it.
    EXPECT_NE(facade->OnCommand(action, nullptr, nullptr), -1) << action;
    EXPECT_TRUE(engine->actions.empty());
  }

  // The guard: an empty view or an unknown type never reaches the engine.
  tagQuadrangle empty = Quad(CVRect(9, 9, 9, 9));
  engine->queries = 0;
  EXPECT_EQ(facade->GetIDSet(1, 16, &empty, ids, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(facade->GetIDSet(-1, 16, &view, ids, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(facade->GetIDSet(2, 16, &view, ids, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(facade->GetIDSet(1, 16, nullptr, ids, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(facade->GetLable(1, 16, &empty, 0, nullptr), nullptr);
  EXPECT_EQ(facade->GetIDThumb(1, 16, &empty, ids, 0), 0);
  EXPECT_EQ(engine->queries, 0);
  CVArray<CQVDBID> tab;
  EXPECT_EQ(facade->GetIDTab(4112, 16, &view, ids, tab, nullptr), 0);
  CQVDBID key;
  key.kind = 16;
  // Kind 16 is neither of the kinds that type 257 joins, 256 and 1. The null answer proves little,
  // as a recording engine gives the same, so the counters are checked as well.
  EXPECT_EQ(facade->GetBacks(257, &key, 1, nullptr), nullptr);
  EXPECT_EQ(facade->GetBacks(1, nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(facade->IsExisted(16, ids), 0);
  EXPECT_EQ(dom->queries + hem->queries, 0);
  EXPECT_EQ(facade->GetIDSet(1, 16, &view, ids, 0, nullptr, 0, nullptr), 1);
  // A count of exactly 1 also shows that the GetIDTab and GetBacks calls since the last check did
  // not reach the map engine.
  EXPECT_EQ(engine->queries, 1);

  // Satellite with roads: satellite keys, then map keys; stand-ins only for
  // the satellite keys; contents by the first key's kind.
  CVArray<CQVDBID> joined;
  // 257 is 256 + 1, the satellite and map kinds together. Each engine adds one key, which makes
  // two.
  ASSERT_EQ(facade->GetIDSet(257, 16, &view, joined, 0, nullptr, 0, nullptr), 1);
  ASSERT_EQ(joined.GetSize(), 2);
  EXPECT_EQ(joined[0].kind, 256u);
  EXPECT_EQ(joined[1].kind, 1u);
  EXPECT_EQ(facade->GetIDTab(257, 16, &view, joined, tab, nullptr), 1);
  EXPECT_EQ(dom->tabKinds, (std::vector<std::uint32_t>{256}));
  EXPECT_TRUE(engine->tabKinds.empty());
  // The satellite engine has already counted the GetIDSet and GetIDTab calls above, so only the
  // difference shows that GetBacks arrived.
  const int domQueries = dom->queries;
  EXPECT_EQ(facade->GetBacks(257, &joined[0], 1, nullptr), nullptr);
  EXPECT_EQ(dom->queries, domQueries + 1);
  CVArray<CQVDBID> heat;
  // The low bit of 0x1000001 equals the map's kind, yet a single key comes back: this type is not
  // joined with map keys as 257 is.
  EXPECT_EQ(facade->GetIDSet(0x1000001, 16, &view, heat, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(heat.GetSize(), 1);
  EXPECT_EQ(heat[0].kind, 0x1000001u);

  // The engine pointers taken above must not be used after this call, as the facade lets its
  // engines go.
  EXPECT_EQ(facade->DataRelease(), 1);
  EXPECT_FALSE(CQVDEQuery::IsInstanceOK());
  EXPECT_EQ(facade->GetMap(), nullptr);
  EXPECT_EQ(facade->Release(), 0);
}

TEST_F(DataFacade, EnginesOfOtherLibrariesAreMadeFromTheConstructorsTheyRegister) {
  using _korva_vi::IVQVDEBaseFactory;
  void* out = nullptr;
  EXPECT_EQ(IVQVDEBaseFactory::CreateInstance(CVString(kTrafficEngine), &out),
            _korva_framework::V_E_NOINTERFACE);
  EXPECT_EQ(IVQVDEBaseFactory::Register(nullptr, &MakeTraffic), 0);
  EXPECT_EQ(IVQVDEBaseFactory::Register("", &MakeTraffic), 0);
  // Registered before Init, because the facade makes and starts the traffic engine there.
  ASSERT_EQ(IVQVDEBaseFactory::Register(kTrafficEngine, &MakeTraffic), 1);

  CQVDEQuery* facade = Facade();
  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  RecordingEngine* traffic = MadeTraffic();
  ASSERT_NE(traffic, nullptr);
  EXPECT_EQ(traffic->init, (std::vector<int>{0, 1, 2, 2000, 5242880, 1, 1}));
  for (int action : {400, 401, 402, 404, 405}) {
    SCOPED_TRACE(action);
    traffic->actions.clear();
    EXPECT_EQ(facade->OnCommand(action, nullptr, nullptr), 7);
    EXPECT_EQ(traffic->actions, (std::vector<int>{action}));
  }
  EXPECT_EQ(facade->DataRelease(), 1);
  // Asked through made, since the local pointer is dead by now. The missing entry shows that the
  // facade held the last reference.
  EXPECT_EQ(MadeTraffic(), nullptr) << "released with the facade's engines";
  EXPECT_EQ(facade->Release(), 0);

  // Registering a null constructor takes the name out again, so the registry ends as this test
  // found it.
  EXPECT_EQ(IVQVDEBaseFactory::Register(kTrafficEngine, nullptr), 1);
  EXPECT_EQ(IVQVDEBaseFactory::CreateInstance(CVString(kTrafficEngine), &out),
            _korva_framework::V_E_NOINTERFACE);
}

TEST_F(DataFacade, InitRefusesMissingRootsAndAnEmptyView) {
  CQVDEQuery* facade = Facade();
  EXPECT_EQ(Init(facade, {0, 800}), 0);
  // The size is valid and the sixth string is empty in a normal Init too, so the refusal comes
  // from the empty first root.
  EXPECT_EQ(facade->Init(Str(""), Str("a/"), Str("b/"), Str("c/"), Str("d/"), Str(""), Str("e/"),
                         {100, 100}, 1, 1, 1, 1, 1),
            0);
  EXPECT_FALSE(CQVDEQuery::IsInstanceOK());
  EXPECT_EQ(facade->Release(), 0);
}

TEST_F(DataFacade, TheMainRoadThroughTheFacade) {
  CQVDEQuery* facade = Facade();
  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  ASSERT_NE(facade->GetMap(), nullptr);
  tagQuadrangle view = Quad(View(4, 4));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(facade->GetIDSet(1, 16, &view, ids, 0, nullptr, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 16);
  ServeMissingAsEmpty(ids);
  CVArray<CQVDBID> again;
  ASSERT_EQ(facade->GetIDSet(1, 16, &view, again, 1, nullptr, 0, nullptr), 1);
  // The data arrives in the background, so the test polls. Once IsExisted answers 1 for the keys,
  // each GetBacks below must succeed at its first call.
  ASSERT_TRUE(Eventually([&] { return facade->IsExisted(1, ids) == 1; }));
  ASSERT_TRUE(Eventually([&] { return m_messages.count.load() >= 1; }));
  int withLayers = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CQVDBEntiySet* set = facade->GetBacks(1, &ids[i], 1, nullptr);
    ASSERT_NE(set, nullptr) << i;
    // A tile without layers still yields a set, so only some of the 16 need to have any.
    if (set->GetData()[0]->GetSize() > 0) ++withLayers;
  }
  EXPECT_GT(withLayers, 0);
  EXPECT_NE(facade->GetLable(1, 16, &view, 0, nullptr), nullptr);
  EXPECT_EQ(facade->GetLable(1, 16, &view, -1, nullptr), nullptr);
  EXPECT_GT(facade->OnCommand(301, nullptr, nullptr), 0);
  // Released from the view's side, the caches go at the next query.
  facade->ReleaseCacheData();
  // This call is itself the next query: the same arguments gave labels above and give null now.
  EXPECT_EQ(facade->GetLable(1, 16, &view, 0, nullptr), nullptr);
  EXPECT_EQ(facade->CloseCache(), 1);
  EXPECT_EQ(facade->ResumeCache(), 1);
  EXPECT_EQ(facade->Release(), 0);
}

TEST_F(ImageFacade, SatelliteWithRoadsAndTheHeatMapThroughTheFacade) {
  CQVDEQuery* facade = Facade();
  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  ASSERT_NE(facade->GetHem(), nullptr);
  ASSERT_NE(facade->GetDom(), nullptr);
  EXPECT_EQ(facade->GetHem()->IsInitOK(), 1) << "started with the facade";
  EXPECT_EQ(facade->GetDom()->IsInitOK(), 0) << "started by its first use";
  const dg::TileKey city =
      *dg::grid_key_at(dg::GridKind::kSatellite, kImageLevel, static_cast<std::int64_t>(m_city.x),
                       static_cast<std::int64_t>(m_city.y));
  // Written before the first query, so that the image is there when the engine looks for it.
  WriteDataset("satellite/15_" + dg::GetDOMRID(city) + ".jpg", m_png);

  tagQuadrangle view = Quad(Inside(ToKey(city)));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(facade->GetIDSet(257, kImageLevel, &view, ids, 1, nullptr, 0, nullptr), 1);
  ASSERT_GE(ids.GetSize(), 2);
  EXPECT_EQ(ids[0].kind, 256u);
  EXPECT_EQ(ids[ids.GetSize() - 1].kind, 1u);
  EXPECT_EQ(facade->GetDom()->IsInitOK(), 1);
  CQVDBEntiySet* set = nullptr;
  ASSERT_TRUE(Eventually([&] {
    // Assigned to the outer variable so that the set found by the last poll can be examined
    // afterwards.
    set = facade->GetBacks(257, &ids[0], 1, nullptr);
    return set != nullptr;
  }));
  EXPECT_EQ(set->GetData()[0]->layers[0]->type, 9);
  CVArray<CQVDBID> tab;
  EXPECT_EQ(facade->GetIDTab(257, kImageLevel, &view, ids, tab, nullptr), 1);
  EXPECT_GT(facade->OnCommand(500, nullptr, nullptr), 0);
  EXPECT_EQ(facade->OnCommand(501, nullptr, nullptr), 1);

  CVArray<CQVDBID> heat;
  ASSERT_EQ(facade->GetIDSet(0x1000001, kImageLevel, &view, heat, 1, nullptr, 0, nullptr), 1);
  // Route is a helper of the fixture here, not the struct local to the first test.
  ASSERT_TRUE(Eventually([&] { return Route("heatmap").size() == 1; }));
  int kind = 0;
  EXPECT_EQ(facade->OnCommand(803, &kind, nullptr), 0);
  EXPECT_EQ(facade->OnCommand(801, nullptr, nullptr), 1);
  EXPECT_EQ(facade->Release(), 0);
}

// A copy across volumes killed halfway leaves its partial copy, under a
// name only the engine makes, beside its target; the data engine's start
// removes those in the folders it writes, the offline folder's parent (the
// Documents folder) included, and nothing else: a copy still being written
// (its writer holds its lock), a file put aside by a removal and every
// name a person may choose stay.
TEST_F(DataFacade, StartingRemovesThePartialCopiesOfAKilledMove) {
  namespace fs = std::filesystem;
  const fs::path offline = m_offlineRoot, cfg = m_cfgRoot;
  ASSERT_EQ(offline.filename(), "") << "the roots end in '/'";
  // With the closing '/', the first parent_path only strips the slash and the second climbs a
  // folder: "a/b/" gives "a/b", then "a". Without the slash this would end one level too high.
  const fs::path above = offline.parent_path().parent_path();
  const std::vector<fs::path> partial = {offline / ".korva-partial-copy-x9Y8z7w6V5u4",
                                         cfg / ".korva-partial-copy-AAAAAAAAAAAA",
                                         above / ".korva-partial-copy-0123456789ab"};
  // Has the same form as the names to be removed, the prefix and twelve characters, so only the
  // lock can save it.
  const fs::path writing = offline / ".korva-partial-copy-WRITING12345";
  const std::vector<fs::path> kept = {
      offline / "notes.copy-backup",           offline / "x.copy-ABC123",
      offline / "h" / "map.copy-2024ab",       offline / "beijing.dat_svc.aside-x9Y8z7",
      offline / "beijing.dat_svc.copy-x9Y8z7", cfg / "mine.copy-backup",
      above / "report.txt.copy-backup",        writing};
  for (const auto& p : partial) data_test::WriteFile(p, std::string(1 << 16, 'p'));
  for (const auto& p : kept) data_test::WriteFile(p, "kept");
  // A flock lock belongs to the open file, so another open of the same file conflicts with it even
  // within one process. The descriptor has to stay open until Init has returned.
  const int held = ::open(writing.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  CQVDEQuery* facade = Facade();
  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  for (const auto& p : partial) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  ::close(held);
  EXPECT_EQ(facade->Release(), 0);
}

}  // namespace
