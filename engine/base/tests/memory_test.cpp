/*
 * Checks the size limits of CVMem, the counted arrays made by VNew and freed by VDelete, and the
 * growth rules of CQVDBBuffer. A buffer tracks its storage size and a used count separately:
 * Allocate resets the used count, while GetBytes preserves the used bytes and returns the room
 * behind them. Requests refused for their size come back as null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVMem.h"

namespace _korva_vi {
namespace {

TEST(CVMemTest, RefusesSizesBelowOneReadAsSignedInt) {
  EXPECT_EQ(CVMem::Allocate(0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(CVMem::Allocate(0x80000000u, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(CVMem::Allocate(0xFFFFFFFFu, __FILE__, __LINE__), nullptr);
  void* p = CVMem::Allocate(1, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  p = CVMem::Reallocate(p, 64);
  ASSERT_NE(p, nullptr);
  CVMem::Deallocate(p);
  CVMem::Deallocate(nullptr);
}

// Numbers each object as it is built, and expects destruction in that same order. This is the
// reverse of what delete[] does.
struct Counted {
  static int constructed;
  static int destroyed;
  int order;
  Counted() : order(constructed++) {}
  ~Counted() { EXPECT_EQ(order, destroyed++); }
};
int Counted::constructed = 0;
int Counted::destroyed = 0;

TEST(VNewTest, KeepsTheCountInFrontAndConstructsAndDestroysElementsInOrder) {
  EXPECT_EQ(VNew<int>(0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(VNew<int>(-1, __FILE__, __LINE__), nullptr);

  // The counters are static, so they start from zero here for order to equal the array index.
  Counted::constructed = Counted::destroyed = 0;
  Counted* p = VNew<Counted>(3, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  std::int64_t count;
  // The element count sits in the 8 bytes before the first element.
  std::memcpy(&count, reinterpret_cast<char*>(p) - 8, 8);
  EXPECT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[i].order, i);
  }
  VDelete(p);
  EXPECT_EQ(Counted::destroyed, 3);
  VDelete<Counted>(nullptr);
}

TEST(VNewTest, RefusesCountsWhoseBlockWouldOverflow) {
  // (2^31 - 1) * 8 + 8 is 2^34, whose low 32 bits are zero, so a size cut to 32 bits would look
  // tiny.
  EXPECT_EQ(VNew<std::int64_t>(0x7FFFFFFF, __FILE__, __LINE__), nullptr);
}

TEST(CQVDBBufferTest, AllocateWithinCapacityKeepsStorageButClearsItAndTheUsedCount) {
  CQVDBBuffer buffer;
  EXPECT_EQ(buffer.GetData(), nullptr);
  auto* first = static_cast<unsigned char*>(buffer.Allocate(16));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(buffer.GetSize(), 16u);
  std::memset(first, 0xAB, 16);
  buffer.SetUsed(10);

  auto* again = static_cast<unsigned char*>(buffer.Allocate(8));
  EXPECT_EQ(again, first);
  EXPECT_EQ(buffer.GetSize(), 16u);
  EXPECT_EQ(buffer.GetUsed(), 0u);
  // All 16 bytes are cleared, not just the 8 asked for.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0) << i;
  EXPECT_EQ(buffer.Init(4), 1);
}

TEST(CQVDBBufferTest, AllocateBeyondCapacityDropsOldStorageAndRefusesNonPositiveSizes) {
  CQVDBBuffer buffer;
  ASSERT_NE(buffer.Allocate(8), nullptr);
  // Read as unsigned, this is beyond the capacity of 8, so the old storage is gone even though the
  // request itself is refused.
  EXPECT_EQ(buffer.Allocate(0x80000000u), nullptr);
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(buffer.Init(0), 0);
}

TEST(CQVDBBufferTest, GetBytesGrowsToUsedPlusRequestPlusExtraKeepingUsedBytes) {
  CQVDBBuffer buffer;
  auto* data = static_cast<unsigned char*>(buffer.Allocate(16));
  ASSERT_NE(data, nullptr);
  for (int i = 0; i < 8; ++i) data[i] = static_cast<unsigned char>(i + 1);
  buffer.SetUsed(8);

  EXPECT_EQ(buffer.GetBytes(0, 5), nullptr);
  // 8 used + 8 requested = 16, exactly the capacity. GetBytes does not advance the used count, so
  // each later call starts from 8 again.
  EXPECT_EQ(buffer.GetBytes(8, 0), buffer.GetData() + 8) << "fits without growing";
  EXPECT_EQ(buffer.GetSize(), 16u);

  // 8 + 10 = 18 forces growth, which may move the storage, so data is no longer used from here on.
  auto* room = static_cast<unsigned char*>(buffer.GetBytes(10, 0));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(buffer.GetSize(), 18u);
  EXPECT_EQ(room, buffer.GetData() + 8);
  EXPECT_EQ(buffer.GetUsed(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer.GetData()[i], i + 1);

  // 8 used + 20 requested + 100 extra = 128.
  room = static_cast<unsigned char*>(buffer.GetBytes(20, 100));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(buffer.GetSize(), 128u);
}

TEST(CQVDBBufferTest, GetBytesRefusesTotalsThatReadNegativeAndKeepsTheBuffer) {
  CQVDBBuffer buffer;
  ASSERT_NE(buffer.Allocate(4), nullptr);
  buffer.SetUsed(4);
  // 4 + 0x7FFFFFFF is 0x80000003, negative as a signed int.
  EXPECT_EQ(buffer.GetBytes(0x7FFFFFFFu, 0), nullptr);
  // In 32 bits 4 + 1 + 0xFFFFFFFF wraps round to 4, too small for the 5 bytes needed.
  EXPECT_EQ(buffer.GetBytes(1, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(buffer.GetSize(), 4u);
  EXPECT_EQ(buffer.GetUsed(), 4u);
  buffer.SetUsed(100);
  EXPECT_EQ(buffer.GetUsed(), 4u) << "the used count never exceeds the storage";
}

TEST(CQVDBBufferTest, ReleaseEmptiesAndTheBufferGrowsAgain) {
  CQVDBBuffer buffer;
  ASSERT_NE(buffer.Allocate(8), nullptr);
  buffer.Release();
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.GetSize(), 0u);
  buffer.SetUsed(0);
  // Nothing is used after Release, so the new size is 0 + 3 + 1 = 4.
  EXPECT_NE(buffer.GetBytes(3, 1), nullptr);
  EXPECT_EQ(buffer.GetSize(), 4u);
}

}  // namespace
}  // namespace _korva_vi
