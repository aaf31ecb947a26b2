#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/base/CVMem.h"
#include "engine/system/storage/CGridDataCache.h"
#include "engine/system/tests/small_volume.h"
#include "storage_fixture.h"

using namespace _korva_framework;
using _korva_vi::CVArray;
using _korva_vi::CVMem;
using storage_test::Narrow;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes Pattern(int n, unsigned char seed) {
  Bytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(seed + i * 7);
  return b;
}

Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Word(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::string KeyAt(const Bytes& b, std::size_t at) {
  std::string key;
  for (std::size_t i = at; b[i] != 0 || b[i + 1] != 0; i += 2) key += static_cast<char>(b[i]);
  return key;
}

class GridCache : public storage_test::StorageTest {
 protected:
  void TearDown() override { cache_.UnInitGridDataCache(); }
  int Init(int mem, int file, int limit) {
    return cache_.InitGridDataCache(PathOf("c.idx"), PathOf("c.dat"), mem, file, limit);
  }
  int Add(const char* key, const Bytes& value, int writeThrough = 1) {
    return cache_.AddToGridDataCache(key, value.data(), static_cast<int>(value.size()),
                                     writeThrough);
  }
  // The value as the cache returns it; empty on a miss.
  Bytes Ask(const char* key) {
    int length = -1;
    unsigned char* data = cache_.AskForGridDataCache(key, length);
    Bytes out;
    if (data != nullptr)
      out.assign(data, data + length);
    else
      EXPECT_EQ(length, 0);
    CVMem::Deallocate(data);
    return out;
  }
  std::vector<std::string> Keys() {
    CVArray<CVString> keys;
    cache_.GetGridKey(keys);
    std::vector<std::string> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(Narrow(keys[i]));
    return out;
  }
  CGridDataCache cache_;
};

TEST_F(GridCache, MemoryCacheOfTwoSlotsEvictsTheLeastRecentlyUsed) {
  ASSERT_EQ(Init(1, 0, 0), 1);
  ASSERT_EQ(Add("a", Pattern(3, 1)), 1);
  ASSERT_EQ(Add("b", Pattern(3, 2)), 1);
  EXPECT_EQ(Ask("a"), Pattern(3, 1));  // a becomes most recent
  ASSERT_EQ(Add("c", Pattern(3, 3)), 1);
  EXPECT_TRUE(Ask("b").empty());
  EXPECT_EQ(Ask("a"), Pattern(3, 1));
  EXPECT_EQ(Ask("c"), Pattern(3, 3));
  EXPECT_EQ(cache_.GetGridSize(), 0u);
  EXPECT_EQ(cache_.Flush(), 0);
}

TEST_F(GridCache, KeepsTheFirstValueOfAKeyUntilItIsRemoved) {
  ASSERT_EQ(Init(4, 4, 1 << 20), 1);
  Add("k", Pattern(10, 1));
  Add("k", Pattern(10, 9));
  EXPECT_EQ(Ask("k"), Pattern(10, 1));
  EXPECT_EQ(cache_.RemoveAtGridData("k", 1), 1);
  EXPECT_EQ(cache_.IsExistGridDataCache("k"), 0);
  Add("k", Pattern(10, 9));
  EXPECT_EQ(Ask("k"), Pattern(10, 9));
}

TEST_F(GridCache, RefusesBadArgumentsAndKeysTooLongForASlot) {
  EXPECT_EQ(Add("k", Pattern(1, 1)), 0);  // not initialised
  EXPECT_EQ(Init(-1, 0, 0), 0);
  ASSERT_EQ(Init(2, 0, 0), 1);
  EXPECT_EQ(cache_.AddToGridDataCache("k", nullptr, 4, 0), 0);
  EXPECT_EQ(Add("k", Bytes()), 0);
  EXPECT_EQ(Add(std::string(32, 'x').c_str(), Pattern(1, 1)), 0);
  EXPECT_EQ(Add(std::string(31, 'x').c_str(), Pattern(1, 1)), 1);
  int length = 7;
  EXPECT_EQ(cache_.AskForGridDataCache(CVString(), length), nullptr);
  EXPECT_EQ(length, 7);
}

TEST(GridBlocks, AValueTakesItsKeyedFirstBlockAndWholeFurtherBlocks) {
  struct Case {
    int length, blocks;
  } cases[] = {{1, 1}, {1976, 1}, {1977, 2}, {4016, 2}, {4017, 3}};
  for (const auto& c : cases) EXPECT_EQ(GridBlocksFor(c.length), c.blocks) << c.length;
}

TEST_F(GridCache, WritesTheIndexAndDataFilesByteForByte) {
  ASSERT_EQ(Init(4, 4, 1 << 20), 1);
  const Bytes small = Pattern(100, 3);
  const Bytes large = Pattern(2500, 5);
  ASSERT_EQ(Add("small", small), 1);
  ASSERT_EQ(Add("large", large), 1);
  ASSERT_EQ(cache_.Flush(), 1);
  EXPECT_EQ(cache_.GetCacheSize(), std::filesystem::file_size(dir_ / "c.idx"));

  const Bytes idx = ReadFile(dir_ / "c.idx");
  EXPECT_EQ(Word(idx, 0), 0u);
  EXPECT_EQ(Word(idx, 4), 1010u);
  EXPECT_EQ(Word(idx, 8), 2u);
  for (std::size_t i = 12; i < 64; ++i) EXPECT_EQ(idx[i], 0) << i;
  // Most recently used first: "large" (blocks 2 and 3), then "small" (block 1).
  EXPECT_EQ(KeyAt(idx, 64), "large");
  EXPECT_EQ(Word(idx, 64 + 64), 2u);
  EXPECT_EQ(Word(idx, 64 + 68), 0u);
  EXPECT_EQ(Word(idx, 64 + 80), 2500u);
  EXPECT_EQ(KeyAt(idx, 168), "small");
  EXPECT_EQ(Word(idx, 168 + 64), 1u);
  EXPECT_EQ(Word(idx, 168 + 80), 100u);
  EXPECT_EQ(Word(idx, 272), 0u);  // no free blocks

  const Bytes dat = ReadFile(dir_ / "c.dat");
  ASSERT_EQ(dat.size(), 4u * 2048);
  EXPECT_EQ(Word(dat, 2048), 100u);
  EXPECT_EQ(Word(dat, 2048 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(KeyAt(dat, 2048 + 8), "small");
  EXPECT_TRUE(std::equal(small.begin(), small.end(), dat.begin() + 2048 + 72));
  EXPECT_EQ(Word(dat, 4096), 2500u);
  EXPECT_EQ(Word(dat, 4096 + 4), 3u);
  EXPECT_TRUE(std::equal(large.begin(), large.begin() + 1976, dat.begin() + 4096 + 72));
  EXPECT_EQ(Word(dat, 6144), 0u);
  EXPECT_EQ(Word(dat, 6144 + 4), 0xFFFFFFFFu);
  EXPECT_TRUE(std::equal(large.begin() + 1976, large.end(), dat.begin() + 6144 + 8));

  // Read back byte-identical after a new initialisation.
  cache_.UnInitGridDataCache();
  ASSERT_EQ(Init(4, 4, 1 << 20), 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"large", "small"}));
  EXPECT_EQ(Ask("small"), small);
  EXPECT_EQ(Ask("large"), large);
}

TEST_F(GridCache, StaysWithinItsByteLimitByEvictingTheLeastRecentlyUsed) {
  ASSERT_EQ(Init(2, 10, 10240), 1);  // value blocks 1 to 4
  for (const char* key : {"a", "b", "c", "d"}) ASSERT_EQ(Add(key, Pattern(1000, key[0])), 1);
  EXPECT_EQ(cache_.GetGridSize(), 5u * 2048);
  ASSERT_EQ(Add("e", Pattern(3000, 'e')), 1);  // two blocks: a and b go
  EXPECT_EQ(cache_.GetGridSize(), 5u * 2048);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"e", "d", "c"}));
  cache_.RemoveAtGridData("e", 0);  // from memory only: the file still has it
  EXPECT_EQ(Ask("e"), Pattern(3000, 'e'));
  EXPECT_EQ(Ask("c"), Pattern(1000, 'c'));
  EXPECT_EQ(cache_.IsExistGridDataCache("a"), 0);

  // More than the limit holds: everything is evicted in the attempt, then refused.
  EXPECT_EQ(Add("huge", Pattern(9000, 'h')), 0);
  EXPECT_EQ(cache_.GetGridSize(), 5u * 2048);
  cache_.CleanGridData();
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(Add("f", Pattern(5000, 'f')), 1);  // freed blocks are reused
  cache_.RemoveAtGridData("f", 0);
  EXPECT_EQ(Ask("f"), Pattern(5000, 'f'));
}

