// Vertex data of the overlay views, built when an overlay's points or its
// width in map units change (the views keep it between frames): a thick line
// as a mitred triangle strip, the half-disc cap of a
// line end, a thick textured line as an indexed triangle list whose texture
// repeats along the line, and the triangles of a filled polygon.
//
// The builders only append to arrays the caller owns (they never clear them),
// keep no state, never touch GL and run on any thread. Indices are 32-bit
// absolute vertex positions (drawn with GL_UNSIGNED_INT), so a long history
// track never wraps. A call either appends its whole result or, when an
// output array cannot grow, leaves every array as it found it.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"

using OverlayVertexArray = _korva_vi::CVArray<_korva_vi::_VPointF3, const _korva_vi::_VPointF3&>;
using OverlayTexCoordArray = _korva_vi::CVArray<float, float>;
using OverlayIndexArray = _korva_vi::CVArray<std::uint32_t, std::uint32_t>;

// A thick line of full width `width` as a triangle strip: two vertices per
// station (right side first), mitred at turns up to a right angle, and two
// unmitred pairs at a sharper turn. `closed` joins the last point back to the
// first (the overlay views pass it off and repeat the first point instead);
// without `join` every interior point gets the unmitred pairs. Nothing for a
// null array or points, or fewer than 2 points.
void QGLCreatePolyLineCropFixedList2(OverlayVertexArray* vertices,
                                     const _korva_vi::_VPointF3* points, unsigned count,
                                     bool closed, bool join, float width);

// The rim of the half disc of diameter `width` at the line end `end`, facing
// away from its neighbour `neighbour`, relative to `end`, one vertex per
// degree (about 181): a triangle fan once translated to `end`.
void CreateRoundHatPoints(OverlayVertexArray* vertices, const _korva_vi::_VPointF3& end,
                          const _korva_vi::_VPointF3& neighbour, float width);

// A thick textured line as a triangle list. When `vertices` is empty the
// first point becomes vertex 0 (texture coordinate (0, 0), never indexed) and
// every further vertex is relative to it; otherwise the existing vertex 0 is
// that origin. Texture s runs 0 to 1 across the line, t is the distance along
// the line over `textureLength` (over `width` when `squareTexture`). Nothing
// for null arrays or points, fewer than 2 points or a texture length below
// the length floor (1e-5).
void CreatePolyLineTextrueRepeatListS2(OverlayVertexArray* vertices,
                                       OverlayTexCoordArray* texCoords, OverlayIndexArray* indices,
                                       const _korva_vi::_VPoint3* points, unsigned count,
                                       float textureLength, float width, bool squareTexture);

// The triangles of the area of a simple outline (odd winding, one contour),
// with the z of the first point. Nothing for null arrays or points or fewer
// than 3 points.
void CreatePolySurfaceList(OverlayVertexArray* vertices, OverlayIndexArray* indices,
                           const _korva_vi::_VPointF3* points, unsigned count);
