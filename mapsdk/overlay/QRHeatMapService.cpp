/*
 * Turns a heat map into coloured tiles, in two stages. initHeatMapData prepares a data set, fills
 * its quadtree on a global queue and publishes it on the main queue. getTileWithX then answers
 * from the cache or queues makeTile on a serial queue, which gathers nodes, blurs them and colours
 * the result. The generation number ties the stages together: replacing or clearing the heat map
 * advances it, and work stamped with an older number is dropped. Process marks keep a cell from
 * being queued twice, and a notification follows each publish and each finished tile.
 */
#include "mapsdk/overlay/QRHeatMapService.h"

#include <algorithm>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <iterator>
#include <utility>

#include "engine/system/QRVNotificationCenter.h"
#include "platform/base/log.h"

namespace {

void logLine(const char* line) { korva::log::info("heatmap", line); }

// Sums of intensities stay finite: a sum beyond the largest double is held
// there, so no infinity (and no NaN made from one) reaches the colour scale.
void addSaturated(double& sum, double v) { sum = std::clamp(sum + v, -DBL_MAX, DBL_MAX); }

// `v` truncated into 0..last; anything not above 0, NaN included, is 0, so no
// non-finite value ever becomes an index.
long long cellIndex(double v, long long last) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(last)) return last;
  return static_cast<long long>(v);
}

bool finiteNode(const QRVHeatMapNode& node) {
  return std::isfinite(node.intensity) && std::isfinite(node.pt.latitude) &&
         std::isfinite(node.pt.longitude);
}

}  // namespace

std::shared_ptr<QRHeatMapService> QRHeatMapService::create() {
  return std::shared_ptr<QRHeatMapService>(new QRHeatMapService());
}

QRHeatMapService::QRHeatMapService()
    : makeTileQueue_(korva::DispatchQueue::serial("serialMakeTile")) {
  for (int z = kMinZoom; z <= kMaxZoom; ++z) zoomAndTileWidthMap_[z] = tileWidth(z);
}

QRHeatMapService::~QRHeatMapService() = default;

double QRHeatMapService::tileWidth(int zoom) {
  if (zoom < kMinZoom || zoom > kMaxZoom) return 0;
  // Width in map units, halving with each zoom step: zoom 26 gives 1, zoom 20 gives 64. The 0
  // returned above marks an unsupported zoom, which makeTile relies on.
  return std::exp2(26 - zoom);
}

std::string QRHeatMapService::tileKey(int x, int y, int zoom) {
  char key[48];
  // Three ints of at most 11 characters, two separators and the terminator need 36 bytes, so the
  // key is not cut short.
  std::snprintf(key, sizeof key, "%d#%d#%d", x, y, zoom);
  return key;
}

// No value means the cell was not requested since the marks were last cleared, 0 that its tile is
// queued or being made, and 1 that the work has finished, even if it gave no tile.
std::optional<int> QRHeatMapService::processState(const std::string& key) const {
  const auto it = heatMapProcessKey_.find(key);
  if (it == heatMapProcessKey_.end()) return std::nullopt;
  return it->second;
}

// --- Data preparation ---

void QRHeatMapService::initHeatMapData() {
  // Advanced before anything else, so results of the previous heat map are already stale while the
  // new one is prepared. fetch_add returns the old value, hence the extra 1.
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  isDataBuildSuccess_ = false;
  heatMapTileCache_.removeAllObjects();
  heatMapProcessKey_.clear();

  std::shared_ptr<QRHeatMapDataSet> set = makeDataSet(heatMapDataInfo_.get(), generation);
  // The earlier set may still be in published_, but its generation no longer matches and
  // getTileWithX refuses it.
  if (set == nullptr) return;
  // Weak, so a long build does not keep a dropped service alive.
  std::weak_ptr<QRHeatMapService> weak = weak_from_this();
  korva::DispatchQueue::global()->async([weak, set] {
    // Only this task touches the tree until the hop to the main queue publishes it; tile tasks
    // afterwards only query it.
    for (const QRVHeatMapNode& node : set->nodes) set->quadTree->insert(node);
    korva::DispatchQueue::main()->async([weak, set] {
      if (auto service = weak.lock()) service->publish(set);
    });
  });
}

