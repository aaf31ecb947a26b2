/*
 * Carves allocations out of one attached block through an address-ordered, singly linked list of
 * free blocks whose links and sizes live in the memory itself. Ordinary requests take the first
 * free block that fits from the bottom, while GlobalAllocate cuts from the top of the last one.
 * Returned blocks are checked, put back in address order and merged with adjacent free neighbours.
 * Public calls take the mutex; the helpers that walk or change the list expect it to be held
 * already.
 */
#include "engine/base/CVAllocData.h"

#include <cstring>

namespace _korva_vi {

namespace {

// Next pointer at offset 0 and size word at offset 8, as in VFreeBlockHeader with 8-byte pointers.
constexpr std::uint64_t kHeader = 16;

// Headers sit at any multiple of 4 inside the attached block, so they are read
// and written bytewise rather than through possibly misaligned pointers.
char* NextOf(const char* block) {
  char* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

void SetNext(char* block, const char* next) { std::memcpy(block, &next, sizeof next); }

std::uint64_t SizeOf(const char* block) {
  std::uint64_t size;
  std::memcpy(&size, block + 8, sizeof size);
  return size;
}

void SetSize(char* block, std::uint64_t size) { std::memcpy(block + 8, &size, sizeof size); }

// Rounded up to a multiple of 4, and never smaller than a header, so the size
// word of a handed-out block never overlaps the free block split off after it.
std::uint64_t BlockSize(std::uint64_t n) {
  // 5 rounds up to 8 and is then raised to 16; 21 becomes 24.
  const std::uint64_t up4 = (n + 3) & ~std::uint64_t{3};
  return up4 < kHeader ? kHeader : up4;
}

}  // namespace

// The list head points into the object itself; only the anchor's next field is used, and the
// anchor is never handed out.
CVAllocData::CVAllocData()
    : m_pMemory(nullptr), m_pFreeList(&m_anchor), m_anchor{nullptr, kHeader}, m_nMemorySize(0) {
  m_mutex.Create(nullptr, 0);
}

CVAllocData::~CVAllocData() = default;

// Retries until the mutex reports success, so callers need not check for a timeout.
void CVAllocData::Lock() {
  while (m_mutex.Lock(500) == 0) {
  }
}

void CVAllocData::Unlock() { m_mutex.Unlock(); }

// A refused block leaves the earlier attachment and its free list as they were. The memory stays
// the caller's: neither DetachMemory nor the destructor frees it.
void CVAllocData::AttachMemory(void* block, unsigned int size) {
  Lock();
  if (block != nullptr && size >= kHeader) {
    m_pMemory = block;
    m_nMemorySize = size;
    char* first = static_cast<char*>(block);
    SetNext(first, nullptr);
    SetSize(first, size);
    m_pFreeList->next = reinterpret_cast<VFreeBlockHeader*>(first);
  }
  Unlock();
}

void CVAllocData::DetachMemory() {
  Lock();
  m_pMemory = nullptr;
  m_nMemorySize = 0;
  m_pFreeList->next = nullptr;
  Unlock();
}

// Unlinks and returns a block of at least b bytes, where b already includes the header. A free
// block must have at least 16 bytes more than b, so one of exactly b bytes is passed over.
void* CVAllocData::TakeFirstFit(std::uint64_t b) {
  char* previous = nullptr;  // nullptr: the anchor
  for (char* block = reinterpret_cast<char*>(m_pFreeList->next); block != nullptr;
       block = NextOf(block)) {
    const std::uint64_t s = SizeOf(block);
    char* replacement = nullptr;
    // For b = 20, a free block of 100 bytes is split into a 20-byte block at its start and an
    // 80-byte free block behind it. One of 36 bytes is handed out whole, as the rest would be a
    // bare header.
    if (s > b + kHeader) {
      replacement = block + b;
      SetNext(replacement, NextOf(block));
      SetSize(replacement, s - b);
      SetSize(block, b);
    } else if (s == b + kHeader) {
      replacement = NextOf(block);
    } else {
      previous = block;
      continue;
    }
    if (previous == nullptr) {
      m_pFreeList->next = reinterpret_cast<VFreeBlockHeader*>(replacement);
    } else {
      SetNext(previous, replacement);
    }
    return block;
  }
  return nullptr;
}

void* CVAllocData::HeapAllocate(unsigned int n) {
  Lock();
  void* block = TakeFirstFit(BlockSize(n));
  Unlock();
  return block;
}

// Widening n to 64 bits before adding the header keeps a request near the unsigned limit from
// wrapping to a small one.
void* CVAllocData::HeapAllocateEx(unsigned int n) {
  Lock();
  char* block = static_cast<char*>(TakeFirstFit(BlockSize(std::uint64_t{n} + kHeader)));
  Unlock();
  return block == nullptr ? nullptr : block + kHeader;
}

// Checks range and alignment before the size word is read, so a foreign pointer is not
// dereferenced outside the attached memory.
bool CVAllocData::IsReturnable(char* block) const {
  if (m_pMemory == nullptr || block == nullptr) return false;
  char* begin = static_cast<char*>(m_pMemory);
  char* end = begin + m_nMemorySize;
  if (block < begin || block >= end || end - block < static_cast<std::ptrdiff_t>(kHeader))
    return false;
  if ((block - begin) % 4 != 0) return false;
  const std::uint64_t size = SizeOf(block);
  if (size < kHeader || size > static_cast<std::uint64_t>(end - block)) return false;
  // A block that overlaps a free one was not handed out, or is free already.
  for (char* f = reinterpret_cast<char*>(m_pFreeList->next); f != nullptr; f = NextOf(f)) {
    if (block < f + SizeOf(f) && f < block + size) return false;
  }
  return true;
}

// Keeps the list in ascending address order, which is what lets adjacency be tested against the
// direct neighbours alone.
void CVAllocData::Return(char* block) {
  if (!IsReturnable(block)) return;
  char* first = reinterpret_cast<char*>(m_pFreeList->next);
  if (first == nullptr) {
    SetNext(block, nullptr);
    m_pFreeList->next = reinterpret_cast<VFreeBlockHeader*>(block);
    return;
  }
  if (block < first) {
    if (block + SizeOf(block) == first) {
      SetSize(block, SizeOf(block) + SizeOf(first));
      SetNext(block, NextOf(first));
    } else {
      SetNext(block, first);
    }
    m_pFreeList->next = reinterpret_cast<VFreeBlockHeader*>(block);
    return;
  }
  char* q = first;
  while (NextOf(q) != nullptr && block >= NextOf(q)) q = NextOf(q);
  SetNext(block, NextOf(q));
  SetNext(q, block);
  // Merging upwards first lets the downward merge take the combined block. With q at offset 0 size
  // 32, block at 32 size 16 and next at 48 size 52, block grows to 68 and q then to 100.
  char* next = NextOf(block);
  if (next != nullptr && block + SizeOf(block) == next) {
    SetSize(block, SizeOf(block) + SizeOf(next));
    SetNext(block, NextOf(next));
  }
  if (q + SizeOf(q) == block) {
    SetSize(q, SizeOf(q) + SizeOf(block));
    SetNext(q, NextOf(block));
  }
}

void CVAllocData::HeapDeallocate(void* block) {
  Lock();
  Return(static_cast<char*>(block));
  Unlock();
}

void CVAllocData::HeapDeallocateEx(void* p) {
  if (p == nullptr) return;
  Lock();
  Return(static_cast<char*>(p) - kHeader);
  Unlock();
}

// Tries the last free block alone: when that one is too small the answer is NULL, even if a lower
// one would fit.
void* CVAllocData::GlobalAllocate(unsigned int n) {
  Lock();
  const std::uint64_t c = BlockSize(n);
  char* previous = nullptr;
  char* last = reinterpret_cast<char*>(m_pFreeList->next);
  void* answer = nullptr;
  if (last != nullptr) {
    while (NextOf(last) != nullptr) {
      previous = last;
      last = NextOf(last);
    }
    const std::uint64_t size = SizeOf(last);
    // Shrinking the block from its end leaves its address and links valid, so the list needs no
    // relinking. From 100 bytes with c = 20, 80 stay free and the new block starts at offset 80.
    if (size > c + kHeader) {
      SetSize(last, size - c);
      char* top = last + (size - c);
      SetSize(top, c);
      answer = top;
    } else if (size == c + kHeader) {
      if (previous == nullptr) {
        m_pFreeList->next = nullptr;
      } else {
        SetNext(previous, nullptr);
      }
      answer = last;
    }
  }
  Unlock();
  return answer;
}

}  // namespace _korva_vi
