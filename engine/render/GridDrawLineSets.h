// The two line array sets of a tile draw object and the thick-line builders
// that fill them: every road body, casing, polygon border and textured band
// (arrows) of a tile. The tile draw object embeds one of these and forwards
// its six builder calls here.
//
// A builder turns one polyline of the tile into a band of a given half width
// with texture coordinates (u across the band, v along it), appended to set 0
// or set 1:
//   - offset bands (CreatePolyLineCropList*): v is 0.5 in the body and 1 on
//     the optional end caps (half a width long), joins are mitred up to a
//     right angle and bevelled beyond, so a texture gives the band its cross
//     profile and round ends;
//   - repeated bands (CreatePolyLineCropArrowList*): v grows by one every
//     `repeatLength` along the line, so a texture (an arrow, a dash) repeats;
//     a line ending less than half a repeat past its last whole repeat keeps v
//     at that whole number beyond it, so no partial repeat starts.
// Each comes as 16-bit indexed triangles and, for drawing a whole pass from
// one vertex buffer, as a triangle strip whose first and last vertex are
// repeated so that strips appended one after the other draw as one. Output z
// is the z of the point a vertex belongs to. The caller measures what a call
// added by the size of the index array (indexed forms) or of the vertex array
// (strip forms) before and after.
//
// Written on the data thread while a tile is built, read only afterwards (the
// render thread uploads and draws the arrays). The repeated bands' scratch
// buffer is per thread, so builders on different objects may run in parallel.
// No GL.
//
// Not engine/gfx/polyline_geometry.h: that module's crop and textured lists
// differ in joins, caps and texture coordinates.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"
#include "engine/gfx/polyline_geometry.h"  // the engine's vertex, texture and index array types

namespace _korva_framework {

using _korva_vi::_VPointF3;
using _korva_vi::_VPointS3;

// One line array set: vertices, two texture floats per vertex, and triangle
// indices counted from the start of the vertex array.
struct GridLineArrays {
  GridLineArrays();
  _korva_vi::vi_map::VertexArrayF vertices;
  _korva_vi::vi_map::TexCoordArray texCoords;
  _korva_vi::vi_map::IndexArray indices;
};

class GridDrawLineSets {
 public:
  static constexpr int kSetCount = 2;

  // Offset bands of short or float points into set 0 or 1; any other set, no
  // points or fewer than two add nothing. The indexed forms add nothing for a
  // polyline whose vertices would pass number 65535 in the set's array.
  void CreatePolyLineCropListS(const _VPointS3* points, unsigned count, float halfWidth,
                               int endCaps, int set);
  void CreatePolyLineCropListSVBO(const _VPointS3* points, unsigned count, float halfWidth,
                                  int endCaps, int set);
  void CreatePolyLineCropListF(const _VPointF3* points, unsigned count, float halfWidth,
                               int endCaps, int set);
  void CreatePolyLineCropListFVBO(const _VPointF3* points, unsigned count, float halfWidth,
                                  int endCaps, int set);

  // Repeated bands of short points, always into set 0. Also add nothing for a
  // repeat length that is not positive or when the per-thread buffer of
  // segment lengths cannot grow.
  void CreatePolyLineCropArrowListS(const _VPointS3* points, unsigned count, float repeatLength,
                                    float halfWidth);
  void CreatePolyLineCropArrowListSVBO(const _VPointS3* points, unsigned count, float repeatLength,
                                       float halfWidth);

  GridLineArrays& Set(int set) { return m_sets[set]; }
  const GridLineArrays& Set(int set) const { return m_sets[set]; }

  // Empties every array and frees its storage.
  void ReleaseData();

 private:
  GridLineArrays m_sets[kSetCount];
};

}  // namespace _korva_framework