std::shared_ptr<QRHeatMapDataSet> QRHeatMapService::makeDataSet(const QRVHeatMap* heatMap,
                                                                std::uint64_t generation) {
  auto set = std::make_shared<QRHeatMapDataSet>();
  set->generation = generation;
  if (heatMap != nullptr) {
    set->radius = heatMap->mRadius;
    // The map view's check lets only finite nodes through; a heat map given
    // here directly is held to the same.
    if (heatMap->mData) {
      std::copy_if(heatMap->mData->begin(), heatMap->mData->end(), std::back_inserter(set->nodes),
                   finiteNode);
    }
  }
  if (set->radius < 1) logLine("heat map radius below 1: no tiles are made");
  // With a deviation of a third of the radius the weight has nearly faded at the rim: radius 30
  // gives deviation 10, and at distance 30 the weight is exp(-4.5), about 0.011.
  set->kernel = generateNewKernel(set->radius, set->radius / 3.0);
  auto colorMap = std::make_shared<QRColorMap>();
  std::shared_ptr<QRVGradient> gradient = heatMap != nullptr ? heatMap->mGradient : nullptr;
  if (gradient == nullptr) gradient = std::make_shared<QRVGradient>();
  gradient->generateColorMap(heatMap != nullptr ? heatMap->mOpacity : 0.6, *colorMap);
  set->colorMap = std::move(colorMap);

  // processWeightedData
  set->bounds = getBounds(set->nodes);
  // getBounds leaves the default bounds for an empty list, so a heat map without usable nodes ends
  // here and publishes nothing.
  if (set->bounds == QRHeatMapBounds{}) {
    logLine("_quadtreeBounds==nil");
    return nullptr;
  }
  set->quadTree = std::make_shared<QRPointQuadTree>();
  // The tree needs its bounds before the background task starts inserting.
  set->quadTree->setBound(set->bounds);
  set->maxIntensities = getMaxIntensities(set->nodes, set->bounds, set->radius);
  return set;
}

void QRHeatMapService::publish(std::shared_ptr<QRHeatMapDataSet> set) {
  // If map A is generation 4 and map B generation 5, A's tree finishing late is dropped here
  // instead of replacing B's.
  if (set->generation != generation_.load()) return;
  published_ = std::move(set);
  isDataBuildSuccess_ = true;
  postUpdate();
}

void QRHeatMapService::postUpdate() {
  QRVNotificationCenter::sharedInstance().defaultCenter().post(QRVNotificationHeatMapUpdate, this);
}

// Cached tiles stay and can still be served; only cells without one are made again on request.
void QRHeatMapService::heatMapNeedClean() { heatMapProcessKey_.clear(); }

void QRHeatMapService::clearHeatMapData() {
  // Makes a build or tile still in progress stale, so it cannot bring the cleared data back.
  generation_.fetch_add(1);
  heatMapDataInfo_.reset();
  heatMapTileCache_.removeAllObjects();
  heatMapProcessKey_.clear();
  published_.reset();
  isDataBuildSuccess_ = false;
}

void QRHeatMapService::freeColorMapfloatArray() {
  if (published_ == nullptr || published_->colorMap == nullptr) return;
  // Queued tile tasks share the published set, so it is replaced by a copy rather than changed
  // under them. They keep their colours, while tasks queued later get no tile from colorize.
  auto copy = std::make_shared<QRHeatMapDataSet>(*published_);
  copy->colorMap.reset();
  published_ = std::move(copy);
}

