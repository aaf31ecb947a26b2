/*
 * Implements the engine's heap calls as thin wrappers over malloc, realloc and free, with a
 * per-thread allocation counter and an optional heap object behind GlobalAllocate.
 */
#include "engine/base/CVMem.h"

#include <malloc.h>

#include <cstdlib>

#include "engine/base/CVAllocData.h"

namespace _korva_vi {

CVAllocData* CVMem::m_pAllocData = nullptr;

namespace {
thread_local std::uint64_t t_allocations = 0;
}  // namespace

void* CVMem::Allocate(unsigned int size, const char*, int) {
  if (static_cast<int>(size) < 1) return nullptr;
  // Counted before malloc runs, so a request that malloc fails still counts; Reallocate leaves the
  // counter alone.
  ++t_allocations;
  return std::malloc(size);
}

std::uint64_t CVMem::AllocationCountOnThisThread() { return t_allocations; }

void CVMem::Deallocate(void* p) { std::free(p); }

void* CVMem::Reallocate(void* p, unsigned int size) { return std::realloc(p, size); }

std::size_t CVMem::UsableSize(const void* p) {
  return p != nullptr ? malloc_usable_size(const_cast<void*>(p)) : 0;
}

void* CVMem::GlobalAllocate(unsigned int size) {
  return m_pAllocData != nullptr ? m_pAllocData->GlobalAllocate(size) : nullptr;
}

}  // namespace _korva_vi
