// The offline package reader over datagen packages: every tile of a
// three-range city package decodes to what the temporary store decodes from
// the same block; the map head's and the records' refusals, each from its
// datagen switch; truncations and numbers past the file fail without large
// allocations; the read window; the store's package choice and its
// never-waiting IsExisted; the dataset's lookup order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/tests/allocation_watch.h"
#include "engine/data/vector/CQVMDDataTMP.h"
#include "engine/data/offline/CQVMDDataVMP.h"
#include "engine/data/vector/CQVMDDataset.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/data/tests/offline_package_support.h"
#include "engine/system/storage/CVDataStorage.h"
#include "tools/datagen/replies.h"

namespace {

using _korva_vi::CQVDBEntiy;
using _korva_vi::CQVDBID;
using _korva_vi::CQVMDDataTMP;
using _korva_vi::CQVMDDataVMP;
using _korva_vi::CQVMDFrame;
using _korva_vi::CVArray;
using _korva_vi::CVRect;
using _korva_vi::CVString;
using data_test::EntityText;
using data_test::ThreeRangeCity;
using data_test::TileRect;
namespace dg = korva::datagen;

constexpr int kCity = _korva_vi::QVMD_PACKAGE_CITY;

// A city package without ranges yet, its grid on level-14 world tiles.
dg::PackageSpec SmallCity(std::uint16_t lowest, std::uint16_t highest) {
  dg::PackageSpec spec;
  spec.city_id = 131;
  spec.city_bound = {12900000, 4800000, 12990000, 4880000};
  spec.grid_bound = dg::align_to_world(spec.city_bound, dg::world_tile_side(14));
  spec.lowest_level = lowest;
  spec.highest_level = highest;
  return spec;
}

class OfflinePackage : public data_test::OfflineFolders {
 protected:
  void SetUp() override {
    OfflineFolders::SetUp();
    if (HasFatalFailure()) return;
    m_world = dg::demo_world();
    m_frame.m_nDataKind = _korva_vi::kQVMDVectorKind;
    ASSERT_EQ(m_frame.Init(Str(m_offlineDir), 16, &m_buffer, &m_cfg), 1);
  }

  // What the temporary store decodes from a tile's block, with the
  // package's name set.
  std::unique_ptr<CQVDBEntiy> StoreDecode(const dg::PackageSpec& spec, const dg::Bytes& block,
                                          const CQVDBID& key) {
    _korva_vi::CQVMDPBContex context;
    if (spec.name_set) {
      EXPECT_EQ(
          context.ParseNameSet(spec.name_set->data(), static_cast<int>(spec.name_set->size())), 1);
    }
    const dg::Bytes record = dg::tile_record(block);
    bool corrupt = false;
    return CQVMDDataTMP::DecodeRecord(context, key, record.data(), static_cast<int>(record.size()),
                                      corrupt);
  }

