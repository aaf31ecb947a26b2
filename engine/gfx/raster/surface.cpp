// The polygon filler and the shapes built on it; see surface.h.
#include "engine/gfx/raster/surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/base/CVMem.h"
#include "engine/gfx/raster/bitmap.h"
#include "engine/gfx/raster/device_context.h"
#include "engine/gfx/raster/line.h"
#include "engine/gfx/raster/pixel.h"

namespace _korva_vi {

using raster::AllocateArray;
using raster::Blend255;
using raster::ClampToInt;
using raster::LoadPixel;
using raster::PixelAt;
using raster::RoundHalfAway;
using raster::StorePixel;

namespace {

// Cells of one row: enough for any sane polygon, and a hard stop for one
// whose edges would make a row take more memory than that.
constexpr std::int64_t kMaxRowCells = std::int64_t{1} << 22;

// Rounds towards minus infinity where plain C++ division truncates: FloorDiv(-7, 2) is -4, not -3.
// With a positive divisor the remainder a - q * b is therefore never negative, which the mod
// bookkeeping in EdgeCells and render_hline builds on.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The scan converter of one fill: clipping into edges, per-row cells, sweep.
class Filler {
 public:
  // The clip box is the drawing bounds in 24.8. GDIFillPolygonSmoothAlpha checks those bounds
  // before it constructs a Filler.
  Filler(tagGDIDC* dc, unsigned long colour, unsigned char alpha)
      : dc_(dc),
        colour_(static_cast<std::uint32_t>(colour)),
        alphaF_(static_cast<float>(alpha) / 255.0f),
        clipLeft_(dc->bounds.left * 256),
        clipTop_(dc->bounds.top * 256),
        clipRight_(dc->bounds.right * 256),
        clipBottom_(dc->bounds.bottom * 256) {}

  // Releases the arrays on every way out of Fill, its early returns included. An object serves one
  // fill only, since Fill overwrites these pointers without freeing them.
  ~Filler() {
    CVMem::Deallocate(rows_);
    CVMem::Deallocate(edges_);
    CVMem::Deallocate(cells_);
  }

  // Clips the outline into edges bucketed by their first row, then walks the rows downwards: edges
  // join the active list, turn into cells, and Sweep paints them. Needs at least one point. A 0
  // from a row whose cells cannot be stored comes after the rows above it were painted.
  int Fill(const _VPoint* points, int count) {
    int minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
      minX = std::min(minX, points[i].x);
      maxX = std::max(maxX, points[i].x);
      minY = std::min(minY, points[i].y);
      maxY = std::max(maxY, points[i].y);
    }
    if (minY > clipBottom_ || maxY < clipTop_ || maxX < clipLeft_ || minX > clipRight_) return 0;
    firstRow_ = std::max(minY, clipTop_) >> 8;
    lastRow_ = std::min(maxY, clipBottom_) >> 8;
    rowCount_ = lastRow_ - firstRow_ + 1;
    // Each vertex causes one ClipLineTo call, which yields at most four corners and so three
    // pieces, and LineClipY adds at most one edge per piece.
    edgeCapacity_ = 3 * static_cast<std::int64_t>(count);
    rows_ = AllocateArray<EdgeEx*>(rowCount_);
    edges_ = AllocateArray<EdgeEx>(edgeCapacity_);
    // A starting size of two cells per visible column and a few spare; Reserve enlarges it for
    // busier rows.
    cellCapacity_ =
        2 * static_cast<std::int64_t>(std::max(1, dc_->bounds.right - dc_->bounds.left)) + 16;
    cells_ = AllocateArray<tagCellEx>(cellCapacity_);
    if (rows_ == nullptr || edges_ == nullptr || cells_ == nullptr) return 0;
    std::memset(rows_, 0, sizeof(EdgeEx*) * static_cast<std::size_t>(rowCount_));

    px_ = points[0].x;
    py_ = points[0].y;
    pflags_ = Flags(px_, py_);
    for (int i = 1; i < count; ++i) ClipLineTo(points[i].x, points[i].y);
    // Closes the outline, so callers need not repeat the first point.
    ClipLineTo(points[0].x, points[0].y);

