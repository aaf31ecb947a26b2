// The shared city stamp table and the traffic memory cache.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/data/tests/counted_object.h"
#include "engine/traffic_indoor/traffic/CQVIDBCity2TimeStampMap.h"
#include "engine/traffic_indoor/traffic/CQVIDCache.h"

namespace {

using _korva_vi::CQVDBBase;
using _korva_vi::CQVDBID;
using _korva_vi::CQVIDBCity2TimeStampMap;
using _korva_vi::CQVIDCache;

// Data is expired when the recorded stamp is greater than the one asked about: with 7 recorded, 5
// is expired while 7 and 9 are not. Updates return 1 when the stored stamp changes and 0 when it
// is already the same.
TEST(CityStamps, ExpiryRecordsUnknownCitiesAndUpdatesReplaceAnyOtherStamp) {
  CQVIDBCity2TimeStampMap map;
  EXPECT_EQ(map.IsExist(131), 0);
  // Asking about an unknown city answers 0 and records the given stamp, which is why the city
  // exists on the next line and the update to 5 changes nothing.
  EXPECT_EQ(map.IsDataExpired(131, 5), 0);
  EXPECT_EQ(map.IsExist(131), 1);
  EXPECT_EQ(map.UpdateCity2TimeStamp(131, 5), 0);
  EXPECT_EQ(map.UpdateCity2TimeStamp(131, 7), 1);
  EXPECT_EQ(map.IsDataExpired(131, 5), 1);
  EXPECT_EQ(map.IsDataExpired(131, 7), 0);
  EXPECT_EQ(map.IsDataExpired(131, 9), 0);
  // An older stamp replaces a newer one too.
  EXPECT_EQ(map.UpdateCity2TimeStamp(131, 3), 1);
  EXPECT_EQ(map.IsDataExpired(131, 5), 0);
  EXPECT_EQ(map.IsDataExpired(131, 2), 1);
  // The shape stamps are a table of their own.
  EXPECT_EQ(map.UpdateCity2ShapeTimeStamp(131, 3), 1);
  EXPECT_EQ(map.UpdateCity2ShapeTimeStamp(131, 3), 0);
  map.RemoveFromCity2TimeStamp(131);
  EXPECT_EQ(map.IsExist(131), 0);
  // Removing the city's data stamp left its shape stamp of 3 in place, so writing 3 again is no
  // change.
  EXPECT_EQ(map.UpdateCity2ShapeTimeStamp(131, 3), 0);
}

TEST(CityStamps, HandlesShareOneTableThatGoesWithTheLast) {
  {
    CQVIDBCity2TimeStampMap a;
    // A copied handle refers to the same table, so a stamp written through one is seen through the
    // other.
    CQVIDBCity2TimeStampMap b(a);
    a.UpdateCity2TimeStamp(7, 70);
    EXPECT_EQ(b.IsExist(7), 1);
    {
      CQVIDBCity2TimeStampMap c;
      // A handle made after the update joins the existing table: 70 is recorded, so 69 is expired.
      // Its end must not take the table away from the two that remain.
      EXPECT_EQ(c.IsDataExpired(7, 69), 1);
    }
    EXPECT_EQ(a.IsExist(7), 1);
  }
  // No handle is left at this point, so the new one must start with an empty table. A handle
  // living anywhere else in the process would break this check.
  CQVIDBCity2TimeStampMap fresh;
  EXPECT_EQ(fresh.IsExist(7), 0);
}

TEST(CityStamps, FirstHandlesOnManyThreadsMakeOneTable) {
  // The table goes away with the handles of a round, so each round repeats the race for the first
  // handle.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&ready, t] {
        // The threads wait until all four have arrived, which brings their first constructors as
        // close together as possible.
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        CQVIDBCity2TimeStampMap handle;
        handle.UpdateCity2TimeStamp(static_cast<unsigned>(t), 1);
        // These handles come and go while `handle` lives, so they must never be the ones that drop
        // the table.
        for (int i = 0; i < 50; ++i) CQVIDBCity2TimeStampMap shortLived;
      });
    }
    for (auto& th : threads) th.join();
  }
  CQVIDBCity2TimeStampMap after;
  // City 0 was written in each round; finding it here would mean that a reference was lost count
  // of and a table survived.
  EXPECT_EQ(after.IsExist(0), 0);
}

using data_test::Counted;

// Keys made here differ in their column alone, so equal columns mean equal keys.
CQVDBID Key(unsigned column) {
  CQVDBID k;
  k.kind = 16;
  k.column = column;
  return k;
}

int Has(CQVIDCache& cache, unsigned column) {
  const CQVDBID key = Key(column);
  return cache.IsExisted(&key);
}

