// Offline vector packages: a view of 8 x 8 neighbouring level-18 tiles (one
// parcel) read from a datagen package, cold (the package opened and its
// index walked afresh for every view) and warm (index cache and read window
// filled: only the records are decoded).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/scratch_dir.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/data/offline/CQVMDFrame.h"
#include "tools/datagen/offline_package.h"
#include "tools/datagen/world.h"

namespace {

namespace dg = korva::datagen;
using namespace _korva_vi;

constexpr std::uint32_t kSide = 8;

struct Package {
  Package() {
    const dg::WorldSpec world = dg::demo_world();
    const dg::WorldCity& city = world.cities.front();
    dg::PackageSpec spec = dg::city_package(world.features, city);
    dg::PackageRange& fine = spec.ranges.front();
    // Every tile of the view holds the same block: one of the city's tiles.
    const dg::Bytes block = *fine.tiles.front().block;
    fine.tiles.clear();
    for (std::uint32_t row = 0; row < kSide; ++row) {
      for (std::uint32_t column = 0; column < kSide; ++column) {
        fine.tiles.push_back({column, row, block});
        const std::int32_t side = dg::world_tile_side(18);
        const std::int32_t left = spec.grid_bound.left + static_cast<std::int32_t>(column) * side;
        const std::int32_t bottom = spec.grid_bound.bottom + static_cast<std::int32_t>(row) * side;
        rects.emplace_back(left, bottom + side, left + side, bottom);
      }
    }
    dg::Package package;
    std::string error;
    ok = dg::build_package(spec, package, &error) &&
         dg::write_file((dir.path() / "p.dat").string(), package.file, &error);
  }
  CVString Dir() const { return CVString(dir.slashed().c_str()); }
  korva::bench::ScratchDir dir{"korva_offline_package_bench"};
  std::vector<CVRect> rects;
  bool ok = false;
};

Package& Shared() {
  static Package package;
  return package;
}

void ReadView(CQVMDFrame& frame, const Package& p, benchmark::State& state) {
  for (const CVRect& rect : p.rects) {
    auto tile = frame.Query(CVString("p"), QVMD_PACKAGE_CITY, 18, &rect);
    if (!tile) return state.SkipWithError("tile missing");
    benchmark::DoNotOptimize(tile);
  }
}

template <bool kCold>
void BM_OfflinePackageNeighbours(benchmark::State& state) {
  Package& p = Shared();
  if (!p.ok) return state.SkipWithError("no package");
  CQVDBBuffer buffer;
  CQVMDFrame frame;
  frame.m_nDataKind = kQVMDVectorKind;
  frame.Init(p.Dir(), 64, &buffer, nullptr);
  for (auto _ : state) {
    if (kCold) frame.Release();
    ReadView(frame, p, state);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_OfflinePackageNeighbours<true>)->Name("BM_OfflinePackage64NeighboursCold");
BENCHMARK(BM_OfflinePackageNeighbours<false>)->Name("BM_OfflinePackage64NeighboursWarm");

}  // namespace