    EdgeEx* active = nullptr;
    // lastRow_ can equal bounds.bottom when the polygon reaches the lower clip line, but that row
    // lies outside the drawing area.
    const int stop = std::min(lastRow_, dc_->bounds.bottom - 1);
    for (int row = firstRow_; row <= stop; ++row) {
      EdgeEx** head = &rows_[row - firstRow_];
      while (*head != nullptr) {
        EdgeEx* e = *head;
        *head = e->next;
        // Pushing at the front leaves the active list in no particular order; Sweep sorts the
        // cells, so this does not matter.
        e->next = active;
        active = e;
      }
      cellCount_ = 0;
      for (EdgeEx* e = active; e != nullptr; e = e->next)
        if (!EdgeCells(*e, row)) return 0;
      Sweep(row);
      EdgeEx** link = &active;
      while (*link != nullptr) {
        // An edge leaves only after its end row was processed, because EdgeCells still needs it
        // there for the final partial height.
        if ((*link)->endRow == row)
          *link = (*link)->next;
        else
          link = &(*link)->next;
      }
    }
    return 1;
  }

 private:
  // Side bits: 1 right, 2 below, 4 left, 8 above. Masks 5 and 10 pick the horizontal and vertical
  // pair. A point exactly on a clip line counts as inside.
  int Flags(int x, int y) const {
    return (x > clipRight_ ? 1 : 0) | (y > clipBottom_ ? 2 : 0) | (x < clipLeft_ ? 4 : 0) |
           (y < clipTop_ ? 8 : 0);
  }
  int FlagsY(int y) const { return (y > clipBottom_ ? 2 : 0) | (y < clipTop_ ? 8 : 0); }

  // y where the segment (x1, y1)-(x2, y2) crosses the vertical line x.
  static int CrossX(double x1, double y1, double x2, double y2, double x) {
    // The callers ask only when the ends lie on different sides of the box, so x1 and x2 differ
    // and the division is defined.
    return RoundHalfAway(y1 + (y2 - y1) * (x - x1) / (x2 - x1));
  }
  // The counterpart for a horizontal line: x where the segment crosses y. LineClipY calls it only
  // when exactly one end, or each end differently, is outside, so y1 and y2 differ.
  static int CrossY(double x1, double y1, double x2, double y2, double y) {
    return RoundHalfAway(x1 + (x2 - x1) * (y - y1) / (y2 - y1));
  }

  // The next vertex of the outline: splits the segment where it crosses the
  // vertical clip lines (parts outside run along that side) and hands each on.
  void ClipLineTo(int x2, int y2) {
    const int x1 = px_, y1 = py_, f1 = pflags_;
    const int f2 = Flags(x2, y2);
    // The current point moves on before any return below, so a skipped segment still leaves the
    // right start for the next one.
    px_ = x2;
    py_ = y2;
    pflags_ = f2;
    // Both ends above or both below: the segment touches no painted row and can go. Segments
    // wholly left or right must stay, because their cover counts for the pixels to their right.
    if ((f1 & 10) == (f2 & 10) && (f1 & 10) != 0) return;
    // An end beyond the left (4) or right (1) side sits on that side; where
    // the ends lie on different sides, the crossings of the sides the segment
    // passes are corners of the outline, in the order it passes them.
    const int h1 = f1 & 5, h2 = f2 & 5;
    if (h1 == 5 || h2 == 5) return;  // an empty box
    auto side = [this](int h) { return h == 1 ? clipRight_ : clipLeft_; };
    auto onSide = [&](int x, int h) { return h == 0 ? x : side(h); };
    _VPoint corners[4];
    int n = 0;
    // With the box spanning x 0 to 2560, a segment (-256, 0)-(2816, 3072) gives the corners (0,
    // 0), (0, 256), (2560, 2816) and (2560, 3072): down the left side, across, down the right
    // side.
    corners[n++] = {onSide(x1, h1), y1};
    if (h1 != 0 && h1 != h2) corners[n++] = {side(h1), CrossX(x1, y1, x2, y2, side(h1))};
    if (h2 != 0 && h2 != h1) corners[n++] = {side(h2), CrossX(x1, y1, x2, y2, side(h2))};
    corners[n++] = {onSide(x2, h2), y2};
    for (int i = 0; i + 1 < n; ++i)
      LineClipY(corners[i].x, corners[i].y, corners[i + 1].x, corners[i + 1].y,
                FlagsY(corners[i].y), FlagsY(corners[i + 1].y));
  }

