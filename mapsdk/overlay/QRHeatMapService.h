// The heat-map service: holds the converted heat map (nodes in engine
// Mercator, y in the latitude field), indexes its nodes in a point quadtree,
// computes the colour scale per zoom and makes 256 × 256 tiles on demand: the
// node intensities summed into a padded grid, blurred with a Gaussian kernel,
// mapped through the gradient's colour map and cached until the engine layer
// takes them (each tile is handed over once).
//
// Data sets. initHeatMapData builds one immutable set per heat map (nodes,
// radius, kernel, colour map, maximum intensities, bounds and quadtree) with
// a new generation number. The quadtree is filled on a global queue into the
// set being built, and the set is published on the main queue. Each tile job
// keeps the set it started with; the request table and the cache ignore
// results of an older generation, so a tile of a replaced heat map is never
// handed over. clearHeatMapData, a new heat map and teardown only drop
// references. Jobs and completion blocks hold the service weakly.
//
// Threads: the main thread for everything public except makeTile (the
// tile-making queue "serialMakeTile") and the tile cache (locked).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/overlay/QRHeatMapTiles.h"
#include "mapsdk/overlay/QRVHeatMap.h"
#include "platform/base/dispatch.h"

inline constexpr const char* QRVNotificationHeatMapUpdate = "QRVNotificationHeatMapUpdate";

// One heat map as the tile jobs see it; never changed once published (the
// quadtree is filled before the set is published).
struct QRHeatMapDataSet {
  std::uint64_t generation = 0;
  std::vector<QRVHeatMapNode> nodes;
  int radius = 0;
  std::vector<double> kernel;
  std::shared_ptr<const QRColorMap> colorMap;
  std::vector<double> maxIntensities;  // 22 numbers, by zoom index
  QRHeatMapBounds bounds;
  std::shared_ptr<QRPointQuadTree> quadTree;
};

class QRHeatMapService : public std::enable_shared_from_this<QRHeatMapService> {
 public:
  static constexpr int kTileSize = 256;
  static constexpr int kMinZoom = 3;
  static constexpr int kMaxZoom = 22;

  // Builds the tile-width table and the tile-making queue.
  static std::shared_ptr<QRHeatMapService> create();
  ~QRHeatMapService();
  QRHeatMapService(const QRHeatMapService&) = delete;
  QRHeatMapService& operator=(const QRHeatMapService&) = delete;

  const std::shared_ptr<QRVHeatMap>& heatMapDataInfo() const { return heatMapDataInfo_; }
  void setHeatMapDataInfo(std::shared_ptr<QRVHeatMap> heatMap) {
    heatMapDataInfo_ = std::move(heatMap);
  }

  // (Re)builds everything for the current heat map (see above).
  void initHeatMapData();
  // Forgets every tile request, so tiles not in the cache are made again
  // when asked for; cached tiles stay.
  void heatMapNeedClean();
  // Drops the heat map, its data set, the cache and the request table.
  void clearHeatMapData();
  // Drops the colour map (the tiles made with it keep their own reference).
  void freeColorMapfloatArray();

  // The cached tile of (x, y, zoom) of the current heat map, or null after
  // scheduling it (unless it was asked for already in this cycle).
  std::shared_ptr<QRTile> getTileWithX(int x, int y, int zoom);
  std::shared_ptr<QRTile> getTileFromCahce(const std::string& key) const;
  // True when a tile was cached under the key.
  bool removeTileWithX(int x, int y, int zoom);

  // --- Steps, usable on their own ---
  // The data set of `heatMap` (null: none) with its quadtree bounded but not
  // filled; nodes with a non-finite intensity or position are left out. Null
  // (after a log line) when no node is left to place.
  static std::shared_ptr<QRHeatMapDataSet> makeDataSet(const QRVHeatMap* heatMap,
                                                       std::uint64_t generation);
  // Northeast (largest y, largest x), southwest (smallest); all 0 for none.
  static QRHeatMapBounds getBounds(const std::vector<QRVHeatMapNode>& nodes);
  // The 22 colour-scale maxima by zoom index.
  static std::vector<double> getMaxIntensities(const std::vector<QRVHeatMapNode>& nodes,
                                               const QRHeatMapBounds& bounds, int radius);
  static double getMaxValue(const std::vector<QRVHeatMapNode>& nodes, const QRHeatMapBounds& bounds,
                            int radius, int screenDim);
  // 2r + 1 values of exp(-(r - k)^2 / (2 sd^2)); empty for r < 0.
  static std::vector<double> generateNewKernel(int radius, double sd);
  // The central 256 × 256 of the N × N grid blurred with the kernel
  // (N = 2r + 256), indexed [column][row]; null when it cannot be allocated.
  static double** convolve(double** grid, const std::vector<double>& kernel, int radius);
  static std::shared_ptr<QRTile> colorize(double** grid, std::shared_ptr<const QRColorMap> colorMap,
                                          double maxIntensity, std::uint64_t generation = 0);
  // One tile of a data set; null where there is none.
  static std::shared_ptr<QRTile> makeTile(const QRHeatMapDataSet& data, int x, int y, int zoom);
  // Mercator units of one tile at a zoom; 0 outside 3..22.
  static double tileWidth(int zoom);
  static std::string tileKey(int x, int y, int zoom);

  // --- State (main thread) ---
  bool isDataBuildSuccess() const { return isDataBuildSuccess_; }
  std::uint64_t generation() const { return generation_.load(); }
  // The published data set (null until the quadtree is complete).
  const std::shared_ptr<const QRHeatMapDataSet>& dataSet() const { return published_; }
  // 0 while being made, 1 when done; absent when never asked.
  std::optional<int> processState(const std::string& key) const;
  std::size_t cachedTileCount() const { return heatMapTileCache_.count(); }
  const std::map<int, double>& zoomAndTileWidthMap() const { return zoomAndTileWidthMap_; }

 private:
  QRHeatMapService();
  void publish(std::shared_ptr<QRHeatMapDataSet> set);
  void storeTile(const std::string& key, std::shared_ptr<QRTile> tile);
  void postUpdate();

  std::shared_ptr<QRVHeatMap> heatMapDataInfo_;
  QRDictionary<QRTile> heatMapTileCache_;
  std::map<std::string, int> heatMapProcessKey_;
  bool isDataBuildSuccess_ = false;
  std::map<int, double> zoomAndTileWidthMap_;
  std::atomic<std::uint64_t> generation_{0};
  std::shared_ptr<const QRHeatMapDataSet> published_;
  std::shared_ptr<korva::DispatchQueue> makeTileQueue_;
};
