// One-pixel lines and the wide-line stroker; see line.h.
#include "engine/gfx/raster/line.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/clip.h"
#include "engine/gfx/raster/device_context.h"
#include "engine/gfx/raster/pixel.h"
#include "engine/gfx/raster/surface.h"

namespace _korva_vi {

using raster::AllocateArray;
using raster::Blend;
using raster::ClampToInt;
using raster::LoadPixel;
using raster::PixelAt;
using raster::StorePixel;

namespace {

// Paints with coverage out of 1024, inside the drawing bounds only.
void PaintCoverage(tagGDIDC* dc, int x, int y, std::uint32_t colour, int coverage) {
  const _VRect& b = dc->bounds;
  // The bounds are tested first, then the bitmap's real extent, so that the address computed below
  // lies within the pixel rows whatever the bounds hold.
  if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return;
  if (x >= dc->bitmap->width || y >= dc->bitmap->height || x < 0 || y < 0) return;
  unsigned char* p = PixelAt(dc->bitmap->bits, dc->bitmap->stride, x, y);
  // The two weights add up to 1024, which is 2 to the power 10: coverage 256 keeps 768 parts of
  // the old pixel and adds 256 of the colour.
  StorePixel(p, Blend(LoadPixel(p), colour, static_cast<std::uint32_t>(1024 - coverage),
                      static_cast<std::uint32_t>(coverage), 10));
}

// The anti-aliased walk along the major axis; `dotted` paints every third step.
int OneWidthLine(void* handle, int x1, int y1, int x2, int y2, unsigned long colour, bool dotted) {
  tagGDIDC* dc = raster::Drawable(handle);
  if (dc == nullptr) return 0;
  // The origin is added in 64 bits and then clamped, so extreme coordinates cannot overflow int.
  _VPoint a{ClampToInt(std::int64_t{x1} + dc->viewportOrg.x),
            ClampToInt(std::int64_t{y1} + dc->viewportOrg.y)};
  _VPoint b{ClampToInt(std::int64_t{x2} + dc->viewportOrg.x),
            ClampToInt(std::int64_t{y2} + dc->viewportOrg.y)};
  // This clips to the whole bitmap; the drawing bounds are applied per pixel in PaintCoverage.
  // Points on the rectangle's edge count as inside, so an end may have x equal to the width, and
  // PaintCoverage drops that pixel.
  if (!GDIClipLine(a, b, {0, 0, dc->bitmap->width, dc->bitmap->height})) return 0;
  // Ordering the ends by x makes dx zero or positive, which the choice of axis and the steps below
  // depend on.
  if (a.x > b.x) std::swap(a, b);
  const int dx = b.x - a.x;
  const int dy = b.y - a.y;
  // True when dx is at least the absolute value of dy, so exact diagonals walk along x.
  const bool xMajor = (dx >= dy && dy >= 0) || (dy < 0 && dx >= -dy);
  const int majorDelta = xMajor ? dx : std::abs(dy);
  const int minorDelta = xMajor ? std::abs(dy) : dx;
  const int majorStep = xMajor ? 1 : (dy < 0 ? -1 : 1);
  const int minorStep = xMajor ? (dy < 0 ? -1 : 1) : 1;
  // Minor-axis movement per major step in 1/1024 pixel, from 0 to 1024. From (0, 0) to (8, 2) it
  // is 2 x 1024 / 8 = 256. If both ends coincide the divisor becomes 1 and the loop paints a
  // single pixel.
  const int slope =
      static_cast<int>(std::int64_t{minorDelta} * 1024 / (majorDelta == 0 ? 1 : majorDelta));
  const auto value = static_cast<std::uint32_t>(colour);
  int major = xMajor ? a.x : a.y;
  int minor = xMajor ? a.y : a.x;
  // The position within the minor pixel, with 512 as its centre. At slope 256 the first pixel gets
  // full coverage; the next step has f = 768 and splits into 768 on the current row and 256 on the
  // one ahead.
  int f = 512;
  for (int s = 0; s <= majorDelta; ++s) {
    // The dots are counted from the left end when walking along x, but from the right end when
    // walking along y. With a major length of 4, the first paints steps 0 and 3, the second steps
    // 1 and 4.
    const bool paint = !dotted || (xMajor ? s % 3 == 0 : (majorDelta - s) % 3 == 0);
    if (paint) {
      const int ahead = f > 512 ? f - 512 : 0;
      const int behind = f < 512 ? 512 - f : 0;
      auto at = [&](int minorOffset, int coverage) {
        if (xMajor)
          PaintCoverage(dc, major, minor + minorOffset, value, coverage);
        else
          PaintCoverage(dc, minor + minorOffset, major, value, coverage);
      };
      at(0, 1024 - ahead - behind);
      if (ahead > 0) at(minorStep, ahead);
      if (behind > 0) at(-minorStep, behind);
    }
    f += slope;
    // One carry per step is enough, as f stays below 1024 and the slope is at most 1024. It runs
    // for unpainted steps too, which keeps a dotted line on course.
    if (f >= 1024) {
      minor += minorStep;
      f -= 1024;
    }
    major += majorStep;
  }
  return 1;
}

// Components are 64 bits wide so that offsets added to extreme points stay exact until Stroke
// clamps them to int.
struct Vec {
  std::int64_t x;
  std::int64_t y;
  Vec operator+(Vec o) const { return {x + o.x, y + o.y}; }
  Vec operator-(Vec o) const { return {x - o.x, y - o.y}; }
  Vec operator-() const { return {-x, -y}; }
  // × 181/256, the stand-in for 1/√2.
  Vec Diagonal() const { return {(x * 181) >> 8, (y * 181) >> 8}; }
};

// The segment's direction scaled to the half width. h1 is the half width
// × 65536 and h2 × 256, in the units of the points.
Vec Direction(std::int64_t dx, std::int64_t dy, std::int64_t h1, std::int64_t h2) {
  // Length of the vector (r, 256), where r is the slope in 1/256. It is the divisor that brings
  // the direction to unit length.
  auto norm = [](std::int64_t r) {
    const auto a =
        static_cast<std::int64_t>(std::floor(std::sqrt(static_cast<double>(r * r + 65536))));
    return a == 0 ? std::int64_t{1} : a;
  };
  // Dividing by the longer component keeps r within -256 to 256. For a segment (768, 1024) and a
  // half width of 512, r is 192 and the norm 320, which gives (307, 409), about 512 long.
  if (std::llabs(dx) < std::llabs(dy)) {
    const std::int64_t r = dx * 256 / std::llabs(dy);
    const std::int64_t a = norm(r);
    return {r * h2 / a, (dy < 0 ? -1 : 1) * (h1 / a)};
  }
  // A zero dx gets here only with dy zero as well; the 1 prevents a division by zero. Both callers
  // drop repeated points beforehand.
  const std::int64_t adx = dx == 0 ? 1 : std::llabs(dx);
  const std::int64_t r = dy * 256 / adx;
  const std::int64_t a = norm(r);
  return {(dx < 0 ? -1 : 1) * (h1 / a), r * h2 / a};
}

// Strokes distinct 24.8 points into one outline and fills it.
int Stroke(tagGDIDC* dc, const _VPoint* p, int n, std::int64_t h1, std::int64_t h2,
           unsigned long colour, unsigned char alpha) {
  // A single remaining point has no direction to stroke, and this counts as success with nothing
  // drawn.
  if (n < 2) return 1;
  auto* d = AllocateArray<Vec>(n - 1);
  // Five points for each of the two caps, plus two on each side for every inner point: 10 for two
  // points, 14 for three. The emits below must match this size exactly.
  auto* outline = AllocateArray<_VPoint>(10 + 4 * (std::int64_t{n} - 2));
  if (d == nullptr || outline == nullptr) {
    CVMem::Deallocate(d);
    CVMem::Deallocate(outline);
    return 0;
  }
  for (int i = 0; i + 1 < n; ++i)
    d[i] = Direction(std::int64_t{p[i + 1].x} - p[i].x, std::int64_t{p[i + 1].y} - p[i].y, h1, h2);
  // The direction turned by a quarter, with its length still the half width: (512, 0) becomes (0,
  // -512).
  auto normal = [&](int seg) { return Vec{d[seg].y, -d[seg].x}; };
  auto at = [&](int i) { return Vec{p[i].x, p[i].y}; };
  int k = 0;
  auto emit = [&](Vec v) { outline[k++] = {ClampToInt(v.x), ClampToInt(v.y)}; };

  const Vec last = at(n - 1);
  const Vec dl = d[n - 2], nl = normal(n - 2);
  // The cap is half an octagon around the last point. With direction (512, 0) the offsets are (0,
  // -512), (362, -362), (512, 0), (362, 362) and (0, 512).
  emit(last + nl);
  emit(last + (nl + dl).Diagonal());
  emit(last + dl);
  emit(last + (dl - nl).Diagonal());
  emit(last - nl);
  // Back along the negative side. Each inner point gets the offset of the segment after it, then
  // of the one before, and the straight edge between the two bevels the join.
  for (int j = n - 2; j >= 1; --j) {
    emit(at(j) - normal(j));
    emit(at(j) - normal(j - 1));
  }
  const Vec first = at(0);
  const Vec df = d[0], nf = normal(0);
  emit(first - nf);
  emit(first - (nf + df).Diagonal());
  emit(first - df);
  emit(first + (nf - df).Diagonal());
  emit(first + nf);
  // Forward along the positive side, so the order of the two offsets is reversed. The polygon
  // closes from the last emitted point to the first one of the end cap.
  for (int j = 1; j <= n - 2; ++j) {
    emit(at(j) + normal(j - 1));
    emit(at(j) + normal(j));
  }
  const int result = GDIFillPolygonSmoothAlpha(dc, outline, k, colour, alpha);
  CVMem::Deallocate(d);
  CVMem::Deallocate(outline);
  return result;
}

// The kept points; their outline takes about four times as many, which must
// fit as well.
_VPoint* PointArray(int count) {
  // The limit is divided rather than the count multiplied, so the test itself cannot overflow.
  if (count > 0x7FFFFFFF / static_cast<int>(5 * sizeof(_VPoint))) return nullptr;
  return AllocateArray<_VPoint>(count);
}

}  // namespace

CVPoint GDIMoveTo(void* handle, int x, int y) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr) return {-1, -1};
  const CVPoint previous(dc->position);
  // Kept as the caller gave it, without the viewport origin, which OneWidthLine adds when it
  // draws.
  dc->position = {x, y};
  return previous;
}

