// Offline indoor packages: 100 neighbouring tiles (a 10 x 10 block of cells
// of one layer) read from a datagen package, cold (the package opened and
// its index walked afresh for every view) and with the index cache warm
// (only the tile records are read).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/common/scratch_dir.h"
#include "engine/base/CQVDBBuffer.h"
#include "engine/base/CVCMMap.h"
#include "engine/system/CVComServer.h"
#include "engine/traffic_indoor/indoor/CQVDEIDRFrame.h"
#include "tools/datagen/indoor_package.h"

namespace {

namespace dg = korva::datagen;
using namespace _korva_vi;

// Times looking up tiles by key in a package written once to a scratch folder. Package writes the
// file and prepares one key per cell, and both benchmarks share it while using a frame and buffer
// of their own. ReadView queries the keys in order; what differs is whether the frame is released
// before each view or filled by an untimed pass beforehand. kSide sets the package's cells, the
// key count and the item count together, so they stay in step.
constexpr int kSide = 10;

struct Package {
  Package() {
    CVCMMap::GlobalInit();
    _korva_framework::CVComServer::InitComServer();
    std::string error;
    dg::write_indoor_package(
        dg::indoor_package(dg::indoor_package_sample({.cells_per_side = kSide})),
        (dir.path() / "345").string(), "", &error);
    for (int row = 0; row < kSide; ++row) {
      for (int column = 0; column < kSide; ++column) {
        CQVDBID key;
        key.kind = 4112;
        key.level = key.requestLevel = 18;
        const int side = static_cast<int>(dg::kIndoorSampleCellSide);
        // The arguments run left, top, right, bottom with y growing upwards, so top is the larger
        // value: column 2, row 3 gives 2, 4, 3, 3 times the side.
        key.bound = CVRect(column * side, (row + 1) * side, (column + 1) * side, row * side);
        key.buildingId = dg::indoor_package_sample_building(0, column, row).c_str();
        key.floorId = (row + column) % 2 == 0 ? "F1" : "F2";
        keys.push_back(key);
      }
    }
  }
  CVString Dir() const { return CVString(dir.slashed().c_str()); }
  korva::bench::ScratchDir dir{"korva_indoor_package_bench"};
  std::vector<CQVDBID> keys;
};

Package& Shared() {
  // Built on the first call and kept until the program exits; both benchmarks call this before
  // their timed loop, so writing the package is not measured.
  static Package package;
  return package;
}

void ReadView(CQVDEIDRFrame& frame, const Package& p, benchmark::State& state) {
  for (const CQVDBID& key : p.keys) {
    auto tile = frame.Query("345", &key);
    if (!tile) state.SkipWithError("tile missing");
    benchmark::DoNotOptimize(tile);
  }
}

void BM_IndoorPackage100TilesCold(benchmark::State& state) {
  Package& p = Shared();
  // Declared before the frame, which is given its address, so that it is destroyed after it.
  CQVDBBuffer buffer;
  CQVDEIDRFrame frame;
  frame.Init(p.Dir(), kSide * kSide * 4, &buffer, nullptr);
  for (auto _ : state) {
    // Inside the timed loop, so the release itself counts too; the queries that follow rely on the
    // earlier Init still holding.
    frame.Release();
    ReadView(frame, p, state);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_IndoorPackage100TilesCold);

void BM_IndoorPackage100TilesIndexCached(benchmark::State& state) {
  Package& p = Shared();
  CQVDBBuffer buffer;
  CQVDEIDRFrame frame;
  frame.Init(p.Dir(), kSide * kSide * 4, &buffer, nullptr);
  ReadView(frame, p, state);
  for (auto _ : state) ReadView(frame, p, state);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_IndoorPackage100TilesIndexCached);

}  // namespace
