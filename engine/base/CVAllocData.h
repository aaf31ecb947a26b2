// CVAllocData: a first-fit heap that works inside one attached memory block.
//
// Free blocks are kept in ascending address order, each starting with a
// 16-byte header (next pointer, 64-bit size of the whole block); a handed-out
// block keeps that header too, and its size word must stay intact while it is
// held. Each operation is serialised on the object's own recursive mutex.
// Blocks are valid only while the memory stays attached; the heap never
// touches memory outside the attached block and ignores blocks it did not hand
// out or that are already free.
#pragma once

#include <cstdint>

#include "engine/base/CVMutex.h"

namespace _korva_vi {

struct VFreeBlockHeader {
  VFreeBlockHeader* next;
  std::uint64_t size;
};

class CVAllocData {
 public:
  CVAllocData();
  virtual ~CVAllocData();
  CVAllocData(const CVAllocData&) = delete;
  CVAllocData& operator=(const CVAllocData&) = delete;

  // The block becomes the only free block; blocks below 16 bytes are refused.
  void AttachMemory(void* block, unsigned int size);
  // Drops the free list; blocks handed out earlier become invalid.
  void DetachMemory();

  // A block whose header lies inside the handed-out area; NULL when no free
  // block fits.
  void* HeapAllocate(unsigned int n);
  void HeapDeallocate(void* block);
  // As HeapAllocate, but the header lies in front of the caller's area.
  void* HeapAllocateEx(unsigned int n);
  void HeapDeallocateEx(void* p);
  // Taken from the top of the highest free block.
  void* GlobalAllocate(unsigned int n);

 private:
  void Lock();
  void Unlock();
  void* TakeFirstFit(std::uint64_t b);
  bool IsReturnable(char* block) const;
  void Return(char* block);

  void* m_pMemory;
  VFreeBlockHeader* m_pFreeList;  // always points at m_anchor
  VFreeBlockHeader m_anchor;
  unsigned int m_nMemorySize;
  CVMutex m_mutex;
};

}  // namespace _korva_vi