TEST_F(GridCache, ReusesTheBlocksOfRemovedValuesAcrossARestart) {
  ASSERT_EQ(Init(2, 10, 1 << 20), 1);
  Add("a", Pattern(3000, 1));
  Add("b", Pattern(100, 2));
  cache_.RemoveAtGridData("a", 1);
  ASSERT_EQ(cache_.Flush(), 1);
  const Bytes idx = ReadFile(dir_ / "c.idx");
  EXPECT_EQ(Word(idx, 8), 1u);
  EXPECT_EQ(Word(idx, 168), 2u);  // free blocks 1 and 2
  EXPECT_EQ(Word(idx, 172), 1u);
  EXPECT_EQ(Word(idx, 176), 2u);
  EXPECT_EQ(Word(ReadFile(dir_ / "c.dat"), 2048), 0u);  // removed value's length word
  cache_.UnInitGridDataCache();
  ASSERT_EQ(Init(2, 10, 1 << 20), 1);
  Add("c", Pattern(3000, 3));
  EXPECT_EQ(cache_.GetGridSize(), 4u * 2048);  // no new block was needed
  cache_.CleanGridData();
  EXPECT_EQ(cache_.GetGridSize(), 2048u);
}

TEST_F(GridCache, ALargerIndexLoadsItsMostRecentRecordsAndFreesTheRest) {
  ASSERT_EQ(Init(2, 10, 1 << 20), 1);
  for (int i = 0; i < 10; ++i)
    Add(std::to_string(i).c_str(), Pattern(50, static_cast<unsigned char>(i)));
  cache_.UnInitGridDataCache();  // writes the index
  ASSERT_EQ(Init(2, 5, 1 << 20), 1);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"9", "8", "7", "6", "5"}));
  EXPECT_EQ(Ask("7"), Pattern(50, 7));
  EXPECT_TRUE(Ask("2").empty());
  Add("x", Pattern(50, 'x'));
  EXPECT_EQ(cache_.GetGridSize(), 11u * 2048);  // took a freed block
}

