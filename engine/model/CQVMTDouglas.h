// CQVMTDouglas: Douglas-Peucker thinning of the vector data's polylines, in
// place, for the four packed point layouts: 16-bit {x, y} (4 bytes) and
// {x, y, z} (6 bytes), float {x, y} (8 bytes) and {x, y, z} (12 bytes). The
// layout follows from the byte length: length / 4 (16-bit) or length / 8
// (float) equal to the count means 2-D, anything else 3-D.
//
// Stateless and reentrant; any thread. The only storage used is the marks and
// the work stack, taken from the caller's scratch buffer. Every operation
// answers 1 when it thinned the line (count and byte length then describe the
// kept points, in order) and 0 when it left the points exactly as they were.
// The distance compared with the tolerance is a squared distance.
#pragma once

#include <cstdint>

#include "engine/base/CQVDBBuffer.h"

namespace _korva_vi {

class CQVMTDouglas {
 public:
  // 16-bit points. 0 for null points or scratch, an empty line, two points
  // or fewer, a tolerance of 0 or less, or a byte length too short for the
  // count.
  static int DouglasPeucker(std::int16_t* points, std::uint32_t& byteLength, std::uint16_t& count,
                            int tolerance, CQVDBBuffer* scratch);
  // Float points; also 0 for a tolerance below 4. For 3-D lines the tolerance
  // compared is (2 x tolerance) squared. Points on the tile border grid (x or
  // y a multiple of 256 after truncation) are never dropped.
  static int DouglasPeucker(float* points, std::uint32_t& byteLength, std::uint16_t& count,
                            int tolerance, CQVDBBuffer* scratch);
  // Float points with indexes that must survive (indexes at or past the
  // count, and negative ones, are ignored). The tolerance is used as given;
  // below 2 nothing is dropped. 0 also for a negative kept-index count.
  static int DouglasPeucker(float* points, std::uint32_t& byteLength, std::uint16_t& count,
                            int tolerance, CQVDBBuffer* scratch, const int* keptIndexes,
                            int keptCount);

  // One thinning pass over [first, last] with the given point stride (in
  // values: 2 or 3) and squared tolerance. Interior points to drop get mark 0.
  // `stack` holds room for last - first + 1 entries. The 16-bit form answers
  // 1 when some range fell within the tolerance, the float form when it
  // dropped a point (and at once, dropping nothing, for a tolerance below 2).
  static int Douglas(const std::int16_t* points, int stride, std::uint8_t* marks, int first,
                     int last, double tolerance, std::uint32_t* stack);
  static int Douglas(const float* points, int stride, std::uint8_t* marks, int first, int last,
                     double tolerance, std::uint32_t* stack);

  // Squared distance from P to the segment AB (to the nearer end when the
  // projection falls outside it); exact for the 16-bit coordinate range.
  static double GetOGProjDis2(int px, int py, int ax, int ay, int bx, int by);
};

}  // namespace _korva_vi
