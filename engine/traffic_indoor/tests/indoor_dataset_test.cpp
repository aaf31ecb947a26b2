// The indoor dataset over its real stores against the map-data server (the
// demo world, extended per test with buildings of its own): floor choices
// and their links, the selection map's trim, block keys per building and
// per floor, outdated descriptions, tiles through the cache, and the
// actions it routes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/traffic_indoor/indoor/CQVDEIDRDataset.h"
#include "engine/traffic_indoor/tests/indoor_world_fixture.h"
#include "tools/datagen/pb/messages.h"

namespace {

using namespace indoor_test;  // NOLINT: the fixture's helpers
using _korva_vi::CQVDEBaseIDRDes;
using _korva_vi::CQVDEIDRDataset;
namespace pb = korva::datagen::pb;

class IndoorDataset : public IndoorWorld {
 protected:
  void SetUp() override {
    IndoorWorld::SetUp();
    if (HasFatalFailure()) return;
    m_dataset = std::make_unique<CQVDEIDRDataset>();
    ASSERT_EQ(m_dataset->Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(m_tmpRoot),
                              CVString(), &m_cfg, &m_buffer, 4, 40, 2, 2000, 1 << 24),
              1);
  }
  void DropStores() override { m_dataset.reset(); }

  // The world served from now on: the demo buildings and `extra`.
  void Serve(const std::vector<dg::IndoorBuilding>& extra) {
    std::vector<dg::IndoorBuilding> all = m_world;
    all.insert(all.end(), extra.begin(), extra.end());
    std::string error;
    ASSERT_TRUE(dg::write_indoor_world((m_dir / "world").string(), all, &error)) << error;
  }
  // A building in 1003's block with the given id and floors.
  dg::IndoorBuilding Building(const std::string& id, const std::vector<std::string>& floors) const {
    dg::IndoorBuilding b = m_world[2];
    b.description.building_id = id;
    b.description.floor_names = floors;
    b.description.default_floor = floors.front();
    b.floors.resize(floors.size(), b.floors[0]);
    for (std::size_t i = 0; i < floors.size(); ++i) b.floors[i].name = floors[i];
    return b;
  }

  // Asks for the descriptions and waits until every one is there.
  void Load(const std::vector<std::string>& buildings) {
    CVArray<CQVDBID> keys;
    for (const auto& b : buildings) keys.Add(DescKey(b));
    ASSERT_EQ(m_dataset->RequestDesInfo(keys), 1);
    ASSERT_TRUE(Eventually([&] {
      for (int i = 0; i < keys.GetSize(); ++i) {
        if (m_dataset->IsExistDesInfo(&keys[i]) != 1) return false;
      }
      return true;
    }));
  }
  // Asks for a whole block's tiles and waits for its building list.
  void LoadBlock(const CQVDBID& block) {
    CQVDBID key = block;
    CQVDBID* keys[] = {&key};
    ASSERT_EQ(m_dataset->Request(keys, 1), 1);
    ASSERT_TRUE(Eventually([&] { return m_dataset->QueryIDListInBlock(&key) != nullptr; }));
  }

  int Switch(const std::string& building, const char* floor) {
    CQVDEBaseIDRDes des;
    des.m_strBuildingId = CVString(building.c_str());
    des.m_strCurrentFloor = CVString(floor);
    return m_dataset->OnCommand(642, &des, nullptr);
  }
  std::string Current(const std::string& building) {
    const CQVDBID key = DescKey(building);
    const auto des = m_dataset->QueryDes(&key);
    return des ? Narrow(des->m_strCurrentFloor) : "(none)";
  }
  static std::vector<std::string> Keys(const CVArray<CQVDBID>& keys) {
    std::vector<std::string> out;
    for (int i = 0; i < keys.GetSize(); ++i) {
      out.push_back(Narrow(keys[i].buildingId) + "/" + Narrow(keys[i].floorId));
    }
    return out;
  }

  std::unique_ptr<CQVDEIDRDataset> m_dataset;
};

