// The heat-map engine against the map-data server's proxy route over HTTPS
// (test CA): batches of 30 nearest keys, records in "HMTempdat" with their
// version and expiry, empty tiles, the version change that empties the
// store, expired tiles, the actions and the cloud-control updates; replies
// the service would not send are fed straight into the store's event
// callback while the real request is held.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/tick_source.h"
#include "engine/data/heatmap/CQVDEDataHEM.h"
#include "engine/data/tests/image_world.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "tools/datagen/replies.h"

namespace {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEDataHEM;
using _korva_vi::CQVDHDataTMP;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using _korva_vi::EQVDBAction;
using _korva_vi::tagQuadrangle;
using data_test::Param;
using data_test::Quad;
using data_test::SplitCommas;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
namespace fs = std::filesystem;

struct Releaser {
  void operator()(CQVDEDataHEM* engine) const { engine->Release(); }
};

class HeatMap : public data_test::ImageWorld {
 protected:
  void SetUp() override {
    ImageWorld::SetUp();
    if (HasFatalFailure()) return;
    CQVDEDataHEM* engine = CQVDEDataHEM::Create();
    engine->AddRef();
    m_engine.reset(engine);
    ASSERT_EQ(InitEngine(""), 1);
    m_cityKey = ToKey(*dg::grid_key_at(dg::GridKind::kHeatMap, kImageLevel,
                                       static_cast<std::int64_t>(m_city.x),
                                       static_cast<std::int64_t>(m_city.y)));
    WriteDataset("heatmap/15_" + DomRid(m_cityKey) + ".png", m_png);
  }
  void TearDown() override {
    if (m_server) m_server->release();
    m_engine.reset();
    ImageWorld::TearDown();
  }

  int InitEngine(const std::string& previous) {
    return m_engine->Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(previous), &m_cfg,
                          &m_buffer, 0, 1, 2, 2000, 52428800);
  }
  CQVDHDataTMP& Store() { return m_engine->Dataset().Store(); }
  int Action(int action, void* in = nullptr, void** out = nullptr) {
    return m_engine->OnCommand(static_cast<EQVDBAction>(action), in, out);
  }

  void HoldAll() {
    mds::Control hold;
    hold.hold = true;
    m_server->set_controls("heatmap", {hold});
  }
  void WaitForRequests(std::size_t n) {
    ASSERT_TRUE(m_server->wait_for(true, [n](const auto& j) { return j.requests.size() >= n; }));
  }

  // Feeds `body` to the store as data events of the current request,
  // `piece` bytes at a time, then (with `complete`) its end.
  void Feed(const dg::Bytes& body, std::size_t piece, bool complete) {
    _korva_vi::vi_map::tag_MessageExtParam ext;
    ext.iReqType = CQVDHDataTMP::kClientRequestType;
    ext.iReqID = Store().CurrentRequestId();
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      std::vector<char> copy(body.begin() + static_cast<std::ptrdiff_t>(at),
                             body.begin() + static_cast<std::ptrdiff_t>(at + n));
      Store().Update(nullptr, _korva_vi::vi_map::HTTP_EVT_DATA, copy.data(),
                     static_cast<unsigned>(n), ext);
    }
    if (complete) Store().Update(nullptr, _korva_vi::vi_map::HTTP_EVT_COMPLETE, nullptr, 0, ext);
  }

  // The keys of a view of columns × rows level-15 tiles from the city's
  // tile (dx, dy tiles away), nearest first, with a request.
  CVArray<CQVDBID> Ask(int columns, int rows, int dx = 0, int dy = 0, int request = 1) {
    tagQuadrangle view = Quad(Tiles(2048, columns, rows, dx, dy));
    CVArray<CQVDBID> ids;
    EXPECT_EQ(m_engine->GetIDSet(kImageLevel, &view, ids, request, nullptr), 1);
    return ids;
  }

  CQVDBEntiy* Backs(CQVDBID& key) {
    CQVDBEntiySet* set = nullptr;
    if (m_engine->GetBacks(&key, 1, set) == 0) return nullptr;
    return set->GetData()[0];
  }

  static const _korva_vi::CQVDBGeoImage* ImageOf(CQVDBEntiy* entity) {
    if (entity == nullptr || entity->GetSize() != 1 || entity->layers[0]->type != 9 ||
        entity->layers[0]->GetSize() < 1 || entity->layers[0]->sets[0]->objects.GetSize() < 1) {
      return nullptr;
    }
    return static_cast<const _korva_vi::CQVDBGeoImage*>(entity->layers[0]->sets[0]->objects[0]);
  }

  std::unique_ptr<CQVDEDataHEM, Releaser> m_engine;
  CQVDBID m_cityKey;
};

