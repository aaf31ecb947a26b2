// The quicksort behind CQVMTQSorter and CQVBTQSorter: elements of any byte
// size, sorted in place with an explicit stack of at most 30 pending ranges
// and no allocation. Ranges of 8 or fewer elements are sorted by selection.
// Not stable. Internal to the model library; tests read the stack peak.
#pragma once

#include <cstddef>
#include <cstring>

namespace _korva_vi::qsort_detail {

constexpr int kMaxPendingRanges = 30;
constexpr std::size_t kSelectionCutoff = 8;

// Swaps two elements through a small stack buffer, a chunk at a time.
inline void SwapBytes(unsigned char* a, unsigned char* b, std::size_t size) {
  if (a == b) return;
  unsigned char chunk[64];
  while (size > 0) {
    const std::size_t n = size < sizeof chunk ? size : sizeof chunk;
    std::memcpy(chunk, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, chunk, n);
    a += n;
    b += n;
    size -= n;
  }
}

// `compare(a, b)` answers negative when a sorts before b. `peakPending`, when
// given, receives the greatest number of ranges the stack held at once.
template <class Compare>
void SortElements(void* base, std::size_t count, std::size_t size, Compare compare,
                  int* peakPending = nullptr) {
  if (peakPending != nullptr) *peakPending = 0;
  if (base == nullptr || count < 2 || size == 0) return;
  auto* bytes = static_cast<unsigned char*>(base);
  auto at = [bytes, size](std::size_t i) { return bytes + i * size; };

  std::size_t loStack[kMaxPendingRanges];
  std::size_t hiStack[kMaxPendingRanges];
  int pending = 0;
  std::size_t lo = 0;
  std::size_t hi = count - 1;
  for (;;) {
    const std::size_t span = hi - lo + 1;
    if (span <= kSelectionCutoff) {
      // Of equal maxima the earliest stays the maximum.
      for (std::size_t end = hi; end > lo; --end) {
        std::size_t best = lo;
        for (std::size_t p = lo + 1; p <= end; ++p) {
          if (compare(at(p), at(best)) > 0) best = p;
        }
        SwapBytes(at(best), at(end), size);
      }
    } else {
      SwapBytes(at(lo + span / 2), at(lo), size);
      std::size_t up = lo;
      std::size_t down = hi + 1;
      for (;;) {
        do {
          ++up;
        } while (up <= hi && compare(at(up), at(lo)) <= 0);
        do {
          --down;
        } while (down > lo && compare(at(down), at(lo)) >= 0);
        if (down < up) break;
        SwapBytes(at(up), at(down), size);
      }
      SwapBytes(at(lo), at(down), size);
      // [lo, down) holds the smaller elements, [up, hi] the greater ones;
      // whatever lies between equals the pivot and is in place.
      const std::size_t leftCount = down - lo;
      const std::size_t rightCount = hi + 1 - up;
      const bool leftSmaller = leftCount <= rightCount;
      const std::size_t smallCount = leftSmaller ? leftCount : rightCount;
      const std::size_t largeCount = leftSmaller ? rightCount : leftCount;
      const std::size_t smallLo = leftSmaller ? lo : up;
      const std::size_t largeLo = leftSmaller ? up : lo;
      if (smallCount > 1) {
        // Continuing with the smaller part at least halves the range per
        // pushed entry, so the stack depth stays below log2(count).
        if (largeCount > 1) {
          loStack[pending] = largeLo;
          hiStack[pending] = largeLo + largeCount - 1;
          ++pending;
          if (peakPending != nullptr && pending > *peakPending) *peakPending = pending;
        }
        lo = smallLo;
        hi = smallLo + smallCount - 1;
        continue;
      }
      if (largeCount > 1) {
        lo = largeLo;
        hi = largeLo + largeCount - 1;
        continue;
      }
    }
    if (pending == 0) return;
    --pending;
    lo = loStack[pending];
    hi = hiStack[pending];
  }
}

}  // namespace _korva_vi::qsort_detail