  dg::WorldSpec m_world;
  CQVMDFrame m_frame;
};

TEST_F(OfflinePackage, EveryTileOfEveryServedLevelDecodesAsTheTemporaryStoreDecodesItsBlock) {
  const dg::PackageSpec spec = ThreeRangeCity(m_world);
  ASSERT_TRUE(spec.name_set.has_value());
  Write("beijing_131", spec);
  const CVString name("beijing_131");

  int namedLabels = 0;
  std::uint16_t first = spec.lowest_level;
  // Ranges are stored highest first; the last serves the lowest levels.
  for (std::size_t r = spec.ranges.size(); r-- > 0;) {
    const dg::PackageRange& range = spec.ranges[r];
    SCOPED_TRACE("data level " + std::to_string(range.data_level));
    ASSERT_FALSE(range.tiles.empty());
    for (std::uint16_t level = first; level < first + range.level_count; ++level) {
      for (const dg::PackageTile& tile : range.tiles) {
        const CVRect rect = TileRect(spec.grid_bound, range.data_level, tile.column, tile.row);
        std::unique_ptr<CQVDBEntiy> entity = m_frame.Query(name, kCity, level, &rect);
        ASSERT_TRUE(entity) << "level " << level << " tile " << tile.column << "," << tile.row;
        EXPECT_EQ(entity->GetID().subKind, 4);
        EXPECT_EQ(entity->GetID().levelIndex, r);
        EXPECT_EQ(entity->GetID().bound.left, rect.left);
        EXPECT_EQ(entity->GetID().bound.top, rect.top);
        ASSERT_TRUE(tile.block.has_value());
        const auto expected = StoreDecode(spec, *tile.block, entity->GetID());
        ASSERT_TRUE(expected);
        EXPECT_EQ(EntityText(*entity), EntityText(*expected));
        EXPECT_GT(entity->GetSize(), 0);
        EXPECT_EQ(m_frame.IsExisted(name, kCity, level, &rect, nullptr, 0), 1);
        if (EntityText(*entity).find(" name ") != std::string::npos) ++namedLabels;
      }
    }
    first = static_cast<std::uint16_t>(first + range.level_count);
  }
  // Point labels carry names, and only the name set gives them.
  EXPECT_GT(namedLabels, 0);
  const dg::PackageRange& fine = spec.ranges.front();
  bool differsWithoutNames = false;
  for (const dg::PackageTile& tile : fine.tiles) {
    const CVRect rect = TileRect(spec.grid_bound, 18, tile.column, tile.row);
    auto entity = m_frame.Query(name, kCity, 18, &rect);
    ASSERT_TRUE(entity);
    dg::PackageSpec nameless = spec;
    nameless.name_set.reset();
    differsWithoutNames |=
        EntityText(*entity) != EntityText(*StoreDecode(nameless, *tile.block, entity->GetID()));
  }
  EXPECT_TRUE(differsWithoutNames);
}

TEST_F(OfflinePackage, ParcelEntriesZeroAndNoneAndLevelsOutsideTheRanges) {
  dg::PackageSpec spec = SmallCity(13, 20);
  // Level 19 and 20 are uncovered: the ranges serve 13-15 and 16-18 only.
  dg::PackageRange fine = *dg::world_range(spec.grid_bound, 18, 3);
  dg::PackageRange coarse = *dg::world_range(spec.grid_bound, 14, 3);
  const dg::Bytes block = *ThreeRangeCity(m_world).ranges.front().tiles.front().block;
  fine.tiles.push_back({2, 3, std::nullopt});  // exists, empty: entry 0
  fine.tiles.push_back({2, 4, block});
  coarse.tiles.push_back({0, 0, block});
  spec.ranges = {fine, coarse};
  Write("c", spec);
  const CVString name("c");

  const CVRect empty = TileRect(spec.grid_bound, 18, 2, 3);
  EXPECT_EQ(m_frame.IsExisted(name, kCity, 18, &empty, nullptr, 0), 0);
  auto marker = m_frame.Query(name, kCity, 18, &empty);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->presence, 1);
  EXPECT_EQ(marker->GetSize(), 0);

  const CVRect none = TileRect(spec.grid_bound, 18, 5, 5);  // the parcel lists no such tile
  EXPECT_EQ(m_frame.IsExisted(name, kCity, 18, &none, nullptr, 0), 0);
  EXPECT_FALSE(m_frame.Query(name, kCity, 18, &none));
  const CVRect noParcel = TileRect(spec.grid_bound, 18, 40, 40);  // no parcel table at all
  EXPECT_FALSE(m_frame.Query(name, kCity, 18, &noParcel));

