// The indoor kind engine through the data-engine facade, over the served
// demo indoor world (1001 linking 1002, both in one block, 1003 in the next)
// with an indoor building list covering it: block keys asked for and
// expanded per building and floor, outlines outside the view dropped, the
// 500 nearest kept, floor switches, the building form, offline packages
// with the server gone, and cleaning while the data thread reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/tick_source.h"
#include "engine/config/CQVDEDataCfg.h"
#include "engine/data/CQVDEQuery.h"
#include "engine/traffic_indoor/indoor/CQVDEDataIDR.h"
#include "engine/traffic_indoor/tests/indoor_world_fixture.h"
#include "engine/traffic_indoor/tests/stepped_seconds.h"
#include "tools/datagen/config_files.h"
#include "tools/datagen/indoor_package.h"
#include "tools/datagen/pb/messages.h"

namespace {

using namespace indoor_test;  // NOLINT: the fixture's helpers
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDEBaseIDRDes;
using _korva_vi::CQVDEDataIDR;
using _korva_vi::CQVDEQuery;
using _korva_vi::IVQVDBaseInterface;
using _korva_vi::tagQuadrangle;
using data_test::Quad;
namespace pb = korva::datagen::pb;

constexpr int kIndoor = 4112;
constexpr std::uint16_t kLevel = 18;

CVRect Rect(const dg::WorldRect& r) {
  return CVRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                static_cast<int>(r.bottom));
}

std::multiset<std::string> Names(const CVArray<CQVDBID>& ids) {
  std::multiset<std::string> out;
  for (int i = 0; i < ids.GetSize(); ++i) {
    out.insert(Narrow(ids[i].buildingId) + "/" + Narrow(ids[i].floorId));
  }
  return out;
}

std::int64_t Distance(const CQVDBID& key, const CVRect& view) {
  const std::int64_t cx = ((view.right - view.left) >> 1) + view.left;
  const std::int64_t cy = ((view.top - view.bottom) >> 1) + view.bottom;
  const std::int64_t kx = ((key.bound.right - key.bound.left) >> 1) + key.bound.left;
  const std::int64_t ky = ((key.bound.top - key.bound.bottom) >> 1) + key.bound.bottom;
  return std::llabs(kx - cx) + std::llabs(ky - cy);
}

class IndoorEngine : public IndoorWorld {
 protected:
  void SetUp() override {
    IndoorWorld::SetUp();
    if (HasFatalFailure()) return;
    _korva_vi::VSetTickSource(&m_clock);
    // 1001 links 1002 and lists the block it stands in.
    dg::IndoorBuilding& b1 = m_world[0];
    const dg::TileKey& block = b1.block;
    b1.description.linked_ids = {m_world[1].id()};
    b1.description.extension = pb::DesExt()
                                   .text1("")
                                   .block_index(pb::BlockIndex()
                                                    .set(1, 1)
                                                    .set(2, block.block1)
                                                    .set(3, block.block2)
                                                    .set(4, block.block3)
                                                    .set(5, block.block4)
                                                    .set(6, block.bound.top)
                                                    .set(7, block.bound.bottom)
                                                    .set(8, block.bound.left)
                                                    .set(9, block.bound.right))
                                   .encode();
    std::string error;
    ASSERT_TRUE(dg::write_indoor_world((m_dir / "world").string(), m_world, &error)) << error;

    // The building list: one area over the two blocks and their neighbours.
    const dg::WorldRect a = m_world[0].block.bound;
    const std::int64_t side = a.right - a.left;
    dg::NamedArea area;
    area.id = 1;
    area.name = "Demo";
    area.bound = {static_cast<std::int32_t>(a.left - 30 * side),
                  static_cast<std::int32_t>(a.bottom - 30 * side),
                  static_cast<std::int32_t>(a.right + 30 * side),
                  static_cast<std::int32_t>(a.top + 30 * side)};
    ASSERT_TRUE(dg::write_file((m_dir / "data/idr/DVIndoor.cfg").string(),
                               dg::indoor_file({area}, 1), &error))
        << error;
    StartFacade();
  }
  void TearDown() override {
    if (HasFailure() && m_server) {
      for (const auto& e : m_server->journal()) std::printf("J %s\n", e.target.c_str());
    }
    IndoorWorld::TearDown();
    // The clock itself lives for the whole program: a job thread that
    // outlives the test may still be reading it.
    _korva_vi::VSetTickSource(nullptr);
  }
  void DropStores() override {
    if (m_facade != nullptr) {
      m_facade->DataRelease();
      EXPECT_EQ(m_facade->Release(), 0);
      m_facade = nullptr;
    }
    _korva_vi::IVQVDEBaseFactory::Register(CQVDEDataIDR::kInterfaceName, nullptr);
  }

