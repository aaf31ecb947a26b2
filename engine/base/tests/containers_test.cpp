/*
 * Checks a growable array and a linked list by their exact capacities, node block counts, return
 * values and contents. Items and U16 turn arrays and strings into standard types, so a whole
 * content can be compared at once. The numbers fix the allocation policy itself, so a new growth
 * rule fails here even if the stored elements stay right.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/CVArray.h"
#include "engine/base/CVList.h"
#include "engine/base/CVString.h"
#include "engine/base/tests/text_helpers.h"

namespace _korva_vi {
namespace {

// A freed array has a null data pointer; null plus 0 is still a valid empty range, so the result
// is an empty vector.
std::vector<int> Items(const CVArray<int, int>& a) {
  return std::vector<int>(a.GetData(), a.GetData() + a.GetSize());
}

// The new capacity is the larger of the request and the old capacity plus a step. Without a
// grow-by the step is an eighth of the size, held between 4 and 1024: 10 / 8 = 1 is raised to 4,
// 20000 / 8 = 2500 is cut to 1024.
TEST(CVArrayTest, GrowsByTheStepRuleOrExactlyToTheRequest) {
  struct Case {
    int size;  // filled first with an exact allocation
    int growBy;
    int request;
    int capacity;  // expected after SetSize(request)
  } cases[] = {
      {40, 0, 41, 45},           // 40 / 8
      {10, 0, 11, 14},           // 4 below 32 elements
      {20000, 0, 20001, 21024},  // capped at 1024
      {40, 0, 100, 100},         // the request is larger than the step
      {40, 7, 41, 47},           // an explicit grow-by
      {0, 0, 3, 3},              // the first allocation is exact
  };
  for (const Case& c : cases) {
    CVArray<int, int> a;
    if (c.size > 0) {
      ASSERT_EQ(a.SetSize(c.size, c.growBy), 1);
    }
    // Leaves the size alone and only passes the grow-by, which the case of size 0 has not done
    // yet.
    a.SetSize(a.GetSize(), c.growBy);
    ASSERT_EQ(a.SetSize(c.request), 1);
    EXPECT_EQ(a.GetCapacity(), c.capacity) << c.size << " -> " << c.request;
    EXPECT_EQ(a.GetSize(), c.request);
  }
}

TEST(CVArrayTest, SetSizeZeroFreesAndTheNextGrowthIsExact) {
  CVArray<int, int> a;
  a.SetSize(10);
  EXPECT_EQ(a.SetSize(0), 1);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.GetCapacity(), 0);
  a.SetAtGrow(0, 9);
  EXPECT_EQ(a.GetCapacity(), 1);
  // A negative size is refused and the one stored element stays.
  EXPECT_EQ(a.SetSize(-1), 0);
  EXPECT_EQ(a.GetSize(), 1);
}

TEST(CVArrayTest, SetAtGrowFillsTheGapAndCountsModifications) {
  CVArray<int, int> a;
  a.SetAtGrow(5, 7);
  EXPECT_EQ(Items(a), (std::vector<int>{0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(a.GetVersion(), 1);
  EXPECT_EQ(a.Add(8), 6);
  EXPECT_EQ(a.GetVersion(), 2);
  a.SetAt(0, 1);
  a.InsertAt(0, 2);
  EXPECT_EQ(a.GetVersion(), 2) << "SetAt and InsertAt do not count";
}

TEST(CVArrayTest, InsertsAndRemovesRanges) {
  CVArray<int, int> a;
  for (int v : {1, 2, 3}) a.Add(v);
  a.InsertAt(1, 9, 2);
  EXPECT_EQ(Items(a), (std::vector<int>{1, 9, 9, 2, 3}));
  const int capacity = a.GetCapacity();
  a.RemoveAt(1, 2);
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.GetCapacity(), capacity);
  // Inserting past the end first fills the gap: index 5 in an array of 3 gives zeros at 3 and 4.
  a.InsertAt(5, 4, 1);
  EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3, 0, 0, 4}));
  // Elements 4 to 8 do not all exist in an array of 6, so the call is refused whole, not trimmed.
  a.RemoveAt(4, 5);
  a.RemoveAt(-1, 1);
  EXPECT_EQ(a.GetSize(), 6) << "out-of-range removals change nothing";
}

TEST(CVArrayTest, AppendsAndCopiesClassElementsDeeply) {
  CVArray<CVString> a;
  a.Add(CVString("x"));
  a.Add(CVString("y"));
  CVArray<CVString> b;
  b.Add(CVString("w"));
  // Append answers the index of the first new element, which is the old size: 1 here, then 3 when
  // b doubles itself to 6.
  EXPECT_EQ(b.Append(a), 1);
  EXPECT_EQ(b.Append(b), 3) << "appending itself is safe";
  ASSERT_EQ(b.GetSize(), 6);
  EXPECT_EQ(U16(b[5]), u"y");
  CVArray<CVString> c;
  c.Copy(b);
  c[0] = "changed";
  EXPECT_EQ(U16(b[0]), u"w");
  // A null source adds nothing, whatever the count; the final size depends on it: 6 + 100 + 2 - 50
  // = 58.
  EXPECT_EQ(c.Append(static_cast<const CVString*>(nullptr), 3), 6);
  // Growing moves elements bytewise; the strings stay intact.
  for (int i = 0; i < 100; ++i) c.Add(c[0]);
  EXPECT_EQ(U16(c[105]), u"changed");
  // The inserted value is itself an element of the array being shifted, and must still arrive as
  // "w".
  c.InsertAt(0, c[3], 2);
  EXPECT_EQ(U16(c[1]), u"w");
  c.RemoveAt(0, 50);
  EXPECT_EQ(c.GetSize(), 58);
}

TEST(CVListTest, AllocatesNodesTenAtATimeAndFreesThemWhenEmpty) {
  CVList<int, int> list;
  EXPECT_EQ(list.GetBlockCount(), 0);
  list.AddTail(1);
  EXPECT_EQ(list.GetBlockCount(), 1);
  for (int i = 2; i <= 10; ++i) list.AddTail(i);
  EXPECT_EQ(list.GetBlockCount(), 1);
  list.AddTail(11);
  EXPECT_EQ(list.GetBlockCount(), 2);
  while (!list.IsEmpty()) list.RemoveHead();
  EXPECT_EQ(list.GetBlockCount(), 0);
  EXPECT_EQ(list.RemoveHead(), 0) << "an empty list answers a default element";
}

TEST(CVListTest, InsertsAndRemovesAroundPositions) {
  CVList<CVString> list;
  VPOSITION b = list.AddTail(CVString("b"));
  list.AddHead(CVString("a"));
  list.InsertAfter(b, CVString("d"));
  VPOSITION c = list.InsertBefore(list.GetTailPosition(), CVString("c"));
  // A null position means the head for InsertBefore and the tail for InsertAfter.
  list.InsertBefore(nullptr, CVString("0"));
  list.InsertAfter(nullptr, CVString("e"));
  std::u16string forward;
  // GetNext returns the element and moves pos on, so the loop has no step of its own.
  for (VPOSITION pos = list.GetHeadPosition(); pos != nullptr;) forward += U16(list.GetNext(pos));
  EXPECT_EQ(forward, u"0abcde");
  list.RemoveAt(c);
  list.RemoveAt(list.GetHeadPosition());
  EXPECT_EQ(U16(list.RemoveTail()), u"e");
  std::u16string backward;
  for (VPOSITION pos = list.GetTailPosition(); pos != nullptr;) backward += U16(list.GetPrev(pos));
  EXPECT_EQ(backward, u"dba");
  EXPECT_EQ(list.GetCount(), 3);
  // The position taken at the start still names the same node after the inserts and removals
  // around it.
  EXPECT_EQ(list.Find(CVString("b")), b);
}

}  // namespace
}  // namespace _korva_vi