TEST_F(HeatMap, FortyMissingKeysGoOutAsThirtyThenTenAndAreStoredWithVersionAndExpiry) {
  CVArray<CQVDBID> ids = Ask(8, 5, -3, -2);
  ASSERT_EQ(ids.GetSize(), 40);
  ASSERT_TRUE(Eventually([&] { return Route("heatmap").size() == 2; }));
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (Store().IsExisted(ids[i]) == 0) return false;
    }
    return true;
  }));
  ASSERT_TRUE(Eventually([&] { return m_images.Count(32, 0) >= 2; }));
  // The first write of version 1 empties the store first.
  ASSERT_FALSE(m_images.Seen().empty());
  EXPECT_EQ(m_images.Seen()[0], std::make_pair(32, 1));
  EXPECT_EQ(m_images.Count(32, 1), 1u);

  const auto units = Route("heatmap");
  std::vector<std::string> asked;
  for (const auto& unit : units) {
    EXPECT_TRUE(unit.tls);
    EXPECT_EQ(Param(unit, "qt"), "heatmap");
    EXPECT_EQ(Param(unit, "l"), "15");
    EXPECT_EQ(Param(unit, "type"), "0");
    const auto c = SplitCommas(Param(unit, "c"));
    asked.insert(asked.end(), c.begin(), c.end());
  }
  EXPECT_EQ(SplitCommas(Param(units[0], "c")).size(), 30u);
  ASSERT_EQ(asked.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(asked[i], DomRid(ids[i])) << "nearest first, at " << i;
  EXPECT_TRUE(fs::exists(m_tmpRoot + "HMTempdat.sdb"));

  // The same view again learns versions and expiry from the store and asks
  // for nothing; a third time without request hands the learnt keys back.
  CVArray<CQVDBID> again = Ask(8, 5, -3, -2);
  CVArray<CQVDBID> reused = Ask(8, 5, -3, -2, 0);
  EXPECT_EQ(Route("heatmap").size(), 2u);
  ASSERT_EQ(reused.GetSize(), 40);
  const std::uint32_t now = _korva_vi::VSysTimeSecs();
  int images = 0;
  for (int i = 0; i < reused.GetSize(); ++i) {
    EXPECT_EQ(reused[i].version, 1u);
    EXPECT_GT(reused[i].aux1, now + 3000) << "an hour to live";
    EXPECT_LE(reused[i].aux1, now + 3600);
    if (reused[i].kind == 0x1000001u) {
      ++images;
      EXPECT_EQ(DomRid(reused[i]), DomRid(m_cityKey));
    } else {
      EXPECT_EQ(reused[i].kind, 0xFFFFFFFFu) << "an empty tile";
    }
  }
  EXPECT_EQ(images, 1);

  // The city tile is an image entity, an empty tile an entity without layers.
  CQVDBID city = m_cityKey;
  const auto* image = ImageOf(Backs(city));
  ASSERT_NE(image, nullptr);
  unsigned w = 0, h = 0, bits = 0;
  const char* pixels = image->GetData(&w, &h, &bits);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, m_picture.width);
  EXPECT_EQ(bits, 32u);
  ASSERT_EQ(image->GetLength(), m_picture.pixels.size());
  EXPECT_TRUE(std::equal(m_picture.pixels.begin(), m_picture.pixels.end(),
                         reinterpret_cast<const unsigned char*>(pixels)));
  CQVDBID empty = ids[ids.GetSize() - 1];
  CQVDBEntiy* bare = Backs(empty);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetSize(), 0);
  EXPECT_EQ(empty.kind, 0xFFFFFFFFu);
}

