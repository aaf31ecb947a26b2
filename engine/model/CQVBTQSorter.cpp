/*
 * Rejects a null comparison, short arrays and non-positive sizes before the casts, where negatives
 * would turn huge, then delegates.
 */
#include "engine/model/CQVBTQSorter.h"

#include "engine/model/qsort_core.h"

namespace _korva_vi {

void CQVBTQSorter::QSort(void* elements, int count, int size, Compare compare) {
  if (compare == nullptr || count < 2 || size <= 0) return;
  qsort_detail::SortElements(elements, static_cast<std::size_t>(count),
                             static_cast<std::size_t>(size), compare);
}

}  // namespace _korva_vi