  // The facade over the fixture's folders with an empty "tmpdatapast", a
  // 1080 x 1920 view and the given map temp-store limit.
  void OpenFacade(int mapLimit) {
    void* out = nullptr;
    ASSERT_EQ(_korva_vi::IVMapDataengineFactory::CreateInstance(
                  CVString(_korva_vi::kMapDataEngineInterface), &out),
              0);
    m_facade = static_cast<CQVDEQuery*>(static_cast<_korva_vi::IVMapDataengineInterface*>(out));
    const std::string root = (m_dir / "data").string() + "/";
    ASSERT_EQ(m_facade->Init(Str(m_cfgRoot), Str(root + "sty/"), Str(root + "idr/"),
                             Str(m_offlineRoot), Str(m_tmpRoot), CVString(), Str(root + "import/"),
                             {1080, 1920}, 2, mapLimit, 1 << 24, 1 << 22, 1 << 24),
              1);
  }
  void StartFacade() {
    ASSERT_EQ(CQVDEDataIDR::Register(), 1);
    OpenFacade(1 << 24);
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_facade->CheckQVDEBase(kIndoor), 1);
    m_engine = static_cast<CQVDEDataIDR*>(m_facade->GetQVDBase(kIndoor));
    ASSERT_NE(m_engine, nullptr);
  }

  // Blocks A (1001, 1002) and B (1003), inside by one unit.
  CVRect TwoBlocks() const {
    const dg::WorldRect a = m_world[0].block.bound, b = m_world[2].block.bound;
    return CVRect(static_cast<int>(a.left + 1), static_cast<int>(a.top - 1),
                  static_cast<int>(b.right - 1), static_cast<int>(a.bottom + 1));
  }

  int Ids(const CVRect& rect, CVArray<CQVDBID>& ids, int request = 1) {
    ids.RemoveAll();
    tagQuadrangle view = Quad(rect);
    return m_facade->GetIDSet(kIndoor, kLevel, &view, ids, request, nullptr, 0, nullptr);
  }
  // Asks for the view until its keys are `expected`.
  bool LoadUntil(const CVRect& rect, const std::multiset<std::string>& expected,
                 CVArray<CQVDBID>& ids) {
    return Eventually([&] { return Ids(rect, ids) == 1 && Names(ids) == expected; });
  }
  const std::multiset<std::string> Loaded() const {
    const std::string b1 = m_world[0].id(), b2 = m_world[1].id(), b3 = m_world[2].id();
    return {b1 + "/F1", b1 + "/F1", b2 + "/B1", b3 + "/F1"};
  }
  CQVDBID Find(const CVArray<CQVDBID>& ids, const std::string& name) const {
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (Narrow(ids[i].buildingId) + "/" + Narrow(ids[i].floorId) == name) return ids[i];
    }
    ADD_FAILURE() << name << " not among the keys";
    return CQVDBID();
  }
  int Action(int action, void* in = nullptr) { return m_facade->OnCommand(action, in, nullptr); }

  traffic_indoor_test::SteppedSeconds& m_clock = traffic_indoor_test::FreshSteppedSeconds();
  CQVDEQuery* m_facade = nullptr;
  CQVDEDataIDR* m_engine = nullptr;
};

