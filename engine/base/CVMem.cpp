#include "engine/base/CVMem.h"

#include <cstdlib>

namespace _korva_vi {

void* CVMem::Allocate(unsigned int size, const char*, int) {
  if (static_cast<int>(size) < 1) return nullptr;
  return std::malloc(size);
}

void CVMem::Deallocate(void* p) { std::free(p); }

void* CVMem::Reallocate(void* p, unsigned int size) { return std::realloc(p, size); }

}  // namespace _korva_vi
