// Filled areas of the software raster: the anti-aliased polygon filler (a
// per-row coverage-cell scan converter in 24.8 fixed point, non-zero rule),
// polygons with outlines, ellipses, rounded rectangles and plain rectangles.
//
// Everything paints the device context's current bitmap inside its drawing
// bounds only. The filler's memory is bounded: it refuses (0) a polygon whose
// cells or edges would need more than it may allocate, and checks every
// allocation. Pixel writes store one 32-bit value each.
#pragma once

#include <cstdint>

#include "engine/base/CVPoint.h"

namespace _korva_vi {

// One clipped edge of the filler, top to bottom.
struct EdgeEx {
  std::int16_t startFraction;  // y1 & 0xff
  std::int16_t endFraction;    // y2 & 0xff
  std::int32_t mod;
  std::int32_t delta;
  std::int32_t lift;
  std::int32_t rem;
  std::int32_t startColumn;
  std::int32_t startRow;
  std::int32_t dy;
  std::int32_t dx;
  std::int32_t entryX;
  std::int32_t exitX;
  std::int32_t direction;  // 1 when the ends were swapped
  std::int32_t endRow;
  std::int32_t x1;
  std::int32_t x2;
  EdgeEx* next;
};

// A coverage cell: cover in 1/256 pixel, area = cover × (entry + exit x fraction).
struct tagCellEx {
  std::int16_t x;
  std::int16_t y;
  std::int32_t cover;
  std::int32_t area;
};

// Appends the cells of one edge segment inside one row (x in 24.8, fy the row
// fractions 0-256 where it enters and leaves) behind `cursor`, advancing it
// and `count`. The caller provides room for (|x2 - x1| >> 8) + 2 cells.
void render_hline(tagCellEx*& cursor, int x1, int fy1, int x2, int fy2, int direction,
                  unsigned int& count);

// Points in 24.8; colour and alpha (0-255). 0 when nothing can be drawn.
int GDIFillPolygonSmoothAlpha(void* dc, const _VPoint* points, int count, unsigned long colour,
                              unsigned char alpha);
// Pixel points: filled with the brush unless it is null, outlined with the
// pen unless it is null.
int GDIPolygon(void* dc, const _VPoint* points, int count, unsigned char alpha);
int GDIEllipse(void* dc, int left, int top, int right, int bottom, int alpha);
int GDIFillRoundRect(void* dc, int left, int top, int right, int bottom, int radius,
                     unsigned long fillColour, int fillAlpha, int outline, int outlineWidth,
                     unsigned long outlineColour, int outlineAlpha);
// Writes the colour value into the rectangle (clipped to the bitmap), no blending.
int GDISetRectColor(void* dc, int left, int top, int right, int bottom, unsigned long colour);

}  // namespace _korva_vi
