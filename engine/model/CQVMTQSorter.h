// CQVMTQSorter: in-place quicksort of fixed-size elements with a caller's
// comparison that receives a context pointer (the kind engines sort their key
// lists nearest first with it). Any thread; reentrant; allocates nothing.
#pragma once

namespace _korva_vi {

class CQVMTQSorter {
 public:
  // Negative: a sorts before b.
  using Compare = int (*)(const void* a, const void* b, void* context);

  // Sorts `count` elements of `size` bytes into ascending order; nothing
  // happens for fewer than 2 elements, a size of 0 or a null array or
  // comparison. Equal elements keep no particular order.
  static void QSort(void* elements, int count, int size, void* context, Compare compare);
};

}  // namespace _korva_vi
