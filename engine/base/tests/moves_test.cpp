// A tile built on the data thread is handed to the render thread by moving its
// containers: a move must take the storage as it is, allocate nothing and
// leave the source empty and usable.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "engine/base/CVArray.h"
#include "engine/base/CVBundle.h"
#include "engine/base/CVList.h"
#include "engine/base/CVMap.h"
#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

// Engine allocations made on this thread while fn runs.
template <class Fn>
std::uint64_t AllocationsDuring(Fn&& fn) {
  // The counter belongs to the calling thread and only grows, so the difference covers just fn,
  // provided fn does its work on this thread. Releases do not lower it.
  const std::uint64_t before = CVMem::AllocationCountOnThisThread();
  fn();
  return CVMem::AllocationCountOnThisThread() - before;
}

// The control for the tests below: a count of 0 for a move means something only because a copy is
// seen to count 1.
TEST(MovesTest, TheCounterSeesACopy) {
  CVString s("tile name");
  EXPECT_EQ(AllocationsDuring([&] { CVString copy(s); }), 1u);
}

TEST(MovesTest, AStringMovesItsBlockAndLeavesAnEmptyString) {
  CVString s("tile name");
  // Keeps the address of the text, so that the test can tell a handed-over block from an equal
  // copy.
  const unsigned short* block = s;
  CVString moved;
  // Two moves in one: s into a temporary, then the temporary into moved. Neither may allocate, and
  // the temporary's end must not release the block.
  EXPECT_EQ(AllocationsDuring([&] { moved = CVString(std::move(s)); }), 0u);
  EXPECT_EQ(static_cast<const unsigned short*>(moved), block);
  EXPECT_EQ(Ascii(moved), "tile name");
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(static_cast<const unsigned short*>(s), nullptr);
  s += "reused";  // a moved-from string is valid
  EXPECT_EQ(Ascii(s), "reused");

  CVString target("old text, released");
  EXPECT_EQ(AllocationsDuring([&] { target = std::move(moved); }), 0u);
  EXPECT_EQ(Ascii(target), "tile name");
  // Through the alias, source and destination are the same object. An assignment that released its
  // own text before taking the source's would lose it here.
  CVString& alias = target;
  target = std::move(alias);
  EXPECT_EQ(Ascii(target), "tile name") << "self-move keeps the text";
}

TEST(MovesTest, AnArrayMovesItsStorageAndKeepsItsGrowStep) {
  CVArray<CVString, const CVString&> a;
  // Sets a grow step of 16 without adding elements; the source must still report that step after
  // its storage has gone.
  a.SetSize(0, 16);
  a.Add(CVString("a"));
  a.Add(CVString("b"));
  const CVString* storage = a.GetData();
  CVArray<CVString, const CVString&> moved;
  EXPECT_EQ(AllocationsDuring([&] { moved = std::move(a); }), 0u);
  EXPECT_EQ(moved.GetData(), storage);
  ASSERT_EQ(moved.GetSize(), 2);
  EXPECT_EQ(Ascii(moved[1]), "b");
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetGrowBy(), 16);
  // Adding to the emptied array shows that it can build storage again from a null pointer.
  a.Add(CVString("again"));
  EXPECT_EQ(a.GetSize(), 1);

  CVArray<int, int> ints;
  ints.Add(7);
  // The element check runs inside the lambda because built exists only there; the array's end
  // frees the storage, which does not count as an allocation.
  std::uint64_t n = AllocationsDuring([&] {
    CVArray<int, int> built(std::move(ints));
    EXPECT_EQ(built[0], 7);
  });
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ints.IsEmpty());
}

TEST(MovesTest, MapsAndListsMoveTheirEntries) {
  CVMapStringToString map;
  map.SetAt(W(u"k"), W(u"v"));
  CVMapStringToString movedMap;
  EXPECT_EQ(AllocationsDuring([&] { movedMap = std::move(map); }), 0u);
  CVString value;
  EXPECT_EQ(movedMap.Lookup(W(u"k"), value), 1);
  EXPECT_EQ(Ascii(value), "v");
  EXPECT_TRUE(map.IsEmpty());
  // Looking up a key in the moved-from map must report a miss, even though its table has left with
  // the move.
  EXPECT_EQ(map.Lookup(W(u"k"), value), 0);
  map.SetAt(W(u"k2"), W(u"v2"));  // the source builds a new table
  EXPECT_EQ(map.GetCount(), 1);

  CVList<CVString> list;
  list.AddTail(CVString("first"));
  list.AddTail(CVString("second"));
  CVList<CVString> movedList;
  EXPECT_EQ(AllocationsDuring([&] { movedList = std::move(list); }), 0u);
  ASSERT_EQ(movedList.GetCount(), 2);
  EXPECT_EQ(Ascii(movedList.GetTail()), "second");
  EXPECT_TRUE(list.IsEmpty());
  // The emptied list has to accept a new head without any trace of the two nodes it gave away.
  list.AddHead(CVString("x"));
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(MovesTest, ABundleHandsEveryValueOverWithoutCopying) {
  CVBundle inner;
  inner.SetString("name", CVString("road"));
  CVBundleArray features;
  features.Add(inner);
  CVBundle tile;
  tile.SetBundleArray("features", features);
  tile.SetInt("level", 12);
  // Points at the value held inside tile. After the move the same address must come from moved,
  // which proves that the nested array was not rebuilt.
  const CVBundleArray* held = tile.GetBundleArray("features");

  CVBundle moved;
  EXPECT_EQ(AllocationsDuring([&] { moved = std::move(tile); }), 0u);
  EXPECT_EQ(moved.GetBundleArray("features"), held) << "the same value, not a copy";
  EXPECT_EQ(moved.GetInt("level"), 12);
  EXPECT_EQ(Ascii(*moved.GetBundleArray("features")->GetAt(0).GetString("name")), "road");
  EXPECT_EQ(tile.ContainsKey("level"), 0);
  // Writing the key again must affect tile alone; moved still answers 12 at the end of the test.
  tile.SetInt("level", 3);  // the moved-from bundle is usable
  EXPECT_EQ(tile.GetInt("level"), 3);

  // Sends the bundle through a move construction and back by move assignment into its own emptied
  // source. The level read afterwards shows that the contents survived both steps and the end of
  // handed.
  std::uint64_t n = AllocationsDuring([&] {
    CVBundle handed(std::move(moved));
    moved = std::move(handed);
  });
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(moved.GetInt("level"), 12);
}

}  // namespace
}  // namespace _korva_vi
