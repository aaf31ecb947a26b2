// What the heat-map service makes its tiles with: the point quadtree that
// finds a tile's nodes, the finished tile (references into a colour map) that
// turns itself into the engine layer's image answer, the locked dictionary
// of the tile cache and the square grids of doubles a tile is summed and
// blurred in.
//
// Coordinates are the service's: engine Mercator, y in a node's latitude
// field and x in its longitude field; bounds are (northEast: largest y and
// x, southWest: smallest y and x).
//
// Threads: a quadtree is filled on one queue and only searched once filled;
// a tile is read-only once made; the dictionary may be used from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/CVBundle.h"
#include "mapsdk/overlay/QRVHeatMap.h"

struct QRHeatMapBounds {
  korva::Coordinate northEast;  // (largest y, largest x)
  korva::Coordinate southWest;  // (smallest y, smallest x)
  bool operator==(const QRHeatMapBounds&) const = default;
};

class QRPointQuadTree {
 public:
  static constexpr std::size_t kCapacity = 40;

  QRPointQuadTree() { points_.reserve(kCapacity); }
  ~QRPointQuadTree();
  QRPointQuadTree(const QRPointQuadTree&) = delete;
  QRPointQuadTree& operator=(const QRPointQuadTree&) = delete;

  const QRHeatMapBounds& bound() const { return bound_; }
  void setBound(const QRHeatMapBounds& bound) { bound_ = bound; }

  // True when the node was stored in this subtree; false outside the bound
  // (its edges are inside).
  bool insert(const QRVHeatMapNode& node);
  // The four quarters as children.
  void subdivide();
  // The subtree's nodes inside `bounds` (edges included); null when the
  // bounds do not strictly overlap this node.
  std::unique_ptr<std::vector<QRVHeatMapNode>> pointsInBound(const QRHeatMapBounds& bounds) const;
  // Strict overlap: touching edges do not count.
  static bool isBoundsIntersectsWith(const QRHeatMapBounds& a, const QRHeatMapBounds& b);

  const std::vector<QRVHeatMapNode>& points() const { return points_; }
  const QRPointQuadTree* northWest() const { return northWest_.get(); }
  const QRPointQuadTree* northEast() const { return northEast_.get(); }
  const QRPointQuadTree* southWest() const { return southWest_.get(); }
  const QRPointQuadTree* southEast() const { return southEast_.get(); }

 private:
  QRHeatMapBounds bound_;
  std::vector<QRVHeatMapNode> points_;
  std::unique_ptr<QRPointQuadTree> northWest_, northEast_, southWest_, southEast_;
};

// One finished tile: width × height references into a colour map, rows from
// the top. The tile keeps the colour map alive; `generation` names the heat
// map it was made for.
class QRTile {
 public:
  QRTile(int width, int height, const QRColorEntry* const* data,
         std::shared_ptr<const QRColorMap> colorMap, std::uint64_t generation = 0);
  QRTile(const QRTile&) = delete;
  QRTile& operator=(const QRTile&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<const QRColorEntry*>& colorData() const { return colorData_; }
  std::uint64_t generation() const { return generation_; }

  // "image_width", "image_height" and "image_data" (a CVMem buffer of
  // premultiplied RGBA bytes, rows from the top, which the receiver owns).
  // False without colour data.
  bool toBundle(_korva_vi::CVBundle& bundle) const;

 private:
  int width_;
  int height_;
  std::vector<const QRColorEntry*> colorData_;
  std::shared_ptr<const QRColorMap> colorMap_;
  std::uint64_t generation_;
};

// A dictionary behind one lock. Keys are texts; a null object, or an empty
// key, is never stored.
template <class Object>
class QRDictionary {
 public:
  std::shared_ptr<Object> objectForKey(const std::string& key) const {
    if (key.empty()) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = table_.find(key);
    return it != table_.end() ? it->second : nullptr;
  }
  void setObject(std::shared_ptr<Object> object, const std::string& key) {
    if (object == nullptr || key.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    table_[key] = std::move(object);
  }
  void removeObjectForKey(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    table_.erase(key);
  }
  std::vector<std::string> allKeys() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> keys;
    keys.reserve(table_.size());
    for (const auto& entry : table_) keys.push_back(entry.first);
    return keys;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return table_.size();
  }
  void removeAllObjects() {
    std::map<std::string, std::shared_ptr<Object>> gone;
    std::lock_guard<std::mutex> hold(lock_);
    gone.swap(table_);
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<Object>> table_;
};

// A count × count grid of zeros, indexed [first][second]; null when it
// cannot be allocated.
double** create2DArray(int count);
// Frees every row and the grid; null is ignored.
void free2DArray(double** grid, int count);