TEST_F(GridCache, DiscardsAnIndexThatWasNotWrittenCompletely) {
  ASSERT_EQ(Init(2, 10, 1 << 20), 1);
  Add("kept", Pattern(100, 1));
  ASSERT_EQ(cache_.Flush(), 1);
  // After the flush another value reuses the disk; a crash now must not let the
  // flushed index vouch for blocks that changed.
  cache_.RemoveAtGridData("kept", 1);
  Add("new", Pattern(100, 2));
  const Bytes crashedIdx = ReadFile(dir_ / "c.idx");
  const Bytes crashedDat = ReadFile(dir_ / "c.dat");
  EXPECT_EQ(Word(crashedIdx, 4), 0u);
  cache_.UnInitGridDataCache();
  std::ofstream(dir_ / "c.idx", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(crashedIdx.data()),
             static_cast<std::streamsize>(crashedIdx.size()));
  std::ofstream(dir_ / "c.dat", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(crashedDat.data()),
             static_cast<std::streamsize>(crashedDat.size()));

  ASSERT_EQ(Init(2, 10, 1 << 20), 1);
  EXPECT_TRUE(Keys().empty());
  EXPECT_TRUE(Ask("kept").empty());
  EXPECT_TRUE(Ask("new").empty());
  EXPECT_EQ(cache_.GetGridSize(), 2048u);  // both files started afresh
}

TEST_F(GridCache, TreatsAGarbledIndexAsMissing) {
  ASSERT_EQ(Init(2, 4, 1 << 20), 1);
  Add("a", Pattern(10, 1));
  cache_.UnInitGridDataCache();
  Bytes idx = ReadFile(dir_ / "c.idx");
  idx[8] = 0xFF;  // record count far beyond the file
  idx[11] = 0x7F;
  std::ofstream(dir_ / "c.idx", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));
  ASSERT_EQ(Init(2, 4, 1 << 20), 1);
  EXPECT_TRUE(Keys().empty());
  EXPECT_EQ(Add("b", Pattern(10, 2)), 1);
}