  const CVRect full = TileRect(spec.grid_bound, 18, 2, 4);
  const CVRect coarseTile = TileRect(spec.grid_bound, 14, 0, 0);
  struct Case {
    std::uint16_t level;
    const CVRect* rect;
    bool found;
  };
  const Case cases[] = {
      {16, &full, true},       {18, &full, true},       {19, &full, false},
      {20, &full, false},      {13, &coarseTile, true}, {2, &coarseTile, true},
      {12, &coarseTile, true}, {15, &coarseTile, true}, {16, &coarseTile, false},
      {30, &full, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    EXPECT_EQ(m_frame.Query(name, kCity, c.level, c.rect) != nullptr, c.found);
  }
  // Clamped into 13..20: a level below the lowest uses the lowest range.
  std::uint16_t index = 0, firstLevel = 0, dataLevel = 0;
  ASSERT_EQ(m_frame.GetInfo().GetLayer(1, index, firstLevel, dataLevel), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(firstLevel, 13);
  EXPECT_EQ(dataLevel, 14);
  EXPECT_EQ(m_frame.GetInfo().GetLayer(20, index, firstLevel, dataLevel), 0);

  // A rectangle over two package tiles finds nothing.
  CVRect two = full;
  two.right += dg::world_tile_side(18);
  EXPECT_FALSE(m_frame.Query(name, kCity, 18, &two));
  EXPECT_EQ(m_frame.IsExisted(name, kCity, 18, &two, nullptr, 0), 0);
}

TEST_F(OfflinePackage, HeadRefusalsCloseThePackageAndOtherDamageStaysInItsTile) {
  dg::PackageSpec good = ThreeRangeCity(m_world);
  // The first record is packed: its block ends in a run of zeros.
  dg::PackageTile& packed = good.ranges.front().tiles.front();
  packed.block = data_test::WithSkippedField(*packed.block, dg::Bytes(2000, 0));
  const dg::PackageRange& fine = good.ranges.front();
  const dg::PackageTile& firstTile = fine.tiles.front();
  const CVRect firstRect = TileRect(good.grid_bound, 18, firstTile.column, firstTile.row);
  const dg::PackageTile& otherTile = fine.tiles.back();
  const CVRect otherRect = TileRect(good.grid_bound, 18, otherTile.column, otherTile.row);
  const dg::PackageRange& mid = good.ranges[1];
  const CVRect midRect =
      TileRect(good.grid_bound, 14, mid.tiles.front().column, mid.tiles.front().row);

  using F = dg::PackageFault;
  struct Case {
    F fault;
    bool opens;
  };
  const Case cases[] = {
      {F::magic_suffix, false},
      {F::unknown_format, false},
      {F::empty_bound, false},
      {F::levels_reversed, false},
      {F::ranges_above_highest, false},
      {F::ranges_beyond_head, false},
      {F::zero_level_count, false},
      {F::no_map_entry, false},
      {F::short_head, false},
      {F::name_set_short, false},
      {F::header_past_end, false},
      {F::map_head_past_end, false},
      {F::name_set_past_end, false},
      {F::name_set_huge, false},
      {F::range_table_huge, false},
      {F::range_table_past_end, false},
      {F::wrong_digest, true},
      {F::stored_not_smaller, true},
      {F::empty_record, true},
      {F::record_short_inflation, true},
      {F::tile_huge, true},
      {F::tile_past_end, true},
      {F::split_zero, true},
  };
  const bool watched = korva_test::AllocationWatch::Available();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("fault " + std::to_string(static_cast<int>(c.fault)));
    dg::PackageSpec spec = good;
    spec.faults = {c.fault};
    // More ranges than the head holds, yet no more than the highest level.
    if (c.fault == F::ranges_beyond_head) spec.highest_level = 25;
    const std::string stem = "f" + std::to_string(n++);
    Write(stem, spec);
    const CVString name(stem.c_str());
    {
      korva_test::AllocationWatch watch;
      EXPECT_EQ(m_frame.LoadStorage(name, kCity), c.opens ? 1 : 0);
      if (watched) {
        EXPECT_LT(watch.largest(), 4u << 20);
      }
    }
    EXPECT_EQ(m_frame.IsOpened(), c.opens ? 1 : 0);
    if (!c.opens) {
      EXPECT_TRUE(m_frame.GetName().IsEmpty());
      EXPECT_FALSE(m_frame.Query(name, kCity, 18, &firstRect));
      continue;
    }
    std::unique_ptr<CQVDBEntiy> first;
    {
      korva_test::AllocationWatch watch;
      first = m_frame.Query(name, kCity, 18, &firstRect);
      if (watched) {
        EXPECT_LT(watch.largest(), 4u << 20);
      }
    }
    const bool firstDamaged = c.fault != F::wrong_digest;
    EXPECT_EQ(first == nullptr, firstDamaged);
    // The package stays open and other tiles still decode.
    EXPECT_EQ(m_frame.IsOpened(), 1);
    const bool rangeBroken = c.fault == F::split_zero;
    EXPECT_EQ(m_frame.Query(name, kCity, 18, &otherRect) == nullptr, rangeBroken);
    EXPECT_EQ(m_frame.IsExisted(name, kCity, 18, &otherRect, nullptr, 0), rangeBroken ? 0 : 1);
    EXPECT_TRUE(m_frame.Query(name, kCity, 14, &midRect));
  }

  // R = 0 opens, and every lookup in it fails.
  dg::PackageSpec bare = good;
  bare.ranges.clear();
  Write("bare", bare);
  EXPECT_EQ(m_frame.LoadStorage(CVString("bare"), kCity), 1);
  EXPECT_FALSE(m_frame.Query(CVString("bare"), kCity, 18, &firstRect));
  EXPECT_EQ(m_frame.IsExisted(CVString("bare"), kCity, 18, &firstRect, nullptr, 0), 0);
}

TEST_F(OfflinePackage, TruncatedAtEverySectionBoundaryFailsCleanly) {
  const dg::PackageSpec spec = ThreeRangeCity(m_world);
  dg::Package whole;
  ASSERT_TRUE(dg::build_package(spec, whole, nullptr));
  const dg::PackageLayout& at = whole.layout;
  const dg::PackageTile& tile = spec.ranges.front().tiles.front();
  const CVRect rect = TileRect(spec.grid_bound, 18, tile.column, tile.row);
  const std::uint32_t cuts[] = {0,
                                20,
                                35,
                                at.base - 1,
                                at.base,
                                at.base + 100,
                                at.base + 255,
                                at.index_begin - 1,
                                at.index_begin,
                                at.index_begin + 7,
                                at.data_begin,
                                at.data_begin + 10,
                                at.data_end - 1,
                                at.name_begin,
                                at.name_end - 1};
  const bool watched = korva_test::AllocationWatch::Available();
  int n = 0;
  for (const std::uint32_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string stem = "t" + std::to_string(n++);
    WriteBytes(stem, dg::Bytes(whole.file.begin(), whole.file.begin() + cut));
    korva_test::AllocationWatch watch;
    // Offsets run past the cut, so the package never opens (the name set
    // lies last) and no tile is found.
    EXPECT_EQ(m_frame.LoadStorage(CVString(stem.c_str()), kCity), 0);
    EXPECT_FALSE(m_frame.Query(CVString(stem.c_str()), kCity, 18, &rect));
    if (watched) {
      EXPECT_LT(watch.largest(), 4u << 20);
    }
  }
  // Without the name set the package ends with the tile records: cutting
  // off the last byte loses the last record only.
  dg::PackageSpec nameless = spec;
  nameless.name_set.reset();
  dg::Package p;
  ASSERT_TRUE(dg::build_package(nameless, p, nullptr));
  WriteBytes("cut", dg::Bytes(p.file.begin(), p.file.end() - 1));
  EXPECT_EQ(m_frame.LoadStorage(CVString("cut"), kCity), 1);
  int tiles = 0, found = 0;
  std::uint16_t first = nameless.lowest_level;
  for (std::size_t r = nameless.ranges.size(); r-- > 0;) {
    const dg::PackageRange& range = nameless.ranges[r];
    for (const dg::PackageTile& t : range.tiles) {
      const CVRect tr = TileRect(nameless.grid_bound, range.data_level, t.column, t.row);
      ++tiles;
      if (m_frame.Query(CVString("cut"), kCity, first, &tr)) ++found;
    }
    first = static_cast<std::uint16_t>(first + range.level_count);
  }
  EXPECT_EQ(found, tiles - 1);
}

TEST_F(OfflinePackage, SameNameIsNotReopenedEvenWithAnotherClassTag) {
  const dg::PackageSpec spec = ThreeRangeCity(m_world);
  Write("beijing_131", spec);
  const CVString name("beijing_131");
  ASSERT_EQ(m_frame.LoadStorage(name, kCity), 1);
  // The file is replaced by one that would not open; the open one is kept.
  WriteBytes("beijing_131", dg::Bytes(10, 0));
  EXPECT_EQ(m_frame.LoadStorage(name, _korva_vi::QVMD_PACKAGE_COUNTRY), 1);
  EXPECT_EQ(m_frame.GetClassTag(), kCity);
  const dg::PackageTile& tile = spec.ranges.front().tiles.front();
  const CVRect rect = TileRect(spec.grid_bound, 18, tile.column, tile.row);
  EXPECT_TRUE(m_frame.Query(name, _korva_vi::QVMD_PACKAGE_COUNTRY, 18, &rect));
  // After Release the name opens afresh, and fails now.
  m_frame.Release();
  EXPECT_EQ(m_frame.LoadStorage(name, kCity), 0);
  // Names that are not plain package names never become paths.
  for (const char* bad : {"../vmp/beijing_131", "Beijing_131", ""}) {
    EXPECT_EQ(m_frame.LoadStorage(CVString(bad), kCity), 0) << bad;
  }
  // Packages open only for the vector map.
  Write("again", spec);
  m_frame.m_nDataKind = 2;
  EXPECT_EQ(m_frame.LoadStorage(CVString("again"), kCity), 0);
}

TEST_F(OfflinePackage, RecordsPastTheWindowReadDirectlyGiveTheSameEntity) {
  // Tiles far apart in the data part: a 3 MiB incompressible tile between
  // them pushes the second one out of the first one's window, and a record
  // straddling the window's end must be read directly.
  dg::PackageSpec spec = SmallCity(16, 18);
  dg::PackageRange range = *dg::world_range(spec.grid_bound, 18, 3);
  const dg::PackageSpec source = ThreeRangeCity(m_world);
  const dg::PackageTile sample = source.ranges.front().tiles.front();
  ASSERT_TRUE(sample.block);
  dg::Bytes filler(3u << 20);
  std::uint32_t state = 12345;
  for (auto& b : filler) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const dg::Bytes padded = data_test::WithSkippedField(*sample.block, filler);
  range.tiles.push_back({0, 0, *sample.block});
  range.tiles.push_back({1, 0, padded, false});
  range.tiles.push_back({2, 0, *sample.block});
  range.tiles.push_back({3, 0, *sample.block, false});
  spec.ranges = {range};
  spec.name_set = source.name_set;
  Write("w", spec);

  CQVMDFrame direct;
  direct.m_nDataKind = _korva_vi::kQVMDVectorKind;
  ASSERT_EQ(direct.Init(Str(m_offlineDir), 16, &m_buffer, &m_cfg), 1);
  const CVString name("w");
  for (std::uint32_t column : {0u, 1u, 2u, 3u, 0u}) {
    SCOPED_TRACE("column " + std::to_string(column));
    const CVRect rect = TileRect(spec.grid_bound, 18, column, 0);
    auto viaWindow = m_frame.Query(name, kCity, 18, &rect);
    ASSERT_TRUE(viaWindow);
    // A fresh frame whose window starts at this record.
    direct.Release();
    auto fresh = direct.Query(name, kCity, 18, &rect);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(EntityText(*viaWindow), EntityText(*fresh));
  }
}

// The store's choice of package, with a city and a country-wide package
// listed in the user records.
class OfflineStore : public OfflinePackage {
 protected:
  void SetUp() override {
    OfflinePackage::SetUp();
    if (HasFatalFailure()) return;
    m_city = ThreeRangeCity(m_world);
    Write("beijing_131", m_city);
    const dg::WorldBound& g = m_city.grid_bound;
    Record("beijing_131", 131, CVRect(g.left, g.top, g.right, g.bottom));

    // The country-wide package: levels 8-10 from data levels 9 and 10.
    m_country.city_id = 1;
    m_country.city_bound = m_city.city_bound;
    m_country.grid_bound = dg::align_to_world(m_city.city_bound, dg::world_tile_side(9));
    m_country.lowest_level = 8;
    m_country.highest_level = 10;
    dg::PackageRange ten = *dg::world_range(m_country.grid_bound, 10, 1);
    dg::PackageRange nine = *dg::world_range(m_country.grid_bound, 9, 2);
    const dg::Bytes block = *m_city.ranges.back().tiles.front().block;
    ten.tiles.push_back({0, 0, block});
    nine.tiles.push_back({0, 0, block});
    m_country.ranges = {ten, nine};
    Write("quanguo_1", m_country);
    const dg::WorldBound& c = m_country.grid_bound;
    Record("quanguo_1", 1, CVRect(c.left, c.top, c.right, c.bottom));
    ASSERT_EQ(m_store.Init(Str(m_offlineDir), Str(""), &m_cfg, &m_buffer, 16), 1);
  }