  // Cuts a piece at the top and bottom clip lines. Unlike the sideways clipping, the parts outside
  // are dropped, since rows out there are not swept.
  void LineClipY(int x1, int y1, int x2, int y2, int f1, int f2) {
    f1 &= 10;
    f2 &= 10;
    if ((f1 | f2) == 0) {
      AddEdge(x1, y1, x2, y2);
      return;
    }
    if (f1 == f2) return;
    // Both crossings are computed from the uncut ends, so rounding the first one does not bend the
    // second.
    int tx1 = x1, ty1 = y1, tx2 = x2, ty2 = y2;
    if (f1 & 8) {
      tx1 = CrossY(x1, y1, x2, y2, clipTop_);
      ty1 = clipTop_;
    }
    if (f1 & 2) {
      tx1 = CrossY(x1, y1, x2, y2, clipBottom_);
      ty1 = clipBottom_;
    }
    if (f2 & 8) {
      tx2 = CrossY(x1, y1, x2, y2, clipTop_);
      ty2 = clipTop_;
    }
    if (f2 & 2) {
      tx2 = CrossY(x1, y1, x2, y2, clipBottom_);
      ty2 = clipBottom_;
    }
    AddEdge(tx1, ty1, tx2, ty2);
  }

  // Stores a piece running downwards and files it under its first row. A piece that ran upwards is
  // swapped and marked with direction 1, which later negates its cover.
  void AddEdge(int x1, int y1, int x2, int y2) {
    int direction = 0;
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      direction = 1;
    }
    // A horizontal segment covers nothing.
    if (y1 == y2) return;
    const int startRow = y1 >> 8;
    if (edgeCount_ >= edgeCapacity_ || startRow < firstRow_ || startRow > lastRow_) return;
    EdgeEx& e = edges_[edgeCount_++];
    std::memset(&e, 0, sizeof e);
    e.startFraction = static_cast<std::int16_t>(y1 & 0xff);
    e.endFraction = static_cast<std::int16_t>(y2 & 0xff);
    e.startColumn = x1 >> 8;
    e.startRow = startRow;
    e.dy = y2 - y1;
    e.dx = x2 - x1;
    e.entryX = x1;
    e.direction = direction;
    // An end exactly on a row border belongs to the next row with fraction 0: y2 = 2560 gives end
    // row 10, where the edge adds no cover.
    e.endRow = y2 >> 8;
    e.x1 = x1;
    e.x2 = x2;
    e.next = rows_[startRow - firstRow_];
    rows_[startRow - firstRow_] = &e;
  }

  // Makes room for more cells by doubling, up to kMaxRowCells. It may move cells_, so pointers
  // into the array must be taken afterwards.
  bool Reserve(std::int64_t more) {
    const std::int64_t needed = static_cast<std::int64_t>(cellCount_) + more;
    if (needed <= cellCapacity_) return true;
    if (needed > kMaxRowCells) return false;
    std::int64_t capacity = cellCapacity_;
    while (capacity < needed) capacity *= 2;
    capacity = std::min(capacity, kMaxRowCells);
    void* grown = CVMem::Reallocate(cells_, static_cast<unsigned>(capacity * sizeof(tagCellEx)));
    if (grown == nullptr) return false;
    cells_ = static_cast<tagCellEx*>(grown);
    cellCapacity_ = capacity;
    return true;
  }

  // The shifted distance plus 2 covers both partial end columns: from x 250 to 520 the distance
  // 270 >> 8 is 1, and the three cells are columns 0, 1 and 2.
  bool Piece(int x1, int fy1, int x2, int fy2, int direction) {
    if (!Reserve((std::llabs(static_cast<std::int64_t>(x2) - x1) >> 8) + 2)) return false;
    tagCellEx* cursor = cells_ + cellCount_;
    render_hline(cursor, x1, fy1, x2, fy2, direction, cellCount_);
    return true;
  }

