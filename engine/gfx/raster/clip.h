// Line, polyline and polygon clipping of the software raster; the road-label
// placement also cuts its screen polylines with GDIClipPolylineAGG.
//
// Outcodes: 1 left of, 2 right of, 8 above, 4 below the rectangle; points on
// an edge are inside. Pure functions over the caller's arrays; arrays handed
// out come from CVMem and the caller frees them with CVMem::Deallocate.
#pragma once

#include "engine/base/CVPoint.h"

namespace _korva_vi {

int Encode(const _VPoint& point, const _VRect& rect, int* code = nullptr);
int EncodeEx(const _VPointF2& point, const _VRect& rect, int* code = nullptr);

// Clips the segment in place; 0 when nothing of it is inside.
int GDIClipLine(_VPoint& a, _VPoint& b, const _VRect& rect);
// The same for 24.8 fixed-point ends and rectangle, with float crossings.
int GDIClipLineAGG(_VPoint& a, _VPoint& b, const _VRect& rect);

// Pixel polyline against a pixel rectangle: each visible segment appends its
// two clipped ends; an invisible one appends the separator (-1, -1) unless
// the last point already is one. `out` must hold 2 x count points. Returns the
// number of points written, 0 when no segment is visible.
int GDIClipPolylineAGG(const _VPoint* points, int count, const _VRect& rect, _VPoint* out);
// The same into a new array (2 x count points) handed over through `out`;
// null there and 0 when nothing is visible.
int GDIClipPolylineAGG(const _VPoint* points, int count, const _VRect& rect, _VPoint** out);

// Sutherland-Hodgman against left, top, right, bottom. The result array
// replaces (and frees) whatever `out` held; 0 (and null) when nothing survives.
int GDIClipPolygon(const _VPoint* points, int count, const _VRect& rect, _VPoint** out);

}  // namespace _korva_vi
