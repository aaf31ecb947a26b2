// Line, polyline and polygon clipping; see clip.h.
#include "engine/gfx/raster/clip.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/pixel.h"

namespace _korva_vi {

using raster::AllocateArray;
using raster::ClampToInt;
using raster::RoundHalfAway;
using raster::ToFixed;

namespace {

// Comparisons are strict, so a point exactly on an edge gets 0 and counts as inside. A point past
// a corner carries two bits: left of and above the rectangle gives 1 + 8 = 9.
template <typename T>
int Outcode(T x, T y, const _VRect& r) {
  int code = 0;
  if (x < r.left) code |= 1;
  if (x > r.right) code |= 2;
  if (y > r.bottom) code |= 4;
  if (y < r.top) code |= 8;
  return code;
}

// The boundary named by a code's lowest bit among 1, 2, 4, 8 (in that order).
int BoundaryBit(int code) {
  // Left and right come before bottom and top, so a corner point with code 9 is first moved onto
  // the left edge, then encoded again.
  for (int bit : {1, 2, 4, 8})
    if (code & bit) return bit;
  return 0;
}

// Moves `p` (one of a, b) onto the boundary `bit` along the line a-b, in
// integer fixed point for gentle lines and in float for steep ones.
void MoveOntoBoundary(_VPoint& p, int bit, const _VRect& r, const _VPoint& a, const _VPoint& b) {
  // Widened before subtracting, because the difference of two ints may not fit an int.
  const std::int64_t dx = static_cast<std::int64_t>(b.x) - a.x;
  const std::int64_t dy = static_cast<std::int64_t>(b.y) - a.y;
  const bool vertical = dx == 0;
  const bool crossX = bit == 1 || bit == 2;
  const int target = bit == 1 ? r.left : bit == 2 ? r.right : bit == 4 ? r.bottom : r.top;
  // The choice looks only at the height |dy|, not at the ratio. The slope here has 20 fractional
  // bits: from (0,0) to (100,50) it is 524288, so a right edge at 60 gives y = 50 + ((524288 *
  // -40) >> 20) = 30.
  if (std::llabs(dy) <= 2046) {
    // Only guards the division. Both ends of a vertical line share any left or right bit, so
    // GDIClipLine has rejected it before a crossing in x could use this value.
    const std::int64_t slope = vertical ? 0xefffffff : (dy * (1 << 20)) / dx;
    if (crossX) {
      p = {target, ClampToInt(b.y + ((slope * (static_cast<std::int64_t>(target) - b.x)) >> 20))};
    } else {
      // A vertical line keeps its x. The slope can truncate to 0 on a very long, nearly flat line
      // (dy 1, dx 2000000), hence the substitute divisor of 1.
      const std::int64_t x = vertical
                                 ? b.x
                                 : b.x + ((static_cast<std::int64_t>(target) - b.y) * (1 << 20)) /
                                             (slope == 0 ? 1 : slope);
      p = {ClampToInt(x), target};
    }
    return;
  }
  const float slope = vertical ? static_cast<float>(dy) / 0.000001f
                               : static_cast<float>(dy) / static_cast<float>(dx);
  if (crossX) {
    const float y = static_cast<float>(b.y) +
                    slope * static_cast<float>(static_cast<std::int64_t>(target) - b.x);
    // The cast truncates toward zero, whereas the shift in the integer branch rounds down, so the
    // two can differ by one for negative results.
    p = {target, ClampToInt(static_cast<std::int64_t>(y))};
  } else {
    const float x = static_cast<float>(b.x) +
                    static_cast<float>(static_cast<std::int64_t>(target) - b.y) / slope;
    p = {ClampToInt(static_cast<std::int64_t>(x)), target};
  }
}

}  // namespace

int Encode(const _VPoint& point, const _VRect& rect, int* code) {
  const int c = Outcode(point.x, point.y, rect);
  if (code != nullptr) *code = c;
  return c;
}

int EncodeEx(const _VPointF2& point, const _VRect& rect, int* code) {
  const int c = Outcode(point.x, point.y, rect);
  if (code != nullptr) *code = c;
  return c;
}

// Cohen-Sutherland clipping, in place: a is brought inside first, then b. The ends may already
// have been moved when the result is 0, so callers needing the originals must keep copies.
int GDIClipLine(_VPoint& a, _VPoint& b, const _VRect& rect) {
  int ca = Encode(a, rect);
  int cb = Encode(b, rect);
  int rounds = 0;
  while ((ca | cb) != 0) {
    // A shared bit means both ends lie beyond the same edge, so no part of the segment can be
    // visible.
    if ((ca & cb) != 0) return 0;
    // Each end needs at most one move in x and one in y, which makes four rounds; an end still
    // outside after that counts as a miss.
    if (++rounds > 4) return 0;
    const _VPoint a0 = a, b0 = b;
    if (ca != 0) {
      MoveOntoBoundary(a, BoundaryBit(ca), rect, a0, b0);
      ca = Encode(a, rect);
    } else {
      MoveOntoBoundary(b, BoundaryBit(cb), rect, a0, b0);
      cb = Encode(b, rect);
    }
  }
  return 1;
}

int GDIClipLineAGG(_VPoint& a, _VPoint& b, const _VRect& rect) {
  int ca = Encode(a, rect);
  int cb = Encode(b, rect);
  // Each round puts one end on a boundary; more than a handful means the
  // float crossings keep missing it, and the segment is given up.
  for (int rounds = 0; (ca | cb) != 0; ++rounds) {
    if ((ca & cb) != 0 || rounds > 16) return 0;
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    _VPoint& p = ca != 0 ? a : b;
    const int bit = BoundaryBit(ca != 0 ? ca : cb);
    // The divisions below cannot hit zero: the shared-bit test has passed, so the other end is not
    // beyond this edge and the two ends differ in this coordinate.
    if (bit == 1 || bit == 2) {
      const int x = bit == 1 ? rect.left : rect.right;
      p = {x, RoundHalfAway(a.y + dy * (static_cast<double>(x) - a.x) / dx)};
    } else {
      const int y = bit == 4 ? rect.bottom : rect.top;
      p = {RoundHalfAway(a.x + dx * (static_cast<double>(y) - a.y) / dy), y};
    }
    if (ca != 0)
      ca = Encode(a, rect);
    else
      cb = Encode(b, rect);
  }
  return 1;
}

// Clips each segment on its own in fixed point, so out needs room for 2 x (count - 1) points.
// Joints appear twice: three fully visible points give four outputs.
int GDIClipPolylineAGG(const _VPoint* points, int count, const _VRect& rect, _VPoint* out) {
  if (points == nullptr || out == nullptr || count < 2) return 0;
  const _VRect r{ToFixed(rect.left), ToFixed(rect.top), ToFixed(rect.right), ToFixed(rect.bottom)};
  int written = 0;
  bool anyVisible = false;
  for (int i = 0; i + 1 < count; ++i) {
    _VPoint a = ToFixed(points[i]);
    _VPoint b = ToFixed(points[i + 1]);
    if (GDIClipLineAGG(a, b, r)) {
      anyVisible = true;
      out[written++] = {a.x >> 8, a.y >> 8};
      out[written++] = {b.x >> 8, b.y >> 8};
    } else if (written == 0 || out[written - 1].x != -1 || out[written - 1].y != -1) {
      // Marks a gap; consecutive hidden segments share one marker.
      out[written++] = {-1, -1};
    }
  }
  // With nothing visible the buffer holds just a marker, which is reported as 0.
  return anyVisible ? written : 0;
}

// On success the caller owns the block in *out. The previous value of *out is overwritten without
// being freed, unlike in GDIClipPolygon.
int GDIClipPolylineAGG(const _VPoint* points, int count, const _VRect& rect, _VPoint** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (points == nullptr || count < 2) return 0;
  auto* buffer = AllocateArray<_VPoint>(2 * std::int64_t{count});
  if (buffer == nullptr) return 0;
  const int written = GDIClipPolylineAGG(points, count, rect, buffer);
  if (written == 0) {
    CVMem::Deallocate(buffer);
    return 0;
  }
  *out = buffer;
  return written;
}

namespace {

// One Sutherland-Hodgman stage. `axis` 0 clips on x, 1 on y; `keepAbove`
// keeps coordinates >= limit, else <= limit. Returns the output count.
int ClipStage(const _VPoint* in, int n, _VPoint* out, int axis, int limit, bool keepAbove) {
  auto coord = [axis](const _VPoint& p) { return axis == 0 ? p.x : p.y; };
  auto other = [axis](const _VPoint& p) { return axis == 0 ? p.y : p.x; };
  auto inside = [&](const _VPoint& p) { return keepAbove ? coord(p) >= limit : coord(p) <= limit; };
  // Interpolates with 10 fractional bits and rounds to nearest: from (0,0) to (10,5) with limit 3
  // on x, 5 * 1024 * 3 / 10 = 1536, and (1536 + 512) >> 10 gives y = 2.
  auto crossing = [&](const _VPoint& p, const _VPoint& q) {
    const std::int64_t dq = static_cast<std::int64_t>(other(q)) - other(p);
    std::int64_t span = static_cast<std::int64_t>(coord(q)) - coord(p);
    if (span == 0) span = 1;
    const std::int64_t distance = static_cast<std::int64_t>(limit) - coord(p);
    const int moved =
        dq == 0 ? other(p) : ClampToInt(other(p) + (((dq * 1024 * distance) / span + 512) >> 10));
    return axis == 0 ? _VPoint{limit, moved} : _VPoint{moved, limit};
  };
  int written = 0;
  for (int i = 0; i < n; ++i) {
    // For i = 0 this is the last point, which closes the polygon.
    const _VPoint& s = in[(i + n - 1) % n];
    const _VPoint& e = in[i];
    // An edge coming in yields the crossing and its end point, one going out just the crossing,
    // and one wholly outside nothing. That is why out must be separate from in and hold 2 x n
    // points.
    if (inside(e)) {
      if (!inside(s)) out[written++] = crossing(s, e);
      out[written++] = e;
    } else if (inside(s)) {
      out[written++] = crossing(s, e);
    }
  }
  return written;
}

}  // namespace

int GDIClipPolygon(const _VPoint* points, int count, const _VRect& rect, _VPoint** out) {
  if (out == nullptr) return 0;
  // The old block is freed before points is read, so *out must be initialised on entry and points
  // must not lie inside that block.
  CVMem::Deallocate(*out);
  *out = nullptr;
  // Each stage at most doubles the count; four stages need 16 x count.
  if (points == nullptr || count < 3) return 0;
  auto* a = AllocateArray<_VPoint>(16 * std::int64_t{count});
  auto* b = AllocateArray<_VPoint>(16 * std::int64_t{count});
  if (a == nullptr || b == nullptr) {
    CVMem::Deallocate(a);
    CVMem::Deallocate(b);
    return 0;
  }
  // The stages alternate between the buffers, since a stage cannot write over its input. The
  // fourth ends in b, so a can be freed and b handed to the caller; adding or removing a stage
  // changes which one holds the result.
  int n = ClipStage(points, count, a, 0, rect.left, true);
  n = ClipStage(a, n, b, 1, rect.top, true);
  n = ClipStage(b, n, a, 0, rect.right, false);
  n = ClipStage(a, n, b, 1, rect.bottom, false);
  CVMem::Deallocate(a);
  if (n == 0) {
    CVMem::Deallocate(b);
    return 0;
  }
  *out = b;
  return n;
}

}  // namespace _korva_vi
