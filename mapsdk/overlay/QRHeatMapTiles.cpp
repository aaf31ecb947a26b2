/*
 * Keeps heat nodes in a quadtree that answers rectangle queries, turns a finished tile's colour
 * references into image bytes, and allocates the square grids for summing and blurring. A tree
 * needs its bound before insert is called, because the bound decides what is accepted and where
 * splits fall. A tile copies pointers to colour entries, not the entries, so it holds the colour
 * map for as long as it may read them. A grid must be freed with the count it was made with.
 */
#include "mapsdk/overlay/QRHeatMapTiles.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/base/CVMem.h"
#include "engine/base/CVString.h"

namespace {

// All four edges count as inside, so a node on the line between two quarters fits both and insert
// has to choose. A NaN position is never inside.
bool inside(const korva::Coordinate& p, const QRHeatMapBounds& b) {
  return p.longitude >= b.southWest.longitude && p.longitude <= b.northEast.longitude &&
         p.latitude >= b.southWest.latitude && p.latitude <= b.northEast.latitude;
}

bool contains(const QRHeatMapBounds& outer, const QRHeatMapBounds& inner) {
  return outer.southWest.longitude <= inner.southWest.longitude &&
         outer.southWest.latitude <= inner.southWest.latitude &&
         outer.northEast.longitude >= inner.northEast.longitude &&
         outer.northEast.latitude >= inner.northEast.latitude;
}

}  // namespace

// --- QRPointQuadTree ---

bool QRPointQuadTree::isBoundsIntersectsWith(const QRHeatMapBounds& a, const QRHeatMapBounds& b) {
  return a.northEast.longitude > b.southWest.longitude &&
         a.southWest.longitude < b.northEast.longitude &&
         a.northEast.latitude > b.southWest.latitude && a.southWest.latitude < b.northEast.latitude;
}

void QRPointQuadTree::subdivide() {
  const korva::Coordinate sw = bound_.southWest, ne = bound_.northEast;
  const double ym = (sw.latitude + ne.latitude) / 2;
  const double xm = (sw.longitude + ne.longitude) / 2;
  const auto child = [](double y0, double x0, double y1, double x1) {
    auto tree = std::make_unique<QRPointQuadTree>();
    // Bounds are written northeast corner first, each corner as (y, x). For a bound of 0..8 on
    // both axes, the north-west child gets y 4..8 and x 0..4.
    tree->setBound({{y1, x1}, {y0, x0}});
    return tree;
  };
  northWest_ = child(ym, sw.longitude, ne.latitude, xm);
  northEast_ = child(ym, xm, ne.latitude, ne.longitude);
  southWest_ = child(sw.latitude, sw.longitude, ym, xm);
  southEast_ = child(sw.latitude, xm, ym, ne.longitude);
}

// Walked down without recursion: nodes at one position make a chain as
// deep as their count / 40.
bool QRPointQuadTree::insert(const QRVHeatMapNode& node) {
  if (!inside(node.pt, bound_)) return false;
  QRPointQuadTree* tree = this;
  for (;;) {
    if (tree->points_.size() < kCapacity) {
      tree->points_.push_back(node);
      return true;
    }
    // A full node keeps its 40 points and passes later ones down, so the forty-first insertion is
    // the first to split it. The children are made together, so testing one stands for all four.
    if (tree->northEast_ == nullptr) tree->subdivide();
    QRPointQuadTree* next = nullptr;
    // The first match wins: a node exactly on both midlines goes to the north-east child and is
    // stored once.
    for (QRPointQuadTree* child : {tree->northEast_.get(), tree->northWest_.get(),
                                   tree->southEast_.get(), tree->southWest_.get()}) {
      if (inside(node.pt, child->bound_)) {
        next = child;
        break;
      }
    }
    if (next == nullptr) return false;
    tree = next;
  }
}

// Children are moved into a flat list before their parent dies, so each destructor finds nothing
// left to descend into. Default member destruction would recurse once per level and could exhaust
// the stack on a deep chain.
QRPointQuadTree::~QRPointQuadTree() {
  std::vector<std::unique_ptr<QRPointQuadTree>> pending;
  const auto take = [&pending](QRPointQuadTree& tree) {
    for (auto* child : {&tree.northWest_, &tree.northEast_, &tree.southWest_, &tree.southEast_})
      if (*child != nullptr) pending.push_back(std::move(*child));
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<QRPointQuadTree> tree = std::move(pending.back());
    pending.pop_back();
    take(*tree);
  }
}

