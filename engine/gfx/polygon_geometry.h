// Vertex data for polygon outlines: triangle lists for flat areas and roofs,
// the shaded side walls of extruded buildings, per-edge light values, a
// split of an outline into convex parts, and names of GL error codes.
// Outlines are tile-local (the tile is the square 0..1024) and expected
// counter-clockwise with y up. The builders only append to the caller's
// arrays, never touch GL and never throw. Each surface builder reuses one
// scratch buffer per thread.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"
#include "engine/gfx/polyline_geometry.h"

namespace _korva_vi::vi_map {

using VertexArrayS = CVArray<_VPointS3, const _VPointS3&>;

// Positions (into the point array) of one polygon's vertices, in order.
using tagPolyIndex = CVArray<std::int16_t, std::int16_t>;
// Convex parts; each part and the list itself come from VNew.
using tagPolyList = CVArray<tagPolyIndex*, tagPolyIndex*>;

// Triangles of the outline at the height of its first point (scaled when
// scale > 0 and != 1); nothing for null, fewer than 3 points, or a first
// height below a non-zero minimum.
void QGLCreatePolySurfaceList(VertexArrayS& vertices, IndexArray& indices, const _VPointS3* polygon,
                              unsigned count, unsigned minHeight, float heightScale);
void QGLCreatePolySurfaceListF(VertexArrayF& vertices, IndexArray& indices,
                               const _VPointF3* polygon, unsigned count, unsigned minHeight,
                               float heightScale);
void QGLCreatePolySurfaceListLong(VertexArrayF& vertices, IndexArray& indices,
                                  const _VPoint3* polygon, unsigned count, unsigned minHeight,
                                  float heightScale);

// Indices of a triangle strip of n vertices appended at vertex position
// base: (base + j - 2, base + j - 1, base + j) for j = 2 .. n - 1, modulo
// 65536, in strip order (so consecutive triangles alternate in winding).
void AppendStripIndices(IndexArray& indices, unsigned base, int n);

// One wall (six vertices, six equal colours) per outline edge, except edges
// lying on the tile border.
void QGLCreatePolyHouseSideList(VertexArrayS& vertices, ColorArray& colors,
                                const _VPointS3* polygon, unsigned count, std::uint32_t color,
                                unsigned minHeight, float heightScale);
void QGLCreatePolyHouseSideListF(VertexArrayF& vertices, ColorArray& colors,
                                 const _VPointF3* polygon, unsigned count, std::uint32_t color,
                                 unsigned minHeight, float heightScale);

// The colour of the wall from a to b: brightest 30 degrees from the x axis,
// never below minFactor of the colour; alpha (top byte) unchanged.
std::uint32_t CalculateLightColor(std::uint32_t color, const _VPointS3& a, const _VPointS3& b,
                                  float minFactor);
// count light bytes, one per edge (the last edge closes the outline).
void QGLGetLighttingValue(const _VPointS3* polygon, unsigned char* out, unsigned count,
                          int lightAngle);

// Convex parts of the outline; null for a null outline or when memory runs
// out. Release with QGLReleasePolyList.
tagPolyList* QGLCreatePolyList(const _VPointS3* polygon, unsigned count);
void QGLReleasePolyList(tagPolyList* list);
// Splits poly recursively into list; takes ownership of poly.
void RogersDecompose(const _VPointS3* points, tagPolyList* list, tagPolyIndex* poly);

// Building blocks of the split (ids are point indices, positions index poly).
std::int64_t Multiply(const _VPointS3* points, int p, int q, int t);
std::int64_t FuncVal(const _VPointS3* points, int p, int q, int t);
int GetNotMarkConvex(const _VPointS3* points, const tagPolyIndex& poly);
int IsConvex(const _VPointS3* points, const tagPolyIndex& poly, int k);
void SetsSplit(const _VPointS3* points, const tagPolyIndex& poly, const tagPolyIndex& candidates,
               tagPolyIndex& convex, tagPolyIndex& others);
int IsIntersection(const _VPointS3* points, int a, int b, int c, int d);
int IsVisible(const _VPointS3* points, const tagPolyIndex& poly, int i, int j);
void VisibleSets(const _VPointS3* points, const tagPolyIndex& poly, int r,
                 const tagPolyIndex& candidates, tagPolyIndex& visible);
int GetBestPoint(const _VPointS3* points, const tagPolyIndex& poly, int r,
                 const tagPolyIndex& candidates);
int GetSplitPointByRgnBCDis(const _VPointS3* points, const tagPolyIndex& poly, int r);
int Split(const tagPolyIndex& poly, int r, int s, tagPolyIndex& first, tagPolyIndex& second);
void Normalize(_VPointS3& v);
int dotMultiple(const _VPointS3& a, const _VPointS3& b);

const char* GetGLErrorString(unsigned error);

}  // namespace _korva_vi::vi_map
