// Turns one simple outline (float x, y pairs, one contour, no holes) into
// triangle strips for the area, roof and overlay fills. Backed by the GLU
// tessellator, which needs no GL context. Every triangle comes back as its
// own three-vertex strip, in the order the tessellator emits them, filled by
// the odd winding rule. Self-intersecting or degenerate outlines never crash
// and never yield a triangle outside the outline's odd-winding area.
// Nothing here touches GL state, throws or keeps state between calls.
#pragma once

namespace _korva_vi::vi_map {

struct StripVertex {
  float x;
  float y;
};

struct TriangleStrip {
  int num_vertices;
  StripVertex* vertex;
};

struct TriangleStripList {
  int num_strips;
  TriangleStrip* strip;
};

// Fills `out` (which must be non-null) with the strips of the outline of
// `count` points at `xy` (x0, y0, x1, y1, ...). Returns 1 on success, also
// when the outline covers no area (then `out` holds no strips), and 0 when the
// input is null or memory or the tessellator fails (then `out` is empty too).
// Release the result with FreeTriangleStrips.
int PolygonToTriangleStrips(const float* xy, int count, TriangleStripList* out);

// Frees the strips and leaves `list` empty; a null list or an empty one is fine.
void FreeTriangleStrips(TriangleStripList* list);

}  // namespace _korva_vi::vi_map
