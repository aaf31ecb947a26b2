// The tile draw objects of a dense tile: a level-18 datagen tile of 144
// blocks (an area, a building and a short road each, long roads of five
// styles along every row and column), decoded once, then built into its tile
// draw list with the base-map builders and destroyed, as a layer's data
// thread does for a tile that enters the view. Styles come from a datagen
// theme through the real style engine; textures are registered in a real
// layer (no GL: the builders only register names and sizes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/base/CVCMMap.h"
#include "engine/model/CQVDBEntiy.h"
#include "engine/render/GridDrawLayerMan.h"
#include "engine/render/Style.h"
#include "engine/render/tests/grid_theme.h"

namespace {

using namespace _korva_framework;
using namespace _korva_framework::grid_test;

constexpr int kCells = 12;

// The theme on disk, the style engine over it, a layer and the decoded tile.
struct World {
  World() {
    _korva_vi::CVCMMap::GlobalInit();
    root =
        std::filesystem::temp_directory_path() / ("korva_grid_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "indoor");
    const std::string stylePath = (root / "style").string() + "/";
    std::string error;
    ok = dg::write_theme(
        stylePath, 1, {{"map.sty", dg::style_file(GridTheme())}, {"map.rs", GridPack()}}, &error);
    engine.SetTheme(1);
    engine.InitResParam(CVString(stylePath.c_str()),
                        CVString(((root / "indoor").string() + "/").c_str()), 2, 0, 1.0f);
    layer.AttachSytleMan(&engine);
    ok = ok && tile.Decode(entity);
  }
  ~World() { std::filesystem::remove_all(root); }

  std::filesystem::path root;
  bool ok = false;
  _korva_vi::CVStyle engine;
  GridTestLayer layer;
  DenseTile tile{kCells};
  _korva_vi::CQVDBEntiy entity;
};

World& TheWorld() {
  static World world;
  return world;
}

void BuildTile(benchmark::State& state, bool vertexBuffers) {
  World& world = TheWorld();
  if (!world.ok) {
    state.SkipWithError("the theme or the tile could not be made");
    return;
  }
  TileDrawOptions options;
  options.vertexBuffers = vertexBuffers;
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto list = BuildTileDrawList(world.entity, &world.layer, options);
    vertices = 0;
    for (const auto& obj : list->drawObjs) {
      vertices +=
          static_cast<std::size_t>(obj->LineSet(0).vertices.GetSize() +
                                   obj->surfaceVertices.GetSize() + obj->wallVertices.GetSize());
    }
    benchmark::DoNotOptimize(list.get());
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("tiles; 144 areas, 144 buildings, 168 roads");
}

void BM_DenseTileStrips(benchmark::State& state) { BuildTile(state, true); }
void BM_DenseTileIndexed(benchmark::State& state) { BuildTile(state, false); }
BENCHMARK(BM_DenseTileStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseTileIndexed)->Unit(benchmark::kMillisecond);

}  // namespace