TEST_F(IndoorEngine, BlocksAreRequestedThenExpandedPerBuildingAndTheirTilesHandedOut) {
  const CVRect view = TwoBlocks();
  CVArray<CQVDBID> ids;
  // Nothing known yet: the two block keys, both requested.
  ASSERT_EQ(Ids(view, ids), 1);
  EXPECT_EQ(Names(ids), (std::multiset<std::string>{kZeros + "/", kZeros + "/"}));
  ASSERT_TRUE(Eventually([&] { return !Route("indoor-vUnit").empty(); }));
  const std::string asked = Param(Route("indoor-vUnit")[0], "c");
  EXPECT_NE(asked.find(dg::indoor_block_text(m_world[0].block) + "|" + kZeros), std::string::npos)
      << asked;
  EXPECT_NE(asked.find(dg::indoor_block_text(m_world[2].block) + "|" + kZeros), std::string::npos)
      << asked;
  // No labels anywhere: an empty set, not a failure.
  tagQuadrangle quad = Quad(view);
  const CQVDBEntiySet* labels = m_facade->GetLable(kIndoor, kLevel, &quad, 0, nullptr);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->entities.GetSize(), 0);
  EXPECT_EQ(m_facade->GetLable(kIndoor, kLevel, &quad, 1, nullptr), nullptr);

  // The blocks' building lists, then the descriptions with their floors.
  ASSERT_TRUE(LoadUntil(view, Loaded(), ids)) << ::testing::PrintToString(Names(ids));
  for (int i = 1; i < ids.GetSize(); ++i) {
    EXPECT_LE(Distance(ids[i - 1], view), Distance(ids[i], view)) << i;
  }
  ASSERT_TRUE(Eventually([&] { return m_facade->IsExisted(kIndoor, ids) == 1; }));

  const CQVDBID f1 = Find(ids, m_world[0].id() + "/F1");
  CQVDBID key = f1;
  CQVDBEntiySet* set = m_facade->GetBacks(kIndoor, &key, 1, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entities.GetSize(), 1);
  const auto stored = m_engine->Dataset().Query(&f1);
  ASSERT_TRUE(stored);
  const _korva_vi::CQVDBEntiy* back = set->entities[0];
  EXPECT_EQ(back->id, f1);
  // The world's floor: one area (layer 7) and one line (layer 4).
  std::multiset<int> types, storedTypes;
  for (int l = 0; l < back->GetSize(); ++l) types.insert(back->layers[l]->type);
  for (int l = 0; l < stored->GetSize(); ++l) storedTypes.insert(stored->layers[l]->type);
  EXPECT_EQ(types, (std::multiset<int>{4, 7}));
  EXPECT_EQ(types, storedTypes);
  for (int l = 0; l < back->GetSize(); ++l) {
    ASSERT_EQ(back->layers[l]->sets.GetSize(), 1);
    EXPECT_EQ(back->layers[l]->sets[0]->GetStyle(), back->layers[l]->type == 7 ? 7u : 4u);
  }
  // Block keys and keys without a stored tile give nothing.
  CQVDBID block = f1;
  block.buildingId = CVString(kZeros.c_str());
  EXPECT_EQ(m_facade->GetBacks(kIndoor, &block, 1, nullptr), nullptr);
  CQVDBID other = f1;
  other.floorId = CVString("Z9");
  EXPECT_EQ(m_facade->GetBacks(kIndoor, &other, 1, nullptr), nullptr);
  CVArray<CQVDBID> withMissing;
  withMissing.Copy(ids);
  withMissing.Add(other);
  EXPECT_EQ(m_facade->IsExisted(kIndoor, withMissing), 0);

  // The same view without new data: the same list, nothing asked again,
  // and the building list is not consulted (emptied here, it would refuse).
  // First wait until no reply is left to arrive: a late one would rightly
  // make the engine walk the view again.
  ASSERT_TRUE(Eventually([&] {
    const std::size_t before = m_server->journal().size();
    Settle();
    CVArray<CQVDBID> probe;
    return Ids(view, probe) == 1 && m_engine->Dataset().IsNeedUpdate() == 0 &&
           m_server->journal().size() == before;
  }));
  const std::size_t journal = m_server->journal().size();
  _korva_vi::CQVDEDataCfg* cfg = m_facade->GetDataCfg();
  cfg->lockIDRCfg();
  cfg->getIDRCfg()->Release();
  cfg->unlockIDRCfg();
  CVArray<CQVDBID> again;
  ASSERT_EQ(Ids(view, again), 1);
  EXPECT_EQ(Names(again), Loaded());
  Settle();
  EXPECT_EQ(m_server->journal().size(), journal);
  // An update recomputes: no building list, no package, so it fails, and
  // goes on failing for that view until the next update.
  EXPECT_EQ(Action(663), 0);
  EXPECT_EQ(Ids(view, again), 0);
  EXPECT_EQ(again.GetSize(), 0);
  EXPECT_EQ(Ids(view, again), 0);
}