TEST_F(IndoorDataset, FloorChoicesApplyAtTheNextLookupAndFollowLinks) {
  const std::string b1 = m_world[0].id(), b2 = m_world[1].id();
  EXPECT_EQ(Switch(b1, "F2"), -1) << "no description yet";
  // 1004 links 1002 (same floor) and, on F2, 1001's F2 and a "#" link.
  dg::IndoorBuilding b4 = Building("00000000000000001004", {"F1", "F2"});
  b4.description.linked_ids = {b2};
  b4.description.extension =
      pb::DesExt()
          .text1("")
          .building(pb::Buildings().text1(b1).from_to(pb::FromTo().from("F2").to("F2")))
          .building(pb::Buildings()
                        .text1("00000000000000001009")
                        .from_to(pb::FromTo().from("F2").to("#")))
          .encode();
  Serve({b4});
  Load({b1, b2, b4.id()});
  EXPECT_EQ(Current(b1), "F1") << "the failed switch left nothing behind";

  ASSERT_EQ(Switch(b4.id(), "F2"), 0);
  EXPECT_EQ(m_dataset->IsNeedUpdate(), 1);
  ASSERT_TRUE(Eventually([&] { return m_indoor.count.load() >= 1; }));
  EXPECT_EQ(Current(b2), "F2") << "linked building";
  EXPECT_EQ(Current(b1), "F2") << "floor link";
  EXPECT_EQ(Current(b4.id()), "F1") << "the \"#\" link removed its own choice";

  // A floor the building does not have is taken; the block's keys carry it.
  ASSERT_EQ(Switch(b1, "Z9"), 0);
  CQVDBID block = BlockKey(m_world[0]);
  LoadBlock(block);
  CVArray<CQVDBID> keys;
  ASSERT_EQ(m_dataset->GetIDRIDInBlockUnit(&block, keys), 1);
  EXPECT_EQ(Narrow(block.buildingId), kZeros);
  EXPECT_EQ(Keys(keys), (std::vector<std::string>{b1 + "/Z9", b1 + "/Z9", b2 + "/F2"}));

  m_dataset->ResetUpdateState();
  EXPECT_EQ(m_dataset->IsNeedUpdate(), 0);
  EXPECT_EQ(m_dataset->OnCommand(663, nullptr, nullptr), 0);
  EXPECT_EQ(m_dataset->IsNeedUpdate(), 1);
}

TEST_F(IndoorDataset, TwentyFiveSwitchesLeaveTwentyChoices) {
  std::vector<dg::IndoorBuilding> extra;
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    extra.push_back(Building("000000000000000011" + std::to_string(10 + i), {"F1"}));
    ids.push_back(extra.back().id());
  }
  Serve(extra);
  Load(ids);
  for (const auto& id : ids) ASSERT_EQ(Switch(id, "F9"), 0) << id;
  int chosen = 0;
  for (const auto& id : ids) chosen += Current(id) == "F9" ? 1 : 0;
  EXPECT_EQ(chosen, 20);
}

TEST_F(IndoorDataset, FloorKeysStopAtTheFirstBuildingWithoutADescription) {
  const std::string b1 = m_world[0].id(), b2 = m_world[1].id();
  fs::remove(m_dir / "world/indoor/descriptions" / (b2 + ".rec"));
  CVArray<CQVDBID> both;
  both.Add(DescKey(b1));
  both.Add(DescKey(b2));
  ASSERT_EQ(m_dataset->RequestDesInfo(both), 1);
  ASSERT_TRUE(Eventually([&] { return m_dataset->IsExistDesInfo(&both[0]) == 1; }));
  EXPECT_EQ(m_dataset->IsExistDesInfo(&both[1]), 0);
  CQVDBID block = BlockKey(m_world[0]);
  LoadBlock(block);

  CVArray<CQVDBID> floors;
  EXPECT_EQ(m_dataset->GetMultiIDRIDInBlockUnit(&block, floors), 0);
  EXPECT_EQ(Keys(floors),
            (std::vector<std::string>{b1 + "/F1", b1 + "/F2", b1 + "/F1", b1 + "/F2"}));
  CVArray<CQVDBID> buildings;
  EXPECT_EQ(m_dataset->GetIDRIDInBlockUnit(&block, buildings), 1);
  EXPECT_EQ(Keys(buildings), (std::vector<std::string>{b1 + "/F1", b1 + "/F1", b2 + "/"}));
}

