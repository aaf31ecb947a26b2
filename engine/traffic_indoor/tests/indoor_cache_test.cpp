// The indoor least-recently-used cache, with a counting object.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/data/tests/counted_object.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRCache.h"

namespace {

using _korva_vi::CQVDBBase;
using _korva_vi::CQVDBID;
using _korva_vi::CQVDEIDRCache;

using data_test::Counted;

// Keys from here differ only in block1, so equal block numbers make equal keys and different
// numbers never collide.
CQVDBID Key(unsigned block) {
  CQVDBID k;
  k.kind = 4112;
  k.block1 = block;
  return k;
}

// A cache without Init has a limit of zero, so the push returns 0 and the temporary object dies
// with the statement. After Init(1) there is room, so the second refusal is due to the null object
// alone.
TEST(IndoorCache, LimitZeroRefusesEveryPush) {
  std::atomic<int> live{0};
  CQVDEIDRCache cache;
  EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 0);
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
  cache.Init(1);
  EXPECT_EQ(cache.Push(Key(1), nullptr), 0);
  EXPECT_EQ(live.load(), 0);
}

TEST(IndoorCache, LeastRecentlyUsedGoesOnePerPush) {
  std::atomic<int> live{0};
  CQVDEIDRCache cache;
  cache.Init(2);
  auto a = std::make_shared<Counted>(live);
  cache.Push(Key(1), a);
  cache.Push(Key(2), std::make_shared<Counted>(live));
  cache.Push(Key(3), std::make_shared<Counted>(live));  // evicts A
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
  // Only the local pointer is left, so eviction has dropped the cache's own reference and not just
  // hidden the key.
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_NE(cache.Query(Key(2)), nullptr);              // B becomes the most recent
  cache.Push(Key(4), std::make_shared<Counted>(live));  // evicts C
  EXPECT_EQ(cache.Query(Key(3)), nullptr);
  EXPECT_NE(cache.Query(Key(2)), nullptr);
  EXPECT_NE(cache.Query(Key(4)), nullptr);
  EXPECT_EQ(cache.GetCount(), 2);
  // A was evicted but is still held here. Once it goes, the two objects left are B and D, the ones
  // in the cache.
  a.reset();
  EXPECT_EQ(live.load(), 2);
}

TEST(IndoorCache, DuplicateKeysStayAndTheLaterIsFound) {
  std::atomic<int> live{0};
  CQVDEIDRCache cache;
  cache.Init(4);
  auto first = std::make_shared<Counted>(live);
  auto second = std::make_shared<Counted>(live);
  cache.Push(Key(1), first);
  cache.Push(Key(1), second);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.Query(Key(1)), second);
  // Full equality: another floor is another key.
  CQVDBID other = Key(1);
  other.floorId = _korva_vi::CVString("F2");
  EXPECT_EQ(cache.Query(other), nullptr);
}

TEST(IndoorCache, TheObjectJustPushedIsNeverItsOwnEviction) {
  std::atomic<int> live{0};
  CQVDEIDRCache cache;
  cache.Init(1);
  auto shared = std::make_shared<Counted>(live);
  cache.Push(Key(1), shared);
  cache.Push(Key(2), shared);  // the only older entry holds the same object: nothing goes
  EXPECT_EQ(cache.GetCount(), 2);
  // One entry leaves and one arrives, 2 - 1 + 1 = 2: a push evicts at most one entry, so a count
  // above the limit of 1 does not shrink back.
  cache.Push(Key(3), std::make_shared<Counted>(live));
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
}

TEST(IndoorCache, HeldReferencesOutliveEvictionAndRelease) {
  std::atomic<int> live{0};
  CQVDEIDRCache cache;
  cache.Init(1);
  cache.Push(Key(1), std::make_shared<Counted>(live));
  std::shared_ptr<CQVDBBase> held = cache.Query(Key(1));
  cache.Push(Key(2), std::make_shared<Counted>(live));
  cache.Push(Key(3), std::make_shared<Counted>(live));
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
  EXPECT_EQ(&static_cast<Counted&>(*held).m_live, &live);  // still alive (ASan)
  std::shared_ptr<CQVDBBase> later = cache.Query(Key(3));
  cache.Release();
  EXPECT_EQ(cache.GetCount(), 0);
  // The two survivors are the objects of keys 1 and 3, kept by held and later. The object of key 2
  // had no outside holder and is gone.
  EXPECT_EQ(live.load(), 2);
  held.reset();
  later.reset();
  EXPECT_EQ(live.load(), 0);
  CQVDEIDRCache copy(cache);
  EXPECT_EQ(copy.GetCount(), 0);
}

// Thread 0 pushes eight keys into four places, so evictions go on throughout. Thread 1 releases at
// i = 0, 500, 1000 and 1500 and queries otherwise, and threads 2 and 3 only query.
TEST(IndoorCache, ConcurrentReadersAndWritersKeepObjectsAlive) {
  std::atomic<int> live{0};
  {
    // The inner scope destroys the cache before the last count, so an object still alive there
    // would be a leaked reference.
    CQVDEIDRCache cache;
    cache.Init(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads already run.
      threads.emplace_back([&cache, &live, t] {
        for (unsigned i = 0; i < 2000; ++i) {
          if (t == 0) {
            cache.Push(Key(i % 8), std::make_shared<Counted>(live));
          } else if (t == 1 && i % 500 == 0) {
            cache.Release();
          } else if (auto got = cache.Query(Key(i % 8))) {
            EXPECT_EQ(&static_cast<Counted&>(*got).m_live, &live);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(live.load(), 0);
}

}  // namespace