TEST_F(IndoorEngine, OutlinesOutsideTheViewDropTheirBuildingsAndTheNearest500Stay) {
  CVArray<CQVDBID> ids;
  ASSERT_TRUE(LoadUntil(TwoBlocks(), Loaded(), ids)) << ::testing::PrintToString(Names(ids));
  // Block A's right part: 1001's outline (x + 10 .. 30) lies left of it,
  // 1002's (x + 60 .. 80) inside.
  const dg::WorldRect a = m_world[0].block.bound;
  const CVRect right(static_cast<int>(a.left + 50), static_cast<int>(a.top - 1),
                     static_cast<int>(a.right - 1), static_cast<int>(a.bottom + 1));
  ASSERT_EQ(Ids(right, ids, 0), 1);
  EXPECT_EQ(Names(ids), (std::multiset<std::string>{m_world[1].id() + "/B1"}));

  // 23 x 22 blocks around block A: the grid's 500 block keys, A's grown to
  // three buildings, cut back to the 500 nearest.
  const std::int64_t side = a.right - a.left;
  const CVRect wide(
      static_cast<int>(a.left - 11 * side + 1), static_cast<int>(a.top + 11 * side - 1),
      static_cast<int>(a.right + 11 * side - 1), static_cast<int>(a.bottom - 10 * side + 1));
  ASSERT_EQ(Ids(wide, ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), CQVDEDataIDR::kMaxKeys);
  for (int i = 1; i < ids.GetSize(); ++i) {
    ASSERT_LE(Distance(ids[i - 1], wide), Distance(ids[i], wide)) << i;
  }
  CVArray<CQVDBID> grid;
  CVRect bound = wide;
  ASSERT_EQ(_korva_vi::CQVIDRID_Query(kLevel, &bound, grid, 0, 0), 1);
  ASSERT_EQ(grid.GetSize(), 500);
  std::int64_t farthest = 0;
  for (int i = 0; i < grid.GetSize(); ++i) farthest = std::max(farthest, Distance(grid[i], wide));
  EXPECT_LT(Distance(ids[ids.GetSize() - 1], wide), farthest + 1);
  const auto names = Names(ids);
  EXPECT_EQ(names.count(m_world[0].id() + "/F1"), 2u);
  EXPECT_EQ(names.count(m_world[1].id() + "/B1"), 1u);
}

