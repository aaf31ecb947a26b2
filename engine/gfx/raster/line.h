// Lines of the software raster: anti-aliased one-pixel lines (solid and
// dotted) and wide polylines stroked into one outline that the polygon
// filler paints (bevelled joins, half-octagon caps).
//
// Lines paint the device context's current bitmap inside its drawing bounds
// only, with the current pen unless a colour is given. Only the one-pixel
// lines add the viewport origin. No allocation is left behind.
#pragma once

#include "engine/base/CVPoint.h"

namespace _korva_vi {

// Sets the current position; returns the previous one, (-1, -1) without a
// device context.
CVPoint GDIMoveTo(void* dc, int x, int y);
CVPoint GDIMoveTo(void* dc, const CVPoint& point);
// A line from the current position, which moves there when the line drew.
int GDILineTo(void* dc, int x, int y, int);
int GDILineTo(void* dc, const _VPoint& point, int);
int GDIDrawLine(void* dc, int x1, int y1, int x2, int y2, unsigned char alpha);
int GDIPolyline(void* dc, const _VPoint* points, int count, unsigned char alpha);
int GDIDrawLineOneWidthSmooth(void* dc, int x1, int y1, int x2, int y2, unsigned long colour);
int GDIDrawLineOneWidthSmoothStyle(void* dc, int x1, int y1, int x2, int y2, unsigned long colour);
// Pixel points, the pen's width and colour.
int GDIPolylineAGG(void* dc, const _VPoint* points, int count, unsigned char alpha);
// 24.8 points, the given width (pixels) and colour.
int GDIPolylineAGGEx(void* dc, const _VPoint* points, int count, int width, unsigned long colour,
                     unsigned char alpha);

}  // namespace _korva_vi
