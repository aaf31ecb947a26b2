// The satellite engine against the map-data server's proxy route over
// HTTPS (test CA), with a datagen world whose first city has satellite
// coverage: requests of 30 nearest "column_row" texts, replies in small
// slices filling "DMTempdat", the image entity, the default image, stand-in
// tiles, undecodable images, cancelled requests and the actions; replies
// fed straight into the store's engine callback where the service would
// not send them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/data/satellite/CQVDEDataDOM.h"
#include "engine/data/tests/image_world.h"
#include "engine/model/CQVDBGeoImage.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/system/http/CHttpEngine.h"
#include "tools/datagen/replies.h"

namespace {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDDDataTMP;
using _korva_vi::CQVDEDataDOM;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::tagQuadrangle;
using data_test::Param;
using data_test::Quad;
using data_test::SplitCommas;
namespace dg = korva::datagen;
namespace mds = korva::map_data_server;
namespace fs = std::filesystem;

// Gives back one reference through Release() where a unique_ptr would otherwise call delete. It
// pairs with the single AddRef in SetUp, so a second owner of the engine would need an AddRef of
// its own.
struct Releaser {
  void operator()(CQVDEDataDOM* engine) const { engine->Release(); }
};

// Runs one engine over the server, configuration and folders that ImageWorld sets up. A test
// either lets replies come over the network or hands bytes to the store with Feed; both ways end
// in the same store, which Store() exposes for direct checks.
class Satellite : public data_test::ImageWorld {
 protected:
  void SetUp() override {
    ImageWorld::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so without this check
    // the engine would be initialised on a half-built world.
    if (HasFatalFailure()) return;
    CQVDEDataDOM* engine = CQVDEDataDOM::Create();
    // This is the reference that Releaser drops when m_engine is reset.
    engine->AddRef();
    m_engine.reset(engine);
    ASSERT_EQ(m_engine->Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(""), &m_cfg,
                             &m_buffer, 0, 1, 2, 2000, 52428800),
              1);
    // The satellite tile under the city's position. PutCityImage names its file after it and
    // CityKey looks for it, so both speak of the same tile.
    m_cityKey =
        *dg::grid_key_at(dg::GridKind::kSatellite, kImageLevel, static_cast<std::int64_t>(m_city.x),
                         static_cast<std::int64_t>(m_city.y));
  }
  void TearDown() override {
    // Some tests finish with replies still held at the server, so these are let go before the
    // engine is taken down. The null check covers a set-up that stopped early.
    if (m_server) m_server->release();
    // The engine was given pointers to m_cfg and m_buffer in Init, so it has to go before the base
    // class tears its world down.
    m_engine.reset();
    ImageWorld::TearDown();
  }

  CQVDDDataTMP& Store() { return m_engine->Dataset().Store(); }

  // The key of `keys` with the city tile's column and row.
  const CQVDBID* CityKey(const CVArray<CQVDBID>& keys) const {
    for (int i = 0; i < keys.GetSize(); ++i) {
      const CQVDBID& k = keys.GetAt(i);
      // A negative column or row sits wrapped in the engine's key; the cast brings it back to the
      // signed form that datagen uses before the two are compared.
      if (static_cast<std::int32_t>(k.column) == m_cityKey.column &&
          static_cast<std::int32_t>(k.row) == m_cityKey.row) {
        return &k;
      }
    }
    return nullptr;
  }

  // The bytes are written as they come, whatever the .jpg ending says: tests put a PNG here, or
  // 300 equal bytes that are no image. A second call replaces the picture for later requests.
  void PutCityImage(const dg::Bytes& bytes) {
    WriteDataset(
        "satellite/" + std::to_string(kImageLevel) + "_" + dg::GetDOMRID(m_cityKey) + ".jpg",
        bytes);
  }

  // The image of a satellite entity (layer 0, type 9), or null.
  static const _korva_vi::CQVDBGeoImage* ImageOf(CQVDBEntiy* entity) {
    // Each test guards the index that follows it. The type check also guards the static_cast
    // below, which verifies nothing at run time.
    if (entity == nullptr || entity->GetSize() < 1 || entity->layers[0]->type != 9 ||
        entity->layers[0]->GetSize() < 1 || entity->layers[0]->sets[0]->objects.GetSize() < 1) {
      return nullptr;
    }
    return static_cast<const _korva_vi::CQVDBGeoImage*>(entity->layers[0]->sets[0]->objects[0]);
  }