// Regression: a complete index whose free list held a block of a stored value
// let a later write overwrite that value, which then read back another key's
// bytes without an error.
TEST_F(GridCache, RebuildsAnIndexThatGivesOneBlockTwoOwners) {
  auto put = [](Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
      b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint32_t>> words;  // index offset, new value
    bool rebuilt;
  };
  // Records: "large" (blocks 2 and 3) at 64, "small" (block 1) at 168; the
  // free list (block 4) at 272.
  const Case cases[] = {
      {"as written", {}, false},
      {"free list holds a value's later block", {{276, 3}}, true},
      {"free list holds a value's first block", {{276, 1}}, true},
      {"free list names a block twice", {{272, 2}, {280, 4}}, true},
      {"two values share a block", {{168 + 64, 3}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_.UnInitGridDataCache();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(Init(2, 4, 1 << 20), 1);
    Add("small", Pattern(100, 1));
    Add("large", Pattern(2500, 2));
    Add("gone", Pattern(100, 3));
    cache_.RemoveAtGridData("gone", 1);
    cache_.UnInitGridDataCache();
    Bytes idx = ReadFile(dir_ / "c.idx");
    ASSERT_EQ(KeyAt(idx, 64), "large");
    ASSERT_EQ(Word(idx, 272), 1u);
    ASSERT_EQ(Word(idx, 276), 4u);
    for (const auto& [at, value] : c.words) put(idx, at, value);
    std::ofstream(dir_ / "c.idx", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(idx.data()), static_cast<std::streamsize>(idx.size()));

    ASSERT_EQ(Init(2, 4, 1 << 20), 1);
    EXPECT_EQ(Keys().empty(), c.rebuilt);
    ASSERT_EQ(Add("new", Pattern(100, 4)), 1);
    EXPECT_EQ(Ask("new"), Pattern(100, 4));
    // A value comes back whole or not at all, never with another key's bytes.
    const Bytes large = Ask("large");
    if (c.rebuilt)
      EXPECT_TRUE(large.empty());
    else
      EXPECT_EQ(large, Pattern(2500, 2));
  }
}

TEST_F(GridCache, ListsFileKeysFirstThenMemoryOnlyKeys) {
  ASSERT_EQ(Init(4, 4, 1 << 20), 1);
  Add("f1", Pattern(5, 1));
  Add("m1", Pattern(5, 2), 0);
  Add("f2", Pattern(5, 3));
  EXPECT_EQ(Keys(), (std::vector<std::string>{"f2", "f1", "m1"}));
  CVArray<CVString> nonEmpty;
  nonEmpty.Add(CVString("x"));
  EXPECT_EQ(cache_.GetGridKey(nonEmpty), 0);
}

TEST_F(GridCache, BatchRecordsUseTheirFormattedKeys) {
  ASSERT_EQ(Init(4, 4, 1 << 20), 1);
  Bytes v = Pattern(20, 4);
  CVArray<tagGirdCatchData> batch;
  batch.Add(tagGirdCatchData{1, 2, 3, v.data(), 20});
  ASSERT_EQ(cache_.AddToGridDataCache(batch, 1), 1);
  EXPECT_EQ(cache_.IsExistGridDataCache("/1_2_3"), 1);
  unsigned char marker = 0;
  CVArray<tagGirdCatchData> ask;
  ask.Add(tagGirdCatchData{1, 2, 3, nullptr, 0});
  ask.Add(tagGirdCatchData{-1, 0, 9, &marker, 1});
  cache_.AskForGridDataCache(ask);
  ASSERT_NE(ask[0].data, nullptr);
  EXPECT_EQ(Bytes(ask[0].data, ask[0].data + ask[0].length), v);
  CVMem::Deallocate(ask[0].data);
  EXPECT_EQ(ask[1].data, nullptr);  // a miss with a file cache clears the record
  EXPECT_EQ(ask[1].length, 0);
  cache_.RemoveAtGridData(batch, 1);
  EXPECT_EQ(cache_.IsExistGridDataCache("/1_2_3"), 0);
}

// On a full volume the index's free list no longer fits: the flush fails,
// and the index is never marked complete over what did not reach it; and a
// cache made there fails at once rather than start on files that hold
// nothing of what was written to them.
TEST_F(GridCache, AnIndexWhoseFlushFailsStaysIncomplete) {
  korva_test::SmallVolume volume(dir_ / "small", 1 << 20);
  if (!volume.Mounted()) GTEST_SKIP() << volume.WhyNot();
  const std::string index = (volume.path() / "c.idx").string();
  // 38 records fill the index's first page but for 80 bytes; the free
  // list of a removed 60-block value then runs onto a page not yet held.
  ASSERT_EQ(cache_.InitGridDataCache(storage_test::Wide(index),
                                     storage_test::Wide((volume.path() / "c.dat").string()), 2, 38,
                                     1 << 20),
            1);
  for (int i = 0; i < 37; ++i) Add(std::to_string(i).c_str(), Pattern(50, 1));
  Add("big", Pattern(60 * 2048, 2));
  ASSERT_EQ(cache_.Flush(), 1);
  ASSERT_EQ(Word(ReadFile(index), 4), 1010u);
  cache_.RemoveAtGridData("big", 1);
  ASSERT_TRUE(volume.Fill("filler"));
  EXPECT_EQ(cache_.Flush(), 0);
  EXPECT_NE(Word(ReadFile(index), 4), 1010u) << "not marked complete";
  CGridDataFileCache fresh;
  EXPECT_EQ(
      fresh.InitGridDataCache(storage_test::Wide((volume.path() / "d.idx").string()),
                              storage_test::Wide((volume.path() / "d.dat").string()), 10, 1 << 20),
      0);
  // With room again the index is written whole.
  std::filesystem::remove(volume.path() / "filler");
  EXPECT_EQ(cache_.Flush(), 1);
  const Bytes written = ReadFile(index);
  EXPECT_EQ(Word(written, 4), 1010u);
  EXPECT_EQ(Word(written, 8), 37u);
  EXPECT_GE(Word(written, 64 + 37 * 104), 60u) << "the free list, whole";
}

}  // namespace