CVPoint GDIMoveTo(void* dc, const CVPoint& point) { return GDIMoveTo(dc, point.x, point.y); }

int GDILineTo(void* handle, int x, int y, int) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr) return 0;
  const int drew = GDIDrawLine(dc, dc->position.x, dc->position.y, x, y, 255);
  // The position moves only if something was drawn; a one-pixel line wholly outside the bitmap
  // returns 0 and leaves it where it was.
  if (drew) dc->position = {x, y};
  return drew;
}

int GDILineTo(void* dc, const _VPoint& point, int unused) {
  return GDILineTo(dc, point.x, point.y, unused);
}

int GDIDrawLine(void* handle, int x1, int y1, int x2, int y2, unsigned char alpha) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || dc->pen == nullptr) return 0;
  const tagGDIPEN& pen = *dc->pen;
  if (pen.width == 0) return 0;
  // A dotted pen draws one pixel wide whatever its width. Of the pen's cases, only a solid one
  // wider than 1 makes use of alpha.
  if (pen.style == VPEN_DOT) return GDIDrawLineOneWidthSmoothStyle(dc, x1, y1, x2, y2, pen.colour);
  if (pen.style != VPEN_SOLID) return 0;
  if (pen.width == 1) return GDIDrawLineOneWidthSmooth(dc, x1, y1, x2, y2, pen.colour);
  const _VPoint points[2] = {{x1, y1}, {x2, y2}};
  return GDIPolylineAGG(dc, points, 2, alpha);
}

