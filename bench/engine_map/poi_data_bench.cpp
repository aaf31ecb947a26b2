// One SetData of a dense view: 2000 point labels and 300 road names over an
// 800 x 600 window, as a first load (everything is new) and as a reload that
// re-places what the shown buffer has and carries the rest.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "engine/map/tests/label_world.h"

namespace {

using namespace _korva_framework;
using namespace _korva_framework::poi_test;

// The world, labels and roads that both runs share. The context is declared before the world so
// that it is made first and destroyed after it.
struct DenseView {
  std::unique_ptr<korva::GLContext> context = korva::GLContext::Create();
  LabelWorld world;
  std::unique_ptr<CQVDBEntiySet> set;
  bool ready = false;
  std::filesystem::path root;

  DenseView() {
    const char* home = std::getenv("KORVA_HOME");
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // files.
    root = std::filesystem::path(home != nullptr ? home : "/tmp") /
           ("poi_data_bench_" + std::to_string(getpid()));
    std::string error;
    ready = world.Open(root, context.get(), &error);
    // The fixed seed gives each run the same layout, so that times can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> x(-500, 500), y(-400, 400);
    const std::uint32_t styles[] = {P::kPoi, P::kTextOnly, P::kIconOnly, P::kAdapt};
    std::vector<CQVDBGeoMPointLable> pois;
    for (int i = 0; i < 2000; ++i) {
      pois.push_back(Poi(x(random), y(random), styles[i % 4], 2000 - i,
                         ("poi" + std::to_string(i)).c_str(), i % 5, i % 4 == 3 ? 101 : 255));
    }
    std::vector<CQVDBGeoMArcLable> roads;
    // Each road has seven points in steps of length 60, reaching 180 to either side of its origin.
    // As % keeps the sign in C++, k from -3 to 3 shifts y by -4, 0, -4, 0, 4, 0, 4.
    for (int i = 0; i < 300; ++i) {
      const double ox = x(random), oy = y(random);
      const double dx = std::cos(i * 0.7) * 60, dy = std::sin(i * 0.7) * 60;
      std::vector<std::pair<double, double>> line;
      for (int k = -3; k <= 3; ++k) line.emplace_back(ox + k * dx, oy + k * dy + (k % 2) * 4);
      roads.push_back(Road(line, CVString(("road " + std::to_string(i)).c_str()), 300 - i, {2, 4}));
    }
    set = Entities(pois, roads);
  }
  ~DenseView() {
    // The error code form of remove_all reports a failure without throwing, which a destructor
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

DenseView& View() {
  // Built on the first call and kept, so the setup stays outside the timed loops.
  static DenseView view;
  return view;
}

void BM_SetDataDenseView(benchmark::State& state) {
  DenseView& view = View();
  if (!view.ready) {
    state.SkipWithError("no GL context or style files");
    return;
  }
  _korva_vi::ROAD_LAB_POS_OPEN = 1;
  const bool reload = state.range(0) != 0;
  CPOIData shown, loading;
  view.world.Attach(shown);
  view.world.Attach(loading);
  CMapStatus status;
  view.world.Camera(status, 18.0f);
  // Filled once, untimed, so that a reload has a previous buffer to work from; the timed loads
  // change only `loading`.
  shown.SetData(nullptr, view.set.get(), status, _korva_vi::MAPSTYLE_NORMAL,
                _korva_vi::QVDE_LABEL_ALL, 1);
  for (auto _ : state) {
    // Emptying the previous round's result is inside the timed loop, so its cost is part of each
    // figure.
    loading.Release();
    view.world.Camera(status, 18.0f);
    loading.SetData(reload ? &shown : nullptr, view.set.get(), status, _korva_vi::MAPSTYLE_NORMAL,
                    _korva_vi::QVDE_LABEL_ALL, 1);
    benchmark::DoNotOptimize(loading.ShownPOIs().size());
  }
  state.counters["shown"] =
      static_cast<double>(loading.ShownPOIs().size() + loading.ShownArcs().size());
}
BENCHMARK(BM_SetDataDenseView)->Arg(0)->Arg(1)->ArgNames({"reload"})->Unit(benchmark::kMillisecond);

}  // namespace
