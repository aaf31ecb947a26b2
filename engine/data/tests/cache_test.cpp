// The vector map memory cache: capacity + 1 entries, newest first, eviction
// in insertion order whatever Query found, refusals, release, copies.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/data/vector/CQVMDCache.h"
#include "engine/data/tests/counted_object.h"

namespace {

using _korva_vi::CQVDBBase;
using _korva_vi::CQVDBID;
using _korva_vi::CQVMDCache;
using data_test::Counted;

// Keys that differ in block1 alone.
CQVDBID Key(unsigned block) {
  CQVDBID k;
  k.kind = 1;
  k.block1 = block;
  return k;
}

TEST(VectorCache, CapacityFourHoldsFiveBeforeTheOldestIsDestroyed) {
  std::atomic<int> live{0};
  CQVMDCache cache;
  ASSERT_EQ(cache.Init(4, 0), 1);
  // The cache holds the only reference to each object, so `live` equals the number of entries it
  // keeps.
  for (unsigned i = 1; i <= 5; ++i) {
    ASSERT_EQ(cache.Push(Key(i), std::make_shared<Counted>(live)), 1);
  }
  EXPECT_EQ(cache.GetCount(), 5);
  EXPECT_EQ(live.load(), 5);
  ASSERT_EQ(cache.Push(Key(6), std::make_shared<Counted>(live)), 1);
  // The sixth object came in and key 1's was destroyed, so the number stays at five.
  EXPECT_EQ(live.load(), 5);
  EXPECT_EQ(cache.GetCount(), 5);
  EXPECT_EQ(cache.IsExisted(Key(1)), 0);
  for (unsigned i = 2; i <= 6; ++i) EXPECT_EQ(cache.IsExisted(Key(i)), 1) << i;
}

TEST(VectorCache, RefusedPushesChangeNothing) {
  std::atomic<int> live{0};
  CQVMDCache cache;
  EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 0);  // never initialised
  // A capacity of 0 does not mean one entry by the capacity + 1 rule: at 0 or below each push is
  // refused.
  for (int capacity : {0, -1}) {
    cache.Init(capacity, 0);
    EXPECT_EQ(cache.Push(Key(1), std::make_shared<Counted>(live)), 0);
  }
  cache.Init(2, 0);
  EXPECT_EQ(cache.Push(Key(1), nullptr), 0);
  EXPECT_EQ(cache.GetCount(), 0);
  // The refused objects died with their temporary pointers, which shows that the cache kept no
  // reference to them.
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
  // The per-level arrangement has no defined behaviour and is refused.
  EXPECT_EQ(cache.Init(2, 1), 0);
}

TEST(VectorCache, QueryDoesNotMoveWhatItFinds) {
  std::atomic<int> live{0};
  CQVMDCache cache;
  // Capacity 1 means two entries, so the third push below is the first to evict.
  cache.Init(1, 0);
  auto first = std::make_shared<Counted>(live);
  cache.Push(Key(1), first);
  cache.Push(Key(2), std::make_shared<Counted>(live));
  EXPECT_EQ(cache.Query(Key(1)), first);
  cache.Push(Key(3), std::make_shared<Counted>(live));  // the oldest goes, though just used
  EXPECT_EQ(cache.Query(Key(1)), nullptr);
  // Only the test's own pointer is left: eviction gave up the cache's reference.
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_NE(cache.Query(Key(2)), nullptr);
  EXPECT_NE(cache.Query(Key(3)), nullptr);
}

TEST(VectorCache, KeysMatchOnEveryFieldButTheRequestedLevelAndTheNewestWins) {
  std::atomic<int> live{0};
  CQVMDCache cache;
  cache.Init(4, 0);
  auto older = std::make_shared<Counted>(live);
  auto newer = std::make_shared<Counted>(live);
  cache.Push(Key(7), older);
  cache.Push(Key(7), newer);  // no duplicate check
  EXPECT_EQ(cache.GetCount(), 2);
  // `asked` differs from the stored key in requestLevel alone and still matches, so a tile cached
  // for one requested level serves another. A different `level`, as in `other` below, is a
  // different key.
  CQVDBID asked = Key(7);
  asked.requestLevel = 19;
  EXPECT_EQ(cache.Query(asked), newer);
  CQVDBID other = Key(7);
  other.level = 17;
  EXPECT_EQ(cache.Query(other), nullptr);
  EXPECT_EQ(cache.IsExisted(other), 0);
}

TEST(VectorCache, ReleaseDropsEveryObjectButHeldReferencesLive) {
  std::atomic<int> live{0};
  {
    CQVMDCache cache;
    cache.Init(3, 0);
    for (unsigned i = 0; i < 3; ++i) cache.Push(Key(i), std::make_shared<Counted>(live));
    std::shared_ptr<CQVDBBase> held = cache.Query(Key(0));
    // Three objects are alive before this call. Release drops the cache's references, and only the
    // one that `held` shares survives.
    cache.Release();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(cache.IsExisted(Key(0)), 0);
    EXPECT_EQ(live.load(), 1);
    EXPECT_EQ(&static_cast<Counted&>(*held).m_live, &live);  // still a live object (ASan)
    held.reset();
    EXPECT_EQ(live.load(), 0);
    // Still usable, with its capacity.
    EXPECT_EQ(cache.Push(Key(9), std::make_shared<Counted>(live)), 1);
  }
  EXPECT_EQ(live.load(), 0);  // the destructor drops what is left
}

TEST(VectorCache, CopiesStartEmptyAndAssignmentChangesNothing) {
  std::atomic<int> live{0};
  CQVMDCache cache;
  cache.Init(2, 0);
  cache.Push(Key(1), std::make_shared<Counted>(live));
  // The copy takes neither the entries nor the capacity, so it needs its own Init before it
  // accepts a push.
  CQVMDCache copy(cache);
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(copy.Push(Key(2), std::make_shared<Counted>(live)), 0);  // no capacity either
  CQVMDCache target;
  target.Init(5, 0);
  target.Push(Key(3), std::make_shared<Counted>(live));
  // The target keeps its own key 3 and gains nothing of the source's key 1.
  target = cache;
  EXPECT_EQ(target.GetCount(), 1);
  EXPECT_NE(target.Query(Key(3)), nullptr);
  EXPECT_EQ(target.Query(Key(1)), nullptr);
}

}  // namespace
