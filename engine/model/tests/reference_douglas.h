// The textbook recursive Douglas-Peucker over 16-bit 2-D points: the yardstick
// for CQVMTDouglas in the tests and the benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/model/CQVMTDouglas.h"

namespace model_test {

inline bool ReferenceDouglas(const std::vector<std::int16_t>& v, std::vector<std::uint8_t>& marks,
                             int first, int last, int tolerance) {
  if (first + 1 >= last) return false;
  int best = -1;
  int at = first + 1;
  for (int i = first + 1; i < last; ++i) {
    const int d = static_cast<int>(_korva_vi::CQVMTDouglas::GetOGProjDis2(
        v[2 * i], v[2 * i + 1], v[2 * first], v[2 * first + 1], v[2 * last], v[2 * last + 1]));
    if (d > best) {
      best = d;
      at = i;
    }
  }
  if (best < tolerance) {
    for (int i = first + 1; i < last; ++i) marks[i] = 0;
    return true;
  }
  const bool left = ReferenceDouglas(v, marks, first, at, tolerance);
  const bool right = ReferenceDouglas(v, marks, at, last, tolerance);
  return left || right;
}

// The kept points, and whether any range fell within the tolerance.
inline std::vector<std::int16_t> ReferenceThin(const std::vector<std::int16_t>& v, int tolerance,
                                               bool* thinned) {
  const int n = static_cast<int>(v.size() / 2);
  std::vector<std::uint8_t> marks(n, 1);
  *thinned = ReferenceDouglas(v, marks, 0, n - 1, tolerance);
  std::vector<std::int16_t> out;
  for (int i = 0; i < n; ++i) {
    if (marks[i] == 0) continue;
    out.push_back(v[2 * i]);
    out.push_back(v[2 * i + 1]);
  }
  return out;
}

}  // namespace model_test