int GDIPolyline(void* handle, const _VPoint* points, int count, unsigned char alpha) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || dc->pen == nullptr || points == nullptr || count < 2) return 0;
  if (dc->pen->width > 1) return GDIPolylineAGG(dc, points, count, alpha);
  // The results of the single segments are ignored, since some may lie outside the bitmap while
  // others are visible.
  for (int i = 0; i + 1 < count; ++i)
    GDIDrawLineOneWidthSmooth(dc, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y,
                              dc->pen->colour);
  return 1;
}

int GDIDrawLineOneWidthSmooth(void* dc, int x1, int y1, int x2, int y2, unsigned long colour) {
  return OneWidthLine(dc, x1, y1, x2, y2, colour, false);
}

int GDIDrawLineOneWidthSmoothStyle(void* dc, int x1, int y1, int x2, int y2, unsigned long colour) {
  return OneWidthLine(dc, x1, y1, x2, y2, colour, true);
}

int GDIPolylineAGG(void* handle, const _VPoint* points, int count, unsigned char alpha) {
  tagGDIDC* dc = raster::Drawable(handle);
  if (dc == nullptr || dc->pen == nullptr || points == nullptr || count < 1) return 0;
  _VPoint* kept = PointArray(count);
  if (kept == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const _VPoint scaled = raster::ToFixed(points[i]);
    // Only neighbours are compared, so a closed ring keeps its repeated first point. Equal
    // neighbours must go because Direction needs a segment with length.
    if (n > 0 && scaled == kept[n - 1]) continue;
    kept[n++] = scaled;
  }
  // Half the width in whole pixels, rounded up: widths 3 and 4 both give 2, passed on as 131072
  // and 512.
  const std::int64_t half = (std::int64_t{dc->pen->width} + 1) >> 1;
  const int result = Stroke(dc, kept, n, half * 65536, half * 256, dc->pen->colour, alpha);
  CVMem::Deallocate(kept);
  return result;
}

int GDIPolylineAGGEx(void* handle, const _VPoint* points, int count, int width,
                     unsigned long colour, unsigned char alpha) {
  tagGDIDC* dc = raster::Drawable(handle);
  if (dc == nullptr || points == nullptr || count < 1) return 0;
  _VPoint* kept = PointArray(count);
  if (kept == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (n > 0 && points[i] == kept[n - 1]) continue;
    // The points are stored unscaled, so the caller supplies them in 24.8 already, while the width
    // is in pixels.
    kept[n++] = points[i];
  }
  // Halves are kept here, unlike in GDIPolylineAGG: width 3 gives 384, which is 1.5 pixels in
  // 24.8.
  const auto half = static_cast<std::int64_t>(static_cast<double>(width) * 0.5 * 256.0);
  const int result = Stroke(dc, kept, n, half * 256, half, colour, alpha);
  CVMem::Deallocate(kept);
  return result;
}

}  // namespace _korva_vi