  // Adds one edge's cells for one row. The edge carries entryX and mod from row to row, so it must
  // be called once for each row, in order, from startRow to endRow.
  bool EdgeCells(EdgeEx& e, int row) {
    if (e.startRow == e.endRow)
      return Piece(e.x1, e.startFraction, e.x2, e.endFraction, e.direction);
    if (e.dx == 0) {
      if (!Reserve(1)) return false;
      const int cover = row == e.startRow ? 256 - e.startFraction
                        : row == e.endRow ? e.endFraction
                                          : 256;
      // A vertical edge needs one cell per row. Its entry and exit fractions are equal, hence the
      // factor 2: fraction 64 with cover 256 gives area 32768, and Sweep then computes 256 - 64 =
      // 192 for that pixel.
      const int sign = e.direction ? -1 : 1;
      cells_[cellCount_++] = {static_cast<std::int16_t>(e.x1 >> 8), static_cast<std::int16_t>(row),
                              sign * cover, sign * 2 * (e.x1 & 0xff) * cover};
      return true;
    }
    if (row == e.startRow) {
      // How far x moves in the rest of the first row. With startFraction 128, dx 300 and dy 400
      // this is 128 * 300 / 400 = 96.
      const std::int64_t p = static_cast<std::int64_t>(256 - e.startFraction) * e.dx;
      const std::int64_t delta = FloorDiv(p, e.dy);
      std::int64_t mod = p - delta * e.dy;
      e.delta = static_cast<std::int32_t>(delta);
      e.exitX = static_cast<std::int32_t>(e.x1 + delta);
      // Full rows follow, so the step per row is prepared: dx 300 over dy 400 gives lift 192, rem
      // 0. Taking dy off mod puts it in [-dy, 0), so reaching 0 signals that x owes one extra
      // unit.
      if (e.endRow > e.startRow + 1) {
        const std::int64_t q = static_cast<std::int64_t>(e.dx) * 256;
        e.lift = static_cast<std::int32_t>(FloorDiv(q, e.dy));
        e.rem = static_cast<std::int32_t>(q - static_cast<std::int64_t>(e.lift) * e.dy);
        mod -= e.dy;
      }
      e.mod = static_cast<std::int32_t>(mod);
      if (!Piece(e.x1, e.startFraction, e.exitX, 256, e.direction)) return false;
      e.entryX = e.exitX;
      return true;
    }
    if (row < e.endRow) {
      e.delta = e.lift;
      e.mod += e.rem;
      if (e.mod >= 0) {
        e.mod -= e.dy;
        ++e.delta;
      }
      e.exitX = e.entryX + e.delta;
      if (!Piece(e.entryX, 0, e.exitX, 256, e.direction)) return false;
      e.entryX = e.exitX;
      return true;
    }
    // The last row ends at the stored x2 instead of a stepped value, so the edge meets its end
    // point exactly.
    return Piece(e.entryX, 0, e.x2, e.endFraction, e.direction);
  }

  void Paint(int x, int row, int alpha) {
    if (x < dc_->bounds.left || x >= dc_->bounds.right || row < dc_->bounds.top ||
        row >= dc_->bounds.bottom)
      return;
    // Coverage scaled by the fill's alpha and truncated: coverage 128 with alpha 128 gives 64.
    const int weight = static_cast<int>(static_cast<float>(alpha) * alphaF_);
    if (weight <= 0) return;
    unsigned char* p = PixelAt(dc_->bitmap->bits, dc_->bitmap->stride, x, row);
    // Full weight stores the colour unchanged, high byte included. Blend255 divides by 256 and
    // would turn 255 into 254.
    StorePixel(p, weight >= 255
                      ? colour_
                      : Blend255(LoadPixel(p), colour_, static_cast<std::uint32_t>(weight)));
  }