  // Feeds `body` to the store as engine events of request `id`.
  void Feed(const dg::Bytes& body, std::size_t piece, int id, bool complete) {
    // Sends one PARTIAL event per piece, the last one shorter: 100 bytes in pieces of 30 arrive as
    // 30, 30, 30 and 10. `piece` must be above 0 or the loop never advances, and an empty body
    // sends no PARTIAL at all.
    for (std::size_t at = 0; at < body.size(); at += piece) {
      const std::size_t n = std::min(piece, body.size() - at);
      _korva_framework::CHttpReqProtocol req;
      req.m_iReqTag = CQVDDDataTMP::kRequestTag;
      req.SetReqResult(reinterpret_cast<const char*>(body.data() + at), static_cast<int>(n));
      Store().Update(_korva_framework::HTTP_ENGINE_PARTIAL, req, id);
    }
    // The closing event carries no bytes. Leaving it out shows what the store does from the slices
    // alone, before the reply is reported as finished.
    if (complete) {
      _korva_framework::CHttpReqProtocol req;
      req.m_iReqTag = CQVDDDataTMP::kRequestTag;
      Store().Update(_korva_framework::HTTP_ENGINE_COMPLETE, req, id);
    }
  }

  std::unique_ptr<CQVDEDataDOM, Releaser> m_engine;
  dg::TileKey m_cityKey;
};