std::unique_ptr<std::vector<QRVHeatMapNode>> QRPointQuadTree::pointsInBound(
    const QRHeatMapBounds& bounds) const {
  // Null means no overlap; an overlapping query that finds nothing returns an empty list, so
  // callers must handle both.
  if (!isBoundsIntersectsWith(bounds, bound_)) return nullptr;
  auto out = std::make_unique<std::vector<QRVHeatMapNode>>();
  // Depth first in the order north-east, north-west, south-east,
  // south-west, without recursion.
  std::vector<const QRPointQuadTree*> pending{this};
  while (!pending.empty()) {
    const QRPointQuadTree* tree = pending.back();
    pending.pop_back();
    if (!isBoundsIntersectsWith(bounds, tree->bound_)) continue;
    if (contains(bounds, tree->bound_)) {
      out->insert(out->end(), tree->points_.begin(), tree->points_.end());
    } else {
      for (const QRVHeatMapNode& p : tree->points_) {
        if (inside(p.pt, bounds)) out->push_back(p);
      }
    }
    if (tree->northEast_ == nullptr) continue;
    // Pushed in reverse, because the last one pushed is popped first.
    pending.push_back(tree->southWest_.get());
    pending.push_back(tree->southEast_.get());
    pending.push_back(tree->northWest_.get());
    pending.push_back(tree->northEast_.get());
  }
  return out;
}

// --- QRTile ---

QRTile::QRTile(int width, int height, const QRColorEntry* const* data,
               std::shared_ptr<const QRColorMap> colorMap, std::uint64_t generation)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      colorMap_(std::move(colorMap)),
      generation_(generation) {
  if (data == nullptr) return;
  colorData_.assign(data, data + static_cast<std::size_t>(width_) * height_);
}

bool QRTile::toBundle(_korva_vi::CVBundle& bundle) const {
  const std::size_t pixels = static_cast<std::size_t>(width_) * height_;
  // Checked before allocating, so a tile made from null data leaves the bundle untouched.
  if (colorData_.empty() || colorData_.size() < pixels) return false;
  auto* out = static_cast<std::uint8_t*>(
      _korva_vi::CVMem::Allocate(static_cast<unsigned>(pixels * 4), __FILE__, __LINE__));
  if (out == nullptr) return false;
  // Channels outside 0..1 (a gradient with a start point below 0 can blend
  // past its colours) are held to the byte range.
  const auto byte = [](float v) {
    return static_cast<unsigned>(std::clamp(static_cast<double>(v), 0.0, 1.0) * 255);
  };
  for (std::size_t i = 0; i < pixels; ++i) {
    const QRColorEntry* c = colorData_[i];
    std::uint8_t* px = out + i * 4;
    if (c == nullptr) {
      std::fill(px, px + 4, 0);
      continue;
    }
    // Colours are scaled by alpha in whole numbers, rounding down: red 0.5 with alpha 0.5 gives
    // 127 for each, and 127 × 127 / 255 is stored as 63.
    const unsigned a8 = byte(c->a);
    px[0] = static_cast<std::uint8_t>(byte(c->r) * a8 / 255);
    px[1] = static_cast<std::uint8_t>(byte(c->g) * a8 / 255);
    px[2] = static_cast<std::uint8_t>(byte(c->b) * a8 / 255);
    px[3] = static_cast<std::uint8_t>(a8);
  }
  bundle.SetInt(_korva_vi::CVString("image_width"), width_);
  bundle.SetInt(_korva_vi::CVString("image_height"), height_);
  bundle.SetHandle(_korva_vi::CVString("image_data"), out);
  return true;
}

// --- Grids ---

double** create2DArray(int count) {
  if (count <= 0) return nullptr;
  // The trailing () nulls the row pointers, so if a later row fails, free2DArray can run over the
  // whole grid and delete null for the rows not yet made.
  auto** grid = new (std::nothrow) double*[static_cast<std::size_t>(count)]();
  if (grid == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    grid[i] = new (std::nothrow) double[static_cast<std::size_t>(count)]();
    if (grid[i] == nullptr) {
      free2DArray(grid, count);
      return nullptr;
    }
  }
  return grid;
}

void free2DArray(double** grid, int count) {
  if (grid == nullptr) return;
  for (int i = 0; i < count; ++i) delete[] grid[i];
  delete[] grid;
}
