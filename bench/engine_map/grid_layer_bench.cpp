// The base-map grid layer: the build time of one dense datagen tile into a
// grid data set (CGridData::AddData: draw objects per geo layer, styles from
// a datagen theme, the tile offered to the layer's pool and given back).
// Whole frames are timed by frame_bench.cpp.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "bench/common/scratch_dir.h"
#include "engine/base/CVCMMap.h"
#include "engine/map/GridLayer.h"
#include "engine/model/CQVDBEntiySet.h"
#include "engine/render/Style.h"
#include "engine/render/tests/grid_theme.h"

namespace {

using namespace _korva_framework;

// The dense tile of the tile draw object's benchmark, built by a grid data
// set of a layer with the style engine over the datagen theme.
struct DenseBuild {
  DenseBuild() {
    _korva_vi::CVCMMap::GlobalInit();
    std::filesystem::create_directories(dir.path() / "indoor");
    const std::string stylePath = dir.slashed() + "style/";
    std::string error;
    ok = grid_test::dg::write_theme(stylePath, 1,
                                    {{"map.sty", grid_test::dg::style_file(grid_test::GridTheme())},
                                     {"map.rs", grid_test::GridPack()}},
                                    &error);
    engine.SetTheme(1);
    engine.InitResParam(CVString(stylePath.c_str()), CVString((dir.slashed() + "indoor/").c_str()),
                        2, 0, 1.0f);
    layer.AttachSytleMan(&engine);
    ok = ok && tile.Decode(entity);
    set.Attach(&entity);
    data.m_layer = &layer;
  }
  korva::bench::ScratchDir dir{"korva_grid_build_bench_" + std::to_string(::getpid())};
  bool ok = false;
  _korva_vi::CVStyle engine;
  CGridLayer layer;
  grid_test::DenseTile tile{12};
  _korva_vi::CQVDBEntiy entity;
  _korva_vi::CQVDBEntiySet set;
  CGridData data;
};

void DenseTileBuild(benchmark::State& state) {
  static DenseBuild build;
  if (!build.ok) {
    state.SkipWithError("the theme or the tile could not be made");
    return;
  }
  std::size_t objects = 0;
  for (auto _ : state) {
    build.data.AddData(&build.set, _korva_vi::MAPSTYLE_NORMAL, 0, &build.layer);
    objects = build.data.GetData().tiles.back()->sceneObjs.size();
    // Given back: the pool destroys it once it falls off the pool's tail.
    build.data.Release();
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DenseTileBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