TEST(HeatMapGrid, FollowsItsLevelTableAndKeepsAddingRowHeadsPast500) {
  struct Case {
    int level, offset, row, tile, display;
  };
  const Case cases[] = {
      {21, 0, 0, 512, 21},    {19, 0, 0, 512, 19},    {17, 0, 0, 512, 17}, {16, 0, 1, 1024, 16},
      {3, 0, 14, 8388608, 3}, {2, 0, -1, 0, 0},       {22, 0, -1, 0, 0},   {19, 1, 1, 1024, 16},
      {15, 3, 5, 16384, 12},  {4, 1, 14, 8388608, 3}, {3, 1, -1, 0, 0},
  };
  const CVRect rect(1000, 900000, 900000, -70000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " offset " << c.offset);
    CVArray<CQVDBID> keys;
    const int answer = _korva_vi::CQVDHID_Query(c.level, &rect, keys, c.offset);
    const auto expected = dg::grid_keys(dg::GridKind::kHeatMap, c.level,
                                        dg::WorldRect{1000, 900000, 900000, -70000}, c.offset);
    ASSERT_EQ(answer, c.row < 0 ? 0 : 1);
    ASSERT_EQ(keys.GetSize(), static_cast<int>(expected.size()));
    for (int i = 0; i < keys.GetSize(); ++i) {
      EXPECT_EQ(keys[i].kind, 0x1000001u);
      EXPECT_EQ(keys[i].levelIndex, c.row);
      EXPECT_EQ(keys[i].bound.right - keys[i].bound.left, c.tile);
      EXPECT_EQ(keys[i].level, c.display);
      EXPECT_EQ(static_cast<std::int32_t>(keys[i].column), expected[i].column);
      EXPECT_EQ(static_cast<std::int32_t>(keys[i].row), expected[i].row);
    }
  }
  // Levels 17 to 21 share one store key.
  CVArray<CQVDBID> at17, at21;
  ASSERT_EQ(_korva_vi::CQVDHID_Query(17, &rect, at17, 0), 1);
  ASSERT_EQ(_korva_vi::CQVDHID_Query(21, &rect, at21, 0), 1);
  CVString a, b;
  at17[0].GetHeatMapID(a, 0);
  at21[0].GetHeatMapID(b, 0);
  EXPECT_TRUE(a == b);
  // Past 500 keys every further grid row still adds its first key.
  const CVRect wide(-33554432, 512 * 3, 33554432, 0);
  CVArray<CQVDBID> keys;
  ASSERT_EQ(_korva_vi::CQVDHID_Query(17, &wide, keys, 0), 1);
  EXPECT_EQ(keys.GetSize(), 502);
  EXPECT_EQ(keys[501].bound.left, -33554432);
  // Nothing outside the world's ±2^25.
  const CVRect outside(33554433, 33600000, 33600000, 33554433);
  EXPECT_EQ(_korva_vi::CQVDHID_Query(17, &outside, keys, 0), 0);
}

TEST_F(HeatMap, AViewOutsideTheWorldHasNoKeysAndLevelsAbove17ShareARecord) {
  tagQuadrangle outside = Quad(CVRect(33554433, 33600000, 33600000, 33554433));
  CVArray<CQVDBID> ids;
  EXPECT_EQ(m_engine->GetIDSet(17, &outside, ids, 1, nullptr), 0);

  // A level-19 view stores under the level-17 name ("l=17" asked).
  const CVRect tile = Tiles(512, 1, 1);
  tagQuadrangle view = Quad(tile);
  ASSERT_EQ(m_engine->GetIDSet(19, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(ids[0]) == 1; }));
  EXPECT_EQ(Param(Route("heatmap")[0], "l"), "17");
  CVArray<CQVDBID> at17;
  ASSERT_EQ(_korva_vi::CQVDHID_Query(17, &tile, at17, 0), 1);
  int found = 0, expired = 0;
  Store().Query(at17[0], found, expired, 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(expired, 0);
}

TEST_F(HeatMap, EmptyTilesStoreTheDefaultImageOrKorva) {
  HoldAll();
  CVArray<CQVDBID> ids = Ask(2, 1);
  ASSERT_EQ(ids.GetSize(), 2);
  WaitForRequests(1);
  Feed(dg::HeatMapPackage(3, 600).empty_tile().empty_tile().encode(), 5, true);
  for (int i = 0; i < 2; ++i) {
    CQVDBID key = ids[i];
    CQVDBEntiy* entity = Backs(key);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetSize(), 0) << "korva";
    EXPECT_EQ(key.kind, 0xFFFFFFFFu);
    EXPECT_EQ(key.version, 3u);
  }
  // With a default tile image, an empty tile shows it.
  auto res = MemCopy(m_png);
  ASSERT_EQ(m_cfg.OnCommand(115, &res, nullptr), 1);
  CVArray<CQVDBID> more = Ask(1, 1, 5, 0);
  WaitForRequests(2);
  Feed(dg::HeatMapPackage(3, 600).empty_tile().encode(), 100, true);
  CQVDBID key = more[0];
  EXPECT_NE(ImageOf(Backs(key)), nullptr);
  EXPECT_EQ(key.kind, 0xFFFFFFFFu);
}

