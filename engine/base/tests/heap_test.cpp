/*
 * Checks the arena heap CVAllocData, the CVMem calls built over memory blocks, the leak registry
 * and the error registry. The heap tests attach a heap to a zeroed arena and compare returned
 * pointers with fixed offsets from its start, reading size words straight out of the block
 * headers. Several end by asking for the arena size less 16, a request that is met only if the
 * returned blocks have merged back into one. CVMem's static heap pointer is set in one test alone
 * and put back to null there.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/CVAllocData.h"
#include "engine/base/CVException.h"
#include "engine/base/CVMem.h"

namespace _korva_vi {
namespace {

// A heap over a small arena; reads block headers the way the heap lays them
// out (next pointer, then the 64-bit size).
class HeapTest : public ::testing::Test {
 protected:
  // The arena counts 64-bit words while the heap counts bytes, so Attach(100) sets up 164 words
  // and tells the heap about 100 bytes. assign may move the storage, so addresses from Base() hold
  // only until the next Attach.
  void Attach(unsigned size) {
    arena_.assign(size + 64, 0);
    heap_.AttachMemory(Base(), size);
  }
  char* Base() { return reinterpret_cast<char*>(arena_.data()); }
  // memcpy keeps the read valid at any alignment: a block at offset 68 has its size word at 76,
  // which is no multiple of 8.
  static std::uint64_t SizeAt(const void* block) {
    std::uint64_t size;
    std::memcpy(&size, static_cast<const char*>(block) + 8, 8);
    return size;
  }

  std::vector<std::uint64_t> arena_;
  CVAllocData heap_;
};

// A request fits a free block when the rounded request plus 16 is no larger than the block. On
// equality the whole block goes out; otherwise the front is split off and the rest stays free.
TEST_F(HeapTest, HandsOutAWholeBlockOnlyWhenExactlyAHeaderWouldRemain) {
  Attach(100);
  // 84 + 16 = 100, so the block keeps its full size of 100 and nothing remains for the next
  // request.
  void* whole = heap_.HeapAllocate(84);
  EXPECT_EQ(whole, Base());
  EXPECT_EQ(SizeAt(whole), 100u);
  EXPECT_EQ(heap_.HeapAllocate(1), nullptr) << "the free list is empty";

  heap_.HeapDeallocate(whole);
  // 80 + 16 = 96 is below 100, so the block is split into 80 bytes handed out and 20 left over.
  void* split = heap_.HeapAllocate(80);
  EXPECT_EQ(split, Base());
  EXPECT_EQ(SizeAt(split), 80u);
  EXPECT_EQ(SizeAt(Base() + 80), 20u) << "the rest stays free";
  heap_.HeapDeallocate(split);

  EXPECT_EQ(heap_.HeapAllocate(90), nullptr) << "92 + 16 does not fit in 100";
  EXPECT_EQ(heap_.HeapAllocate(100), nullptr) << "a block of exactly the size is skipped";
  EXPECT_EQ(heap_.HeapAllocate(84), Base()) << "everything merged back into one block";
}

// Three 40-byte blocks leave 80 bytes free behind them. The final request of 184 needs 184 + 16 =
// 200, the whole arena, so one missed merge in either order makes it fail.
TEST_F(HeapTest, ReturningNeighboursInEitherOrderLeavesOneBlock) {
  for (bool forward : {true, false}) {
    Attach(200);
    char* a = static_cast<char*>(heap_.HeapAllocate(40));
    char* b = static_cast<char*>(heap_.HeapAllocate(40));
    char* c = static_cast<char*>(heap_.HeapAllocate(40));
    ASSERT_EQ(a, Base());
    ASSERT_EQ(b, Base() + 40);
    ASSERT_EQ(c, Base() + 80);
    if (forward) {
      heap_.HeapDeallocate(a);
      heap_.HeapDeallocate(b);
      heap_.HeapDeallocate(c);
    } else {
      heap_.HeapDeallocate(c);
      heap_.HeapDeallocate(b);
      heap_.HeapDeallocate(a);
    }
    EXPECT_EQ(heap_.HeapAllocate(184), Base()) << (forward ? "forward" : "backward");
  }
}

TEST_F(HeapTest, MergesAMiddleBlockWithBothNeighbours) {
  Attach(200);
  char* a = static_cast<char*>(heap_.HeapAllocate(40));
  char* b = static_cast<char*>(heap_.HeapAllocate(40));
  char* c = static_cast<char*>(heap_.HeapAllocate(40));
  heap_.HeapDeallocate(a);
  heap_.HeapDeallocate(c);
  // By now a is free in front of b, and c and the tail are free behind it, so this one return has
  // to close both gaps.
  heap_.HeapDeallocate(b);
  EXPECT_EQ(heap_.HeapAllocate(184), Base());
}

TEST_F(HeapTest, IgnoresBlocksItDidNotHandOutAndDoubleReturns) {
  Attach(200);
  char* a = static_cast<char*>(heap_.HeapAllocate(40));
  char* b = static_cast<char*>(heap_.HeapAllocate(40));
  // Only this first return counts. The repeat, the pointer inside a block, the stack address and
  // null must all leave the free list as it was.
  heap_.HeapDeallocate(a);
  heap_.HeapDeallocate(a);
  heap_.HeapDeallocate(a + 4);
  char outside[32] = {};
  heap_.HeapDeallocate(outside);
  heap_.HeapDeallocate(nullptr);
  // 24 + 16 = 40 matches a's block exactly, so it goes out whole; had a been listed twice, the
  // next request could get the same address again.
  EXPECT_EQ(heap_.HeapAllocate(24), a) << "the first block is free exactly once";
  EXPECT_EQ(heap_.HeapAllocate(4), Base() + 80)
      << "a was free only once, so the next fit lies after b";
  heap_.HeapDeallocate(b);
  // b lies between two blocks in use, so it could not merge and is still exactly 40 bytes.
  EXPECT_EQ(heap_.HeapAllocate(24), b);
}

TEST_F(HeapTest, SmallRequestsStillHoldTheirHeader) {
  Attach(64);
  char* a = static_cast<char*>(heap_.HeapAllocate(1));
  char* b = static_cast<char*>(heap_.HeapAllocate(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The header takes 16 bytes, a next pointer and a 64-bit size, so even a one-byte request must
  // occupy that much.
  EXPECT_GE(b - a, 16) << "a block's size word never overlaps the next block";
  heap_.HeapDeallocate(a);
  heap_.HeapDeallocate(b);
  EXPECT_EQ(heap_.HeapAllocate(48), Base());
}

TEST_F(HeapTest, ExtendedBlocksPutTheHeaderInFront) {
  Attach(100);
  char* p = static_cast<char*>(heap_.HeapAllocateEx(20));
  // The block is 20 + 16 = 36 bytes and the caller's pointer starts after the header. Filling all
  // 20 bytes must therefore leave the header usable for HeapDeallocateEx.
  ASSERT_EQ(p, Base() + 16);
  EXPECT_EQ(SizeAt(Base()), 36u);
  std::memset(p, 0xEE, 20);
  heap_.HeapDeallocateEx(p);
  EXPECT_EQ(heap_.HeapAllocate(84), Base());
}

TEST_F(HeapTest, GlobalAllocateTakesFromTheTopOfTheLastBlock) {
  Attach(100);
  // 30 rounds up to 32, cut from the top end: 100 - 32 = 68. The free block below shrinks to 68
  // bytes and keeps its address.
  char* top = static_cast<char*>(heap_.GlobalAllocate(30));
  EXPECT_EQ(top, Base() + 68);
  EXPECT_EQ(SizeAt(top), 32u);
  EXPECT_EQ(SizeAt(Base()), 68u);
  EXPECT_EQ(heap_.GlobalAllocate(52), Base()) << "68 = 52 + 16 hands the block out whole";
  EXPECT_EQ(heap_.GlobalAllocate(4), nullptr);
  heap_.HeapDeallocate(top);
  heap_.HeapDeallocate(Base());
  EXPECT_EQ(heap_.HeapAllocate(84), Base());
}

TEST_F(HeapTest, NothingIsHandedOutWhileDetached) {
  EXPECT_EQ(heap_.HeapAllocate(4), nullptr);
  EXPECT_EQ(heap_.GlobalAllocate(4), nullptr);
  Attach(100);
  heap_.DetachMemory();
  EXPECT_EQ(heap_.HeapAllocate(4), nullptr);
  EXPECT_EQ(CVMem::GlobalAllocate(16), nullptr);
  // From here CVMem::GlobalAllocate draws on this heap; 16 bytes from the top of 100 start at
  // offset 84.
  CVMem::m_pAllocData = &heap_;
  Attach(100);
  EXPECT_EQ(CVMem::GlobalAllocate(16), Base() + 84);
  // The heap is a member of the fixture and dies with the test, so the static pointer must not
  // outlive it.
  CVMem::m_pAllocData = nullptr;
}

TEST(MemTest, AnswersTheUsableSizeOfItsOwnBlocks) {
  EXPECT_EQ(CVMem::UsableSize(nullptr), 0u);
  void* block = CVMem::Allocate(1000, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(CVMem::UsableSize(block), 1000u);
  EXPECT_LT(CVMem::UsableSize(block), 262144u);
  // The whole usable size can be written (the sanitizer build checks it).
  std::memset(block, 1, CVMem::UsableSize(block));
  // Reallocate may move the block, so the old pointer is replaced by the result.
  block = CVMem::Reallocate(block, 300000);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(CVMem::UsableSize(block), 300000u);
  CVMem::Deallocate(block);
}

TEST(LeakRegistryTest, KeepsOneRecordPerAddressAndTracksTheTotal) {
  CVLeakInfoManager manager;
  _VLeakInfo* records = nullptr;
  int count = -1;
  int peak = -1;
  EXPECT_EQ(manager.CheckLeak(records, count, peak), 0);
  int a, b, c;
  EXPECT_EQ(manager.RegisterLeak(nullptr, 1, __FILE__, __LINE__), 0);
  EXPECT_EQ(manager.RegisterLeak(&a, 10, __FILE__, __LINE__), 1);
  // A second registration of the same address reports success but changes nothing: the 99 shows up
  // neither in the count nor in the peak.
  EXPECT_EQ(manager.RegisterLeak(&a, 99, __FILE__, __LINE__), 1);
  EXPECT_EQ(manager.RegisterLeak(&b, 20, __FILE__, __LINE__), 1);
  EXPECT_EQ(manager.UnRegisterLeak(&c), 0);
  EXPECT_EQ(manager.UnRegisterLeak(&a), 1);
  EXPECT_EQ(manager.CheckLeak(records, count, peak), 1);
  EXPECT_EQ(count, 1);
  // 10 + 20 = 30 from the time both records stood, although a has been withdrawn since.
  EXPECT_EQ(peak, 30);
  EXPECT_EQ(records[0].p, &b);
  EXPECT_EQ(records[0].size, 20u);

  std::vector<int> many(130);
  for (int& x : many) ASSERT_EQ(manager.RegisterLeak(&x, 1, __FILE__, __LINE__), 1);
  EXPECT_EQ(manager.CheckLeak(records, count, peak), 1);
  EXPECT_EQ(count, 131);
  // Records keep the order of registration: b is at index 0 and the 130 new ones fill 1 to 130.
  EXPECT_EQ(records[130].p, &many[129]);
}

TEST(ErrorRegistryTest, AcceptsReportsAndKeepsNothing) {
  CVException::Init();
  CVException::SetLastError(CVString("pBuffer is null"), "engine", __FILE__, __LINE__);
  CVException::SetLastError(CVErrorInfo());
  // The slot itself exists after Init, yet a reported error is not handed back.
  EXPECT_EQ(CVException::GetLastError(), nullptr);
  EXPECT_NE(CVException::m_pLastError, nullptr);
  int x;
  EXPECT_EQ(CVException::RegisterMemoryLeak(&x, 4, __FILE__, __LINE__), 0);
  _VLeakInfo* records = nullptr;
  int count = 0;
  int peak = 0;
  EXPECT_EQ(CVException::CheckMemoryLeak(records, count, peak), 0);
  CVException::Cleanup();
  // A second Cleanup in a row must be harmless.
  CVException::Cleanup();
  EXPECT_EQ(CVException::m_pLastError, nullptr);

  EXPECT_EQ(CVException::m_cMutexError.GetHandle(), nullptr);
  CVException::CreateMutexError();
  EXPECT_NE(CVException::m_cMutexError.GetHandle(), nullptr);
  EXPECT_EQ(CVException::m_cMutexError.Lock(0xFFFFFFFFu), 1);
  EXPECT_EQ(CVException::m_cMutexError.Lock(0), 1) << "recursive";
  // Each of the two successful locks needs its own Unlock.
  CVException::m_cMutexError.Unlock();
  CVException::m_cMutexError.Unlock();
}

}  // namespace
}  // namespace _korva_vi