TEST_F(IndoorDataset, AnOutdatedDescriptionPutsItsStampIntoTheKeyAndTheRequest) {
  const std::string b1 = m_world[0].id();
  Load({b1});
  Load({m_world[2].id()});
  SetIndoorVersion(5);
  CQVDBID key = DescKey(b1);
  EXPECT_EQ(m_dataset->IsExistDesInfo(&key), 0);
  EXPECT_EQ(key.version, 3u);
  CVArray<CQVDBID> keys;
  keys.Add(key);
  ASSERT_EQ(m_dataset->RequestDesInfo(keys), 1);
  ASSERT_TRUE(Eventually([&] { return Route("indoor-vDesc").size() == 3; }));
  EXPECT_EQ(Param(Route("indoor-vDesc").back(), "v"), "3");
}

TEST_F(IndoorDataset, TilesComeThroughTheCacheAndActionsReachTheirStores) {
  Load({m_world[0].id()});
  CQVDBID block = BlockKey(m_world[0]);
  LoadBlock(block);
  CQVDBID tile = TileKey(m_world[0], m_world[0].id(), "F2");
  EXPECT_EQ(m_dataset->IsExisted(&tile, 0), 1);
  const auto first = m_dataset->Query(&tile);
  ASSERT_TRUE(first);
  EXPECT_GT(first->GetSize(), 0);
  EXPECT_EQ(m_dataset->QueryBacks(&tile), first) << "cached";
  EXPECT_EQ(m_dataset->QueryLBPoi(&tile), first) << "the cache's, no package";
  EXPECT_FALSE(m_dataset->QueryLBArc(&tile));
  EXPECT_FALSE(m_dataset->Query(nullptr));

  EXPECT_GT(m_dataset->OnCommand(650, nullptr, nullptr), 0);
  EXPECT_EQ(m_dataset->OnCommand(652, nullptr, nullptr), 1);
  EXPECT_GT(m_dataset->OnCommand(660, nullptr, nullptr), 0);
  EXPECT_EQ(m_dataset->OnCommand(662, nullptr, nullptr), 1);
  EXPECT_EQ(m_dataset->OnCommand(644, nullptr, nullptr), 0);
  EXPECT_EQ(m_dataset->OnCommand(999, nullptr, nullptr), 0);
  EXPECT_EQ(m_dataset->MsgProc(0, 0, 0, nullptr), -1);

  // 643 fills the focused building.
  CQVDEBaseIDRDes focus;
  focus.m_strBuildingId = CVString(m_world[0].id().c_str());
  ASSERT_EQ(m_dataset->OnCommand(643, &focus, nullptr), 0);
  EXPECT_EQ(Narrow(focus.m_strCurrentFloor), "F1");
  EXPECT_EQ(focus.m_arrFloorNames.GetSize(), 2);
  EXPECT_NE(focus.m_dPositionX, 0);
  EXPECT_EQ(m_dataset->IsFloorInValid(&focus, CVString("F2")), 1);
  EXPECT_EQ(m_dataset->IsFloorInValid(&focus, CVString("Z9")), 0);
  CQVDEBaseIDRDes none;
  none.m_strBuildingId = CVString(kZeros.c_str());
  EXPECT_EQ(m_dataset->OnCommand(643, &none, nullptr), -1);
  EXPECT_EQ(m_dataset->OnCommand(642, &none, nullptr), -1);
  EXPECT_EQ(m_dataset->OnCommand(642, nullptr, nullptr), -1);

  // Cleaning empties the tile cache; the tile held stays usable.
  EXPECT_EQ(m_dataset->CloseCache(), 1);
  EXPECT_EQ(m_dataset->OpenCache(), 1);
  EXPECT_EQ(m_dataset->OnCommand(651, nullptr, nullptr), 1);
  EXPECT_EQ(m_dataset->IsExisted(&tile, 0), 0);
  EXPECT_FALSE(m_dataset->Query(&tile));
  EXPECT_GT(first->GetSize(), 0);
  EXPECT_EQ(m_dataset->OnCommand(661, nullptr, nullptr), 1);
  EXPECT_EQ(m_dataset->IsHasIDRVMP(18, &block.bound), 0) << "no packages";
}

