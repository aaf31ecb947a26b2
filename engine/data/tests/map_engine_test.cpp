// The vector map engine over a served datagen world: key lists and their
// order (movement, expansion, repeats), downloads of missing tiles through
// the temporary store, background and road layers, substitutes from the
// coarser row, labels from the memory cache only, and a cache release from
// another thread while the data thread queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/data/vector/CQVDEDataMap.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/data/tests/served_world.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoLayer.h"
#include "engine/model/CQVDBGeoMArcLable.h"
#include "engine/model/CQVDBGeoObjSet.h"

namespace {

using _korva_vi::CQVDBEntiySet;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEDataMap;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::tagQuadrangle;
using data_test::Param;
using data_test::Quad;
using data_test::Rid;
using data_test::SplitCommas;

// The ids go into a set, so two key lists compare equal here whatever their order and however
// often a key repeats. Tests that care about order compare index by index or use
// ExpectNearestFirst.
std::set<std::string> Rids(const CVArray<CQVDBID>& keys) {
  std::set<std::string> out;
  for (int i = 0; i < keys.GetSize(); ++i) out.insert(Rid(keys.GetAt(i)));
  return out;
}

// Manhattan distance from `p` to the tile's centre, not the straight line. Halves are rounded down
// by the shift: a tile from 100 to 103 has its centre at 101. The y axis grows upwards, so top
// minus bottom is the positive height.
int Distance(const CQVDBID& key, _korva_vi::_VPoint p) {
  const CVRect& b = key.bound;
  const int cx = b.left + ((b.right - b.left) >> 1), cy = b.bottom + ((b.top - b.bottom) >> 1);
  return std::abs(p.x - cx) + std::abs(p.y - cy);
}

// Ties are allowed, since several tiles can lie equally far from the point. A list of no keys or
// one key passes without a check, so callers establish the size themselves where it matters.
void ExpectNearestFirst(const CVArray<CQVDBID>& keys, _korva_vi::_VPoint p) {
  for (int i = 1; i < keys.GetSize(); ++i) {
    EXPECT_LE(Distance(keys.GetAt(i - 1), p), Distance(keys.GetAt(i), p)) << "at " << i;
  }
}

// Joins a real engine to the served world: SetUp hands it the world's folders, configuration and
// buffer, and the helpers below phrase queries in terms of plain rectangles.
class VectorMapEngine : public data_test::ServedWorld {
 protected:
  void SetUp() override {
    ServedWorld::SetUp();
    // A failed ASSERT in the base's SetUp only leaves that function, so without this check the
    // engine would be built over a half-made world.
    if (HasFatalFailure()) return;
    m_engine = CQVDEDataMap::Create();
    void* out = nullptr;
    ASSERT_EQ(m_engine->QueryInterface(CQVDEDataMap::kInterfaceName, &out), 0);
    ASSERT_EQ(m_engine->Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(""), &m_cfg,
                             &m_buffer, 324, 324, 30, 2000, 20971520),
              1);
  }
  void TearDown() override {
    // gtest calls TearDown even after a failed SetUp, so both the server and the engine may still
    // be null here. The engine goes before the base takes down the world it was given.
    if (m_server) m_server->release();
    if (m_engine != nullptr) {
      EXPECT_EQ(m_engine->Release(), 0);
    }
    ServedWorld::TearDown();
  }

  // The keys the grid gives for `rect` widened by the sides.
  static CVArray<CQVDBID> GridKeys(int level, const CVRect& rect, int west, int north, int east,
                                   int south) {
    // Asks the grid directly and bypasses the engine, so the expected keys don't depend on which
    // views the engine saw before. The sides count tiles, one byte each, in the order west, north,
    // east, south.
    std::uint32_t sides = 0;
    _korva_vi::PackSide(sides, static_cast<std::uint8_t>(west), static_cast<std::uint8_t>(north),
                        static_cast<std::uint8_t>(east), static_cast<std::uint8_t>(south));
    CVArray<CQVDBID> keys;
    _korva_vi::CQVMDID_Query(static_cast<std::uint16_t>(level), &rect, keys, 0, 0, sides, nullptr);
    return keys;
  }

  int IdSet(int level, const CVRect& rect, CVArray<CQVDBID>& keys, int request,
            _korva_vi::CVBundle* bundle = nullptr) {
    tagQuadrangle q = Quad(rect);
    return m_engine->GetIDSet(static_cast<std::uint16_t>(level), &q, keys, request, bundle);
  }

