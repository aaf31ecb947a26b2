// Internal to the tile draw object's builders: reading points out of geo
// objects, pass records, the width scale and the 16-bit index guards.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/CQVDBGeoBArc.h"
#include "engine/model/CQVDBGeoBRegion2D.h"
#include "engine/model/CQVDBGeoObjSet.h"
#include "engine/render/GridDrawObj.h"

namespace _korva_framework::grid_draw {

using _korva_vi::CQVDBGeoObj;
using _korva_vi::CQVDBGeoObjSet;

// The highest vertex number a 16-bit index can name.
inline constexpr unsigned kMaxIndexedVertex = 65535;

// A polyline or ring as the tile stores it: 16-bit x, y, z.
struct ShortPoints {
  const _VPointS3* points = nullptr;
  unsigned count = 0;
};

// The 16-bit points of a line or area (never more than its arrays hold);
// none for an object read from a block, which carries float points only.
template <class Geometry>
ShortPoints PointsOf(const Geometry& object) {
  if (object.points16 == nullptr) return {};
  const unsigned held = object.length / static_cast<unsigned>(sizeof(_VPointS3));
  return {reinterpret_cast<const _VPointS3*>(object.points16.get()),
          std::min<unsigned>(object.pointCount, held)};
}

inline const _korva_vi::CQVDBGeoBRegion2D* AsRegion(const CQVDBGeoObj* object) {
  return dynamic_cast<const _korva_vi::CQVDBGeoBRegion2D*>(object);
}

// The float points of a line or polygon: its own, or its 16-bit points as
// floats.
inline const _VPointF3* FloatPoints(const _korva_vi::CQVDBGeoPointArrays& region,
                                    std::vector<_VPointF3>& scratch, unsigned& count) {
  if (region.pointsF != nullptr) {
    count = std::min<unsigned>(region.pointCount,
                               region.lengthF / static_cast<unsigned>(sizeof(_VPointF3)));
    return reinterpret_cast<const _VPointF3*>(region.pointsF.get());
  }
  const ShortPoints points = PointsOf(region);
  scratch.clear();
  for (unsigned i = 0; i < points.count; ++i) {
    const _VPointS3& p = points.points[i];
    scratch.push_back(
        _VPointF3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  count = points.count;
  return scratch.data();
}

// Calls visit(region) for every area object of a set.
template <class Visit>
void ForEachRegion(const CQVDBGeoObjSet& set, Visit visit) {
  for (int i = 0; i < set.objects.GetSize(); ++i) {
    if (const auto* region = AsRegion(set.objects[i])) visit(*region);
  }
}

// Calls visit(points) for every area object of a set, with its 16-bit points.
template <class Visit>
void ForEachRing(const CQVDBGeoObjSet& set, Visit visit) {
  ForEachRegion(set, [&](const _korva_vi::CQVDBGeoBRegion2D& region) { visit(PointsOf(region)); });
}

inline bool HasObjects(const CQVDBGeoObjSet* set) {
  return set != nullptr && set->objects.GetSize() > 0;
}

// A tile drawn below its data level gets wider lines in tile units, so that
// they keep their width on screen: 2^(data level - level).
inline double WidthScale(const CQVDBID* key, unsigned level) {
  const int dataLevel = key != nullptr ? static_cast<std::int8_t>(key->dataLevel) : 0;
  return std::pow(2.0, static_cast<double>(dataLevel) - static_cast<double>(level));
}

inline tagDrawKey ColorPass(unsigned long color, int first, int count) {
  tagDrawKey key;
  key.color = _korva_vi::ColorWordToColor4F(color);
  key.first = first;
  key.count = count;
  return key;
}

// Triangulates one ring through `build` (a QGLCreatePolySurfaceList form)
// and takes the triangles back out when they would reach a vertex number
// that a 16-bit index cannot name.
template <class Vertices, class Build>
void AppendSurface(Vertices& vertices, IndexArray& indices, Build build) {
  const int vertexCount = vertices.GetSize();
  const int indexCount = indices.GetSize();
  build();
  if (static_cast<unsigned>(vertices.GetSize()) > kMaxIndexedVertex + 1) {
    vertices.SetSize(vertexCount);
    indices.SetSize(indexCount);
  }
}

// Every image object of the geo layer with pixels becomes a tile image named
// `name`, registered in the layer's image group and appended to `images`
// (see GridDrawObj::CalculateGridImage).
void AppendTileImages(const CVString& name, const CQVDBGeoLayer* geoLayer, CBaseLayer* layer,
                      std::vector<std::unique_ptr<tagGridImage>>& images);

// Whether `count` vertices appended to an array of `size` keep every vertex
// number within 16 bits.
inline bool FitsIndex16(int size, unsigned count) {
  return static_cast<std::uint64_t>(size) + count <= kMaxIndexedVertex + 1ull;
}

}  // namespace _korva_framework::grid_draw