// Cleaning and floor switches from another thread while the data thread
// reads tiles, lists and descriptions: nothing in use is freed (ASan).
TEST_F(IndoorDataset, CleaningWhileTheDataThreadReadsFreesNothingInUse) {
  Load({m_world[0].id(), m_world[1].id()});
  CQVDBID block = BlockKey(m_world[0]);
  LoadBlock(block);
  CQVDBID tile = TileKey(m_world[0], m_world[0].id(), "F1");
  // The main thread cleans and switches a fixed number of times, pausing
  // between rounds as it does between frames, and the data thread reads
  // until it has finished. A cleaning keeps the reads it meets waiting, so a
  // cleaner that ran for as long as the reads did kept both going for tens
  // of seconds.
  constexpr int kCleanings = 12;
  std::atomic<bool> cleaned{false};
  std::thread main([&] {
    for (int i = 0; i < kCleanings; ++i) {
      m_dataset->OnCommand(i % 2 == 0 ? 651 : 661, nullptr, nullptr);
      Switch(m_world[0].id(), i % 3 == 0 ? "F2" : "F1");
      CQVDEBaseIDRDes focus;
      focus.m_strBuildingId = CVString(m_world[1].id().c_str());
      m_dataset->OnCommand(643, &focus, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cleaned = true;
  });
  long layers = 0;
  for (int round = 0; round < 400 || !cleaned.load(); ++round) {
    if (const auto t = m_dataset->Query(&tile)) layers += t->GetSize();
    CQVDBID key = block;
    CVArray<CQVDBID> keys;
    m_dataset->GetIDRIDInBlockUnit(&key, keys);
    if (const auto des = m_dataset->QueryDes(&tile)) layers += des->m_arrFloorNames.GetSize();
    if (round % 100 == 99) {
      // Fetched again now and then, so that the caches fill up again.
      CQVDBID again = block;
      CQVDBID* keysToAsk[] = {&again};
      m_dataset->Request(keysToAsk, 1);
    }
  }
  main.join();
  EXPECT_GT(layers, 0);
}

TEST_F(IndoorDataset, InitRefusesMissingParts) {
  CQVDEIDRDataset dataset;
  const CVString cfg = Str(m_cfgRoot), vmp = Str(m_offlineRoot), tmp = Str(m_tmpRoot);
  EXPECT_EQ(dataset.Init(CVString(), vmp, tmp, tmp, CVString(), &m_cfg, &m_buffer, 4, 4, 2, 20, 1),
            0);
  EXPECT_EQ(dataset.Init(cfg, CVString(), tmp, tmp, CVString(), &m_cfg, &m_buffer, 4, 4, 2, 20, 1),
            0);
  EXPECT_EQ(dataset.Init(cfg, vmp, CVString(), tmp, CVString(), &m_cfg, &m_buffer, 4, 4, 2, 20, 1),
            0);
  EXPECT_EQ(dataset.Init(cfg, vmp, tmp, tmp, CVString(), &m_cfg, &m_buffer, -1, 4, 2, 20, 1), 0);
  EXPECT_EQ(dataset.Init(cfg, vmp, tmp, tmp, CVString(), &m_cfg, &m_buffer, 4, -1, 2, 20, 1), 0);
  EXPECT_EQ(dataset.Init(cfg, vmp, tmp, tmp, CVString(), nullptr, &m_buffer, 4, 4, 2, 20, 1), 0);
  EXPECT_EQ(dataset.Init(cfg, vmp, tmp, tmp, CVString(), &m_cfg, nullptr, 4, 4, 2, 20, 1), 0);
}

}  // namespace