  // Fetches every tile of the view at `level` and waits until all are stored.
  void Load(int level, const CVRect& rect, CVArray<CQVDBID>& keys) {
    // The first query uses request 0 to learn the keys without starting a download. That leaves
    // time to register empty answers for tiles the world lacks before request 1 asks for them;
    // otherwise the wait at the end could not count on every tile being stored.
    ASSERT_EQ(IdSet(level, rect, keys, 0), 1);
    ServeMissingAsEmpty(keys);
    // A second list is needed because GetIDSet refuses one that already holds keys.
    CVArray<CQVDBID> again;
    ASSERT_EQ(IdSet(level, rect, again, 1), 1);
    ASSERT_TRUE(Eventually([&] { return m_engine->IsExisted(keys) == 1; }));
  }

  // Null until SetUp creates the engine, which is what TearDown tests.
  CQVDEDataMap* m_engine = nullptr;
};

TEST_F(VectorMapEngine, LevelsWithoutARowGiveNoKeys) {
  // Level 3 still yields keys in the substitutes test, so 2 lies just below a level that works.
  for (int level : {2, 23}) {
    CVArray<CQVDBID> keys;
    EXPECT_EQ(IdSet(level, View(2, 2), keys, 1), 0) << level;
    EXPECT_EQ(keys.GetSize(), 0);
  }
  // All four edges are equal, so the view has neither width nor height.
  tagQuadrangle empty = Quad(CVRect(5, 5, 5, 5));
  CVArray<CQVDBID> keys;
  EXPECT_EQ(m_engine->GetIDSet(16, &empty, keys, 1, nullptr), 0);
  EXPECT_EQ(m_engine->GetIDSet(16, nullptr, keys, 1, nullptr), 0);
  // One default key is enough to make an otherwise valid query fail.
  keys.Add(CQVDBID());
  EXPECT_EQ(IdSet(16, View(2, 2), keys, 0), 0) << "the list must come empty";
  // The queries refused for their level or view were made with request 1, so this shows that a
  // refusal also starts no download.
  EXPECT_EQ(Units().size(), 0u);
}

TEST_F(VectorMapEngine, ViewKeysAreFetchedNearestFirstAndTheirBacksAreTheWorldsTiles) {
  const CVRect view = View(8, 5);
  CVArray<CQVDBID> keys;
  ASSERT_EQ(IdSet(16, view, keys, 0), 1);
  ASSERT_EQ(keys.GetSize(), 40);
  // The very first query sorts around (0, 0).
  ExpectNearestFirst(keys, {0, 0});
  EXPECT_EQ(Units().size(), 0u) << "request 0 never goes out";
  // Must happen between the two queries: the keys are known, and nothing has been asked of the
  // server yet.
  ServeMissingAsEmpty(keys);

  CVArray<CQVDBID> same;
  ASSERT_EQ(IdSet(16, view, same, 1), 1);
  ASSERT_EQ(same.GetSize(), keys.GetSize());
  for (int i = 0; i < keys.GetSize(); ++i) EXPECT_TRUE(same[i] == keys[i]) << i;
  ASSERT_TRUE(Eventually([&] { return m_engine->IsExisted(keys) == 1; }));
  ASSERT_TRUE(Eventually([&] { return m_messages.count.load() >= 1; }));
  // Read only after both waits, when all 40 tiles are stored and their requests have therefore
  // reached the server.
  const auto units = Units();
  // With at most 30 tiles in a request, 40 tiles need two, such as 30 and 10.
  ASSERT_EQ(units.size(), 2u);
  std::vector<std::string> asked;
  for (const auto& unit : units) {
    const auto c = SplitCommas(Param(unit, "c"));
    EXPECT_LE(c.size(), 30u);
    EXPECT_EQ(SplitCommas(Param(unit, "v")).size(), c.size());
    // Joining the requests in the order they came rebuilds one list, which must match the sorted
    // keys position by position: the nearest tiles are asked for first, across requests too.
    asked.insert(asked.end(), c.begin(), c.end());
  }
  ASSERT_EQ(asked.size(), 40u);
  for (int i = 0; i < keys.GetSize(); ++i) EXPECT_EQ(asked[i], Rid(keys[i])) << i;

  // Every key yields one entity: its background layers, or an empty tile.
  int withLayers = 0;
  for (int i = 0; i < keys.GetSize(); ++i) {
    // Reset for each key, so that a call that returns 1 without setting an answer is caught.
    CQVDBEntiySet* set = nullptr;
    ASSERT_EQ(m_engine->GetBacks(&keys[i], 1, set), 1) << i;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetData().GetSize(), 1);
    const auto* entity = set->GetData()[0];
    EXPECT_TRUE(entity->GetID() == keys[i]);
    EXPECT_EQ(set->GetLevel(), keys[i].requestLevel);
    if (entity->GetSize() > 0) ++withLayers;
    // A tile the server reported empty: presence 1 and no layers.
    if (data_test::fs::file_size(m_dir / "world/tiles" / (Rid(keys[i]) + ".rec")) == 0) {
      EXPECT_EQ(entity->presence, 1);
      EXPECT_EQ(entity->GetSize(), 0);
    }
  }
  // Without this the loop would also pass if every tile came back empty.
  EXPECT_GT(withLayers, 0);

  // All present: asking again starts nothing.
  CVArray<CQVDBID> third;
  ASSERT_EQ(IdSet(16, view, third, 1), 1);
  EXPECT_EQ(Units().size(), 2u);
}

