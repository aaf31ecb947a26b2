// 3-D buildings of the tile draw object: footprint rings extruded into lit
// side walls, flat roofs and roof outlines, in three rounds over the object
// sets so that a layer draws every wall, then every roof, then every
// outline. Nothing is built below level 18.
#include <vector>

#include "engine/render/GridDrawObj.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::tagMapDisHouseStyle;
using _korva_vi::vi_map::QGLCreatePolyHouseSideList;
using _korva_vi::vi_map::QGLCreatePolyHouseSideListF;
using _korva_vi::vi_map::QGLCreatePolySurfaceList;
using _korva_vi::vi_map::QGLCreatePolySurfaceListF;

namespace {

constexpr unsigned kFirstBuildingLevel = 18;
constexpr std::int16_t kTileSide = 1024;
constexpr std::int16_t kIndoorTileSide = 16384;  // in the stored sixteenths
constexpr float kSixteenth = 0.0625f;

// A scale of 0, a negative one and NaN count as not set, so heights then stay as stored.
bool ScaleApplies(float scale) { return scale > 0.0f && scale != 1.0f; }

// The first point's height stands for the whole ring. With a minimum of 0 every ring passes, an
// empty one too.
bool TallEnough(const ShortPoints& ring, unsigned minHeight) {
  return minHeight == 0 ||
         (ring.count > 0 && static_cast<unsigned>(static_cast<int>(ring.points[0].z)) >= minHeight);
}

// The closed outline of a ring as index pairs; an edge on the tile's border
// gets the pair (0, 0), so it is not drawn. A ring whose vertex numbers
// would not fit 16 bits is left out.
template <class Vertices, class MakeVertex>
void AppendOutline(Vertices& vertices, IndexArray& indices, const ShortPoints& ring,
                   std::int16_t side, MakeVertex makeVertex) {
  // The buffer may already hold other rings, so the new indices start at its size: four points
  // added at 10 give the pairs 10-11, 11-12, 12-13 and 13-10.
  const int base = vertices.GetSize();
  if (ring.count == 0 || !FitsIndex16(base, ring.count)) return;
  for (unsigned i = 0; i < ring.count; ++i) vertices.Add(makeVertex(ring.points[i]));
  auto onBorder = [side](std::int16_t v) { return v == 0 || v == side; };
  for (unsigned i = 0; i < ring.count; ++i) {
    const unsigned j = i + 1 == ring.count ? 0 : i + 1;
    const _VPointS3& a = ring.points[i];
    const _VPointS3& b = ring.points[j];
    // Both ends must lie on the same border line: (0, 5) to (0, 90) is left out, while (0, 5) to
    // (90, 5) is drawn. An edge on the border would otherwise show as a line along the seam
    // between tiles.
    if ((a.x == b.x && onBorder(a.x)) || (a.y == b.y && onBorder(a.y))) {
      // Two equal indices make a line of no length. Vertex 0 exists, since this ring's points are
      // already in the buffer, and the ring still takes two indices per edge.
      indices.Add(0);
      indices.Add(0);
    } else {
      indices.Add(static_cast<std::uint16_t>(base + i));
      indices.Add(static_cast<std::uint16_t>(base + j));
    }
  }
}

// Cuts toward zero: 33 at scale 1.5 gives 49. The outline lies exactly on the roof's edge only if
// the roof's builder rounds the same way.
std::int16_t ScaledHeight(std::int16_t z, float scale) {
  return ScaleApplies(scale) ? static_cast<std::int16_t>(static_cast<int>(z * scale)) : z;
}

// Calls round(set, style) for every set with a building style and objects.
template <class FindHouseStyle, class Round>
void ForEachHouseSet(const CQVDBGeoLayer& geoLayer, FindHouseStyle findStyle, Round round) {
  for (int s = 0; s < geoLayer.sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer.sets[s];
    if (!HasObjects(set)) continue;
    const tagMapDisHouseStyle* house = findStyle(set->style);
    if (house != nullptr) round(*set, *house);
  }
}

}  // namespace

// Each round adds one pass per set, even an empty one, so a call appends three runs of equal
// length: with 4 sets, walls are its passes 0 to 3, roofs 4 to 7 and outlines 8 to 11. A wall pass
// counts vertices, while roof and outline passes count indices, each in a buffer of its own.
void GridDrawObj::CalculateGridHouse(const CQVDBGeoLayer* geoLayer, unsigned level,
                                     EMAPSTYLE style) {
  if (geoLayer == nullptr || level < kFirstBuildingLevel) return;
  auto find = [&](unsigned id) {
    // The cast relies on FindStyle being asked for the building kind; a null result passes through
    // and makes ForEachHouseSet skip the set.
    return static_cast<const tagMapDisHouseStyle*>(
        FindStyle(id, level, _korva_vi::MAPDISSTYLE_BUILDING, style));
  };
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    // The buffer's size before the set is the start of its range: with 120 vertices present and 36
    // added, the pass covers 36 from 120.
    const int first = wallVertices.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      QGLCreatePolyHouseSideList(wallVertices, wallColors, ring.points, ring.count,
                                 static_cast<std::uint32_t>(h.wallColor), h.minHeight,
                                 h.heightScale);
    });
    housePasses.Add(ColorPass(h.wallColor, first, wallVertices.GetSize() - first));
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    const int first = surfaceIndices.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      AppendSurface(surfaceVertices, surfaceIndices, [&] {
        QGLCreatePolySurfaceList(surfaceVertices, surfaceIndices, ring.points, ring.count,
                                 h.minHeight, h.heightScale);
      });
    });
    housePasses.Add(ColorPass(h.roofColor, first, surfaceIndices.GetSize() - first));
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    const int first = outlineIndices.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      if (!TallEnough(ring, h.minHeight)) return;
      AppendOutline(outlineVertices, outlineIndices, ring, kTileSide, [&](const _VPointS3& p) {
        return _VPointS3{p.x, p.y, ScaledHeight(p.z, h.heightScale)};
      });
    });
    housePasses.Add(ColorPass(h.outlineColor, first, outlineIndices.GetSize() - first));
  });
}

