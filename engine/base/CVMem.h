// The engine's allocation entry points and its counted array convention.
//
// Every engine object and array comes from here. The allocator is a thin layer
// over the C heap: it adds no header and never throws. It counts the blocks it
// hands out on each thread, so a test can show that an operation allocates
// nothing.
// Counted arrays (VNew/VDelete) carry their element count in an 8-byte word in
// front of the first element; the pointer handed out is never the block start,
// so such a block must only ever be released through VDelete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace _korva_vi {

class CVAllocData;

class CVMem {
 public:
  // NULL when size, read as a signed int, is below 1.
  static void* Allocate(unsigned int size, const char* file, int line);
  static void Deallocate(void* p);
  static void* Reallocate(void* p, unsigned int size);
  // The bytes the block starting at p can hold: at least what Allocate or
  // Reallocate was asked for (the heap may round up), 0 for NULL. p must be
  // the start of a live block from this allocator, never a counted array's
  // element pointer. Lets a receiver of a block from outside the engine
  // check its size instead of trusting a length handed beside it.
  static std::size_t UsableSize(const void* p);
  // Blocks handed out by Allocate on the calling thread since it started.
  static std::uint64_t AllocationCountOnThisThread();
  // Taken from the attached heap; NULL while none is attached (nothing in
  // the engine attaches one).
  static void* GlobalAllocate(unsigned int size);

  static CVAllocData* m_pAllocData;
};

// Deleter for a unique_ptr that owns a CVMem block.
struct CVMemDeleter {
  void operator()(void* p) const { CVMem::Deallocate(p); }
};

// count default-constructed elements in one zero-filled block, or NULL when
// count <= 0 or memory runs out.
template <typename T>
T* VNew(int count, const char* file, int line) {
  if (count <= 0) return nullptr;
  const std::uint64_t bytes = 8 + static_cast<std::uint64_t>(count) * sizeof(T);
  if (bytes > 0x7FFFFFFFu) return nullptr;
  void* block = CVMem::Allocate(static_cast<unsigned int>(bytes), file, line);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, static_cast<std::size_t>(bytes));
  *static_cast<std::int64_t*>(block) = count;
  T* first = reinterpret_cast<T*>(static_cast<char*>(block) + 8);
  for (int i = 0; i < count; ++i) ::new (static_cast<void*>(first + i)) T();
  return first;
}

// Destroys the elements in ascending order and frees the block; NULL ignored.
template <typename T>
void VDelete(T* p) {
  if (p == nullptr) return;
  char* block = reinterpret_cast<char*>(p) - 8;
  const std::int64_t count = *reinterpret_cast<std::int64_t*>(block);
  for (std::int64_t i = 0; i < count; ++i) p[i].~T();
  CVMem::Deallocate(block);
}

}  // namespace _korva_vi