QRHeatMapBounds QRHeatMapService::getBounds(const std::vector<QRVHeatMapNode>& nodes) {
  QRHeatMapBounds bounds;
  if (nodes.empty()) return bounds;
  // Starting from the first node rather than from zeros keeps the origin from stretching the
  // bounds.
  bounds.northEast = bounds.southWest = nodes.front().pt;
  for (const QRVHeatMapNode& node : nodes) {
    bounds.northEast.latitude = std::max(bounds.northEast.latitude, node.pt.latitude);
    bounds.northEast.longitude = std::max(bounds.northEast.longitude, node.pt.longitude);
    bounds.southWest.latitude = std::min(bounds.southWest.latitude, node.pt.latitude);
    bounds.southWest.longitude = std::min(bounds.southWest.longitude, node.pt.longitude);
  }
  return bounds;
}

std::vector<double> QRHeatMapService::getMaxIntensities(const std::vector<QRVHeatMapNode>& nodes,
                                                        const QRHeatMapBounds& bounds, int radius) {
  double v[11] = {};
  for (int i = 5; i <= 10; ++i) {
    // The assumed screen doubles per level, from 5120 at level 5 to 163840 at level 10. A finer
    // division puts fewer nodes in a bucket, so the maximum follows the zoom.
    const int dim = static_cast<int>(1280 * std::exp2(i - 3));
    v[i] = getMaxValue(nodes, bounds, radius, dim);
  }
  std::vector<double> out(22);
  // Entries below 5 repeat level 5 and those above 10 repeat level 10. makeTile reads entry zoom -
  // 1, so zoom 6 uses level 5 and zoom 11 onwards uses level 10.
  for (int i = 0; i < 22; ++i) out[static_cast<std::size_t>(i)] = v[std::clamp(i, 5, 10)];
  return out;
}

// Estimates the strongest spot as the heaviest square bucket, two radii wide on the assumed
// screen. With radius 20 and dimension 5120 the longer side of the bounds is divided into 128
// buckets; a node on its far edge lands in index 128.
double QRHeatMapService::getMaxValue(const std::vector<QRVHeatMapNode>& nodes,
                                     const QRHeatMapBounds& bounds, int radius, int screenDim) {
  if (nodes.empty()) return 0;
  // A radius below 1 has no bucket size: every node shares one bucket.
  const int buckets = radius >= 1 ? screenDim / (2 * radius) : 0;
  const double extent = std::max(bounds.northEast.latitude - bounds.southWest.latitude,
                                 bounds.northEast.longitude - bounds.southWest.longitude);
  // A zero extent puts every node in one bucket.
  const double scale = extent > 0 ? buckets / extent : 0;
  // Holds only occupied buckets; a full grid at level 10 with radius 10 would need 8192 by 8192
  // cells.
  std::map<std::pair<long long, long long>, double> sums;
  double best = 0;
  for (const QRVHeatMapNode& node : nodes) {
    const long long column =
        cellIndex((node.pt.longitude - bounds.southWest.longitude) * scale, buckets);
    const long long row =
        cellIndex((node.pt.latitude - bounds.southWest.latitude) * scale, buckets);
    double& sum = sums[{column, row}];
    addSaturated(sum, node.intensity);
    best = std::max(best, sum);
  }
  return best;
}

// One-dimensional Gaussian weights with the centre at index radius. They are not normalised: the
// centre weighs 1, so a lone node keeps its full intensity at its own cell.
std::vector<double> QRHeatMapService::generateNewKernel(int radius, double sd) {
  if (radius < 0) return {};
  std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
  for (int k = 0; k <= 2 * radius; ++k) {
    const long long d = radius - k;
    kernel[static_cast<std::size_t>(k)] = std::exp(-static_cast<double>(d * d) / (2 * sd * sd));
  }
  return kernel;
}

// --- Tiles ---