// The city's picture is noise of 128 × 128 pixels: its reply arrives in
// several slices (the client hands TLS reads of at most 21504 bytes over).
TEST_F(Satellite, AViewIsAskedThroughTheProxyAndItsImageArrivesInPieces) {
  PutCityImage(m_png);
  // 8 columns by 5 rows give 40 keys, more than the 30 one request carries, so the view needs two
  // requests: 30 keys, then the remaining 10.
  tagQuadrangle view = Quad(Tiles(2048, 8, 5, -3, -2));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 40);
  ASSERT_TRUE(Eventually([&] { return Route("rawsate").size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return m_images.Count(31, 0) >= 1; }));

  const auto units = Route("rawsate");
  // Joins the texts of both requests in the order sent, so that position i can be compared with
  // ids[i] across the break between them.
  std::vector<std::string> asked;
  for (const auto& unit : units) {
    EXPECT_TRUE(unit.tls);
    EXPECT_EQ(Param(unit, "type"), "rawsateH");
    EXPECT_EQ(Param(unit, "l"), "15");
    const auto c = SplitCommas(Param(unit, "c"));
    asked.insert(asked.end(), c.begin(), c.end());
  }
  EXPECT_EQ(SplitCommas(Param(units[0], "c")).size(), 30u);
  ASSERT_EQ(asked.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(asked[i], DomRid(ids[i])) << "nearest first, at " << i;
  EXPECT_TRUE(fs::exists(m_tmpRoot + "DMTempdat.sdb"));

  const CQVDBID* city = CityKey(ids);
  ASSERT_NE(city, nullptr);
  // GetBacks takes a pointer to a key it may change, while CityKey returns a const one inside
  // `ids`; hence the copy.
  CQVDBID key = *city;
  CQVDBEntiySet* set = nullptr;
  ASSERT_EQ(m_engine->GetBacks(&key, 1, set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  CQVDBEntiy* entity = set->GetData()[0];
  const auto* image = ImageOf(entity);
  ASSERT_NE(image, nullptr);
  unsigned w = 0, h = 0, bits = 0;
  const char* pixels = image->GetData(&w, &h, &bits);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, m_picture.width);
  EXPECT_EQ(h, m_picture.height);
  EXPECT_EQ(bits, 32u);
  // Four bytes for each pixel: 128 × 128 × 4 = 65536 bytes, compared in full below, so a slice
  // lost or put in the wrong order would show.
  ASSERT_EQ(image->GetLength(), m_picture.pixels.size());
  EXPECT_TRUE(std::equal(m_picture.pixels.begin(), m_picture.pixels.end(),
                         reinterpret_cast<const unsigned char*>(pixels)));
  // The image sits in layer 0; the two layers after it are present but empty.
  ASSERT_EQ(entity->GetSize(), 3);
  for (int l = 1; l < 3; ++l) {
    EXPECT_EQ(entity->layers[l]->type, 4);
    EXPECT_EQ(entity->layers[l]->GetSize(), 0);
  }
  // A tile the service had no image for is not stored and shows nothing.
  CQVDBID bare = ids[ids.GetSize() - 1];
  EXPECT_EQ(m_engine->GetBacks(&bare, 1, set), 0);

  // Screen type 1 asks for "rawsate"; "l" stops at 19 (level 20 shares the
  // 128-unit row of level 19).
  _korva_vi::CQVDCPhone::SetScreenType(1);
  tagQuadrangle fine = Quad(Tiles(128, 2, 2));
  CVArray<CQVDBID> fineIds;
  ASSERT_EQ(m_engine->GetIDSet(20, &fine, fineIds, 1, nullptr), 1);
  ASSERT_EQ(fineIds.GetSize(), 4);
  EXPECT_EQ(fineIds[0].levelIndex, 0);
  ASSERT_TRUE(Eventually([&] { return Route("rawsate").size() == 3; }));
  EXPECT_EQ(Param(Route("rawsate")[2], "type"), "rawsate");
  EXPECT_EQ(Param(Route("rawsate")[2], "l"), "19");
}

// Compares the engine's key query with datagen's grid for the same rectangle, level and offset,
// key by key, so the order of the keys counts as well as their number.
TEST(SatelliteGrid, FollowsItsLevelTable) {
  // `row` is the expected level index, or -1 where the query must answer 0; `tile` is the side of
  // a tile, 128 doubled `row` times; `display` is the level the key carries. Level 15 with offset
  // 3 goes from row 4 to row 7: 128 × 2^7 = 16384, shown as level 12. Level 20 with offset 1 gives
  // level 18, not 19, because levels 20 and 19 share row 0.
  struct Case {
    int level, offset;
    int row, tile, display;
  };
  const Case cases[] = {
      {21, 0, -1, 0, 0},     {20, 0, 0, 128, 20},    {19, 0, 0, 128, 19}, {18, 0, 1, 256, 18},
      {13, 0, 6, 8192, 13},  {3, 0, 16, 8388608, 3}, {2, 0, -1, 0, 0},    {20, 1, 1, 256, 18},
      {15, 3, 7, 16384, 12}, {4, 1, 16, 8388608, 3}, {3, 1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " offset " << c.offset);
    // The rectangle reaches below zero in y, so negative rows are covered too. At 128 units it
    // spans some 7000 by 7500 tiles, far more than the limit on keys, so datagen's list must stop
    // at the same key as the engine's.
    const CVRect rect(1000, 900000, 900000, -70000);
    CVArray<CQVDBID> keys;
    const int answer = _korva_vi::CQVDDID_Query(c.level, &rect, keys, c.offset);
    const auto expected = dg::grid_keys(dg::GridKind::kSatellite, c.level,
                                        dg::WorldRect{1000, 900000, 900000, -70000}, c.offset);
    ASSERT_EQ(answer, c.row < 0 ? 0 : 1);
    ASSERT_EQ(keys.GetSize(), static_cast<int>(expected.size()));
    for (int i = 0; i < keys.GetSize(); ++i) {
      EXPECT_EQ(keys[i].kind, 256u);
      EXPECT_EQ(keys[i].levelIndex, c.row);
      EXPECT_EQ(keys[i].bound.right - keys[i].bound.left, c.tile);
      EXPECT_EQ(keys[i].level, c.display);
      // The level asked for stays in the key even when the offset picks a coarser row: level 15
      // with offset 3 gives level 12 but request level 15.
      EXPECT_EQ(keys[i].requestLevel, c.level);
      EXPECT_EQ(static_cast<std::int32_t>(keys[i].column), expected[i].column);
      EXPECT_EQ(static_cast<std::int32_t>(keys[i].row), expected[i].row);
    }
  }
  // Generation stops at the 500th key.
  const CVRect wide(-33554432, 100000, 33554432, 0);
  CVArray<CQVDBID> keys;
  ASSERT_EQ(_korva_vi::CQVDDID_Query(17, &wide, keys, 0), 1);
  EXPECT_EQ(keys.GetSize(), 500);
  const CVRect outside(40000000, 40001000, 40001000, 40000000);
  EXPECT_EQ(_korva_vi::CQVDDID_Query(17, &outside, keys, 0), 0);
}

TEST_F(Satellite, OutsideCoverageAViewHasNoKeysAndATileShowsTheDefaultImage) {
  // Far away from every city with satellite coverage.
  tagQuadrangle away = Quad(CVRect(-30000000, -29000000 + 4096, -30000000 + 4096, -29000000));
  CVArray<CQVDBID> ids;
  EXPECT_EQ(m_engine->GetIDSet(kImageLevel, &away, ids, 1, nullptr), 0);
  EXPECT_EQ(ids.GetSize(), 0);
  CVArray<CQVDBID> keys;
  const CVRect rect = away.GetBoundRect();
  // The grid query knows nothing of coverage, so it still yields a key here, where GetIDSet gave
  // none. That key lets GetBacks be tried on an uncovered tile.
  ASSERT_EQ(_korva_vi::CQVDDID_Query(kImageLevel, &rect, keys, 0), 1);
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(m_engine->GetBacks(&keys[0], 1, set), 0) << "no default image yet";

  auto res = MemCopy(m_png);
  // Command 111 hands the configuration its default image. The same GetBacks call that just
  // answered 0 now succeeds, and no request has been sent for it.
  ASSERT_EQ(m_cfg.OnCommand(111, &res, nullptr), 1);
  ASSERT_EQ(m_engine->GetBacks(&keys[0], 1, set), 1);
  const auto* image = ImageOf(set->GetData()[0]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetLength(), m_picture.pixels.size());
  EXPECT_TRUE(Route("rawsate").empty());
}

TEST_F(Satellite, ATileWithoutImageStoresTheDefaultImageAndIsNotAskedAgain) {
  auto res = MemCopy(m_png);
  // The default image must be in place before the view is asked for: an entry without an image
  // stores nothing when there is no default to store in its place.
  ASSERT_EQ(m_cfg.OnCommand(111, &res, nullptr), 1);
  tagQuadrangle view = Quad(Tiles(2048, 2, 2, -1, -1));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 4);
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (Store().IsExisted(ids[i]) == 0) return false;
    }
    return true;
  }));
  // All four keys are stored by now, so the same view must be answered without a second request.
  CVArray<CQVDBID> again;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, again, 1, nullptr), 1);
  EXPECT_EQ(Route("rawsate").size(), 1u);
  CQVDBEntiySet* set = nullptr;
  for (int i = 0; i < ids.GetSize(); ++i) {
    ASSERT_EQ(m_engine->GetBacks(&ids[i], 1, set), 1) << i;
    EXPECT_NE(ImageOf(set->GetData()[0]), nullptr);
  }
}

