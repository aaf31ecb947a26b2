// A view's vector tile keys as the map engine makes them for every query:
// the keys of a rectangle widened by one tile on each side (capped at 500),
// sorted nearest first around a point off the centre; against the fixture
// writer's plain re-derivation of the grid on std::vector with std::sort by
// the same distance.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/common/compare.h"
#include "engine/data/vector/CQVMDID.h"
#include "engine/model/CQVMTQSorter.h"
#include "tools/datagen/grid.h"

namespace {

using namespace _korva_vi;
namespace dg = korva::datagen;

// 18 levels in, 1024-unit tiles: 60 x 40 tiles before widening.
const CVRect kView(-30000, 20000, 30000, -20000);
constexpr int kLevel = 18;
constexpr std::array<int, 2> kPoint = {4000, -2500};

std::int64_t Distance(std::int64_t left, std::int64_t top, std::int64_t right,
                      std::int64_t bottom) {
  const std::int64_t cx = left + ((right - left) >> 1);
  const std::int64_t cy = bottom + ((top - bottom) >> 1);
  return std::llabs(kPoint[0] - cx) + std::llabs(kPoint[1] - cy);
}

struct Result {
  std::vector<std::int64_t> distances;               // in sorted order
  std::vector<std::array<std::uint32_t, 4>> blocks;  // as a set
  bool operator==(const Result&) const = default;
};

Result Summarise(const CVArray<CQVDBID>& keys) {
  Result r;
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CQVDBID& k = keys[i];
    r.distances.push_back(Distance(k.bound.left, k.bound.top, k.bound.right, k.bound.bottom));
    r.blocks.push_back({k.block1, k.block2, k.block3, k.block4});
  }
  std::sort(r.blocks.begin(), r.blocks.end());
  return r;
}

Result Summarise(const std::vector<dg::TileKey>& keys) {
  Result r;
  for (const dg::TileKey& k : keys) {
    r.distances.push_back(Distance(k.bound.left, k.bound.top, k.bound.right, k.bound.bottom));
    r.blocks.push_back({k.block1, k.block2, k.block3, k.block4});
  }
  std::sort(r.blocks.begin(), r.blocks.end());
  return r;
}

void Ours(CVArray<CQVDBID>& keys) {
  std::uint32_t sides = 0;
  PackSide(sides, 1, 1, 1, 1);
  int point[2] = {kPoint[0], kPoint[1]};
  keys.SetSize(0);
  CQVMDID_Query(kLevel, &kView, keys, 0, 0, sides, nullptr);
  CQVMTQSorter::QSort(keys.GetData(), keys.GetSize(), sizeof(CQVDBID), point,
                      CQVMTCallBack_Compare_ID);
}

std::vector<dg::TileKey> Reference() {
  dg::VectorQuery q;
  q.level = kLevel;
  q.rect = dg::WorldRect{kView.left, kView.top, kView.right, kView.bottom};
  q.sides = dg::pack_side(1, 1, 1, 1);
  std::vector<dg::TileKey> keys = dg::vector_keys(q);
  std::sort(keys.begin(), keys.end(), [](const dg::TileKey& a, const dg::TileKey& b) {
    return Distance(a.bound.left, a.bound.top, a.bound.right, a.bound.bottom) <
           Distance(b.bound.left, b.bound.top, b.bound.right, b.bound.bottom);
  });
  return keys;
}

void Register() {
  auto pair = korva::bench::compare(
      "vector_view_keys", "level 18 view of 60x40 tiles, widened by 1, first 500, sorted",
      "datagen grid + std::sort",
      [](benchmark::State& state) {
        CVArray<CQVDBID> keys;
        Ours(keys);
        if (keys.GetSize() != 500 || Summarise(keys) != Summarise(Reference()))
          return state.SkipWithError("keys differ");
        for (auto _ : state) {
          Ours(keys);
          benchmark::DoNotOptimize(keys.GetData());
        }
        state.SetItemsProcessed(state.iterations() * keys.GetSize());
      },
      [](benchmark::State& state) {
        for (auto _ : state) {
          std::vector<dg::TileKey> keys = Reference();
          benchmark::DoNotOptimize(keys.data());
        }
        state.SetItemsProcessed(state.iterations() * 500);
      });
  korva::bench::both(pair, [](auto* b) { b->Unit(benchmark::kMicrosecond); });
}

const int kRegistered = (korva::bench::steadyHeap(), Register(), 0);

}  // namespace