  std::string OpenName() {
    _korva_vi::CVMutexGuard lock(m_store.GetFrameLock());
    std::string out;
    const CVString& n = m_store.GetFrame().GetName();
    for (int i = 0; i < n.GetLength(); ++i) out += static_cast<char>(n.GetAt(i));
    return out;
  }

  dg::PackageSpec m_city, m_country;
  CQVMDDataVMP m_store;
};

TEST_F(OfflineStore, CityPackagesServeLevelsAboveTenAndTheCountryWidePackageTheRest) {
  const dg::PackageTile& tile = m_city.ranges.front().tiles.front();
  const CVRect cityRect = TileRect(m_city.grid_bound, 18, tile.column, tile.row);
  const CVRect tenRect = TileRect(m_country.grid_bound, 10, 0, 0);
  const CVRect nineRect = TileRect(m_country.grid_bound, 9, 0, 0);

  EXPECT_TRUE(m_store.Query(18, &cityRect, 1));
  EXPECT_EQ(OpenName(), "beijing_131");
  EXPECT_TRUE(m_store.Query(10, &tenRect, 1));
  EXPECT_EQ(OpenName(), "quanguo_1");
  EXPECT_TRUE(m_store.Query(8, &nineRect, 1));
  EXPECT_EQ(m_store.IsExisted(9, &nineRect, nullptr, 1), 1);
  EXPECT_EQ(OpenName(), "quanguo_1");
  EXPECT_EQ(m_store.IsExisted(18, &cityRect, nullptr, 1), 1);
  EXPECT_EQ(OpenName(), "beijing_131");
  // Level 11 goes to the city packages again.
  m_store.Query(11, &tenRect, 1);
  EXPECT_EQ(OpenName(), "beijing_131");
  // A null rect or describe value 0 answers at once.
  EXPECT_FALSE(m_store.Query(18, nullptr, 1));
  EXPECT_FALSE(m_store.Query(18, &cityRect, 0));
  EXPECT_EQ(m_store.IsExisted(18, &cityRect, nullptr, 0), 0);
  // A package the records drop is still asked while it is open.
  { ClearRecords(); }
  EXPECT_TRUE(m_store.Query(18, &cityRect, 1));
  EXPECT_FALSE(m_store.Query(10, &tenRect, 1));
}

TEST_F(OfflineStore, IsExistedAnswersAtOnceWhileAnotherThreadHoldsALock) {
  const dg::PackageTile& tile = m_city.ranges.front().tiles.front();
  const CVRect rect = TileRect(m_city.grid_bound, 18, tile.column, tile.row);
  ASSERT_EQ(m_store.IsExisted(18, &rect, nullptr, 1), 1);
  const CVRect countryRect = TileRect(m_country.grid_bound, 10, 0, 0);
  const int tenAnswer = m_store.IsExisted(10, &countryRect, nullptr, 1);
  for (_korva_vi::CVMutex* lock : {&m_store.GetFrameLock(), &m_cfg.userdat.lock}) {
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
      lock->Lock();
      held = true;
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock->Unlock();
    });
    while (!held) std::this_thread::yield();
    if (lock == &m_cfg.userdat.lock) {
      // The records' writer holds no reader back: the records' snapshot
      // answers for the open package and for another one alike.
      EXPECT_EQ(m_store.IsExisted(18, &rect, nullptr, 1), 1);
      const CVRect tenRect = TileRect(m_country.grid_bound, 10, 0, 0);
      EXPECT_EQ(m_store.IsExisted(10, &tenRect, nullptr, 1), tenAnswer);
    } else {
      EXPECT_EQ(m_store.IsExisted(18, &rect, nullptr, 1), 0);
    }
    done = true;
    holder.join();
  }
  EXPECT_EQ(m_store.IsExisted(18, &rect, nullptr, 1), 1);
}

