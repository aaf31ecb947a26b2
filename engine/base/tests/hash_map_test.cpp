/*
 * Tests hash maps with chained buckets: when table and node blocks are made and released, which
 * bucket a key lands in, the order of iteration, how keys compare, and who owns the values. The
 * expected order rests on the default of 17 buckets, on the hash of the key type and on new
 * entries going to the front of their chain, so a change to any of these shows up here. W makes
 * string keys and U16 reads text back for comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/CVMap.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

TEST(HashMapTest, MakesItsTableAndFirstBlockOnFirstInsertion) {
  // The argument is the number of entries in a node block, not the number of buckets, which stays
  // at 17.
  CVMapWordToPtr map(10);
  EXPECT_EQ(map.GetHashTableSize(), 17u);
  EXPECT_FALSE(map.HasHashTable());
  void* out = nullptr;
  // A lookup before the first insertion simply misses.
  EXPECT_EQ(map.Lookup(1, out), 0);
  int x;
  map.SetAt(1, &x);
  EXPECT_TRUE(map.HasHashTable());
  EXPECT_EQ(map.GetBlockCount(), 1);
  // Together with key 1 this makes eleven entries: ten fill the first block and the eleventh opens
  // a second.
  for (unsigned short k = 2; k <= 11; ++k) map.SetAt(k, &x);
  EXPECT_EQ(map.GetBlockCount(), 2);
}

TEST(HashMapTest, PlacesKeysInTheirBucketsAndIteratesBucketByBucketNewestFirst) {
  CVMapWordToPtr words;
  int a, b, c, d;
  // 32, 16 and 0 shifted right by 4 give buckets 2, 1 and 0. Inserting them in falling order makes
  // sure the result cannot pass as insertion order.
  words.SetAt(32, &c);
  words.SetAt(16, &b);
  words.SetAt(0, &a);
  words.SetAt(17 * 16, &d);  // (272 >> 4) mod 17 = 0: shares bucket 0, inserted last
  std::vector<unsigned short> order;
  VPOSITION pos = words.GetStartPosition();
  // The start is a marker and not an entry; GetNextAssoc finds the first entry from it and sets
  // pos to null after the last.
  EXPECT_EQ(pos, VSTART_POSITION);
  while (pos != nullptr) {
    unsigned short key;
    void* value;
    words.GetNextAssoc(pos, key, value);
    order.push_back(key);
  }
  EXPECT_EQ(order, (std::vector<unsigned short>{272, 0, 16, 32}));

  CVMapStringToInt strings;
  strings.SetAt(W(u"b"), 2);  // hash 98: bucket 13
  strings.SetAt(W(u"a"), 1);  // hash 97: bucket 12
  // Each character is added to 33 times the hash so far, so "ab" gives 97 * 33 + 98 = 3299.
  EXPECT_EQ(CVMapStringToInt::HashKey(W(u"ab")), 97u * 33u + 98u);
  pos = strings.GetStartPosition();
  CVString key;
  int value;
  strings.GetNextAssoc(pos, key, value);
  EXPECT_EQ(U16(key), u"a");
  strings.GetNextAssoc(pos, key, value);
  EXPECT_EQ(U16(key), u"b");
  EXPECT_EQ(pos, nullptr);
  EXPECT_EQ(CVMapStringToInt().GetStartPosition(), nullptr);
}

TEST(HashMapTest, RemovingTheLastEntryReleasesEverything) {
  CVMapStringToString map;
  map.SetAt(W(u"k"), W(u"v"));
  CVString out;
  ASSERT_EQ(map.Lookup(W(u"k"), out), 1);
  EXPECT_EQ(U16(out), u"v");
  EXPECT_EQ(map.RemoveKey(W(u"x")), 0);
  EXPECT_EQ(map.RemoveKey(W(u"k")), 1);
  EXPECT_FALSE(map.HasHashTable());
  EXPECT_EQ(map.GetBlockCount(), 0);
  // With the table gone, lookups and removals must still answer 0, and the next insertion has to
  // build the table anew.
  EXPECT_EQ(map.Lookup(W(u"k"), out), 0);
  EXPECT_EQ(map.RemoveKey(W(u"k")), 0);
  map[W(u"k")] = W(u"again");
  EXPECT_TRUE(map.HasHashTable());
  EXPECT_EQ(map.GetCount(), 1);
}

TEST(HashMapTest, StringKeysAreExactAndTheEmptyKeyIsItsOwnKey) {
  CVMapStringToPtr map;
  int a, b;
  map.SetAt(W(u""), &a);
  map.SetAt(W(u"A"), &b);
  // A null key is ignored, so the count stays at 2; it is not the same as the empty string, which
  // is a real key.
  map.SetAt(nullptr, &b);
  EXPECT_EQ(map.GetCount(), 2);
  void* out = nullptr;
  EXPECT_EQ(map.Lookup(W(u""), out), 1);
  EXPECT_EQ(out, &a);
  EXPECT_EQ(map.Lookup(W(u"a"), out), 0);
  EXPECT_EQ(map.Lookup(nullptr, out), 0);
  const unsigned short* stored = nullptr;
  EXPECT_EQ(map.LookupKey(W(u"A"), stored), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stored)), u"A");

  CVMapStringToPtr copy(map);
  CVMapStringToPtr assigned(3);
  // Assignment has to drop this entry, not merge it with the copied ones.
  assigned.SetAt(W(u"old"), &a);
  assigned = map;
  for (CVMapStringToPtr* m : {&copy, &assigned}) {
    EXPECT_EQ(m->GetCount(), 2);
    EXPECT_EQ(m->Lookup(W(u"A"), out), 1);
    EXPECT_EQ(out, &b) << "pointer values are copied, not what they point to";
  }
  EXPECT_EQ(assigned.Lookup(W(u"old"), out), 0);
}

TEST(HashMapTest, AValueMapOwnsItsValuesAndFindGivesTheStoredOne) {
  auto owned = std::make_shared<int>(7);
  VStringKeyMap<std::shared_ptr<int>> map;
  map[W(u"a")] = owned;
  map[W(u"b")] = owned;
  // The local pointer and the two entries make three owners.
  EXPECT_EQ(owned.use_count(), 3);
  ASSERT_NE(map.Find(W(u"a")), nullptr);
  // Find gives the address of the value inside the map, the same one operator[] refers to, and
  // null for a missing key.
  EXPECT_EQ(map.Find(W(u"a")), &map[W(u"a")]);
  EXPECT_EQ(map.Find(W(u"c")), nullptr);
  EXPECT_EQ(map.Find(nullptr), nullptr);
  map.Find(W(u"a"))->reset();
  EXPECT_EQ(owned.use_count(), 2) << "Find writes through to the stored value";
  map.RemoveKey(W(u"b"));
  EXPECT_EQ(owned.use_count(), 1) << "removing an entry destroys its value";
  // Brings the count back to 2, so that RemoveAll has a reference to release.
  map[W(u"c")] = owned;
  map.RemoveAll();
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(HashMapTest, RemoveAllLeavesPointedToObjectsAlone) {
  CVMapPtrToPtr map;
  // The vector is never resized, so the addresses used as keys stay valid.
  std::vector<int> objects(30, 5);
  for (int& o : objects) map.SetAt(&o, &o);
  EXPECT_EQ(map.GetValueAt(&objects[3]), &objects[3]);
  EXPECT_EQ(map.GetValueAt(nullptr), nullptr);
  map.RemoveAll();
  EXPECT_EQ(map.GetCount(), 0);
  for (int o : objects) EXPECT_EQ(o, 5);
}

TEST(HashMapTest, OtherKeyTypesAndTableSizes) {
  CVMapULongToULong numbers;
  numbers.InitHashTable(5, 0);
  EXPECT_EQ(numbers.GetHashTableSize(), 5u);
  numbers[7] = 70;
  // operator[] returns the stored value by reference, so this turns 70 into 71 in place.
  numbers[7] += 1;
  std::uint32_t out = 0;
  EXPECT_EQ(numbers.Lookup(7, out), 1);
  EXPECT_EQ(out, 71u);
  std::uint32_t key = 0;
  EXPECT_EQ(numbers.LookupKey(7, key), 1);
  EXPECT_EQ(key, 7u);

  CVMapDWordToString texts;
  // The low 32 bits of this key are zero. If keys were cut to 32 bits, the lookup of 0 further
  // down would find it.
  texts.SetAt(0x100000000ull, W(u"high"));
  CVString text;
  EXPECT_EQ(texts.Lookup(0x100000000ull, text), 1);
  EXPECT_EQ(U16(text), u"high");
  EXPECT_EQ(texts.Lookup(0, text), 0);

  CVMap<long, long, int, int> generic;
  generic.InitHashTable(0, 1);
  // The shift needs a 64-bit long.
  generic[1L << 40] = 3;
  EXPECT_EQ(generic[1L << 40], 3) << "a table of size 0 falls back to 17 buckets";
  EXPECT_EQ(generic.GetCount(), 1);
}

}  // namespace
}  // namespace _korva_vi