  // Turns the row's cells into pixels from left to right. The running cover is the signed height
  // of all edges passed so far; its absolute value, capped at 255, gives the non-zero rule: two
  // overlapping outlines of one direction sum to 512 and paint solid, opposite ones cancel to 0.
  void Sweep(int row) {
    std::sort(cells_, cells_ + cellCount_,
              [](const tagCellEx& a, const tagCellEx& b) { return a.x < b.x; });
    int cover = 0;
    unsigned i = 0;
    while (i < cellCount_) {
      const int x = cells_[i].x;
      int area = 0;
      // Several edges can touch one column, and their cells are summed before painting so that the
      // pixel is blended once.
      while (i < cellCount_ && cells_[i].x == x) {
        cover += cells_[i].cover;
        area += cells_[i].area;
        ++i;
      }
      int from = x;
      if (area != 0) {
        // Area carries a factor 2 * 256, so the shift by 9 brings it to the scale of cover. What
        // is subtracted is the part of the pixel left of the edges.
        Paint(x, row, std::min(std::abs(cover - (area >> 9)), 255));
        from = x + 1;
      }
      // Up to the next cell no edge intervenes, so the pixels between share one alpha. Behind the
      // last cell there is no span to fill.
      if (i < cellCount_) {
        const int alpha = std::min(std::abs(cover), 255);
        const int to = std::min<int>(cells_[i].x, dc_->bounds.right);
        for (int px = std::max(from, dc_->bounds.left); px < to && alpha > 0; ++px)
          Paint(px, row, alpha);
      }
    }
  }

  tagGDIDC* dc_;
  std::uint32_t colour_;
  float alphaF_;
  int clipLeft_, clipTop_, clipRight_, clipBottom_;
  int firstRow_ = 0, lastRow_ = 0, rowCount_ = 0;
  // Entry i heads the list of edges that start in row firstRow_ + i; Fill empties it as the rows
  // are reached.
  EdgeEx** rows_ = nullptr;
  // Never reallocated, because the lists point straight into it.
  EdgeEx* edges_ = nullptr;
  std::int64_t edgeCapacity_ = 0, edgeCount_ = 0;
  // Holds the cells of the current row only; cellCount_ restarts at 0 for each row.
  tagCellEx* cells_ = nullptr;
  std::int64_t cellCapacity_ = 0;
  unsigned cellCount_ = 0;
  // The previous outline vertex, before clipping, with its Flags.
  int px_ = 0, py_ = 0, pflags_ = 0;
};

}  // namespace

// Shares the height fy2 - fy1 among the columns the segment crosses. From x 128 to 640 over a full
// row, columns 0, 1 and 2 get cover 64, 128 and 64.
void render_hline(tagCellEx*& cursor, int x1, int fy1, int x2, int fy2, int direction,
                  unsigned int& count) {
  const int ex1 = x1 >> 8;
  const int ex2 = x2 >> 8;
  const int fx1 = x1 & 0xff;
  const int fx2 = x2 & 0xff;
  const int dy = fy2 - fy1;
  if (dy == 0) return;
  const int sign = direction ? -1 : 1;
  auto put = [&](int x, std::int64_t cover, std::int64_t area) {
    *cursor++ = {static_cast<std::int16_t>(x), 0, static_cast<std::int32_t>(sign * cover),
                 static_cast<std::int32_t>(sign * area)};
    ++count;
  };
  // One column holds the whole segment. This also takes the vertical case, where the divisions
  // below would be by zero.
  if (ex1 == ex2) {
    put(ex1, dy, static_cast<std::int64_t>(fx1 + fx2) * dy);
    return;
  }
  std::int64_t dx = static_cast<std::int64_t>(x2) - x1;
  std::int64_t p;
  int first;
  int step;
  // `first` is the fraction at which the segment leaves its column: 256 going right, 0 going left.
  // It enters the next column at 256 - first.
  if (dx > 0) {
    p = static_cast<std::int64_t>(256 - fx1) * dy;
    first = 256;
    step = 1;
  } else {
    p = static_cast<std::int64_t>(fx1) * dy;
    first = 0;
    step = -1;
    dx = -dx;
  }
  std::int64_t c = FloorDiv(p, dx);
  std::int64_t mod = p - c * dx;
  put(ex1, c, (fx1 + first) * c);
  std::int64_t covered = c;
  int x = ex1 + step;
  if (x != ex2) {
    const std::int64_t q = static_cast<std::int64_t>(256) * dy;
    const std::int64_t lift = FloorDiv(q, dx);
    const std::int64_t rem = q - lift * dx;
    // The same scheme as in EdgeCells: mod stays negative, and reaching 0 hands this column one
    // more unit of cover.
    mod -= dx;
    for (; x != ex2; x += step) {
      c = lift;
      mod += rem;
      if (mod >= 0) {
        mod -= dx;
        ++c;
      }
      // Crossing a whole column, the entry and exit fractions are 0 and 256 in either direction,
      // so they add up to 256.
      put(x, c, 256 * c);
      covered += c;
    }
  }
  // The last column takes what is left, so the covers sum to exactly dy. A lost unit would leave a
  // faint streak across the rest of the row.
  c = dy - covered;
  put(ex2, c, (fx2 + 256 - first) * c);
}

