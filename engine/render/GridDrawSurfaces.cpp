// Surfaces and borders of the tile draw object: filled polygons of base-map
// and indoor tiles, and their borders as offset bands. Indoor tiles store
// sixteenths of a tile unit, and indoor borders leave out the edges a polygon
// got from being cut at the tile's border.
#include <cmath>
#include <vector>

#include "engine/render/GridDrawObj.h"
#include "engine/render/grid_draw_support.h"

namespace _korva_framework {

using namespace grid_draw;
using _korva_vi::MAPDISSTYLE_SURFACE;
using _korva_vi::tagMapDisSurfaceStyle;

namespace {

// The style mode whose surfaces and borders are kept ten times larger.
constexpr int kTenthStyleMode = 6;
constexpr float kSixteenth = 0.0625f;
constexpr float kIndoorTileSide = 1024.0f;

// Within one unit, as the whole part of the difference being 0.
bool Near(float a, float b) { return static_cast<int>(a - b) == 0; }

// A segment of an indoor ring that lies on the tile's border: both ends on
// the same vertical border line, or on the same horizontal one.
bool OnTileEdge(const _VPointF3& a, const _VPointF3& b) {
  auto onBorder = [](float v) { return Near(v, 0.0f) || Near(v, kIndoorTileSide); };
  return (Near(a.x, b.x) && onBorder(a.x)) || (Near(a.y, b.y) && onBorder(a.y));
}

// Runs of an indoor ring between the segments on the tile's border. The
// ring's stored closing point (equal to the first) is not walked twice, so
// a ring inside the tile gives one run that starts and ends at its first
// point.
template <class Emit>
void IndoorRuns(const ShortPoints& ring, std::vector<_VPointF3>& points,
                std::vector<_VPointF3>& run, Emit emit) {
  points.clear();
  for (unsigned i = 0; i < ring.count; ++i) {
    const _VPointS3& p = ring.points[i];
    points.push_back(_VPointF3{p.x * kSixteenth, p.y * kSixteenth, static_cast<float>(p.z)});
  }
  if (points.size() > 2 && points.front().x == points.back().x &&
      points.front().y == points.back().y && points.front().z == points.back().z) {
    points.pop_back();
  }
  const std::size_t n = points.size();
  run.assign(1, points[0]);
  for (std::size_t i = 0; i < n; ++i) {
    const _VPointF3& a = points[i];
    const _VPointF3& b = points[(i + 1) % n];
    if (OnTileEdge(a, b)) {
      if (run.size() >= 2) emit(run);
      run.assign(1, b);
    } else {
      run.push_back(b);
    }
  }
  if (run.size() >= 2) emit(run);
}

// Fill triangles of every set with a surface style, one pass per set.
template <class FindSurfaceStyle>
void Fill(GridDrawObj& obj, const CQVDBGeoLayer* geoLayer, FindSurfaceStyle findStyle) {
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    if (!HasObjects(set)) continue;
    const tagMapDisSurfaceStyle* style = findStyle(set->style);
    if (style == nullptr) continue;
    const int first = obj.surfaceIndices.GetSize();
    ForEachRing(*set, [&](const ShortPoints& ring) {
      AppendSurface(obj.surfaceVertices, obj.surfaceIndices, [&] {
        _korva_vi::vi_map::QGLCreatePolySurfaceList(obj.surfaceVertices, obj.surfaceIndices,
                                                    ring.points, ring.count, 0, 1.0f);
      });
    });
    const int added = obj.surfaceIndices.GetSize() - first;
    if (added > 0) obj.surfacePasses.Add(ColorPass(style->fillColor, first, added));
  }
}

// One float point per surface vertex, every coordinate times `factor`.
void FloatCopies(GridDrawObj& obj, float factor) {
  for (int i = 0; i < obj.surfaceVertices.GetSize(); ++i) {
    const _VPointS3& p = obj.surfaceVertices[i];
    obj.surfaceVerticesF.Add(_VPointF3{p.x * factor, p.y * factor, p.z * factor});
  }
}

}  // namespace

void GridDrawObj::CalculateGridSurface(const CQVDBID* /*key*/, const CQVDBGeoLayer* geoLayer,
                                       unsigned level, EMAPSTYLE style) {
  if (geoLayer == nullptr) return;
  Fill(*this, geoLayer, [&](unsigned id) {
    return static_cast<const tagMapDisSurfaceStyle*>(
        FindStyle(id, level, MAPDISSTYLE_SURFACE, style));
  });
  if (style == kTenthStyleMode) FloatCopies(*this, 0.1f);
}

