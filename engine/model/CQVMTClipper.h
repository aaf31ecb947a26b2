// CQVMTClipper: overlap tests of a map rectangle (top = greatest y, bottom =
// least y) against a polygon, used to decide whether a tile touches an area.
//
// Stateless and reentrant; any thread. Every test stops at its first hit.
#pragma once

#include "engine/base/CVPoint.h"
#include "engine/base/CVRect.h"

namespace _korva_vi {

class CQVMTClipper {
 public:
  // 1 when the rectangle and the polygon of `count` vertices overlap: a
  // rectangle corner inside the polygon, a vertex inside the rectangle (edges
  // included) or an edge crossing it.
  static int IsBoundIntersect(const CVRect* rect, const CVPoint* polygon, int count);
  // The same for double vertices, approximated: corners and vertices as
  // above, then 25 sample points of the rectangle tested against the polygon
  // (no edge crossings).
  static int IsBoundIntersectD(const CVRect* rect, const _VDPoint* polygon, int count);

  // Even-odd tests; a vertex count of 0 or less is outside. The double form
  // ignores edges less than one unit high.
  static int IsPointInPolygon(const CVPoint& point, const CVPoint* polygon, int count);
  static int IsPointInPolygonD(const _VDPoint& point, const _VDPoint* polygon, int count);

  // Segment PQ against the rectangle: an end point inside by CVRect::PtInRect
  // (half-open, in the rectangle's own edge order), or a crossing of one of
  // its four edges.
  static int CheckRectLine(const CVPoint& p, const CVPoint& q, const CVRect& rect);
  // Segment PQ against the horizontal segment y, x0..x1 (and the vertical segment
  // x, y0..y1), ends included.
  static int CheckRectLineH(const CVPoint& p, const CVPoint& q, int y, int x0, int x1);
  static int CheckRectLineV(const CVPoint& p, const CVPoint& q, int x, int y0, int y1);
};

}  // namespace _korva_vi