// A limit of n keeps n + 1 entries. With Init(1), keys 1 and 2 both stay and key 3 pushes out key
// 1. A limit of 0 or below refuses each push, as does a null object.
TEST(TrafficCache, KeepsLimitPlusOneNewestFirstAndRefusesWithoutALimit) {
  std::atomic<int> live{0};
  CQVIDCache cache;
  EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 0);  // limit 0
  // `live` counts the existing objects, so 0 shows that the refused one was not kept.
  EXPECT_EQ(live.load(), 0);
  cache.Init(-1);
  EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 0);
  cache.Init(1);
  EXPECT_EQ(cache.Push(Key(1), nullptr), 0);
  EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 1);
  EXPECT_EQ(cache.Push(Key(2), std::make_shared<Counted>(live)), 1);
  EXPECT_EQ(live.load(), 2);
  EXPECT_EQ(cache.Push(Key(3), std::make_shared<Counted>(live)), 1);
  EXPECT_EQ(live.load(), 2);  // the first entry's object went
  EXPECT_EQ(Has(cache, 1), 0);
  EXPECT_EQ(Has(cache, 2), 1);
  EXPECT_NE(cache.Query(Key(3)), nullptr);
  EXPECT_EQ(cache.IsExisted(nullptr), 0);
  CQVIDCache copy(cache);
  // Neither copying nor assigning a cache carries its entries over.
  EXPECT_EQ(copy.GetCount(), 0);
  copy = cache;
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(cache.Release(), 1);
  EXPECT_EQ(live.load(), 0);
}

TEST(TrafficCache, DuplicateKeysAnswerWithTheNewestAndQueryDoesNotReorder) {
  std::atomic<int> live{0};
  CQVIDCache cache;
  // This limit keeps three entries, so the fourth push below evicts one.
  cache.Init(2);
  auto older = std::make_shared<Counted>(live);
  auto newer = std::make_shared<Counted>(live);
  cache.Push(Key(5), older);
  cache.Push(Key(5), newer);
  EXPECT_EQ(cache.Query(Key(5)), newer);
  cache.Push(Key(6), std::make_shared<Counted>(live));
  cache.Push(Key(7), std::make_shared<Counted>(live));  // evicts the oldest, `older`
  EXPECT_EQ(cache.GetCount(), 3);
  // A count of 1 is the test's own pointer, so the cache has let go of `older`; `newer` has a
  // second owner, the cache. That the earlier query did not save `older` shows eviction goes by
  // push order.
  EXPECT_EQ(older.use_count(), 1);
  EXPECT_EQ(newer.use_count(), 2);
}

TEST(TrafficCache, HeldReferencesOutliveEvictionAndRelease) {
  std::atomic<int> live{0};
  CQVIDCache cache;
  cache.Init(1);
  cache.Push(Key(1), std::make_shared<Counted>(live));
  std::shared_ptr<CQVDBBase> held = cache.Query(Key(1));
  ASSERT_NE(held, nullptr);
  cache.Push(Key(2), std::make_shared<Counted>(live));
  cache.Push(Key(3), std::make_shared<Counted>(live));  // evicts key 1
  EXPECT_EQ(Has(cache, 1), 0);
  // Two objects are in the cache and the third lives on through `held`.
  EXPECT_EQ(live.load(), 3);
  EXPECT_EQ(&static_cast<Counted&>(*held).m_live, &live);  // still a live object (ASan)
  std::shared_ptr<CQVDBBase> second = cache.Query(Key(3));
  // Release() drops the cache's references, leaving the two that the test still holds.
  cache.Release();
  EXPECT_EQ(live.load(), 2);
  held.reset();
  EXPECT_EQ(live.load(), 1);
  second.reset();
  EXPECT_EQ(live.load(), 0);
}

TEST(TrafficCache, ConcurrentPushesAndQueriesStayConsistent) {
  std::atomic<int> live{0};
  {
    CQVIDCache cache;
    // Sixteen keys compete for at most nine places, so pushes keep evicting while other threads
    // query.
    cache.Init(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&cache, &live, t] {
        for (unsigned i = 0; i < 2000; ++i) {
          if (t % 2 == 0) {
            cache.Push(Key(i % 16), std::make_shared<Counted>(live));
          } else if (auto got = cache.Query(Key(i % 16))) {
            EXPECT_EQ(&static_cast<Counted&>(*got).m_live, &live);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(cache.GetCount(), 9);
  }
  // The cache ended with the inner scope, so any object left would be a leaked reference. The
  // counter is declared outside because the objects refer to it until they go.
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