TEST_F(Satellite, StandInsComeFromTheFirst500KeysCoarsestFirst) {
  // 600 level-15 keys in one grid row; coarser rows hold 2, 4 and 8 of them.
  CVArray<CQVDBID> keys;
  const CVRect row = Tiles(2048, 600, 1, -300, 0);
  ASSERT_EQ(_korva_vi::CQVDDID_Query(kImageLevel, &row, keys, 0), 1);
  ASSERT_EQ(keys.GetSize(), 500);
  // The query stops at 500 keys, so the last 100 are made by hand, shifting column and bounds
  // together. For i = 50 this makes keys[550], 51 columns or 104448 units to the right of
  // keys[499].
  for (int i = 0; i < 100; ++i) {
    CQVDBID more = keys[499];
    more.column += static_cast<std::uint32_t>(i + 1);
    more.bound.left += (i + 1) * 2048;
    more.bound.right += (i + 1) * 2048;
    keys.Add(more);
  }
  // Finds the tile `offset` rows coarser that covers a key, by querying with the key's own bounds.
  // Offset 1 covers 2 keys in a row and offset 3 covers 8.
  auto coarser = [&](const CQVDBID& key, int offset) {
    CVArray<CQVDBID> out;
    EXPECT_EQ(_korva_vi::CQVDDID_Query(kImageLevel, &key.bound, out, offset), 1);
    return out[0];
  };
  // One empty entity serves for every push, since the lookup is judged only by which keys the
  // cache holds.
  auto entity = std::make_shared<CQVDBEntiy>();
  tagQuadrangle view = Quad(row);
  CVArray<CQVDBID> tab;
  // Only keys beyond the 500th have a stored stand-in: none is found.
  m_engine->Dataset().Cache().Push(coarser(keys[550], 1), entity);
  ASSERT_EQ(m_engine->GetIDTab(kImageLevel, &view, keys, tab, nullptr), 1);
  EXPECT_EQ(tab.GetSize(), 0);
  // Two stand-ins: an offset-3 tile over keys 0-7 comes before the offset-1
  // tile over keys 10-11, and each covers all its keys once.
  m_engine->Dataset().Cache().Release();
  const CQVDBID over8 = coarser(keys[0], 3);
  const CQVDBID over2 = coarser(keys[10], 1);
  // The finer tile is pushed first, so the coarse one leading the result cannot come from the
  // order of the pushes.
  m_engine->Dataset().Cache().Push(over2, entity);
  m_engine->Dataset().Cache().Push(over8, entity);
  ASSERT_EQ(m_engine->GetIDTab(kImageLevel, &view, keys, tab, nullptr), 1);
  ASSERT_EQ(tab.GetSize(), 2);
  EXPECT_TRUE(tab[0] == over8);
  EXPECT_TRUE(tab[1] == over2);
  CVArray<CQVDBID> none;
  // `tab` still holds two keys from the call above, so this also shows that old results are
  // cleared when there are no keys to look for.
  EXPECT_EQ(m_engine->GetIDTab(kImageLevel, &view, none, tab, nullptr), 1);
  EXPECT_EQ(tab.GetSize(), 0);
}