TEST_F(HeatMap, NegativeLengthsAndNegativeLivesAreAskedAgain) {
  HoldAll();
  CVArray<CQVDBID> ids = Ask(3, 1);
  ASSERT_EQ(ids.GetSize(), 3);
  WaitForRequests(1);
  // The nearest key gets an image that is expired at once; the next no
  // answer; the third an empty tile.
  Feed(dg::HeatMapPackage(1, -100).image(m_png).code(-1).empty_tile().encode(), 7, true);
  EXPECT_EQ(Store().IsExisted(ids[0]), 1);
  EXPECT_EQ(Store().IsExisted(ids[1]), 0);
  EXPECT_EQ(Store().IsExisted(ids[2]), 1);
  CQVDBID expired = ids[0];
  EXPECT_NE(ImageOf(Backs(expired)), nullptr) << "expired tiles are still shown";

  // The next query asks again for the missing and the expired ones (all
  // three are expired: the whole package had a negative life).
  const int before = Store().CurrentRequestId();
  CVArray<CQVDBID> again = Ask(3, 1);
  EXPECT_EQ(Store().CurrentRequestId(), before + 1);
  WaitForRequests(2);
  const auto asked = SplitCommas(Param(Route("heatmap")[1], "c"));
  EXPECT_EQ(asked.size(), 3u);
}

TEST_F(HeatMap, ANewVersionEmptiesTheStoreBeforeItsFirstTile) {
  HoldAll();
  CVArray<CQVDBID> ids = Ask(2, 1);
  WaitForRequests(1);
  Feed(dg::HeatMapPackage(1, 600).image(m_png).image(m_png).encode(), 64, true);
  ASSERT_TRUE(Eventually([&] { return m_images.Count(32, 0) >= 1; }));
  // Each fed slice that completed a tile posted its own message: every one
  // is delivered before the record is cleared, or a late one would open the
  // next version's record.
  korva::RunLoop::main()->runUntilIdle();
  EXPECT_EQ(m_images.Seen().front(), std::make_pair(32, 1));
  EXPECT_EQ(Store().LastPackageVersion(), 1);
  m_images.Clear();

  CVArray<CQVDBID> others = Ask(1, 1, 4, 0);
  WaitForRequests(2);
  Feed(dg::HeatMapPackage(2, 600).image(m_png).encode(), 1000, true);
  ASSERT_TRUE(Eventually([&] { return m_images.Seen().size() >= 2; }));
  EXPECT_EQ(m_images.Seen()[0], std::make_pair(32, 1));
  EXPECT_EQ(m_images.Seen()[1], std::make_pair(32, 0));
  EXPECT_EQ(Store().LastPackageVersion(), 2);
  EXPECT_EQ(Store().IsExisted(others[0]), 1);
  EXPECT_EQ(Store().IsExisted(ids[0]), 0) << "the old version's tiles are gone";
  EXPECT_EQ(Store().IsExisted(ids[1]), 0);
}

TEST_F(HeatMap, AReplyWithoutEntriesEndsItsRequest) {
  HoldAll();
  CVArray<CQVDBID> ids = Ask(3, 3);
  WaitForRequests(1);
  const int id = Store().CurrentRequestId();
  Feed(dg::HeatMapPackage(1, 600).encode(), 3, false);
  EXPECT_EQ(Store().CurrentRequestId(), id) << "nothing asked again at once";
  // The keys are no longer in flight: the next query asks once more.
  CVArray<CQVDBID> again = Ask(3, 3);
  EXPECT_EQ(Store().CurrentRequestId(), id + 1);
  WaitForRequests(2);
  EXPECT_EQ(Route("heatmap").size(), 2u);
}