TEST_F(IndoorEngine, FloorSwitchesReachTheNextKeysAndTheLinkedBuildings) {
  CVArray<CQVDBID> ids;
  CQVDEBaseIDRDes wanted;
  wanted.m_strBuildingId = CVString(m_world[0].id().c_str());
  wanted.m_strCurrentFloor = CVString("F2");
  EXPECT_EQ(Action(642, &wanted), -1) << "no description yet";
  ASSERT_TRUE(LoadUntil(TwoBlocks(), Loaded(), ids)) << ::testing::PrintToString(Names(ids));
  const int messages = m_indoor.count.load();

  ASSERT_EQ(Action(642, &wanted), 0);
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() > messages; }));
  // 1002 follows 1001 to F2, a floor it does not have; its tile is asked for.
  const std::size_t units = Route("indoor-vUnit").size();
  ASSERT_EQ(Ids(TwoBlocks(), ids), 1);
  const std::string b1 = m_world[0].id(), b2 = m_world[1].id(), b3 = m_world[2].id();
  EXPECT_EQ(Names(ids),
            (std::multiset<std::string>{b1 + "/F2", b1 + "/F2", b2 + "/F2", b3 + "/F1"}));
  ASSERT_TRUE(Eventually([&] {
    const auto asked = Route("indoor-vUnit");
    for (std::size_t i = units; i < asked.size(); ++i) {
      if (Param(asked[i], "c").find(b2 + "|F2") != std::string::npos) return true;
    }
    return false;
  }));
  CQVDBID f2 = Find(ids, b1 + "/F2");
  ASSERT_NE(m_facade->GetBacks(kIndoor, &f2, 1, nullptr), nullptr);

  // The focused building: current floor, floor names and position.
  CQVDEBaseIDRDes focus;
  focus.m_strBuildingId = CVString(b1.c_str());
  ASSERT_EQ(Action(643, &focus), 0);
  EXPECT_EQ(Narrow(focus.m_strCurrentFloor), "F2");
  ASSERT_EQ(focus.m_arrFloorNames.GetSize(), 2);
  EXPECT_EQ(Narrow(focus.m_arrFloorNames[1]), "F2");
  EXPECT_DOUBLE_EQ(focus.m_dPositionX,
                   static_cast<double>(m_world[0].description.position.first) / 16);

  // A newer indoor data version outdates the descriptions: the update
  // asks for them again with their stamps.
  m_facade->GetDataCfg()->version.Lock();
  m_facade->GetDataCfg()->version.local.didr = 5;
  m_facade->GetDataCfg()->version.Unlock();
  // The description store skips ids its last reply answered: another
  // building's request comes first.
  std::size_t descriptions = Route("indoor-vDesc").size();
  tagQuadrangle quad = Quad(TwoBlocks());
  EXPECT_EQ(m_facade->GetIDSet(kIndoor, kLevel, &quad, CVString("00000000000000009999"), ids, 1),
            0);
  ASSERT_TRUE(Eventually([&] { return Route("indoor-vDesc").size() > descriptions; }));
  descriptions = Route("indoor-vDesc").size();
  EXPECT_EQ(Action(663), 0);
  ASSERT_EQ(Ids(TwoBlocks(), ids), 1);
  ASSERT_TRUE(Eventually([&] { return Route("indoor-vDesc").size() > descriptions; }));
  const auto asked = Route("indoor-vDesc").back();
  EXPECT_EQ(Param(asked, "c"), b3 + "," + b2 + "," + b1);
  EXPECT_EQ(Param(asked, "v"), "2,3,3");
}

TEST_F(IndoorEngine, TheBuildingFormAsksForItsDescriptionThenListsEveryFloorOfItsBlocks) {
  const std::string b1 = m_world[0].id(), b2 = m_world[1].id();
  tagQuadrangle view = Quad(TwoBlocks());
  CVArray<CQVDBID> ids;
  EXPECT_EQ(m_facade->GetIDSet(kIndoor, kLevel, &view, CVString(b1.c_str()), ids, 1), 0);
  ASSERT_TRUE(Eventually([&] { return !Route("indoor-vDesc").empty(); }));
  EXPECT_NE(Param(Route("indoor-vDesc")[0], "c").find(b1), std::string::npos);
  // Once the description is there, without the block's building list the
  // block key stands in and is requested.
  ASSERT_TRUE(Eventually([&] {
    ids.RemoveAll();
    return m_facade->GetIDSet(kIndoor, kLevel, &view, CVString(b1.c_str()), ids, 1) == 1;
  }));
  EXPECT_EQ(Names(ids), (std::multiset<std::string>{kZeros + "/"}));
  ASSERT_TRUE(Eventually([&] { return !Route("indoor-vUnit").empty(); }));
  EXPECT_EQ(Param(Route("indoor-vUnit")[0], "c"),
            dg::indoor_block_text(m_world[0].block) + "|" + kZeros + "|0000");
  // With the list and the descriptions of every building in it (the view
  // asks for them), one key per building and floor.
  CVArray<CQVDBID> viewIds;
  ASSERT_TRUE(LoadUntil(TwoBlocks(), Loaded(), viewIds));
  const std::multiset<std::string> floors = {b1 + "/F1", b1 + "/F2", b1 + "/F1", b1 + "/F2",
                                             b2 + "/B1"};
  ids.RemoveAll();
  ASSERT_EQ(m_facade->GetIDSet(kIndoor, kLevel, &view, CVString(b1.c_str()), ids, 1), 1);
  EXPECT_EQ(Names(ids), floors);
  EXPECT_EQ(ids[0].requestLevel, kLevel);
  EXPECT_EQ(ids[0].baseLevel, 16);
  EXPECT_EQ(ids[0].dataLevel, 18);
  EXPECT_TRUE(ids[0].bound == Rect(m_world[0].block.bound));
  EXPECT_EQ(m_facade->GetIDSet(kIndoor, kLevel, nullptr, CVString(b1.c_str()), ids, 1), 0);
}