double** QRHeatMapService::convolve(double** grid, const std::vector<double>& kernel, int r) {
  // The blur runs as two one-dimensional passes, first along the first index and then along the
  // second, which costs far less than a square kernel. The input carries a margin of r cells on
  // each side; the result has none, and the caller must free it with free2DArray.
  const int n = 2 * r + kTileSize;
  if (grid == nullptr || r < 0 || kernel.size() != static_cast<std::size_t>(2 * r + 1))
    return nullptr;
  double** pass = create2DArray(n);
  double** result = create2DArray(kTileSize);
  if (pass == nullptr || result == nullptr) {
    // Either allocation may have succeeded alone, so both are released.
    free2DArray(pass, n);
    free2DArray(result, kTileSize);
    return nullptr;
  }
  const int last = r + kTileSize - 1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = grid[i][j];
      if (v == 0) continue;
      // Only targets inside the tile are written. With r = 20, cell 0 reaches just index 20, using
      // kernel entry 40, the outermost weight.
      for (int i2 = std::max(r, i - r); i2 <= std::min(last, i + r); ++i2)
        addSaturated(pass[i2][j], v * kernel[static_cast<std::size_t>(i2 - i + r)]);
    }
  }
  // The margin is still needed along the second index here, so j covers the full width while i is
  // already limited to the tile.
  for (int i = r; i <= last; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = pass[i][j];
      if (v == 0) continue;
      for (int j2 = std::max(r, j - r); j2 <= std::min(last, j + r); ++j2)
        addSaturated(result[i - r][j2 - r], v * kernel[static_cast<std::size_t>(j2 - j + r)]);
    }
  }
  free2DArray(pass, n);
  return result;
}

// Maps each blurred value to one of the colour entries 0 to 999 in proportion to the maximum. With
// maximum 50, a value of 10 gives 199.8 and so entry 199; values at or above the maximum take
// entry 999, and empty cells entry 0.
std::shared_ptr<QRTile> QRHeatMapService::colorize(double** grid,
                                                   std::shared_ptr<const QRColorMap> colorMap,
                                                   double maxIntensity, std::uint64_t generation) {
  if (grid == nullptr || colorMap == nullptr) return nullptr;
  std::vector<const QRColorEntry*> data(static_cast<std::size_t>(kTileSize) * kTileSize);
  const QRColorMap& map = *colorMap;
  for (int i = 0; i < kTileSize; ++i) {
    for (int j = 0; j < kTileSize; ++j) {
      // The grid is indexed column first while the tile data is laid out row by row, so the
      // indices are swapped.
      const double v = grid[j][i];
      long long index = 0;
      if (v > 0) {
        // A scale without a positive maximum: every positive cell is full.
        index = cellIndex(maxIntensity > 0 ? std::floor(999 / maxIntensity * v) : 999, 999);
      }
      data[static_cast<std::size_t>(i) * kTileSize + j] = &map[static_cast<std::size_t>(index)];
    }
  }
  // The data consists of pointers into the colour map, so the tile is given the shared map along
  // with them.
  return std::make_shared<QRTile>(kTileSize, kTileSize, data.data(), std::move(colorMap),
                                  generation);
}

std::shared_ptr<QRTile> QRHeatMapService::makeTile(const QRHeatMapDataSet& data, int tx, int ty,
                                                   int zoom) {
  const double w = tileWidth(zoom);
  if (w == 0) return nullptr;
  const int r = data.radius;
  // The size check covers the lookup at zoom - 1 below, which needs supported zooms to stay within
  // 1 to 22.
  if (r < 1 || data.quadTree == nullptr || data.maxIntensities.size() < 22) return nullptr;
  // The radius in map units. The tile is widened by it on each side so that nodes just outside
  // still spread into it and neighbouring tiles join without seams.
  const double p = r * w / kTileSize;
  if (tx < 0 || ty < 0) return nullptr;

  const double left = tx * w - p, right = (tx + 1) * w + p;
  const double bottom = ty * w - p, top = (ty + 1) * w + p;
  const QRHeatMapBounds tile{{top, right}, {bottom, left}};
  const QRHeatMapBounds padded{
      {data.bounds.northEast.latitude + p, data.bounds.northEast.longitude + p},
      {data.bounds.southWest.latitude - p, data.bounds.southWest.longitude - p}};
  // Skips the tree query and the grids for tiles too far from the data to receive any heat.
  if (!QRPointQuadTree::isBoundsIntersectsWith(tile, padded)) return nullptr;
  const std::unique_ptr<std::vector<QRVHeatMapNode>> points = data.quadTree->pointsInBound(tile);
  if (points == nullptr || points->empty()) return nullptr;

  const int n = 2 * r + kTileSize;
  double** grid = create2DArray(n);
  if (grid == nullptr) return nullptr;
  // Works out to w / kTileSize, so one grid cell is one tile pixel and the margin is exactly r
  // cells.
  const double bucket = (w + 2 * p) / n;
  for (const QRVHeatMapNode& node : *points) {
    const long long column = cellIndex((node.pt.longitude - left) / bucket, n - 1);
    // Rows count down from the top edge, whereas latitude grows upwards. A node exactly on the far
    // edge would give n and is held at n - 1.
    const long long row = cellIndex((top - node.pt.latitude) / bucket, n - 1);
    addSaturated(grid[column][row], node.intensity);
  }
  double** blurred = convolve(grid, data.kernel, r);
  std::shared_ptr<QRTile> made;
  if (blurred != nullptr) {
    made = colorize(blurred, data.colorMap, data.maxIntensities[static_cast<std::size_t>(zoom - 1)],
                    data.generation);
  }
  // Both grids are released here whether or not a tile was made.
  free2DArray(grid, n);
  free2DArray(blurred, kTileSize);
  return made;
}

