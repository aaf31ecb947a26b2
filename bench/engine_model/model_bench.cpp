// Sorting a view's tile keys nearest first (what the kind engines do for
// every query) against glibc's qsort_r, and thinning long lines against the
// textbook recursive Douglas-Peucker on std::vector.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/compare.h"
#include "bench/engine_base/documents.h"
#include "engine/model/CQVDBID.h"
#include "engine/model/CQVMTDouglas.h"
#include "engine/model/CQVMTQSorter.h"
#include "engine/model/tests/reference_douglas.h"

namespace {

using namespace _korva_vi;

// Runs two comparisons: ordering 500 tile keys by distance from a point, and dropping points from
// a 10,000-point line. Each pair first runs our code and the reference once on equal input and
// stops with an error if the results differ. The sorts and our thinning work in place, so their
// timed loops copy the untouched input back before each round, and that copy is part of the
// measured time. The inputs are captured by value because the registering functions return before
// the benchmarks run.
struct Centre {
  std::int64_t x;
  std::int64_t y;
};

// Squared distance from the middle of the tile to the point; no root is needed, as the order is
// the same. Sums are widened to 64 bits first, so large bounds cannot overflow them. Column 12,
// row 9 has its middle at (12800, 9728), so against (12588, 9916) it gives 212 * 212 + 188 * 188 =
// 80288.
std::int64_t Distance2(const CQVDBID& key, const Centre& c) {
  const std::int64_t dx = (static_cast<std::int64_t>(key.bound.left) + key.bound.right) / 2 - c.x;
  const std::int64_t dy = (static_cast<std::int64_t>(key.bound.top) + key.bound.bottom) / 2 - c.y;
  return dx * dx + dy * dy;
}

int ByDistance(const void* a, const void* b, void* context) {
  const auto& c = *static_cast<const Centre*>(context);
  const std::int64_t da = Distance2(*static_cast<const CQVDBID*>(a), c);
  const std::int64_t db = Distance2(*static_cast<const CQVDBID*>(b), c);
  // Compared rather than subtracted, as a 64-bit difference may not fit the int result.
  return da < db ? -1 : da > db;
}

// 500 keys of a tile grid in the order a view generates them (row by row).
std::vector<CQVDBID> GridKeys() {
  std::vector<CQVDBID> keys(500);
  for (int i = 0; i < 500; ++i) {
    CQVDBID& k = keys[i];
    k.kind = QVDB_KIND_MAP;
    // The column runs fastest: i = 237 becomes column 12, row 9.
    k.column = i % 25;
    k.row = i / 25;
    k.bound = CVRect(k.column * 1024, k.row * 1024 + 1024, k.column * 1024 + 1024, k.row * 1024);
  }
  return keys;
}

std::vector<std::int64_t> Distances(const std::vector<CQVDBID>& keys, const Centre& c) {
  std::vector<std::int64_t> out;
  for (const CQVDBID& k : keys) out.push_back(Distance2(k, c));
  return out;
}

void RegisterKeySort() {
  const std::vector<CQVDBID> keys = GridKeys();
  const Centre centre{12 * 1024 + 300, 9 * 1024 + 700};
  auto ours = [](std::vector<CQVDBID>& v, Centre c) {
    CQVMTQSorter::QSort(v.data(), static_cast<int>(v.size()), sizeof(CQVDBID), &c, ByDistance);
  };
  auto ref = [](std::vector<CQVDBID>& v, Centre c) {
    qsort_r(v.data(), v.size(), sizeof(CQVDBID), ByDistance, &c);
  };
  auto pair = korva::bench::compare(
      "qsort_tile_keys", "500 keys of a 25x20 grid by distance from a point", "glibc qsort_r",
      [keys, centre, ours, ref](benchmark::State& state) {
        std::vector<CQVDBID> a = keys, b = keys;
        ours(a, centre);
        ref(b, centre);
        // Compares distances, not keys, because keys equally far from the point may come out in
        // either order.
        if (Distances(a, centre) != Distances(b, centre))
          return state.SkipWithError("orders differ");
        for (auto _ : state) {
          a = keys;
          ours(a, centre);
          benchmark::DoNotOptimize(a.data());
        }
        state.SetItemsProcessed(state.iterations() * 500);
      },
      [keys, centre, ref](benchmark::State& state) {
        std::vector<CQVDBID> b = keys;
        for (auto _ : state) {
          b = keys;
          ref(b, centre);
          benchmark::DoNotOptimize(b.data());
        }
        state.SetItemsProcessed(state.iterations() * 500);
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
}

// A wandering 16-bit road of n points.
std::vector<std::int16_t> Road(int n) {
  korva::bench::Lcg rng(5);
  std::vector<std::int16_t> v;
  int y = 0;
  for (int i = 0; i < n; ++i) {
    y += static_cast<int>(rng.below(9)) - 4;
    // For 10,000 points x runs from -15000 to 14997, inside the 16-bit range.
    v.push_back(static_cast<std::int16_t>(i * 3 - 15000));
    v.push_back(static_cast<std::int16_t>(y));
  }
  return v;
}

std::vector<std::int16_t> ReferenceThin(const std::vector<std::int16_t>& v, int tolerance) {
  bool thinned = false;
  return model_test::ReferenceThin(v, tolerance, &thinned);
}

std::vector<std::int16_t> OurThin(std::vector<std::int16_t> v, int tolerance,
                                  CQVDBBuffer& scratch) {
  // Length is in bytes and count in points, 40000 and 10000 for the road used here. The call thins
  // the array in place and updates count, so the vector is then cut to two values per kept point.
  auto length = static_cast<std::uint32_t>(v.size() * sizeof(std::int16_t));
  auto count = static_cast<std::uint16_t>(v.size() / 2);
  CQVMTDouglas::DouglasPeucker(v.data(), length, count, tolerance, &scratch);
  v.resize(count * 2u);
  return v;
}

void RegisterDouglas() {
  const std::vector<std::int16_t> road = Road(10000);
  constexpr int tolerance = 16;
  auto pair = korva::bench::compare(
      "douglas_peucker", "10000-point 16-bit line, squared tolerance 16",
      "recursive on std::vector",
      [road](benchmark::State& state) {
        CQVDBBuffer scratch;
        if (OurThin(road, tolerance, scratch) != ReferenceThin(road, tolerance)) {
          return state.SkipWithError("kept points differ");
        }
        std::vector<std::int16_t> work;
        for (auto _ : state) {
          // The vector keeps its storage between rounds, so after the first one the copy need not
          // allocate.
          work = road;
          auto length = static_cast<std::uint32_t>(work.size() * sizeof(std::int16_t));
          auto count = static_cast<std::uint16_t>(work.size() / 2);
          CQVMTDouglas::DouglasPeucker(work.data(), length, count, tolerance, &scratch);
          benchmark::DoNotOptimize(count);
        }
        state.SetItemsProcessed(state.iterations() * 10000);
      },
      [road](benchmark::State& state) {
        for (auto _ : state) {
          auto out = ReferenceThin(road, tolerance);
          benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * 10000);
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
}

// The comma operator fixes the order: the heap call first, then both registrations, then 0 as the
// value.
const int kRegistered = (korva::bench::steadyHeap(), RegisterKeySort(), RegisterDouglas(), 0);

}  // namespace