TEST_F(Satellite, AnUndecodableImageIsRemovedAndFetchedAgain) {
  PutCityImage(dg::Bytes(300, 0x5A));
  tagQuadrangle view = Quad(Inside(ToKey(m_cityKey)));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, ids, 1, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 1);
  // The store accepts the bytes without decoding them. The failure comes to light only in
  // GetBacks, which then removes the entry, so that the next GetIDSet asks for the tile again.
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(ids[0]) == 1; }));
  CQVDBEntiySet* set = nullptr;
  EXPECT_EQ(m_engine->GetBacks(&ids[0], 1, set), 0);
  EXPECT_EQ(Store().IsExisted(ids[0]), 0) << "removed";

  PutCityImage(m_png);
  CVArray<CQVDBID> again;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, again, 1, nullptr), 1);
  ASSERT_TRUE(Eventually([&] { return m_engine->GetBacks(&ids[0], 1, set) == 1; }));
  EXPECT_EQ(Route("rawsate").size(), 2u);
}

TEST_F(Satellite, ANewRequestCancelsTheOlderOneAtTheHttpEngine) {
  // With its reply held at the server, the first request stays in flight for as long as the test
  // needs it.
  mds::Control hold;
  hold.hold = true;
  m_server->set_controls("rawsate", {hold});
  auto* engine = static_cast<_korva_framework::CHttpEngine*>(Store().HttpEngine());
  CQVDBID a = ToKey(m_cityKey), b = a;
  b.column += 1;
  b.bound.left += 2048;
  b.bound.right += 2048;
  CQVDBID* first[] = {&a};
  ASSERT_EQ(Store().Request(first, 1), 1);
  EXPECT_EQ(Store().Request(first, 1), 0) << "in flight";
  // Read before the second Request replaces it; the late slice below is fed under this id.
  const int firstId = Store().CurrentRequestId();
  // Waits until the server has seen the request, so that what gets cancelled is one already sent
  // and not one still queued.
  ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.requests.size() >= 1; }));
  EXPECT_EQ(engine->GetJobCount(), 1);
  CQVDBID* second[] = {&b};
  ASSERT_EQ(Store().Request(second, 1), 1);
  EXPECT_NE(Store().CurrentRequestId(), firstId);
  EXPECT_EQ(engine->GetJobCount(), 1) << "the first job is gone";
  // A late slice of the first reply is dropped by its id.
  Feed(dg::SatelliteReply().image(m_png).encode(), 1000, firstId, true);
  EXPECT_EQ(Store().IsExisted(a), 0);
  // The control is cleared before the release, so no request that arrives afterwards is held again
  // and the job count can fall to 0.
  m_server->clear_controls("rawsate");
  m_server->release();
  ASSERT_TRUE(Eventually([&] { return engine->GetJobCount() == 0; }));
}

