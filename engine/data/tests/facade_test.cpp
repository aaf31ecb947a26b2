// The data-engine facade: its guard, the start-up numbers of the map
// engine, the action routing table and the fixed answers, with a recording
// engine put in through the engine factory's component name; then the main
// road through the facade with the real vector map engine and the served
// world.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data/CQVDEDataMap.h"
#include "engine/data/CQVDEQuery.h"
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

// A map engine that records what reaches it.
class RecordingEngine final : public _korva_vi::IVQVDBaseInterface {
 public:
  static RecordingEngine* last;
  std::vector<int> init;
  std::vector<int> actions;
  int queries = 0;

  VHRESULT QueryInterface(const CVString& iid, void** out) override {
    if (out == nullptr || iid.Compare(_korva_vi::CQVDEDataMap::kInterfaceName) != 0) {
      return _korva_framework::V_E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IVQVDBaseInterface*>(this);
    return _korva_framework::V_S_OK;
  }
  int Release() override {
    const int n = --m_nRefCount;
    if (n == 0) {
      if (last == this) last = nullptr;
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
  int GetIDSet(std::uint16_t, tagQuadrangle*, CVArray<CQVDBID>& ids, int,
               _korva_vi::CVBundle*) override {
    ++queries;
    ids.Add(CQVDBID());
    return 1;
  }
  using IVQVDBaseInterface::GetIDSet;
  int GetBacks(CQVDBID*, int, CQVDBEntiySet*&) override {
    ++queries;
    return 0;
  }
  int OnCommand(_korva_vi::EQVDBAction action, void*, void**) override {
    actions.push_back(static_cast<int>(action));
    return 7;
  }
  int DataRelease() override {
    m_bInitOK = 0;
    return 1;
  }

 private:
  ~RecordingEngine() = default;
};
RecordingEngine* RecordingEngine::last = nullptr;

VHRESULT MakeRecording(const CVString& iid, void** out) {
  auto* engine = new RecordingEngine();
  const VHRESULT r = engine->QueryInterface(iid, out);
  if (r != _korva_framework::V_S_OK) {
    engine->AddRef();
    engine->Release();
    return r;
  }
  RecordingEngine::last = engine;
  return r;
}

class DataFacade : public data_test::ServedWorld {
 protected:
  CQVDEQuery* Facade() {
    void* out = nullptr;
    EXPECT_EQ(_korva_vi::IVMapDataengineFactory::CreateInstance(
                  CVString(_korva_vi::kMapDataEngineInterface), &out),
              0);
    return static_cast<CQVDEQuery*>(static_cast<_korva_vi::IVMapDataengineInterface*>(out));
  }
  int Init(CQVDEQuery* facade, _korva_vi::_VSize size) {
    const std::string root = (m_dir / "data").string() + "/";
    return facade->Init(Str(m_cfgRoot), Str(root + "sty/"), Str(root + "idr/"), Str(m_offlineRoot),
                        Str(m_tmpRoot), Str(""), Str(root + "import/"), size, 2, 20971520, 52428800,
                        5242880, 52428800);
  }
};

TEST_F(DataFacade, TheMapEngineStartsWithTheViewsNumbersAndActionsRouteByTheTable) {
  _korva_framework::CVComServer::ComRegist(CVString(_korva_vi::kKindEngineFactoryName),
                                           &MakeRecording);
  CQVDEQuery* facade = Facade();
  ASSERT_NE(facade, nullptr);
  EXPECT_FALSE(CQVDEQuery::IsInstanceOK());
  tagQuadrangle view = Quad(View(2, 2));
  CVArray<CQVDBID> ids;
  EXPECT_EQ(facade->GetIDSet(1, 16, &view, ids, 0, nullptr, 0, nullptr), 0) << "no engine yet";
  EXPECT_EQ(facade->OnCommand(300, nullptr, nullptr), -1);

  ASSERT_EQ(Init(facade, {1080, 1920}), 1);
  EXPECT_TRUE(CQVDEQuery::IsInstanceOK());
  RecordingEngine* engine = RecordingEngine::last;
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->init, (std::vector<int>{324, 324, 30, 2000, 20971520, 1, 1}));
  EXPECT_EQ(facade->GetMap(), engine);
  EXPECT_EQ(facade->GetIdr(), nullptr);
  EXPECT_EQ(facade->GetDom(), nullptr);

  struct Route {
    std::vector<int> actions;
    bool toMap;
  };
  const std::vector<Route> table = {
      {{100, 101, 108, 200, 206, 212, 215, 216, 1000, 300, 301, 302, 303}, true},
      {{102, 213, 214}, true},  // the traffic engine first (absent here), then the map's answer
      {{112, 113, 114, 119, 403, 400, 401, 402,  404,  405,  500, 501, 502, 642,  650,
        663, 800, 803, 900, 901, 902, 903, 1100, 1101, 1102, 99,  217, 304, 1001, -1},
       false},
  };
  for (const Route& route : table) {
    for (int action : route.actions) {
      SCOPED_TRACE(action);
      engine->actions.clear();
      const int answer = facade->OnCommand(action, nullptr, nullptr);
      if (route.toMap) {
        EXPECT_EQ(answer, 7);
        EXPECT_EQ(engine->actions, (std::vector<int>{action}));
      } else {
        EXPECT_EQ(answer, -1);
        EXPECT_TRUE(engine->actions.empty());
      }
    }
  }
  // The configuration owner's actions never reach an engine.
  for (int action : {103, 104, 105, 107, 109, 110, 116, 118}) {
    engine->actions.clear();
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
  EXPECT_EQ(facade->GetIDTab(257, 16, &view, ids, tab, nullptr), 0) << "no satellite engine";
  CQVDBID key;
  key.kind = 16;
  EXPECT_EQ(facade->GetBacks(257, &key, 1, nullptr), nullptr);
  EXPECT_EQ(facade->GetBacks(1, nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(facade->IsExisted(16, ids), 0);
  EXPECT_EQ(facade->GetIDSet(1, 16, &view, ids, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(engine->queries, 1);

  EXPECT_EQ(facade->DataRelease(), 1);
  EXPECT_FALSE(CQVDEQuery::IsInstanceOK());
  EXPECT_EQ(facade->GetMap(), nullptr);
  EXPECT_EQ(facade->Release(), 0);
}

TEST_F(DataFacade, InitRefusesMissingRootsAndAnEmptyView) {
  CQVDEQuery* facade = Facade();
  EXPECT_EQ(Init(facade, {0, 800}), 0);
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
  ASSERT_TRUE(Eventually([&] { return facade->IsExisted(1, ids) == 1; }));
  ASSERT_TRUE(Eventually([&] { return m_messages.count.load() >= 1; }));
  int withLayers = 0;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CQVDBEntiySet* set = facade->GetBacks(1, &ids[i], 1, nullptr);
    ASSERT_NE(set, nullptr) << i;
    if (set->GetData()[0]->GetSize() > 0) ++withLayers;
  }
  EXPECT_GT(withLayers, 0);
  EXPECT_NE(facade->GetLable(1, 16, &view, 0, nullptr), nullptr);
  EXPECT_EQ(facade->GetLable(1, 16, &view, -1, nullptr), nullptr);
  EXPECT_GT(facade->OnCommand(301, nullptr, nullptr), 0);
  // Released from the view's side, the caches go at the next query.
  facade->ReleaseCacheData();
  EXPECT_EQ(facade->GetLable(1, 16, &view, 0, nullptr), nullptr);
  EXPECT_EQ(facade->CloseCache(), 1);
  EXPECT_EQ(facade->ResumeCache(), 1);
  EXPECT_EQ(facade->Release(), 0);
}

}  // namespace