void GridDrawObj::CalculateIDRGridSurface(const CQVDBID* /*key*/, const CQVDBGeoLayer* geoLayer,
                                          unsigned level, EMAPSTYLE style) {
  if (geoLayer != nullptr) {
    Fill(*this, geoLayer, [&](unsigned id) {
      return static_cast<const tagMapDisSurfaceStyle*>(
          FindStyle(id, level, MAPDISSTYLE_SURFACE, style));
    });
  }
  FloatCopies(*this, kSixteenth);
}

void GridDrawObj::CalculateGridSurfaceBorder(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                             unsigned level, EMAPSTYLE style) {
  BaseMapBorders(key, geoLayer, level, style, Form::kIndexed);
}

void GridDrawObj::CalculateGridSurfaceBorderVBO(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                                unsigned level, EMAPSTYLE style) {
  BaseMapBorders(key, geoLayer, level, style, Form::kStrip);
}

void GridDrawObj::CalculateIDRGridSurfaceBorder(const CQVDBID* key, const CQVDBGeoLayer* geoLayer,
                                                unsigned level, EMAPSTYLE style) {
  IndoorBorders(key, geoLayer, level, style, Form::kIndexed);
}

void GridDrawObj::CalculateIDRGridSurfaceBorderVBO(const CQVDBID* key,
                                                   const CQVDBGeoLayer* geoLayer, unsigned level,
                                                   EMAPSTYLE style) {
  IndoorBorders(key, geoLayer, level, style, Form::kStrip);
}

const tagMapDisSurfaceStyle* GridDrawObj::BorderStyle(const CQVDBGeoObjSet* set, unsigned level,
                                                      EMAPSTYLE style) const {
  if (!HasObjects(set)) return nullptr;
  const auto* surface = static_cast<const tagMapDisSurfaceStyle*>(
      FindStyle(set->style, level, MAPDISSTYLE_SURFACE, style));
  return surface != nullptr && surface->borderWidth > 0 ? surface : nullptr;
}

void GridDrawObj::BaseMapBorders(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                                 EMAPSTYLE style, Form form) {
  if (geoLayer == nullptr) return;
  const double scale = WidthScale(key, level);
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    const tagMapDisSurfaceStyle* surface = BorderStyle(set, level, style);
    if (surface == nullptr) continue;
    double halfWidth = surface->borderWidth;
    if (style != kTenthStyleMode) halfWidth *= form == Form::kIndexed ? scale * 1.5 : scale;
    const int first = LineMeasure(form);
    ForEachRing(*set, [&](const ShortPoints& ring) {
      if (form == Form::kIndexed) {
        CreatePolyLineCropListS(ring.points, ring.count, static_cast<float>(halfWidth), 0, 0);
      } else {
        CreatePolyLineCropListSVBO(ring.points, ring.count, static_cast<float>(halfWidth), 0, 0);
      }
    });
    const int added = LineMeasure(form) - first;
    if (added > 0) borderPasses.Add(ColorPass(surface->borderColor, first, added));
  }
  if (style == kTenthStyleMode) {
    VertexArrayF& vertices = LineSet(0).vertices;
    for (int i = 0; i < vertices.GetSize(); ++i) {
      vertices[i].x /= 10.0f;
      vertices[i].y /= 10.0f;
      vertices[i].z /= 10.0f;
    }
  }
}

void GridDrawObj::IndoorBorders(const CQVDBID* key, const CQVDBGeoLayer* geoLayer, unsigned level,
                                EMAPSTYLE style, Form form) {
  if (geoLayer == nullptr) return;
  const double scale = WidthScale(key, level);
  std::vector<_VPointF3> points;
  std::vector<_VPointF3> run;
  for (int s = 0; s < geoLayer->sets.GetSize(); ++s) {
    const CQVDBGeoObjSet* set = geoLayer->sets[s];
    const tagMapDisSurfaceStyle* surface = BorderStyle(set, level, style);
    if (surface == nullptr) continue;
    const auto halfWidth = static_cast<float>((surface->borderWidth / 2) * scale);
    ForEachRing(*set, [&](const ShortPoints& ring) {
      if (ring.count < 2) return;
      IndoorRuns(ring, points, run, [&](const std::vector<_VPointF3>& band) {
        const int first = LineMeasure(form);
        const auto count = static_cast<unsigned>(band.size());
        if (form == Form::kIndexed) {
          CreatePolyLineCropListF(band.data(), count, halfWidth, 1, 0);
        } else {
          CreatePolyLineCropListFVBO(band.data(), count, halfWidth, 1, 0);
        }
        const int added = LineMeasure(form) - first;
        if (added > 0) borderPasses.Add(ColorPass(surface->borderColor, first, added));
      });
    });
  }
}

}  // namespace _korva_framework
