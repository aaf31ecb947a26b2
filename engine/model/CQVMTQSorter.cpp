/*
 * Adapts the caller's three-argument comparison to the two-argument callable that SortElements
 * takes, by capturing the context pointer in a lambda.
 */
#include "engine/model/CQVMTQSorter.h"

#include "engine/model/qsort_core.h"

namespace _korva_vi {

void CQVMTQSorter::QSort(void* elements, int count, int size, void* context, Compare compare) {
  // A negative count or size must stop here, since the casts below would turn it into a huge
  // size_t.
  if (compare == nullptr || count < 2 || size <= 0) return;
  qsort_detail::SortElements(
      elements, static_cast<std::size_t>(count), static_cast<std::size_t>(size),
      [compare, context](const void* a, const void* b) { return compare(a, b, context); });
}

}  // namespace _korva_vi
