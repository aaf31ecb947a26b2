// One zoom-18 heat-map tile from 10,000 weighted points, as the service makes
// it on its tile queue: the quadtree search, the padded grid, the separable
// blur and the colouring, then the premultiplied image answer the engine
// layer takes. The data set (quadtree, kernel, colour map, scale) is built
// once, as a heat map's is.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/engine_base/documents.h"
#include "engine/base/CVMem.h"
#include "mapsdk/overlay/QRHeatMapService.h"

namespace {

constexpr int kPoints = 10000;
constexpr int kTileX = 50000, kTileY = 20000;  // zoom-18 tiles are 256 units

// Points clustered around a few centres within and around one tile.
std::shared_ptr<const QRHeatMapDataSet> DataSet() {
  static const std::shared_ptr<const QRHeatMapDataSet> data = [] {
    auto set = std::make_shared<QRHeatMapDataSet>();
    korva::bench::Lcg rng(18);
    const double x0 = kTileX * 256.0, y0 = kTileY * 256.0;
    for (int i = 0; i < kPoints; ++i) {
      const int centre = static_cast<int>(rng.below(5));
      QRVHeatMapNode node;
      node.pt.longitude = x0 + 40 + centre * 45 + static_cast<double>(rng.below(6000)) / 100 - 30;
      node.pt.latitude = y0 + 60 + centre * 30 + static_cast<double>(rng.below(6000)) / 100 - 30;
      node.intensity = 1 + rng.below(5);
      set->nodes.push_back(node);
    }
    set->radius = 20;
    set->kernel = QRHeatMapService::generateNewKernel(20, 20 / 3.0);
    auto colorMap = std::make_shared<QRColorMap>();
    QRVGradient().generateColorMap(0.6, *colorMap);
    set->colorMap = colorMap;
    set->bounds = QRHeatMapService::getBounds(set->nodes);
    set->maxIntensities = QRHeatMapService::getMaxIntensities(set->nodes, set->bounds, 20);
    set->quadTree = std::make_shared<QRPointQuadTree>();
    set->quadTree->setBound(set->bounds);
    for (const QRVHeatMapNode& node : set->nodes) set->quadTree->insert(node);
    return std::shared_ptr<const QRHeatMapDataSet>(set);
  }();
  return data;
}

void BM_HeatMapTileZoom18(benchmark::State& state) {
  const std::shared_ptr<const QRHeatMapDataSet> data = DataSet();
  for (auto _ : state) {
    std::shared_ptr<QRTile> tile = QRHeatMapService::makeTile(*data, kTileX, kTileY, 18);
    if (tile == nullptr) {
      state.SkipWithError("no tile");
      break;
    }
    _korva_vi::CVBundle bundle;
    tile->toBundle(bundle);
    std::unique_ptr<void, _korva_vi::CVMemDeleter> pixels(
        bundle.GetHandle(_korva_vi::CVString("image_data")));
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_HeatMapTileZoom18)->Unit(benchmark::kMillisecond);

}  // namespace
