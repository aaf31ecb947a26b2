// The heat-map service's data set and tile maker over arbitrary nodes, as a
// heat map handed to the service brings them. The first byte picks the radius,
// the second how the rest becomes nodes: compact (a grid position and one of
// a list of awkward intensities, so that nodes share cells and sums
// overflow) or raw doubles. Tiles are made around the first nodes at a few
// zooms and turned into images; the sanitizers catch a non-finite value
// turned into an index and any read outside a grid.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "engine/base/CVBundle.h"
#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"
#include "mapsdk/overlay/QRHeatMapService.h"
#include "mapsdk/overlay/QRVHeatMap.h"

namespace {

constexpr std::size_t kMaxNodes = 64;
constexpr int kTilesTried = 3;
constexpr double kIntensities[] = {1,   2, 1e308, DBL_MAX, INFINITY, -INFINITY,
                                   NAN, 0, -1,    1e300,   1e-300,   3.5};

double Raw(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void MakeTile(const QRHeatMapDataSet& set, const QRVHeatMapNode& node, int zoom) {
  const double w = QRHeatMapService::tileWidth(zoom);
  if (w <= 0) return;
  const double tx = std::floor(node.pt.longitude / w);
  const double ty = std::floor(node.pt.latitude / w);
  if (!(tx >= 0 && ty >= 0 && tx < std::numeric_limits<int>::max() &&
        ty < std::numeric_limits<int>::max())) {
    return;
  }
  const std::shared_ptr<QRTile> tile =
      QRHeatMapService::makeTile(set, static_cast<int>(tx), static_cast<int>(ty), zoom);
  if (tile == nullptr) return;
  _korva_vi::CVBundle bundle;
  if (tile->toBundle(bundle)) {
    _korva_vi::CVMem::Deallocate(bundle.GetHandle(_korva_vi::CVString("image_data")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  QRVHeatMap heatMap;
  heatMap.mRadius = 1 + data[0] % 50;
  const bool raw = (data[1] & 1) != 0;
  const int zoomStep = 1 + (data[1] >> 1) % 8;
  data += 2;
  size -= 2;
  std::vector<QRVHeatMapNode>& nodes = heatMap.mData.emplace();
  const std::size_t stride = raw ? 24 : 5;
  for (std::size_t at = 0; at + stride <= size && nodes.size() < kMaxNodes; at += stride) {
    QRVHeatMapNode node;
    if (raw) {
      node.pt = {Raw(data + at), Raw(data + at + 8)};
      node.intensity = Raw(data + at + 16);
    } else {
      // Positions on a 16-unit grid: one zoom-18 tile holds 16 x 16 of them.
      node.pt = {(data[at] | data[at + 1] << 8) * 16.0, (data[at + 2] | data[at + 3] << 8) * 16.0};
      node.intensity = kIntensities[data[at + 4] % std::size(kIntensities)];
    }
    nodes.push_back(node);
  }
  const std::shared_ptr<QRHeatMapDataSet> set = QRHeatMapService::makeDataSet(&heatMap, 1);
  if (set == nullptr) return 0;
  for (const QRVHeatMapNode& node : set->nodes) set->quadTree->insert(node);
  for (int i = 0; i < kTilesTried && i < static_cast<int>(set->nodes.size()); ++i) {
    const int zoom = QRHeatMapService::kMaxZoom - i * zoomStep;
    MakeTile(*set, set->nodes[static_cast<std::size_t>(i)], zoom);
  }
  return 0;
}