int GDIFillPolygonSmoothAlpha(void* handle, const _VPoint* points, int count, unsigned long colour,
                              unsigned char alpha) {
  tagGDIDC* dc = raster::Drawable(handle);
  if (dc == nullptr || points == nullptr || count < 3) return 0;
  // Cell columns are 16-bit, and the bounds must lie inside the bitmap.
  const _VRect& b = dc->bounds;
  if (b.left < 0 || b.top < 0 || b.right > dc->bitmap->width || b.bottom > dc->bitmap->height ||
      b.right <= b.left || b.bottom <= b.top || b.right > 0x7fff)
    return 0;
  Filler filler(dc, colour, alpha);
  return filler.Fill(points, count);
}

int GDIPolygon(void* handle, const _VPoint* points, int count, unsigned char alpha) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || points == nullptr || count < 3) return 0;
  const bool nullBrush = dc->brush->style == VBRUSH_NULL;
  const bool nullPen = dc->pen->style == VPEN_NULL;
  if (nullBrush && nullPen) return 0;
  if (count > 0x7FFFFFFF / static_cast<int>(sizeof(_VPoint)) - 1) return 0;
  // One extra place for the repeated first point that closes the pen's outline.
  auto* scratch = AllocateArray<_VPoint>(static_cast<std::int64_t>(count) + 1);
  if (scratch == nullptr) return 0;
  if (!nullBrush) {
    for (int i = 0; i < count; ++i) scratch[i] = raster::ToFixed(points[i]);
    GDIFillPolygonSmoothAlpha(dc, scratch, count, dc->brush->colour, alpha);
  }
  if (!nullPen) {
    // The scratch array held 24.8 points for the filler; GDIPolyline takes pixel points, so the
    // originals are copied in again.
    std::memcpy(scratch, points, sizeof(_VPoint) * static_cast<std::size_t>(count));
    scratch[count] = points[0];
    GDIPolyline(dc, scratch, count + 1, alpha);
  }
  CVMem::Deallocate(scratch);
  return 1;
}

// Draws the ellipse as a polygon of rx + ry points, kept within 4 to 500: radii 30 and 20 give 50
// points. It returns 1 once the outline was built, whatever the fill and the pen line report.
int GDIEllipse(void* handle, int left, int top, int right, int bottom, int alpha) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr) return 0;
  const int rx = static_cast<int>(std::llabs(static_cast<std::int64_t>(right) - left) >> 1);
  const int ry = static_cast<int>(std::llabs(static_cast<std::int64_t>(bottom) - top) >> 1);
  if (rx <= 0 || ry <= 0) return 0;
  const int n = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{rx} + ry, 4, 500));
  auto* outline = AllocateArray<_VPoint>(n + 1);
  if (outline == nullptr) return 0;
  // Clearing the lowest bit of the sum puts the centre on a whole pixel: left 0 and right 5 give 4
  // * 128 = 512, pixel 2.
  const std::int64_t cx = ((static_cast<std::int64_t>(left) + right) & ~std::int64_t{1}) * 128;
  const std::int64_t cy = ((static_cast<std::int64_t>(top) + bottom) & ~std::int64_t{1}) * 128;
  outline[0] = {ClampToInt(cx + std::int64_t{rx} * 256), ClampToInt(cy)};
  for (int i = 1; i < n; ++i) {
    const float phi = static_cast<float>(i) * 3.1415927f * 2.0f / static_cast<float>(n);
    outline[i] = {
        ClampToInt(cx + static_cast<std::int64_t>(std::cos(phi) * static_cast<float>(rx) * 256.0f)),
        ClampToInt(cy +
                   static_cast<std::int64_t>(std::sin(phi) * static_cast<float>(ry) * 256.0f))};
  }
  const auto a = static_cast<unsigned char>(alpha);
  GDIFillPolygonSmoothAlpha(dc, outline, n, dc->brush->colour, a);
  if (dc->pen->style != VPEN_NULL) {
    outline[n] = outline[0];
    GDIPolylineAGGEx(dc, outline, n + 1, dc->pen->width, dc->pen->colour, a);
  }
  CVMem::Deallocate(outline);
  return 1;
}

