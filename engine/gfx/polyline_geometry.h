// Thick polylines for GL ES, which has no wide lines: each builder takes a
// centre line and a width and appends vertices, texture coordinates or
// colours and 16-bit triangle indices to arrays the caller owns. Crop lists
// read rows of a line-profile texture (caps in its upper half), textured lists
// repeat a texture along the line, round lists are capsules with an
// anti-aliasing rim, and the dash builder cuts a line into crop-list dashes.
// The builders only append (never clear), keep no state and never touch GL.
// Indices are absolute vertex positions modulo 65536: callers keep vertex
// arrays below 65536 entries. The fixed textured list also writes 32-bit
// indices (whole positions) for lines too long for 16 bits.
#pragma once

#include <cstdint>

#include "engine/base/CVArray.h"
#include "engine/base/CVPoint.h"

namespace _korva_vi::vi_map {

using VertexArrayF = CVArray<_VPointF3, const _VPointF3&>;
using TexCoordArray = CVArray<float, float>;
using IndexArray = CVArray<std::uint16_t, std::uint16_t>;
using IndexArray32 = CVArray<std::uint32_t, std::uint32_t>;
using ColorArray = CVArray<std::uint32_t, std::uint32_t>;

// Crop lists: one pair across the line per point, mitred or split joins.
void QGLCreatePolyLineCropListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointS3* points, unsigned count,
                                unsigned unused, float width, int caps);
void QGLCreatePolyLineCropListF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointF3* points, unsigned count,
                                unsigned unused, float width);
// Relative to vertex 0 in x and y (stored first when the array is empty).
void QGLCreatePolyLineCropFixedList(VertexArrayF& vertices, TexCoordArray& texCoords,
                                    IndexArray& indices, const _VPoint3* points, unsigned count,
                                    unsigned unused, float width, int caps);
// Relative to vertex 0 in x, y and z.
void QGLCreatePolyLineCropFixedListFF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                      IndexArray& indices, const _VPointF3* points, unsigned count,
                                      unsigned unused, float width, int caps);

// Textured lists: t = distance / repeat length along the line, relative to
// vertex 0 in x, y and z.
// Each side lies a whole `halfWidth` from the centre line. Instantiated for
// IndexArray and IndexArray32.
template <class IndexArrayT>
void CreatePolyLineTextrueFixedListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                     IndexArrayT& indices, const _VPoint3* points, unsigned count,
                                     float repeatLength, float halfWidth);
void CreatePolyLineTextrueFixedListF(VertexArrayF& vertices, TexCoordArray& texCoords,
                                     IndexArray& indices, const _VPointF3* points, unsigned count,
                                     float repeatLength, float halfWidth);
// Shortens every segment to whole repeats and writes the moved points back.
void CreatePolyLineTextrueRepeatListS(VertexArrayF& vertices, TexCoordArray& texCoords,
                                      IndexArray& indices, _VPoint3* points, unsigned count,
                                      float repeatLength, float halfWidth);

// Round lists: plain triangle lists, one colour (0xAABBGGRR) per vertex.
void QGLCreatePolyLineRoundList(VertexArrayF& vertices, ColorArray& colors, const _VPointS3* points,
                                unsigned count, std::uint32_t color, float width, float edgeWidth);
// Relative to vertex 0 = (x0, y0, 0) in x and y; vertex 0 gets no colour, so
// colour j belongs to vertex j + 1 when the call started on empty arrays.
void QGLCreatePolyLineRoundFixedList(VertexArrayF& vertices, ColorArray& colors,
                                     const _VPoint3* points, unsigned count, std::uint32_t color,
                                     float width, float edgeWidth);
void QGLCreatePolyLineRoundHaloList(VertexArrayF& vertices, ColorArray& colors,
                                    const _VPointS3* points, unsigned count, std::uint32_t color,
                                    float width, float haloWidth, float edgeWidth);

// Dashes from the low `patternBits` bits of `pattern` (at most 32), each bit
// `unit` long; dashes are crop lists of width `unit`.
void QGLCreatePolyLineStyleList(VertexArrayF& vertices, TexCoordArray& texCoords,
                                IndexArray& indices, const _VPointS3* points, unsigned count,
                                unsigned unused, std::uint32_t pattern, unsigned patternBits,
                                float unit);

}  // namespace _korva_vi::vi_map
