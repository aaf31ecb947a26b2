// Bands around one polyline of a tile for the engine's line objects (road
// bodies, casings, arrows, single-texture lines, polygon borders): a triangle
// strip with texture coordinates (u across the band, v along it) appended to
// the caller's arrays. Each call's strip begins and ends with a repeated
// vertex, so the strips of many polylines appended one after the other draw
// with one triangle-strip call. Every vertex takes the z of the point it is
// built at.
//
// Stateless; callable from any thread (the repeated band's scratch buffer is
// per thread). No GL. The caller measures what a call added by the size of its
// vertex array before and after.
//
// Not to be confused with engine/gfx/polyline_geometry.h, whose crop and
// textured lists are other builders with other joins, caps and coordinates.
#pragma once

#include "engine/base/CVPoint.h"
#include "engine/gfx/polyline_geometry.h"  // the engine's vertex and texture array types

namespace _korva_framework {

using _korva_vi::_VPointF3;

class CShapeAlgorithm {
 public:
  using VertexArrayF = _korva_vi::vi_map::VertexArrayF;
  using TexCoordArray = _korva_vi::vi_map::TexCoordArray;

  // The repeated band: v grows with the distance along the line in units of
  // `repeatLength`, so a texture repeats along it. With `wholeRepeats` a line
  // shorter than one repeat adds nothing and the band is cut back to its last
  // whole repeat (unless within 0.01 of one); with `stretch` v ends at 1.
  // Adds nothing for null points, fewer than two, a repeat length that is not
  // positive, or when the per-thread buffer of segment lengths cannot grow.
  static void GetPolyLineShape(const _VPointF3* points, unsigned count, float halfWidth,
                               float repeatLength, VertexArrayF& vertices, TexCoordArray& texCoords,
                               int wholeRepeats, int stretch);

  // The offset band: v is 0.5 in the body and 1 on the optional end caps
  // (half a width long), joins are mitred up to a right angle and bevelled
  // beyond, so a texture gives the band its cross profile and round ends.
  // Adds nothing for null points or fewer than two.
  static void GetPolyLineShape(const _VPointF3* points, unsigned count, float halfWidth,
                               VertexArrayF& vertices, TexCoordArray& texCoords, int endCaps);
};

}  // namespace _korva_framework