// --- Requests ---

std::shared_ptr<QRTile> QRHeatMapService::getTileFromCahce(const std::string& key) const {
  if (key.empty()) return nullptr;
  return heatMapTileCache_.objectForKey(key);
}

bool QRHeatMapService::removeTileWithX(int x, int y, int zoom) {
  const std::string key = tileKey(x, y, zoom);
  if (heatMapTileCache_.objectForKey(key) == nullptr) return false;
  heatMapTileCache_.removeObjectForKey(key);
  return true;
}

void QRHeatMapService::storeTile(const std::string& key, std::shared_ptr<QRTile> tile) {
  // Runs on the tile queue, where the heat map may have been replaced since the work began; a tile
  // of an older generation must not enter the new cache.
  if (tile == nullptr || tile->generation() != generation_.load()) return;
  heatMapTileCache_.setObject(std::move(tile), key);
}

std::shared_ptr<QRTile> QRHeatMapService::getTileWithX(int x, int y, int zoom) {
  const std::string key = tileKey(x, y, zoom);
  const std::uint64_t generation = generation_.load();
  if (std::shared_ptr<QRTile> tile = heatMapTileCache_.objectForKey(key)) {
    // A tile can pass the check in storeTile just before the generation advances, so its age is
    // checked again on reading.
    if (tile->generation() == generation) return tile;
    heatMapTileCache_.removeObjectForKey(key);  // of a heat map since replaced
  }
  if (published_ == nullptr || published_->generation != generation) return nullptr;
  // Marked cells are not queued again, whether the work is pending, gave no tile, or its tile was
  // already handed over. heatMapNeedClean or a new heat map lifts the mark.
  if (heatMapProcessKey_.count(key) != 0) return nullptr;
  heatMapProcessKey_[key] = 0;
  std::weak_ptr<QRHeatMapService> weak = weak_from_this();
  // The task shares the set, so replacing or clearing the published one does not pull it away
  // while a tile is being made.
  std::shared_ptr<const QRHeatMapDataSet> data = published_;
  makeTileQueue_->async([weak, data, key, x, y, zoom] {
    std::shared_ptr<QRTile> tile = makeTile(*data, x, y, zoom);
    // Stored before the main-queue step posts the update, so the request that follows finds the
    // tile in the cache.
    if (auto service = weak.lock()) service->storeTile(key, std::move(tile));
    korva::DispatchQueue::main()->async([weak, key, generation = data->generation] {
      auto service = weak.lock();
      // A new heat map may have queued the same key already; a stale task must not mark that work
      // as finished.
      if (service == nullptr || service->generation_.load() != generation) return;
      service->heatMapProcessKey_[key] = 1;
      service->postUpdate();
    });
  });
  // The caller gets nothing this time and has to ask again after the update notification.
  return nullptr;
}