// The demo city's park, a square outline from (x - 900, y - 900) to
// (x - 100, y - 100) around the centre, comes out of GetBacks in world
// coordinates (tile corner + local hundredths) cut to each tile it meets.
TEST_F(VectorMapEngine, BackgroundGeometryIsTheWorldsFeatureInWorldCoordinates) {
  CVArray<CQVDBID> keys;
  Load(16, View(4, 4), keys);
  const double parkLeft = m_city.x - 900, parkRight = m_city.x - 100;
  const double parkBottom = m_city.y - 900, parkTop = m_city.y - 100;
  int tilesWithPark = 0;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVRect& b = keys[i].bound;
    // The part of the park inside this tile. With a park from 9100 to 9900 and a tile from 9000 to
    // 9500, left becomes 9100 and right 9500.
    const double left = std::max<double>(parkLeft, b.left),
                 right = std::min<double>(parkRight, b.right);
    const double bottom = std::max<double>(parkBottom, b.bottom),
                 top = std::min<double>(parkTop, b.top);
    // A tile that only touches the park's edge has an overlap of no width or height, and is
    // skipped like one outside.
    if (left >= right || bottom >= top) continue;
    CQVDBEntiySet* set = nullptr;
    ASSERT_EQ(m_engine->GetBacks(&keys[i], 1, set), 1);
    const auto* entity = set->GetData()[0];
    // Starting values beyond any coordinate, so the first point replaces all four.
    double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
    int points = 0;
    for (int l = 0; l < entity->GetSize(); ++l) {
      const auto* layer = entity->layers[l];
      if (layer->type != 7) continue;
      for (int s = 0; s < layer->GetSize(); ++s) {
        for (int o = 0; o < layer->sets[s]->objects.GetSize(); ++o) {
          const auto* area =
              dynamic_cast<const _korva_vi::CQVDBGeoBRegion2D*>(layer->sets[s]->objects[o]);
          if (area == nullptr || area->GetDataF() == nullptr) continue;
          for (unsigned p = 0; p < area->GetCount(); ++p) {
            // Points take three values each, of which x and y are the first two, relative to the
            // tile's left bottom corner. A tile at 9000 with a local 100.25 gives 9100.25. The sum
            // is made in double so that the hundredths survive large world coordinates.
            const double x = b.left + area->GetDataF()[3 * p];
            const double y = b.bottom + area->GetDataF()[3 * p + 1];
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            ++points;
          }
        }
      }
    }
    ++tilesWithPark;
    // A square cut by a rectangular tile is still a rectangle, so at least its four corners must
    // appear.
    ASSERT_GE(points, 4) << Rid(keys[i]);
    // The tolerance is two of the local hundredths. The extremes span all type 7 regions of the
    // tile, so another one reaching past the park would fail here.
    EXPECT_NEAR(minX, left, 0.02);
    EXPECT_NEAR(maxX, right, 0.02);
    EXPECT_NEAR(minY, bottom, 0.02);
    EXPECT_NEAR(maxY, top, 0.02);
  }
  EXPECT_GT(tilesWithPark, 0);
}