// The dataset: memory cache, offline packages, temporary store.
class OfflineDataset : public OfflineStore {};

TEST_F(OfflineDataset, ATileInAPackageAndInTheTemporaryStoreComesFromThePackage) {
  const dg::PackageTile& tile = m_city.ranges.front().tiles.front();
  const CVRect rect = TileRect(m_city.grid_bound, 18, tile.column, tile.row);
  // The world keys of that tile and of one the package lacks.
  CVArray<CQVDBID> keys;
  const CVRect inner(rect.left + 1, rect.top - 1, rect.right - 1, rect.bottom + 1);
  ASSERT_EQ(_korva_vi::CQVMDID_Query(18, &inner, keys, 0, 0, 0, nullptr), 1);
  ASSERT_EQ(keys.GetSize(), 1);
  CQVDBID both = keys[0];
  const CVRect away(rect.left - 40 * dg::world_tile_side(18) + 1, rect.top - 1,
                    rect.left - 39 * dg::world_tile_side(18) - 1, rect.bottom + 1);
  ASSERT_EQ(_korva_vi::CQVMDID_Query(18, &away, keys, 0, 0, 0, nullptr), 1);
  CQVDBID storeOnly = keys[0];

  // Both hold the empty-tile marker in the temporary store.
  {
    _korva_framework::CVComServer::ComRegist(
        CVString(_korva_framework::kDataStorageName),
        &_korva_framework::IVDataStorageFactory::CreateInstance);
    void* out = nullptr;
    ASSERT_EQ(_korva_framework::CVComServer::ComCreateInstance(
                  CVString(_korva_framework::kDataStorageName),
                  CVString(_korva_framework::kDataStorageSqliteId), &out),
              _korva_framework::V_S_OK);
    auto* storage = static_cast<_korva_framework::IVDataStorageInterface*>(out);
    storage->Open(Str(m_tmpRoot), CVString("DTTempdat"), CVString("fifo"), 30, 2000, 20971520);
    const dg::Bytes marker = dg::empty_tile_marker();
    for (const CQVDBID* key : {&both, &storeOnly}) {
      CVString cid;
      ASSERT_EQ(key->GetMapCID(cid), 1);
      ASSERT_EQ(storage->SetKey(cid, marker.data(), static_cast<int>(marker.size())), 1);
    }
    storage->Close();
    storage->Release();
  }

  _korva_vi::CQVMDDataset dataset;
  ASSERT_EQ(dataset.Init(Str(m_cfgRoot), Str(m_offlineRoot), Str(m_tmpRoot), Str(m_tmpRoot),
                         Str(""), &m_cfg, &m_buffer, 16, 16, 30, 2000, 20971520),
            1);
  int flag = 0;
  std::uint32_t offline = 0, online = 0, cached = 0;
  _korva_vi::CQVMTStatistics_info_log(flag, offline, online, cached);

  EXPECT_EQ(dataset.IsExisted(both, 1, 0), 1);
  const auto fromPackage = dataset.Query(both, 1, 0);
  ASSERT_TRUE(fromPackage);
  EXPECT_GT(fromPackage->GetSize(), 0);
  EXPECT_EQ(fromPackage->GetID().levelIndex, both.levelIndex);
  EXPECT_EQ(fromPackage->GetID().block4, both.block4);
  const auto fromStore = dataset.Query(storeOnly, 1, 0);
  ASSERT_TRUE(fromStore);
  EXPECT_EQ(fromStore->presence, 1);
  // From the memory cache now: no source counts again.
  EXPECT_EQ(dataset.Query(both, 1, 1), fromPackage);

  EXPECT_EQ(_korva_vi::CQVMTStatistics_info_log(flag, offline, online, cached), 1);
  EXPECT_EQ(offline, 1u);
  EXPECT_EQ(cached, 1u);
  EXPECT_EQ(online, 0u);
  _korva_vi::CQVMTStatistics_info_log(flag, offline, online, cached);
  EXPECT_EQ(offline, 0u);
  EXPECT_EQ(cached, 0u);
}

}  // namespace