// Walks one circle of m + 1 points and pushes each quarter outwards to its corner; the gaps
// between the quarters become the straight sides. Radius 10 gives 20 points, five per corner.
int GDIFillRoundRect(void* handle, int left, int top, int right, int bottom, int radius,
                     unsigned long fillColour, int fillAlpha, int outline, int outlineWidth,
                     unsigned long outlineColour, int outlineAlpha) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || radius < 1 || radius > 0x100000) return 0;
  const int m = std::max(2 * radius - 1, 3);
  auto* points = AllocateArray<_VPoint>(m + 2);
  if (points == nullptr) return 0;
  const std::int64_t cx = ((static_cast<std::int64_t>(left) + right) & ~std::int64_t{1}) * 128;
  const std::int64_t cy = ((static_cast<std::int64_t>(top) + bottom) & ~std::int64_t{1}) * 128;
  // Unsigned halving of the 32-bit differences, as the sizes were always read.
  auto half = [](int from, int to) {
    return static_cast<std::int64_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(to) - from) / 2u);
  };
  const std::int64_t bx = (half(left, right) - radius) * 256;
  const std::int64_t by = (half(top, bottom) - radius) * 256;
  const float r256 = static_cast<float>(radius) * 256.0f;
  for (int k = 0; k <= m; ++k) {
    const float phi = static_cast<float>(k) * 2.0f * 3.1415927f / static_cast<float>(m + 1);
    const int g = static_cast<int>(static_cast<float>(k) / static_cast<float>(m + 1) * 360.0f);
    // The angle picks the corner. For radius 10, points 0-4 go right and down, 5-9 left and down,
    // 10-14 left and up, 15-19 right and up.
    const std::int64_t ox = (g >= 90 && g < 270) ? -bx : bx;
    const std::int64_t oy = g < 180 ? by : -by;
    points[k] = {ClampToInt(cx + static_cast<std::int64_t>(std::cos(phi) * r256) + ox),
                 ClampToInt(cy + static_cast<std::int64_t>(std::sin(phi) * r256) + oy)};
  }
  GDIFillPolygonSmoothAlpha(dc, points, m + 1, fillColour, static_cast<unsigned char>(fillAlpha));
  if (outline) {
    points[m + 1] = points[0];
    GDIPolylineAGGEx(dc, points, m + 2, outlineWidth, outlineColour,
                     static_cast<unsigned char>(outlineAlpha));
  }
  CVMem::Deallocate(points);
  return 1;
}

int GDISetRectColor(void* handle, int left, int top, int right, int bottom, unsigned long colour) {
  auto* dc = static_cast<tagGDIDC*>(handle);
  if (dc == nullptr || dc->bitmap == nullptr) return 0;
  tagGDIBITMAP* bmp = dc->bitmap;
  _VRect r;
  // Clips against the whole bitmap; the context's drawing bounds play no part here.
  if (!GDIClipRect({0, 0, bmp->width, bmp->height}, {left, top, right, bottom}, &r)) return 0;
  // Bitmaps of another depth, or without rows, are left untouched and still reported as 1.
  if (bmp->bitCount != 32 || bmp->bits == nullptr) return 1;
  const auto value = static_cast<std::uint32_t>(colour);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) StorePixel(PixelAt(bmp->bits, bmp->stride, x, y), value);
  return 1;
}

}  // namespace _korva_vi