TEST_F(VectorMapEngine, MovingEastOrSouthAddsOneSideAndMovesTheSortPoint) {
  struct Case {
    const char* name;
    int dx, dy;
    int west, north, east, south;
  };
  // The shifts below are 15 percent of these: 0.9 of a tile side across and 0.6 up or down.
  // Multiplying before dividing matters, as 15 / 100 alone is 0 in integers.
  const int w = 6 * kSide, h = 4 * kSide;
  for (const Case& c :
       {Case{"east", w * 15 / 100, 0, 0, 0, 1, 0}, Case{"south", 0, -h * 15 / 100, 0, 0, 0, 1},
        Case{"west", -w * 15 / 100, 0, 1, 0, 0, 0}, Case{"north", 0, h * 15 / 100, 0, 1, 0, 0}}) {
    SCOPED_TRACE(c.name);
    const CVRect first = View(6, 4);
    CVArray<CQVDBID> keys;
    // Another level in between makes the first query a fresh one.
    ASSERT_EQ(IdSet(17, View(1, 1), keys, 0), 1);
    keys.RemoveAll();
    ASSERT_EQ(IdSet(16, first, keys, 0), 1);
    const CVRect moved = View(6, 4, c.dx, c.dy);
    CVArray<CQVDBID> next;
    ASSERT_EQ(IdSet(16, moved, next, 0), 1);
    // Compared as sets: the moved view must gain one column or row on the side it moves towards
    // and none elsewhere.
    EXPECT_EQ(Rids(next), Rids(GridKeys(16, moved, c.west, c.north, c.east, c.south)));
    _korva_vi::_VPoint p{first.left + (first.right - first.left) / 2,
                         first.bottom + (first.top - first.bottom) / 2};
    const int fw = first.right - first.left, fh = first.top - first.bottom;
    // Moves the point from the centre of the first view, not the moved one, to the middle of the
    // edge it heads for. With a first view from 0 to 600 moving east, x goes from 300 to 600.
    p.x += c.east * (fw / 2) - c.west * (fw / 2);
    p.y += c.north * (fh / 2) - c.south * (fh / 2);
    ExpectNearestFirst(next, p);
  }
}

TEST_F(VectorMapEngine, ExpandAddsTilesOnEverySideAndARepeatReusesTheList) {
  _korva_vi::CVBundle bundle;
  bundle.SetInt(_korva_vi::CVString("param_Expand"), 2);
  const CVRect view = View(3, 3);
  CVArray<CQVDBID> keys;
  ASSERT_EQ(IdSet(16, view, keys, 0, &bundle), 1);
  EXPECT_EQ(Rids(keys), Rids(GridKeys(16, view, 2, 2, 2, 2)));
  // Two more tiles on each side turn 3 by 3 into 7 by 7.
  EXPECT_EQ(keys.GetSize(), 49);
  CVArray<CQVDBID> again;
  // This call passes no bundle, yet must return the widened 49 keys and not the plain 9.
  ASSERT_EQ(IdSet(16, view, again, 0), 1) << "same level and view: the last list";
  ASSERT_EQ(again.GetSize(), keys.GetSize());
  for (int i = 0; i < keys.GetSize(); ++i) EXPECT_TRUE(again[i] == keys[i]);
}

TEST_F(VectorMapEngine, SubstitutesComeFromTheCoarserRowWhenPresent) {
  const CVRect view = View(4, 4);
  CVArray<CQVDBID> fine;
  ASSERT_EQ(IdSet(16, view, fine, 0), 1);
  tagQuadrangle q = Quad(view);
  CVArray<CQVDBID> tab;
  // Nothing of the coarser row is present yet.
  ASSERT_EQ(m_engine->GetIDTab(16, &q, fine, tab, nullptr), 1);
  EXPECT_EQ(tab.GetSize(), 0);
  CVArray<CQVDBID> coarse;
  // Same view, one level coarser; once stored, these tiles can stand in for the fine ones.
  Load(15, view, coarse);
  ASSERT_EQ(m_engine->GetIDTab(16, &q, fine, tab, nullptr), 1);
  ASSERT_GT(tab.GetSize(), 0);
  EXPECT_LE(tab.GetSize(), 20);
  for (int i = 0; i < tab.GetSize(); ++i) {
    EXPECT_EQ(tab[i].levelIndex, 1);
    EXPECT_EQ(tab[i].level, 15);
  }
  // std::includes needs sorted ranges, which the sets provide. It asks for a subset, since not
  // every loaded tile has to be used as a substitute.
  const std::set<std::string> loaded = Rids(coarse), substitutes = Rids(tab);
  EXPECT_TRUE(std::includes(loaded.begin(), loaded.end(), substitutes.begin(), substitutes.end()));
  // Level-3 keys have no coarser row.
  CVArray<CQVDBID> top, none;
  const CVRect wide(-2000000, 2000000, 2000000, -2000000);
  tagQuadrangle qw = Quad(wide);
  top = GridKeys(3, wide, 0, 0, 0, 0);
  ASSERT_GT(top.GetSize(), 0);
  EXPECT_EQ(m_engine->GetIDTab(3, &qw, top, none, nullptr), 0);
  EXPECT_EQ(m_engine->GetIDTab(16, &qw, CVArray<CQVDBID>(), none, nullptr), 0);
}

