// CQVBTQSorter: the context-free form of CQVMTQSorter (the object sets order
// their labels by rank with it). Any thread; reentrant; allocates nothing.
#pragma once

namespace _korva_vi {

class CQVBTQSorter {
 public:
  // Negative: a sorts before b.
  using Compare = int (*)(const void* a, const void* b);

  // Sorts `count` elements of `size` bytes into ascending order; nothing
  // happens for fewer than 2 elements, a size of 0 or a null array or
  // comparison. Equal elements keep no particular order.
  static void QSort(void* elements, int count, int size, Compare compare);
};

}  // namespace _korva_vi