// Keeps a key per ring where CalculateGridHouse keeps a pass per set, so each footprint has ranges
// of its own. Every round adds a key for each ring, even with a count of 0: with R rings, ring k
// has its walls at k, its roof at R + k and its outline at 2R + k, counted from the call's first
// key.
void GridDrawObj::CalculateGridHouseObj(const CQVDBGeoLayer* geoLayer, unsigned level,
                                        EMAPSTYLE style) {
  if (geoLayer == nullptr || level < kFirstBuildingLevel) return;
  auto find = [&](unsigned id) {
    return static_cast<const tagMapDisHouseStyle*>(
        FindStyle(id, level, _korva_vi::MAPDISSTYLE_BUILDING, style));
  };
  auto key = [](unsigned long color, int first, int count) {
    tagHouseDrawKey k;
    // Assigns only the base part; the fields tagHouseDrawKey adds keep what its constructor gave
    // them.
    static_cast<tagDrawKey&>(k) = ColorPass(color, first, count);
    return k;
  };
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    ForEachRing(set, [&](const ShortPoints& ring) {
      const int first = wallVertices.GetSize();
      QGLCreatePolyHouseSideList(wallVertices, wallColors, ring.points, ring.count,
                                 static_cast<std::uint32_t>(h.wallColor), h.minHeight,
                                 h.heightScale);
      houseKeys.Add(key(h.wallColor, first, wallVertices.GetSize() - first));
    });
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    ForEachRing(set, [&](const ShortPoints& ring) {
      const int first = surfaceIndices.GetSize();
      AppendSurface(surfaceVertices, surfaceIndices, [&] {
        QGLCreatePolySurfaceList(surfaceVertices, surfaceIndices, ring.points, ring.count,
                                 h.minHeight, h.heightScale);
      });
      houseKeys.Add(key(h.roofColor, first, surfaceIndices.GetSize() - first));
    });
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    ForEachRing(set, [&](const ShortPoints& ring) {
      // Outlines share the roofs' vertex and index buffers here, so their ranges follow those of
      // the roofs.
      const int first = surfaceIndices.GetSize();
      AppendOutline(surfaceVertices, surfaceIndices, ring, kTileSide, [&](const _VPointS3& p) {
        return _VPointS3{p.x, p.y, ScaledHeight(p.z, h.heightScale)};
      });
      houseKeys.Add(key(h.outlineColor, first, surfaceIndices.GetSize() - first));
    });
  });
}

void GridDrawObj::CalculateIDRGridHouse(const CQVDBGeoLayer* geoLayer, unsigned level,
                                        EMAPSTYLE style) {
  if (geoLayer == nullptr || level < kFirstBuildingLevel) return;
  auto find = [&](unsigned id) {
    return static_cast<const tagMapDisHouseStyle*>(
        FindStyle(id, level, _korva_vi::MAPDISSTYLE_BUILDING, style));
  };
  // One buffer serves every ring, so the pointer toFloat returns is good only until its next call
  // and must be used up before another ring is converted.
  std::vector<_VPointF3> points;
  auto toFloat = [&](const ShortPoints& ring) {
    points.clear();
    for (unsigned i = 0; i < ring.count; ++i) {
      const _VPointS3& p = ring.points[i];
      // x and y go from sixteenths to tile units, so 8200 becomes 512.5; heights are stored whole
      // and only change type.
      points.push_back(_VPointF3{p.x * kSixteenth, p.y * kSixteenth, static_cast<float>(p.z)});
    }
    return points.data();
  };
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    const int first = wallVerticesF.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      QGLCreatePolyHouseSideListF(wallVerticesF, wallColors, toFloat(ring), ring.count,
                                  static_cast<std::uint32_t>(h.wallColor), h.minHeight,
                                  h.heightScale);
    });
    housePasses.Add(ColorPass(h.wallColor, first, wallVerticesF.GetSize() - first));
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    const int first = roofIndicesF.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      const _VPointF3* floats = toFloat(ring);
      AppendSurface(roofVerticesF, roofIndicesF, [&] {
        QGLCreatePolySurfaceListF(roofVerticesF, roofIndicesF, floats, ring.count, h.minHeight,
                                  h.heightScale);
      });
    });
    housePasses.Add(ColorPass(h.roofColor, first, roofIndicesF.GetSize() - first));
  });
  ForEachHouseSet(*geoLayer, find, [&](const CQVDBGeoObjSet& set, const tagMapDisHouseStyle& h) {
    const int first = roofIndicesF.GetSize();
    ForEachRing(set, [&](const ShortPoints& ring) {
      if (!TallEnough(ring, h.minHeight)) return;
      // The border test runs on the stored numbers, so it needs 16384 and not 1024; points are
      // scaled only as they are added. The outlines go behind the roofs in the same buffers.
      AppendOutline(roofVerticesF, roofIndicesF, ring, kIndoorTileSide, [&](const _VPointS3& p) {
        return _VPointF3{p.x * kSixteenth, p.y * kSixteenth, p.z * h.heightScale};
      });
    });
    tagDrawKey pass = ColorPass(h.outlineColor, first, roofIndicesF.GetSize() - first);
    pass.width = h.outlineWidth;
    housePasses.Add(pass);
  });
}

}  // namespace _korva_framework