TEST_F(VectorMapEngine, LabelsComeOnlyFromTilesInTheMemoryCache) {
  const CVRect view = View(4, 4);
  CVArray<CQVDBID> keys;
  Load(16, view, keys);
  CQVDBEntiySet* set = nullptr;
  // Stored but never decoded: no labels.
  EXPECT_EQ(m_engine->GetLable(keys.GetData(), keys.GetSize(), set), 0);
  // Called for its side effect: GetBacks decodes the stored tile into the memory cache, which is
  // where GetLable looks.
  for (int i = 0; i < keys.GetSize(); ++i) m_engine->GetBacks(&keys[i], 1, set);
  ASSERT_EQ(m_engine->GetLable(keys.GetData(), keys.GetSize(), set), 1);
  ASSERT_NE(set, nullptr);
  EXPECT_GT(set->GetData().GetSize(), 0);
  EXPECT_EQ(m_engine->GetLBPoi(keys.GetData(), keys.GetSize(), set), 1);
  EXPECT_EQ(m_engine->GetLBArc(keys.GetData(), keys.GetSize(), set), 1);
  // A released memory cache takes effect at the next query.
  m_engine->ReleaseCacheData();
  // The tiles are still stored, so a 0 shows that labels don't fall back to decoding them again.
  EXPECT_EQ(m_engine->GetLable(keys.GetData(), keys.GetSize(), set), 0);
}

// The merged road labels of an answer that carry `name`.
std::vector<const _korva_vi::CQVDBGeoMArcLable*> MergedLabels(CQVDBEntiySet* set,
                                                              const std::u16string& name) {
  // The pointers are borrowed from `set` and stay tied to that answer, so the caller collects them
  // again after each new query.
  std::vector<const _korva_vi::CQVDBGeoMArcLable*> out;
  if (set == nullptr) return out;
  for (int e = 0; e < set->GetData().GetSize(); ++e) {
    const auto* entity = set->GetData()[e];
    for (int l = 0; l < entity->GetSize(); ++l) {
      const auto* layer = entity->layers[l];
      if (layer->type != 6) continue;
      for (int s = 0; s < layer->GetSize(); ++s) {
        const auto* objects = &layer->sets[s]->objects;
        for (int o = 0; o < objects->GetSize(); ++o) {
          const auto* label = dynamic_cast<const _korva_vi::CQVDBGeoMArcLable*>((*objects)[o]);
          // The whole name must match. The name is read up to its terminating zero.
          if (label != nullptr &&
              std::u16string(reinterpret_cast<const char16_t*>(label->name)) == name)
            out.push_back(label);
        }
      }
    }
  }
  return out;
}

std::pair<float, float> XExtent(const _korva_vi::CQVDBGeoMArcLable& label) {
  // Label points take two values each, x first, already in world coordinates. A label without
  // points returns low above high, so its width is negative and the length check fails.
  float low = 1e30f, high = -1e30f;
  for (unsigned i = 0; i < label.GetCount(); ++i) {
    low = std::min(low, label.GetData()[2 * i]);
    high = std::max(high, label.GetData()[2 * i]);
  }
  return {low, high};
}