TEST_F(Satellite, RepliesArePiecedTogetherWithinTheirBounds) {
  mds::Control hold;
  hold.hold = true;
  // The server's own replies are held back so that the store sees only the bytes given to Feed.
  m_server->set_controls("rawsate", {hold});
  std::vector<CQVDBID> keys;
  for (int i = 0; i < 4; ++i) {
    CQVDBID k = ToKey(m_cityKey);
    k.column += static_cast<std::uint32_t>(i);
    keys.push_back(k);
  }
  std::vector<CQVDBID*> pointers;
  // The keys go in reversed because reply entries match the request from its last key to its
  // first: the first entry belongs to keys[0], the last pointer here.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) pointers.push_back(&*it);

  // No entry: the request ends, nothing is asked again at once.
  ASSERT_EQ(Store().Request(pointers.data(), 4), 1);
  ASSERT_TRUE(m_server->wait_for(true, [](const auto& j) { return j.requests.size() >= 1; }));
  int id = Store().CurrentRequestId();
  Feed(dg::SatelliteReply().encode(), 3, id, false);
  EXPECT_EQ(Store().CurrentRequestId(), id);
  EXPECT_EQ(Route("rawsate").size(), 1u);

  // An image, then entries that store nothing (-1, 0 without a default
  // image, -5): the image is stored as soon as its last byte is in.
  ASSERT_EQ(Store().Request(pointers.data(), 4), 1);
  id = Store().CurrentRequestId();
  const dg::Bytes body = dg::SatelliteReply().image(m_png).code(-1).code(0).code(-5).encode();
  // An 8-byte head and 8 bytes for each of the 4 entries make 40 bytes, after which the image's
  // bytes begin. The image must therefore exist from the piece that brings the fed total to 40
  // plus its size, and not one piece sooner.
  const std::size_t table = 8 + 8 * 4;
  for (std::size_t fed = 0; fed < body.size(); fed += 9) {
    const std::size_t end = std::min(fed + 9, body.size());
    Feed(dg::Bytes(body.begin() + static_cast<std::ptrdiff_t>(fed),
                   body.begin() + static_cast<std::ptrdiff_t>(end)),
         9, id, false);
    EXPECT_EQ(Store().IsExisted(keys[0]) == 1, end >= table + m_png.size()) << fed;
  }
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Store().IsExisted(keys[i]), 0) << i;
  ASSERT_TRUE(Eventually([&] { return m_images.Count(31, 0) == 1; }));

  // N above the keys asked for is never read; the end of the reply drops
  // the request, so the key can be asked again.
  CQVDBID* one[] = {&keys[1]};
  ASSERT_EQ(Store().Request(one, 1), 1);
  // The reply announces two entries for a single key asked for.
  Feed(dg::SatelliteReply().image(m_png).image(m_png).encode(), 50, Store().CurrentRequestId(),
       true);
  EXPECT_EQ(Store().IsExisted(keys[1]), 0);
  // An entry whose bytes lie past the reply never completes.
  ASSERT_EQ(Store().Request(one, 1), 1);
  dg::Bytes far = dg::SatelliteReply().image(m_png).encode();
  // Byte 8 is the low byte of the first entry's offset, counted from the end of the table. Raised
  // from 0 to 16, it makes the image end 16 bytes after the last byte of the reply.
  far[8] = 0x10;
  Feed(far, far.size(), Store().CurrentRequestId(), true);
  EXPECT_EQ(Store().IsExisted(keys[1]), 0);
  // An entry above 8 MiB is skipped; the one after it is stored.
  CQVDBID* two[] = {&keys[2], &keys[1]};
  ASSERT_EQ(Store().Request(two, 2), 1);
  // A reply built by hand: 8 bytes of head and two 8-byte entries, each an offset and a length,
  // make the 24 bytes that the first word states.
  dg::Bytes big(24, 0);
  auto put = [&big](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) big[at + static_cast<std::size_t>(b)] = (v >> (8 * b)) & 0xFF;
  };
  put(0, 24);
  put(4, 2);
  put(8, 0);
  // 9 MiB is 9437184 bytes, above the limit of 8388608. None of those bytes are supplied, and the
  // second entry also has offset 0, so its image follows the table directly.
  put(12, 9u << 20);
  put(16, 0);
  put(20, static_cast<std::uint32_t>(m_png.size()));
  big.insert(big.end(), m_png.begin(), m_png.end());
  Feed(big, big.size(), Store().CurrentRequestId(), true);
  // `two` is matched from its end: the oversized entry falls to keys[1] and the image to keys[2].
  EXPECT_EQ(Store().IsExisted(keys[1]), 0);
  EXPECT_EQ(Store().IsExisted(keys[2]), 1);
}