TEST_F(HeatMap, ActionsCleanSaveAndSwitchTheKindAndUser) {
  CVArray<CQVDBID> ids = Ask(1, 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(ids[0]) == 1; }));
  CQVDBID city = m_cityKey;
  ASSERT_NE(Backs(city), nullptr);
  EXPECT_EQ(m_engine->Dataset().Cache().GetCount(), 1);
  EXPECT_EQ(Action(802), 1);
  EXPECT_EQ(Action(800), static_cast<int>(fs::file_size(m_tmpRoot + "HMTempdat.sdb")));
  EXPECT_EQ(Action(804), 0);

  // 803 with the current kind keeps the cache and the version.
  int kind = 0;
  EXPECT_EQ(Action(803, &kind), 0);
  EXPECT_EQ(m_engine->Dataset().Cache().GetCount(), 1);
  EXPECT_EQ(Store().LastPackageVersion(), 1);
  // Another kind empties the cache and forgets the version; its tiles have
  // store keys of their own, and the user id reaches the URL encoded.
  kind = 7;
  CVString user("a b&c");
  CVString* userOut = &user;
  EXPECT_EQ(Action(803, &kind, reinterpret_cast<void**>(&userOut)), 0);
  EXPECT_EQ(m_engine->Dataset().Cache().GetCount(), 0);
  EXPECT_EQ(Store().LastPackageVersion(), 0);
  EXPECT_EQ(Store().IsExisted(ids[0]), 0);
  CVArray<CQVDBID> seven = Ask(1, 1, 1, 0);
  ASSERT_TRUE(Eventually([&] { return Route("heatmap").size() == 2; }));
  EXPECT_EQ(Param(Route("heatmap")[1], "type"), "7");
  EXPECT_EQ(Param(Route("heatmap")[1], "uid"), "a b&c");
  EXPECT_NE(Route("heatmap")[1].target.find("uid%3Da%2520b%2526c"), std::string::npos)
      << Route("heatmap")[1].target;

  // 801 with the previous folder equal to the store folder deletes no file.
  for (const char* name : {"HMTempidx.tmp", "HMTempdat.tmp"}) {
    std::string error;
    ASSERT_TRUE(dg::write_file(m_tmpRoot + name, {1}, &error)) << error;
  }
  ASSERT_EQ(InitEngine(m_tmpRoot), 1);
  EXPECT_EQ(Action(801), 1);
  EXPECT_TRUE(fs::exists(m_tmpRoot + "HMTempidx.tmp"));
  EXPECT_TRUE(fs::exists(m_tmpRoot + "HMTempdat.tmp"));
  // Another previous folder loses both files.
  const std::string past = (m_dir / "past").string() + "/";
  fs::create_directories(past);
  fs::copy_file(m_tmpRoot + "HMTempidx.tmp", past + "HMTempidx.tmp");
  fs::copy_file(m_tmpRoot + "HMTempdat.tmp", past + "HMTempdat.tmp");
  ASSERT_EQ(InitEngine(past), 1);
  EXPECT_EQ(Action(801), 1);
  EXPECT_FALSE(fs::exists(past + "HMTempidx.tmp"));
  EXPECT_FALSE(fs::exists(past + "HMTempdat.tmp"));
}

TEST_F(HeatMap, CloudUpdatesLoadNewerConfigurationsOnly) {
  ASSERT_EQ(m_cfg.heatMap.Init(Str(m_cfgRoot), R"({"ver":5,"cities":[]})", 22), 1);
  ASSERT_EQ(m_cfg.heatMap.ver, 5);
  int handled = 0;
  EXPECT_EQ(Store().CloudUpdate("not json", handled), 0);
  EXPECT_EQ(Store().CloudUpdate(R"({"type":"mistmap"})", handled), 0);
  EXPECT_EQ(handled, 0);
  // Not newer: handled, nothing changes.
  EXPECT_EQ(Store().CloudUpdate(R"({"type":"heatmap","content":{"ver":5,"url":"x"}})", handled), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Store().CurrentState(), -1);
  // Newer, with the list itself.
  handled = 0;
  const std::string inline_list =
      R"({"type":"heatmap","content":{"ver":6,"data":"{\"ver\":6,\"cities\":[{\"i\":131,\"n\":\"x\",\"bl\":1,\"bt\":9,\"br\":9,\"bb\":1}]}"}})";
  EXPECT_EQ(Store().CloudUpdate(inline_list, handled), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(m_cfg.heatMap.ver, 6);
  EXPECT_EQ(m_cfg.heatMap.records.GetSize(), 1);
  // Newer, by address: a download starts and tile requests wait for it.
  handled = 0;
  const std::string url =
      "https://127.0.0.1:" + std::to_string(m_server->tls_port()) + "/vecdata/?qt=vFile&c=hotcity";
  EXPECT_EQ(Store().CloudUpdate(R"({"type":"heatmap","content":{"ver":7,"url":")" + url + R"("}})",
                                handled),
            1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(Store().CurrentState(), CQVDHDataTMP::kStateConfiguration);
  // A second update once a download was started answers 1 and takes nothing.
  handled = 0;
  EXPECT_EQ(Store().CloudUpdate(R"({"type":"heatmap","content":{"ver":8,"data":"{}"}})", handled),
            1);
  EXPECT_EQ(handled, 0);
  // When the download ends the state is back to tiles.
  ASSERT_TRUE(Eventually([&] { return Store().CurrentState() == CQVDHDataTMP::kStateTiles; }));
}

}  // namespace