TEST_F(VectorMapEngine, OneRoadNameAcrossTilesMergesOverTheCachedTilesOnly) {
  CVArray<CQVDBID> keys;
  Load(16, View(8, 4), keys);
  CQVDBEntiySet* set = nullptr;
  for (int i = 0; i < keys.GetSize(); ++i) m_engine->GetBacks(&keys[i], 1, set);
  ASSERT_EQ(m_engine->GetLable(keys.GetData(), keys.GetSize(), set), 1);
  auto merged = MergedLabels(set, u"Chang'an Avenue");
  ASSERT_EQ(merged.size(), 1u) << "one label for the road's parts in several tiles";
  auto [low, high] = XExtent(*merged[0]);
  // A part cut to one tile can be at most one side wide, so anything over two sides must come from
  // at least three tiles.
  EXPECT_GT(high - low, 2 * kSide) << "the parts were joined";

  // Only the western tiles decoded: the label covers them alone.
  m_engine->ReleaseCacheData();
  for (int i = 0; i < keys.GetSize(); ++i) {
    // Skips tiles that cross or lie east of the centre, leaving them stored but not decoded.
    if (keys[i].bound.right <= m_center.x) m_engine->GetBacks(&keys[i], 1, set);
  }
  // All keys are passed again, eastern ones included, so it is the cache and not the list that
  // limits the label.
  ASSERT_EQ(m_engine->GetLable(keys.GetData(), keys.GetSize(), set), 1);
  merged = MergedLabels(set, u"Chang'an Avenue");
  ASSERT_EQ(merged.size(), 1u);
  std::tie(low, high) = XExtent(*merged[0]);
  // The margin of 1 leaves room for float rounding: from 8388608 upwards neighbouring floats are
  // at least 1 apart.
  EXPECT_LE(high, static_cast<float>(m_center.x) + 1.0f);
}

TEST_F(VectorMapEngine, RoadsComeAfterAnEmptyHeadLayer) {
  CVArray<CQVDBID> keys;
  Load(16, View(4, 4), keys);
  int withRoads = 0;
  for (int i = 0; i < keys.GetSize(); ++i) {
    CQVDBEntiySet* set = nullptr;
    // A tile may have no roads at all; then there is no answer to look into.
    if (m_engine->GetRoads(&keys[i], 1, set) == 0) continue;
    const auto* entity = set->GetData()[0];
    ASSERT_GE(entity->GetSize(), 1);
    EXPECT_EQ(entity->layers[0]->type, 9);
    EXPECT_EQ(entity->layers[0]->GetSize(), 0);
    // The head layer is always counted, so real road layers exist only from a size of 2.
    if (entity->GetSize() > 1) ++withRoads;
  }
  EXPECT_GT(withRoads, 0);
}

TEST_F(VectorMapEngine, ReleasingTheCacheFromAnotherThreadDuringQueriesIsSafe) {
  CVArray<CQVDBID> keys;
  Load(16, View(4, 4), keys);
  std::atomic<bool> stop{false};
  std::thread view([&] {
    while (!stop.load()) {
      // Empties the cache over and over, so that releases fall at varying points of the queries
      // below.
      m_engine->ReleaseCacheData();
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < keys.GetSize(); ++i) {
      CQVDBEntiySet* set = nullptr;
      // Must succeed even when the cache has just been emptied, because the tiles are stored and
      // can be decoded again.
      ASSERT_EQ(m_engine->GetBacks(&keys[i], 1, set), 1);
      // The result is left unchecked: it depends on whether a release came in between, and both
      // outcomes are right.
      m_engine->GetLable(keys.GetData(), keys.GetSize(), set);
    }
  }
  // Set before the join, or the other thread would never leave its loop.
  stop = true;
  view.join();
}

TEST_F(VectorMapEngine, ActionsReachTheTemporaryStore) {
  CVArray<CQVDBID> keys;
  Load(16, View(2, 2), keys);
  // Load has just seen all these keys as present, so the 0 at the end reflects what happens from
  // here on.
  EXPECT_EQ(m_engine->OnCommand(static_cast<_korva_vi::EQVDBAction>(303), nullptr, nullptr), 1);
  EXPECT_GT(m_engine->OnCommand(static_cast<_korva_vi::EQVDBAction>(301), nullptr, nullptr), 0);
  EXPECT_EQ(m_engine->OnCommand(static_cast<_korva_vi::EQVDBAction>(302), nullptr, nullptr), 1);
  EXPECT_EQ(m_engine->OnCommand(static_cast<_korva_vi::EQVDBAction>(304), nullptr, nullptr), 0);
  // Decoded tiles stay in the memory cache; the stored ones are gone.
  m_engine->ReleaseCacheData();
  EXPECT_EQ(m_engine->IsExisted(keys), 0);
}

}  // namespace