TEST_F(IndoorEngine, ActionsAndCachesReachTheEngineAndItsStores) {
  CVArray<CQVDBID> ids;
  ASSERT_TRUE(LoadUntil(TwoBlocks(), Loaded(), ids)) << ::testing::PrintToString(Names(ids));
  ASSERT_TRUE(Eventually([&] { return m_facade->IsExisted(kIndoor, ids) == 1; }));
  EXPECT_GT(Action(650), 0);
  EXPECT_GT(Action(660), 0);
  EXPECT_EQ(Action(652), 1);
  EXPECT_EQ(Action(662), 1);
  EXPECT_EQ(Action(645), -1) << "no engine takes it";
  EXPECT_EQ(m_engine->MsgProc(0, 0, 0, nullptr), -1);
  // Closing reaches the tile store: nothing is found until it reopens.
  EXPECT_EQ(m_engine->CloseCache(), 1);
  EXPECT_EQ(m_facade->IsExisted(kIndoor, ids), 0);
  EXPECT_EQ(m_engine->OpenCache(), 1);
  EXPECT_EQ(m_facade->IsExisted(kIndoor, ids), 1);
  // Cleaning empties the store.
  EXPECT_EQ(Action(651), 1);
  EXPECT_EQ(m_facade->IsExisted(kIndoor, ids), 0);

  EXPECT_EQ(m_engine->IsInitOK(), 1);
  EXPECT_EQ(m_engine->DataRelease(), 1);
  EXPECT_EQ(m_engine->IsInitOK(), 0);
  const CVString cfg = Str(m_cfgRoot), vmp = Str(m_offlineRoot), tmp = Str(m_tmpRoot);
  auto* data = m_facade->GetDataCfg();
  struct Case {
    const char* what;
    int answer;
  };
  const Case cases[] = {
      {"no cfg root",
       m_engine->Init(CVString(), vmp, tmp, CVString(), data, &m_buffer, 1, 1, 2, 20, 1)},
      {"no vmp root",
       m_engine->Init(cfg, CVString(), tmp, CVString(), data, &m_buffer, 1, 1, 2, 20, 1)},
      {"no tmp root",
       m_engine->Init(cfg, vmp, CVString(), CVString(), data, &m_buffer, 1, 1, 2, 20, 1)},
      {"negative package limit",
       m_engine->Init(cfg, vmp, tmp, CVString(), data, &m_buffer, -1, 1, 2, 20, 1)},
      {"negative cache limit",
       m_engine->Init(cfg, vmp, tmp, CVString(), data, &m_buffer, 1, -1, 2, 20, 1)},
      {"no cfg", m_engine->Init(cfg, vmp, tmp, CVString(), nullptr, &m_buffer, 1, 1, 2, 20, 1)},
      {"no buffer", m_engine->Init(cfg, vmp, tmp, CVString(), data, nullptr, 1, 1, 2, 20, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, 0) << c.what;
  EXPECT_EQ(m_engine->IsInitOK(), 0);
}

// Cleaning and floor switches from the main thread while the data thread
// loops the layers' three queries: nothing in use is freed (ASan).
TEST_F(IndoorEngine, CleaningWhileTheDataThreadQueriesFreesNothingInUse) {
  CVArray<CQVDBID> ids;
  ASSERT_TRUE(LoadUntil(TwoBlocks(), Loaded(), ids)) << ::testing::PrintToString(Names(ids));
  std::atomic<bool> stop{false};
  // The main thread starts once the data thread holds tiles, and leaves the
  // stores a moment to fill up again between its rounds. It cleans a fixed
  // number of times and the data thread queries until it has finished: a
  // cleaning keeps the queries it meets waiting, so a cleaner that ran for
  // as long as the queries did kept both going for many seconds.
  constexpr int kCleanings = 12;
  std::atomic<bool> reading{false}, cleaned{false};
  std::thread main([&] {
    while (!reading.load() && !stop.load()) std::this_thread::yield();
    for (int i = 0; i < kCleanings && !stop.load(); ++i) {
      Action(i % 2 == 0 ? 651 : 661);
      CQVDEBaseIDRDes wanted;
      wanted.m_strBuildingId = CVString(m_world[0].id().c_str());
      wanted.m_strCurrentFloor = CVString(i % 3 == 0 ? "F2" : "F1");
      Action(642, &wanted);
      CQVDEBaseIDRDes focus;
      focus.m_strBuildingId = CVString(m_world[2].id().c_str());
      Action(643, &focus);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cleaned = true;
  });
  tagQuadrangle view = Quad(TwoBlocks());
  long found = 0;
  for (int round = 0; round < 2000 || (reading.load() && !cleaned.load()); ++round) {
    CVArray<CQVDBID> keys;
    // Requests now and then, so that the stores fill up again.
    if (m_facade->GetIDSet(kIndoor, kLevel, &view, keys, round % 50 == 0 ? 1 : 0, nullptr, 0,
                           nullptr) == 0) {
      continue;
    }
    for (int i = 0; i < keys.GetSize(); ++i) {
      if (const CQVDBEntiySet* set = m_facade->GetBacks(kIndoor, &keys[i], 1, nullptr)) {
        found += set->entities[0]->GetSize();
      }
    }
    reading = found > 0;
    if (const CQVDBEntiySet* set = m_facade->GetLable(kIndoor, kLevel, &view, 0, nullptr)) {
      found += set->entities.GetSize();
    }
  }
  stop = true;
  main.join();
  EXPECT_GT(found, 0);
}

// An offline package under "idr/" of the offline root, the server gone.
TEST_F(IndoorEngine, AnOfflinePackageAnswersTilesLabelsAndDescriptionsWithoutTheServer) {
  // Restart the facade with a package in place.
  DropStores();
  std::string error;
  fs::create_directories(fs::path(m_offlineRoot) / "idr");
  ASSERT_TRUE(dg::write_indoor_package(dg::indoor_package(dg::indoor_package_sample({.id = 345})),
                                       (fs::path(m_offlineRoot) / "idr" / "345").string(), "_svc",
                                       &error))
      << error;
  StartFacade();
  m_server->stop();
  const std::size_t journal = m_server->journal().size();

  // The package's first cell (4096 units) holds 4 x 4 online blocks, each
  // naming the cell's building on its first floor.
  const CVRect view(1, 4095, 4095, 1);
  CVArray<CQVDBID> ids;
  ASSERT_EQ(Ids(view, ids), 1);
  const std::string building = dg::indoor_package_sample_building(0, 0, 0);
  ASSERT_EQ(ids.GetSize(), 16);
  EXPECT_EQ(Names(ids).count(building + "/F1"), 16u);
  EXPECT_EQ(m_facade->IsExisted(kIndoor, ids), 1);

  CQVDBEntiySet* set = m_facade->GetBacks(kIndoor, &ids[0], 1, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->entities.GetSize(), 1);
  EXPECT_GT(set->entities[0]->GetSize(), 0);

  tagQuadrangle quad = Quad(view);
  const CQVDBEntiySet* labels = m_facade->GetLable(kIndoor, kLevel, &quad, 0, nullptr);
  ASSERT_NE(labels, nullptr);
  ASSERT_EQ(labels->entities.GetSize(), 16);
  const _korva_vi::CQVDBEntiy* first = labels->entities[0];
  ASSERT_EQ(first->GetSize(), 1);
  EXPECT_EQ(first->layers[0]->type, 3);
  ASSERT_GT(first->layers[0]->sets.GetSize(), 0);
  EXPECT_GT(first->layers[0]->sets[0]->objects.GetSize(), 0);

  CQVDEBaseIDRDes focus;
  focus.m_strBuildingId = CVString(building.c_str());
  ASSERT_EQ(Action(643, &focus), 0);
  EXPECT_EQ(Narrow(focus.m_strCurrentFloor), "F1");
  EXPECT_EQ(focus.m_arrFloorNames.GetSize(), 4);
  EXPECT_EQ(m_server->journal().size(), journal);
}

// The facade's numbers for the indoor engine and its action routes, with an
// engine that records them.
class RecordingIndoor final : public _korva_vi::CountedKindEngine<RecordingIndoor> {
 public:
  static constexpr const char* kInterfaceName = CQVDEDataIDR::kInterfaceName;
  static RecordingIndoor* made;
  static IVQVDBaseInterface* Make() { return made = new RecordingIndoor(); }

  int Init(const CVString&, const CVString&, const CVString&, const CVString& tmpPast,
           _korva_vi::CQVDEDataCfg*, _korva_vi::CQVDBBuffer*, int a, int b, int c, int d,
           int e) override {
    numbers = {a, b, c, d, e};
    pastEmpty = tmpPast.IsEmpty();
    m_bInitOK = 1;
    return 1;
  }
  int GetIDSet(std::uint16_t, tagQuadrangle*, CVArray<CQVDBID>&, int,
               _korva_vi::CVBundle*) override {
    return 0;
  }
  using IVQVDBaseInterface::GetIDSet;
  int GetBacks(CQVDBID*, int, CQVDBEntiySet*&) override { return 0; }
  int OnCommand(_korva_vi::EQVDBAction action, void*, void**) override {
    actions.push_back(static_cast<int>(action));
    return 5;
  }
  int DataRelease() override {
    m_bInitOK = 0;
    return 1;
  }

  std::vector<int> numbers;
  bool pastEmpty = false;
  std::vector<int> actions;

 private:
  friend class _korva_vi::CountedKindEngine<RecordingIndoor>;
  ~RecordingIndoor() {
    if (made == this) made = nullptr;
  }
};
RecordingIndoor* RecordingIndoor::made = nullptr;

TEST_F(IndoorEngine, TheFacadeStartsTheIndoorEngineWithTheViewsNumbersAndRoutesItsActions) {
  DropStores();
  ASSERT_EQ(
      _korva_vi::IVQVDEBaseFactory::Register(CQVDEDataIDR::kInterfaceName, &RecordingIndoor::Make),
      1);
  OpenFacade(20971520);
  ASSERT_NE(RecordingIndoor::made, nullptr);
  EXPECT_TRUE(RecordingIndoor::made->numbers.empty()) << "started at its first use";
  for (int action = 640; action <= 665; ++action) {
    SCOPED_TRACE(action);
    const bool indoor = (action >= 642 && action <= 644) || (action >= 650 && action <= 652) ||
                        (action >= 660 && action <= 663);
    RecordingIndoor::made->actions.clear();
    EXPECT_EQ(Action(action), indoor ? 5 : -1);
    EXPECT_EQ(RecordingIndoor::made->actions,
              indoor ? std::vector<int>{action} : std::vector<int>{});
  }
  // n = max(1080 / 256 * 2 + 4, 1920 / 256 * 2 + 4) = 18; the map limit.
  EXPECT_EQ(RecordingIndoor::made->numbers, (std::vector<int>{324, 324, 2, 2000, 20971520}));
  EXPECT_TRUE(RecordingIndoor::made->pastEmpty);
  for (int action : {300, 400, 500, 800}) {
    RecordingIndoor::made->actions.clear();
    Action(action);
    EXPECT_TRUE(RecordingIndoor::made->actions.empty()) << action;
  }
}

}  // namespace