TEST_F(Satellite, ActionsMeasureCleanAndSaveTheStore) {
  PutCityImage(m_png);
  tagQuadrangle view = Quad(Inside(ToKey(m_cityKey)));
  CVArray<CQVDBID> ids;
  ASSERT_EQ(m_engine->GetIDSet(kImageLevel, &view, ids, 1, nullptr), 1);
  ASSERT_TRUE(Eventually([&] { return Store().IsExisted(ids[0]) == 1; }));
  CQVDBEntiySet* set = nullptr;
  ASSERT_EQ(m_engine->GetBacks(&ids[0], 1, set), 1);
  EXPECT_EQ(m_engine->Dataset().Cache().GetCount(), 1);
  using _korva_vi::EQVDBAction;
  EXPECT_EQ(m_engine->OnCommand(static_cast<EQVDBAction>(502), nullptr, nullptr), 1);
  // Command 500 answers the size of the store's data file in bytes.
  EXPECT_EQ(m_engine->OnCommand(static_cast<EQVDBAction>(500), nullptr, nullptr),
            static_cast<int>(fs::file_size(m_tmpRoot + "DMTempdat.sdb")));
  // Clean: the store and the memory cache; the previous folder's files go.
  const std::string past = (m_dir / "past").string() + "/";
  fs::create_directories(past);
  for (const char* name : {"DMTempidx.tmp", "DMTempdat.tmp"}) {
    std::string error;
    ASSERT_TRUE(dg::write_file(past + name, {1}, &error)) << error;
  }
  // A second Init on the same engine, now naming a previous folder, whose files the clean must
  // delete as well.
  ASSERT_EQ(m_engine->Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(past), &m_cfg,
                           &m_buffer, 0, 1, 2, 2000, 52428800),
            1);
  EXPECT_EQ(Store().IsExisted(ids[0]), 1) << "kept across a new Init";
  // Puts the tile to use once more before the clean, which has to empty the memory cache along
  // with the store.
  ASSERT_EQ(m_engine->GetBacks(&ids[0], 1, set), 1);
  EXPECT_EQ(m_engine->OnCommand(static_cast<EQVDBAction>(501), nullptr, nullptr), 1);
  EXPECT_EQ(Store().IsExisted(ids[0]), 0);
  EXPECT_EQ(m_engine->Dataset().Cache().GetCount(), 0);
  EXPECT_FALSE(fs::exists(past + "DMTempidx.tmp"));
  EXPECT_FALSE(fs::exists(past + "DMTempdat.tmp"));
  EXPECT_EQ(m_engine->OnCommand(static_cast<EQVDBAction>(503), nullptr, nullptr), 0);
  EXPECT_EQ(m_engine->CloseCache(), 1);
  EXPECT_EQ(m_engine->OpenCache(), 1);
}

TEST(SatelliteCache, HoldsTwoTilesAtCapacityOneAndDropsTheOldest) {
  _korva_vi::CQVDDCache cache;
  ASSERT_EQ(cache.Init(1), 1);
  // A weak pointer watches the first entity without keeping it alive. The loop's own shared
  // pointer ends with each pass, so from then on only the cache holds the entity.
  std::weak_ptr<CQVDBEntiy> first;
  CQVDBID keys[3];
  for (int i = 0; i < 3; ++i) {
    keys[i].kind = 256;
    keys[i].column = static_cast<std::uint32_t>(i);
    auto entity = std::make_shared<CQVDBEntiy>();
    if (i == 0) first = entity;
    ASSERT_EQ(cache.Push(keys[i], entity), 1);
  }
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_TRUE(first.expired()) << "the third push destroyed the oldest tile";
  EXPECT_EQ(cache.IsExisted(keys[0]), 0);
  EXPECT_EQ(cache.IsExisted(keys[1]), 1);
  EXPECT_TRUE(cache.Query(keys[2]));
  // A null entity is refused with 0.
  EXPECT_EQ(cache.Push(keys[0], nullptr), 0);
}

}  // namespace
