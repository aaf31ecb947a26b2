/*
 * Checks two in-place sorters and the core routine SortElements against std::sort and fixed
 * expectations. One sorter hands its comparator a context pointer, which carries the element size
 * or a call counter; the other has none, so the size travels through g_size, set just before the
 * call. Further tests pin down how small, equal, unsortable and badly ordered inputs are handled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "engine/model/CQVBTQSorter.h"
#include "engine/model/CQVMTQSorter.h"
#include "engine/model/qsort_core.h"

using _korva_vi::CQVBTQSorter;
using _korva_vi::CQVMTQSorter;

namespace {

// Elements of `size` bytes ordered by their bytes (the first byte most
// significant); the context counts the comparisons.
int CompareBytes(const void* a, const void* b, void* context) {
  // The context points at the element size in bytes, passed as &size, so one comparison covers
  // exactly one element.
  const auto* size = static_cast<const int*>(context);
  return std::memcmp(a, b, static_cast<std::size_t>(*size));
}

// Takes the place of a context: it must hold the element size before CompareBytesNoContext runs,
// and each thread has its own copy.
thread_local int g_size = 0;
int CompareBytesNoContext(const void* a, const void* b) {
  return std::memcmp(a, b, static_cast<std::size_t>(g_size));
}

int CompareInts(const void* a, const void* b, void* context) {
  ++*static_cast<int*>(context);
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y;
}

// Cuts the array into elements std::sort can order, since vectors of unsigned char compare byte by
// byte as memcmp does. The length must be a multiple of size, or the last slice runs past the end,
// and a size of zero would never advance the loop.
std::vector<std::vector<unsigned char>> Split(const std::vector<unsigned char>& bytes, int size) {
  std::vector<std::vector<unsigned char>> out;
  for (std::size_t i = 0; i < bytes.size(); i += size)
    out.emplace_back(bytes.begin() + i, bytes.begin() + i + size);
  return out;
}

}  // namespace

TEST(QSort, BothSortersMatchStdSortOnRandomArraysOfEveryElementSize) {
  std::mt19937 rng(11);
  for (int size : {1, 3, 8, 20}) {
    for (int count : {0, 1, 2, 3, 8, 9, 10, 17, 64, 500, 2000}) {
      std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * size);
      // Few distinct values in the leading byte, so runs of equal keys occur.
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(rng() % (i % size ? 256 : 7));
      // Elements that compare equal here are the same in every byte, so the expected result is
      // unique even for an unstable sort.
      auto expected = Split(bytes, size);
      std::sort(expected.begin(), expected.end());

      std::vector<unsigned char> withContext = bytes;
      CQVMTQSorter::QSort(withContext.data(), count, size, &size, CompareBytes);
      EXPECT_EQ(Split(withContext, size), expected) << "size " << size << " count " << count;

      std::vector<unsigned char> plain = bytes;
      g_size = size;
      CQVBTQSorter::QSort(plain.data(), count, size, CompareBytesNoContext);
      EXPECT_EQ(Split(plain, size), expected) << "size " << size << " count " << count;
    }
  }
}

TEST(QSort, SmallRangesAreSortedBySelectionAndEqualElementsStayPut) {
  std::vector<int> eight = {5, 3, 8, 1, 7, 2, 6, 4};
  int comparisons = 0;
  CQVMTQSorter::QSort(eight.data(), 8, sizeof(int), &comparisons, CompareInts);
  EXPECT_EQ(eight, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(comparisons, 28);  // 7 + 6 + ... + 1: one pass per position, no partitioning

  // Nine equal elements: one partition pass finds nothing to move.
  struct Tagged {
    int key;
    int tag;
  };
  std::vector<Tagged> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({4, i});
  // Only key is compared, so all nine tie, while tag records where each element began.
  auto byKey = [](const void* a, const void* b, void* count) {
    return CompareInts(&static_cast<const Tagged*>(a)->key, &static_cast<const Tagged*>(b)->key,
                       count);
  };
  comparisons = 0;
  CQVMTQSorter::QSort(nine.data(), 9, sizeof(Tagged), &comparisons, byKey);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(nine[i].key, 4);
    EXPECT_EQ(nine[i].tag, i == 0 ? 4 : i == 4 ? 0 : i) << i;  // only the pivot swap-in and back
  }
  // Selection over nine elements would take 8 + 7 + ... + 1 = 36 comparisons, so this limit tells
  // partitioning apart from it.
  EXPECT_LE(comparisons, 20);
}

TEST(QSort, RefusesWhatItCannotSort) {
  std::vector<int> v = {3, 1, 2};
  int comparisons = 0;
  CQVMTQSorter::QSort(v.data(), 3, 0, &comparisons, CompareInts);
  CQVMTQSorter::QSort(v.data(), -5, sizeof(int), &comparisons, CompareInts);
  CQVMTQSorter::QSort(v.data(), 1, sizeof(int), &comparisons, CompareInts);
  CQVMTQSorter::QSort(v.data(), 3, sizeof(int), &comparisons, nullptr);
  CQVMTQSorter::QSort(nullptr, 3, sizeof(int), &comparisons, CompareInts);
  // Zero width, a negative count, a single element, a null comparator and a null array must leave
  // the data alone without one comparison.
  EXPECT_EQ(v, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(comparisons, 0);
}

TEST(QSort, OrderedReversedAndOrganPipeArraysStayWithinThePendingStack) {
  const int n = 100000;
  std::vector<int> sorted(n);
  std::iota(sorted.begin(), sorted.end(), 0);
  std::vector<int> reversed(sorted.rbegin(), sorted.rend());
  std::vector<int> organPipe(n);
  for (int i = 0; i < n; ++i) organPipe[i] = std::min(i, n - 1 - i);
  std::vector<int> allEqual(n, 9);
  for (std::vector<int>* v : {&sorted, &reversed, &organPipe, &allEqual}) {
    std::vector<int> expected = *v;
    std::sort(expected.begin(), expected.end());
    int peak = -1;
    _korva_vi::qsort_detail::SortElements(
        v->data(), v->size(), sizeof(int),
        [](const void* a, const void* b) {
          const int x = *static_cast<const int*>(a);
          const int y = *static_cast<const int*>(b);
          return x < y ? -1 : x > y;
        },
        &peak);
    EXPECT_EQ(*v, expected);
    EXPECT_LE(peak, _korva_vi::qsort_detail::kMaxPendingRanges);
    // The logarithm is about 16.6. A quicksort that defers the larger part at least halves its
    // active range each time, which keeps the pending ranges within 17.
    EXPECT_LE(peak, 17);  // log2(100000)
  }
}
